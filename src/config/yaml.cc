#include "config/yaml.h"

#include <sys/mman.h>
#include <unistd.h>
#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "base/text.h"

namespace marvik::config {

class TextStore {
 public:
  explicit TextStore(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}

  const std::shared_ptr<const std::string>& Text() const { return text_; }

  // Room for size bytes that stays where it is as long as the store.
  // Small values share blocks, so a rewritten value costs its bytes.
  char* Allocate(size_t size) {
    constexpr size_t kBlock = size_t{64} << 10;
    if (size > kBlock / 8) return blocks_.emplace_back(new char[size]).get();
    if (blockLeft_ < size) {
      block_ = blocks_.emplace_back(new char[kBlock]).get();
      blockLeft_ = kBlock;
    }
    char* room = block_;
    block_ += size;
    blockLeft_ -= size;
    return room;
  }

  std::string_view Keep(std::string_view bytes) {
    if (bytes.empty()) return {};
    char* room = Allocate(bytes.size());
    std::memcpy(room, bytes.data(), bytes.size());
    return {room, bytes.size()};
  }

 private:
  std::shared_ptr<const std::string> text_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_ = nullptr;
  size_t blockLeft_ = 0;
};

const std::shared_ptr<const std::string>& StoredText(const TextStore& store) {
  return store.Text();
}

namespace {

std::string PlaceText(int line, int column, const std::string& message) {
  return "yaml: line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         message;
}

// A 1-based line and byte column.
struct Place {
  int line;
  int column;
};

// An error at a place of the text, thrown out of the tree builder.
struct PlacedError : std::runtime_error {
  PlacedError(Place at, const std::string& message)
      : std::runtime_error(PlaceText(at.line, at.column, message)) {}
};

// The place of a byte of the text, its column counted in bytes.
Place PlaceOfByte(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  const size_t lineStart = offset == 0 ? 0 : text.rfind('\n', offset - 1) + 1;  // 0 when none
  const auto line = std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(offset), '\n');
  return {static_cast<int>(line) + 1, static_cast<int>(offset - lineStart) + 1};
}

// The byte at text[k] as a number; 0 past the end.
unsigned char ByteAt(std::string_view text, size_t k) {
  return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
}

// The code point of the three-byte UTF-8 sequence at text[i].
uint32_t ThreeByteCode(std::string_view text, size_t i) {
  return ((ByteAt(text, i) & 0x0Fu) << 12) | ((ByteAt(text, i + 1) & 0x3Fu) << 6) |
         (ByteAt(text, i + 2) & 0x3Fu);
}

// The parser counts a mark's column and index in characters; our places
// count bytes. Marks mostly come in the text's order, so one cursor walks
// forward over the text and the whole document costs one pass.
class Places {
 public:
  explicit Places(std::string_view text) : t_(text) { Restart(); }

  // 1-based line and byte column of a mark.
  Place Of(const yaml_mark_t& mark) {
    if (mark.index < index_) Restart();
    while (index_ < mark.index && byte_ < t_.size()) {
      // Visible ASCII, most of a text: one byte, one character, no break.
      const size_t run = std::min(mark.index - index_, t_.size() - byte_);
      size_t k = 0;
      while (k < run && ByteAt(t_, byte_ + k) >= 0x20 && ByteAt(t_, byte_ + k) < 0x80) ++k;
      byte_ += k;
      index_ += k;
      if (k < run) Step();
    }
    return {static_cast<int>(mark.line) + 1, static_cast<int>(byte_ - lineStart_) + 1};
  }

  // The text from the mark Of last took on.
  std::string_view Rest() const { return t_.substr(byte_); }

 private:
  std::string_view t_;
  size_t index_ = 0;  // characters before byte_
  size_t byte_ = 0;
  size_t lineStart_ = 0;

  void Restart() {
    index_ = 0;
    // The parser skips a byte order mark without counting it.
    byte_ = t_.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    lineStart_ = byte_;
  }

