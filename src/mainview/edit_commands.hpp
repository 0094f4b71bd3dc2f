// The view's edit, file and save commands, and the clipboard operations behind them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/html/writer.hpp"
#include "editor/clipboard.hpp"
#include "foundation/text.hpp"

namespace wren {

class MainView;
namespace editor {
class Editor;
}

// What a paste reads from the clipboard: the program's own functions, a fake in tests.
class PasteSource {
 public:
  virtual ~PasteSource() = default;
  virtual std::optional<std::string> markdown() = 0;  // the private Markdown format
  virtual bool has_files() = 0;
  virtual std::vector<std::u16string> files() = 0;
  virtual bool has_image() = 0;
  virtual bool has_markdown() = 0;
  virtual bool has_text() = 0;
  virtual std::optional<ClipboardImage> png() = 0;
  virtual std::u16string text() = 0;
  // The text as the owner gave it, UTF-8 with its line ends: a big one is converted off the
  // window's thread.
  virtual std::string text_bytes() { return to_utf8(text()); }
  virtual std::optional<std::string> html() = 0;
  // The HTML as the owner gave it, which clipboard_html_from_data makes html() of: a big one
  // is read so, to be made HTML off the window's thread.
  virtual std::optional<std::string> html_data() { return html(); }
  virtual std::string html_origin() = 0;  // the page the HTML came from; empty: none said
  // The questions that got no answer since the last call, which starts counting anew.
  virtual std::size_t take_unanswered() { return 0; }
};

// The system clipboard as a paste source.
PasteSource& clipboard_paste_source();

// Pastes the first of the clipboard's renderings that adds something, under the undo name
// "Paste": private Markdown, files, an image alone, Markdown-looking text, HTML that says more
// than the text, the text. Each question goes to `source` at most once, and only when its step
// is reached. Whether anything was pasted.
bool paste_into_editor(MainView& view, editor::Editor& editor, PasteSource& source);

// Parsed Markdown cut into slices.
using BlockRuns = std::vector<std::vector<core::dialect::Block>>;

// What a paste of the clipboard's text and HTML comes to, decided away from any note.
struct PastePlan {
  std::u16string text;        // the clipboard's text, line ends made LF
  bool markdown_text = false;  // the text reads as Markdown and is pasted as such
  std::optional<core::html::Imported> html;  // the HTML converted, when it was read
  std::string html_source;  // the HTML itself when it names pictures: it says where from
  // Without pictures: the HTML's Markdown says more than the text and is pasted instead.
  bool html_says_more = false;
  // The Markdown to paste, parsed, when the note is not needed to know it (no pictures).
  std::vector<core::dialect::Block> blocks;
  // The same cut into slices instead, when a worker made the plan.
  BlockRuns block_runs;
};

// The plan for `text` (LF line ends) and `html`, which counts only when the text does not
// read as Markdown. Touches nothing else: a worker runs it for big pastes.
PastePlan plan_paste(std::u16string text, std::optional<std::string> html);

// Every occurrence of each image placeholder of imported HTML replaced by the text at the same
// index of `with`, in one pass over the Markdown.
std::u16string replace_placeholders(const std::u16string& markdown,
                                    const std::vector<core::html::ImageRef>& images,
                                    const std::vector<std::u16string>& with);

// Pastes into whatever has the keys in the view: the editor, the search field or the find
// field. A paste that found nothing because the clipboard did not answer says so in the
// window's bar, with Retry; false when nothing was pasted.
bool paste_into_view(MainView& view, PasteSource& source);

// Puts the selection of the editor on the clipboard in every rendering; whether the clipboard
// took it. A protected note's copy carries the password-manager hint.
bool copy_selection(MainView& view, editor::Editor& editor);

namespace mainview_testing {
// Replaces the clipboard as the paste commands' source; null restores it.
void set_paste_source(PasteSource* source);
// Replaces the speech of "start-speaking"; an empty function restores it.
void set_speaker(std::function<bool(const std::u16string&)> speak_with);
}  // namespace mainview_testing

}  // namespace wren
