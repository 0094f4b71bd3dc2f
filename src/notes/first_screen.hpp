// What the main window's first frame lists before the store is open: the sidebar's labels and
// the top rows of the notes list, as the last clean exit left them, kept in one small file of the
// data folder. A start reads it in one go and draws it at once, without waiting for the store;
// the store's own list follows as the normal update and wins wherever the two differ. The file
// is taken (read and removed) at each start, so only an exit that wrote it since is believed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/note_store.hpp"
#include "foundation/result.hpp"

namespace wren::notes {

// More rows than the tallest window shows (rows are 100 DIPs high).
inline constexpr std::size_t kFirstScreenRows = 32;
// Starred notes the sidebar shows from the file at most.
inline constexpr std::size_t kFirstScreenStarred = 100;

struct FirstScreen {
  // The order the rows were listed in; a start under another order ignores them.
  std::int32_t sort = 0;
  bool starred_first = false;
  std::vector<core::LabelRow> labels;
  std::vector<core::NoteListItem> starred;  // at most kFirstScreenStarred
  std::vector<core::NoteListItem> notes;    // the list's top rows, at most kFirstScreenRows

  bool operator==(const FirstScreen&) const = default;
};

// Store worker. The screen a start under that order lists: every label, the starred notes and
// the list's top rows, from the index; failed reads leave their part empty.
FirstScreen first_screen_of(core::NoteStore& store, std::int32_t sort, bool starred_first);

// The file's text; rows past the limits above are left out.
std::string first_screen_text(const FirstScreen& screen);
// The screen a text of first_screen_text holds; none for any other text (another version, a
// damaged or cut file, a field of the wrong type).
std::optional<FirstScreen> parse_first_screen(std::string_view text);

std::filesystem::path first_screen_file(const std::filesystem::path& data_folder);
// Any thread. Writes the file atomically (private to the user); on failure the folder is left
// as it was, and the next start simply waits for the store.
core::Result<void> keep_first_screen(const std::filesystem::path& data_folder,
                                     const FirstScreen& screen);
// Reads the file and removes it; none when it is missing, too large or not one we wrote.
std::optional<FirstScreen> take_first_screen(const std::filesystem::path& data_folder);

}  // namespace wren::notes
