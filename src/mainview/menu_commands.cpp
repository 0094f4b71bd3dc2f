// The menu table, the parser of shortcut texts and the shortcut list built from them.
#include "mainview/menu_commands.hpp"

#include <unicode/uchar.h>

#include <cstring>
#include <iterator>

#include "foundation/text.hpp"
#include "mainview/key_codes.hpp"

namespace wren {

namespace {

// Turns one ordered table of rows into command ids, name lookups and keyboard accelerators. A
// row's position is its identity: the id is the index plus kFirstMenuCommandId, and the lookup
// functions convert between index, id and name. Shortcut texts take one path:
// for_each_alternative() splits them at '|', parse_key_chord() strips the modifiers and
// key_name_to_vk() resolves what is left. Both menu_command_for_chord() and add_accelerators() use
// that path, so a text means the same chord to each. Nothing here changes after compilation;
// results go into return values or into containers the caller passes in.
constexpr std::uint8_t M = MenuCommand::menu;
constexpr std::uint8_t C = MenuCommand::command;
constexpr std::uint8_t D = MenuCommand::divider;
// These flags fill the sixth column. A row with kNA also carries a reason text in the last column,
// and build_accelerators() passes it over.
constexpr std::uint16_t kCheck = MenuCommand::checkable;
constexpr std::uint16_t kNA = MenuCommand::unavailable;

// Rows that are disabled for the same cause share one of these texts, so a change of wording here
// reaches all of them.
constexpr const char* kPublish =
    "Publishing a note as a web page uses an online service that Wrenfolio for Linux does not "
    "include.";
constexpr const char* kSharePeople =
    "Sharing notes with other people needs an online service that Wrenfolio for Linux does not "
    "use.";
constexpr const char* kSystemService = "This is a system service that Linux does not have.";

// Order is structure here: a row belongs to the nearest earlier menu one level up, so
// "clear-recent" at depth 2 falls under "open-recent". Order also sets the ids: "file" at index 0
// is 1000 and "redo" at index 35 is 1035. Inserting a row shifts the id of every row after it, so
// anything that must outlast a change to the table should keep the name instead of the id.
constexpr MenuCommand kRows[] = {
    {0, M, "file", "File", "", 0, ""},
    {1, C, "new", "New", "Ctrl+N", 0, ""},
    {1, C, "open", "Open…", "Ctrl+O", 0, ""},
    {1, M, "open-recent", "Open Recent", "", MenuCommand::filled_at_run_time, ""},
    {2, C, "clear-recent", "Clear Menu", "", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "import", "Import…", "", 0, ""},
    {1, C, "export", "Export…", "", 0, ""},
    {1, C, "export-markdown", "Export Markdown…", "Ctrl+E", 0, ""},
    {1, C, "export-attachments", "Export Attachments…", "", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "publish-web-page", "Publish Web Page", "", kNA, kPublish},
    {1, C, "browse-web-page", "Browse Web Page", "", kNA, kPublish},
    {1, C, "stop-publish-web-page", "Stop Publish Web Page", "", kNA, kPublish},
    {1, D, "", "", "", 0, ""},
    {1, C, "password-protect", "Password Protect", "", 0, ""},
    {1, C, "edit-password-protect", "Edit Password Protect", "", 0, ""},
    {1, C, "remove-password-protect", "Remove Password Protect", "", 0, ""},
    {1, C, "lock-note", "Lock", "", 0, ""},
    {1, C, "unlock-note", "Unlock", "", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "share", "Share…", "", 0, ""},
    {1, C, "share-with-people", "Share with People…", "", kNA, kSharePeople},
    {1, D, "", "", "", 0, ""},
    {1, C, "close", "Close", "Ctrl+W", 0, ""},
    {1, C, "save", "Save…", "Ctrl+S", 0, ""},
    {1, C, "save-as", "Save As…", "", kNA,
     "Wrenfolio saves every note automatically. To keep a copy, use File ▸ Export…"},
    {1, C, "revert", "Revert to Saved", "", kNA,
     "Wrenfolio saves every note automatically, so there is no older saved version to go back "
     "to."},
    {1, D, "", "", "", 0, ""},
    {1, C, "page-setup", "Page Setup…", "Ctrl+Shift+P", 0, ""},
    {1, C, "print", "Print…", "Ctrl+P", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "exit", "Exit", "Alt+F4", 0, ""},
    {0, M, "edit", "Edit", "", 0, ""},
    {1, C, "undo", "Undo", "Ctrl+Z", 0, ""},
    {1, C, "redo", "Redo", "Ctrl+Y|Ctrl+Shift+Z", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "cut", "Cut", "Ctrl+X", 0, ""},
    {1, C, "copy", "Copy", "Ctrl+C", 0, ""},
    {1, C, "copy-as-markdown", "Copy as Markdown", "", 0, ""},
    {1, C, "paste", "Paste", "Ctrl+V", 0, ""},
    {1, C, "paste-and-match-style", "Paste and Match Style", "Ctrl+Shift+V", 0, ""},
    {1, C, "delete", "Delete", "", 0, ""},
    {1, C, "select-all", "Select All", "Ctrl+A", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, M, "edit-find", "Find", "", 0, ""},
    {2, C, "find", "Find…", "Ctrl+F", 0, ""},
    {2, C, "find-and-replace", "Find and Replace…", "Ctrl+H", 0, ""},
    {2, C, "find-next", "Find Next", "F3", 0, ""},
    {2, C, "find-previous", "Find Previous", "Shift+F3", 0, ""},
    {2, C, "use-selection-for-find", "Use Selection for Find", "", 0, ""},
    {2, C, "jump-to-selection", "Jump to Selection", "Ctrl+J", 0, ""},
    {1, M, "edit-spelling", "Spelling and Grammar", "", 0, ""},
    {2, C, "show-spelling", "Show Spelling and Grammar", "F7", 0, ""},
    {2, C, "check-document-now", "Check Document Now", "Ctrl+;", 0, ""},
    {2, D, "", "", "", 0, ""},
    {2, C, "check-spelling-while-typing", "Check Spelling While Typing", "", kCheck, ""},
    {2, C, "check-grammar-with-spelling", "Check Grammar With Spelling", "", kNA,
     "The spelling checker does not check grammar."},
    {2, C, "correct-spelling-automatically", "Correct Spelling Automatically", "", kCheck, ""},
    {1, M, "edit-substitutions", "Substitutions", "", 0, ""},
    {2, C, "show-substitutions", "Show Substitutions", "", kNA, kSystemService},
    {2, D, "", "", "", 0, ""},
    {2, C, "smart-copy-paste", "Smart Copy/Paste", "", kNA, kSystemService},
    {2, C, "smart-quotes", "Smart Quotes", "", kCheck, ""},
    {2, C, "smart-dashes", "Smart Dashes", "", kCheck, ""},
    {2, C, "smart-links", "Smart Links", "", kCheck, ""},
    {2, C, "data-detectors", "Data Detectors", "", kNA, kSystemService},
    {2, C, "text-replacement", "Text Replacement", "", kNA, kSystemService},
    {1, M, "edit-transformations", "Transformations", "", 0, ""},
    {2, C, "make-upper-case", "Make Upper Case", "", 0, ""},
    {2, C, "make-lower-case", "Make Lower Case", "", 0, ""},
    {2, C, "capitalize", "Capitalize", "", 0, ""},
    {1, M, "edit-speech", "Speech", "", 0, ""},
    {2, C, "start-speaking", "Start Speaking", "", 0, ""},
    {2, C, "stop-speaking", "Stop Speaking", "", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "preferences", "Preferences…", "Ctrl+,", 0, ""},
    {0, M, "view", "View", "", 0, ""},
    {1, C, "toggle-sidebar", "Sidebar", "Ctrl+Shift+M", kCheck, ""},
    {1, C, "toggle-extended-sidebar", "Extended Sidebar", "Ctrl+Alt+Shift+M", kCheck, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "outline-toggle", "Show-Hide Outline", "", kNA,
     "Wrenfolio has no outline view: this command does nothing."},
    {1, D, "", "", "", 0, ""},
    {1, C, "enter-full-screen", "Enter Full Screen", "F11", kCheck, ""},
    {0, M, "paragraph", "Paragraph", "", 0, ""},
    {1, C, "heading-1", "Heading 1", "Ctrl+1", 0, ""},
    {1, C, "heading-2", "Heading 2", "Ctrl+2", 0, ""},
    {1, C, "heading-3", "Heading 3", "Ctrl+3", 0, ""},
    {1, C, "paragraph-style", "Paragraph", "Ctrl+4", 0, ""},
    {1, C, "strikethrough", "Strikethrough", "Ctrl+/", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "bold", "Bold", "Ctrl+B", 0, ""},
    {1, C, "italic", "Italic", "Ctrl+I", 0, ""},
    {1, C, "underline", "Underline", "Ctrl+U", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "checkbox-list", "Checkbox List", "", 0, ""},
    {1, C, "unordered-list", "Unordered List", "", 0, ""},
    {1, C, "ordered-list", "Ordered List", "", 0, ""},
    {1, C, "link", "Link", "Ctrl+K", 0, ""},
    {1, C, "line", "Line", "Ctrl+Shift+I", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "code", "Code", "", 0, ""},
    {1, C, "table", "Table", "", 0, ""},
    {1, C, "blockquote", "Blockquote", "", 0, ""},
    {1, C, "mathjax", "MathJax", "", 0, ""},
    {1, C, "chart", "Chart", "", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "nested-note", "Note", "Ctrl+Shift+N", 0, ""},
    {1, C, "attach-file", "Attach File", "Ctrl+Shift+A", 0, ""},
    {1, C, "draw", "Draw", "", 0, ""},
    {0, M, "type", "Type", "", 0, ""},
    {1, C, "upper-case", "Upper Case", "Ctrl+Shift+K", 0, ""},
    {1, C, "lower-case", "Lower Case", "Ctrl+Alt+K", 0, ""},
    {1, C, "title-case", "Title Case", "", 0, ""},
    {1, C, "sentence-case", "Sentence Case", "", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "sort-ascending", "Sort Ascending", "", 0, ""},
    {1, C, "sort-descending", "Sort Descending", "", 0, ""},
    {1, C, "remove-duplicates", "Remove Duplicates", "", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "make-one-paragraph", "Make One Paragraph", "", 0, ""},
    {1, C, "remove-white-lines", "Remove White Lines", "", 0, ""},
    {0, M, "colors", "Colors", "", 0, ""},
    {1, C, "note-color:yellow", "Yellow", "", 0, ""},
    {1, C, "note-color:red", "Red", "", 0, ""},
    {1, C, "note-color:orange", "Orange", "", 0, ""},
    {1, C, "note-color:green", "Green", "", 0, ""},
    {1, C, "note-color:blue", "Blue", "", 0, ""},
    {1, C, "note-color:cyan", "Cyan", "", 0, ""},
    {1, C, "note-color:magenta", "Magenta", "", 0, ""},
    {1, C, "note-color:purple", "Purple", "", 0, ""},
    {1, C, "note-color:brown", "Brown", "", 0, ""},
    {1, C, "note-color:black", "Black", "", 0, ""},
    {1, C, "note-color:white", "White", "", 0, ""},
    {0, M, "window", "Window", "", 0, ""},
    {1, C, "minimize", "Minimize", "", 0, ""},
    {1, C, "zoom", "Zoom", "", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "bring-all-to-front", "Bring All to Front", "", 0, ""},
    {0, M, "help-menu", "Help", "", 0, ""},
    {1, C, "show-logs", "Show Logs…", "", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "help", "Wrenfolio Help", "F1", 0, ""},
    {1, C, "send-feedback", "Send Feedback…", "", 0, ""},
    {1, C, "create-sample-notes", "Create Sample Notes…", "", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "check-for-updates", "Check for Updates…", "", 0, ""},
    {1, D, "", "", "", 0, ""},
    {1, C, "about", "About Wrenfolio", "", 0, ""},
};

// The upper bound for the loops and for the id check; valid indexes run from 0 to 148.
constexpr std::int32_t kRowCount = static_cast<std::int32_t>(std::size(kRows));
// Adding or removing a row stops the build until this number is changed too, which makes an
// accidental loss or doubling of a row visible.
static_assert(kRowCount == 149);

// Covers only a to z, by the fixed distance of 32 between the ASCII cases ('a' 97 becomes 'A' 65).
// The result does not depend on the locale, and other bytes pass through unchanged.
char ascii_upper_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  // The lengths must match before the loop, because it indexes `b` with positions taken from `a`.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper_char(a[i]) != ascii_upper_char(b[i])) return false;
  return true;
}

// A modifier prefix counts only with something after it, so "Ctrl+" alone is no chord.
bool take_prefix(std::string_view& text, std::string_view prefix) {
  // The `<=` refuses a text that is only the prefix. It also guarantees that at least one
  // character remains after the prefix is removed.
  if (text.size() <= prefix.size() || !ascii_iequal(text.substr(0, prefix.size()), prefix))
    return false;
  // Moves the caller's view forward, so the next call sees only the rest: "Ctrl+Shift+Z" becomes
  // "Shift+Z". On failure the view stays as it was.
  text.remove_prefix(prefix.size());
  return true;
}

// Gives 0 for a character without a key, which parse_key_chord() treats as a failed parse. Apart
// from '+', shifted punctuation has no case here: '?' gives 0 and has to be written as "Shift+/".
std::uint16_t single_char_key(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(vk::digit(c - '0'));
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint16_t>(vk::letter(c));
  // Small letters are raised first, so "a" and "A" name the same key and neither implies Shift.
  if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(vk::letter(ascii_upper_char(c)));
  switch (c) {
    case '\'': return vk::quote;
    // Both characters sit on one key, so they share a code. parse_key_chord() tells them apart
    // afterwards by setting Shift for '+'.
    case '+':
    case '=': return vk::plus;
    case ',': return vk::comma;
    case '-': return vk::minus;
    case '.': return vk::period;
    case '/': return vk::slash;
    case ';': return vk::semicolon;
    case '[': return vk::left_bracket;
    case '\\': return vk::backslash;
    case ']': return vk::right_bracket;
    case '`': return vk::grave;
    default: return 0;
  }
}

}  // namespace

