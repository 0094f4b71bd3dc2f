// The parser works in passes over a working copy of the text. Each pass finds one construct,
// deletes its markup from the working copy (remembering the source positions of what it hid),
// and records a run in source positions; the finish maps source positions to visible ones.
//
// Sections: 1 character tests, 2 parse state and shared steps, 3 passes (images, links,
// autolinks, delimited spans, underline), 4 finish, 5 entry points.
//
// Cost: every pass is one forward scan. Deletions are only marked during a pass and the working
// copy is compacted once at its end; the scans never look back at what they marked, so the
// marks are invisible to them. Searches that could restart from many positions (a target's
// ")" or white space, an autolink's scheme) remember how far they already looked. The underline
// pass, which restarts from the front after every pair, runs on a linked list and resumes just
// before the places where a deletion could have joined a new marker together.
#include "core/dialect/inline_parse.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <span>


#include "core/dialect/text_scan.hpp"
#include "foundation/text.hpp"

namespace wren::core::dialect {
namespace {

// ---- 1 Character tests -------------------------------------------------------------------

using scan::is_line_break;

// White space that ends an image target's stretch: space and U+0009 … U+000D.
bool is_target_space(char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); }

bool is_url_terminator(char16_t c) { return is_target_space(c) || c == u'<' || c == u'>'; }

bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool is_scheme_char(char16_t c) {
  return is_ascii_letter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

bool is_url_trailer(char16_t c) {
  switch (c) {
    case u'.': case u',': case u';': case u':': case u'!': case u'?': case u')': case u'\'':
    case u'"': return true;
    default: return false;
  }
}

bool starts_with_at(std::u16string_view text, std::size_t pos, std::u16string_view what) {
  return pos <= text.size() && text.size() - pos >= what.size() &&
         text.compare(pos, what.size(), what) == 0;
}

constexpr std::u16string_view kAttachmentsFolder = u"attachments/";

using scan::find_either;

// The first occurrence of `what` at or after `from`, or npos; scans for its first unit with
// find_either.
std::size_t find_text(std::u16string_view t, std::size_t from, std::u16string_view what) {
  for (std::size_t i = find_either(t, from, what[0], what[0]); i < t.size();
       i = find_either(t, i + 1, what[0], what[0]))
    if (starts_with_at(t, i, what)) return i;
  return std::u16string_view::npos;
}

// True when the content [a, b) trims to nothing or holds an empty or blank line (lines split at
// LF, CR and CR LF): such a span is not a style span.
bool is_blank_content(std::u16string_view t, std::size_t a, std::size_t b) {
  while (a < b && is_space(t[a])) ++a;
  while (b > a && is_space(t[b - 1])) --b;
  if (a == b) return true;
  std::size_t line = a;
  for (std::size_t i = a; i <= b; ++i) {
    if (i < b && t[i] != u'\n' && t[i] != u'\r') continue;
    if (is_blank(t.substr(line, i - line))) return true;
    if (i < b && t[i] == u'\r' && i + 1 < b && t[i + 1] == u'\n') ++i;
    line = i + 1;
  }
  return false;
}

// Tag terminators among ASCII, looked up once.
struct AsciiTerminators {
  bool table[128];
  AsciiTerminators() {
    for (char16_t c = 0; c < 128; ++c) table[c] = is_tag_terminator(c);
  }
};

const bool* ascii_terminators() {
  static const AsciiTerminators ascii;
  return ascii.table;
}

// Calls fn(start, end) for each "#word" of the text: a word is a maximal run of characters
// that do not end a tag; it is a tag when it has at least two units, the first a "#" and the
// second not.
template <class Fn>
void for_each_tag(std::u16string_view text, Fn fn) {
  const bool* ascii = ascii_terminators();
  auto ends_tag_word = [ascii](char16_t c) { return c < 128 ? ascii[c] : is_tag_terminator(c); };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (ends_tag_word(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && !ends_tag_word(text[end])) ++end;
    if (end - i >= 2 && text[i] == u'#' && text[i + 1] != u'#') fn(i, end);
    i = end;
  }
}

void push_tag_run(InlineText& out, std::size_t start, std::size_t end) {
  InlineRun& run = out.runs.emplace_back();
  run.kind = InlineKind::tag;
  run.start = static_cast<std::int32_t>(start);
  run.end = static_cast<std::int32_t>(end);
  run.tag = to_lower(std::u16string_view(out.text).substr(start + 1, end - start - 1));
}

// ---- 2 Parse state and shared steps --------------------------------------------------------

struct Reference {
  std::int32_t end = 0;  // source end (exclusive)
  AttachmentKind kind = AttachmentKind::image;
  std::u16string name;
  std::u16string path;
};

struct FoundRun {
  InlineKind kind = InlineKind::bold;
  std::int32_t start = 0;  // source positions
  std::int32_t end = 0;
  std::u16string url;
  bool dropped = false;  // its markup became part of a reference or of another run's markup
};

// Which passes can find anything in a text: a pass whose markers do not occur is skipped.
struct Triggers {
  bool images = false, links = false, urls = false, emphasis = false, strike = false,
       code = false, underline = false;
  bool hash = false;  // a "#" anywhere: tags are possible (not a pass of its own)
  bool any() const { return images || links || urls || emphasis || strike || code || underline; }
};

// Bits of the ASCII characters that can start or be part of markup.
enum : std::uint16_t {
  kBracket = 1, kBang = 2, kEmphasis = 4, kTilde = 8, kTick = 16, kLess = 32, kColon = 64,
  kW = 128, kHash = 256,
};

struct MarkupTable {
  std::uint16_t bits[128] = {};
  MarkupTable() {
    bits[u'['] = kBracket;
    bits[u'!'] = kBang;
    bits[u'*'] = bits[u'_'] = kEmphasis;
    bits[u'~'] = kTilde;
    bits[u'`'] = kTick;
    bits[u'<'] = kLess;
    bits[u':'] = kColon;
    bits[u'w'] = kW;
    bits[u'#'] = kHash;
  }
};

Triggers scan_triggers(std::u16string_view t) {
  static const MarkupTable table;
  unsigned seen = 0;
  for (char16_t c : t) seen |= c < 128 ? table.bits[c] : 0u;
  Triggers g;
  g.links = seen & kBracket;
  g.images = (seen & kBang) && g.links && t.find(u"![") != std::u16string_view::npos;
  g.emphasis = seen & kEmphasis;
  g.strike = seen & kTilde;
  g.code = seen & kTick;
  g.underline = seen & kLess;
  g.hash = seen & kHash;
  g.urls = ((seen & kColon) && find_text(t, 0, u"://") != std::u16string_view::npos) ||
           ((seen & kW) && find_text(t, 0, u"www.") != std::u16string_view::npos);
  return g;
}

// The parse state's arrays, kept per thread so that parsing a note line by line does not
// allocate them afresh for every line.
struct Scratch {
  std::u16string work;
  std::vector<std::int32_t> pos;
  std::vector<std::uint8_t> hidden;
  std::vector<FoundRun> found;
  std::vector<std::pair<std::size_t, std::size_t>> dead_ranges;
};

class InlineParse {
 public:
  InlineParse(std::u16string_view source, bool tags, Scratch& scratch)
      : src_(source),
        tags_(tags),
        work_(scratch.work),
        pos_(scratch.pos),
        dead_ranges_(scratch.dead_ranges),
        hidden_(scratch.hidden),
        found_(scratch.found) {
    const std::size_t n = source.size();
    work_.assign(source);
    pos_.resize(n);
    for (std::size_t i = 0; i < n; ++i) pos_[i] = static_cast<std::int32_t>(i);
    hidden_.assign(n, 0);
    found_.clear();
    dead_ranges_.clear();
  }

  InlineText run(const Triggers& triggers);

 private:
  void images_pass();
  void links_pass();
  void find_autolinks();
  void delimiter_pass(int pass);
  void underline_pass();
  InlineText finish();

  // Source end of working character i: a reference's end, else its position plus one.
  std::int32_t source_end(std::size_t i) const {
    if (work_[i] == kObjectChar) {
      if (auto it = refs_.find(pos_[i]); it != refs_.end()) return it->second.end;
    }
    return pos_[i] + 1;
  }

  // Marks [a, b) deleted and its source positions hidden. A reference's U+FFFC caught in the
  // range hides the reference's whole source text, which then travels as markup.
  void hide(std::size_t a, std::size_t b) {
    dead_ranges_.emplace_back(a, b);
    for (std::size_t i = a; i < b; ++i) {
      std::int32_t s = pos_[i], e = s + 1;
      if (work_[i] == kObjectChar) {
        if (auto it = refs_.find(s); it != refs_.end()) {
          e = it->second.end;
          refs_.erase(it);
        }
      }
      for (std::int32_t p = s; p < e; ++p) hidden_[static_cast<std::size_t>(p)] = 1;
      any_hidden_ = true;
    }
  }

  // Drops the found runs that start inside the source range (s, e): their markup is held by
  // the markup of whatever covers that range.
  void drop_runs_inside(std::int32_t s, std::int32_t e) {
    auto first = std::partition_point(found_.begin(), found_.begin() + sorted_found_,
                                      [&](const FoundRun& r) { return r.start <= s; });
    for (auto it = first; it != found_.begin() + sorted_found_ && it->start < e; ++it)
      it->dropped = true;
  }

  // Replaces working range [a, b) by one U+FFFC that stands for an attachment reference.
  void collapse_reference(std::size_t a, std::size_t b, AttachmentKind kind,
                          std::u16string name, std::u16string path) {
    const std::int32_t s = pos_[a], e = source_end(b - 1);
    std::fill(hidden_.begin() + s, hidden_.begin() + e, 0);
    // References that started inside are part of this one's Markdown now.
    refs_.erase(refs_.upper_bound(s), refs_.lower_bound(e));
    drop_runs_inside(s, e);
    refs_[s] = Reference{e, kind, std::move(name), std::move(path)};
    work_[a] = kObjectChar;
    if (a + 1 < b) dead_ranges_.emplace_back(a + 1, b);
  }

  // Removes what the pass marked deleted.
  void compact() {
    if (dead_ranges_.empty()) return;
    // The marked ranges are disjoint; the alive stretches between them move down in blocks.
    std::sort(dead_ranges_.begin(), dead_ranges_.end());
    std::size_t o = dead_ranges_[0].first, from = o;
    for (std::size_t r = 0; r <= dead_ranges_.size(); ++r) {
      const std::size_t until = r < dead_ranges_.size() ? dead_ranges_[r].first : work_.size();
      if (until > from && o != from) {
        std::memmove(work_.data() + o, work_.data() + from, (until - from) * sizeof(char16_t));
        std::memmove(pos_.data() + o, pos_.data() + from, (until - from) * sizeof(std::int32_t));
      }
      if (until > from) o += until - from;
      if (r < dead_ranges_.size()) from = std::max(from, dead_ranges_[r].second);
    }
    work_.resize(o);
    pos_.resize(o);
    dead_ranges_.clear();
  }

  // The source text between two source positions.
  std::u16string source_slice(std::int32_t a, std::int32_t b) const {
    return std::u16string(src_.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)));
  }