  // Past one character, noting where a line begins after a break: CR LF
  // (two characters, as the parser counts them), LF or CR. (NEL, LS and PS,
  // breaks to the parser, reach it as other characters: see Readable.)
  void Step() {
    const unsigned char c = ByteAt(t_, byte_);
    size_t width = 1;
    if (c >= 0xF0) {
      width = 4;
    } else if (c >= 0xE0) {
      width = 3;
    } else if (c >= 0xC0) {
      width = 2;
    }
    const bool lineBreak = c == '\n' || (c == '\r' && ByteAt(t_, byte_ + 1) != '\n');
    byte_ = std::min(byte_ + width, t_.size());
    ++index_;
    if (lineBreak) lineStart_ = byte_;
  }
};

// The parser refuses control characters (but tab and line breaks), DEL and
// the C1 characters anywhere, and takes NEL, LS and PS for line breaks;
// YAML 1.2 and JSON take all of them inside quoted scalars, and so did this
// program. Each such character is handed to the parser as one character
// that the text does not hold, neither raw nor as an escape: a letter or
// digit when there are enough of those for the kinds the text has (one byte,
// so a value of them costs the parser no more than the text), else one of a
// block of private-use characters. Places stay right, and every scalar gets
// its characters back. The parser reads the text so changed as it goes,
// never as a copy.
class Readable {
 public:
  explicit Readable(std::string_view text) : original_(text) {
    std::array<bool, kBlock> present{};
    size_t kinds = 0;
    for (size_t i = 0; i < text.size();) {
      // Most bytes cannot begin one of those: passed over in a tight loop.
      while (i < text.size() && !MayBeSpecial(static_cast<unsigned char>(text[i]))) ++i;
      const size_t width = Special(text, i);
      if (width == 0) {
        ++i;
        continue;
      }
      const uint32_t slot = Slot(text.substr(i, width));
      kinds += present[slot] ? 0 : 1;
      present[slot] = true;
      i += width;
    }
    if (kinds == 0) return;
    std::array<bool, 128> usedAscii{};
    std::vector<bool> usedBlocks(kBlocks);
    Used(text, usedAscii, usedBlocks);
    std::string letters;
    for (char c = '0'; c <= 'z'; ++c) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      if (alnum && !usedAscii[static_cast<unsigned char>(c)]) letters += c;
    }
    slotOfByte_.fill(-1);
    if (letters.size() >= kinds) {
      size_t next = 0;
      for (uint32_t slot = 0; slot < kBlock; ++slot) {
        if (!present[slot]) continue;
        standIn_[slot] = std::string(1, letters[next++]);
        standInWidth_ = 1;
        slotOfByte_[static_cast<unsigned char>(standIn_[slot][0])] = static_cast<int>(slot);
      }
    } else {
      uint32_t block = 0;
      while (block < kBlocks && usedBlocks[block]) ++block;
      // With every block in use, the parser says what it refuses.
      if (block == kBlocks) return;
      base_ = kFirst + block * kBlock;
      for (uint32_t slot = 0; slot < kBlock; ++slot) base::AppendUtf8(standIn_[slot], base_ + slot);
      standInWidth_ = 3;
    }
    mapped_ = true;
  }

  // Whether the parser reads the text through Feed rather than as it is.
  bool Mapped() const { return mapped_; }

  // What the parser reads, from the byte next of the text on; pending holds
  // the bytes of a stand-in that did not fit in the parser's buffer.
  struct Feed {
    const Readable* readable;
    size_t next = 0;
    std::string_view pending;
  };

