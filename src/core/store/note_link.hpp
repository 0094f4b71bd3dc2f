// Links of the program's own URL scheme ("wrenfolio://note?id=…&title=…", "wrenfolio://notes"):
// parsing, a one-line description for the log, and resolution to an existing note through
// lookups the store supplies. Pure computation on UTF-8 text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wren::core {

// A note the link resolver may choose by title (newest first, as the store lists them).
struct LinkCandidate {
  std::string id;
  std::string title;
  bool trashed = false;
  bool deleted = false;
};

struct NoteLink {
  int kind = 0;  // 0: one note; 1: the notes as a whole
  std::optional<std::string> id;
  std::optional<std::string> title;

  // Absent when `url` is not a note link, or a note link naming neither id nor title.
  static std::optional<NoteLink> parse(std::string_view url);
  static std::string describe(const NoteLink& link);
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The id of the note `link` names: by id first, then by title among the candidates.
std::optional<std::string> resolve_link(
    const NoteLink& link,
    const std::function<std::optional<std::string>(const std::string&)>& find_by_id,
    const std::function<std::vector<LinkCandidate>()>& candidates);

// "%XX" with two hex digits becomes that byte; everything else, "+" included, stays.
std::string percent_decode(std::string_view text);
// The trimmed value of the first pair with `key`, absent when missing or empty.
std::optional<std::string> query_value(const QueryPairs& pairs, std::string_view key);
std::string trim_utf8(std::string_view text);
bool equal_ignoring_case(const std::string& a, const std::string& b);
bool starts_with_ignoring_case(const std::string& text, const std::string& prefix);

}  // namespace wren::core