  const std::u16string_view src_;
  bool tags_;
  std::u16string& work_;             // working text
  std::vector<std::int32_t>& pos_;   // source position of each working character, ascending
  // Deletions of the current pass as working ranges [first, second), removed at its end by
  // compact(). Entries inside them keep stale values until then; nothing reads them.
  std::vector<std::pair<std::size_t, std::size_t>>& dead_ranges_;
  std::vector<std::uint8_t>& hidden_;  // per source position: deleted markup
  bool any_hidden_ = false;
  std::map<std::int32_t, Reference> refs_;  // by source start
  std::vector<FoundRun>& found_;
  std::size_t sorted_found_ = 0;  // found_[0, sorted_found_) is ordered by start (images)
};

// ---- 3 Passes ------------------------------------------------------------------------------

// "![alt](target)": the alt text runs to the first "](" whose target stretch (up to white
// space) holds a ")"; the target ends at the last ")" of that stretch. A "[" in the alt text
// abandons the candidate.
void InlineParse::images_pass() {
  const std::u16string_view t(work_);
  const std::size_t n = t.size();
  // Stretch cache: from `ws_from` up to `ws_end` (the next target space) there is no space;
  // `rp_last` is the last ")" in [ws_from, ws_end), or npos.
  std::size_t ws_from = n + 1, ws_end = 0, rp_last = std::u16string_view::npos;
  std::size_t scan = 0;
  while (scan + 1 < n) {
    const std::size_t b = find_text(t, scan, u"![");
    if (b == std::u16string_view::npos) break;
    bool matched = false;
    for (std::size_t j = b + 2; j < n; ++j) {
      if (t[j] == u'[') break;
      if (t[j] != u']' || j + 1 >= n || t[j + 1] != u'(') continue;
      const std::size_t ts = j + 2;
      if (!(ts >= ws_from && ts <= ws_end)) {
        ws_from = ts;
        ws_end = ts;
        rp_last = std::u16string_view::npos;
        while (ws_end < n && !is_target_space(t[ws_end])) {
          if (t[ws_end] == u')') rp_last = ws_end;
          ++ws_end;
        }
      }
      if (rp_last == std::u16string_view::npos || rp_last < ts) continue;
      const std::size_t rp = rp_last;
      std::u16string target(t.substr(ts, rp - ts));
      if (target.starts_with(kAttachmentsFolder)) {
        collapse_reference(b, rp + 1, AttachmentKind::image, std::u16string(t.substr(b + 2, j - b - 2)),
                           std::move(target));
      } else {
        found_.push_back({InlineKind::image, pos_[b + 2], pos_[j], std::move(target)});
        hide(j, rp + 1);
        hide(b, b + 2);
      }
      scan = rp + 1;
      matched = true;
      break;
    }
    if (!matched) scan = b + 1;
  }
  sorted_found_ = found_.size();
  compact();
}

