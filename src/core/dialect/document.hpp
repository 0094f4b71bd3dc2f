// The in-memory form of a note's body: a document is an ordered list of blocks, each one
// Markdown construct that keeps the markers, spacing and fences it was written with, so that a
// parsed document writes back to exactly its source text. Inline markup that the visible text
// does not show is kept beside it as source fragments.
//
// Everything here is a plain value type: copyable, movable, no sharing, no locking. Texts are
// UTF-16 and every offset counts UTF-16 units.
//
// Positions in a document address its editable text: the blocks' editable texts joined with one
// LF, each rule, table and embed counting as a single U+FFFC. The block start table caches where
// each block begins in that text.
//
// Sections: 1 enumerations, 2 inline text, 3 blocks, 4 document and positions.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wren::core::dialect {

// The object replacement character: one unit stands for an object block or an attachment.
inline constexpr char16_t kObjectChar = u'\uFFFC';

// ---- 1 Enumerations ------------------------------------------------------------------------
// Fixed 32-bit underlying types: a value outside the named ones is legal and is treated as
// "unknown" where a kind decides behaviour.

enum class BlockKind : std::int32_t {
  empty = 0,      // a blank line as written, or a block emptied by editing: `raw`
  paragraph = 1,  // `inline_text`
  heading = 2,    // `inline_text`, `level`, `heading_marker`, `marker_space`, `heading_tail`,
                  // `setext_underline`
  rule = 3,       // `raw`
  list_item = 4,  // `inline_text`, `list_type`, `indent`, `marker`, `marker_space`
  quote = 5,      // `inline_text`, `marker`, `marker_space`
  table = 6,      // `header_cells`, `delimiter_row`, `rows`
  code = 7,       // `body`, `info`, `open_fence`, `close_fence`
  embed = 8,      // `body`, fences, `embed_kind`, `embed_name`, `embed_attributes`, `embed_info`
};

enum class ListType : std::int32_t { bullet = 0, numbered = 1, checkbox = 2 };

// What an embed block renders. Any other value behaves as `chart` where a name is needed.
enum class EmbedKind : std::int32_t { chart = 0, math = 1, code = 2, table = 3, note = 4 };

enum class InlineKind : std::int32_t {
  bold = 0,           // "**" … "**"
  italic = 1,         // "*" … "*"
  strikethrough = 2,  // "~~" … "~~"
  code = 3,           // "`" … "`"
  underline = 4,      // "<u>" … "</u>"
  link = 5,           // "[" … "](" url ")"
  image = 6,          // "![" … "](" url ")"
  autolink = 7,       // a bare URL in the text; no markers
  tag = 8,            // "#word" in the text; no markers
  attachment = 9,     // covers one U+FFFC, written as the attachment's `markdown`
};

// 0 image (an image link), 1 file (a link), 2 drawing (set by attachment intake only).
enum class AttachmentKind : std::int32_t { image = 0, file = 1, drawing = 2 };

// ---- 2 Inline text ---------------------------------------------------------------------------

// An optional member that few values fill: 8 bytes, the value on the heap when present. It reads
// and is assigned like a `std::optional<T>`.
template <class T>
class FieldOptional {
 public:
  FieldOptional() = default;
  FieldOptional(std::nullopt_t) {}
  FieldOptional(T value) : value_(new T(std::move(value))) {}
  FieldOptional(const std::optional<T>& value) : value_(value ? new T(*value) : nullptr) {}
  FieldOptional(const FieldOptional& other) : value_(other.value_ ? new T(*other.value_) : nullptr) {}
  FieldOptional(FieldOptional&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  ~FieldOptional() { delete value_; }

  FieldOptional& operator=(FieldOptional other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }

  explicit operator bool() const { return value_ != nullptr; }
  bool has_value() const { return value_ != nullptr; }
  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return value_; }
  T* operator->() { return value_; }
  const T& value() const {
    if (!value_) throw std::bad_optional_access();
    return *value_;
  }
  template <class... A>
  T& emplace(A&&... a) {
    *this = T(std::forward<A>(a)...);
    return *value_;
  }
  void reset() { delete std::exchange(value_, nullptr); }
  operator std::optional<T>() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

