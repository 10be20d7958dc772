#include "quadlet/show.h"

#include "base/text.h"
#include "quadlet/services.h"

namespace marvik::quadlet {

base::Expected<std::map<std::string, Properties>> ParseServiceProperties(
    const base::RunResult& result, const std::vector<std::string>& units) {
  if (!result.ok()) {
    base::Error error{"Failed to read the services from the user manager: " + base::Said(result)};
    if (UserBusUnreachable(result)) error.details = UserBusHint();
    return error;
  }
  std::vector<Properties> blocks(1);
  for (const auto& line : base::SplitLines(result.output)) {
    if (line.empty()) {
      if (!blocks.back().empty()) blocks.emplace_back();
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    blocks.back()[line.substr(0, equals)] = line.substr(equals + 1);
  }
  if (blocks.back().empty()) blocks.pop_back();
  std::map<std::string, Properties> services;
  for (size_t i = 0; i < blocks.size(); ++i) {
    auto id = blocks[i].find("Id");
    if (id != blocks[i].end()) {
      services[id->second] = blocks[i];
    } else if (i < units.size()) {
      services[units[i]] = blocks[i];
    }
  }
  for (const auto& unit : units) {
    if (services.count(unit) == 0) {
      return base::Error{"Failed to read the services from the user manager: no answer for " +
                         unit};
    }
  }
  return services;
}

}  // namespace marvik::quadlet
