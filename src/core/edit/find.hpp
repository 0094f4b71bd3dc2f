// Searching a note's text: plain, whole-word and regular-expression find, and the #tag being
// typed at the caret with the labels that complete it. Free functions over UTF-16 text; the
// regular-expression searches run on the caller's thread with a bounded heap stack and a
// wall-clock deadline, so no pattern can hang or crash the find field.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wren::core {

struct FindOptions {
  bool case_sensitive = false;
  bool whole_word = false;
  bool regular_expression = false;
};

// [start, end) in UTF-16 units of the searched text.
using TextMatch = std::pair<std::int32_t, std::int32_t>;

// How long one regular-expression search may run before it gives up with no matches.
inline constexpr std::chrono::milliseconds kRegexDeadline{1000};

// A regular-expression search: its input, and its matches once `regex_job_search` ran.
// The search runs on the asking thread, so the job views the text instead of copying it.
struct RegexJob {
  std::u16string_view text;
  std::u16string pattern;
  bool icase = false;
  std::vector<TextMatch> matches;
  // The search gave up (deadline or stack limit); `matches` is then empty.
  bool failed = false;
  std::chrono::milliseconds deadline = kRegexDeadline;
};

// Every non-empty match of `query` in `text`, ascending and disjoint. An empty query or text,
// a pattern that does not compile and a search past `deadline` give none.
std::vector<TextMatch> find_matches(std::u16string_view text, std::u16string_view query,
                                    const FindOptions& options,
                                    std::chrono::milliseconds deadline = kRegexDeadline);

// `text` with each of ^ $ \ . * + ? ( ) [ ] { } | escaped by a backslash.
std::u16string regex_escape(std::u16string_view text);

// The non-empty matches of `pattern` over `text`, iterated as an ECMAScript regular-expression
// iterator does; none when the pattern does not compile or the search gives up.
std::vector<TextMatch> regex_search_thread(std::u16string_view text, std::u16string_view pattern,
                                           bool icase,
                                           std::chrono::milliseconds deadline = kRegexDeadline);

// Fills `job.matches`, or sets `job.failed` when the search gave up.
void regex_job_search(RegexJob& job);

// A #tag around the caret: document offsets of the tag and its text with the "#".
struct TagAt {
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::u16string text;
};

// The tag being typed at `caret` in a block's text that starts at document offset
// `block_start`: from its "#" to the next tag terminator, the caret after the "#".
std::optional<TagAt> tag_at(std::u16string_view block_text, std::int32_t block_start,
                            std::int32_t caret);

// Labels completing `typed` (a tag with its "#"). With `lower_names` (and more than the "#"
// typed): the lower-cased `names` that contain the typed text, once each, in list order.
// Otherwise: the `other_names` containing it in any case, except the first that equals it, once
// each, sorted by UTF-16 units.
std::vector<std::u16string> tag_suggestions(std::u16string_view typed,
                                            const std::vector<std::u16string>& names,
                                            bool lower_names,
                                            const std::vector<std::u16string>& other_names);

}  // namespace wren::core