  friend bool operator==(const FieldOptional& a, const FieldOptional& b) {
    return a.value_ && b.value_ ? *a.value_ == *b.value_ : !a.value_ && !b.value_;
  }
  friend bool operator==(const FieldOptional& a, std::nullopt_t) { return !a.value_; }

 private:
  T* value_ = nullptr;
};

// An attachment referenced from the text; shown as one U+FFFC.
struct AttachmentRef {
  AttachmentKind kind = AttachmentKind::image;
  std::u16string name;      // the link's label
  std::u16string path;      // relative to the note package: "attachments/" + file name
  std::u16string markdown;  // the reference as written in the note text

  // A new reference with its canonical Markdown: "![name](path)" / "[name](path)".
  static AttachmentRef image(std::u16string name, std::u16string path);
  static AttachmentRef file(std::u16string name, std::u16string path);

  // The file name of `path` without its folders and without everything from its first ".".
  std::u16string stem() const;

  bool operator==(const AttachmentRef&) const = default;
};

// A style run over [start, end) of an inline text; empty when end <= start.
struct InlineRun {
  InlineKind kind = InlineKind::bold;
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::u16string url;  // link and image target; the URL itself for an autolink
  std::u16string tag;  // a tag's name, lower case, without "#"
  // For attachment runs. Kept off the record: a cell of many styled words makes hundreds of
  // thousands of runs, and their size decides whether converting it stays on a warm heap.
  FieldOptional<AttachmentRef> attachment;
  // True when the run was read from Markdown: its markers are among the source fragments and
  // the serialiser writes none. False for runs made by editing: the serialiser writes markers.
  bool from_source = false;

  bool operator==(const InlineRun&) const = default;
};

// Markup removed from the visible text, written back in front of the character at `position`
// (or at the end when `position` is the text's length). Fragments sharing a position are
// written in vector order.
struct SourceFragment {
  std::int32_t position = 0;
  std::u16string markup;

  bool operator==(const SourceFragment&) const = default;
};

struct InlineText {
  std::u16string text;  // visible text; each inline attachment is one U+FFFC
  std::vector<InlineRun> runs;
  std::vector<SourceFragment> fragments;

  InlineText() = default;
  // Plain text: no runs, no fragments.
  explicit InlineText(std::u16string plain) : text(std::move(plain)) {}

  // The text with its tag runs and fragments dropped and every run's `from_source` cleared, so
  // that the serialiser writes canonical markers for what is left. Returned unchanged when
  // there is nothing to drop.
  static InlineText without_marks(InlineText text);

  // Units [from, to) (clamped) replaced by `text`; runs and fragments stay on the characters
  // they were on: positions after the range shift, positions inside it end up within the new
  // text, and runs left empty are dropped. Fragments are kept, unlike the editing primitives.
  void replace(std::int32_t from, std::int32_t to, std::u16string_view text);

  bool operator==(const InlineText&) const = default;
};

struct TableCell {
  InlineText content;   // the trimmed cell text, parsed without tag detection
  std::u16string lead;  // white space written before the content
  std::u16string trail; // white space written after it

  bool operator==(const TableCell&) const = default;
};

// ---- 3 Blocks --------------------------------------------------------------------------------

