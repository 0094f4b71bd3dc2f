// Opening files as new notes and following note links: what the command line, a second
// start, the Open dialog, dropped files and the recent files hand to the core. A file is read
// and turned into a package on the user-interface thread; the store worker stores it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/note_record.hpp"

namespace wren {

// The file name's extension with its dot, lower-cased unit by unit; empty for names without
// one (".bashrc", ".", "..").
std::u16string lower_extension(const std::u16string& path);
// Whether File ▸ Open and the command line open the file as a note, by its extension: notes,
// Markdown, text and web pages (what an HTML export wrote).
bool opens_as_note(const std::u16string& path);

// FF FE: UTF-16LE (an odd last byte dropped); EF BB BF: UTF-8 after the mark; else UTF-8,
// invalid sequences as U+FFFD.
std::u16string decode_text_file_bytes(const std::string& bytes);

// The Markdown with each one-line image link to a local picture rewritten to a new
// attachment of `package`; other links stay as they are.
std::u16string import_markdown_images(std::u16string_view markdown,
                                      const std::u16string& base_folder,
                                      core::NotePackage& package);

// An empty note with a fresh id, dated now, yellow.
core::NotePackage new_file_package();

// The file as a note; nothing with `error` set when it cannot be read. A note file
// (".wrenfolio") keeps its bytes in the body and sets `note_file`.
std::optional<core::NotePackage> read_note_file(const std::u16string& path, std::u16string* error,
                                                bool* note_file);

// The real body of `open_arguments`: switches, note links and note files in order.
void open_argument_list(const std::vector<std::u16string>& arguments);

// Installs open_file, decode_text_file and open_note_in_window into the hooks.
struct CoreHooks;
namespace app_internal {
void add_open_hooks(CoreHooks& hooks);
}

}  // namespace wren