// "[text](target)": the text runs to the first "](" followed somewhere by a ")"; the target runs
// to the first ")" and may hold spaces. A "[" in the text abandons the candidate.
void InlineParse::links_pass() {
  const std::u16string_view t(work_);
  const std::size_t n = t.size();
  std::size_t rp_from = n + 1, rp_at = n;  // first ")" at or after rp_from is rp_at (n: none)
  std::size_t scan = 0;
  while (scan < n) {
    std::size_t b = find_text(t, scan, u"[");
    if (b == std::u16string_view::npos) break;
    bool matched = false;
    for (std::size_t j = b + 1; j < n; ++j) {
      if (t[j] == u'[') break;
      if (t[j] != u']' || j + 1 >= n || t[j + 1] != u'(') continue;
      const std::size_t ts = j + 2;
      if (!(ts >= rp_from && ts <= rp_at)) {
        rp_from = ts;
        rp_at = find_either(t, ts, u')', u')');
      }
      if (rp_at >= n) continue;
      const std::size_t rp = rp_at;
      // The target as written: markup that earlier passes hid inside it belongs to it.
      std::u16string target = source_slice(pos_[j + 1] + 1, pos_[rp]);
      if (target.starts_with(kAttachmentsFolder)) {
        collapse_reference(b, rp + 1, AttachmentKind::file, std::u16string(t.substr(b + 1, j - b - 1)),
                           std::move(target));
      } else {
        drop_runs_inside(pos_[j], pos_[rp]);
        found_.push_back({InlineKind::link, pos_[b + 1], pos_[j], std::move(target)});
        hide(j, rp + 1);
        hide(b, b + 1);
      }
      scan = rp + 1;
      matched = true;
      break;
    }
    if (!matched) scan = b + 1;
  }
  compact();
}

