// Interim: the application core's forwarders the view calls, until the core's own header lands.
#pragma once

#include <cstdint>
#include <string>

namespace wren {
class MainView;
MainView* window_view(std::int32_t window_id);
void remember_recent_note(const std::string& note_id, const std::u16string& title);
}  // namespace wren
