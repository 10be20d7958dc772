// The one place that starts child programs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"

namespace marvik::base {

enum class ChildInput { Null, Inherit, Bytes };
enum class ChildOutput {
  Discard,   // both streams to /dev/null
  Inherit,   // both streams are ours
  Combined,  // standard output and error into one text, in the order written
  Separate,  // standard output and error into two texts
};

struct RunOptions {
  ChildInput input = ChildInput::Null;
  std::string inputBytes;  // written then closed, with ChildInput::Bytes
  ChildOutput output = ChildOutput::Discard;
  // The child leads a process group of its own. SIGINT, SIGTERM and SIGHUP
  // are passed to that group, and once the child has ended (after its own
  // clean-up) we end by the same signal.
  bool ownGroup = false;
};

struct RunResult {
  bool started = false;
  int exitStatus = -1;  // valid when the child exited
  int signal = 0;       // non-zero when a signal ended it
  std::string output;   // Combined, or standard output with Separate
  std::string errorOutput;
  std::string error;  // empty on success: "exit status N", "signal: killed", start failure text

  bool ok() const { return error.empty(); }
};

// At most this many lines of what a failed program said follow its error.
inline constexpr size_t kSaidLines = 5;

// The first lines a program wrote (its standard error first when kept
// apart), each trimmed, blank ones left out: at most kSaidLines.
std::vector<std::string> SaidLines(const RunResult& result);

// The error of a failed call: text for its line, and the program's first
// lines as the details that follow it.
Error CallError(std::string text, const RunResult& result);

// The captured call: no input, standard output and error together in one text.
RunResult RunCaptured(const std::string& program, const std::vector<std::string>& args);

// Runs program (looked up on PATH unless it contains "/") with args and waits.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// The path Run starts for program, or why nothing can be started: the
// not-found text for a bare name, "fork/exec PATH: REASON" for a path.
Expected<std::string> ResolveProgram(const std::string& program);

// Waits for the child pid and records in result how it ended: exitStatus or
// signal, and the error text for anything but exit status 0.
void WaitChild(pid_t pid, RunResult& result);

// PATH look-up as exec does it; nullopt when nothing executable is found.
std::optional<std::string> LookPath(const std::string& program);

// The resolved path (or the plain name when not found) followed by each argument
// after one blank: how a prepared command prints.
std::string RenderCommand(const std::string& program, const std::vector<std::string>& args);

// What a child said, for an error line: its standard error, else its
// output (each trimmed), else how it ended.
std::string Said(const RunResult& result);

// Texts of a finished child: "exit status N", "signal: NAME".
std::string ExitStatusText(int status);
std::string SignalText(int signal);

}  // namespace marvik::base
