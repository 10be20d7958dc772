// init.vars: placeholders "{name}" replaced in the document's text.
#pragma once

#include <string>

#include "base/errors.h"
#include "base/text.h"
#include "config/document.h"

namespace marvik::config {

// Every "{name}" of each variable, in declaration order, left to right
// without overlap; each variable works on the text the earlier ones left, so
// a value inserted by a variable is filled in by the variables declared after
// it, never by those before. Time and memory grow with the sizes of the text
// and of the result, not with the number of variables. An error when the
// result would be longer than limit bytes, or would take more replacements
// than a document has bytes (values that hold placeholders, over and over).
base::Expected<std::string> ReplacePlaceholders(const std::string& text,
                                                const base::StringMap& vars,
                                                size_t limit = kMaxDocumentBytes);

// The document's text with the variables filled in, parsed again; the error
// is the parser's text, or ReplacePlaceholders'. When nothing is replaced, the result shares the
// tree of original, the parse of the same text.
base::Expected<Document> SubstituteConfigVariables(const std::string& text,
                                                   const base::StringMap& vars,
                                                   const Document& original);
// The same for the text of original, for a caller that has read every text
// of original it needs but its places: unless nothing is filled in,
// original keeps its shape only (KeepShapeOnly), even when filling in
// fails, and its text goes once the filled-in text is made, so a large
// document's two texts are not held beside both trees.
base::Expected<Document> SubstituteKeepingShape(Document& original, const base::StringMap& vars);
// The same for a text that has no parse yet.
base::Expected<Document> SubstituteConfigVariables(const std::string& text,
                                                   const base::StringMap& vars);

}  // namespace marvik::config
