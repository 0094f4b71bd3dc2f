#include "core/edit/find.hpp"

#include <unicode/uregex.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <unordered_set>

#include "foundation/text.hpp"

namespace wren::core {

namespace {

using Clock = std::chrono::steady_clock;

// ICU keeps its backtracking stack on the heap; this bounds it where a thread stack would.
constexpr std::int32_t kRegexStackLimit = 64 * 1024 * 1024;

struct RegexCloser {
  void operator()(URegularExpression* re) const { uregex_close(re); }
};
using Regex = std::unique_ptr<URegularExpression, RegexCloser>;

// Called by ICU every few thousand match steps; false stops the match.
UBool before_deadline(const void* context, std::int32_t /*steps*/) {
  return Clock::now() < *static_cast<const Clock::time_point*>(context);
}

// The pattern compiled and bound to `text`, with the stack limit and the deadline in place;
// null when it does not compile.
Regex compile(std::u16string_view pattern, bool icase, std::u16string_view text,
              const Clock::time_point& deadline) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  Regex re(uregex_open(reinterpret_cast<const UChar*>(pattern.data()),
                       static_cast<std::int32_t>(pattern.size()),
                       icase ? UREGEX_CASE_INSENSITIVE : 0, &where, &status));
  if (U_FAILURE(status)) return nullptr;
  uregex_setText(re.get(), reinterpret_cast<const UChar*>(text.data()),
                 static_cast<std::int32_t>(text.size()), &status);
  uregex_setStackLimit(re.get(), kRegexStackLimit, &status);
  uregex_setMatchCallback(re.get(), before_deadline, &deadline, &status);
  if (U_FAILURE(status)) return nullptr;
  return re;
}

std::vector<TextMatch> find_plain(std::u16string_view text, std::u16string_view query) {
  std::vector<TextMatch> out;
  for (std::size_t at = text.find(query); at != std::u16string_view::npos;
       at = text.find(query, at + query.size())) {
    const auto start = static_cast<std::int32_t>(at);
    out.emplace_back(start, start + static_cast<std::int32_t>(query.size()));
  }
  return out;
}

}  // namespace

std::u16string regex_escape(std::u16string_view text) {
  static constexpr std::u16string_view kSpecial = u"^$\\.*+?()[]{}|";
  std::u16string out;
  out.reserve(text.size());
  for (char16_t u : text) {
    if (kSpecial.find(u) != std::u16string_view::npos) out += u'\\';
    out += u;
  }
  return out;
}

void regex_job_search(RegexJob& job) {
  job.matches.clear();
  const std::u16string_view text = job.text;
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return;
  const Clock::time_point deadline = Clock::now() + job.deadline;
  Regex re = compile(job.pattern, job.icase, text, deadline);
  if (!re) return;
  // After an empty match the iteration first wants a non-empty match at the same place, which
  // ICU does not try: the pattern followed by "not where the attempt began" finds it.
  Regex nonempty;
  bool nonempty_tried = false;

  const auto length = static_cast<std::int32_t>(text.size());
  UErrorCode status = U_ZERO_ERROR;
  bool found = uregex_findNext(re.get(), &status);
  while (found && U_SUCCESS(status)) {
    if (Clock::now() >= deadline) {
      job.failed = true;
      break;
    }
    std::int32_t start = uregex_start(re.get(), 0, &status);
    std::int32_t end = uregex_end(re.get(), 0, &status);
    if (U_FAILURE(status)) break;
    if (start == end) {
      if (!nonempty_tried) {
        nonempty_tried = true;
        const std::u16string wrapped = u"(?:" + job.pattern + u")(?!\\G)";
        nonempty = compile(wrapped, job.icase, text, deadline);
        // ICU's \G is the start of the region only with opaque bounds; "^" must not match
        // there. (A lookbehind at the retry's start therefore sees no text before it.)
        if (nonempty) uregex_useAnchoringBounds(nonempty.get(), false, &status);
      }
      if (nonempty && start < length) {
        uregex_setRegion(nonempty.get(), start, length, &status);
        if (uregex_lookingAt(nonempty.get(), -1, &status) && U_SUCCESS(status) &&
            uregex_end(nonempty.get(), 0, &status) > start) {
          end = uregex_end(nonempty.get(), 0, &status);
          job.matches.emplace_back(start, end);
          // On from the end of that match, as after any non-empty one.
          found = end < length && uregex_find(re.get(), end, &status);
          continue;
        }
        if (U_FAILURE(status)) break;
      }
    } else {
      job.matches.emplace_back(start, end);
    }
    found = uregex_findNext(re.get(), &status);
  }
  if (U_FAILURE(status)) {
    // A stop by the deadline or the stack limit is a search given up; any other engine error
    // (a pattern ICU refuses at match time) gives no matches all the same.
    job.failed = status == U_REGEX_STOPPED_BY_CALLER || status == U_REGEX_STACK_OVERFLOW ||
                 status == U_REGEX_TIME_OUT;
    job.matches.clear();
  }
  if (job.failed) job.matches.clear();
}

