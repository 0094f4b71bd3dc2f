/*
 * Rebuilds the run list of one inline text whenever its characters or styles change, so that
 * offsets still fit. Replacing text and setting a style both begin with `without_marks` and end
 * with `normalize_runs`, doing their own offset arithmetic in between. Slicing and carrying styles
 * on build a fresh run list instead. Only `reparse_inline` calls `find_tags`, so tag runs for
 * edited text come from passing the result through it. No state outlives a call: texts come in by
 * value or const reference and go back as new values.
 */
#include "core/edit/inline_edit.hpp"

#include <algorithm>
#include <iterator>

#include "core/dialect/block_shape.hpp"
#include "core/dialect/inline_parse.hpp"

namespace wren::core::edit {

using namespace dialect;

namespace {

// `std::clamp` is undefined when hi is below lo, so hi is raised to lo first; an inverted range
// then yields lo.
std::int32_t clamp_to(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  return std::clamp(v, lo, std::max(lo, hi));
}

std::int32_t length_of(const std::u16string& text) {
  return static_cast<std::int32_t>(text.size());
}

}  // namespace

// `styled_text` indexes a five-element array by kind after this test, so the bounds here and that
// array's size must change together.
bool is_style_kind(InlineKind kind) {
  const auto k = static_cast<std::int32_t>(kind);
  return k >= 0 && k <= 4;
}

// At equal starts the longer run comes first, so an enclosing run precedes those nested in it.
// Equal runs compare false both ways, as the standard sorts require.
bool run_order(const InlineRun& a, const InlineRun& b) {
  if (a.start != b.start) return a.start < b.start;
  if (a.end != b.end) return a.end > b.end;
  return a.kind < b.kind;
}

InlineText replace_inline(InlineText inline_text, std::int32_t from, std::int32_t to,
                          std::u16string_view text, const StyleSet& styles) {
  InlineText src = InlineText::without_marks(std::move(inline_text));
  const std::int32_t n = length_of(src.text);
  const std::int32_t a = clamp_to(from, 0, n);
  const std::int32_t t = clamp_to(to, a, n);
  const auto L = static_cast<std::int32_t>(text.size());
  // The new text will occupy [a, v), and everything from t on shifts by d. Replacing [2, 4) with
  // three units gives a=2, t=4, v=5, d=1.
  const std::int32_t v = a + L;
  const std::int32_t d = v - t;

  InlineText out;
  out.runs.reserve(src.runs.size() + (styles ? styles->size() : 0));
  for (InlineRun& r : src.runs) {
    const std::int32_t s = r.start, e = r.end;
    if (r.kind == InlineKind::attachment) {
      if (e <= a) {
        out.runs.push_back(std::move(r));
      } else if (s >= t) {
        r.start += d;
        r.end += d;
        out.runs.push_back(std::move(r));
      }
      continue;
    }
    // A start inside the replaced range moves behind the new text. With the numbers above, a run
    // [3, 6) becomes [5, 7).
    const std::int32_t s2 = s < a ? s : s < t ? v : s + d;
    if (s == e) {
      // An empty run survives at either edge of the replaced range and is lost only strictly
      // inside it.
      if (a < s && s < t) continue;
      r.start = r.end = s2;
      out.runs.push_back(std::move(r));
      continue;
    }
    std::int32_t e2;
    // This test must come before the others: a run ending exactly at the insertion point is the
    // one case where kind and `styles` decide whether it grows.
    if (e == a) {
      const bool grows = is_style_kind(r.kind) && L > 0 &&
                         (!styles || styles->count(static_cast<std::int32_t>(r.kind)) > 0);
      e2 = grows ? v : a;
    } else if (e < a) {
      e2 = e;
    } else if (e > t) {
      e2 = e + d;
    } else {
      // The end fell inside the replaced range or at its end, so a run begun before a stretches
      // over the new text: [0, 3) becomes [0, 5).
      e2 = v;
    }
    // A run lying wholly in the replaced range has both ends at v by now and is dropped here.
    if (s2 >= e2) continue;
    r.start = s2;
    r.end = e2;
    out.runs.push_back(std::move(r));
  }
  if (styles && L > 0) {
    for (std::int32_t k : *styles) {
      const auto kind = static_cast<InlineKind>(k);
      if (!is_style_kind(kind)) continue;
      const bool covered = std::any_of(out.runs.begin(), out.runs.end(), [&](const InlineRun& r) {
        return r.kind == kind && r.start <= a && r.end >= v;
      });
      if (covered) continue;
      InlineRun& added = out.runs.emplace_back();
      added.kind = kind;
      added.start = a;
      added.end = v;
    }
  }
  out.text.reserve(src.text.size() - static_cast<std::size_t>(t - a) + text.size());
  out.text.append(src.text, 0, static_cast<std::size_t>(a));
  out.text.append(text);
  out.text.append(src.text, static_cast<std::size_t>(t));
  out.runs = normalize_runs(std::move(out.runs));
  return out;
}

InlineText slice_inline(const InlineText& inline_text, std::int32_t from, std::int32_t to) {
  const std::int32_t n = length_of(inline_text.text);
  const std::int32_t a = clamp_to(from, 0, n);
  const std::int32_t b = clamp_to(to, a, n);
  // A whole-text slice skips the loop below, so its runs are neither clipped nor have
  // `from_source` cleared by it.
  if (a == 0 && b == n) return InlineText::without_marks(inline_text);

  InlineText out(
      inline_text.text.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)));
  for (const InlineRun& r : inline_text.runs) {
    if (r.kind == InlineKind::tag) continue;
    InlineRun kept;
    if (r.kind == InlineKind::attachment) {
      if (r.start < a || r.end > b) continue;
      kept = r;
    } else if (r.end > r.start) {
      const std::int32_t s = std::max(r.start, a), e = std::min(r.end, b);
      if (s >= e) continue;
      kept = r;
      kept.start = s;
      kept.end = e;
      kept.from_source = false;
    } else {
      // The half-open test gives an empty run on a cut to the right-hand slice only, so two
      // adjoining slices don't both keep it.
      const bool inside = a <= r.start && r.start < b;
      const bool at_end = r.start == b && b == n && a < b;
      if (!inside && !at_end) continue;
      kept = r;
      kept.from_source = false;
    }
    kept.start -= a;
    kept.end -= a;
    out.runs.push_back(std::move(kept));
  }
  return out;
}

