#include "config/yaml.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cctype>
#include <cstring>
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

// Where the parser will open a flow collection ("[" or "{") more than limit
// flow collections deep; npos when nowhere. The parser keeps every token of a
// flow collection until the collection ends, before it reports any event, so
// the tree builder's depth check alone would come only after that memory is
// spent; this scan, which reads the text the way the parser tokenizes it
// (quotes, comments, block scalars and plain scalars running over lines),
// refuses the nesting before the parser reaches it. It counts flow levels
// only, fewer than the tree's levels, over the whole text (a further
// document too).
class FlowNestingScan {
 public:
  FlowNestingScan(std::string_view text, size_t limit) : t_(text), limit_(limit) {}

  size_t Run() {
    while (i_ < t_.size() && found_ == std::string_view::npos) Line();
    return found_;
  }

 private:
  struct Indent {
    int column;
    bool seq;
  };

  std::string_view t_;
  size_t limit_;
  size_t i_ = 0;
  size_t lineStart_ = 0;
  std::vector<Indent> indents_;  // the block collections open here, innermost last
  size_t found_ = std::string_view::npos;

  char At(size_t k) const { return k < t_.size() ? t_[k] : '\0'; }
  static bool Blank(char c) { return c == ' ' || c == '\t'; }
  bool BreakAt(size_t k) const { return At(k) == '\n' || (At(k) == '\r' && At(k + 1) == '\n'); }
  bool BlankOrEndAt(size_t k) const { return k >= t_.size() || Blank(t_[k]) || BreakAt(k); }
  int Column() const { return static_cast<int>(i_ - lineStart_); }
  int TopIndent() const { return indents_.empty() ? -1 : indents_.back().column; }
  bool DocMarkerAt(size_t k) const {
    const std::string_view three = t_.substr(k, 3);
    return (three == "---" || three == "...") && BlankOrEndAt(k + 3);
  }

  void SkipBlanks() {
    while (i_ < t_.size() && Blank(t_[i_])) ++i_;
  }
  void SkipToBreak() {
    while (i_ < t_.size() && !BreakAt(i_)) ++i_;
  }
  // Past the line break at i_, if any.
  void EatBreak() {
    if (At(i_) == '\r') ++i_;
    if (At(i_) == '\n') lineStart_ = ++i_;
  }

  void PushIndent(int column, bool seq) {
    if (column > TopIndent() || (column == TopIndent() && seq && !indents_.back().seq)) {
      indents_.push_back({column, seq});
    }
  }

  // A line in the block context, from its first character.
  void Line() {
    lineStart_ = i_;
    SkipBlanks();
    if (i_ >= t_.size()) return;
    if (BreakAt(i_) || t_[i_] == '#') {
      SkipToBreak();
      EatBreak();
      return;
    }
    const int column = Column();
    if (column == 0 && t_[i_] == '%') {
      SkipToBreak();
      EatBreak();
      return;
    }
    if (column == 0 && DocMarkerAt(i_)) {
      indents_.clear();
      i_ += 3;
    } else {
      const bool entry = t_[i_] == '-' && BlankOrEndAt(i_ + 1);
      while (!indents_.empty() &&
             (indents_.back().column > column ||
              (indents_.back().column == column && indents_.back().seq && !entry))) {
        indents_.pop_back();
      }
    }
    Tokens();
  }

  // The tokens of the block context up to the end of the line (or of the
  // last construct that began on it); ends at the start of a line.
  void Tokens() {
    int node = -1;  // column where the node that may be a key began
    while (found_ == std::string_view::npos) {
      SkipBlanks();
      if (i_ >= t_.size()) return;
      if (BreakAt(i_)) {
        EatBreak();
        return;
      }
      const char c = t_[i_];
      const int column = Column();
      if (c == '#') {
        SkipToBreak();
      } else if ((c == '-' || c == '?') && BlankOrEndAt(i_ + 1)) {
        PushIndent(column, c == '-');
        ++i_;
        node = -1;
      } else if (c == ':' && BlankOrEndAt(i_ + 1)) {
        ++i_;
        node = -1;
      } else if (c == ']' || c == '}' || c == ',') {
        ++i_;  // the parser's error
      } else if (c == '|' || c == '>') {
        BlockScalar();
        return;
      } else {
        if (node < 0) node = column;
        if (c == '[' || c == '{') {
          Flow();
          MaybeKey(node);
        } else if (c == '&' || c == '*' || c == '!') {
          Name();
        } else if (c == '\'' || c == '"') {
          Quoted();
          MaybeKey(node);
        } else if (!PlainInBlock(node)) {
          return;
        }
      }
    }
  }

