// init.vars: placeholders "{name}" replaced in the document's text.
#pragma once

#include <string>

#include "base/errors.h"
#include "base/text.h"
#include "config/document.h"

namespace marvik::config {

// Every "{name}" of each variable, in declaration order, left to right
// without overlap; each variable works on the text the earlier ones left.
std::string ReplacePlaceholders(std::string text, const base::StringMap& vars);

// The document's text with the variables filled in, parsed again; the error
// is the parser's text. When nothing is replaced, the result shares the tree
// of original, the parse of the same text.
base::Expected<Document> SubstituteConfigVariables(const std::string& text,
                                                   const base::StringMap& vars,
                                                   const Document& original);

}  // namespace marvik::config