// Bare URLs: "scheme://…" or "www.…" up to the next terminator, without trailing punctuation.
// A URL that overlaps a link, an image or another URL, or holds an attachment, is not one.
void InlineParse::find_autolinks() {
  const std::u16string_view t(work_);
  const std::size_t n = t.size();

  // Links and images by source start, with the running maximum of their ends.
  std::vector<std::pair<std::int32_t, std::int32_t>> spans;
  for (const FoundRun& r : found_)
    if (!r.dropped && (r.kind == InlineKind::link || r.kind == InlineKind::image))
      spans.emplace_back(r.start, r.end);
  std::sort(spans.begin(), spans.end());
  std::vector<std::int32_t> max_end(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i)
    max_end[i] = std::max(spans[i].second, i ? max_end[i - 1] : spans[i].second);
  std::int32_t last_autolink_end = -1;

  auto overlaps = [&](std::int32_t cs, std::int32_t ce) {
    auto hi = std::partition_point(spans.begin(), spans.end(),
                                   [&](const auto& s) { return s.first < ce; });
    if (hi != spans.begin() && max_end[static_cast<std::size_t>(hi - spans.begin()) - 1] > cs)
      return true;
    if (last_autolink_end > cs) return true;
    auto ref = refs_.lower_bound(cs);
    return ref != refs_.end() && ref->first < ce;
  };

  // The next places from a scan position where a URL can start: a letter whose run of scheme
  // characters is followed by "://" and a non-terminator, or "www." followed by one. These
  // are the places a scan letter by letter would stop at; each finder remembers its last
  // answer and how far it searched, so the text is searched once in all.
  constexpr std::size_t npos = std::u16string_view::npos;
  std::size_t scheme_at = npos, scheme_body = 0, scheme_scan = 0;
  auto next_scheme = [&](std::size_t from) {
    if (scheme_at != npos && scheme_at >= from) return scheme_at;
    for (std::size_t c = find_text(t, std::max(from, scheme_scan), u"://"); c != npos;
         c = find_text(t, c + 1, u"://")) {
      if (c + 3 >= n || is_url_terminator(t[c + 3])) continue;
      std::size_t r = c;
      while (r > from && is_scheme_char(t[r - 1])) --r;
      while (r < c && !is_ascii_letter(t[r])) ++r;
      if (r == c) continue;
      scheme_scan = c;
      scheme_body = c + 3;
      return scheme_at = r;
    }
    scheme_scan = n;
    return scheme_at = npos;
  };
  std::size_t www_at = npos, www_scan = 0;
  auto next_www = [&](std::size_t from) {
    if (www_at != npos && www_at >= from) return www_at;
    for (std::size_t w = find_text(t, std::max(from, www_scan), u"www."); w != npos;
         w = find_text(t, w + 1, u"www.")) {
      if (w + 4 < n && !is_url_terminator(t[w + 4])) {
        www_scan = w;
        return www_at = w;
      }
    }
    www_scan = n;
    return www_at = npos;
  };

  std::size_t p = 0;
  while (p < n) {
    const std::size_t by_scheme = next_scheme(p), by_www = next_www(p);
    if (by_scheme == npos && by_www == npos) break;
    std::size_t url_end = 0;
    if (by_scheme <= by_www) {
      p = by_scheme;
      url_end = scheme_body;
    } else {
      p = by_www;
      url_end = by_www + 4;
    }
    while (url_end < n && !is_url_terminator(t[url_end])) ++url_end;
    std::size_t e = url_end;
    while (e > p && is_url_trailer(t[e - 1])) --e;
    if (e > p) {
      const std::int32_t cs = pos_[p], ce = source_end(e - 1);
      if (!overlaps(cs, ce)) {
        found_.push_back({InlineKind::autolink, cs, ce, std::u16string(t.substr(p, e - p))});
        last_autolink_end = ce;
      }
    }
    p = url_end;
  }
}

