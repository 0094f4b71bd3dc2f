#include "notes/text_merge.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wren::notes {

namespace {

using Lines = std::vector<std::string_view>;

// Each line with its line feed, the last one without when the text does not end in one.
Lines lines_of(const std::string& text) {
  Lines lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.emplace_back(text.data() + at, next - at);
    at = next;
  }
  return lines;
}

// Lines are the same whether or not the text ends with them: a line typed after the last one
// gives that one its line feed.
bool same_line(std::string_view a, std::string_view b) {
  if (!a.empty() && a.back() == '\n') a.remove_suffix(1);
  if (!b.empty() && b.back() == '\n') b.remove_suffix(1);
  return a == b;
}

// Past this many cells the lines between the common head and tail are taken as one change:
// a longest common run costs their product in time and memory.
constexpr std::size_t kMostCells = std::size_t{4} << 20;

// For each line of base in [lo, hi), the line of other in [olo, ohi) it is matched to in a
// longest common run, or -1.
std::vector<std::int64_t> match(const Lines& base, std::size_t lo, std::size_t hi,
                                const Lines& other, std::size_t olo, std::size_t ohi) {
  const std::size_t n = hi - lo;
  const std::size_t m = ohi - olo;
  std::vector<std::int64_t> matched(n, -1);
  if (n == 0 || m == 0 || n * m > kMostCells) return matched;
  // run[i][j]: the longest common run of base[lo+i..] and other[olo+j..].
  std::vector<std::uint32_t> run((n + 1) * (m + 1), 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return run[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = same_line(base[lo + i], other[olo + j]) ? at(i + 1, j + 1) + 1
                                                : std::max(at(i + 1, j), at(i, j + 1));
  for (std::size_t i = 0, j = 0; i < n && j < m;) {
    if (same_line(base[lo + i], other[olo + j])) {
      matched[i] = static_cast<std::int64_t>(olo + j);
      ++i;
      ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
  return matched;
}

void append(std::string& out, const Lines& lines, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    // A last line without its line feed, followed by more, gets one: lines never run together.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out.append(lines[i]);
  }
}

bool same(const Lines& a, std::size_t alo, std::size_t ahi, const Lines& b, std::size_t blo,
          std::size_t bhi) {
  return ahi - alo == bhi - blo && std::equal(a.begin() + static_cast<std::ptrdiff_t>(alo),
                                              a.begin() + static_cast<std::ptrdiff_t>(ahi),
                                              b.begin() + static_cast<std::ptrdiff_t>(blo), same_line);
}

}  // namespace

std::string merge_texts(const std::string& base, const std::string& first,
                        const std::string& second) {
  if (second == base || second == first) return first;
  if (first == base) return second;
  const Lines b = lines_of(base);
  const Lines x = lines_of(first);
  const Lines y = lines_of(second);
  // The lines all three share at the start and at the end need no matching.
  std::size_t head = 0;
  while (head < b.size() && head < x.size() && head < y.size() && same_line(b[head], x[head]) &&
         same_line(b[head], y[head]))
    ++head;
  std::size_t tail = 0;
  while (tail < b.size() - head && tail < x.size() - head && tail < y.size() - head &&
         same_line(b[b.size() - 1 - tail], x[x.size() - 1 - tail]) &&
         same_line(b[b.size() - 1 - tail], y[y.size() - 1 - tail]))
    ++tail;
  const std::size_t bhi = b.size() - tail;
  const std::size_t xhi = x.size() - tail;
  const std::size_t yhi = y.size() - tail;
  const std::vector<std::int64_t> in_x = match(b, head, bhi, x, head, xhi);
  const std::vector<std::int64_t> in_y = match(b, head, bhi, y, head, yhi);

  std::string out;
  out.reserve(std::max(first.size(), second.size()));
  append(out, b, 0, head);
  std::size_t i = head, j = head, k = head;
  while (true) {
    // The next line of base both kept, and the lines each changed before it.
    std::size_t stable = i;
    while (stable < bhi && (in_x[stable - head] < 0 || in_y[stable - head] < 0)) ++stable;
    const std::size_t xj = stable < bhi ? static_cast<std::size_t>(in_x[stable - head]) : xhi;
    const std::size_t yk = stable < bhi ? static_cast<std::size_t>(in_y[stable - head]) : yhi;
    if (same(x, j, xj, b, i, stable)) {
      append(out, y, k, yk);
    } else if (same(y, k, yk, b, i, stable) || same(x, j, xj, y, k, yk)) {
      append(out, x, j, xj);
    } else {
      append(out, x, j, xj);  // both changed these lines: both windows' lines stay
      append(out, y, k, yk);
    }
    if (stable >= bhi) break;
    append(out, b, stable, stable + 1);
    i = stable + 1;
    j = xj + 1;
    k = yk + 1;
  }
  append(out, b, bhi, b.size());
  return out;
}

}  // namespace wren::notes
