#include "host/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace marvik::host {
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

}  // namespace

base::Expected<std::string> ReadHiddenLine() {
  int termError = 0;
  EchoOff echoOff(termError);
  if (termError != 0) return base::Error{base::ErrnoText(termError)};
  return ReadLine();
}

}  // namespace marvik::host
