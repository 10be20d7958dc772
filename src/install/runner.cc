#include "install/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <random>

#include "process/process.h"

namespace install {
namespace {

// The process's standard logger: date, time and text; then exit status 1.
[[noreturn]] void Fatal(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  (void)std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::cerr << stamp << " " << text << std::endl;
  std::exit(1);
}

std::string TempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

// A new file "script-<random>.sh", created exclusively and private to us.
std::string WriteTempScript(std::string_view script) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path =
        TempFolder() + "/script-" + std::to_string(random() % 10000000000ULL) + ".sh";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      Fatal("open " + path + ": " + process::ErrnoText(errno));
    }
    size_t done = 0;
    while (done < script.size()) {
      ssize_t n = ::write(fd, script.data() + done, script.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fatal("write " + path + ": " + process::ErrnoText(errno));
      done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) Fatal("close " + path + ": " + process::ErrnoText(errno));
    if (::chmod(path.c_str(), 0755) != 0) Fatal("chmod " + path + ": " + process::ErrnoText(errno));
    return path;
  }
  Fatal("open " + TempFolder() + "/script-*.sh: could not find an unused name");
}

void RunScript(std::string_view script, const std::string& logFile, const LogFunction& log,
               const std::string& currentLevel, process::Input input, bool closingLines) {
  const std::string path = WriteTempScript(script);
  std::vector<std::string> args{path};
  if (!logFile.empty()) {
    args.push_back("--logfile=" + logFile);
    log("debug", "Redirecting logs to logfile ", currentLevel, logFile);
  }
  process::Result result = process::Run("/bin/bash", args, {input, "", process::Output::Inherit});
  // A failed script leaves its file behind for inspection.
  if (!result.ok()) Fatal(result.error);
  if (closingLines) {
    std::cout << "\n"
              << "Podman installation script executed successfully, Continue with:\n"
              << "su - containeruser\n"
              << "marvik install --verify\n"
              << std::flush;
  }
  ::unlink(path.c_str());
}

}  // namespace

void Podman(std::string_view script, const std::string& logFile, const LogFunction& log,
            const std::string& currentLevel) {
  RunScript(script, logFile, log, currentLevel, process::Input::Inherit, true);
}

void TestPodman(std::string_view script, const std::string& logFile, const LogFunction& log,
                const std::string& currentLevel) {
  RunScript(script, logFile, log, currentLevel, process::Input::Null, false);
}

}  // namespace install
