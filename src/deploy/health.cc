/*
 * Decides whether started containers hold up, by polling podman until a verdict or a time limit.
 * WaitHealthy follows one container's health in two phases, first until it is healthy and then,
 * with Settle::Window, while it stays so; WatchRunning judges several containers by running state
 * and restart count alone. Both take a fresh snapshot through Look for each check, stop early when
 * Interrupted gives an error, and attach the container's last log lines to a failure.
 */
#include "deploy/health.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "base/text.h"
#include "podman/inspect.h"
#include "quadlet/services.h"

namespace marvik::deploy {
namespace {

constexpr uint64_t kPollMilliseconds = 500;
constexpr unsigned kLogLines = 10;

// The container as podman sees it now; nullopt while it does not exist yet.
std::optional<podman::Container> Look(host::Host& host, const std::string& name) {
  base::Expected<std::map<std::string, podman::Container>> found =
      podman::ParseContainers(host.InspectContainers({name}));
  // A failed parse and an absent name both give nullopt: WaitHealthy keeps polling on it until the
  // container has been healthy, while WatchRunning takes it as gone.
  if (!found) return std::nullopt;
  auto it = found->find(name);
  if (it == found->end()) return std::nullopt;
  return it->second;
}

// The container's last log lines as an error's details.
void AddLog(const Run& run, const std::string& name, base::Error& error) {
  const base::RunResult logs = run.host.ContainerLogs(name, kLogLines);
  const base::StringList lines = base::SplitLines(logs.output);
  if (lines.empty()) return;
  error.details.push_back("The last lines of its log:");
  for (const auto& line : lines) error.details.push_back("  " + line);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): each is named at its call.
base::Error NotHealthy(const Run& run, const std::string& name, const std::string& state,
                       const std::string& output) {
  std::string text = "Container " + name + " did not start healthy: " + state;
  const std::string said = base::TrimSpace(output);
  if (!said.empty()) {
    std::string oneLine = said;
    // Folds a check's multi-line output into spaces so that the error's text stays on one line;
    // the log lines go into its details instead.
    std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
    text += "; its check said: " + oneLine;
  }
  base::Error error{text};
  AddLog(run, name, error);
  return error;
}

base::Error NotRunning(const Run& run, const std::string& name, const std::string& state) {
  base::Error error{"Container " + name + " did not keep running: " + state};
  AddLog(run, name, error);
  return error;
}

}  // namespace

base::Status WaitHealthy(const Run& run, const std::string& name, const config::HealthCheck& check,
                         unsigned waitSeconds, Settle settle) {
  const unsigned wait = waitSeconds > 0 ? waitSeconds : check.DefaultWaitSeconds();
  run.logger.Debug("Waiting up to " + std::to_string(wait) + " s for " + name + " to be healthy");
  const uint64_t start = run.host.Milliseconds();
  // Widened to 64 bits before the multiplication, so a large wait cannot overflow: 30 s becomes
  // start + 30000.
  const uint64_t deadline = start + uint64_t{wait} * 1000;
  // Zero for Settle::Once, which makes the first healthy look return at once.
  const uint64_t settleFor =
      settle == Settle::Window ? uint64_t{quadlet::kContainerStartWaitSeconds} * 1000 : 0;
  std::optional<uint64_t> healthySince;
  std::string lastOutput;
  for (uint64_t now = start;; now = run.host.Milliseconds()) {
    TRY(Interrupted());
    const std::optional<podman::Container> seen = Look(run.host, name);
    // Keeps the last output that was not empty, so the error can still quote the check after the
    // container has vanished.
    if (seen) lastOutput = seen->healthOutput.empty() ? lastOutput : seen->healthOutput;
    // A container that is created or initialized has not started yet, so not running is no failure
    // there. In another state it means an exit, tested before health so that a result left from
    // the run is not counted.
    if (seen && !seen->running && seen->status != "created" && seen->status != "initialized") {
      return NotHealthy(run, name, "exited with code " + std::to_string(seen->exitCode),
                        lastOutput);
    }
    const std::string health = seen ? seen->health : "";
    if (health == "unhealthy") return NotHealthy(run, name, "unhealthy", lastOutput);
    if (health == "healthy") {
      if (!healthySince) {
        healthySince = now;
        run.logger.Debug("Container " + name + " is healthy");
      }
      if (now - *healthySince >= settleFor) return {};
    } else if (healthySince) {
      // Once healthy, anything else fails at once, even "starting"; a vanished container reads
      // "healthy, then gone".
      return NotHealthy(run, name, "healthy, then " + (health.empty() ? "gone" : health),
                        lastOutput);
    } else if (now >= deadline) {
      // The deadline counts only until the first healthy look. With a 30 s wait, a container
      // healthy at 29.8 s still gets its whole settle window.
      return NotHealthy(run, name,
                        "timed out after " + std::to_string(wait) + " s (" +
                            (health.empty() ? "not running yet" : health) + ")",
                        lastOutput);
    }
    const uint64_t until = healthySince ? *healthySince + settleFor : deadline;
    // The returns above leave until later than now, so the unsigned subtraction cannot wrap. With
    // 3000 ms left it sleeps 500, with 200 left it sleeps 200.
    run.host.SleepMilliseconds(
        static_cast<unsigned>(std::clamp<uint64_t>(until - now, 1, kPollMilliseconds)));
  }
}

base::Status WatchRunning(const Run& run, const std::vector<std::string>& names) {
  if (names.empty()) return {};
  // One window covers all names together, so the wait does not grow with their number.
  const uint64_t end =
      run.host.Milliseconds() + uint64_t{quadlet::kContainerStartWaitSeconds} * 1000;
  for (uint64_t now = run.host.Milliseconds();; now = run.host.Milliseconds()) {
    TRY(Interrupted());
    for (const auto& name : names) {
      // A container this run made has not restarted before.
      const std::optional<podman::Container> seen = Look(run.host, name);
      if (!seen) return NotRunning(run, name, "gone");
      // Tested before running, because a restarted container may be up again by the time of this
      // look.
      if (seen->restarts > 0) {
        return NotRunning(run, name,
                          "restarted " + std::to_string(seen->restarts) +
                              (seen->restarts == 1 ? " time" : " times"));
      }
      if (!seen->running) {
        return NotRunning(run, name, "exited with code " + std::to_string(seen->exitCode));
      }
    }
    // Tested after the names, so success needs a full round of looks that began at or after the
    // end.
    if (now >= end) return {};
    run.host.SleepMilliseconds(static_cast<unsigned>(std::min(kPollMilliseconds, end - now)));
  }
}

}  // namespace marvik::deploy
