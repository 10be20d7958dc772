#include "utils/secrets.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "process/process.h"
#include "utils/errors.h"
#include "utils/log.h"

namespace utils {
namespace {

// Saved terminal settings for the signal handler; the one piece of process
// state, because a signal may arrive while echo is off.
termios g_savedTerminal;
volatile sig_atomic_t g_terminalSaved = 0;

extern "C" void RestoreTerminalAndDie(int sig) {
  if (g_terminalSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  (void)::signal(sig, SIG_DFL);
  (void)::raise(sig);
}

// Echo off for the lifetime of the object; settings restored on every way out.
class EchoOff {
 public:
  explicit EchoOff(int& error) {
    if (::tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) {
      error = errno;
      return;
    }
    g_terminalSaved = 1;
    struct sigaction action {};
    action.sa_handler = RestoreTerminalAndDie;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &previous_[i]);

    termios quiet = g_savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) error = errno;
  }
  ~EchoOff() {
    if (!g_terminalSaved) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    g_terminalSaved = 0;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous_[3]{};
};

// One line: backspace removes the last byte, carriage returns are dropped.
bool ReadLine(std::string& value, std::string& error) {
  for (;;) {
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = ErrnoText(errno);
      return false;
    }
    if (n == 0) {
      if (!value.empty()) return true;
      error = "EOF";
      return false;
    }
    if (c == '\n') return true;
    if (c == '\b') {
      if (!value.empty()) value.pop_back();
    } else if (c != '\r') {
      value += c;
    }
  }
}

}  // namespace

bool CheckIfSecretExists(const std::string& name, const std::string& currentLevel,
                         const std::string& logFile) {
  if (!process::Run("podman", {"secret", "exists", name}).ok()) return false;
  LogMessage("debug", "Secret " + name + " exists", currentLevel, logFile);
  return true;
}

void PromptAndCreateSecret(const std::string& name, const std::string& currentLevel,
                           const std::string& logFile) {
  const std::string value =
      PromptForPassword("\xF0\x9F\x94\x92 Enter " + name + " (Input hidden): ", logFile);
  CreateSecret(name, value, currentLevel, logFile);
}

std::string PromptForPassword(const std::string& prompt, const std::string& logFile) {
  std::cout << prompt << std::flush;
  std::string value, error;
  bool ok = false;
  {
    int termError = 0;
    EchoOff echoOff(termError);
    if (termError != 0) {
      error = ErrnoText(termError);
    } else {
      ok = ReadLine(value, error);
    }
  }
  // Both lines are errors, which every level shows.
  if (!ok) {
    LogMessage("error", "Error reading password: " + error, "error", logFile);
    Exit(1);
  }
  if (value.empty()) {
    LogMessage("error", "No password provided", "error", logFile);
    Exit(1);
  }
  std::cout << "\n" << std::flush;
  return value;
}

void CreateSecret(const std::string& name, const std::string& value,
                  const std::string& currentLevel, const std::string& logFile) {
  process::Result create = process::Run("podman", {"secret", "create", name, "-"},
                                        {process::Input::Bytes, value, process::Output::Combined});
  if (!create.ok()) {
    LogMessage("error", "Error creating secret: " + create.error + "\nOutput:\n" + create.output,
               currentLevel, logFile);
    Exit(1);
  }
  LogMessage("debug", "Temporary Secret " + name + " created successfully", currentLevel, logFile);
}

void EnsureSecret(const std::string& name, const std::string& currentLevel,
                  const std::string& logFile) {
  if (CheckIfSecretExists(name, currentLevel, logFile)) return;
  LogMessage("debug", "Secret " + name + " does not exist", currentLevel, logFile);
  PromptAndCreateSecret(name, currentLevel, logFile);
}

}  // namespace utils
