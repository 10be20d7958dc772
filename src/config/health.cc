/*
 * Checks the texts of a container's health mapping and builds a HealthCheck from them. ReadHealth
 * tests each given key through HealthValueProblem before it copies a value, so ExecForm and
 * DefaultWaitSeconds work on texts that already parsed. Durations and retries stay as written in
 * the HealthCheck and are parsed again where a number is needed.
 */
#include "config/health.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/words.h"

namespace marvik::config {
namespace {

constexpr unsigned kDefaultIntervalSeconds = 30;  // podman's
constexpr unsigned kDefaultRetries = 3;           // podman's
constexpr unsigned kStartAllowanceSeconds = 30;

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the test below 0x20;
    // the cast prevents that.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Six digits at most keep n within 999999, so the multiplication cannot overflow. A sign, a space
// or an empty text gives nullopt.
std::optional<unsigned> WholeNumber(std::string_view text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  unsigned n = 0;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// An absent key and an empty value both give an empty view, which is why ReadHealth looks for the
// key itself first. The view points into map.
std::string_view ValueOf(const base::StringMap& map, std::string_view key) {
  for (const auto& [name, value] : map) {
    if (name == key) return value;
  }
  return {};
}

}  // namespace

// Adds up pairs of number and unit: "1m30s" is 60 + 30 = 90. Zero is the one number accepted
// without a unit.
std::optional<unsigned> DurationSeconds(std::string_view text) {
  if (text == "0") return 0;
  if (text.empty()) return std::nullopt;
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"ns", 1e-9}, {"us", 1e-6}, {"\xC2\xB5s", 1e-6}, {"ms", 1e-3},
      {"s", 1},     {"m", 60},    {"h", 3600}};
  double seconds = 0;
  while (!text.empty()) {
    size_t digits = 0;
    bool point = false;
    while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) ||
                                    (text[digits] == '.' && !point))) {
      point = point || text[digits] == '.';
      ++digits;
    }
    // A lone point has no digits, and std::stod would throw on it.
    if (digits == 0 || text.substr(0, digits) == ".") return std::nullopt;
    const double number = std::stod(std::string(text.substr(0, digits)));
    text.remove_prefix(digits);
    const std::pair<std::string_view, double>* unit = nullptr;
    for (const auto& known : kUnits) {
      // "ms" before "m", "ns" and "us" before "s": the longer spelling first.
      if (text.starts_with(known.first) &&
          (unit == nullptr || known.first.size() > unit->first.size())) {
        unit = &known;
      }
    }
    if (unit == nullptr) return std::nullopt;
    text.remove_prefix(unit->first.size());
    seconds += number * unit->second;
    // Tested after each pair, so the sum stays within a year and fits the cast to unsigned below.
    if (seconds > 86400.0 * 365) return std::nullopt;
  }
  // The billionth taken off keeps a tiny floating-point excess from adding a whole second; "500ms"
  // still rounds up to 1.
  return static_cast<unsigned>(std::ceil(seconds - 1e-9));
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): each is named at its call.
std::string HealthValueProblem(std::string_view key, std::string_view value) {
  if (key == "cmd") {
    const base::Words words = base::SplitWords(value);
    if (!words.ok()) return words.error;
    if (words.words.empty()) return "is empty: give the command that checks the container";
    return "";
  }
  if (key == "retries") {
    const std::optional<unsigned> n = WholeNumber(value);
    return n && *n > 0 ? "" : "is not a whole number of at least 1: \"" + std::string(value) + "\"";
  }
  if (key == "interval" || key == "timeout" || key == "startPeriod") {
    // The test is whether a duration was read, not its size, so "0" passes.
    if (DurationSeconds(value)) return "";
    return "is not a duration as podman writes one (30s, 1m, 1m30s, 500ms): \"" +
           std::string(value) + "\"";
  }
  return "";
}

base::Expected<std::optional<HealthCheck>> ReadHealth(const base::StringMap& health) {
  if (health.empty()) return std::optional<HealthCheck>();
  for (const std::string_view key : kHealthKeys) {
    const bool given = std::any_of(health.begin(), health.end(),
                                   [&](const auto& entry) { return entry.first == key; });
    // cmd comes first in kHealthKeys, so its absence is reported before a faulty value of another
    // key.
    if (!given && key == "cmd") {
      return base::Error{"the value of health.cmd is missing: a health check needs its command"};
    }
    if (!given) continue;
    // A key given with an empty text fails here, so an empty field in the finished HealthCheck
    // means that the key was absent.
    if (std::string problem = HealthValueProblem(key, ValueOf(health, key)); !problem.empty()) {
      return base::Error{"the value of health." + std::string(key) + " " + problem};
    }
  }
  HealthCheck check;
  check.cmd = base::SplitWords(ValueOf(health, "cmd")).words;
  check.interval = ValueOf(health, "interval");
  check.timeout = ValueOf(health, "timeout");
  check.startPeriod = ValueOf(health, "startPeriod");
  check.retries = ValueOf(health, "retries");
  return std::optional<HealthCheck>(std::move(check));
}

std::string HealthCheck::ExecForm() const {
  std::string out = "[";
  for (size_t i = 0; i < cmd.size(); ++i) out += (i > 0 ? "," : "") + JsonString(cmd[i]);
  return out + "]";
}

// With nothing set this is 0 + 3 * 30 + 30 = 120; with startPeriod "1m", interval "10s" and
// retries "5" it is 60 + 5 * 10 + 30 = 140. The timeout is not counted.
unsigned HealthCheck::DefaultWaitSeconds() const {
  const unsigned start = startPeriod.empty() ? 0 : DurationSeconds(startPeriod).value_or(0);
  const unsigned every =
      interval.empty() ? kDefaultIntervalSeconds : DurationSeconds(interval).value_or(0);
  const unsigned tries = retries.empty() ? kDefaultRetries : WholeNumber(retries).value_or(0);
  return start + tries * every + kStartAllowanceSeconds;
}

}  // namespace marvik::config
