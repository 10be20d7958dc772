#include "config/yaml.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <unordered_map>

namespace marvik::config {
namespace {

std::string PlaceText(int line, int column, const std::string& message) {
  return "yaml: line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         message;
}

// An error at a place of the text, thrown out of the event handler.
struct PlacedError : std::runtime_error {
  PlacedError(int line, int column, const std::string& message)
      : std::runtime_error(PlaceText(line, column, message)) {}
};

// Deeper nesting than any document needs; it bounds our own recursion over
// the tree (copies, checks, destruction) whatever aliases build.
constexpr size_t kMaxDepth = 500;

// Builds the tree from the parser's events with an explicit stack, so the
// depth of the document never becomes the depth of our own calls.
class TreeBuilder : public YAML::EventHandler {
 public:
  explicit TreeBuilder(size_t nodeLimit) : nodeLimit_(nodeLimit) {}

  Value root;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Count(mark, 1);
    Value& node = Slot(mark);
    Remember(node, anchor, 1, 1);
  }

  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    Count(mark, 1);
    Value& node = Slot(mark);
    node.kind = Kind::Text;
    node.text = value;
    Remember(node, anchor, 1, 1);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      throw PlacedError(mark.line + 1, mark.column + 1,
                        "alias *" + names_[anchor] + " refers to a node that contains it");
    }
    const Anchored& anchored = it->second;
    Count(mark, anchored.nodes);
    CheckDepth(mark, stack_.size() + anchored.height);
    Value& node = Slot(mark);
    const int line = node.line;
    const int column = node.column;
    node = anchored.node;
    node.line = line;
    node.column = column;
    Grow(anchored.height);
  }

  void OnAnchor(const YAML::Mark&, const std::string& name) override { pendingName_ = name; }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(mark, Kind::List, anchor);
  }
  void OnSequenceEnd() override { End(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(mark, Kind::Mapping, anchor);
  }
  void OnMapEnd() override {
    RejectDuplicateKeys(*stack_.back().node);
    End();
  }

 private:
  struct Frame {
    Value* node;
    YAML::anchor_t anchor;
    size_t countBefore;      // nodes counted before this one
    size_t height = 0;       // of the tallest child so far
    bool valueNext = false;  // a mapping whose last entry still waits for its value
  };
  struct Anchored {
    Value node;
    size_t nodes;
    size_t height;
  };

  size_t nodeLimit_;
  size_t nodes_ = 0;
  std::vector<Frame> stack_;
  std::unordered_map<YAML::anchor_t, Anchored> anchors_;
  std::unordered_map<YAML::anchor_t, std::string> names_;
  std::string pendingName_;

  void Count(const YAML::Mark& mark, size_t more) {
    nodes_ += more;
    if (nodes_ > nodeLimit_) {
      throw PlacedError(mark.line + 1, mark.column + 1,
                        "the document expands to more than " + std::to_string(nodeLimit_) +
                            " nodes through its aliases");
    }
  }

  static void CheckDepth(const YAML::Mark& mark, size_t depth) {
    if (depth > kMaxDepth) {
      throw PlacedError(mark.line + 1, mark.column + 1,
                        "the document nests deeper than " + std::to_string(kMaxDepth) + " levels");
    }
  }

  // Where the next node goes: the root, a new list item, a new mapping
  // entry's key, or the value of the entry whose key came last.
  Value& Slot(const YAML::Mark& mark) {
    Value* node = &root;
    if (!stack_.empty()) {
      Frame& parent = stack_.back();
      if (parent.node->kind == Kind::List) {
        node = &parent.node->items.emplace_back();
      } else if (parent.valueNext) {
        node = &parent.node->entries.back().value;
        parent.valueNext = false;
      } else {
        node = &parent.node->entries.emplace_back().key;
        parent.valueNext = true;
      }
    }
    node->line = mark.line + 1;
    node->column = mark.column + 1;
    return *node;
  }

  // A finished child of the given height.
  void Grow(size_t height) {
    if (!stack_.empty()) stack_.back().height = std::max(stack_.back().height, height);
  }

  void Open(const YAML::Mark& mark, Kind kind, YAML::anchor_t anchor) {
    Count(mark, 1);
    CheckDepth(mark, stack_.size() + 1);
    Value& node = Slot(mark);
    node.kind = kind;
    if (anchor != YAML::NullAnchor) names_[anchor] = pendingName_;
    stack_.push_back({&node, anchor, nodes_ - 1});
  }

  void End() {
    const Frame frame = stack_.back();
    stack_.pop_back();
    // The tree lives as long as the run: no room to spare in it.
    frame.node->items.shrink_to_fit();
    frame.node->entries.shrink_to_fit();
    Remember(*frame.node, frame.anchor, nodes_ - frame.countBefore, frame.height + 1);
  }

  void Remember(const Value& node, YAML::anchor_t anchor, size_t nodes, size_t height) {
    if (anchor != YAML::NullAnchor) anchors_[anchor] = {node, nodes, height};
    Grow(height);
  }

  static void RejectDuplicateKeys(const Value& map) {
    std::unordered_map<std::string_view, int> seen;
    for (const Entry& entry : map.entries) {
      if (entry.key.kind != Kind::Text) continue;
      auto [it, inserted] = seen.emplace(entry.key.text, entry.key.line);
      if (!inserted) {
        throw PlacedError(entry.key.line, entry.key.column,
                          "mapping key \"" + entry.key.text + "\" already defined at line " +
                              std::to_string(it->second));
      }
    }
  }
};