// A text field of a block that most blocks leave at its default (`Default...`, usually the
// empty text): 8 bytes, with the text on the heap only when it differs from the default. It
// reads as a `std::u16string` and is assigned like one, so its conversions are implicit.
template <char16_t... Default>
class FieldText {
 public:
  FieldText() = default;
  FieldText(std::u16string text) { *this = std::move(text); }
  FieldText(std::u16string_view text) { *this = text; }
  FieldText(const char16_t* text) { *this = std::u16string_view(text); }
  FieldText(const FieldText& other)
      : text_(other.text_ ? new std::u16string(*other.text_) : nullptr) {}
  FieldText(FieldText&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  ~FieldText() { delete text_; }

  FieldText& operator=(const FieldText& other) { return *this = other.str(); }
  FieldText& operator=(FieldText&& other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  FieldText& operator=(std::u16string text) {
    if (text == fallback()) {
      delete std::exchange(text_, nullptr);
    } else if (text_) {
      *text_ = std::move(text);
    } else {
      text_ = new std::u16string(std::move(text));
    }
    return *this;
  }
  FieldText& operator=(std::u16string_view text) { return *this = std::u16string(text); }
  FieldText& operator=(const char16_t* text) { return *this = std::u16string(text); }

  const std::u16string& str() const { return text_ ? *text_ : fallback(); }
  operator const std::u16string&() const { return str(); }
  operator std::u16string_view() const { return str(); }

  std::size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }
  auto begin() const { return str().begin(); }
  auto end() const { return str().end(); }
  char16_t front() const { return str().front(); }
  char16_t back() const { return str().back(); }
  template <class... A>
  std::size_t find(A&&... a) const {
    return str().find(std::forward<A>(a)...);
  }
  std::u16string substr(std::size_t pos, std::size_t n = std::u16string::npos) const {
    return str().substr(pos, n);
  }

  template <class T>
  FieldText& assign(T&& text) {
    return *this = std::u16string(std::forward<T>(text));
  }
  template <class T>
  FieldText& operator+=(T&& more) {
    std::u16string text = str();
    text += std::forward<T>(more);
    return *this = std::move(text);
  }
  void clear() { *this = std::u16string(); }

  friend bool operator==(const FieldText& a, const FieldText& b) { return a.str() == b.str(); }
  friend bool operator==(const FieldText& a, const std::u16string& b) { return a.str() == b; }
  friend bool operator==(const FieldText& a, std::u16string_view b) { return a.str() == b; }
  friend bool operator==(const FieldText& a, const char16_t* b) { return a.str() == b; }

 private:
  static const std::u16string& fallback() {
    static const std::u16string text{Default...};
    return text;
  }

  std::u16string* text_ = nullptr;
};

// An optional text field of a block, absent in most: 8 bytes, the text on the heap when
// present. It reads and is assigned like a `std::optional<std::u16string>`, so its
// conversions are implicit.
class FieldOptionalText {
 public:
  FieldOptionalText() = default;
  FieldOptionalText(std::nullopt_t) {}
  FieldOptionalText(std::u16string text) : text_(new std::u16string(std::move(text))) {}
  FieldOptionalText(std::u16string_view text) : text_(new std::u16string(text)) {}
  FieldOptionalText(const char16_t* text) : text_(new std::u16string(text)) {}
  FieldOptionalText(const std::optional<std::u16string>& text)
      : text_(text ? new std::u16string(*text) : nullptr) {}
  FieldOptionalText(const FieldOptionalText& other)
      : text_(other.text_ ? new std::u16string(*other.text_) : nullptr) {}
  FieldOptionalText(FieldOptionalText&& other) noexcept
      : text_(std::exchange(other.text_, nullptr)) {}
  ~FieldOptionalText() { delete text_; }

  FieldOptionalText& operator=(FieldOptionalText other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }

  explicit operator bool() const { return text_ != nullptr; }
  bool has_value() const { return text_ != nullptr; }
  const std::u16string& operator*() const { return *text_; }
  std::u16string& operator*() { return *text_; }
  const std::u16string* operator->() const { return text_; }
  std::u16string* operator->() { return text_; }
  const std::u16string& value() const {
    if (!text_) throw std::bad_optional_access();
    return *text_;
  }
  std::u16string value_or(std::u16string_view fallback) const {
    return text_ ? *text_ : std::u16string(fallback);
  }
  void reset() { delete std::exchange(text_, nullptr); }
  operator std::optional<std::u16string>() const {
    return text_ ? std::optional<std::u16string>(*text_) : std::nullopt;
  }

  friend bool operator==(const FieldOptionalText& a, const FieldOptionalText& b) {
    return a.text_ && b.text_ ? *a.text_ == *b.text_ : !a.text_ && !b.text_;
  }
  friend bool operator==(const FieldOptionalText& a, std::nullopt_t) { return !a.text_; }
  friend bool operator==(const FieldOptionalText& a, const std::optional<std::u16string>& b) {
    return a.text_ && b ? *a.text_ == *b : !a.text_ && !b;
  }
  friend bool operator==(const FieldOptionalText& a, std::u16string_view b) {
    return a.text_ && *a.text_ == b;
  }
  friend bool operator==(const FieldOptionalText& a, const std::u16string& b) {
    return a.text_ && *a.text_ == b;
  }
  friend bool operator==(const FieldOptionalText& a, const char16_t* b) {
    return a.text_ && *a.text_ == b;
  }