  // A key ends where ": " follows on its line: its mapping's indentation.
  void MaybeKey(int node) {
    size_t k = i_;
    while (k < t_.size() && Blank(t_[k])) ++k;
    if (At(k) == ':' && BlankOrEndAt(k + 1)) PushIndent(node, false);
  }

  // An anchor, alias or tag.
  void Name() {
    const char c = t_[i_++];
    if (c == '!' && At(i_) == '<') {
      while (i_ < t_.size() && t_[i_] != '>' && !BreakAt(i_)) ++i_;
      if (At(i_) == '>') ++i_;
      return;
    }
    auto inName = [c](char n) {
      if (c != '!') return std::string_view("[]{},").find(n) == std::string_view::npos;
      return std::isalnum(static_cast<unsigned char>(n)) != 0 ||
             std::string_view("-!%#;/?:@&=+$_.~*'()").find(n) != std::string_view::npos;
    };
    while (i_ < t_.size() && !BlankOrEndAt(i_) && inName(t_[i_])) ++i_;
  }

  // A quoted scalar, over as many lines as it takes.
  void Quoted() {
    const char quote = t_[i_++];
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '\n') {
        lineStart_ = ++i_;
      } else if (quote == '\'' && c == '\'') {
        if (At(i_ + 1) != '\'') {
          ++i_;
          return;
        }
        i_ += 2;  // '' stands for one quote
      } else if (quote == '"' && c == '\\') {
        ++i_;
        if (i_ < t_.size() && t_[i_] != '\n') ++i_;
      } else if (quote == '"' && c == '"') {
        ++i_;
        return;
      } else {
        ++i_;
      }
    }
  }

  // A plain scalar of the block context, with the lines that continue it;
  // false when it ends at the start of a line that is not its own.
  bool PlainInBlock(int node) {
    const size_t firstLine = lineStart_;
    for (;;) {
      while (i_ < t_.size() && !BreakAt(i_)) {
        const char c = t_[i_];
        if (c == ':' && BlankOrEndAt(i_ + 1)) {
          if (lineStart_ == firstLine) PushIndent(node, false);
          return true;
        }
        if (Blank(c) && At(i_ + 1) == '#') return true;
        ++i_;
      }
      if (i_ >= t_.size()) return false;
      // Past the break and any empty lines: the next line continues the
      // scalar when it is indented more than the innermost collection.
      size_t next = i_;
      size_t start = i_;
      for (;;) {
        if (At(next) == '\r') ++next;
        if (At(next) == '\n') ++next;
        start = next;
        while (next < t_.size() && Blank(t_[next])) ++next;
        if (!BreakAt(next)) break;
      }
      size_t spaces = start;
      while (At(spaces) == ' ') ++spaces;
      const int indent = static_cast<int>(spaces - start);
      if (next >= t_.size() || indent < TopIndent() + 1 || t_[next] == '#' ||
          (indent == 0 && DocMarkerAt(start))) {
        i_ = start;
        lineStart_ = start;
        return false;
      }
      lineStart_ = start;
      i_ = next;
    }
  }

  // A literal or folded scalar: its header line and the lines indented as
  // its content.
  void BlockScalar() {
    ++i_;
    int indent = 0;
    while (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-' ||
                              std::isdigit(static_cast<unsigned char>(t_[i_])) != 0)) {
      if (t_[i_] != '+' && t_[i_] != '-') indent = t_[i_] - '0';
      ++i_;
    }
    const bool detect = indent == 0;
    indent = (detect ? 1 : indent) + std::max(TopIndent(), 0);
    SkipToBreak();
    EatBreak();
    bool content = false;
    while (i_ < t_.size()) {
      const size_t start = i_;
      size_t k = start;
      while (At(k) == ' ' && (static_cast<int>(k - start) < indent || (detect && !content))) ++k;
      const int column = static_cast<int>(k - start);
      if (detect && !content) indent = std::max(indent, column);
      const bool empty = k >= t_.size() || BreakAt(k);
      if (!empty && column < indent) return;  // the line that ends it is a line of its own
      content = content || !empty;
      i_ = k;
      SkipToBreak();
      EatBreak();
    }
  }

  // A flow collection from its opening bracket to the one that closes it.
  void Flow() {
    size_t depth = 0;
    bool json = false;  // after a quoted scalar or a collection, ":" needs no blank
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '\n') {
        lineStart_ = ++i_;
      } else if (Blank(c) || c == '\r') {
        ++i_;
      } else if (c == '#') {
        SkipToBreak();
      } else if (c == '[' || c == '{') {
        if (++depth > limit_) {
          found_ = i_;
          return;
        }
        ++i_;
        json = false;
      } else if (c == ']' || c == '}') {
        ++i_;
        json = true;
        if (--depth == 0) return;
      } else if (c == ',' ||
                 (c == ':' &&
                  (json || BlankOrEndAt(i_ + 1) || At(i_ + 1) == ',' || At(i_ + 1) == '}')) ||
                 ((c == '?' || c == '-') && BlankOrEndAt(i_ + 1))) {
        // An entry, a value or a key.
        ++i_;
        json = false;
      } else if (c == '\'' || c == '"') {
        Quoted();
        json = true;
      } else if (c == '&' || c == '*' || c == '!') {
        Name();
        json = false;
      } else {
        PlainInFlow();
        json = false;
      }
    }
  }

  // A plain scalar of the flow context, over lines; ends before the
  // character that ends it.
  void PlainInFlow() {
    ++i_;  // its first character, whatever it is, belongs to it
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (std::string_view(",?[]{}").find(c) != std::string_view::npos) return;
      if (c == ':' && (BlankOrEndAt(i_ + 1) ||
                       std::string_view(",]}").find(At(i_ + 1)) != std::string_view::npos))
        return;
      if ((Blank(c) || BreakAt(i_)) && At(i_ + (c == '\r' ? 2 : 1)) == '#') return;
      if (c == '\n') {
        lineStart_ = i_ + 1;
        if (DocMarkerAt(i_ + 1)) return;
      }
      ++i_;
    }
  }
};