  // The parser's read handler: fills buffer with up to size bytes.
  static int Read(void* data, unsigned char* buffer, size_t size, size_t* length) {
    Feed& feed = *static_cast<Feed*>(data);
    const std::string_view text = feed.readable->original_;
    size_t n = 0;
    while (n < size) {
      if (!feed.pending.empty()) {
        buffer[n++] = static_cast<unsigned char>(feed.pending.front());
        feed.pending.remove_prefix(1);
        continue;
      }
      if (feed.next >= text.size()) break;
      const size_t width = Special(text, feed.next);
      if (width == 0) {
        buffer[n++] = static_cast<unsigned char>(text[feed.next++]);
        continue;
      }
      feed.pending = feed.readable->standIn_[Slot(text.substr(feed.next, width))];
      feed.next += width;
    }
    *length = n;
    return 1;
  }

  // The offset in the document's text of a byte that the parser read.
  size_t OriginalOffset(size_t offset) const {
    if (!mapped_) return offset;
    size_t i = 0;
    for (size_t j = 0; j < offset && i < original_.size();) {
      const size_t width = Special(original_, i);
      i += width == 0 ? 1 : width;
      j += width == 0 ? 1 : standInWidth_;
    }
    return i;
  }

  // A scalar's text as the document has it, kept in store.
  std::string_view Restore(std::string_view scalar, TextStore& store) const {
    if (!mapped_) return store.Keep(scalar);
    size_t size = 0;
    for (size_t i = 0; i < scalar.size();) {
      const auto [piece, used] = PieceAt(scalar, i);
      size += piece.size();
      i += used;
    }
    if (size == 0) return {};
    char* out = store.Allocate(size);
    size_t at = 0;
    for (size_t i = 0; i < scalar.size();) {
      const auto [piece, used] = PieceAt(scalar, i);
      std::memcpy(out + at, piece.data(), piece.size());
      at += piece.size();
      i += used;
    }
    return {out, size};
  }

  // Whether a scalar of the parser spells the same bytes in the document.
  bool Unchanged(std::string_view scalar) const {
    if (!mapped_) return true;
    for (size_t i = 0; i < scalar.size();) {
      const auto [piece, used] = PieceAt(scalar, i);
      if (piece.size() != used || piece != scalar.substr(i, used)) return false;
      i += used;
    }
    return true;
  }

  // How many bytes of original a scalar stands for, when they begin it;
  // npos when they do not.
  size_t PrefixLength(std::string_view scalar, std::string_view original) const {
    if (!mapped_) return original.substr(0, scalar.size()) == scalar ? scalar.size() : npos;
    size_t length = 0;
    for (size_t i = 0; i < scalar.size();) {
      const auto [piece, used] = PieceAt(scalar, i);
      if (original.substr(length, piece.size()) != piece) return npos;
      length += piece.size();
      i += used;
    }
    return length;
  }

  static constexpr size_t npos = std::string_view::npos;

 private:
  static constexpr uint32_t kBlock = 64;
  static constexpr uint32_t kFirst = 0xE000;
  static constexpr uint32_t kBlocks = (0xF900 - kFirst) / kBlock;
  std::string_view original_;
  bool mapped_ = false;
  uint32_t base_ = 0;                        // the block's first code point, or 0 for letters
  std::array<std::string, kBlock> standIn_;  // by slot, for the kinds the text has
  size_t standInWidth_ = 0;                  // of each stand-in, in bytes
  std::array<int, 256> slotOfByte_{};        // a letter's slot, or -1

  // The text that the scalar's character at i stands for, and its length there.
  std::pair<std::string_view, size_t> PieceAt(std::string_view scalar, size_t i) const {
    const auto c = static_cast<unsigned char>(scalar[i]);
    if (base_ == 0 && slotOfByte_[c] >= 0) return {Original(slotOfByte_[c]), 1};
    if (base_ != 0 && (c == 0xEE || c == 0xEF) && i + 2 < scalar.size()) {
      const uint32_t cp = ThreeByteCode(scalar, i);
      if (cp >= base_ && cp < base_ + kBlock) return {Original(cp - base_), 3};
    }
    return {scalar.substr(i, 1), 1};
  }

