// Strict YAML parsing into a plain tree whose scalars keep their text as
// written, with every node's place in the text. A scalar's text is a view:
// into the document's text where it stands there as it is, else into bytes
// its parse keeps beside the text, so a large document is held about once.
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
  // Text: the scalar's content as written, never resolved; it lives as long
  // as the ParsedYaml or Document whose tree holds the node.
  std::string_view text;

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
  // Behind one pointer: most nodes are scalars, and a node is 40 bytes
  // where two vectors made it 80.
  struct Children;
  std::unique_ptr<Children> children_;
};

struct Entry {
  Value key;
  Value value;
};

// "a text", "a list", "a mapping", "a null".
const char* KindName(Kind kind);

// The bytes a tree's texts view: the document's text, and the values the
// parser rewrote (escapes, folded lines, block scalars).
class TextStore;

struct ParsedYaml {
  Value root;                              // Null for an empty text
  std::shared_ptr<const TextStore> store;  // what root's texts view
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
base::Expected<ParsedYaml> ParseYaml(std::string text,
                                     FurtherDocuments further = FurtherDocuments::Ignore);
// The same for a text that others may hold too.
base::Expected<ParsedYaml> ParseYaml(std::shared_ptr<const std::string> text,
                                     FurtherDocuments further = FurtherDocuments::Ignore);

// Keeps of a parse what places a finding: every node with its kind and
// place, and the texts of mapping keys, copied; every other text becomes
// empty, and the document's text is let go. Depth is bounded by kMaxNesting.
void KeepShapeOnly(ParsedYaml& parsed);

// The text a store holds, as it was handed to ParseYaml; it may be held
// longer than the store.
const std::shared_ptr<const std::string>& StoredText(const TextStore& store);

}  // namespace marvik::config
