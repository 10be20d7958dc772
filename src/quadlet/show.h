// What systemctl show answers of the generated services, read into plain
// records.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/process.h"

namespace marvik::quadlet {

// One unit's properties as systemctl show gives them.
using Properties = std::map<std::string, std::string>;

// systemctl show's answer for units: blocks of KEY=VALUE lines apart by blank
// lines, each found by its Id (by its place when it has none). An error when
// systemctl failed or a unit has no block.
base::Expected<std::map<std::string, Properties>> ParseServiceProperties(
    const base::RunResult& result, const std::vector<std::string>& units);

}  // namespace marvik::quadlet
