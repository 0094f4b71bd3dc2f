/*
 * Fills the save, edit and file command tables that the register functions at the end hand to the
 * command registry, and does the copying and pasting behind them. A paste starts in
 * paste_into_view, which picks the editor, the search field or the find field by what has the
 * keys. For the editor, paste_into_editor tries the clipboard's renderings in order; text and HTML
 * become a PastePlan, made without touching the note, which land_paste then puts into the view.
 * Large input has its plan made by a worker and comes back to land_paste through a callback. The
 * paste commands share one replaceable source, the system clipboard by default.
 */
#include "mainview/edit_commands.hpp"

#include <iterator>
#include <string>

#include "app/app_window.hpp"
#include "app/command_registry.hpp"
#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "core/dialect/paste.hpp"
#include "core/html/writer.hpp"
#include "editor/clipboard_html.hpp"
#include "export/desktop.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/big_paste.hpp"
#include "mainview/command_conditions.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"

namespace wren {
namespace {

// What became of a pasted table that did not come in as it stood, and why.
std::u16string reshaped_table_text(const core::html::ReshapedTable& table) {
  using Why = core::html::ReshapedTable::Why;
  const std::string cap = grouped(core::html::kMaxTableCells);
  switch (table.why) {
    case Why::too_many_cells:
      // The table's own count comes first and the limit second; the other two messages name only
      // the limit.
      return to_utf16(tr_format("This table has %s cells; tables over %s cells are pasted as text.",
                                grouped(table.cells).c_str(), cap.c_str()));
    case Why::merged_cells:
      return to_utf16(tr_format("This table's merged cells would make it over %s cells: its text "
                                "is kept, without the empty cells its merged cells stand for.",
                                cap.c_str()));
    case Why::uneven_rows:
      return to_utf16(tr_format("The pasted tables would need over %s empty cells to even out "
                                "their rows: this table is pasted as text.",
                                cap.c_str()));
  }
  // Reached only for a reason outside the three cases, and then gives an empty message.
  return {};
}

// ---- The clipboard as a paste source ----

class ClipboardSource final : public PasteSource {
 public:
  std::optional<std::string> markdown() override { return clipboard_markdown(); }
  bool has_files() override { return clipboard_has_files(); }
  std::vector<std::u16string> files() override { return clipboard_files(); }
  bool has_image() override { return clipboard_has_image(); }
  bool has_markdown() override { return clipboard_has_markdown(); }
  bool has_text() override { return clipboard_has_text(); }
  std::optional<ClipboardImage> png() override { return clipboard_png(); }
  std::u16string text() override { return clipboard_text(); }
  std::string text_bytes() override { return clipboard_text_bytes(); }
  std::optional<std::string> html() override { return clipboard_html(); }
  std::optional<std::string> html_data() override { return clipboard_html_data(); }
  std::string html_origin() override { return clipboard_html_page(); }
  std::size_t take_unanswered() override { return clipboard_take_unanswered(); }
};

// The one slot both set_paste_source and paste_source work through, returned by reference so that
// it can be assigned. Null stands for the system clipboard. The pointer is borrowed: a source put
// here must live until it is replaced or the slot is set back to null.
PasteSource*& paste_source_override() {
  static PasteSource* source = nullptr;
  return source;
}

// The slot is read at each call, so a replaced source takes effect with the next paste, also when
// a worker's callback or Retry asks for it.
PasteSource& paste_source() {
  return paste_source_override() ? *paste_source_override() : clipboard_paste_source();
}

// Asks each question of a source once, when first needed.
class Memo {
 public:
  // An answer already known can be handed in as `has_image`; ask() then finds the slot filled and
  // does not question the source. The callback of a big paste relies on this.
  explicit Memo(PasteSource& source, std::optional<bool> has_image = std::nullopt)
      : source_(source), has_image_(has_image) {}
  bool has_image() { return ask(has_image_, [&] { return source_.has_image(); }); }
  PasteSource& source() { return source_; }
  // The source may answer with no image, and an empty `png_` would look the same as a question not
  // yet asked. The separate flag keeps a failed read from being tried again. Each call returns a
  // copy of the image.
  std::optional<ClipboardImage> png() {
    if (!png_asked_) png_ = source_.png(), png_asked_ = true;
    return png_;
  }

