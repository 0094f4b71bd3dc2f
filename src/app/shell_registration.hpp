// The program's place on the desktop, per user: its desktop entry (which also carries the
// recent notes and "New Note" as actions), the note file type, the note-link scheme and the
// online help. Files are rewritten only when their bytes change, so an ordinary start writes
// nothing. User-interface thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wren {

// The program's own path as the system reports it, " (deleted)" of a replaced program
// dropped; empty when unknown.
std::string program_path();
std::u16string exe_path();

// Writes the whole registration when the desktop entry does not name this program, then
// brings the entry's actions up to date.
void register_app_identity();
// After a change of language: the translated names are written again.
void refresh_shell_registration();
// The desktop entry's actions from the recent notes.
void update_jump_list();

// "https://…/help/" + language folder + "/" + page.
std::u16string help_url(const std::u16string& page);
std::u16string help_language_folder();
void open_help();

namespace registration {

constexpr const char* kNoteType = "application/vnd.tallowby.wrenfolio+zip";
constexpr const char* kDesktopFile = "wrenfolio.desktop";

struct Folders {
  std::filesystem::path data_home;    // applications/, mime/, icons/
  std::filesystem::path config_home;  // mimeapps.list
};
// From XDG_DATA_HOME and XDG_CONFIG_HOME, else below HOME; absent without either.
std::optional<Folders> folders();

// One argument of an Exec line: in double quotes, with '"', '`', '$' and '\' escaped and '%'
// doubled.
std::string exec_argument(std::string_view argument);
// The program as an Exec line's first word: as it stands when it holds no character that the
// line reserves, else as an argument in double quotes. Openers that split the line at blanks
// and look the first word up as it stands (xdg-open without a desktop) run only the former.
std::string exec_program(std::string_view program);
// "wrenfolio://note?id=" + the id, every byte but ALPHA, DIGIT and "-._~" percent-encoded.
std::string note_link(std::string_view note_id);
// False for a path that an Exec line cannot name: empty, not UTF-8, or holding '%' or a
// control character.
bool registrable_program(std::string_view path);

// The desktop entry's bytes for `program`, with one action per recent note and "New Note".
std::string desktop_entry(const std::string& program,
                          const std::vector<std::pair<std::string, std::u16string>>& notes);
// The shared-mime-info package of the note type.
std::string mime_package();
// mimeapps.list with our defaults: the note type when unset or ours, the scheme always.
// Absent when `existing` does not parse (it is left alone).
std::optional<std::string> mime_apps(const std::optional<std::string>& existing);

// Writes everything into `where` for `program`; true when the mime database was asked to
// update. `icon` is the program's icon file, when there is one.
bool register_into(const Folders& where, const std::string& program,
                   const std::filesystem::path& icon);

}  // namespace registration

namespace app_internal {
// Runs when the mime database update that a registration started has ended (tests).
void set_mime_update_listener(void (*listener)(bool ok));
}  // namespace app_internal

}  // namespace wren
