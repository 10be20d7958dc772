#include "host/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/signals.h"

namespace marvik::host {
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

base::Expected<std::string> ReadLine() {
  std::string value;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      // A deferred signal ends the prompt: the run winds up instead.
      if (errno == EINTR && base::PendingSignal() == 0) continue;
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

}  // namespace

base::Expected<std::string> ReadHiddenLine() {
  int termError = 0;
  EchoOff echoOff(termError);
  if (termError != 0) return base::Error{base::ErrnoText(termError)};
  return ReadLine();
}

}  // namespace marvik::host
