// Text that no save could keep is written at an exit to a recovery file, "Wrenfolio recovered
// <note id>.md", and offered again at the next start: found here, then taken into its note or
// discarded at the person's word. A note is never written over unasked, and a file that is not
// one of ours, or whose note is gone, is left where it is. UI thread unless a function says
// otherwise.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/note_saves.hpp"

namespace wren::notes {

// A recovery file is text a person typed: one larger than this is not one we wrote.
inline constexpr std::uintmax_t kMaxRecoveredBytes = std::uintmax_t{64} << 20;

// Where recovery files go, first choice first: "Recovered" in the data folder (when there is
// one), the home folder, the temporary folder.
std::vector<std::filesystem::path> recovery_folders(const std::filesystem::path& data_folder);

std::string recovery_file_name(const std::string& note_id);
// The note whose recovery file a file name names; none when the name is not one we write.
std::optional<std::string> recovered_note_of(std::string_view file_name);

// What the store holds under a note id.
enum class StoredNote { gone, plain, protected_note };

struct RecoveredText {
  std::string note_id;
  std::filesystem::path file;  // the newest of the note's files: the text offered
  // Every file of the note found, the offered one included: an older one holds an earlier
  // state of the same typing, and goes with it.
  std::vector<std::filesystem::path> files;
  std::string markdown;
  std::u16string title;  // the stored note's, for what the person is told
};

// Any thread. The recovery files in `folders` that can be offered, one per note (its newest):
// regular files of this user (never a link), named for a stored note that is not protected,
// at most kMaxRecoveredBytes of UTF-8 text without NUL bytes. Every file passed over gets a
// line in `log` saying why; no file is changed.
std::vector<RecoveredText> find_recovered_texts(
    const std::vector<std::filesystem::path>& folders,
    const std::function<StoredNote(const std::string& note_id)>& stored, std::vector<std::string>* log);

// Looks on the store's worker for recovery files in `folders`; once the texts found are
// offered, `found` runs.
void look_for_recovered_texts(std::vector<std::filesystem::path> folders, std::function<void()> found);
const std::vector<RecoveredText>& recovered_texts();
// The note's offered text, or null.
const RecoveredText* recovered_text(const std::string& note_id);

// Saves the offered text as the note's text through the one save path; the note's recovery
// files go once it is saved, and stay (still offered) when it is not. `done` gets the outcome.
void take_in_recovered_text(const std::string& note_id, std::function<void(const SaveOutcome&)> done);
// Removes the note's recovery files and stops offering them; the note stays as stored.
void discard_recovered_text(const std::string& note_id);
// Stops offering anything (the service stopped); no file is touched.
void forget_recovered_texts();

}  // namespace wren::notes
