/*
 * Keeps two lists in the settings, recent file paths and recent notes, newest first and at most
 * ten long when written. Adding an entry reads the old list, puts the new entry in front, drops
 * its earlier copy and stores the whole list again. Readers skip entries they can't use, so a
 * damaged setting only shortens a list. A change of files refreshes the menus, a change of notes
 * rewrites the desktop entry through update_jump_list. The core reaches the file-local functions
 * through the hooks that add_recent_hooks fills in.
 */
#include "app/recent_files.hpp"

#include <algorithm>

#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "app/shell_registration.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"

namespace wren {
namespace {

constexpr std::size_t kMaxEntries = 10;
constexpr const char* kRecentFiles = "wren_recent_files";
constexpr const char* kJumpNotes = "wren_jump_notes";

void (*recent_document_reporter)(const std::string&) = nullptr;

std::vector<std::u16string> recent_files() {
  std::vector<std::u16string> files;
  for (const std::string& entry : setting_string_list(kRecentFiles)) {
    if (entry.empty()) continue;
    files.push_back(to_utf16(entry));
    if (files.size() == kMaxEntries) break;
  }
  return files;
}

void clear_recent() {
  set_setting_string_list(kRecentFiles, {});
  refresh_menus();
}

void remember_note(const std::string& note_id, const std::u16string& title) {
  if (note_id.empty()) return;
  const auto notes = jump_note_list();
  // The same note with the same title already in front changes nothing, so neither the settings
  // nor the desktop entry is written; a changed title gets past this test.
  if (!notes.empty() && notes.front().first == note_id && notes.front().second == title) return;
  std::vector<std::string> entries{note_id + '\t' + to_utf8(title)};
  for (const auto& [id, old_title] : notes) {
    // The new entry counts too: with ten stored notes and a new id, nine old ones stay and the
    // oldest falls out.
    if (entries.size() == kMaxEntries) break;
    if (id != note_id) entries.push_back(id + '\t' + to_utf8(old_title));
  }
  set_setting_string_list(kJumpNotes, entries);
  update_jump_list();
}

void forget_notes(const std::vector<std::string>& note_ids) {
  std::vector<std::string> entries;
  bool dropped = false;
  for (const auto& [id, title] : jump_note_list()) {
    if (std::find(note_ids.begin(), note_ids.end(), id) != note_ids.end()) {
      dropped = true;
    } else {
      entries.push_back(id + '\t' + to_utf8(title));
    }
  }
  if (!dropped) return;
  set_setting_string_list(kJumpNotes, entries);
  update_jump_list();
}

}  // namespace

void add_recent_file(const std::u16string& path) {
  const std::string utf8 = to_utf8(path);
  std::vector<std::string> entries{utf8};
  // Exact bytes: "Plan.md" and "plan.md" are two files here.
  for (const std::u16string& entry : recent_files()) {
    if (entries.size() == kMaxEntries) break;
    if (entry != path) entries.push_back(to_utf8(entry));
  }
  set_setting_string_list(kRecentFiles, entries);
  if (recent_document_reporter) recent_document_reporter(utf8);
  refresh_menus();
}

std::vector<std::pair<std::string, std::u16string>> jump_note_list() {
  std::vector<std::pair<std::string, std::u16string>> notes;
  for (const std::string& entry : setting_string_list(kJumpNotes)) {
    // The first tab ends the id, so a title may hold tabs: "a1\tx\ty" gives "a1" and "x\ty". An
    // entry without a tab or without an id is skipped.
    const std::size_t tab = entry.find('\t');
    if (tab == std::string::npos || tab == 0) continue;
    notes.emplace_back(entry.substr(0, tab), to_utf16(entry.substr(tab + 1)));
  }
  return notes;
}


namespace app_internal {

void add_recent_hooks(CoreHooks& hooks) {
  hooks.remember_recent_note = remember_note;
  hooks.forget_recent_notes = forget_notes;
  hooks.recent_file_list = recent_files;
  hooks.clear_recent_files = clear_recent;
}

void set_recent_document_reporter(void (*report)(const std::string& path)) {
  recent_document_reporter = report;
}

}  // namespace app_internal

}  // namespace wren
