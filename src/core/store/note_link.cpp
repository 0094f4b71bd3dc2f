/*
 * Turns a link's text into a NoteLink and a NoteLink into a note's id. NoteLink::parse checks the
 * scheme, cuts the rest into path and query, and takes id and title from the decoded query pairs;
 * a link without either is refused there. resolve_link then works on that result alone, touching
 * the store only through the two callbacks, with the id tried before the title.
 */
#include "core/store/note_link.hpp"

#include "foundation/text.hpp"

namespace wren::core {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits on the raw text and decodes afterwards, so "%26" and "%3D" inside a value stay data:
// "title=a%26b" gives one pair, title and "a&b". Only the first "=" separates, and keys are
// lowered, so lookups must pass lower-case keys.
QueryPairs parse_query(std::string_view q) {
  QueryPairs pairs;
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view piece = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(ascii_lower(percent_decode(key)), percent_decode(value));
  }
  return pairs;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int hi, lo;
    if (text[i] == '%' && i + 2 < text.size() && (hi = hex_value(text[i + 1])) >= 0 &&
        (lo = hex_value(text[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      // Skipping both digits keeps decoding to a single pass: "%2541" becomes "%41", not "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> query_value(const QueryPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k != key) continue;
    std::string trimmed = trim_utf8(v);
    // A blank first value ends the search; a later repeat of the key is not consulted.
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  }
  return std::nullopt;
}

std::string trim_utf8(std::string_view text) { return narrow(trim(widen(text))); }

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  return to_lower(widen(a)) == to_lower(widen(b));
}

bool starts_with_ignoring_case(const std::string& text, const std::string& prefix) {
  return to_lower(widen(text)).starts_with(to_lower(widen(prefix)));
}

std::optional<NoteLink> NoteLink::parse(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (ascii_lower(url.substr(0, colon)) != "wrenfolio") return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  // The fragment goes first, so a "#" belonging to a title must arrive as "%23".
  rest = rest.substr(0, rest.find('#'));
  std::string_view path = rest, query;
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  if (path.starts_with("//")) path.remove_prefix(2);
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  const std::string host = ascii_lower(path.substr(0, path.find('/')));

  if (host == "notes") return NoteLink{1, std::nullopt, std::nullopt};
  if (host != "note") return std::nullopt;
  QueryPairs pairs = parse_query(query);
  NoteLink link{0, query_value(pairs, "id"), query_value(pairs, "title")};
  if (!link.id && !link.title) return std::nullopt;
  return link;
}

std::string NoteLink::describe(const NoteLink& link) {
  if (link.kind == 1) return "wrenfolio://notes";
  std::string out = "wrenfolio://note (";
  if (link.id) out += "id " + *link.id;
  if (link.id && link.title) out += ", ";
  if (link.title) out += "title \u201C" + *link.title + "\u201D";
  return out + ")";
}

std::optional<std::string> resolve_link(
    const NoteLink& link,
    const std::function<std::optional<std::string>(const std::string&)>& find_by_id,
    const std::function<std::vector<LinkCandidate>()>& candidates) {
  if (link.kind != 0) return std::nullopt;
  if (link.id && find_by_id) {
    // An id that finds nothing falls through to the title, if the link has one.
    if (auto found = find_by_id(*link.id)) return found;
  }
  if (!link.title || !candidates) return std::nullopt;
  std::optional<std::string> first;
  for (const LinkCandidate& c : candidates()) {
    if (c.trashed || c.deleted || !starts_with_ignoring_case(c.title, *link.title)) continue;
    // A full match wins over an earlier prefix match: for "plan", the candidates "Planning" then
    // "Plan" give the id of "Plan". Without a full match, the first prefix match in candidate
    // order is used.
    if (equal_ignoring_case(trim_utf8(c.title), *link.title)) return c.id;
    if (!first) first = c.id;
  }
  return first;
}

}  // namespace wren::core
