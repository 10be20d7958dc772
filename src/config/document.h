// The configuration document: its one reading from disk and its parse, with
// the containers indexed by name.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "base/errors.h"
#include "config/yaml.h"

namespace marvik::config {

// The most a document may hold.
inline constexpr size_t kMaxDocumentBytes = size_t{16} << 20;

// The file's bytes, from one open of the path: a regular file, or a pipe or
// FIFO read to its end once; anything else (a device, a folder) and more than
// kMaxDocumentBytes are errors. Every part of a run works from this one
// reading, so a command that changes the file while we run cannot change
// what we do.
base::Expected<std::string> ReadDocument(const std::string& path);

struct Document {
  Node root;            // a mapping, or null for an empty document
  int furtherLine = 0;  // where a further YAML document begins, if looked for; 0: none
  int furtherColumn = 0;
  // Entries of the "containers" mapping by name (first of each name), so a
  // container is found without scanning the others.
  std::unordered_map<std::string, size_t> containerIndex;

  const Node* Containers() const;                        // the "containers" value, or nullptr
  const Node* Container(const std::string& name) const;  // its settings, or nullptr
};

// Errors carry the parser's text ("yaml: line L, column C: ...").
base::Expected<Document> ParseDocument(const std::string& text,
                                       FurtherDocuments further = FurtherDocuments::Ignore);

}  // namespace marvik::config
