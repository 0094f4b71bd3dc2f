// What render_window asks of a main view: its panes, and a drawing of it at another scale.
#pragma once

#include <string>
#include <vector>

namespace wren {
class MainView;
namespace gfx {
class Canvas;
}
}  // namespace wren

namespace wren::mcp::cmd {

// A pane whose picture should not come out as one flat colour; DIPs of the view.
struct Pane {
  std::string name;
  double x = 0, y = 0, width = 0, height = 0;
};

// The sidebar and the note list where they show; none in a detached note window.
std::vector<Pane> panes(const MainView& view);

// Draws the whole view on `canvas` at `scale`, its web pages from their last snapshots; the
// view's size and scale are restored afterwards.
void draw_offscreen(MainView& view, gfx::Canvas* canvas, double scale);

}  // namespace wren::mcp::cmd