// The tree builder counts every level, block and flow; the scan above the
// flow levels, before the parser reads them.
constexpr size_t kMaxDepth = kMaxNesting;

std::string TooDeep() {
  return "the document nests deeper than " + std::to_string(kMaxDepth) + " levels";
}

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
    if (depth > kMaxDepth) throw PlacedError(mark.line + 1, mark.column + 1, TooDeep());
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

// Reads the text in place, where an istringstream would copy it, and only
// up to where the flow collections nest too deep: the parser asking for
// more is the error, with that place.
class TextBuffer : public std::streambuf {
 public:
  explicit TextBuffer(std::string_view text) : text_(text) {
    end_ = FlowNestingScan(text, kMaxDepth).Run();
    if (end_ == std::string_view::npos) end_ = text.size();
    char* begin = const_cast<char*>(text.data());  // only ever read
    setg(begin, begin, begin + end_);
  }

 protected:
  // Short reads: the parser reads its first bytes while it is constructed,
  // and an error thrown there would leak its buffer, so the error waits for
  // a read that finds nothing left before the place.
  std::streamsize xsgetn(char* out, std::streamsize count) override {
    const std::streamsize available = egptr() - gptr();
    if (available == 0) return underflow() == traits_type::eof() ? 0 : xsgetn(out, count);
    const std::streamsize taken = std::min(count, available);
    std::memcpy(out, gptr(), static_cast<size_t>(taken));
    gbump(static_cast<int>(taken));
    return taken;
  }

  int_type underflow() override {
    if (end_ < text_.size()) {
      const size_t lineStart = text_.rfind('\n', end_) + 1;  // 0 when there is none
      const auto line =
          std::count(text_.begin(), text_.begin() + static_cast<ptrdiff_t>(end_), '\n');
      throw PlacedError(static_cast<int>(line) + 1, static_cast<int>(end_ - lineStart) + 1,
                        TooDeep());
    }
    return traits_type::eof();
  }

 private:
  std::string_view text_;
  size_t end_;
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