 private:
  std::u16string* text_ = nullptr;
};

// One Markdown construct. Fields that do not belong to the block's kind keep their defaults and
// are ignored. Equality compares every field, the source range included: a parsed block and
// the same block after editing are different values.
//
// A note holds many blocks and most are short lines, so the record is kept small: texts that
// most blocks leave at their defaults take 8 bytes each, and the fields of tables, code and
// embeds live in one payload that only blocks which set them allocate. Those fields are
// reached through functions of the same names; the non-const ones create the payload.
struct Block {
  BlockKind kind = BlockKind::empty;
  // Range of the block's lines in the text it was parsed from: start of the first line, end of
  // the last (before its LF). -1 when not parsed, or edited since.
  std::int32_t source_start = -1;
  std::int32_t source_end = -1;
  std::int32_t level = 1;  // heading level; not bounded above
  ListType list_type = ListType::bullet;
  EmbedKind embed_kind = EmbedKind::chart;
  FieldText<> raw;                     // kinds empty and rule: the line as written
  InlineText inline_text;              // kinds paragraph, heading, list item, quote
  FieldOptionalText heading_marker;    // the "#" run; absent for setext headings
  FieldText<u' '> marker_space;        // between marker and content
  FieldText<> heading_tail;            // after a heading's content: spaces and a closing "#" run
  FieldOptionalText setext_underline;  // the "===" or "---" line under a heading
  FieldText<> marker;  // list marker as written ("-", "12.", "[x]") or a quote's ">" run
  FieldText<> indent;  // white space before a list marker

  Block() = default;
  Block(const Block& other);
  Block(Block&&) noexcept = default;
  Block& operator=(const Block& other);
  Block& operator=(Block&&) noexcept = default;
  ~Block();

  // Tables.
  std::vector<TableCell>& header_cells() { return payload().header_cells; }
  const std::vector<TableCell>& header_cells() const { return read().header_cells; }
  std::u16string& delimiter_row() { return payload().delimiter_row; }  // the second line
  const std::u16string& delimiter_row() const { return read().delimiter_row; }
  std::vector<std::vector<TableCell>>& rows() { return payload().rows; }
  const std::vector<std::vector<TableCell>>& rows() const { return read().rows; }
  // Code and embeds: the lines, each followed by LF; the info string after a code block's
  // opening fence; the opening fence; the closing line as written.
  std::u16string& body() { return payload().body; }
  const std::u16string& body() const { return read().body; }
  std::u16string& info() { return payload().info; }
  const std::u16string& info() const { return read().info; }
  std::u16string& open_fence() { return payload().open_fence; }
  const std::u16string& open_fence() const { return read().open_fence; }
  std::u16string& close_fence() { return payload().close_fence; }
  const std::u16string& close_fence() const { return read().close_fence; }
  // Embeds: the key of the rendered snapshot; the info line's attributes, ordered by code
  // units; the info line as read, kept only when it differs from the one rebuilt from the
  // fields, and then written unchanged.
  std::u16string& embed_name() { return payload().embed_name; }
  const std::u16string& embed_name() const { return read().embed_name; }
  std::map<std::u16string, std::u16string>& embed_attributes() {
    return payload().embed_attributes;
  }
  const std::map<std::u16string, std::u16string>& embed_attributes() const {
    return read().embed_attributes;
  }
  std::optional<std::u16string>& embed_info() { return payload().embed_info; }
  const std::optional<std::u16string>& embed_info() const { return read().embed_info; }

