// How status shows a drift report: a table for people, or JSON.
#pragma once

#include <string>

#include "deploy/drift.h"

namespace marvik::cli::status {

using deploy::drift::Report;

// The table for people, with the details of each difference below it;
// colour marks what differs.
std::string RenderText(const Report& report, bool colour);

// One JSON document (format_version 1.0; schema/marvik-status-report.schema.json).
std::string RenderJson(const Report& report);

}  // namespace marvik::cli::status