InlineText set_style_run(InlineText inline_text, std::int32_t from, std::int32_t to,
                         InlineKind kind, bool set, const std::u16string& url) {
  InlineText src = InlineText::without_marks(std::move(inline_text));
  // Offsets aren't clamped here. An empty or inverted range changes no style, but the result has
  // still been through `without_marks`.
  if (from >= to) return src;
  std::vector<InlineRun> runs;
  runs.reserve(src.runs.size() + 2);
  for (InlineRun& r : src.runs) {
    if (r.kind != kind || r.end <= from || r.start >= to) {
      runs.push_back(std::move(r));
      continue;
    }
    if (r.start < from) {
      // Copied, not moved, because r may still have to supply the part after the range. Clearing
      // [3, 5) from [0, 10) leaves [0, 3) and [5, 10), each with the original's other fields, such
      // as its url.
      InlineRun before = r;
      before.end = from;
      runs.push_back(std::move(before));
    }
    if (r.end > to) {
      InlineRun after = std::move(r);
      after.start = to;
      runs.push_back(std::move(after));
    }
  }
  if (set) {
    InlineRun& added = runs.emplace_back();
    added.kind = kind;
    added.start = from;
    added.end = to;
    added.url = url;
  }
  src.runs = normalize_runs(std::move(runs));
  return src;
}

InlineText styled_text(const InlineText& before, std::u16string_view text) {
  InlineText out{std::u16string(text)};
  if (text.empty()) return out;
  const std::int32_t end = length_of(before.text);
  // Guards against several runs of one kind ending at the same place, which would each add an
  // identical run.
  bool seen[5] = {};
  for (const InlineRun& r : before.runs) {
    if (!is_style_kind(r.kind) || r.end != end || r.start >= r.end) continue;
    bool& once = seen[static_cast<std::int32_t>(r.kind)];
    if (once) continue;
    once = true;
    InlineRun& added = out.runs.emplace_back();
    added.kind = r.kind;
    added.start = 0;
    added.end = static_cast<std::int32_t>(text.size());
  }
  std::stable_sort(out.runs.begin(), out.runs.end(), run_order);
  return out;
}

InlineText reparse_inline(InlineText inline_text) {
  std::vector<InlineRun>& runs = inline_text.runs;
  // Old tag runs go first, otherwise every tag found again below would be there twice.
  std::erase_if(runs, [](const InlineRun& r) { return r.kind == InlineKind::tag; });
  auto tag_run = [](std::vector<InlineRun>& into, TagSpan& tag) {
    InlineRun& run = into.emplace_back();
    run.kind = InlineKind::tag;
    run.start = tag.start;
    run.end = tag.end;
    run.tag = std::move(tag.name);
  };
  std::vector<TagSpan> tags = find_tags(inline_text.text);
  if (tags.empty()) {
    if (!std::is_sorted(runs.begin(), runs.end(), run_order))
      std::stable_sort(runs.begin(), runs.end(), run_order);
  } else if (std::is_sorted(runs.begin(), runs.end(), run_order)) {
    // The tags come in text order: one merge places them, each run moved once, a run
    // before a tag it ties with as a stable sort would leave it.
    std::vector<InlineRun> merged;
    merged.reserve(runs.size() + tags.size());
    auto next = runs.begin();
    // A scratch run holding just the three fields `run_order` reads, so each tag can be compared
    // before its name is moved out.
    InlineRun key;
    key.kind = InlineKind::tag;
    for (TagSpan& tag : tags) {
      key.start = tag.start;
      key.end = tag.end;
      while (next != runs.end() && !run_order(key, *next)) merged.push_back(std::move(*next++));
      tag_run(merged, tag);
    }
    std::move(next, runs.end(), std::back_inserter(merged));
    runs = std::move(merged);
  } else {
    // With unsorted runs a merge would be wrong. Tags are appended after the other runs, so the
    // stable sort settles ties as the merge does, with the existing run first.
    runs.reserve(runs.size() + tags.size());
    for (TagSpan& tag : tags) tag_run(runs, tag);
    std::stable_sort(runs.begin(), runs.end(), run_order);
  }
  return inline_text;
}

InlineText strip_tags(InlineText inline_text) {
  std::erase_if(inline_text.runs, [](const InlineRun& r) { return r.kind == InlineKind::tag; });
  return inline_text;
}

}  // namespace wren::core::edit
