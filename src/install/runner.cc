#include "install/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// The script's file, alone in a folder of its own.
struct ScriptFile {
  std::string folder;
  std::string path;
};

// A private folder "marvik-XXXXXX" (0700) in the temporary folder, and in it
// the script as "script-<random>.sh". Nobody else can reach into the folder,
// so nobody can swap the script between its writing and its run, even where
// the temporary folder is open to all.
base::Expected<ScriptFile> WriteTempScript(std::string_view script) {
  const std::string pattern = TempFolder() + "/marvik-XXXXXX";
  std::string folder = pattern;
  if (::mkdtemp(folder.data()) == nullptr) {
    return base::Error{base::PathErrorText("mkdir", pattern, errno)};
  }
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::string name = "script-" + std::to_string(random() % 10000000000ULL) + ".sh";
  const std::string path = folder + "/" + name;
  base::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A script that could not be written whole is not left behind.
  auto fail = [&](const char* op, const std::string& what, int err) {
    if (dir.valid()) ::unlinkat(dir.get(), name.c_str(), 0);
    ::rmdir(folder.c_str());
    return base::Error{base::PathErrorText(op, what, err)};
  };
  if (!dir.valid()) return fail("open", folder, errno);
  base::Fd fd(::openat(dir.get(), name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail("open", path, errno);
  size_t done = 0;
  while (done < script.size()) {
    ssize_t n = ::write(fd.get(), script.data() + done, script.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", path, errno);
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd.get(), 0755) != 0) return fail("chmod", path, errno);
  if (!fd.close()) return fail("close", path, errno);
  return ScriptFile{folder, path};
}

base::Status RunScript(std::string_view script, const log::Logger& logger, base::ChildInput input) {
  const base::Expected<ScriptFile> file = WriteTempScript(script);
  if (!file) return file.failure();
  std::vector<std::string> args{file->path};
  if (!logger.logFile().empty()) {
    args.push_back("--logfile=" + logger.logFile());
    logger.Debug("Redirecting logs to logfile ");
  }
  base::RunResult result = base::Run("/bin/bash", args, {input, "", base::ChildOutput::Inherit});
  if (!result.ok()) {
    // A failed script stays behind for inspection.
    logger.Note("The script is kept for inspection at " + file->path);
    return base::Error{result.error};
  }
  ::unlink(file->path.c_str());
  ::rmdir(file->folder.c_str());
  return {};
}

}  // namespace

base::Status Podman(std::string_view script, const log::Logger& logger) {
  return RunScript(script, logger, base::ChildInput::Inherit);
}

base::Status TestPodman(std::string_view script, const log::Logger& logger) {
  return RunScript(script, logger, base::ChildInput::Null);
}

}  // namespace marvik::install
