#include "config/substitution.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/checks.h"

namespace marvik::config {
namespace {

// The most pieces of text (braces and the runs between them) that following
// the turns may hold at once, each a few dozen bytes, and the most
// replacements: bounds on the memory and the time when values that hold
// placeholders are expanded over and over.
constexpr size_t kMaxPieces = size_t{1} << 20;
constexpr size_t kMaxReplacements = size_t{1} << 22;

base::Error TooLarge(size_t limit) {
  return {"init.vars: the document grows beyond " + std::to_string(limit) +
          " bytes when its placeholders are filled in"};
}

base::Error TooManyPieces() {
  return {"init.vars: the placeholders, filled in, make more than " + std::to_string(kMaxPieces) +
          " pieces of text"};
}

base::Error TooMuchWork() {
  return {"init.vars: filling in the placeholders takes more than " +
          std::to_string(kMaxReplacements) + " replacements"};
}

bool HasBrace(std::string_view text) { return NextBrace(text, 0) != std::string_view::npos; }

// Each variable in declaration order replacing every "{name}" of the text
// the earlier ones left: the definition itself, for names that hold a brace,
// where a placeholder is no "{" with the next brace "}" after it. The checks
// refuse such names; the work is bounded all the same.
base::Expected<std::string> ReplaceOneByOne(std::string text, const base::StringMap& vars,
                                            size_t limit) {
  size_t scanned = 0;
  for (const auto& [name, value] : vars) {
    scanned += text.size();
    if (scanned > 16 * kMaxDocumentBytes) {
      return base::Error{"init.vars: filling in the placeholders takes too long"};
    }
    const std::string placeholder = "{" + name + "}";
    std::string out;
    size_t pos = 0;
    for (;;) {
      const size_t hit = text.find(placeholder, pos);
      if (hit == std::string::npos) break;
      out.append(text, pos, hit - pos);
      out += value;
      if (out.size() > limit) return TooLarge(limit);
      pos = hit + placeholder.size();
    }
    out.append(text, pos, std::string::npos);
    if (out.size() > limit) return TooLarge(limit);
    text = std::move(out);
  }
  return text;
}

// With names free of braces, a placeholder is a "{" whose next brace is a
// "}", the text between them its name; placeholders never overlap. A
// variable's turn replaces the placeholders of its name that stand in the
// text at that turn: those of the original text, those inside the values
// that earlier turns inserted, and those that a replacement forms with the
// braces around it ("{{a}}" holds "{x}" once a is "x"). So each placeholder
// waits for the first variable of its name declared after the turn that
// formed it, and the text changes only where a placeholder stood: that is
// what this follows, turn by turn, on a list of the text's pieces.
class Filler {
 public:
  Filler(const base::StringMap& vars, size_t limit) : vars_(vars), limit_(limit) {
    declarations_.reserve(vars.size());
    for (size_t i = 0; i < vars.size(); ++i) {
      declarations_[vars[i].first].push_back(static_cast<uint32_t>(i));
      longestName_ = std::max(longestName_, vars[i].first.size());
    }
  }

  // The text unchanged when no placeholder of it is declared, else the
  // replacements of a single pass when no value holds a brace and no
  // replacement forms a placeholder; nullopt when the turns must be followed.
  std::optional<base::Expected<std::string>> SinglePass(const std::string& text) {
    if (!AnyDeclared(text)) return base::Expected<std::string>(text);
    for (const auto& [name, value] : vars_) {
      if (HasBrace(value)) return std::nullopt;
    }
    // Room for a result as long as the text, so that it rarely grows by
    // copying: only the bytes written take memory.
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    // The last brace that stays, and whether a replacement came after it.
    char lastBrace = 0;
    bool replacedSince = false;
    bool forms = false;
    for (size_t i = NextBrace(text, 0); i != std::string::npos && !forms;
         i = NextBrace(text, i + 1)) {
      const size_t close = text[i] == '{' ? NextBrace(text, i + 1) : std::string::npos;
      if (close != std::string::npos && text[close] == '}') {
        const std::string_view name(text.data() + i + 1, close - i - 1);
        if (const auto* value = Value(name)) {
          out.append(text, pos, i - pos);
          out += *value;
          if (out.size() > limit_) return base::Expected<std::string>(TooLarge(limit_));
          pos = close + 1;
          i = close;
          replacedSince = true;
          continue;
        }
      }
      if (text[i] == '}' && lastBrace == '{' && replacedSince) forms = true;
      lastBrace = text[i];
      replacedSince = false;
    }
    if (forms) return std::nullopt;
    out.append(text, pos, std::string::npos);
    if (out.size() > limit_) return base::Expected<std::string>(TooLarge(limit_));
    return base::Expected<std::string>(std::move(out));
  }

