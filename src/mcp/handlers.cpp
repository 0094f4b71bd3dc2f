// Where each command finds its handler. A command whose handler is not built yet gets none:
// calling it fails inside the channel, which answers that failure like any other.
#include <string_view>
#include <utility>

#include "mcp/catalogue.hpp"
#include "mcp/note_access.hpp"

namespace wren::mcp::cmd {

Handler handler_for(std::string_view name) {
  static constexpr std::pair<std::string_view, void (*)(const Args&, Reply)> kHandlers[] = {
      {"ping", ping},         {"list_notes", list_notes},     {"search", search},
      {"get_note", get_note}, {"current_note", current_note}, {"render_window", render_window},
  };
  for (const auto& [known, handler] : kHandlers)
    if (known == name) return handler;
  return {};
}

}  // namespace wren::mcp::cmd
