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

#include "base/errors.h"
#include "base/files.h"
#include "base/signals.h"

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

// Feeds the child's standard input and drains its outputs together, so that
// neither side can block the other.
void Pump(Fd& input, const std::string& bytes, Fd& out, Fd& err, RunResult& result) {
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
    if (inIdx >= 0 && fds[inIdx].revents) {
      ssize_t w = ::write(input.get(), bytes.data() + written, bytes.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EINTR && errno != EAGAIN) input.reset();
      if (written == bytes.size()) input.reset();
    }
    char buffer[8192];
    auto drain = [&](int idx, Fd& fd, std::string& sink) {
      if (idx < 0 || !fds[idx].revents) return;
      ssize_t r = ::read(fd.get(), buffer, sizeof buffer);
      if (r > 0)
        sink.append(buffer, static_cast<size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN))
        fd.reset();
    };
    drain(outIdx, out, result.output);
    drain(errIdx, err, result.errorOutput);
  }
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

std::string ExitStatusText(int status) { return "exit status " + std::to_string(status); }

std::string SignalText(int signal) {
  const char* name = ::strsignal(signal);
  std::string text = name ? name : "signal " + std::to_string(signal);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return "signal: " + text;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  RunResult result;
  std::optional<std::string> resolved = LookPath(program);
  if (!resolved) {
    if (program.find('/') != std::string::npos) {
      result.error = PathErrorText("fork/exec", program,
                                   ::access(program.c_str(), F_OK) == 0 ? EACCES : ENOENT);
    } else {
      result.error = "exec: \"" + program + "\": executable file not found in $PATH";
    }
    return result;
  }

  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  bool pipesOk = true;

  switch (options.input) {
    case ChildInput::Null:
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      break;
    case ChildInput::Inherit:
      break;
    case ChildInput::Bytes:
      pipesOk = pipesOk && in.open();
      if (pipesOk) posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
      break;
  }
  switch (options.output) {
    case ChildOutput::Discard:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
      break;
    case ChildOutput::Inherit:
      break;
    case ChildOutput::Combined:
      pipesOk = pipesOk && out.open();
      if (pipesOk) {
        posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDERR_FILENO);
      }
      break;
    case ChildOutput::Separate:
      pipesOk = pipesOk && out.open() && err.open();
      if (pipesOk) {
        posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
      }
      break;
  }
  if (!pipesOk) {
    posix_spawn_file_actions_destroy(&actions);
    result.error = "pipe: " + ErrnoText(errno);
    return result;
  }

  // The child starts with default signal handling even where we ignore SIGPIPE.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  // Held from before the start until forwarding is set up, so that no
  // signal falls between the two.
  std::optional<HoldSignals> hold;
  if (options.ownGroup) {
    hold.emplace();
    posix_spawnattr_setsigmask(&attr, &hold->previous());
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argvStrings;
  argvStrings.reserve(args.size() + 1);
  argvStrings.push_back(program);
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argvStrings.size() + 1);
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, resolved->c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    result.error = PathErrorText("fork/exec", *resolved, rc);
    return result;
  }
  result.started = true;
  if (hold) {
    ForwardSignalsTo(pid);
    hold.reset();
  }

  // Close our copies of the child's ends so that end of file arrives.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  Pump(in.write, options.inputBytes, out.read, err.read, result);

  int status = 0;
  int waited = 0;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  const int waitError = errno;
  if (options.ownGroup) {
    {
      HoldSignals held;
      ForwardSignalsTo(0);
    }
    if (int sig = PendingSignal(); sig != 0) DieBySignal(sig);
  }
  if (waited < 0) {
    result.error = "wait: " + ErrnoText(waitError);
    return result;
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
    if (result.exitStatus != 0) result.error = ExitStatusText(result.exitStatus);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.error = SignalText(result.signal);
  }
  return result;
}

RunResult RunCaptured(const std::string& program, const std::vector<std::string>& args) {
  return Run(program, args, {ChildInput::Null, "", ChildOutput::Combined});
}

}  // namespace marvik::base
