#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/errors.h"
#include "base/files.h"
#include "base/signals.h"
#include "base/text.h"

extern char** environ;

namespace marvik::base {
namespace {

struct Pipe {
  Fd read, write;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

struct ChildPipes {
  Pipe in, out, err;
};

// One read into sink; the end closes at end of file or on a hard error.
void ReadSome(Fd& fd, std::string& sink) {
  char buffer[8192];
  ssize_t r = ::read(fd.get(), buffer, sizeof buffer);
  if (r > 0)
    sink.append(buffer, static_cast<size_t>(r));
  else if (r == 0 || (errno != EINTR && errno != EAGAIN))
    fd.reset();
}

// One write of what is left of bytes; the end closes when all is written.
void WriteSome(Fd& fd, const std::string& bytes, size_t& written) {
  ssize_t w = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
  if (w > 0) written += static_cast<size_t>(w);
  if (w < 0 && errno != EINTR && errno != EAGAIN) fd.reset();
  if (written == bytes.size()) fd.reset();
}

// Feeds the child's standard input and drains its outputs together, so that
// neither side can block the other.
void Pump(ChildPipes& pipes, const std::string& bytes, RunResult& result) {
  // Our copies of the child's ends closed, so that end of file arrives.
  pipes.in.read.reset();
  pipes.out.write.reset();
  pipes.err.write.reset();
  Fd& input = pipes.in.write;
  Fd& out = pipes.out.read;
  Fd& err = pipes.err.read;
  size_t written = 0;
  if (input.get() >= 0 && bytes.empty()) input.reset();
  while (input.get() >= 0 || out.get() >= 0 || err.get() >= 0) {
    pollfd fds[3];
    int n = 0;
    int inIdx = -1, outIdx = -1, errIdx = -1;
    if (input.get() >= 0) {
      fds[n] = {input.get(), POLLOUT, 0};
      inIdx = n++;
    }
    if (out.get() >= 0) {
      fds[n] = {out.get(), POLLIN, 0};
      outIdx = n++;
    }
    if (err.get() >= 0) {
      fds[n] = {err.get(), POLLIN, 0};
      errIdx = n++;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (inIdx >= 0 && fds[inIdx].revents) WriteSome(input, bytes, written);
    if (outIdx >= 0 && fds[outIdx].revents) ReadSome(out, result.output);
    if (errIdx >= 0 && fds[errIdx].revents) ReadSome(err, result.errorOutput);
  }
}

// posix_spawn's two option sets, released on every way out.
class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

bool PlanInput(ChildInput input, posix_spawn_file_actions_t& actions, Pipe& in) {
  switch (input) {
    case ChildInput::Null:
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      break;
    case ChildInput::Inherit:
      break;
    case ChildInput::Bytes:
      if (!in.open()) return false;
      posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
      break;
  }
  return true;
}

bool PlanOutput(ChildOutput output, posix_spawn_file_actions_t& actions, Pipe& out, Pipe& err) {
  switch (output) {
    case ChildOutput::Discard:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
      break;
    case ChildOutput::Inherit:
      break;
    case ChildOutput::Combined:
      if (!out.open()) return false;
      posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDERR_FILENO);
      break;
    case ChildOutput::Separate:
      if (!out.open() || !err.open()) return false;
      posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
      break;
  }
  return true;
}

// The child starts with default signal handling even where we ignore
// SIGPIPE; with a group of its own it also gets the mask from before hold.
void PlanSignals(posix_spawnattr_t& attr, const HoldSignals* hold) {
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (hold) {
    posix_spawnattr_setsigmask(&attr, &hold->previous());
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
}

// The null-terminated array exec wants; it points into words.
std::vector<char*> ArgvOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// Starts path with words as its argv, the name it was called by first; pipes
// receive the ends the options ask for.
Expected<pid_t> Spawn(const std::string& path, std::vector<std::string> words,
                      const RunOptions& options, ChildPipes& pipes) {
  SpawnSettings settings;
  if (!PlanInput(options.input, settings.actions, pipes.in) ||
      !PlanOutput(options.output, settings.actions, pipes.out, pipes.err)) {
    return Error{"pipe: " + ErrnoText(errno)};
  }
  // Held from before the start until forwarding is set up, so that no
  // signal falls between the two.
  std::optional<HoldSignals> hold;
  if (options.ownGroup) hold.emplace();
  PlanSignals(settings.attr, hold ? &*hold : nullptr);

  std::vector<char*> argv = ArgvOf(words);
  pid_t pid = 0;
  int rc =
      ::posix_spawn(&pid, path.c_str(), &settings.actions, &settings.attr, argv.data(), environ);
  if (rc != 0) return Error{PathErrorText("fork/exec", path, rc)};
  if (hold) ForwardSignalsTo(pid);
  return pid;
}

// The child of its own group has ended: signals are ours again, and one that
// arrived meanwhile now ends us too.
void StopForwarding() {
  {
    HoldSignals held;
    ForwardSignalsTo(0);
  }
  if (int sig = PendingSignal(); sig != 0 && !SignalsDeferred()) DieBySignal(sig);
}

}  // namespace

std::optional<std::string> LookPath(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    if (IsExecutableFile(program)) return program;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::string RenderCommand(const std::string& program, const std::vector<std::string>& args) {
  std::string line = LookPath(program).value_or(program);
  for (const auto& arg : args) line += " " + arg;
  return line;
}

std::vector<std::string> SaidLines(const RunResult& result) {
  // A line of a program that writes no line breaks is still one line here.
  constexpr size_t kLongest = 500;
  std::vector<std::string> said;
  for (const std::string* text : {&result.errorOutput, &result.output}) {
    for (const std::string& line : SplitLines(*text)) {
      if (said.size() == kSaidLines) return said;
      std::string trimmed = TrimSpace(line);
      if (trimmed.empty()) continue;
      if (trimmed.size() > kLongest) {
        size_t cut = kLongest;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
        trimmed = trimmed.substr(0, cut) + "...";
      }
      said.push_back(EscapeControls(trimmed));
    }
  }
  return said;
}

Error CallError(std::string text, const RunResult& result) {
  return Error{std::move(text), false, SaidLines(result)};
}

std::string Said(const RunResult& result) {
  for (const auto* text : {&result.errorOutput, &result.output}) {
    if (std::string trimmed = TrimSpace(*text); !trimmed.empty()) return trimmed;
  }
  return result.error;
}

std::string ExitStatusText(int status) { return "exit status " + std::to_string(status); }

std::string SignalText(int signal) {
  const char* name = ::strsignal(signal);
  std::string text = name ? name : "signal " + std::to_string(signal);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return "signal: " + text;
}

Expected<std::string> ResolveProgram(const std::string& program) {
  if (std::optional<std::string> path = LookPath(program)) return *path;
  if (program.find('/') == std::string::npos) {
    return Error{"exec: \"" + program + "\": executable file not found in $PATH"};
  }
  // A path that exists but cannot be started is refused as exec would: EACCES.
  return Error{
      PathErrorText("fork/exec", program, ::access(program.c_str(), F_OK) == 0 ? EACCES : ENOENT)};
}

void WaitChild(pid_t pid, RunResult& result) {
  int status = 0;
  int waited = 0;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) {
    result.error = "wait: " + ErrnoText(errno);
    return;
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
    if (result.exitStatus != 0) result.error = ExitStatusText(result.exitStatus);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.error = SignalText(result.signal);
  }
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  RunResult result;
  Expected<std::string> path = ResolveProgram(program);
  if (!path) {
    result.error = path.error();
    return result;
  }
  ChildPipes pipes;
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  Expected<pid_t> pid = Spawn(*path, std::move(words), options, pipes);
  if (!pid) {
    result.error = pid.error();
    return result;
  }
  result.started = true;
  Pump(pipes, options.inputBytes, result);
  WaitChild(*pid, result);
  if (options.ownGroup) StopForwarding();
  return result;
}

RunResult RunCaptured(const std::string& program, const std::vector<std::string>& args) {
  return Run(program, args, {ChildInput::Null, "", ChildOutput::Combined});
}

}  // namespace marvik::base