  // Whether a character that Special finds may begin with byte c.
  static bool MayBeSpecial(unsigned char c) {
    static constexpr std::array<bool, 256> kFirst = [] {
      std::array<bool, 256> first{};
      for (int b = 0; b < 0x20; ++b) first[b] = true;
      first[0x7F] = first[0xC2] = first[0xE2] = true;
      return first;
    }();
    return kFirst[c];
  }

  // The length of the character at text[i] when it is one of those, else 0.
  static size_t Special(std::string_view t, size_t i) {
    const unsigned char c = ByteAt(t, i);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != 0) || c == 0x7F) return 1;
    if (c == 0xC2 && ByteAt(t, i + 1) >= 0x80 && ByteAt(t, i + 1) <= 0x9F) return 2;
    if (c == 0xE2 && ByteAt(t, i + 1) == 0x80 &&
        (ByteAt(t, i + 2) == 0xA8 || ByteAt(t, i + 2) == 0xA9))
      return 3;
    return 0;
  }

  // The slot of a character: C0 controls at their own code (1..31 but tab,
  // LF and CR), DEL at 0, LS and PS at the places of tab and LF, C1 at 32..63.
  static uint32_t Slot(std::string_view ch) {
    const auto c = static_cast<unsigned char>(ch[0]);
    if (ch.size() == 1) return c == 0x7F ? 0 : c;
    if (ch.size() == 2) return 32 + (static_cast<unsigned char>(ch[1]) - 0x80);
    return static_cast<unsigned char>(ch[2]) == 0xA8 ? '\t' : '\n';
  }

  static std::string_view Original(uint32_t slot) {
    static const std::array<std::string, kBlock> originals = [] {
      std::array<std::string, kBlock> all;
      for (uint32_t s = 0; s < kBlock; ++s) {
        if (s == 0) {
          all[s] = "\x7F";
        } else if (s == '\t') {
          all[s] = "\xE2\x80\xA8";
        } else if (s == '\n') {
          all[s] = "\xE2\x80\xA9";
        } else if (s < 32) {
          all[s] = std::string(1, static_cast<char>(s));
        } else {
          all[s] = {'\xC2', static_cast<char>(0x80 + s - 32)};
        }
      }
      return all;
    }();
    return originals[slot];
  }

  // The ASCII characters and the private-use blocks (U+E000..U+F8FF, kBlock
  // code points each) that the text holds, raw or as an escape that a
  // quoted scalar turns into one (\xHH, \uHHHH, \UHHHHHHHH).
  static void Used(std::string_view t, std::array<bool, 128>& ascii, std::vector<bool>& blocks) {
    auto use = [&](uint32_t cp) {
      if (cp < 128) ascii[cp] = true;
      if (cp >= kFirst && cp < kFirst + kBlocks * kBlock) blocks[(cp - kFirst) / kBlock] = true;
    };
    for (size_t i = 0; i < t.size(); ++i) {
      const unsigned char c = ByteAt(t, i);
      if (c < 128) ascii[c] = true;
      if ((c == 0xEE || c == 0xEF) && i + 2 < t.size()) {
        use(ThreeByteCode(t, i));
      } else if (c == '\\' &&
                 (ByteAt(t, i + 1) == 'x' || ByteAt(t, i + 1) == 'u' || ByteAt(t, i + 1) == 'U')) {
        const size_t digits = t[i + 1] == 'x' ? 2 : t[i + 1] == 'u' ? 4 : 8;
        const std::string_view hex = t.substr(i + 2, digits);
        uint32_t cp = 0;
        bool ok = hex.size() == digits;
        for (char h : hex) {
          const char lower = static_cast<char>(h | 0x20);
          const bool digit = h >= '0' && h <= '9';
          ok = ok && (digit || (lower >= 'a' && lower <= 'f'));
          cp = (cp << 4) | static_cast<uint32_t>(digit ? h - '0' : lower - 'a' + 10);
        }
        if (ok) use(cp);
      }
    }
  }
};

constexpr size_t kMaxDepth = kMaxNesting;