  // Whether a placeholder of text has a declared name.
  bool AnyDeclared(std::string_view text) const {
    bool any = false;
    std::optional<std::string_view> last;  // a name may be empty
    ForEachBraced(text, [&](size_t, size_t, std::string_view name) {
      if (any || name == last) return;
      last = name;
      any = declarations_.count(name) > 0;
    });
    return any;
  }

  base::Expected<std::string> Turns(const std::string& text) {
    nodes_.resize(2);  // the head and the tail, braces of neither kind
    nodes_[kHead].next = kTail;
    nodes_[kTail].prev = kHead;
    nodes_[kHead].nextBrace = kTail;
    nodes_[kTail].prevBrace = kHead;
    size_ = text.size();
    Splice({kHead, kTail, kHead, kTail, 0, 0}, text);
    if (nodes_.size() > kMaxPieces) return TooManyPieces();
    buckets_.resize(vars_.size());
    turn_ = kBeforeAll;
    for (uint32_t n = nodes_[kHead].nextBrace; n != kTail; n = nodes_[n].nextBrace) {
      if (IsOpen(n)) Schedule(n);
    }
    for (uint32_t turn = 0; turn < vars_.size(); ++turn) {
      std::vector<uint32_t> due = std::move(buckets_[turn]);
      if (due.empty()) continue;
      turn_ = turn;
      candidates_.clear();
      for (uint32_t open : due) {
        Replace(open);
        if (size_ > limit_) return TooLarge(limit_);
        if (nodes_.size() > kMaxPieces) return TooManyPieces();
        if (++replacements_ > kMaxReplacements) return TooMuchWork();
      }
      for (uint32_t open : candidates_) {
        if (nodes_[open].checked == turn + 1) continue;
        nodes_[open].checked = turn + 1;
        Schedule(open);
      }
    }
    std::string out;
    out.reserve(size_);
    for (uint32_t n = nodes_[kHead].next; n != kTail; n = nodes_[n].next) out += nodes_[n].text;
    return out;
  }

 private:
  static constexpr uint32_t kHead = 0;
  static constexpr uint32_t kTail = 1;
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint32_t kBeforeAll = UINT32_MAX;

  struct Node {
    std::string_view text;  // one brace, or a run without braces
    uint32_t prev = kNone;
    uint32_t next = kNone;
    uint32_t prevBrace = kNone;  // braces only, with the head and the tail
    uint32_t nextBrace = kNone;
    size_t gap = 0;        // a brace's: the length of the run up to the next brace
    uint32_t checked = 0;  // the turn, plus one, that last looked at it
  };

  const base::StringMap& vars_;
  size_t limit_;
  std::unordered_map<std::string_view, std::vector<uint32_t>> declarations_;
  size_t longestName_ = 0;
  std::vector<Node> nodes_;
  std::vector<std::vector<uint32_t>> buckets_;  // by turn: the "{" of each placeholder due then
  std::vector<uint32_t> candidates_;            // "{"s whose next brace a turn changed
  std::vector<uint32_t> free_;                  // nodes of replaced placeholders, to use again
  size_t size_ = 0;
  size_t replacements_ = 0;
  uint32_t turn_ = kBeforeAll;  // the variable whose turn it is

  const std::string* Value(std::string_view name) const {
    auto it = declarations_.find(name);
    return it == declarations_.end() ? nullptr : &vars_[it->second.front()].second;
  }

  bool IsOpen(uint32_t n) const { return n > kTail && nodes_[n].text == "{"; }
  bool IsClose(uint32_t n) const { return n > kTail && nodes_[n].text == "}"; }

  // Where a text goes: between two adjacent nodes, and between the braces
  // nearest to them, which have runs of runBefore and runAfter bytes next to it.
  struct Place {
    uint32_t before;
    uint32_t after;
    uint32_t braceBefore;
    uint32_t braceAfter;
    size_t runBefore;
    size_t runAfter;
  };

  // The pieces of text as nodes at place, in the list of the text and in
  // that of the braces.
  void Splice(const Place& place, std::string_view text) {
    const auto [before, after, braceBefore, braceAfter, runBefore, runAfter] = place;
    uint32_t last = before;
    uint32_t lastBrace = braceBefore;
    size_t run = runBefore;
    auto closeRun = [&](uint32_t nextBrace, size_t length) {
      nodes_[lastBrace].gap = length;
      nodes_[lastBrace].nextBrace = nextBrace;
      nodes_[nextBrace].prevBrace = lastBrace;
      if (IsOpen(lastBrace)) candidates_.push_back(lastBrace);
    };
    for (size_t i = 0; i < text.size();) {
      const size_t brace = NextBrace(text, i);
      const size_t end = brace == i ? i + 1 : std::min(brace, text.size());
      const uint32_t n = NewNode(text.substr(i, end - i));
      nodes_[last].next = n;
      nodes_[n].prev = last;
      last = n;
      if (brace == i) {
        closeRun(n, run);
        lastBrace = n;
        run = 0;
      } else {
        run += end - i;
      }
      i = end;
    }
    nodes_[last].next = after;
    nodes_[after].prev = last;
    closeRun(braceAfter, run + runAfter);
  }

