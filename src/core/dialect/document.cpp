/*
 * Builds, copies and measures blocks and maps between positions and offsets in the editable text.
 * That text joins the blocks with one LF each, and a rule, table or embed counts as a single
 * placeholder unit. `rebuild_block_starts` turns the block lengths into a table of start offsets,
 * which `locate_offset` searches, so `text` and `text_length` must agree for every kind. Rarely
 * needed fields sit in a payload allocated on first write access.
 */
#include "core/dialect/document.hpp"

#include <algorithm>
#include <cassert>

namespace wren::core::dialect {

// ---- Attachment references -------------------------------------------------------------------

AttachmentRef AttachmentRef::image(std::u16string name, std::u16string path) {
  AttachmentRef ref;
  ref.kind = AttachmentKind::image;
  // The markdown is put together before `name` and `path` are moved out; afterwards they would no
  // longer hold their text.
  ref.markdown = u"![" + name + u"](" + path + u")";
  ref.name = std::move(name);
  ref.path = std::move(path);
  return ref;
}

AttachmentRef AttachmentRef::file(std::u16string name, std::u16string path) {
  AttachmentRef ref;
  ref.kind = AttachmentKind::file;
  ref.markdown = u"[" + name + u"](" + path + u")";
  ref.name = std::move(name);
  ref.path = std::move(path);
  return ref;
}

std::u16string AttachmentRef::stem() const {
  std::u16string_view p(path);
  // The folder part goes first, so dots in folder names do not count. The name is then cut at its
  // first dot: "files/a.tar.gz" gives "a".
  if (auto slash = p.rfind(u'/'); slash != std::u16string_view::npos) p.remove_prefix(slash + 1);
  if (auto dot = p.find(u'.'); dot != std::u16string_view::npos) p = p.substr(0, dot);
  return std::u16string(p);
}

// ---- Blocks ------------------------------------------------------------------------------------

Block::Block(const Block& other)
    : kind(other.kind),
      source_start(other.source_start),
      source_end(other.source_end),
      level(other.level),
      list_type(other.list_type),
      embed_kind(other.embed_kind),
      raw(other.raw),
      inline_text(other.inline_text),
      heading_marker(other.heading_marker),
      marker_space(other.marker_space),
      heading_tail(other.heading_tail),
      setext_underline(other.setext_underline),
      marker(other.marker),
      indent(other.indent),
      payload_(other.payload_ ? std::make_unique<Payload>(*other.payload_) : nullptr) {}

Block& Block::operator=(const Block& other) {
  // The copy is complete before this block changes, so a failed allocation leaves it as it was. A
  // field added to the block also belongs in the copy constructor's list and in `operator==`.
  if (this != &other) *this = Block(other);
  return *this;
}

Block::~Block() = default;

Block::Payload& Block::payload() {
  if (!payload_) payload_ = std::make_unique<Payload>();
  return *payload_;
}

// Reads of a block without a payload share one constant default object, so reading does not
// allocate.
const Block::Payload& Block::read() const {
  static const Payload defaults;
  return payload_ ? *payload_ : defaults;
}

bool operator==(const Block& a, const Block& b) {
  // Source ranges take part in the comparison. The payload pointers are equal when both are null,
  // which skips the deep comparison; otherwise a payload holding only defaults equals a missing
  // one.
  return a.kind == b.kind && a.source_start == b.source_start && a.source_end == b.source_end &&
         a.raw == b.raw && a.inline_text == b.inline_text && a.level == b.level &&
         a.heading_marker == b.heading_marker && a.marker_space == b.marker_space &&
         a.heading_tail == b.heading_tail && a.setext_underline == b.setext_underline &&
         a.list_type == b.list_type && a.marker == b.marker && a.indent == b.indent &&
         (a.payload_ == b.payload_ || a.read() == b.read()) && a.embed_kind == b.embed_kind;
}

Block Block::empty(std::u16string raw) {
  Block b;
  b.raw = std::move(raw);
  return b;
}

Block Block::paragraph(InlineText text) {
  Block b;
  b.kind = BlockKind::paragraph;
  b.inline_text = std::move(text);
  return b;
}

Block Block::heading(std::int32_t level, InlineText text) {
  Block b;
  b.kind = BlockKind::heading;
  b.level = level;
  b.heading_marker = std::u16string(static_cast<std::size_t>(std::clamp(level, 1, 6)), u'#');
  b.inline_text = std::move(text);
  return b;
}

Block Block::rule(std::u16string raw) {
  Block b;
  b.kind = BlockKind::rule;
  b.raw = std::move(raw);
  return b;
}

Block Block::list_item(ListType type, InlineText text, bool checked) {
  Block b;
  b.kind = BlockKind::list_item;
  b.list_type = type;
  switch (type) {
    case ListType::numbered: b.marker = u"1."; break;
    case ListType::checkbox: b.marker = checked ? u"[x]" : u"[ ]"; break;
    default: b.marker = u"-"; break;
  }
  b.inline_text = std::move(text);
  return b;
}

Block Block::quote(InlineText text) {
  Block b;
  b.kind = BlockKind::quote;
  b.marker = u">";
  b.inline_text = std::move(text);
  return b;
}

Block Block::code(std::u16string text, std::u16string info) {
  Block b;
  b.kind = BlockKind::code;
  b.info() = std::move(info);
  // The fence is measured on the text, so this must come before the text is moved into the body.
  b.open_fence() = code_fence_for(text);
  b.close_fence() = b.open_fence();
  b.body() = std::move(text);
  b.body() += u'\n';
  return b;
}

Block Block::embed(EmbedKind kind, std::u16string name, std::u16string text,
                   std::map<std::u16string, std::u16string> attributes) {
  Block b;
  b.kind = BlockKind::embed;
  b.embed_kind = kind;
  b.embed_name() = std::move(name);
  b.embed_attributes() = std::move(attributes);
  // As in `code`, the fence has to be derived while `text` still holds its content.
  b.open_fence() = code_fence_for(text);
  b.close_fence() = b.open_fence();
  b.body() = std::move(text);
  b.body() += u'\n';
  return b;
}

Block Block::demote_empty_heading(Block block) {
  if (block.kind == BlockKind::heading && block.inline_text.text.empty()) return Block::empty({});
  return block;
}

std::u16string Block::code_text() const {
  const std::u16string& b = body();
  // Only one LF is removed, the one added when the body was built, so a text that itself ends in
  // LF keeps its own.
  if (!b.empty() && b.back() == u'\n') return b.substr(0, b.size() - 1);
  return b;
}

std::u16string Block::text() const {
  switch (kind) {
    case BlockKind::empty: return raw;
    case BlockKind::paragraph:
    case BlockKind::heading:
    case BlockKind::list_item:
    case BlockKind::quote: return inline_text.text;
    case BlockKind::code: return code_text();
    default: return std::u16string(1, kObjectChar);
  }
}

// Must equal the size of `text()` for each kind; it is worked out without building the string
// because the start table asks every block for it.
std::int32_t Block::text_length() const {
  std::size_t n = 1;
  switch (kind) {
    case BlockKind::empty: n = raw.size(); break;
    case BlockKind::paragraph:
    case BlockKind::heading:
    case BlockKind::list_item:
    case BlockKind::quote: n = inline_text.text.size(); break;
    case BlockKind::code: {
      const std::u16string& b = body();
      n = b.size() - (!b.empty() && b.back() == u'\n');
      break;
    }
    default: break;
  }
  return static_cast<std::int32_t>(n);
}

bool Block::is_checked() const {
  return kind == BlockKind::list_item && list_type == ListType::checkbox &&
         marker.find(u'x') != std::u16string::npos;
}

// These kinds take the default case in `text` and `text_length`, so each is one unit long in the
// editable text.
bool Block::is_object() const {
  return kind == BlockKind::rule || kind == BlockKind::table || kind == BlockKind::embed;
}

InlineText inline_text_of(const Block& block) {
  switch (block.kind) {
    case BlockKind::empty: return InlineText(block.raw);
    case BlockKind::code: return InlineText(block.code_text());
    default: return block.inline_text;
  }
}

// Since equality includes the source range, blocks of equal content from different places compare
// equal only once both ranges are unset.
Block without_source_range(Block block) {
  block.source_start = -1;
  block.source_end = -1;
  return block;
}

std::u16string code_fence_for(std::u16string_view text) {
  std::size_t longest = 0, run = 0;
  for (char16_t c : text) {
    run = c == u'`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // One backtick more than the longest run, so that no run in the text can close the fence: a run
  // of 4 gives 5, while a run of 2 or none gives the minimum of 3.
  return std::u16string(std::max<std::size_t>(longest + 1, 3), u'`');
}

// ---- Document and positions ------------------------------------------------------------------

std::uint64_t BlockPosition::packed() const {
  // The block fills the low 32 bits and the offset the high 32. Going through the unsigned type
  // stops a negative block from spreading its sign into the offset's half.
  return static_cast<std::uint32_t>(block) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(offset)) << 32);
}