// The rows have static storage, so the pointer stays valid for the whole run and the caller must
// not free it.
const MenuCommand* menu_commands(std::int32_t* count) {
  if (count) *count = kRowCount;
  return kRows;
}

// Does not check the index; the caller passes one that lies inside the table. menu_command_index()
// is the inverse and does check.
std::int32_t menu_command_id(std::int32_t index) { return index + kFirstMenuCommandId; }

std::int32_t menu_command_index(std::int32_t id) {
  // The subtraction is done in 64 bits because an id near the lowest 32-bit value would overflow
  // otherwise. Id 1001 gives 1, while 999 gives -1 before the range check and 1149 gives 149, one
  // past the last row; both of those end as −1.
  const std::int64_t index = static_cast<std::int64_t>(id) - kFirstMenuCommandId;
  return index >= 0 && index < kRowCount ? static_cast<std::int32_t>(index) : -1;
}

const char* menu_command_name(std::int32_t id) {
  const std::int32_t index = menu_command_index(id);
  // The result is never null, but an empty text does not prove a bad id, since divider rows have
  // an empty name as well.
  return index < 0 ? "" : kRows[index].name;
}

std::int32_t find_menu_command(const char* name) {
  // Without the test for an empty name, "" would match the first divider, at index 5.
  if (!name || !*name) return -1;
  // The kind of a row is not looked at, so menus and commands share one set of names. That is why
  // the Find menu is "edit-find" and its command "find": with equal names the menu, which comes
  // first, would hide the command.
  for (std::int32_t i = 0; i < kRowCount; ++i)
    if (std::strcmp(kRows[i].name, name) == 0) return i;
  return -1;
}