// Passes 1-5: bold ("**", "__"), italic ("*", "_"), strikethrough ("~~"), code ("``"/"`"),
// code ("```"). Each pairs an opening delimiter with the first closing one after at least one
// character of content; passes 1, 2 and 4 do not pair across a line break.
void InlineParse::delimiter_pass(int pass) {
  static constexpr std::u16string_view kBold[] = {u"**", u"__"};
  static constexpr std::u16string_view kItalic[] = {u"*", u"_"};
  static constexpr std::u16string_view kStrike[] = {u"~~"};
  const std::u16string_view t(work_);
  const std::size_t n = t.size();

  // One span: opening delimiter at `open` of length `len`, closing at `close` of length `len`.
  struct Span {
    std::size_t open, close, len;
  };

  // Every delimiter of a pass is one character repeated; the scan skips to the next of them.
  auto find_delimited = [&](std::size_t q, std::span<const std::u16string_view> delims,
                            bool spans_lines, Span& out) {
    const char16_t c1 = delims[0][0], c2 = delims.back()[0];
    for (std::size_t b = find_either(t, q, c1, c2); b < n; b = find_either(t, b + 1, c1, c2)) {
      for (std::u16string_view d : delims) {
        if (t[b] != d[0] || !starts_with_at(t, b, d)) continue;
        const std::size_t len = d.size();
        for (std::size_t k = b + len; k + len <= n; ++k) {
          const char16_t c = t[k];
          if (!spans_lines && c <= 0x2029 && is_line_break(c)) break;
          if (c == d[0] && k > b + len && starts_with_at(t, k, d)) {
            out = {b, k, len};
            return true;
          }
        }
      }
    }
    return false;
  };

  // Runs of backticks: pass 4 tries two then one (one only when the second is no backtick)
  // and stops content at CR and LF; pass 5 takes three.
  auto find_code = [&](std::size_t q, bool triple, Span& out) {
    auto ticks = [&](std::size_t at, std::size_t k) {
      if (at + k > n) return false;
      for (std::size_t i = 0; i < k; ++i)
        if (t[at + i] != u'`') return false;
      return true;
    };
    for (std::size_t b = find_either(t, q, u'`', u'`'); b < n; b = find_either(t, b + 1, u'`', u'`')) {
      const std::size_t lens_pair[] = {2, 1}, lens_triple[] = {3};
      std::span<const std::size_t> lens = triple ? std::span<const std::size_t>(lens_triple)
                                                 : std::span<const std::size_t>(lens_pair);
      for (std::size_t k : lens) {
        if (!ticks(b, k)) continue;
        std::size_t e = b + k;
        while (e < n && t[e] != u'`' && (triple || (t[e] != u'\r' && t[e] != u'\n'))) ++e;
        if (e == b + k || !ticks(e, k)) continue;
        out = {b, e, k};
        return true;
      }
    }
    return false;
  };

  InlineKind kind = InlineKind::bold;
  std::span<const std::u16string_view> delims;
  bool spans_lines = false;
  switch (pass) {
    case 1: kind = InlineKind::bold, delims = kBold; break;
    case 2: kind = InlineKind::italic, delims = kItalic; break;
    case 3: kind = InlineKind::strikethrough, delims = kStrike, spans_lines = true; break;
    default: kind = InlineKind::code; break;
  }

  std::size_t q = 0;
  while (q < n) {
    Span s{};
    const bool found = pass <= 3 ? find_delimited(q, delims, spans_lines, s)
                                 : find_code(q, pass == 5, s);
    if (!found) break;
    const std::size_t a = s.open + s.len, b = s.close;
    bool reject = is_blank_content(t, a, b);
    if (pass == 2 && (starts_with_at(t, s.open, u"**") || starts_with_at(t, s.open, u"__")))
      reject = true;
    if (!reject) {
      found_.push_back({kind, pos_[a], source_end(b - 1), {}});
      hide(s.close, s.close + s.len);
      hide(s.open, s.open + s.len);
    }
    q = s.close + s.len;
  }
  compact();
}

