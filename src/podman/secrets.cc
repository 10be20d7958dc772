#include "podman/secrets.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "base/errors.h"
#include "base/process.h"
#include "base/signals.h"

namespace marvik::podman {
namespace {

// Echo off for the lifetime of the object; settings restored on every way
// out, and by base/signals when a signal ends the process meanwhile.
class EchoOff {
 public:
  explicit EchoOff(int& error) {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) {
      error = errno;
      return;
    }
    active_ = true;
    base::SetTerminalRestore(saved_);

    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) error = errno;
  }
  ~EchoOff() {
    if (!active_) return;
    // Restored before the slot clears, so that no signal finds echo still off.
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    base::ClearTerminalRestore();
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

// One line: backspace removes the last byte, carriage returns are dropped.
base::Expected<std::string> ReadLine() {
  std::string value;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error{base::ErrnoText(errno)};
    }
    if (n == 0) {
      if (!value.empty()) return value;
      return base::Error{"EOF"};
    }
    if (c == '\n') return value;
    if (c == '\b') {
      if (!value.empty()) value.pop_back();
    } else if (c != '\r') {
      value += c;
    }
  }
}

struct Secret {
  std::string name;
  std::string value;
};

// Reads one line with echo off; fails on end of input or an empty line.
std::string PromptForPassword(const std::string& prompt, const log::Logger& logger) {
  std::cout << prompt << std::flush;
  base::Expected<std::string> line = base::Error{""};
  {
    int termError = 0;
    EchoOff echoOff(termError);
    line = termError != 0 ? base::Error{base::ErrnoText(termError)} : ReadLine();
  }
  if (!line) logger.Fail("Error reading password: " + line.error());
  if (line->empty()) logger.Fail("No password provided");
  std::cout << "\n" << std::flush;
  return *line;
}

void CreateSecret(const Secret& secret, const log::Logger& logger) {
  base::RunResult create =
      base::Run("podman", {"secret", "create", secret.name, "-"},
                {base::ChildInput::Bytes, secret.value, base::ChildOutput::Combined});
  if (!create.ok()) {
    logger.Fail("Error creating secret: " + create.error + "\nOutput:\n" + create.output);
  }
  logger.Debug("Temporary Secret " + secret.name + " created successfully");
}

void PromptAndCreateSecret(const std::string& name, const log::Logger& logger) {
  const std::string value =
      PromptForPassword("\xF0\x9F\x94\x92 Enter " + name + " (Input hidden): ", logger);
  CreateSecret({name, value}, logger);
}

}  // namespace

bool CheckIfSecretExists(const std::string& name, const log::Logger& logger) {
  if (!base::Run("podman", {"secret", "exists", name}).ok()) return false;
  logger.Debug("Secret " + name + " exists");
  return true;
}

void EnsureSecret(const std::string& name, const log::Logger& logger) {
  if (CheckIfSecretExists(name, logger)) return;
  logger.Debug("Secret " + name + " does not exist");
  PromptAndCreateSecret(name, logger);
}

}  // namespace marvik::podman
