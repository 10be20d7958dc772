// A document as validate and create read it. When validate finds no error, a
// dry run of create over a host that holds every image and secret and the
// quadlet root succeeds, with systemd and without. When a dry run refuses the
// document before it changes anything, validate finds an error.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "base/errors.h"
#include "cli/commands.h"
#include "deploy/deployer.h"
#include "deploy/report.h"
#include "deploy/walk.h"
#include "host/dry_run_host.h"
#include "host/fake_host.h"
#include "log/logger.h"
#include "property.h"
#include "quadlet/paths.h"

using namespace marvik;
using fuzz::Expect;

namespace {

// A host that answers every question as a prepared machine would: the
// images are pulled, the secrets created, the registry login done, the
// quadlet root in place. What is left to fail is the document.
class PreparedHost : public host::FakeHost {
 public:
  PreparedHost() {
    folders = {"/etc", "/etc/containers", "/etc/containers/systemd", quadlet::kQuadletUsersDir,
               quadlet::QuadletRoot()};
  }
  bool ImageExists(const std::string& /*image*/) override { return true; }
  bool SecretExists(const std::string& /*name*/) override { return true; }
  bool LoggedIn(const std::string& /*registry*/) override { return true; }
};

// The document's file: one per process, rewritten for each input.
std::string documentPath;

// Standard error while a walk that is expected to fail logs its error; the
// sanitizers keep reporting to the real one.
class QuietErrors {
 public:
  QuietErrors() : saved_(::dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~QuietErrors() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  int saved_;
};

// validate's lines for the document, and whether it found an error.
struct Validation {
  bool error = false;
  std::string lines;
};

Validation Validate() {
  std::ostringstream lines;
  std::streambuf* console = std::cout.rdbuf(lines.rdbuf());
  Validation result;
  try {
    cli::RunValidate(cli::GlobalOptions{}, documentPath);
  } catch (const base::ExitRequest& exit) {
    result.error = exit.status != 0;
  }
  std::cout.rdbuf(console);
  result.lines = lines.str();
  return result;
}

struct Walk {
  base::Status status;
  bool changed = false;  // before it ended
};

Walk DryRun(const log::Logger& logger, bool withoutSystemd) {
  PreparedHost fake;
  host::DryRunHost dryRun(fake);
  deploy::Report report;
  deploy::CreateOptions options;
  options.config = documentPath;
  Walk walk;
  walk.status = deploy::CreateWalk({logger, dryRun, report}, options, withoutSystemd);
  walk.changed = host::ChangedAnything(dryRun.actions());
  return walk;
}

void Check(const Validation& validation, const Walk& walk, bool withoutSystemd,
           const std::string& text) {
  if (walk.status) return;
  const std::string mode = withoutSystemd ? "without systemd" : "with systemd";
  const std::string said = "\nvalidate said:\n" + validation.lines + "the document:\n" + text;
  // validate only warns of a document without containers, in words that
  // quote create's refusal.
  const bool told = validation.lines.find("create stops with \"" + walk.status.error() + "\"") !=
                    std::string::npos;
  Expect(validation.error || told || walk.changed,
         "create " + mode + " refused the document before any change (" + walk.status.error() +
             ") but validate found no error" + said);
  if (told) return;
  Expect(validation.error, "create " + mode + " failed on a document that validate passes: " +
                               walk.status.error() + said);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::string path = (std::filesystem::temp_directory_path() / "marvik-fuzz-XXXXXX.yaml").string();
  const int fd = ::mkstemps(path.data(), 5);
  if (fd < 0) {
    std::perror("mkstemps");
    std::abort();
  }
  ::close(fd);
  documentPath = path;
  // A document left behind is only a temporary file.
  (void)std::atexit([] { ::unlink(documentPath.c_str()); });
  // The sanitizer's interface takes the descriptor as a pointer.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<intptr_t>(::dup(STDERR_FILENO))));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    const int fd = ::open(documentPath.c_str(), O_WRONLY | O_TRUNC);
    Expect(fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
           "cannot write " + documentPath);
    ::close(fd);
  }
  const log::Logger logger(log::Level::Error, "");
  const Validation validation = Validate();
  for (const bool withoutSystemd : {false, true}) {
    Walk walk;
    if (validation.error) {
      // Its error lines are expected.
      const QuietErrors quiet;
      walk = DryRun(logger, withoutSystemd);
    } else {
      walk = DryRun(logger, withoutSystemd);
    }
    Check(validation, walk, withoutSystemd, text);
  }
  return 0;
}