// "<u>" … "</u>": the first "<u>" and the first "</u>" after it, again and again from the front.
// Removing a pair can join characters into a new marker, so after each pair the search for "<u>"
// resumes two characters before where the removed "<u>" was, and the search for "</u>" three
// characters before where the removed "</u>" was (never before the new "<u>"). Everything
// between those points and the previous finds was already searched.
void InlineParse::underline_pass() {
  const std::u16string_view t(work_);
  const auto n = static_cast<std::int32_t>(t.size());
  if (t.find(u"<u>") == std::u16string_view::npos || t.find(u"</u>") == std::u16string_view::npos)
    return;
  constexpr std::int32_t none = -1;
  std::vector<std::int32_t> next(static_cast<std::size_t>(n)), prev(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    next[static_cast<std::size_t>(i)] = i + 1 < n ? i + 1 : none;
    prev[static_cast<std::size_t>(i)] = i - 1;
  }
  std::int32_t head = 0, tail = n - 1;
  auto nx = [&](std::int32_t i) { return next[static_cast<std::size_t>(i)]; };
  auto pv = [&](std::int32_t i) { return prev[static_cast<std::size_t>(i)]; };
  auto matches = [&](std::int32_t i, std::u16string_view m) {
    for (char16_t c : m) {
      if (i == none || t[static_cast<std::size_t>(i)] != c) return false;
      i = nx(i);
    }
    return true;
  };
  auto find = [&](std::int32_t from, std::u16string_view m) {
    for (std::int32_t i = from; i != none; i = nx(i))
      if (matches(i, m)) return i;
    return none;
  };
  auto unlink = [&](std::int32_t i, std::int32_t count) {
    for (; count > 0; --count) {
      const std::int32_t p = pv(i), q = nx(i);
      (p == none ? head : next[static_cast<std::size_t>(p)]) = q;
      (q == none ? tail : prev[static_cast<std::size_t>(q)]) = p;
      hide(static_cast<std::size_t>(i), static_cast<std::size_t>(i) + 1);
      i = q;
    }
  };
  auto back = [&](std::int32_t i, int steps) {  // up to `steps` nodes before i; head if none
    if (i == none) return head;
    for (; steps > 0 && pv(i) != none; --steps) i = pv(i);
    return i;
  };

  std::int32_t u_from = head, v_from = none;
  while (u_from != none) {
    const std::int32_t a = find(u_from, u"<u>");
    if (a == none) break;
    const std::int32_t gt = nx(nx(a)), content = nx(gt);
    if (content == none) break;
    const std::int32_t c = find(std::max(content, v_from), u"</u>");
    if (c == none) break;
    found_.push_back({InlineKind::underline, pos_[static_cast<std::size_t>(gt)] + 1,
                      pos_[static_cast<std::size_t>(c)], {}});
    const std::int32_t before_open = pv(a);
    const std::int32_t after_close = nx(nx(nx(nx(c))));
    unlink(c, 4);
    unlink(a, 3);
    u_from = back(before_open, 1);
    v_from = back(after_close == none ? tail : pv(after_close), 2);
    if (u_from == none) u_from = head;
  }
  compact();
}

