// The application core's record of one shell window, which the command handlers and the
// services below the core receive, and the core's message helper.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace wrenwin {
class CanvasD3D12;
}

namespace wren {

class MainView;

// Destroys a main view where its whole type is known: whoever creates a view hands the
// deleter over with it (`make_view`), so the code that only passes records around needs
// neither the view's header nor its library.
struct ViewDeleter {
  void (*destroy)(MainView*) = nullptr;
  void operator()(MainView* view) const {
    if (destroy) destroy(view);
  }
};
using ViewPtr = std::unique_ptr<MainView, ViewDeleter>;

// A view owned together with its deleter; instantiated only where `View` is complete.
template <class View = MainView, class... Args>
ViewPtr make_view(Args&&... args) {
  return ViewPtr(new View(std::forward<Args>(args)...),
                 ViewDeleter{[](MainView* view) { delete static_cast<View*>(view); }});
}

struct AppWindow {
  int id = 0;
  // Created while a main window existed, or for one note alone.
  bool secondary = false;
  ViewPtr view;
  // The drawing surface the shell made for the window; not owned, null until reported or
  // when none could be made.
  wrenwin::CanvasD3D12* canvas = nullptr;
  // Why no canvas could be made (UTF-8); empty when there is one.
  std::string canvas_error;
  // The shell has reported the window's canvas.
  bool canvas_known = false;
};

// A message over the window through the shell; nothing without a shell. The caption
// "Wrenfolio" stays as it is, any other is translated; the text is passed unchanged (callers
// translate it).
void show_message(int window, const char16_t* caption, const std::u16string& text, bool flag);

}  // namespace wren