  uint32_t NewNode(std::string_view text) {
    if (free_.empty()) {
      nodes_.push_back({text});
      return static_cast<uint32_t>(nodes_.size() - 1);
    }
    const uint32_t n = free_.back();
    free_.pop_back();
    nodes_[n] = {text};
    return n;
  }

  // The placeholder at open becomes the value of the variable of this turn.
  void Replace(uint32_t open) {
    const uint32_t close = nodes_[open].nextBrace;
    const uint32_t before = nodes_[open].prev;
    const uint32_t after = nodes_[close].next;
    const uint32_t braceBefore = nodes_[open].prevBrace;
    const uint32_t braceAfter = nodes_[close].nextBrace;
    const size_t runAfter = nodes_[close].gap;
    const std::string& value = vars_[turn_].second;
    size_ = size_ + value.size() - (nodes_[open].gap + 2);
    for (uint32_t n = open; n != after; n = nodes_[n].next) free_.push_back(n);
    Splice({before, after, braceBefore, braceAfter, nodes_[braceBefore].gap, runAfter}, value);
  }

  // A "{" whose next brace is "}": due at the first variable of its name
  // declared after this turn, the one that formed it.
  void Schedule(uint32_t open) {
    if (!IsOpen(open) || !IsClose(nodes_[open].nextBrace)) return;
    if (nodes_[open].gap > longestName_) return;
    std::string name;
    name.reserve(nodes_[open].gap);
    for (uint32_t n = nodes_[open].next; n != nodes_[open].nextBrace; n = nodes_[n].next) {
      name += nodes_[n].text;
    }
    auto it = declarations_.find(name);
    if (it == declarations_.end()) return;
    const std::vector<uint32_t>& turns = it->second;
    auto at =
        turn_ == kBeforeAll ? turns.begin() : std::upper_bound(turns.begin(), turns.end(), turn_);
    if (at != turns.end()) buckets_[*at].push_back(open);
  }
};

}  // namespace

base::Expected<std::string> ReplacePlaceholders(const std::string& text,
                                                const base::StringMap& vars, size_t limit) {
  for (const auto& [name, value] : vars) {
    if (HasBrace(name)) return ReplaceOneByOne(text, vars, limit);
  }
  Filler filler(vars, limit);
  if (auto done = filler.SinglePass(text)) return std::move(*done);
  return filler.Turns(text);
}

namespace {

// Whether filling in may change the text: most documents have nothing to
// fill in, and are then not copied.
bool MayFill(const std::string& text, const base::StringMap& vars) {
  const bool braceNames =
      std::any_of(vars.begin(), vars.end(), [](const auto& var) { return HasBrace(var.first); });
  return braceNames || Filler(vars, kMaxDocumentBytes).AnyDeclared(text);
}

// The text with the variables filled in; nullopt when that changes nothing.
base::Expected<std::optional<std::string>> Filled(const std::string& text,
                                                  const base::StringMap& vars) {
  if (!MayFill(text, vars)) return std::optional<std::string>();
  base::Expected<std::string> filled = ReplacePlaceholders(text, vars);
  if (!filled) return base::Error{filled.error()};
  if (*filled == text) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*filled));
}

}  // namespace

base::Expected<Document> SubstituteConfigVariables(const std::string& text,
                                                   const base::StringMap& vars,
                                                   const Document& original) {
  base::Expected<std::optional<std::string>> filled = Filled(text, vars);
  if (!filled) return base::Error{filled.error()};
  if (!*filled) return original;
  return ParseDocument(std::move(**filled));
}

base::Expected<Document> SubstituteKeepingShape(Document& original, const base::StringMap& vars) {
  if (!original.parsed || !MayFill(original.Text(), vars)) return original;
  // The text stays until the filled-in text is made; what the tree held
  // beside it (rewritten values) goes first.
  std::shared_ptr<const std::string> kept = StoredText(*original.parsed->store);
  const std::string& text = *kept;
  const bool shaped = KeepShapeOnly(original);
  base::Expected<std::string> filled = ReplacePlaceholders(text, vars);
  if (!filled) return base::Error{filled.error()};
  const bool same = *filled == text;
  kept.reset();
  if (same && !shaped) return original;
  return ParseDocument(std::move(*filled));
}

base::Expected<Document> SubstituteConfigVariables(const std::string& text,
                                                   const base::StringMap& vars) {
  base::Expected<std::string> filled = ReplacePlaceholders(text, vars);
  if (!filled) return base::Error{filled.error()};
  return ParseDocument(std::move(*filled));
}

}  // namespace marvik::config