std::uint16_t key_name_to_vk(std::string_view name) {
  // Single characters are settled first, so "F" is the letter key and does not reach the function
  // key test.
  if (name.size() == 1) return single_char_key(name[0]);
  if ((name.size() == 2 || name.size() == 3) && (name[0] == 'F' || name[0] == 'f')) {
    int number = 0;
    std::size_t i = 1;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) number = number * 10 + (name[i] - '0');
    if (i > 1 && number >= 1 && number <= 24)
      return static_cast<std::uint16_t>(vk::function_key(number));
  }
  // Words are compared without regard to case, so "pgup" works too. "Num+" and "Num-" contain
  // their sign as part of the name, and "Del" and "Delete" give the same key. A key missing from
  // this list, such as an arrow key, makes the whole chord fail to parse.
  static constexpr struct {
    const char* word;
    std::int32_t key;
  } kWords[] = {{"Tab", vk::tab},         {"Del", vk::del},     {"Esc", vk::escape},
                {"End", vk::end},         {"Delete", vk::del},  {"Backspace", vk::back},
                {"PgUp", vk::page_up},    {"PgDn", vk::page_down}, {"Home", vk::home},
                {"Num+", vk::add},        {"Num-", vk::subtract}};
  for (const auto& w : kWords)
    if (ascii_iequal(name, w.word)) return static_cast<std::uint16_t>(w.key);
  return 0;
}

