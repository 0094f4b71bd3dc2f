// Scripted changes: any note and any arguments, through every operation, give a refusal or a
// document with at least one block, and a change that reports nothing changed hands back the
// note as it was (with its block ensured). Paragraph lists stay inside the editable text and a
// carried selection inside the new text.
//
// Input: one byte of flags (bit 0 all, 1 case-sensitive, 2 discard attachments, 3 a checkbox
// state given, 4 that state), a signed byte of paragraph index, a signed byte of item number,
// two bytes of selection ends, one byte for each of the two arguments' lengths in bytes, the
// two arguments, then the note's Markdown; texts as fuzz text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "core/script/edits.hpp"
#include "core/script/markdown_body.hpp"
#include "fuzz_support.hpp"

namespace {

using wren::core::dialect::Document;
using wren::core::script::Change;
using wren::fuzz::check;

void check_change(const Change& change, const Document& ensured) {
  if (!change.error.empty()) return;
  check(!change.document.blocks.empty(), "a result has a block");
  if (!change.changed) check(change.document == ensured, "unchanged means equal to the input");
  const std::u16string saved = wren::core::dialect::to_markdown(change.document);
  const Document reloaded{wren::core::dialect::parse(saved)};
  check(wren::core::dialect::to_markdown(reloaded) == saved, "saved text reloads unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace script = wren::core::script;
  if (size < 7) return 0;
  const std::uint8_t flags = data[0];
  const std::int32_t index = static_cast<std::int8_t>(data[1]);
  const std::int32_t item = static_cast<std::int8_t>(data[2]);
  std::size_t at = 7;
  const std::size_t first_size = std::min<std::size_t>(data[5], size - at);
  const std::u16string first = wren::fuzz::as_utf16(data + at, first_size);
  at += first_size;
  const std::size_t second_size = std::min<std::size_t>(data[6], size - at);
  const std::u16string second = wren::fuzz::as_utf16(data + at, second_size);
  at += second_size;
  const Document note{wren::core::dialect::parse(wren::fuzz::as_utf16(data + at, size - at))};
  Document ensured = note;
  wren::core::dialect::ensure_block(ensured);
  const std::u16string old_text = wren::core::dialect::editable_text(ensured);
  const auto old_length = static_cast<std::int32_t>(old_text.size());
  const wren::core::edit::Selection cursor{std::min<std::int32_t>(data[3], old_length),
                                           std::min<std::int32_t>(data[4], old_length)};
  const bool all = flags & 1, case_sensitive = flags & 2, discard = flags & 4;
  const std::optional<bool> state =
      (flags & 8) ? std::optional<bool>((flags & 16) != 0) : std::nullopt;

  std::string error;
  const std::u16string tag = script::check_tag(first, "add_tag", error);
  check(tag.empty() != error.empty(), "a tag or a refusal");
  if (!tag.empty()) {
    check_change(script::add_tag(note, tag), ensured);
    check_change(script::remove_tag(note, tag), ensured);
  }
  check_change(script::replace_text(note, first, second, all, case_sensitive), ensured);
  const auto& names = script::block_names();
  const std::string& name = names[static_cast<std::size_t>(item & 0x7F) % names.size()];
  check_change(script::apply_block(note, name, index, first, {}), ensured);
  check_change(script::toggle_checkbox(note, item, index, first, state, {}), ensured);
  for (const char* place : {"start", "end", "after_heading", "cursor"})
    check_change(script::insert_markdown(note, first, place, second, cursor), ensured);
  check_change(script::set_markdown(note, first, discard, {}), ensured);
  script::create_note_body(first, second, {tag, first});

  std::int32_t next = 0;
  for (const script::Paragraph& p : script::paragraphs(note, {})) {
    check(p.index == next++ && p.start <= p.end && p.end <= old_length, "paragraph inside");
  }
  const Change changed = script::replace_text(note, second, first, true, false);
  const std::u16string new_text = wren::core::dialect::editable_text(changed.document);
  const auto carried = script::map_selection(cursor, old_text, new_text);
  const auto new_length = static_cast<std::int32_t>(new_text.size());
  check(carried.anchor >= 0 && carried.anchor <= new_length && carried.caret >= 0 &&
            carried.caret <= new_length,
        "selection inside the new text");
  return 0;
}
