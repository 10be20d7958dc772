// SIGINT, SIGTERM and SIGHUP still end the process by that signal, but only
// after it has put back the terminal settings of a prompt and removed its
// temporary files and, while a child runs in a process group of its own,
// after that child has cleaned up and ended. The only place that installs
// handlers for them.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <csignal>
#include <string>

namespace marvik::base {

// Once, at the start. A signal that was ignored when we started (nohup)
// stays ignored.
void HandleTerminationSignals();

// The three signals held back for the lifetime of the object, so that a
// step and its bookkeeping cannot be torn apart.
class HoldSignals {
 public:
  HoldSignals();
  ~HoldSignals();
  HoldSignals(const HoldSignals&) = delete;
  HoldSignals& operator=(const HoldSignals&) = delete;
  // The mask from before, which a child started meanwhile should get.
  const sigset_t& previous() const { return previous_; }

 private:
  sigset_t previous_{};
};

// path is removed if a signal ends the process while the object lives.
// Create it while signals are held, right with the file.
class RemoveOnSignal {
 public:
  explicit RemoveOnSignal(const std::string& path);
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

 private:
  int slot_ = -1;
};

// While set, a signal that ends the process first puts saved back on
// standard input: a prompt with echo off must not leave the terminal so.
void SetTerminalRestore(const termios& saved);
void ClearTerminalRestore();

// While set, a signal is passed on to the process group and the process
// waits for it instead of dying at once; 0 clears it. Call with signals held.
void ForwardSignalsTo(pid_t group);

// The signal that arrived while forwarding or deferring, 0 if none.
int PendingSignal();

// While the object lives a signal ends nothing at once: it is noted (and
// passed on to a child's group as before) so that the run can first put the
// host in a whole state, then end by it with End().
class DeferSignals {
 public:
  DeferSignals();
  ~DeferSignals();
  DeferSignals(const DeferSignals&) = delete;
  DeferSignals& operator=(const DeferSignals&) = delete;
  // Dies by the noted signal, if one came.
  void End();
};

// "SIGINT", "SIGTERM", "SIGHUP", else "signal N".
std::string SignalName(int sig);

// Whether a DeferSignals lives.
bool SignalsDeferred();

// Restores the terminal settings, removes the registered files, then dies by sig.
[[noreturn]] void DieBySignal(int sig);

}  // namespace marvik::base
