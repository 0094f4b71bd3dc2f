// Copy and paste through the desktop's clipboard (the default display's CLIPBOARD selection,
// GTK 3). A copy offers the selection as text, RTF, HTML and the private Markdown; a paste
// reads one of them, an image or a file list back, from us or from another program.
//
// - Every function runs on the UI thread after GTK was initialised; without a display the
//   readers answer nothing and the writers false.
// - The has_* tests never block: they read the targets the owner offers, kept up to date by
//   the clipboard's "owner-change" signal (watched from the first call of any function here)
//   and after our own copies.
// - A read waits at most 10 s for the owner, iterating the main loop meanwhile; a read started
//   during that wait, or after a read went unanswered, answers nothing at once. Such reads are
//   counted (clipboard_take_unanswered), so that a paste can tell why it pasted nothing.
// - A copy keeps its data until another owner takes the clipboard. A copy marked `exclude`
//   carries the password-manager hint that keeps it out of clipboard managers' history, and is
//   not handed to the clipboard manager at exit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/exp/selection_formats.hpp"
#include "editor/clipboard_html.hpp"

struct _GtkSelectionData;

namespace wren {

// The targets of the formats, in the X11 spelling.
const char* html_clipboard_format();      // "text/html": the plain HTML
const char* markdown_clipboard_format();  // "application/x-wrenfolio-markdown": UTF-8
const char* png_clipboard_format();       // "image/png"
const char* rtf_clipboard_format();       // "text/rtf"

struct ClipboardImage {
  std::string bytes;      // a PNG file
  std::string mime_type;  // always "image/png"
};

// ---- Writers ------------------------------------------------------------------------------

// A copy of a selection: text (line feeds kept), then RTF and HTML when not empty, then the
// Markdown always, then with `exclude` the password-manager hint. False when there is no
// display or the clipboard could not be taken; the previous content is then unchanged.
bool clipboard_copy_rich(const core::exp::SelectionFormats& content, bool exclude);
// Replaces the clipboard content by the text alone; with `exclude`, as a protected note's words
// are copied: with the password-manager hint and never kept by a clipboard manager.
bool clipboard_set_text(const std::u16string& text, bool exclude = false);
// Answers a request for a text target as the clipboard does (drags share it).
void selection_write_text(_GtkSelectionData* data, const std::string& utf8);

// ---- Readers ------------------------------------------------------------------------------

// The text with CR LF and lone CR turned into LF; empty when absent or unreadable, or when
// the owner offers no text target.
std::u16string clipboard_text();
// The same text as the owner gave it (UTF-8, line ends as they came).
std::string clipboard_text_bytes();
// The HTML of "text/html": see clipboard_html_from_data.
std::optional<std::string> clipboard_html();
// The same HTML as the owner gave it, before clipboard_html_from_data.
std::optional<std::string> clipboard_html_data();
// The address of the page the clipboard's HTML came from: see clipboard_html_origin.
std::string clipboard_html_page();
// The private Markdown up to its first NUL.
std::optional<std::string> clipboard_markdown();
// "image/png" as it is when longer than 8 bytes, else the first other image target converted
// to PNG; none when neither gives an image.
std::optional<ClipboardImage> clipboard_png();
// The local paths of a "text/uri-list"; other addresses are skipped.
std::vector<std::u16string> clipboard_files();

// All bytes the owner gives for a target, and those up to the first NUL.
std::optional<std::string> clipboard_bytes(const char* target);
std::optional<std::string> clipboard_string(const char* target);

// ---- Tests of what is offered (never block) ------------------------------------------------

bool clipboard_has_text();
bool clipboard_has_markdown();
bool clipboard_has_files();
bool clipboard_has_image();
bool clipboard_has_pasteable();
// Whether the owner offers the target, by the last list of targets received.
bool clipboard_offers(const char* target);
// Whether the current owner's targets have not come yet (just after start or a change of
// owner): what it offers is unknown, not absent.
bool clipboard_offers_unknown();

// The reads that got no answer since the last call (the owner did not answer in time, or
// another read was waiting), and starts counting anew.
std::size_t clipboard_take_unanswered();

namespace clipboard_testing {
// How long a read waits for the owner; 0 restores the program's limit.
void set_read_limit(unsigned milliseconds);
}  // namespace clipboard_testing

}  // namespace wren
