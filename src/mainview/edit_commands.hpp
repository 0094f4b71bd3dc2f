// The view's edit, file and save commands, and the clipboard operations behind them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/html/writer.hpp"
#include "editor/clipboard.hpp"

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
  virtual std::optional<std::string> html() = 0;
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