std::string TooDeep() {
  return "the document nests deeper than " + std::to_string(kMaxDepth) + " levels";
}

// One parser over the text in place; it reads the text as it goes, so what
// it holds stays small whatever the text's size.
class Parser {
 public:
  Parser(std::string_view text, const Readable& readable)
      : text_(text), readable_(readable), places_(text) {
    // On failure it frees what it took itself.
    if (yaml_parser_initialize(&parser_) == 0) throw std::runtime_error("yaml: out of memory");
    if (readable.Mapped()) {
      yaml_parser_set_input(&parser_, Readable::Read, &feed_);
    } else {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
    }
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The next event; a syntax error is thrown with its place.
  void Next(yaml_event_t& event) {
    if (yaml_parser_parse(&parser_, &event) != 0) return;
    const char* problem = parser_.problem != nullptr ? parser_.problem : "cannot parse the text";
    if (parser_.error == YAML_MEMORY_ERROR) throw std::runtime_error("yaml: out of memory");
    if (parser_.error == YAML_READER_ERROR) {
      // The reader's place is a byte offset.
      throw PlacedError(PlaceOfByte(text_, readable_.OriginalOffset(parser_.problem_offset)),
                        problem);
    }
    throw PlacedError(places_.Of(parser_.problem_mark), problem);
  }

  Places& places() { return places_; }

 private:
  yaml_parser_t parser_;
  std::string_view text_;
  const Readable& readable_;
  Readable::Feed feed_{&readable_, 0, {}};
  Places places_;
};

// Owns one event of the parser.
struct Event {
  yaml_event_t e{};
  Event() = default;
  ~Event() { yaml_event_delete(&e); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
};

bool IsNullText(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::string_view ScalarText(const yaml_event_t& e) {
  return {reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length};
}

const char* AnchorOf(const yaml_event_t& e) {
  const yaml_char_t* anchor = nullptr;
  if (e.type == YAML_SCALAR_EVENT) anchor = e.data.scalar.anchor;
  if (e.type == YAML_SEQUENCE_START_EVENT) anchor = e.data.sequence_start.anchor;
  if (e.type == YAML_MAPPING_START_EVENT) anchor = e.data.mapping_start.anchor;
  return reinterpret_cast<const char*>(anchor);
}

// Builds the tree from the parser's events with an explicit stack, so the
// depth of the document never becomes the depth of our own calls.
class TreeBuilder {
 public:
  TreeBuilder(Places& places, const Readable& readable, TextStore& store, size_t nodeLimit)
      : places_(places), readable_(readable), store_(store), nodeLimit_(nodeLimit) {}

  Value root;

  // One event of the document's content.
  void Take(yaml_event_t& e) {
    const Place at = places_.Of(e.start_mark);
    switch (e.type) {
      case YAML_SCALAR_EVENT:
        Scalar(at, e);
        break;
      case YAML_ALIAS_EVENT:
        Alias(at, reinterpret_cast<const char*>(e.data.alias.anchor));
        break;
      case YAML_SEQUENCE_START_EVENT:
        Open(at, Kind::List, AnchorOf(e));
        break;
      case YAML_MAPPING_START_EVENT:
        Open(at, Kind::Mapping, AnchorOf(e));
        break;
      case YAML_MAPPING_END_EVENT:
        RejectDuplicateKeys(*stack_.back().node);
        End();
        break;
      case YAML_SEQUENCE_END_EVENT:
        End();
        break;
      default:
        break;
    }
  }

 private:
  struct Frame {
    Value* node;
    std::string anchor;
    size_t countBefore;      // nodes counted before this one
    size_t height = 0;       // of the tallest child so far
    bool valueNext = false;  // a mapping whose last entry still waits for its value
  };
  struct Anchored {
    Value node;
    size_t nodes;
    size_t height;
  };

  Places& places_;
  const Readable& readable_;
  TextStore& store_;
  size_t nodeLimit_;
  size_t nodes_ = 0;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;

  void Scalar(Place at, yaml_event_t& e) {
    Count(at, 1, false);
    Value& node = Slot(at);
    const std::string_view text = ScalarText(e);
    // A plain scalar without a tag that spells null is the one null.
    // (A stand-in letter spells no null.)
    if (e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && e.data.scalar.tag == nullptr &&
        IsNullText(text) && readable_.Unchanged(text)) {
      node.kind = Kind::Null;
    } else {
      node.kind = Kind::Text;
      node.text = TakeText(e);
    }
    Remember(node, AnchorOf(e), 1, 1);
  }

  // A scalar's text as the document has it: a view into the document where
  // it stands there as it is (plain, or quoted without escapes), else the
  // parser's rewriting kept in the store. Places() is at the scalar's mark.
  std::string_view TakeText(yaml_event_t& e) {
    constexpr size_t kLarge = size_t{1} << 16;
    const std::string_view value = ScalarText(e);
    std::string_view in = places_.Rest();
    if (e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE && !in.empty()) in.remove_prefix(1);
    if (const size_t length = readable_.PrefixLength(value, in); length != Readable::npos) {
      return in.substr(0, length);
    }
    if (value.size() >= kLarge && !readable_.Mapped()) return TakeInPieces(e);
    return readable_.Restore(value, store_);
  }

  // A large value the parser rewrote (a block, a folded line, an escape) is
  // copied a piece at a time, and the pages of the parser's buffer that hold
  // a copied piece go back to the system at once: the value is held about
  // once beside the document, not twice.
  std::string_view TakeInPieces(yaml_event_t& e) {
    constexpr size_t kPiece = size_t{1} << 20;
    char* from = reinterpret_cast<char*>(e.data.scalar.value);
    const size_t size = e.data.scalar.length;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(from);
    // Only whole pages inside the value: the allocator's own words stay.
    uintptr_t released = (start + page - 1) / page * page;
    char* out = store_.Allocate(size);
    for (size_t done = 0; done < size;) {
      const size_t piece = std::min(kPiece, size - done);
      std::memcpy(out + done, from + done, piece);
      done += piece;
      const uintptr_t copied = (start + done) / page * page;
      if (copied > released) {
        madvise(from + (released - start), copied - released, MADV_DONTNEED);
        released = copied;
      }
    }
    std::free(e.data.scalar.value);
    e.data.scalar.value = nullptr;
    e.data.scalar.length = 0;
    return {out, size};
  }

  void Alias(Place at, const char* name) {
    auto it = anchors_.find(name);
    if (it == anchors_.end()) {
      const bool open = std::any_of(stack_.begin(), stack_.end(),
                                    [name](const Frame& f) { return f.anchor == name; });
      throw PlacedError(
          at, "alias *" + std::string(name) +
                  (open ? " refers to a node that contains it" : " refers to no anchor before it"));
    }
    const Anchored& anchored = it->second;
    Count(at, anchored.nodes, true);
    CheckDepth(at, stack_.size() + anchored.height);
    Value& node = Slot(at);
    node = anchored.node;
    node.line = at.line;
    node.column = at.column;
    Grow(anchored.height);
  }

  // The fixed limit, or the budget of aliases when they used it up.
  void Count(Place at, size_t more, bool alias) {
    nodes_ += more;
    if (nodes_ <= nodeLimit_) return;
    if (alias || nodeLimit_ < kMaxNodes) {
      throw PlacedError(at, "the document expands to more than " + std::to_string(nodeLimit_) +
                                " nodes through its aliases");
    }
    throw PlacedError(at, "the document has more than " + std::to_string(kMaxNodes) + " nodes");
  }

  static void CheckDepth(Place at, size_t depth) {
    if (depth > kMaxDepth) throw PlacedError(at, TooDeep());
  }

  // Where the next node goes: the root, a new list item, a new mapping
  // entry's key, or the value of the entry whose key came last.
  Value& Slot(Place at) {
    Value* node = &root;
    if (!stack_.empty()) {
      Frame& parent = stack_.back();
      if (parent.node->kind == Kind::List) {
        node = &Append(parent.node->MutableItems(), 1);
      } else if (parent.valueNext) {
        node = &parent.node->MutableEntries().back().value;
        parent.valueNext = false;
      } else {
        node = &Append(parent.node->MutableEntries(), 2).key;
        parent.valueNext = true;
      }
    }
    node->line = at.line;
    node->column = at.column;
    return *node;
  }

  // One more child, whose first node is counted. Room grows by doubling,
  // but never past what the node limit still allows, so a large collection
  // holds little spare room and is never copied into more than it needs.
  template <typename Child>
  Child& Append(std::vector<Child>& children, size_t nodesPerChild) {
    if (children.size() == children.capacity()) {
      const size_t most = children.size() + 1 + (nodeLimit_ - nodes_) / nodesPerChild;
      children.reserve(std::min(std::max<size_t>(2 * children.size(), 1), most));
    }
    return children.emplace_back();
  }

  // A finished child of the given height.
  void Grow(size_t height) {
    if (!stack_.empty()) stack_.back().height = std::max(stack_.back().height, height);
  }

  void Open(Place at, Kind kind, const char* anchor) {
    Count(at, 1, false);
    CheckDepth(at, stack_.size() + 1);
    Value& node = Slot(at);
    node.kind = kind;
    std::string name = anchor != nullptr ? anchor : "";
    // A name used again names the new node from here on.
    if (!name.empty()) anchors_.erase(name);
    stack_.push_back({&node, std::move(name), nodes_ - 1});
  }

  void End() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Remember(*frame.node, frame.anchor.empty() ? nullptr : frame.anchor.c_str(),
             nodes_ - frame.countBefore, frame.height + 1);
  }

  void Remember(const Value& node, const char* anchor, size_t nodes, size_t height) {
    if (anchor != nullptr) anchors_[anchor] = {node, nodes, height};
    Grow(height);
  }

  // The first key, in the document's order, that an earlier key spells.
  // Sorted indices cost four bytes an entry, where a set of keys would cost
  // a node each.
  static void RejectDuplicateKeys(const Value& map) {
    const std::vector<Entry>& entries = map.Entries();
    auto key = [&](uint32_t i) { return entries[i].key.text; };
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < entries.size(); ++i) {
      if (entries[i].key.kind == Kind::Text) order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const int compared = key(a).compare(key(b));
      return compared != 0 ? compared < 0 : a < b;
    });
    // In a run of equal keys the first is the first use, the second its
    // first repeat.
    size_t repeat = entries.size();
    size_t first = 0;
    for (size_t k = 1; k < order.size(); ++k) {
      const bool runStart = k == 1 || key(order[k - 1]) != key(order[k - 2]);
      if (runStart && order[k] < repeat && key(order[k]) == key(order[k - 1])) {
        repeat = order[k];
        first = order[k - 1];
      }
    }
    if (repeat == entries.size()) return;
    const Value& again = entries[repeat].key;
    throw PlacedError({again.line, again.column}, "mapping key \"" + std::string(again.text) +
                                                      "\" already defined at line " +
                                                      std::to_string(entries[first].key.line));
  }
};

