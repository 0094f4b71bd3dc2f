#include "gfx/types.hpp"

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

}  // namespace wren::gfx
