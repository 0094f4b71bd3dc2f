/*
 * Records path segments as a list of operations and keeps short lists of rectangles that cover a
 * drawn area. The path builders only append, unchecked, and return the path so calls chain. The
 * region code merges rectangles until none touch, then trades extra covered area for a shorter
 * list.
 */
#include "gfx/types.hpp"

#include <algorithm>

namespace wren::gfx {

Path& Path::move_to(float x, float y) {
  ops_.push_back({Verb::move, false, {x, y}});
  return *this;
}

Path& Path::line_to(float x, float y) {
  ops_.push_back({Verb::line, false, {x, y}});
  return *this;
}

Path& Path::quad_to(float cx, float cy, float x, float y) {
  ops_.push_back({Verb::quad, false, {cx, cy, x, y}});
  return *this;
}

Path& Path::arc_to(const Rect& oval, float start_deg, float sweep_deg, bool force_move_to) {
  ops_.push_back({Verb::arc, force_move_to,
                  {oval.left, oval.top, oval.right, oval.bottom, start_deg, sweep_deg}});
  return *this;
}

Path& Path::close() {
  ops_.push_back({Verb::close, false, {}});
  return *this;
}

namespace {

Rect bounding(const Rect& a, const Rect& b) {
  return Rect::ltrb(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                    std::max(a.bottom, b.bottom));
}

bool reaches(const Rect& a, const Rect& b) {
  // Inclusive, so a shared edge counts: x ranges 0..10 and 10..20 reach each other.
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

float area(const Rect& r) { return r.width() * r.height(); }

}  // namespace

void add_to_region(std::vector<Rect>& region, Rect r, std::size_t most) {
  if (r.empty()) return;
  for (std::size_t i = 0; i < region.size();) {
    if (reaches(region[i], r)) {
      r = bounding(region[i], r);
      region.erase(region.begin() + static_cast<std::ptrdiff_t>(i));
      i = 0;  // the grown rectangle may reach one already passed
    } else {
      ++i;
    }
  }
  region.push_back(r);
  // A `most` of 0 acts as 1, so the search below has at least two rectangles.
  while (region.size() > std::max<std::size_t>(most, 1)) {
    std::size_t a = 0, b = 1;
    float least = -1;
    for (std::size_t i = 0; i < region.size(); ++i)
      for (std::size_t j = i + 1; j < region.size(); ++j) {
        // Two 10×10 squares 10 apart in a row add 300 - 100 - 100 = 100.
        const float added = area(bounding(region[i], region[j])) - area(region[i]) - area(region[j]);
        if (least < 0 || added < least) least = added, a = i, b = j;
      }
    const Rect joined = bounding(region[a], region[b]);
    // `b` is greater than `a`, so erasing it first leaves index `a` valid.
    region.erase(region.begin() + static_cast<std::ptrdiff_t>(b));
    region.erase(region.begin() + static_cast<std::ptrdiff_t>(a));
    // The joined box may now reach others, so it goes through the merge again.
    add_to_region(region, joined, most);
  }
}

}  // namespace wren::gfx
