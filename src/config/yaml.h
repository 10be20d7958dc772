// Strict YAML parsing into a plain tree whose scalars keep their text as
// written, with every node's place in the text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace marvik::config {

enum class Kind { Null, Text, List, Mapping };

struct Entry;

struct Value {
  Kind kind = Kind::Null;
  int line = 0;  // 1-based place of the node's first character; 0 for none
  int column = 0;
  std::string text;  // Text: the scalar's content as written, never resolved

  Value();
  ~Value();
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;

  // A list's items; a mapping's entries, in the document's order. Empty for
  // other kinds.
  const std::vector<Value>& Items() const;
  const std::vector<Entry>& Entries() const;
  // The same, to fill while the tree is built.
  std::vector<Value>& MutableItems();
  std::vector<Entry>& MutableEntries();

  bool IsCollection() const { return kind == Kind::List || kind == Kind::Mapping; }
  // The value of the first entry whose key is the text key; nullptr if none.
  // Linear in the entries: for the few keys of one record.
  const Value* Find(std::string_view key) const;

 private:
  // Behind one pointer: most nodes are scalars, and a node is 56 bytes
  // where two vectors made it 96.
  struct Children;
  std::unique_ptr<Children> children_;
};

struct Entry {
  Value key;
  Value value;
};

// "a text", "a list", "a mapping", "a null".
const char* KindName(Kind kind);

struct ParsedYaml {
  Value root;  // Null for an empty text
  // The place where a further document begins (FurtherDocuments::Look);
  // line 0 when the text holds only one.
  int furtherLine = 0;
  int furtherColumn = 0;
};

enum class FurtherDocuments { Ignore, Look };

// The most levels of collections inside one another that a document may
// have; far more than any document needs, and a bound on the work and memory
// its reading takes.
inline constexpr size_t kMaxNesting = 64;

// The most nodes (scalars, lists and mappings, aliases counted as the nodes
// they copy) that a document may have: far more than any document needs,
// and what keeps the memory of its tree small whatever its bytes hold.
inline constexpr size_t kMaxNodes = 200000;

// The first YAML document of text; with Look, also whether another follows
// (and its syntax errors). Aliases are copied in place; an alias inside the
// node it names, more nodes through aliases than twice the text's size in
// bytes, more than kMaxNodes nodes, or nesting deeper than kMaxNesting (each
// refused as the parser reaches it, which reads the text as it goes) are
// errors, so no input expands without bound. Columns
// count bytes. Errors: "yaml: line L, column
// C: message", for syntax, a duplicate mapping key, and the limits.
base::Expected<ParsedYaml> ParseYaml(std::string_view text,
                                     FurtherDocuments further = FurtherDocuments::Ignore);

}  // namespace marvik::config
