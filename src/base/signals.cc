/*
 * Decides what SIGINT, SIGTERM and SIGHUP do to the process. The handler passes them to a child's
 * process group, notes them while they are deferred, or ends the process through DieBySignal,
 * which first restores the terminal and unlinks the registered files. Handler and normal code
 * share plain globals, so a path or terminal copy is completed before its flag is set. HoldSignals
 * blocks the three signals around steps that must not be split.
 */
#include "base/signals.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace marvik::base {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Fixed storage: the handler may read it at any moment and must not allocate.
constexpr int kSlots = 4;
char g_paths[kSlots][PATH_MAX];
volatile sig_atomic_t g_used[kSlots] = {};

termios g_terminal;
volatile sig_atomic_t g_restoreTerminal = 0;

volatile sig_atomic_t g_group = 0;
volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_defer = 0;

extern "C" void OnTerminationSignal(int sig) {
  // Forwarding wins over deferral; the signal is also noted, so that the process can end by it
  // once the child is done.
  if (g_group > 0) {
    g_pending = sig;
    ::kill(-static_cast<pid_t>(g_group), sig);
    return;
  }
  if (g_defer) {
    g_pending = sig;
    return;
  }
  DieBySignal(sig);
}

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void HandleTerminationSignals() {
  for (int sig : kSignals) {
    struct sigaction current {};
    // A signal that was ignored at the start, as under nohup, stays ignored.
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    // The other two signals wait while one is handled, so the handler does not interrupt itself.
    action.sa_mask = TerminationSet();
    ::sigaction(sig, &action, nullptr);
  }
}

HoldSignals::HoldSignals() {
  const sigset_t set = TerminationSet();
  ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

HoldSignals::~HoldSignals() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (int i = 0; i < kSlots; ++i) {
    if (g_used[i]) continue;
    std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
    // Keeps the compiler from setting the flag ahead of the copy, which would let the handler
    // unlink a half-written path.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_used[i] = 1;
    slot_ = i;
    return;
  }
}

RemoveOnSignal::~RemoveOnSignal() {
  if (slot_ >= 0) g_used[slot_] = 0;
}

void SetTerminalRestore(const termios& saved) {
  // Cleared while copying: the handler must never see half the settings.
  g_restoreTerminal = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_terminal = saved;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_restoreTerminal = 1;
}

void ClearTerminalRestore() { g_restoreTerminal = 0; }

void ForwardSignalsTo(pid_t group) { g_group = group; }

int PendingSignal() { return g_pending; }

bool SignalsDeferred() { return g_defer != 0; }

DeferSignals::DeferSignals() { g_defer = 1; }

DeferSignals::~DeferSignals() { g_defer = 0; }

void DeferSignals::End() {
  {
    // A signal comes either before the hold and is found in g_pending below, or after it and meets
    // the handler with deferral off.
    HoldSignals held;
    g_defer = 0;
  }
  if (int sig = PendingSignal(); sig != 0) DieBySignal(sig);
}

std::string SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(sig);
  }
}

void DieBySignal(int sig) {
  // Only async-signal-safe calls: this also runs inside the handler.
  if (g_restoreTerminal) (void)::tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal);
  for (int i = 0; i < kSlots; ++i) {
    if (g_used[i]) (void)::unlink(g_paths[i]);
  }
  (void)::signal(sig, SIG_DFL);
  // A signal is blocked while its own handler runs, so raise would only leave it pending without
  // this unblocking.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  (void)::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  (void)::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace marvik::base
