/*
 * Carries out each host operation for real, either by running a child program (podman, systemctl,
 * lsof, bash, whoami) or by a file, clock or terminal call. A method turns its arguments into a
 * command line and hands back the child's result, or folds it into a bool or a string. File
 * operations report failure as a Status or an Expected holding an error text. Reads a caller
 * parses keep output and error apart, while podman changes and secret creation merge them. The one
 * state kept between calls is where the secret prompt goes.
 */
#include "host/real_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/text.h"
#include "host/terminal.h"

namespace marvik::host {
namespace {

// Podman's exists commands answer by exit status alone, so the text is not looked at. A result
// that is not ok becomes false whatever the cause, so false does not tell an absent object from a
// podman that failed.
bool PodmanStatus(const std::vector<std::string>& args) { return base::Run("podman", args).ok(); }

}  // namespace

bool RealHost::PodExists(const std::string& pod) { return PodmanStatus({"pod", "exists", pod}); }

bool RealHost::ContainerExists(const std::string& name) {
  return PodmanStatus({"container", "exists", name});
}

bool RealHost::ImageExists(const std::string& image) {
  return PodmanStatus({"image", "exists", image});
}

bool RealHost::SecretExists(const std::string& name) {
  return PodmanStatus({"secret", "exists", name});
}

// Output is kept apart from error because a caller parses it as JSON; a podman warning mixed in
// would break the parse.
base::RunResult RealHost::InspectSecret(const std::string& name) {
  return base::Run("podman", {"secret", "inspect", name},
                   {base::ChildInput::Null, "", base::ChildOutput::Separate});
}

bool RealHost::CanAsk() { return ::isatty(STDIN_FILENO) == 1; }

// With --get-login podman prints the stored user or fails when there is none; it does not start a
// login, so this stays a read.
bool RealHost::LoggedIn(const std::string& registry) {
  return base::RunCaptured("podman", {"login", "--get-login", registry}).ok();
}

// The port becomes lsof's address form, so "8080" is asked as ":8080". lsof also exits non-zero
// when it finds nothing, so a result that is not ok can simply mean that nobody uses the port.
base::RunResult RealHost::PortUsers(const std::string& port) {
  return base::RunCaptured("lsof", {"-i", ":" + port});
}

// systemctl exits non-zero for a unit that is not active, yet still prints its state. Read the
// text to tell "failed" from "inactive"; ok() alone cannot.
base::RunResult RealHost::ServiceState(const std::string& service) {
  return base::RunCaptured("systemctl", {"--user", "is-active", service});
}

base::RunResult RealHost::Whoami() {
  return base::Run("whoami", {}, {base::ChildInput::Null, "", base::ChildOutput::Separate});
}

// The two ways differ on a dangling link: following it finds nothing, while lstat sees the link
// itself and answers Exists.
base::Expected<base::PathState> RealHost::LookUp(const std::string& path, bool followLinks) {
  if (followLinks) {
    std::string error;
    const base::PathState state = base::LookUpPath(path, error);
    // Failed is turned into an error here, so a caller that gets a state only has Exists and
    // Missing to handle.
    if (state == base::PathState::Failed) return base::Error{error};
    return state;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return base::PathState::Exists;
  // ENOTDIR counts as missing too: when /a/b is a plain file, nothing can exist at /a/b/c. Other
  // errors, such as a folder that may not be searched, leave the answer unknown and are returned
  // as errors.
  if (errno == ENOENT || errno == ENOTDIR) return base::PathState::Missing;
  return base::Error{base::PathErrorText("lstat", path, errno)};
}

// Three outcomes must stay distinct: content, nothing there, and a failed read. An empty file is
// the first of these, an optional holding "", not nullopt.
base::Expected<std::optional<std::string>> RealHost::ReadFile(const std::string& path) {
  std::string content, error;
  bool missing = false;
  if (base::ReadWholeFile(path, content, missing, error)) {
    return std::optional<std::string>(std::move(content));
  }
  // Checked before the error is built, as a missing file also makes the read return false.
  if (missing) return std::optional<std::string>();
  return base::Error{error};
}

std::vector<std::string> RealHost::SubFolders(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code given, a folder that cannot be opened yields an empty range instead of an
  // exception, so a missing path gives no names. The order is whatever the file system returns;
  // sort it if order matters.
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    std::error_code kind;
    // is_directory follows links, so a link to a folder would pass without the second test.
    if (!entry.is_directory(kind) || entry.is_symlink(kind)) continue;
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The command is one argument to bash -c, so pipes, quotes and variables in it are the shell's to
// interpret. It gets no input, so a command that tries to read cannot hang waiting for the user.
base::RunResult RealHost::RunInitCommand(const std::string& command) {
  return base::Run("bash", {"-c", command},
                   {base::ChildInput::Null, "", base::ChildOutput::Separate});
}

base::RunResult RealHost::Podman(const std::vector<std::string>& args) {
  return base::RunCaptured("podman", args);
}

namespace {

// Options come before the name, and the final "-" makes podman read the value from standard input.
// For name "db", label "app=web" and replace set, the arguments are secret create --replace
// --label=app=web db -.
std::vector<std::string> SecretCreateArguments(const std::string& name,
                                               const SecretOptions& options) {
  std::vector<std::string> args{"secret", "create"};
  if (options.replace) args.emplace_back("--replace");
  if (!options.label.empty()) args.push_back("--label=" + options.label);
  args.push_back(name);
  args.emplace_back("-");
  return args;
}

}  // namespace

// The value travels through the child's standard input and not its arguments, since a process's
// arguments show up in process listings.
base::RunResult RealHost::CreateSecret(const std::string& name, const std::string& value,
                                       const SecretOptions& options) {
  return base::Run("podman", SecretCreateArguments(name, options),
                   {base::ChildInput::Bytes, value, base::ChildOutput::Combined});
}

namespace {

// The prompt's own stream: the controlling terminal, as a password prompt
// has it, else standard error; never standard output, which carries the
// report.
class PromptStream {
 public:
  // O_NOCTTY keeps the open from making this terminal the controlling one, and O_CLOEXEC keeps the
  // descriptor out of child programs. The open fails when the process has no controlling terminal.
  PromptStream() : fd_(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC)) {}
  void Write(const std::string& text) const {
    const int fd = fd_.valid() ? fd_.get() : STDERR_FILENO;
    // write may take only part of the text. If it takes 8 of 20 bytes, the next round starts at
    // byte 8 with 12 left; a signal's EINTR repeats the round unchanged.
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A prompt that cannot be shown is given up without an error; AskSecret goes on to read the
      // line all the same.
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  base::Fd fd_;
};

}  // namespace

base::Expected<std::string> RealHost::AskSecret(const std::string& /*name*/,
                                                const std::string& prompt) {
  if (prompt_ == PromptTo::Terminal) {
    const PromptStream terminal;
    terminal.Write(prompt);
    base::Expected<std::string> line = ReadHiddenLine();
    // With echo off the user's Enter does not move the cursor, so the line break is written here.
    // An empty or failed read gets none.
    if (line && !line->empty()) terminal.Write("\n");
    return line;
  }
  // The flush must come before the read, or the prompt could sit in the buffer while the program
  // already waits for an answer.
  std::cout << prompt << std::flush;
  base::Expected<std::string> line = ReadHiddenLine();
  if (line && !line->empty()) std::cout << "\n" << std::flush;
  return line;
}

base::RunResult RealHost::Systemctl(const std::string& verb, const std::string& unit) {
  return base::RunCaptured("systemctl", {"--user", verb, unit});
}

base::RunResult RealHost::DaemonReload() {
  // Captured for a failure's lines; a success's text goes nowhere.
  return base::RunCaptured("systemctl", {"--user", "daemon-reload"});
}

namespace {

// The Status of a file operation that tells its error through an out-parameter.
template <typename Operation>
base::Status Tried(Operation operation) {
  std::string error;
  if (operation(error)) return {};
  return base::Error{error};
}

}  // namespace

base::Status RealHost::MakeDirs(const std::string& path) {
  return Tried([&](std::string& error) { return base::MakeDirs(path, 0777, error); });
}

base::Status RealHost::WriteFile(const std::string& path, const std::string& content) {
  return Tried([&](std::string& error) { return base::WriteFileAtomic(path, content, error); });
}

// The given mode goes into the same atomic write as the content, so no separate chmod follows the
// write.
base::Status RealHost::RestoreFile(const std::string& path, const std::string& content,
                                   unsigned mode) {
  return Tried([&](std::string& error) {
    return base::WriteFileAtomic(path, content, static_cast<mode_t>(mode), error);
  });
}

base::Expected<unsigned> RealHost::FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Error{base::PathErrorText("stat", path, errno)};
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
  // becomes 0644, a value RestoreFile can take back.
  return static_cast<unsigned>(st.st_mode & 07777);
}

// A path that does not exist is an error here, as is a folder that still has entries.
base::Status RealHost::RemoveFile(const std::string& path) {
  if (std::remove(path.c_str()) == 0) return {};
  return base::Error{base::PathErrorText("remove", path, errno)};
}

base::Status RealHost::RemoveAll(const std::string& path) {
  return Tried([&](std::string& error) { return base::RemoveAll(path, error); });
}

base::RunResult RealHost::StartServices(const std::vector<std::string>& services) {
  std::vector<std::string> args{"--user", "start"};
  args.insert(args.end(), services.begin(), services.end());
  return base::RunCaptured("systemctl", args);
}

// With --no-block systemctl returns once the jobs are queued, so an ok result does not mean that
// the services are running. Poll ServiceStates to learn that.
base::RunResult RealHost::QueueStart(const std::vector<std::string>& services) {
  std::vector<std::string> args{"--user", "start", "--no-block"};
  args.insert(args.end(), services.begin(), services.end());
  return base::RunCaptured("systemctl", args);
}

base::RunResult RealHost::StopServices(const std::vector<std::string>& services) {
  std::vector<std::string> args{"--user", "stop"};
  args.insert(args.end(), services.begin(), services.end());
  return base::RunCaptured("systemctl", args);
}

// Error text is kept out of the output so that line n still belongs to service n. The exit status
// is no verdict on the whole list: systemctl reports success as soon as one of the units is
// active.
base::RunResult RealHost::ServiceStates(const std::vector<std::string>& services) {
  std::vector<std::string> args{"--user", "is-active"};
  args.insert(args.end(), services.begin(), services.end());
  return base::Run("systemctl", args, {base::ChildInput::Null, "", base::ChildOutput::Separate});
}

uint64_t RealHost::Milliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Both parts are cut to whole milliseconds: 12 s and 345678901 ns give 12345. The start of this
  // clock is arbitrary, so only differences between two readings mean anything.
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void RealHost::SleepMilliseconds(unsigned milliseconds) {
  // Split because tv_nsec must stay below one second: 1500 becomes 1 s and 500000000 ns.
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the time still owed into left, so after a signal the loop sleeps the rest and
  // not the full time again.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

namespace {

// Where Podman installs the generator: the user generator link first.
std::optional<std::string> FindGenerator() {
  // The first path that is executable wins, so the order decides when several are installed.
  for (const char* path : {"/usr/lib/systemd/user-generators/podman-user-generator",
                           "/usr/local/lib/systemd/user-generators/podman-user-generator",
                           "/etc/systemd/user-generators/podman-user-generator",
                           "/run/systemd/user-generators/podman-user-generator",
                           "/usr/libexec/podman/quadlet", "/usr/local/libexec/podman/quadlet"}) {
    if (::access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

}  // namespace

std::optional<base::RunResult> RealHost::GeneratorVerdict(
    const std::vector<std::pair<std::string, std::string>>& units) {
  const std::optional<std::string> generator = FindGenerator();
  if (!generator) return std::nullopt;
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is unset, empty or relative falls back to /tmp. mkdtemp then replaces the six X
  // in this string in place, so folder holds the real name from there on and must stay writable.
  std::string folder =
      std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/marvik-units-XXXXXX";
  base::RunResult verdict;
  if (::mkdtemp(folder.data()) == nullptr) {
    verdict.error = base::PathErrorText("mkdtemp", folder, errno);
    return verdict;
  }
  std::string error;
  // A private folder that goes away at once: plain writes, no sync.
  for (const auto& [name, text] : units) {
    std::ofstream file(folder + "/" + name, std::ios::binary);
    file << text;
    // Flushing brings a failed open or write to light before the generator runs. The loop goes on,
    // so the last failure is the one told.
    if (!file.flush()) verdict.error = "write " + folder + "/" + name + ": failed";
  }
  if (verdict.error.empty()) {
    // Going through env sets QUADLET_UNIT_DIRS for this child alone and leaves our own environment
    // unchanged. The assignment replaces the whole verdict; the generator's standard output is
    // then overwritten with the folder name, while its error text stays. The folder is gone by the
    // time the caller sees that name, so it serves only for matching text.
    verdict = base::Run("env", {"QUADLET_UNIT_DIRS=" + folder, *generator, "-dryrun", "-user"},
                        {base::ChildInput::Null, "", base::ChildOutput::Separate});
    // Where the units stood, for the caller to tell the generator's words.
    verdict.output = folder;
  }
  (void)base::RemoveAll(folder, error);
  return verdict;
}

// sleep returns the seconds left when a signal cuts it short: 5 interrupted after 2 returns 3, and
// the loop sleeps those.
void RealHost::Sleep(unsigned seconds) {
  while (seconds > 0) seconds = ::sleep(seconds);
}

namespace {

base::RunResult RunApart(const std::string& program, const std::vector<std::string>& args) {
  return base::Run(program, args, {base::ChildInput::Null, "", base::ChildOutput::Separate});
}

// Takes head by value so that it can be extended and returned: {"image", "inspect"} and {"a", "b"}
// give image inspect a b.
std::vector<std::string> Joined(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

base::RunResult RealHost::ServiceProperties(const std::vector<std::string>& units) {
  return RunApart("systemctl", Joined({"--user", "show", "-p",
                                       "Id,LoadState,ActiveState,SubState,Result,NRestarts,"
                                       "NeedDaemonReload,StateChangeTimestamp"},
                                      units));
}

base::RunResult RealHost::InspectContainers(const std::vector<std::string>& names) {
  return RunApart("podman", Joined({"container", "inspect"}, names));
}

base::RunResult RealHost::InspectImages(const std::vector<std::string>& names) {
  return RunApart("podman", Joined({"image", "inspect"}, names));
}

base::RunResult RealHost::InspectPod(const std::string& name) {
  return RunApart("podman", {"pod", "inspect", name});
}

std::string RealHost::PodmanVersion() {
  const base::RunResult version =
      RunApart("podman", {"version", "--format", "{{.Client.Version}}"});
  return version.ok() ? base::TrimSpace(version.output) : "";
}

// Output and error are merged because podman logs replays the container's two streams onto its
// own, and the last lines of either may explain a failure.
base::RunResult RealHost::ContainerLogs(const std::string& name, unsigned lines) {
  return base::Run("podman", {"logs", "--tail", std::to_string(lines), name},
                   {base::ChildInput::Null, "", base::ChildOutput::Combined});
}

// Unlike SubFolders this follows links, and an entry whose kind cannot be read is left out.
std::vector<std::string> RealHost::FilesIn(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    std::error_code kind;
    // A link to a unit is read by the generator as the unit itself.
    if (entry.is_regular_file(kind)) names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace marvik::host