 private:
  // Runs `question` only while the slot is empty, so an answer of false is kept just as true is.
  // The reference points into the Memo and lasts as long as it does.
  template <class T, class F>
  const T& ask(std::optional<T>& slot, F question) {
    if (!slot) slot = question();
    return *slot;
  }
  PasteSource& source_;
  std::optional<bool> has_image_;
  std::optional<ClipboardImage> png_;
  bool png_asked_ = false;
};

// Empty text counts as blank too.
bool blank(std::u16string_view text) {
  for (char16_t unit : text)
    if (!core::is_space(unit)) return false;
  return true;
}

// The result is a view into the caller's text, not a copy, so that text must outlive it.
std::u16string_view trimmed(std::u16string_view text) {
  while (!text.empty() && core::is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && core::is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Looks for tokens that run from U+E000 to the next U+E001 and copies everything between them
// unchanged. Text put in is not searched again, so marks inside a replacement stay as they are.
// `with` must have at least as many entries as `images`. With one image whose placeholder is the
// two marks around "0", and `with` holding "x", the text "a", placeholder, "b" becomes "axb".
std::u16string replace_placeholders(const std::u16string& markdown,
                                    const std::vector<core::html::ImageRef>& images,
                                    const std::vector<std::u16string>& with) {
  std::u16string out;
  out.reserve(markdown.size());
  std::size_t at = 0;
  while (at < markdown.size()) {
    const std::size_t open = markdown.find(u'\uE000', at);
    if (open == std::u16string::npos) break;
    const std::size_t close = markdown.find(u'\uE001', open);
    if (close == std::u16string::npos) break;
    out.append(markdown, at, open - at);
    // The + 1 takes in the closing mark, since the placeholder is compared with both its marks:
    // marks at 1 and 3 give a token of 3 units.
    const std::u16string_view token(markdown.data() + open, close - open + 1);
    bool replaced = false;
    // The first image with this placeholder wins, and the flag ends the search there.
    for (std::size_t i = 0; i < images.size() && !replaced; ++i)
      if (images[i].placeholder == token) out += with[i], replaced = true;
    // A token that belongs to no image is text that happens to hold these characters, and is kept
    // whole.
    if (!replaced) out += token;
    at = close + 1;
  }
  // Adds what follows the last token, or everything from an opening mark that is never closed.
  // When a token ended the text, `at` equals its size and nothing is added.
  out.append(markdown, at, std::u16string::npos);
  return out;
}

namespace {

// ---- Conditions ----

bool has_focus(AppWindow* w) {
  // Needs both the keys in the editor and an editor shown. Whether the note is read-only is not
  // asked here.
  MainView* v = view_of(w);
  return v && v->editor_has_focus() && v->shown_editor();
}
// The focus value alone does not do: the header must also be showing its search field.
bool search_focused(const MainView* v) {
  return v && v->focus == MainView::focus_search && v->header.search_shown();
}
bool find_focused(const MainView* v) { return v && v->find_has_focus(); }
bool notes_open() { return notes::status() == notes::status_open; }
bool notes_failed() { return notes::status() == notes::status_failed; }

// The general obstacles come first, in the order the user has to clear them: no note, a locked
// note, the keys elsewhere. Only when none applies is the command's own `text` given.
void standard_refusal(std::u16string* out, AppWindow* w, const char16_t* text) {
  MainView* v = view_of(w);
  if (!v || !v->shown_editor())
    say(out, u"No note is open.");
  else if (v->shown_note_locked())
    say(out, u"This note is locked. Click it and enter its password first.");
  else if (v->editor_has_focus())
    say(out, text);
  else
    say(out, u"Click in the note to edit it.");
}

void loading_refusal(std::u16string* out) {
  say(out, notes_failed() ? u"The notes could not be opened. See Help ▸ Show Logs…."
                          : u"The notes are still loading.");
}

void opening_refusal(std::u16string* out) {
  say(out, notes_failed() ? u"The notes could not be opened." : u"The notes are still opening.");
}

// The label is cleared first, so each early return leaves it empty rather than stale. The last
// group of the stack gives the name, which is translated before it goes into the translated frame:
// a group named "Paste" reads "Undo Paste".
void undo_label(std::u16string* out, AppWindow* w, bool redo) {
  if (!out) return;
  out->clear();
  editor::Editor* e = focused(w);
  if (!e || e->read_only()) return;
  const auto& groups = redo ? e->undo_stack().redo : e->undo_stack().undo;
  if (groups.empty() || groups.back().name.empty()) return;
  const std::string name = to_utf8(tr_wstring(groups.back().name));
  *out = to_utf16(redo ? tr_format("Redo %s", name.c_str()) : tr_format("Undo %s", name.c_str()));
}

// The search and find fields take text alone, so for them the clipboard must hold text, while the
// editor accepts whatever counts as pasteable.
bool paste_enabled(AppWindow* w) {
  MainView* v = view_of(w);
  if (!v) return false;
  // Until the owner's targets come (just after start), the paste asks the owner itself.
  if (v->focused_editor()) return clipboard_has_pasteable() || clipboard_offers_unknown();
  if (search_focused(v) || find_focused(v))
    return clipboard_has_text() || clipboard_offers_unknown();
  return false;
}

// When an editor or a field could take the paste, the clipboard must be the obstacle. Otherwise
// standard_refusal looks for the reason in the note's state.
void paste_refusal(std::u16string* out, AppWindow* w) {
  MainView* v = view_of(w);
  if (!v)
    say(out, u"No note is open.");
  else if (v->focused_editor() || search_focused(v) || find_focused(v))
    say(out, u"The clipboard holds no text.");
  else
    standard_refusal(out, w, u"The clipboard holds no text.");
}

void run_paste(AppWindow* w) {
  if (MainView* v = view_of(w)) paste_into_view(*v, paste_source());
}

// With the keys outside the editor and both fields, the command means the list of notes, which
// must be ready. The search field is ruled out before that, so that selecting all while typing
// there does not select notes.
bool select_all_enabled(AppWindow* w) {
  MainView* v = view_of(w);
  if (!v) return false;
  if (v->editor_has_focus() || find_focused(v)) return true;
  if (search_focused(v)) return false;
  return v->notes_ready();
}

// One command does two things: find in the note where that is available, else the search of the
// list. The second is held back while the editor or the find field has the keys.
bool find_enabled(AppWindow* w) {
  MainView* v = view_of(w);
  if (!v) return false;
  return v->find_available() || (v->notes_ready() && !v->editor_has_focus() && !find_focused(v));
}

// A locked note with the keys is told apart here; any other refusal is put down to the notes not
// being ready.
void find_refusal(std::u16string* out, AppWindow* w) {
  MainView* v = view_of(w);
  if (v && v->editor_has_focus() && v->shown_note_locked())
    say(out, u"This note is locked. Click it and enter its password first.");
  else
    loading_refusal(out);
}

bool find_available(AppWindow* w) {
  MainView* v = view_of(w);
  return v && v->find_available();
}

// Availability is asked again here, so running the command in a state where it is disabled does
// nothing.
void run_find(AppWindow* w, std::int32_t code) {
  if (MainView* v = view_of(w); v && v->find_available()) v->find_action(code);
}

void find_refusal_text(std::u16string* out, AppWindow* w) {
  standard_refusal(out, w, u"Find in the note works with the note's text in front.");
}

void select_refusal(std::u16string* out, AppWindow* w) {
  standard_refusal(out, w, u"Select some text first.");
}

// A null argument asks can_export for the answer alone; export_refusal calls the same method with
// a string to get the reason, so test and text come from one place.
bool export_enabled(AppWindow* w) {
  MainView* v = view_of(w);
  return v && v->can_export(nullptr);
}

void export_refusal(std::u16string* out, AppWindow* w) {
  MainView* v = view_of(w);
  if (!v)
    say(out, u"No note is open.");
  else if (out)
    v->can_export(out);
}

const AppCommand kSaveCommands[] = {
    {"save", [](AppWindow*) { return notes_open() && notes::has_unsaved_edits(); }, nullptr,
     [](int, AppWindow*) { notes::flush_edits(); },
     [](std::u16string* out, AppWindow*) {
       say(out, notes_failed() ? u"The notes could not be opened. See Help ▸ Show Logs…."
                               : u"No note is open.");
     },
     nullptr},
    {"create-sample-notes", [](AppWindow*) { return notes_open(); }, nullptr,
     [](int window, AppWindow* record) { create_sample_notes(window, record); },
     [](std::u16string* out, AppWindow*) { loading_refusal(out); }, nullptr},
};

// The run functions test their conditions again instead of relying on the enabled test having just
// been made. Undo and redo also fill the last field, which gives their changing label.
const AppCommand kEditCommands[] = {
    {"undo",
     [](AppWindow* w) {
       editor::Editor* e = focused(w);
       return e && !e->undo_stack().undo.empty();
     },
     nullptr,
     [](int, AppWindow* w) {
       if (editor::Editor* e = focused(w)) e->undo();
     },
     [](std::u16string* out, AppWindow* w) { standard_refusal(out, w, u"There is nothing to undo."); },
     [](std::u16string* out, AppWindow* w) { undo_label(out, w, false); }},
    {"redo",
     [](AppWindow* w) {
       editor::Editor* e = focused(w);
       return e && !e->undo_stack().redo.empty();
     },
     nullptr,
     [](int, AppWindow* w) {
       if (editor::Editor* e = focused(w)) e->redo();
     },
     [](std::u16string* out, AppWindow* w) { standard_refusal(out, w, u"There is nothing to redo."); },
     [](std::u16string* out, AppWindow* w) { undo_label(out, w, true); }},
    {"cut", [](AppWindow* w) { return selection_in(focused(w)); }, nullptr,
     [](int, AppWindow* w) {
       editor::Editor* e = focused(w);
       // The selection is deleted only once the clipboard has taken the copy; otherwise a failed
       // copy would lose the text.
       if (selection_in(e) && copy_selection(*view_of(w), *e)) e->delete_selection(u"Cut");
     },
     select_refusal, nullptr},
    {"copy",
     [](AppWindow* w) { return has_focus(w) && selection_in(view_of(w)->shown_editor()); }, nullptr,
     [](int, AppWindow* w) {
       if (has_focus(w)) copy_selection(*view_of(w), *view_of(w)->shown_editor());
     },
     select_refusal, nullptr},
    {"paste", paste_enabled, nullptr, [](int, AppWindow* w) { run_paste(w); }, paste_refusal,
     nullptr},
    {"delete", [](AppWindow* w) { return selection_in(focused(w)); }, nullptr,
     [](int, AppWindow* w) {
       if (editor::Editor* e = focused(w); selection_in(e)) e->delete_selection(u"Delete");
     },
     select_refusal, nullptr},
    {"select-all", select_all_enabled, nullptr,
     [](int, AppWindow* w) {
       MainView* v = view_of(w);
       if (!v) return;
       // The order follows select_all_enabled: the note's text, then the find field, then the list
       // of notes, with the search field left out.
       if (has_focus(w))
         v->shown_editor()->select_all();
       else if (find_focused(v))
         v->find_select_all();
       else if (!search_focused(v) && v->notes_ready())
         v->select_all_notes();
     },
     [](std::u16string* out, AppWindow* w) {
       // search_focused accepts a null view, so a window without one gets the loading text.
       if (search_focused(view_of(w)))
         say(out, u"The search field cannot select its text yet.");
       else
         loading_refusal(out);
     },
     nullptr},
    {"find", find_enabled, nullptr,
     [](int, AppWindow* w) {
       MainView* v = view_of(w);
       if (!v) return;
       // Find in the note goes first; find_enabled can then only be true on account of the list's
       // search.
       if (v->find_available())
         v->find_action(1);
       else if (find_enabled(w))
         v->toggle_list_search();
     },
     find_refusal, nullptr},
    {"paste-and-match-style", [](AppWindow* w) { return focused(w) && clipboard_has_text(); },
     nullptr,
     [](int, AppWindow* w) {
       if (editor::Editor* e = focused(w)) {
         // Reads the plain text alone and goes round the plan, so neither Markdown nor HTML is
         // looked at. An empty answer leaves the note untouched.
         const std::u16string text = paste_source().text();
         if (!text.empty()) e->paste_text(text, u"Paste");
       }
     },
     paste_refusal, nullptr},
    {"copy-as-markdown",
     [](AppWindow* w) { return has_focus(w) && selection_in(view_of(w)->shown_editor()); }, nullptr,
     [](int, AppWindow* w) {
       if (!has_focus(w)) return;
       MainView* view = view_of(w);
       const std::u16string markdown = view->shown_editor()->selection_markdown();
       // The note's protected state goes along with the text, as it does in copy_selection.
       if (!markdown.empty()) clipboard_set_text(markdown, view->shown_note_protected());
     },
     select_refusal, nullptr},
    {"find-and-replace", find_available, nullptr, [](int, AppWindow* w) { run_find(w, 12); },
     find_refusal_text, nullptr},
    {"find-next", find_available, nullptr, [](int, AppWindow* w) { run_find(w, 2); },
     find_refusal_text, nullptr},
    {"find-previous", find_available, nullptr, [](int, AppWindow* w) { run_find(w, 3); },
     find_refusal_text, nullptr},
    {"use-selection-for-find", find_available, nullptr, [](int, AppWindow* w) { run_find(w, 7); },
     find_refusal_text, nullptr},
    {"jump-to-selection", has_focus, nullptr,
     [](int, AppWindow* w) {
       if (has_focus(w)) view_of(w)->center_caret();
     },
     [](std::u16string* out, AppWindow* w) { standard_refusal(out, w, u""); }, nullptr},
};

// The exports and print share export_enabled and its refusal, and test it again when run, before
// the view is used.
const AppCommand kFileCommands[] = {
    {"open", [](AppWindow*) { return notes_open(); }, nullptr,
     [](int window, AppWindow*) { show_open_dialog(window); },
     [](std::u16string* out, AppWindow*) { opening_refusal(out); }, nullptr},
    {"clear-recent", [](AppWindow*) { return !recent_file_list().empty(); }, nullptr,
     [](int, AppWindow*) { clear_recent_files(); },
     [](std::u16string* out, AppWindow*) { say(out, u"No recent files."); }, nullptr},
    {"export", export_enabled, nullptr,
     [](int, AppWindow* w) {
       if (export_enabled(w)) view_of(w)->export_dialog(false);
     },
     export_refusal, nullptr},
    {"export-markdown", export_enabled, nullptr,
     [](int, AppWindow* w) {
       if (export_enabled(w)) view_of(w)->export_dialog(true);
     },
     export_refusal, nullptr},
    {"share",
     [](AppWindow* w) {
       MainView* v = view_of(w);
       return v && v->can_share(nullptr);
     },
     nullptr,
     [](int, AppWindow* w) {
       if (MainView* v = view_of(w); v && v->can_share(nullptr)) v->share_menu();
     },
     [](std::u16string* out, AppWindow* w) {
       MainView* v = view_of(w);
       if (!v)
         say(out, u"Select a note to share.");
       else if (out)
         v->can_share(out);
     },
     nullptr},
    {"page-setup", [](AppWindow*) { return true; }, nullptr,
     [](int window, AppWindow*) { show_page_setup(window); }, nullptr, nullptr},
    {"print", export_enabled, nullptr,
     [](int, AppWindow* w) {
       if (export_enabled(w)) view_of(w)->print_note();
     },
     export_refusal, nullptr},
};

}  // namespace

namespace {

// What `plan` comes to in the shown note: the parsed Markdown, else the HTML's Markdown
// (its pictures placed) when it says more than the text, else the text. Whether anything was
// pasted.
bool land_paste(MainView& view, Memo& memo, PastePlan plan,
                std::shared_ptr<PasteProgress> progress) {
  // The plan's Markdown: cut already when a worker made it.
  const auto markdown = [&plan]() -> Pasted {
    // Moves the blocks out of the plan, so it may be called only once; each path below that calls
    // it returns straight after. Slices from a worker take precedence over the single list.
    if (!plan.block_runs.empty()) return std::move(plan.block_runs);
    return std::move(plan.blocks);
  };
  if (plan.markdown_text) {
    paste_into_note(view, markdown(), u"Paste", std::move(progress));
    return true;
  }
  if (plan.html) {
    core::html::Imported& imported = *plan.html;
    // Only the first reshaped table is reported, so a paste shows at most one such message however
    // many tables it held.
    if (!imported.reshaped.empty())
      if (ShellOps* ops = shell())
        ops->message(view.window_id, wtr(u"Paste"), reshaped_table_text(imported.reshaped.front()),
                     false);
    const bool has_images = !imported.images.empty();
    if (has_images && memo.has_image()) {
      // One empty string for each image: with the placeholders replaced by nothing, what remains
      // shows whether the HTML has any text of its own. If it has none and the clipboard holds an
      // image, that image is pasted instead of a link to its address. When that fails, the links
      // below are still tried.
      std::vector<std::u16string> nothing(imported.images.size());
      if (blank(replace_placeholders(imported.markdown, imported.images, nothing))) {
        if (const auto png = memo.png(); png && view.paste_data(png->bytes, png->mime_type))
          return true;
      }
    }
    if (has_images) {
      // Pictures named by file addresses come in only with HTML from no web page: a page must
      // not pull a picture of this computer into the note.
      std::optional<bool> local_files;
      // Runs parallel to `imported.images`. The origin is asked at most once, and only when the
      // first file address turns up.
      std::vector<bool> local;
      for (const auto& image : imported.images) {
        // The length is tested first, so the five indexed reads stay in range. Setting bit 0x20
        // turns an ASCII capital into its small letter ('F' is 0x46 and becomes 0x66), so "FILE:"
        // matches as "file:" does.
        const bool file = image.src.size() >= 5 && (image.src[0] | 0x20) == u'f' &&
                          (image.src[1] | 0x20) == u'i' && (image.src[2] | 0x20) == u'l' &&
                          (image.src[3] | 0x20) == u'e' && image.src[4] == u':';
        if (file && !local_files)
          local_files = html_may_read_local_files(memo.source().html_origin(), plan.html_source);
        // `local_files` is read only when `file` is true, and the lines above have filled it by
        // then.
        local.push_back(file && *local_files);
      }
      // Files are read off this thread: the text goes in once they are.
      if (MainView::EditorSlot* slot = view.shown_slot();
          slot && std::find(local.begin(), local.end(), true) != local.end()) {
        // `imported` is moved from here, so nothing below may use it and the function must return.
        view.paste_html_later(*slot, std::move(imported), std::move(local), u"Paste");
        return true;
      }
      // Built in the order of the images, because replace_placeholders matches the two lists by
      // index.
      std::vector<std::u16string> links;
      links.reserve(imported.images.size());
      for (const auto& image : imported.images)
        links.push_back(view.attach_image_link(image.src, image.alt, false));
      const std::u16string markdown =
          replace_placeholders(imported.markdown, imported.images, links);
      if (!blank(markdown)) {
        // This Markdown is parsed here and not in the plan, since it is complete only once the
        // view has supplied the links.
        paste_into_note(view, core::dialect::parse_pasted(markdown), u"Paste", std::move(progress));
        return true;
      }
    } else if (plan.html_says_more) {
      paste_into_note(view, markdown(), u"Paste", std::move(progress));
      return true;
    }
  }
  // Reached when the HTML was missing, came to nothing or said no more than the text. Returning
  // false lets paste_into_view check whether the clipboard failed to answer.
  if (plan.text.empty()) return false;
  paste_into_note(view, std::move(plan.text), u"Paste", std::move(progress));
  return true;
}

}  // namespace

// Works on its arguments alone, which is what lets a worker run it. Text that reads as Markdown
// settles the matter and the HTML is dropped unread.
PastePlan plan_paste(std::u16string text, std::optional<std::string> html) {
  PastePlan plan;
  plan.markdown_text = !text.empty() && core::dialect::looks_like_markdown(text);
  if (plan.markdown_text) {
    plan.blocks = core::dialect::parse_pasted(text);
  } else if (html) {
    plan.html = core::html::to_markdown(to_utf16(*html));
    const std::u16string& markdown = plan.html->markdown;
    if (plan.html->images.empty()) {
      // White space at the ends is ignored: Markdown "hi" with a line end against the text "hi"
      // says no more, and the plain text is pasted. Markdown "**hi**" against "hi" differs, so it
      // is parsed and pasted.
      plan.html_says_more = !blank(markdown) && trimmed(markdown) != trimmed(text);
      if (plan.html_says_more) plan.blocks = core::dialect::parse_pasted(markdown);
    } else {
      // With pictures the blocks stay empty, as the links are still to come. The HTML itself is
      // kept because land_paste needs it to decide whether local files may be read.
      plan.html_source = std::move(*html);
    }
  }
  // Moved last, since the tests above still read it.
  plan.text = std::move(text);
  return plan;
}

PasteSource& clipboard_paste_source() {
  static ClipboardSource source;
  return source;
}

// Each step that fails falls through to the next rendering, so a clipboard that offers files or an
// image the view does not take can still paste as text.
bool paste_into_editor(MainView& view, editor::Editor& editor, PasteSource& source) {
  Memo memo(source);
  if (const auto markdown = source.markdown(); markdown && !markdown->empty()) {
    view.paste_copied_attachments(*markdown);
    editor.paste_markdown(to_utf16(*markdown), u"Paste");
    return true;
  }
  if (source.has_files() && view.paste_files(source.files())) return true;
  // An image beside text or Markdown is passed over here; the text and HTML steps decide then.
  if (memo.has_image() && !source.has_markdown() && !source.has_text()) {
    if (const auto png = memo.png(); png && view.paste_data(png->bytes, png->mime_type))
      return true;
  }
  // The text and the HTML: converted here when small, else on a worker, the note waiting.
  std::string bytes = source.text_bytes();
  std::optional<std::string> html;
  std::u16string text;
  // Measured in bytes of UTF-8, before any conversion, so that a big text costs no conversion on
  // this thread.
  bool big = bytes.size() >= kBigPasteBytes;
  if (!big) text = clipboard_lf(to_utf16(bytes));
  // A big text has not been tested for Markdown, so its HTML is fetched in any case and plan_paste
  // drops it if it is not needed. For a small text that reads as Markdown, the HTML is never asked
  // for.
  if (big || !core::dialect::looks_like_markdown(text)) {
    // Read as given; what HTML it holds is found here when small, else on the worker.
    html = source.html_data();
    // Big HTML sends a small text to the worker as well. The text converted above is then left
    // unused and the worker gets `bytes`, which is still whole.
    big = big || (html && html->size() >= kBigPasteBytes);
    if (html && !big) html = clipboard_html_from_data(*html);
  }
  if (!big) return land_paste(view, memo, plan_paste(std::move(text), std::move(html)), nullptr);
  // Whether the HTML stands for a picture the clipboard holds is asked now, of this owner.
  const bool has_image = memo.has_image();
  plan_paste_later(view, std::move(bytes), std::move(html),
                   [&view, has_image](PastePlan plan, std::shared_ptr<PasteProgress> progress) {
                     // The Memo above is gone by the time this runs, so a new one is made with the
                     // image answer taken at the time of the paste. `view` is held by reference
                     // and must still exist then.
                     Memo later(paste_source(), has_image);
                     land_paste(view, later, std::move(plan), std::move(progress));
                   });
  // True here means the paste has been handed over, not that anything is in the note yet.
  return true;
}

bool paste_into_view(MainView& view, PasteSource& source) {
  source.take_unanswered();  // counts this paste's questions alone
  bool pasted = false;
  if (editor::Editor* e = view.focused_editor()) {
    pasted = paste_into_editor(view, *e, source);
  } else if (search_focused(&view) || find_focused(&view)) {
    // The fields take plain text only; an empty answer counts as nothing pasted.
    const std::u16string text = source.text();
    pasted = !text.empty();
    if (pasted && search_focused(&view))
      view.paste_into_search(text);
    else if (pasted)
      view.find_paste(text);
  } else {
    // Nothing here has the keys, so no question was asked and no bar is due.
    return false;
  }
  ShellOps* ops = shell();
  // A clipboard that answered but held nothing useful ends quietly; the bar is only for questions
  // left without an answer.
  if (pasted || source.take_unanswered() == 0 || !ops) return pasted;
  const int window = view.window_id;
  ops->show_bar(window, wtr(u"The clipboard did not answer in time, so nothing was pasted."),
                wtr(u"Retry"), [window] {
                  // The bar may outlast the view, so the view is looked up again by its window id.
                  // Retry runs the whole paste anew: success hides the bar, and another silence
                  // shows it again.
                  MainView* again = window_view(window);
                  if (again && paste_into_view(*again, paste_source()))
                    if (ShellOps* bar = shell()) bar->hide_bar(window);
                });
  return false;
}

// The attachments are remembered with the same Markdown that is offered to the clipboard, the
// counterpart of paste_copied_attachments in paste_into_editor. Cut waits for the result before it
// deletes.
bool copy_selection(MainView& view, editor::Editor& editor) {
  const core::exp::SelectionFormats formats = editor.selection_formats();
  view.remember_copied_attachments(formats.markdown);
  return clipboard_copy_rich(formats, view.shown_note_protected());
}

// The tables are constants that last as long as the program, so pointers into them stay valid
// after registration.
void register_save_commands() { register_commands(kSaveCommands, std::size(kSaveCommands)); }
void register_edit_commands() { register_commands(kEditCommands, std::size(kEditCommands)); }
void register_file_commands() { register_commands(kFileCommands, std::size(kFileCommands)); }

namespace mainview_testing {
// Does not take ownership; see paste_source_override for how long the source must live.
void set_paste_source(PasteSource* source) { paste_source_override() = source; }
}  // namespace mainview_testing

}  // namespace wren