BlockPosition BlockPosition::from_packed(std::uint64_t value) {
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(value)),
          static_cast<std::int32_t>(static_cast<std::uint32_t>(value >> 32))};
}

void ensure_block(Document& document) {
  // `clamp_position` requires at least one block; an empty one satisfies it without adding any
  // text.
  if (document.blocks.empty()) document.blocks.push_back(Block::empty({}));
}

std::u16string editable_text(const Document& document) {
  std::size_t size = 0;
  for (const Block& b : document.blocks) size += static_cast<std::size_t>(b.text_length()) + 1;
  std::u16string out;
  out.reserve(size);
  for (std::size_t i = 0; i < document.blocks.size(); ++i) {
    if (i) out += u'\n';
    out += document.blocks[i].text();
  }
  return out;
}

// Entry i is the offset at which block i starts, and one last entry holds the text length plus 1.
// Blocks of length 3, 0 and 2 give 0, 4, 5, 8. Entries up to `first` are reused, so the blocks
// before it must be unchanged since the table was built.
void rebuild_block_starts(BlockStarts& starts, const Document& document, std::int32_t first) {
  const auto n = static_cast<std::int32_t>(document.blocks.size());
  std::int32_t f = n < 2 ? 0 : std::clamp(first, 0, n - 1);
  // Must be asked before the resize, which would fill a table that is too short with zeros that
  // look like valid starts.
  const bool had_prefix = starts.size() >= static_cast<std::size_t>(f) + 1;
  starts.resize(static_cast<std::size_t>(n) + 1);
  std::int32_t sum = 0;
  // Block 0 always starts at 0, whatever the table held (an empty document's table is {1}).
  if (!had_prefix || f == 0)
    f = 0;
  else
    sum = starts[static_cast<std::size_t>(f)];
  for (std::int32_t i = f; i < n; ++i) {
    starts[static_cast<std::size_t>(i)] = sum;
    sum += document.blocks[static_cast<std::size_t>(i)].text_length() + 1;
  }
  starts[static_cast<std::size_t>(n)] = n == 0 ? 1 : sum;
}

