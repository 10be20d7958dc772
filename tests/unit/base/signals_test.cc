#include "base/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

namespace marvik::base {
namespace {

// What the child does before it reports ready.
struct Prompt {
  bool hupIgnoredAtStart = false;
  bool clearAgain = false;  // the slot is cleared before echo goes off
  const char* removeOnSignal = nullptr;
};

class TerminalRestore : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(slave_, &settings), 0);
    settings.c_lflag |= ECHO;
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &settings), 0);
    ASSERT_TRUE(EchoOn());
  }

  void TearDown() override {
    if (channel_ >= 0) ::close(channel_);
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
  }

  // In the forked child: set up the way marvik stands at a password prompt,
  // handlers installed at the start, the pty as standard input with its
  // settings in the slot and echo off. Then answers every byte on channel
  // with the same byte, so that the parent can tell it is alive.
  [[noreturn]] void PromptChild(int channel, const Prompt& prompt) const {
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) ::_exit(10);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) (void)::signal(sig, SIG_DFL);
    if (prompt.hupIgnoredAtStart) (void)::signal(SIGHUP, SIG_IGN);
    if (::dup2(slave_, STDIN_FILENO) < 0) ::_exit(11);
    HandleTerminationSignals();

    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) ::_exit(12);
    SetTerminalRestore(saved);
    if (prompt.clearAgain) ClearTerminalRestore();
    std::optional<RemoveOnSignal> remove;  // lives on: this function never returns
    if (prompt.removeOnSignal) remove.emplace(prompt.removeOnSignal);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) ::_exit(13);

    char c = 'r';
    if (::send(channel, &c, 1, MSG_NOSIGNAL) != 1) ::_exit(14);
    for (;;) {
      ssize_t n = ::recv(channel, &c, 1, 0);
      if (n == 0) ::_exit(0);
      if (n < 0 && errno != EINTR) ::_exit(16);
      if (n == 1 && ::send(channel, &c, 1, MSG_NOSIGNAL) != 1) ::_exit(15);
    }
  }

  // Starts the child and waits until it sits at its prompt.
  void Start(const Prompt& prompt) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::close(ends[0]);
      PromptChild(ends[1], prompt);
    }
    ::close(ends[1]);
    channel_ = ends[0];
    char ready = 0;
    ASSERT_EQ(::recv(channel_, &ready, 1, 0), 1) << "child ended during set-up: " << Reap();
    ASSERT_EQ(ready, 'r');
  }

  // True when the child answers: it has survived every signal sent so far.
  bool Alive() {
    char ping = 'p';
    char pong = 0;
    return ::send(channel_, &ping, 1, MSG_NOSIGNAL) == 1 && ::recv(channel_, &pong, 1, 0) == 1 &&
           pong == 'p';
  }

  // How the child ended, as a shell would say it.
  std::string Reap() {
    int status = 0;
    pid_t pid = child_;
    child_ = -1;
    if (::waitpid(pid, &status, 0) != pid) return "not reaped";
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return "other";
  }

  bool EchoOn() const {
    termios settings{};
    EXPECT_EQ(::tcgetattr(slave_, &settings), 0);
    return (settings.c_lflag & ECHO) != 0;
  }

  int master_ = -1;
  int slave_ = -1;
  int channel_ = -1;
  pid_t child_ = -1;
};

class TerminalRestoreBySignal : public TerminalRestore, public testing::WithParamInterface<int> {};

TEST_P(TerminalRestoreBySignal, RestoresEchoRemovesFilesAndDiesBySignal) {
  const int sig = GetParam();
  char file[] = "/tmp/marvik-signal.XXXXXX";
  int fd = ::mkstemp(file);
  ASSERT_GE(fd, 0);
  ::close(fd);

  ASSERT_NO_FATAL_FAILURE(Start({.removeOnSignal = file}));
  ASSERT_FALSE(EchoOn());
  ASSERT_EQ(::kill(child_, sig), 0);
  EXPECT_EQ(Reap(), "signal " + std::to_string(sig));
  EXPECT_TRUE(EchoOn());
  struct stat st {};
  EXPECT_NE(::stat(file, &st), 0) << file << " is still there";
  ::unlink(file);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalRestoreBySignal,
                         testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST_F(TerminalRestore, IgnoredHangupStaysIgnoredAtThePrompt) {
  ASSERT_NO_FATAL_FAILURE(Start({.hupIgnoredAtStart = true}));
  ASSERT_EQ(::kill(child_, SIGHUP), 0);
  EXPECT_TRUE(Alive());
  EXPECT_FALSE(EchoOn());
  // Still the slot's settings when a signal that counts arrives.
  ASSERT_EQ(::kill(child_, SIGTERM), 0);
  EXPECT_EQ(Reap(), "signal " + std::to_string(SIGTERM));
  EXPECT_TRUE(EchoOn());
}

TEST_F(TerminalRestore, ClearedSlotLeavesTheTerminalAlone) {
  ASSERT_NO_FATAL_FAILURE(Start({.clearAgain = true}));
  ASSERT_EQ(::kill(child_, SIGTERM), 0);
  EXPECT_EQ(Reap(), "signal " + std::to_string(SIGTERM));
  EXPECT_FALSE(EchoOn());
}

}  // namespace
}  // namespace marvik::base