  // Constructors by kind; every other field keeps its default.
  static Block empty(std::u16string raw);
  static Block paragraph(InlineText text);
  // `level` is kept as given; the marker is "#" repeated `level` clamped to 1..6 times.
  static Block heading(std::int32_t level, InlineText text);
  static Block rule(std::u16string raw);
  // Marker "1." numbered, "[x]"/"[ ]" checkbox, "-" bullet and any other type.
  static Block list_item(ListType type, InlineText text, bool checked);
  static Block quote(InlineText text);
  // Fences from `code_fence_for(text)`; `body` is the text followed by one LF.
  static Block code(std::u16string text, std::u16string info);
  static Block embed(EmbedKind kind, std::u16string name, std::u16string text,
                     std::map<std::u16string, std::u16string> attributes);

  // A heading with empty visible text becomes an empty block; any other block is returned as is.
  static Block demote_empty_heading(Block block);

  // A block of the model's kind and kind attributes (heading level and markers, list type,
  // marker and indent, quote marker, code fences and info) around `text`; a heading left
  // without text becomes an empty block.
  static Block with_inline(const Block& model, InlineText text);

  // The block's editable text: `raw` (empty), the inline text (paragraph, heading, list item,
  // quote), the code text (code), one U+FFFC (rule, table, embed and unknown kinds).
  std::u16string text() const;
  std::int32_t text_length() const;
  // `body` without one final LF.
  std::u16string code_text() const;
  // A checkbox item whose marker holds a lower-case "x".
  bool is_checked() const;
  // Rule, table or embed: one U+FFFC in the editable text, a single unit in the editor.
  bool is_object() const;

  // Every field, in the model's order; a block without a payload equals one whose payload
  // holds the defaults.
  friend bool operator==(const Block& a, const Block& b);

 private:
  struct Payload {
    std::vector<TableCell> header_cells;
    std::u16string delimiter_row;
    std::vector<std::vector<TableCell>> rows;
    std::u16string body;
    std::u16string info;
    std::u16string open_fence = u"```";
    std::u16string close_fence = u"```";
    std::u16string embed_name;
    std::map<std::u16string, std::u16string> embed_attributes;
    std::optional<std::u16string> embed_info;

    bool operator==(const Payload&) const = default;
  };

  Payload& payload();
  const Payload& read() const;

  std::unique_ptr<Payload> payload_;
};

// The block's content as an inline text: `raw` (empty block) or the code text (code block) as
// plain text, the inline text for every other kind (empty for object blocks). This is the
// block-level inline query; a data member of the same name holds the parsed content.
InlineText inline_text_of(const Block& block);

// The block with its source range cleared, as after an edit.
Block without_source_range(Block block);

// A run of backticks one longer than the longest backtick run in `text`, at least three.
std::u16string code_fence_for(std::u16string_view text);

// ---- 4 Document and positions ----------------------------------------------------------------

struct Document {
  std::vector<Block> blocks;

  bool operator==(const Document&) const = default;
};

// A position in a document: block index and offset in that block's editable text.
struct BlockPosition {
  std::int32_t block = 0;
  std::int32_t offset = 0;

  // The single 64-bit form: `block` in the low half, `offset` in the high half.
  std::uint64_t packed() const;
  static BlockPosition from_packed(std::uint64_t value);

  bool operator==(const BlockPosition&) const = default;
  // By block, then by offset.
  auto operator<=>(const BlockPosition&) const = default;
};

// Appends an empty block when the document has none: operations that address a block call
// this first.
void ensure_block(Document& document);

// The document's editable text: block texts joined with one LF.
std::u16string editable_text(const Document& document);

// The block start table: entry i is the document offset where block i begins; the last entry is
// the editable text's length plus one (the single entry 1 for a document without blocks).
using BlockStarts = std::vector<std::int32_t>;

// Recomputes `starts` from block `first` on; entries before it are kept when the table was
// long enough to hold them, else the whole table is rebuilt.
void rebuild_block_starts(BlockStarts& starts, const Document& document, std::int32_t first);

// The block and offset of a document offset, clamped into the document. An offset just after a
// separating LF is the next block's start; the LF's own offset is the previous block's end.
BlockPosition locate_offset(const BlockStarts& starts, std::int32_t offset);

// Clamps the block index, then the offset into that block's text. The document must hold at
// least one block.
void clamp_position(const Document& document, BlockPosition& position);

}  // namespace wren::core::dialect