// Works on a local chord and copies it to `out` only at the end, which is what keeps `out`
// untouched on failure.
bool parse_key_chord(const char* text, KeyChord* out) {
  if (!text || !*text || !out) return false;
  std::string_view rest = text;
  KeyChord chord;
  // Each round strips one modifier, so they may come in any order and a repeated one does no harm.
  // The loop ends because every successful round shortens the text. For "Ctrl+Num+" it removes
  // "Ctrl+" and leaves "Num+", which is a key name.
  for (;;) {
    if (take_prefix(rest, "Ctrl+"))
      chord.ctrl = true;
    else if (take_prefix(rest, "Alt+"))
      chord.alt = true;
    else if (take_prefix(rest, "Shift+"))
      chord.shift = true;
    else
      break;
  }
  chord.key = key_name_to_vk(rest);
  // Zero is the mark for an unknown name, so a parsed chord always has a key.
  if (chord.key == 0) return false;
  // "Ctrl++" therefore becomes Ctrl+Shift with the plus key, while "Ctrl+=" is the same key
  // without Shift.
  if (rest == "+") chord.shift = true;  // the plus sign is the shifted = key
  *out = chord;
  return true;
}

namespace {

// Calls `fn` with each '|'-separated alternative of a shortcut text.
template <typename Fn>
void for_each_alternative(const char* shortcut, Fn&& fn) {
  // A row without a shortcut gets no call at all, not one call with an empty text.
  if (!shortcut || !*shortcut) return;
  std::string_view text = shortcut;
  for (;;) {
    const std::size_t bar = text.find('|');
    // On the last alternative `bar` is npos and substr() takes everything that is left. Each piece
    // is copied into a string because parse_key_chord() needs a terminating zero, which a view
    // into the middle of the text lacks. "Ctrl+Y|Ctrl+Shift+Z" gives two calls.
    fn(std::string(text.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
}

}  // namespace

// Compares the key and all three modifiers exactly. Unlike build_accelerators() it looks neither
// at the flags nor at whether the chord is left out there, so Alt+F4 still finds "exit".
std::int32_t menu_command_for_chord(const KeyChord& chord, const char* skip) {
  for (std::int32_t i = 0; i < kRowCount; ++i) {
    const MenuCommand& row = kRows[i];
    if (row.kind != MenuCommand::command) continue;
    if (skip && std::strcmp(row.name, skip) == 0) continue;
    bool found = false;
    for_each_alternative(row.shortcut, [&](const std::string& alt) {
      KeyChord parsed;
      // The walk over the alternatives cannot be stopped early, so `found` keeps the later ones
      // from being parsed for nothing.
      if (!found && parse_key_chord(alt.c_str(), &parsed) && parsed == chord) found = true;
    });
    if (found) return i;
  }
  return -1;
}

std::u16string shortcut_label(const char* shortcut) {
  if (!shortcut) return {};
  std::string_view text = shortcut;
  // Without a bar, find() gives npos and the whole text stays. "Ctrl+Y|Ctrl+Shift+Z" is shown as
  // "Ctrl+Y".
  text = text.substr(0, text.find('|'));
  std::u16string label;
  label.reserve(text.size());
  // Each byte becomes one UTF-16 unit, which is right for ASCII only, so shortcut texts must stay
  // ASCII. The cast keeps a negative char from being sign-extended.
  for (char c : text) label.push_back(static_cast<unsigned char>(c));
  return label;
}

// Passing the same `used` for label after label gives each a different key. With "F" already in
// it, "Find…" skips the F, returns 1 for the i, and `used` becomes "FI".
std::int32_t pick_access_key(std::u16string_view label, std::u16string& used) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char16_t unit = label[i];
    // The test sees one UTF-16 unit at a time, so the halves of a surrogate pair are passed over.
    if (!u_isalnum(unit)) continue;
    const auto upper = static_cast<char16_t>(u_toupper(unit));
    if (used.find(upper) != std::u16string::npos) continue;
    used.push_back(upper);
    return static_cast<std::int32_t>(i);
  }
  return -1;
}

void add_accelerators(const char* shortcut, std::vector<Accelerator>& entries,
                      std::int32_t row_index) {
  for_each_alternative(shortcut, [&](const std::string& alt) {
    KeyChord chord;
    // This leaves only the current alternative; the row's other alternatives are still handled.
    if (!parse_key_chord(alt.c_str(), &chord)) return;
    const bool types_text =
        (chord.key >= 48 && chord.key <= 90) || (chord.key >= 186 && chord.key <= 223);
    // Shift alone does not save a chord here, because Shift with a letter still types that letter.
    if (types_text && !chord.ctrl && !chord.alt) return;
    // Matches exactly Alt+F4; the same key with Ctrl or Shift added is kept.
    if (chord.key == vk::f4 && chord.alt && !chord.ctrl && !chord.shift) return;
    Accelerator entry;
    entry.flags = Accelerator::virtual_key;
    if (chord.shift) entry.flags |= Accelerator::shift;
    if (chord.ctrl) entry.flags |= Accelerator::ctrl;
    if (chord.alt) entry.flags |= Accelerator::alt;
    entry.key = chord.key;
    // The first entry with a chord wins, so the table order decides between rows. The same test
    // drops a chord repeated inside one row.
    for (const Accelerator& e : entries)
      if (e.key == entry.key && e.flags == entry.flags) return;
    entry.command = menu_command_id(row_index);
    // One row can add several entries: "redo" adds two, both with command 1035.
    entries.push_back(entry);
  });
}

std::vector<Accelerator> build_accelerators() {
  std::vector<Accelerator> entries;
  for (std::int32_t i = 0; i < kRowCount; ++i) {
    const MenuCommand& row = kRows[i];
    // Menus and dividers do not run anything, and an unavailable command must not be reachable by
    // key while its menu item is disabled.
    if (row.kind != MenuCommand::command || !*row.name || (row.flags & MenuCommand::unavailable))
      continue;
    add_accelerators(row.shortcut, entries, i);
  }
  return entries;
}

}  // namespace wren