// Reads the text in place, where an istringstream would copy it.
class TextBuffer : public std::streambuf {
 public:
  explicit TextBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());  // only ever read
    setg(begin, begin, begin + text.size());
  }
};

// Takes the events of a further document and drops them, all but its place.
class Discard : public YAML::EventHandler {
 public:
  YAML::Mark start;
  void OnDocumentStart(const YAML::Mark& mark) override { start = mark; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

}  // namespace

const Value* Value::Find(std::string_view key) const {
  for (const Entry& entry : entries) {
    if (entry.key.kind == Kind::Text && entry.key.text == key) return &entry.value;
  }
  return nullptr;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return "a text";
    case Kind::List:
      return "a list";
    case Kind::Mapping:
      return "a mapping";
    case Kind::Null:
      break;
  }
  return "a null";
}

base::Expected<ParsedYaml> ParseYaml(std::string_view text, FurtherDocuments further) {
  // The parser would take a NUL byte for the end of its input.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const size_t lineStart = text.rfind('\n', nul) + 1;  // 0 when there is none
    const auto line = std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(nul), '\n');
    return base::Error{PlaceText(static_cast<int>(line) + 1, static_cast<int>(nul - lineStart) + 1,
                                 "the document contains a NUL byte")};
  }
  TextBuffer buffer(text);
  std::istream in(&buffer);
  // Every node takes at least one byte of the text, so twice the text's
  // length leaves room for ordinary aliases and stops an alias bomb early.
  TreeBuilder builder(2 * text.size() + 64);
  ParsedYaml parsed;
  try {
    YAML::Parser parser(in);
    parser.HandleNextDocument(builder);
    if (further == FurtherDocuments::Look) {
      Discard discard;
      if (parser.HandleNextDocument(discard)) {
        parsed.furtherLine = discard.start.line + 1;
        parsed.furtherColumn = discard.start.column + 1;
      }
    }
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return base::Error{"yaml: " + e.msg};
    return base::Error{PlaceText(e.mark.line + 1, e.mark.column + 1, e.msg)};
  } catch (const PlacedError& e) {
    return base::Error{e.what()};
  }
  parsed.root = std::move(builder.root);
  return parsed;
}

}  // namespace marvik::config