// ---- 4 Finish --------------------------------------------------------------------------------

InlineText InlineParse::finish() {
  InlineText out;
  out.text = work_;
  // Visible position of a source position: the number of visible characters before it.
  // Branch-free binary search over the position map.
  const std::int32_t* map = pos_.data();
  auto visible = [map, m = pos_.size()](std::int32_t s) {
    if (m == 0) return 0;
    const std::int32_t* base = map;
    for (std::size_t n = m; n > 1;) {
      const std::size_t half = n / 2;
      base = base[half] < s ? base + half : base;
      n -= half;
    }
    return static_cast<std::int32_t>(base - map) + (*base < s);
  };

  // Fragments: runs of consecutive hidden positions that land on the same visible position.
  // The next hidden source position at or after s, or the end.
  const std::size_t hidden_end = any_hidden_ ? hidden_.size() : 0;
  auto next_hidden = [&](std::size_t s) {
    if (s >= hidden_end) return hidden_end;
    const void* hit = std::memchr(hidden_.data() + s, 1, hidden_end - s);
    return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - hidden_.data())
               : hidden_end;
  };
  std::size_t groups = 0;
  for (std::size_t s = next_hidden(0); s < hidden_end; s = next_hidden(s)) {
    ++groups;
    while (s < hidden_end && hidden_[s]) ++s;
  }
  out.fragments.reserve(groups);
  // A hidden position is never visible, so consecutive hidden positions always land on the
  // same visible position: each maximal stretch of them is one fragment.
  for (std::size_t s = next_hidden(0); s < hidden_end;) {
    std::size_t e = s;
    while (e < hidden_end && hidden_[e]) ++e;
    out.fragments.push_back({visible(static_cast<std::int32_t>(s)), std::u16string(src_.substr(s, e - s))});
    s = next_hidden(e);
  }

  // Runs: references, then found runs, then tags, ordered by start and, at equal starts,
  // longer first; ties keep that order. Sorted as small slots, then built in place.
  thread_local std::vector<std::pair<std::int32_t, std::int32_t>> tag_spans;
  tag_spans.clear();
  if (tags_) for_each_tag(out.text, [&](std::size_t a, std::size_t b) { tag_spans.emplace_back(a, b); });
  struct Slot {
    std::int32_t start, end;
    std::uint32_t seq;  // order of the list above; also says where the run comes from
  };
  thread_local std::vector<Slot> slots;
  thread_local std::vector<const std::pair<const std::int32_t, Reference>*> ref_items;
  slots.clear();
  ref_items.clear();
  std::uint32_t seq = 0;
  for (const auto& item : refs_) {
    const std::int32_t v = visible(item.first);
    slots.push_back({v, v + 1, seq++});
    ref_items.push_back(&item);
  }
  const std::uint32_t found_base = seq;
  for (const FoundRun& f : found_) {
    if (!f.dropped) slots.push_back({visible(f.start), visible(f.end), seq});
    ++seq;
  }
  const std::uint32_t tag_base = seq;
  for (const auto& [a, b] : tag_spans) slots.push_back({a, b, seq++});
  std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end > b.end;
    return a.seq < b.seq;
  });

  out.runs.reserve(slots.size());
  for (const Slot& slot : slots) {
    InlineRun& run = out.runs.emplace_back();
    run.start = slot.start;
    run.end = slot.end;
    if (slot.seq < found_base) {
      const auto& [start, ref] = *ref_items[slot.seq];
      run.kind = InlineKind::attachment;
      AttachmentRef& att = run.attachment.emplace();
      att.kind = ref.kind;
      att.name = ref.name;
      att.path = ref.path;
      att.markdown = source_slice(start, ref.end);
    } else if (slot.seq < tag_base) {
      FoundRun& f = found_[slot.seq - found_base];
      run.kind = f.kind;
      run.url = std::move(f.url);
      run.from_source = true;
    } else {
      run.kind = InlineKind::tag;
      run.tag = to_lower(std::u16string_view(out.text).substr(
          static_cast<std::size_t>(slot.start) + 1, static_cast<std::size_t>(slot.end - slot.start) - 1));
    }
  }
  return out;
}

