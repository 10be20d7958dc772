// validate: every finding of a document at once, without running anything;
// cli/ prints them as lines, JSON or SARIF.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/rules.h"

namespace marvik::deploy::validate {

// A finding, or a "note" for what validate lists without judging.
struct Finding {
  int line;  // 1-based, as is the column
  int column;
  config::Rule rule;
  uint32_t order;        // of its finding: the same place keeps that order
  const char* severity;  // "error", "warning" or "note"
  std::string message;
};

struct Report {
  std::vector<Finding> findings;  // in the order found
  bool failed = false;            // an error among them
  // The document's text when asked for, else null.
  std::shared_ptr<const std::string> text;
};

// The findings of the document at path: what create refuses, what it reads
// past, and what the unit or podman call would not carry. keepText keeps the
// text for the caller (SARIF counts columns in it); otherwise the document
// lets it go as soon as its filled-in text is made, so that a large document
// is not held twice.
Report Check(const std::string& path, bool keepText);

}  // namespace marvik::deploy::validate