// Reads the events of further documents for their syntax errors only; their
// nesting is bounded as the first document's is, so the parser's own stacks
// stay small.
void SkipToStreamEnd(Parser& parser) {
  size_t depth = 0;
  for (;;) {
    Event event;
    parser.Next(event.e);
    switch (event.e.type) {
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        if (++depth > kMaxDepth) {
          throw PlacedError(parser.places().Of(event.e.start_mark), TooDeep());
        }
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        --depth;
        break;
      case YAML_STREAM_END_EVENT:
        return;
      default:
        break;
    }
  }
}

}  // namespace

struct Value::Children {
  std::vector<Value> items;
  std::vector<Entry> entries;
};

Value::Value() = default;
Value::~Value() = default;
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(Value&& other) noexcept = default;

Value::Value(const Value& other)
    : kind(other.kind),
      line(other.line),
      column(other.column),
      text(other.text),
      children_(other.children_ ? std::make_unique<Children>(*other.children_) : nullptr) {}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

const std::vector<Value>& Value::Items() const {
  static const std::vector<Value> kNone;
  return children_ ? children_->items : kNone;
}

const std::vector<Entry>& Value::Entries() const {
  static const std::vector<Entry> kNone;
  return children_ ? children_->entries : kNone;
}

std::vector<Value>& Value::MutableItems() {
  if (!children_) children_ = std::make_unique<Children>();
  return children_->items;
}