BlockPosition locate_offset(const BlockStarts& starts, std::int32_t offset) {
  if (starts.size() <= 1) return {0, 0};
  // The last entry counts one LF more than the text has, so this is the length of the text.
  const std::int32_t last = starts.back() - 1;
  offset = std::clamp(offset, 0, std::max(last, 0));
  // Largest block i (of n = size - 1) whose start is <= offset.
  auto blocks_end = starts.end() - 1;
  // With starts 0, 4, 5, 8, offset 3 is the end of block 0, offset 4 is the start of the empty
  // block 1, and 99 is first clamped to 7, which is offset 2 in block 2.
  auto it = std::upper_bound(starts.begin(), blocks_end, offset);
  auto i = static_cast<std::int32_t>(it == starts.begin() ? 0 : (it - starts.begin()) - 1);
  return {i, offset - starts[static_cast<std::size_t>(i)]};
}

void clamp_position(const Document& document, BlockPosition& position) {
  assert(!document.blocks.empty());
  const auto n = static_cast<std::int32_t>(document.blocks.size());
  // The block is settled first because the offset's limit is the length of that block. An offset
  // past its end moves to the end, not into the next block.
  position.block = std::clamp(position.block, 0, n - 1);
  const Block& b = document.blocks[static_cast<std::size_t>(position.block)];
  position.offset = std::clamp(position.offset, 0, b.text_length());
}

}  // namespace wren::core::dialect
