// The recent files (paths opened as notes, for the File menu) and the recent notes (for the
// desktop entry's actions), both kept in the settings. User-interface thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace wren {

struct CoreHooks;

// Puts the path first (exact bytes decide what is the same path), at most ten, and tells the
// desktop's recent documents.
void add_recent_file(const std::u16string& path);
// Pairs of note id and title, most recent first.
std::vector<std::pair<std::string, std::u16string>> jump_note_list();

namespace app_internal {
void add_recent_hooks(CoreHooks& hooks);
// What reports a path to the desktop's recent documents (the toolkit's layer installs it).
void set_recent_document_reporter(void (*report)(const std::string& path));
}  // namespace app_internal

}  // namespace wren
