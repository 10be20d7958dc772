#include "install/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/process.h"

namespace marvik::install {
namespace {

std::string TempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

// A new file "script-<random>.sh", created exclusively and private to us.
std::string WriteTempScript(std::string_view script, const log::Logger& logger) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path =
        TempFolder() + "/script-" + std::to_string(random() % 10000000000ULL) + ".sh";
    base::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      logger.Fatal(base::PathErrorText("open", path, errno));
    }
    size_t done = 0;
    while (done < script.size()) {
      ssize_t n = ::write(fd.get(), script.data() + done, script.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) logger.Fatal(base::PathErrorText("write", path, errno));
      done += static_cast<size_t>(n);
    }
    if (!fd.close()) logger.Fatal(base::PathErrorText("close", path, errno));
    if (::chmod(path.c_str(), 0755) != 0) logger.Fatal(base::PathErrorText("chmod", path, errno));
    return path;
  }
  logger.Fatal("open " + TempFolder() + "/script-*.sh: could not find an unused name");
}

// The script's standard input, and whether the closing lines follow success.
struct ScriptRun {
  base::ChildInput input;
  bool closingLines;
};

void RunScript(std::string_view script, const log::Logger& logger, ScriptRun run) {
  const std::string path = WriteTempScript(script, logger);
  std::vector<std::string> args{path};
  if (!logger.logFile().empty()) {
    args.push_back("--logfile=" + logger.logFile());
    logger.Debug("Redirecting logs to logfile ");
  }
  base::RunResult result =
      base::Run("/bin/bash", args, {run.input, "", base::ChildOutput::Inherit});
  // A failed script leaves its file behind for inspection.
  if (!result.ok()) logger.Fatal(result.error);
  if (run.closingLines) {
    std::cout << "\n"
              << "Podman installation script executed successfully, Continue with:\n"
              << "su - containeruser\n"
              << "marvik install --verify\n"
              << std::flush;
  }
  ::unlink(path.c_str());
}

}  // namespace

void Podman(std::string_view script, const log::Logger& logger) {
  RunScript(script, logger, {base::ChildInput::Inherit, true});
}

void TestPodman(std::string_view script, const log::Logger& logger) {
  RunScript(script, logger, {base::ChildInput::Null, false});
}

}  // namespace marvik::install