std::vector<Entry>& Value::MutableEntries() {
  if (!children_) children_ = std::make_unique<Children>();
  return children_->entries;
}

const Value* Value::Find(std::string_view key) const {
  for (const Entry& entry : Entries()) {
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

namespace {

// Keys are copied into keys; every other text is emptied.
void KeepShape(Value& node, bool inKey, TextStore& keys) {
  if (node.kind == Kind::Text) node.text = inKey ? keys.Keep(node.text) : std::string_view();
  // An empty collection has no room for children, and gets none.
  if (!node.Items().empty()) {
    for (Value& item : node.MutableItems()) KeepShape(item, inKey, keys);
  }
  if (!node.Entries().empty()) {
    for (Entry& entry : node.MutableEntries()) {
      KeepShape(entry.key, true, keys);
      KeepShape(entry.value, inKey, keys);
    }
  }
}

}  // namespace

void KeepShapeOnly(ParsedYaml& parsed) {
  auto keys = std::make_shared<TextStore>(std::make_shared<const std::string>());
  KeepShape(parsed.root, false, *keys);
  parsed.store = std::move(keys);
}

base::Expected<ParsedYaml> ParseYaml(std::string text, FurtherDocuments further) {
  return ParseYaml(std::make_shared<const std::string>(std::move(text)), further);
}

base::Expected<ParsedYaml> ParseYaml(std::shared_ptr<const std::string> document,
                                     FurtherDocuments further) {
  // The parser would take a NUL byte for the end of its input.
  if (size_t nul = document->find('\0'); nul != std::string::npos) {
    const Place at = PlaceOfByte(*document, nul);
    return base::Error{PlaceText(at.line, at.column, "the document contains a NUL byte")};
  }
  ParsedYaml parsed;
  auto store = std::make_shared<TextStore>(std::move(document));
  const std::string_view text = *store->Text();
  try {
    const Readable readable(text);
    Parser parser(text, readable);
    // Every node takes at least one byte of the text, so twice the text's
    // length leaves room for ordinary aliases and stops an alias bomb early.
    TreeBuilder builder(parser.places(), readable, *store,
                        std::min(2 * text.size() + 64, kMaxNodes));
    bool inDocument = false;
    for (;;) {
      Event event;
      parser.Next(event.e);
      const yaml_event_type_t type = event.e.type;
      if (type == YAML_STREAM_END_EVENT) break;
      if (type == YAML_DOCUMENT_START_EVENT) {
        inDocument = true;
      } else if (type == YAML_DOCUMENT_END_EVENT) {
        if (further == FurtherDocuments::Look) {
          Event next;
          parser.Next(next.e);
          if (next.e.type == YAML_DOCUMENT_START_EVENT) {
            const Place further = parser.places().Of(next.e.start_mark);
            parsed.furtherLine = further.line;
            parsed.furtherColumn = further.column;
            SkipToStreamEnd(parser);
          }
        }
        break;
      } else if (inDocument) {
        builder.Take(event.e);
      }
    }
    parsed.root = std::move(builder.root);
    parsed.store = std::move(store);
  } catch (const std::runtime_error& e) {
    return base::Error{e.what()};
  }
  return parsed;
}

}  // namespace marvik::config
