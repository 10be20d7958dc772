// A container's own health check (its "health" mapping): the command that
// podman runs in it, how often, how long each try may take, how long the
// start may take before failures count, and how many failures in a row make
// it unhealthy.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/text.h"

namespace marvik::config {

inline constexpr std::array<std::string_view, 5> kHealthKeys = {"cmd", "interval", "timeout",
                                                                "startPeriod", "retries"};

struct HealthCheck {
  base::StringList cmd;  // the words of health.cmd, as serviceArgs splits them
  std::string interval, timeout, startPeriod, retries;  // as written; "" for podman's default

  // The command in podman's exec form, a JSON array of its words: each word
  // reaches the container as it stands, with no shell between.
  std::string ExecForm() const;
  // How long a start may take to become healthy: the start period, then
  // every try failing once, and 30 s for the image and the start itself.
  unsigned DefaultWaitSeconds() const;
};

// Why the value of health.<key> cannot be used, as a phrase after "the
// value of health.<key>"; "" when it can or the key is not one of kHealthKeys.
std::string HealthValueProblem(std::string_view key, std::string_view value);

// The check of a container's health mapping; nullopt when it has none. The
// error is the first key (in kHealthKeys' order) whose value cannot be used,
// or a mapping without cmd, as "the value of health.<key> <problem>".
base::Expected<std::optional<HealthCheck>> ReadHealth(const base::StringMap& health);

// A duration as podman writes one ("30s", "1m30s", "500ms", "0"), rounded up
// to whole seconds; nullopt when text is none.
std::optional<unsigned> DurationSeconds(std::string_view text);

}  // namespace marvik::config