std::vector<TextMatch> regex_search_thread(std::u16string_view text, std::u16string_view pattern,
                                           bool icase, std::chrono::milliseconds deadline) {
  RegexJob job;
  job.text = text;
  job.pattern = std::u16string(pattern);
  job.icase = icase;
  job.deadline = deadline;
  regex_job_search(job);
  if (job.failed) return {};
  return std::move(job.matches);
}

std::vector<TextMatch> find_matches(std::u16string_view text, std::u16string_view query,
                                    const FindOptions& options,
                                    std::chrono::milliseconds deadline) {
  if (query.empty() || text.empty()) return {};
  if (options.regular_expression)
    return regex_search_thread(text, query, !options.case_sensitive, deadline);
  if (options.whole_word) {
    // ICU's \b is Unicode-aware: letters beyond ASCII are word characters, so "café" is found
    // as a whole word.
    const std::u16string pattern = u"\\b(?:" + regex_escape(query) + u")\\b";
    return regex_search_thread(text, pattern, !options.case_sensitive, deadline);
  }
  if (options.case_sensitive) return find_plain(text, query);
  // Lowering keeps every length, so offsets in the lowered copies are offsets in the text.
  return find_plain(to_lower(text), to_lower(query));
}

std::optional<TagAt> tag_at(std::u16string_view block_text, std::int32_t block_start,
                            std::int32_t caret) {
  const std::int64_t c = static_cast<std::int64_t>(caret) - block_start;
  if (c <= 0 || c > static_cast<std::int64_t>(block_text.size())) return std::nullopt;
  auto s = static_cast<std::size_t>(c), e = s;
  while (s > 0 && !is_tag_terminator(block_text[s - 1])) --s;
  while (e < block_text.size() && !is_tag_terminator(block_text[e])) ++e;
  const std::u16string_view token = block_text.substr(s, e - s);
  if (token.size() < 2 || token[0] != u'#' || token[1] == u'#' || static_cast<std::size_t>(c) <= s)
    return std::nullopt;
  return TagAt{block_start + static_cast<std::int32_t>(s),
               block_start + static_cast<std::int32_t>(e), std::u16string(token)};
}

std::vector<std::u16string> tag_suggestions(std::u16string_view typed,
                                            const std::vector<std::u16string>& names,
                                            bool lower_names,
                                            const std::vector<std::u16string>& other_names) {
  if (trim(typed).empty()) return {};
  const std::u16string q = to_lower(typed.size() >= 2 ? typed.substr(1) : typed);
  std::vector<std::u16string> out;
  if (lower_names && typed.size() >= 2) {
    std::unordered_set<std::u16string> taken;
    for (const std::u16string& name : names) {
      std::u16string lowered = to_lower(name);
      if ((q.empty() || lowered.find(q) != std::u16string::npos) && taken.insert(lowered).second)
        out.push_back(std::move(lowered));
    }
    return out;
  }
  const std::u16string exact = to_lower(typed.starts_with(u'#') ? typed.substr(1) : typed);
  bool skipped = false;
  std::set<std::u16string> taken;
  for (const std::u16string& name : other_names) {
    if (!skipped && name == exact) {
      skipped = true;
      continue;
    }
    if (to_lower(name).find(q) != std::u16string::npos) taken.insert(name);
  }
  // A set of UTF-16 strings iterates in ascending order of their units.
  return {taken.begin(), taken.end()};
}

}  // namespace wren::core
