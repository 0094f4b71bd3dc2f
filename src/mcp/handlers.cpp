// Where each command finds its handler; "commands" is the catalogue's own.
#include <string_view>
#include <utility>

#include "mcp/catalogue.hpp"
#include "mcp/note_access.hpp"

namespace wren::mcp::cmd {

// Names match exactly, case included. A command needs its row in this table to be found; the
// search runs from the top and stops at the first match, so a second row with the same name would
// never be reached.
Handler handler_for(std::string_view name) {
  static constexpr std::pair<std::string_view, void (*)(const Args&, Reply)> kHandlers[] = {
      {"ping", ping},
      {"list_notes", list_notes},
      {"search", search},
      {"get_note", get_note},
      {"current_note", current_note},
      {"render_window", render_window},
      {"selection", selection},
      {"create_note", create_note},
      {"create_sample_notes", create_sample_notes},
      {"open_note", open_note},
      {"star", star},
      {"trash", trash},
      {"set_color", set_color},
      {"replace_text", replace_text},
      {"set_markdown", set_markdown},
      {"insert_markdown", insert_markdown},
      {"apply_block", apply_block},
      {"toggle_checkbox", toggle_checkbox},
      {"add_tag", add_tag},
      {"remove_tag", remove_tag},
  };
  for (const auto& [known, handler] : kHandlers)
    if (known == name) return handler;
  // An empty Handler marks a name without a row, "commands" among them; test it before calling.
  return {};
}

}  // namespace wren::mcp::cmd
