// Edits of one inline text (the text of a paragraph, heading, list item or quote) that keep its
// runs right: replacing a range with plain text (the core of typing), cutting a slice out,
// setting or clearing a style over a range, carrying the open styles into a new line, and
// refreshing or removing tag runs.
//
// Run classes: style kinds 0-4 may grow over text typed at their end; link kinds 5-7 are
// clipped and moved but never grown; tag runs (8) are derived from the text; attachment runs
// (9) are atomic: an edit that overlaps one removes it whole.
//
// Pure functions over values; offsets are UTF-16 offsets into the inline text, clamped.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/dialect/document.hpp"

namespace wren::core::edit {

// The styles that typed text takes on (kinds 0-4); absent when the caller has no opinion.
using StyleSet = std::optional<std::set<std::int32_t>>;

// True for bold, italic, strikethrough, code and underline.
bool is_style_kind(dialect::InlineKind kind);

// [from, to) replaced by `text`. A style run that ends at the insertion point grows over the
// inserted text (when `styles` is given, only for kinds in it); each style of `styles` not
// already covering the inserted text gets a run of its own. Tags and fragments are dropped.
dialect::InlineText replace_inline(dialect::InlineText inline_text, std::int32_t from,
                                   std::int32_t to, std::u16string_view text,
                                   const StyleSet& styles);

// The slice [from, to) as an inline text starting at 0: runs clipped, attachment runs kept only
// when wholly inside, tags and fragments dropped; an empty run at the very end survives a
// slice that reaches the end.
dialect::InlineText slice_inline(const dialect::InlineText& inline_text, std::int32_t from,
                                 std::int32_t to);

// Runs of `kind` cut away from [from, to), and with `set` one run of `kind` over it carrying
// `url`. Callers pass offsets within the text.
dialect::InlineText set_style_run(dialect::InlineText inline_text, std::int32_t from,
                                  std::int32_t to, dialect::InlineKind kind, bool set,
                                  const std::u16string& url);

// The inline text of `text` continuing `before`: one run over all of it for each style kind
// that has a non-empty run ending exactly at the end of `before`.
dialect::InlineText styled_text(const dialect::InlineText& before, std::u16string_view text);

// Tag runs found anew in the text; all runs in `run_order`, stably.
dialect::InlineText reparse_inline(dialect::InlineText inline_text);

// The text without tag runs; the other runs keep their order.
dialect::InlineText strip_tags(dialect::InlineText inline_text);

// Start ascending, then end descending, then kind ascending.
bool run_order(const dialect::InlineRun& a, const dialect::InlineRun& b);

}  // namespace wren::core::edit
