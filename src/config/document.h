// The configuration document: its one reading from disk and its parse, with
// the containers indexed by name.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/errors.h"
#include "config/yaml.h"

namespace marvik::config {

// The most a document may hold.
inline constexpr size_t kMaxDocumentBytes = size_t{16} << 20;

// The file's bytes, from one open of the path: a regular file, or a pipe or
// FIFO read to its end once; anything else (a device, a folder) and more than
// kMaxDocumentBytes are errors.
base::Expected<std::string> ReadDocument(const std::string& path);

// Whether what stands at path is a pipe or FIFO, whose text can be read only once.
bool ReadableOnce(const std::string& path);

// A parsed document; copies share the tree, which never changes, and the
// text its scalars view.
struct Document {
  using Index = std::unordered_map<std::string_view, size_t>;

  std::shared_ptr<const Value> tree = std::make_shared<const Value>();
  std::shared_ptr<const ParsedYaml> parsed;  // what tree lives in; null for no text
  // Entries of the "containers" mapping by name, so a container is found
  // without scanning the others.
  std::shared_ptr<const Index> containerIndex = std::make_shared<const Index>();
  int furtherLine = 0;  // where a further YAML document begins, if looked for; 0: none
  int furtherColumn = 0;

  const Value& Root() const { return *tree; }             // a mapping, or null when empty
  const std::string& Text() const;                        // as it was parsed
  const Value* Containers() const;                        // the "containers" value, or nullptr
  const Value* Container(const std::string& name) const;  // its settings, or nullptr
};

// The document keeps its shape only (config::KeepShapeOnly), for a caller
// that has read every text it needs but wants its places still; false, and
// the document left whole, when a copy of it shares the tree.
bool KeepShapeOnly(Document& document);

// Errors carry the parser's text ("yaml: line L, column C: ..."). The
// document keeps the text, which a caller done with it moves in.
base::Expected<Document> ParseDocument(std::string text,
                                       FurtherDocuments further = FurtherDocuments::Ignore);
// The same for a text that others may hold too.
base::Expected<Document> ParseDocument(std::shared_ptr<const std::string> text,
                                       FurtherDocuments further = FurtherDocuments::Ignore);

}  // namespace marvik::config