InlineText InlineParse::run(const Triggers& g) {
  if (g.images) images_pass();
  if (g.links) links_pass();
  if (g.urls) find_autolinks();
  if (g.emphasis) {
    delimiter_pass(1);
    delimiter_pass(2);
  }
  if (g.strike) delimiter_pass(3);
  if (g.code) {
    delimiter_pass(4);
    if (work_.find(u"```") != std::u16string::npos) delimiter_pass(5);
  }
  if (g.underline) underline_pass();
  if (!g.hash) tags_ = false;  // the visible text holds no "#" either
  return finish();
}

}  // namespace

// ---- 5 Entry points ----------------------------------------------------------------------------

InlineText parse_inline(std::u16string_view text, bool tags) {
  const Triggers triggers = scan_triggers(text);
  if (!triggers.any()) {
    // Plain text: nothing to take out, only tags to find.
    InlineText out{std::u16string(text)};
    if (tags && triggers.hash) for_each_tag(text, [&](std::size_t a, std::size_t b) { push_tag_run(out, a, b); });
    return out;
  }
  thread_local Scratch scratch;
  InlineText out = InlineParse(text, tags, scratch).run(triggers);
  // Keep buffers for ordinary lines; give back what one huge paragraph made them grow to.
  constexpr std::size_t kKeptUnits = 1 << 16;
  if (text.size() > kKeptUnits) scratch = Scratch{};
  return out;
}

std::vector<TagSpan> find_tags(std::u16string_view text) {
  std::vector<TagSpan> out;
  for_each_tag(text, [&](std::size_t a, std::size_t b) {
    out.push_back({static_cast<std::int32_t>(a), static_cast<std::int32_t>(b),
                   to_lower(text.substr(a + 1, b - a - 1))});
  });
  return out;
}

}  // namespace wren::core::dialect
