// Links in notes: note links open notes, web and mail links go to the system's handler, links
// to files and programs are refused; and the "Link" sheet of the shown note.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "core/edit/link_question.hpp"
#include "core/edit/links.hpp"
#include "core/store/note_link.hpp"
#include "core/store/note_store.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/file_manager.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "mainview/link_policy.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"

namespace wren {

namespace {

// A function-local static, so it exists by its first use whatever the order of static
// initialisation. It is empty until set_beeper fills it, and warning_beep then calls it in place
// of the display's own beep.
std::function<void()>& beeper() {
  static std::function<void()> fn;
  return fn;
}

constexpr char16_t kOpenLink[] = u"Open Link";

// Hands the link to its scheme's program, first asking the person when the scheme is not one
// that only shows a page or starts a mail; `after` runs once the link has been handed over.
// A link no program could be given is refused with the reason.
void hand_over_link(int window, const std::u16string& link, std::function<void()> after) {
  ShellOps* ops = shell();
  // Measured in UTF-8 bytes, the form launch_uri passes on, not in UTF-16 units: 50,000 Chinese
  // characters of three bytes each count as 150,000. The check comes before the question, so
  // nobody is asked about a link that is refused anyway.
  if (to_utf8(link).size() > kLongestHandedLink) {
    if (ops)
      ops->message(window, wtr(kOpenLink),
                   wtr(u"This link is too long to open: the system hands at most 128 KB to "
                       u"another application."),
                   false);
    return;
  }
  // Serves both as the direct launch and as the answer to the question, hence the flag. It keeps
  // copies of the link and of `after`, since the answer may come after this function has returned.
  const auto launch = [link, after = std::move(after)](bool accepted) {
    if (!accepted) return;
    launch_uri(link);
    if (after) after();
  };
  if (opens_without_asking(link)) return launch(true);
  if (!ops) return;
  const std::u16string scheme = link_scheme(link);
  const std::string handler = scheme_handler_name(to_utf8(scheme));
  // The scheme comes from the note, so direction controls in it are made visible before it stands
  // in the question. The handler is looked up by the scheme as it is.
  const std::string shown_scheme = to_utf8(with_visible_bidi_controls(scheme));
  std::u16string detail =
      handler.empty()
          ? to_utf16(tr_format("Links beginning with “%s:” go to no application on this computer.",
                               shown_scheme.c_str()))
          : to_utf16(tr_format("Links beginning with “%s:” are opened by %s.", shown_scheme.c_str(),
                               handler.c_str()));
  detail += u"\n\n" + link_as_shown(link);
  ops->confirm(window, wtr(kOpenLink), wtr(u"Open this link with another application?"), detail,
               wtr(u"Open"), wtr(u"Cancel"), launch);
}

// Runs `open` when the link's text names no other address than the link's own; otherwise asks
// first, naming both, with Cancel as the answer Return gives. Asked from a form (`from_form`),
// the question comes over the form at once, where the person is looking.
void open_if_as_shown(int window, const std::u16string& link, const core::edit::LinkText& shown,
                      std::function<void()> open, bool from_form = false) {
  const std::optional<core::edit::LinkQuestion> question = core::edit::link_question(shown, link);
  if (!question) return open();
  ShellOps* ops = shell();
  // Without a shell there is nowhere to ask, and a link whose text names another address stays
  // closed rather than opening unasked.
  if (!ops) return;
  std::u16string addresses;
  // Each address stands between U+2066 and U+2069, a left-to-right isolate, so right-to-left
  // letters in one cannot reorder the others or the sentence around them. The comma stays outside
  // the isolates.
  for (const std::u16string& address : question->shown)
    addresses += (addresses.empty() ? u"\u2066" : u", \u2066") + address + u"\u2069";
  const std::u16string detail =
      link_as_shown(link) + u"\n\n" + to_utf16(tr_format("Its text shows %s.", to_utf8(addresses).c_str()));
  auto answered = [open = std::move(open)](bool accepted) {
    if (accepted) open();
  };
  const std::u16string asked =
      wtr(u"This link opens a different address from the one its text shows:");
  if (from_form)
    ops->confirm_over_form(window, wtr(kOpenLink), asked, detail, wtr(u"Open"), wtr(u"Cancel"),
                           std::move(answered));
  else
    ops->confirm(window, wtr(kOpenLink), asked, detail, wtr(u"Open"), wtr(u"Cancel"),
                 std::move(answered));
}

}  // namespace

std::u16string normalize_web_address(std::u16string_view text) {
  std::u16string address = core::trim(text);
  if (address.empty()) return {};
  if (address.find(u"://") == std::u16string::npos && !address.starts_with(u"mailto:"))
    address = u"https://" + address;
  // A mail address has no host to check. The prefix alone is 7 characters long, so a bare
  // “mailto:” counts as empty.
  if (address.starts_with(u"mailto:")) return address.size() > 7 ? address : std::u16string();
  const std::size_t start = address.find(u"://") + 3;
  const std::size_t end = address.find_first_of(u"/?#", start);
  const std::u16string_view host =
      std::u16string_view(address).substr(start, end == std::u16string::npos ? end : end - start);
  if (host.empty() || host.find(u' ') != std::u16string_view::npos) return {};
  return address;
}

std::optional<std::u16string> external_link(std::u16string_view target) {
  std::u16string link(target);
  if (link.size() >= 4 && link.starts_with(u"www.")) link = u"http://" + link;
  const std::u16string scheme = link_scheme(link);
  // A path such as C:\notes reads like a link with a one-letter scheme, so schemes under two
  // letters are refused too.
  if (scheme.size() < 2 || scheme == u"file" || scheme == u"shell" || scheme == u"ms-settings")
    return std::nullopt;
  return link;
}

void launch_uri(const std::u16string& uri) {
  GdkDisplay* display = gdk_display_get_default();
  // Without a display the launch goes on with a null context. The context is a new reference,
  // released below once the launch call is back.
  GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
  // No handler for the scheme: nothing to tell the user.
  launch_external({.uri = to_utf8(uri), .context = G_APP_LAUNCH_CONTEXT(context)});
  if (context) g_object_unref(context);
}

void warning_beep() {
  if (beeper()) return beeper()();
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
}

namespace mainview_testing {
void set_beeper(std::function<void()> fn) { beeper() = std::move(fn); }
}  // namespace mainview_testing

// A note link is looked up on the store's worker and revealed; a target external_link turns down
// gets a message; the rest pass open_if_as_shown and then hand_over_link. Two questions can
// therefore follow each other, one about a differing address and one about the program.
void MainView::open_link(const std::u16string& target, const core::edit::LinkText& shown) {
  if (target.empty()) return;
  if (const auto link = core::NoteLink::parse(to_utf8(target))) {
    // `alive` expires with the view, so callbacks hold it weakly and test it before they touch
    // `this`. The store job uses nothing of the view, which may close during the lookup.
    std::weak_ptr<int> weak = alive;
    notes::with_store([this, weak, link = *link](core::NoteStore* store) {
      if (!store) return;
      std::optional<std::string> id = store->resolve(link);
      notes::post_to_ui([this, weak, id] {
        if (weak.expired()) return;
        ShellOps* ops = shell();
        if (!id) {
          if (ops) ops->message(window_id, wtr(kOpenLink), wtr(u"No note matches this wrenfolio:// link."), false);
          return;
        }
        // A window of its own shows one note: the main window shows the linked one.
        const int main = main_window();
        MainView* main_view = main && main != window_id ? window_view(main) : nullptr;
        if (main_view) {
          main_view->reveal_note(*id);
          if (ops) ops->activate(main);
          return;
        }
        reveal_note(*id);
        step_animations();
      });
    });
    return;
  }
  const std::optional<std::u16string> link = external_link(target);
  ShellOps* ops = shell();
  if (!link) {
    if (ops)
      ops->message(window_id, wtr(kOpenLink),
                   wtr(u"Wrenfolio does not open links to files or programs on this PC."), false);
    return;
  }
  std::weak_ptr<int> weak = alive;
  auto open = [this, weak, link = *link] {
    if (weak.expired()) return;
    hand_over_link(window_id, link, [this, weak] {
      ShellOps* shell_ops = shell();
      if (weak.expired() || !setting_bool("pref_open_link_in_bg", false) || !shell_ops ||
          !shell_ops->hwnd(window_id))
        return;
      // With pref_open_link_in_bg on, the window is activated again 0.6 s after the hand-over, so
      // a program that comes forward within that time ends up behind it.
      animator.after(0.6, [this, weak] {
        if (weak.expired()) return;
        if (ShellOps* later_ops = shell()) later_ops->activate(window_id);
      });
    });
  };
  open_if_as_shown(window_id, *link, shown, std::move(open));
}

// `at`, the link at the caret, decides the sheet: with one, its text and address are filled in,
// Remove Link is offered and Save replaces it; without one, Save makes a new link from the
// selection.
void MainView::edit_link() {
  EditorSlot* slot = shown_slot();
  editor::Editor* ed = focused_editor();
  ShellOps* ops = shell();
  if (!slot || !ed || !ops) return;
  const std::optional<core::edit::cmd::LinkAt> at = ed->link_at_caret();
  DialogSpec form;
  form.title = wtr(u"Link");
  DialogField title = DialogField::text("title", wtr(u"Title"), at ? at->text : ed->selected_text());
  title.tooltip = wtr(u"Link text");
  form.fields.push_back(std::move(title));
  form.fields.push_back(DialogField::text("url", wtr(u"URL"), at ? at->url : std::u16string()));
  form.fields.push_back(DialogField::button("open", u"", wtr(u"Open")));
  form.ok_text = wtr(u"Save");
  form.saves_typing = true;  // its Save writes the link into the note
  if (at) form.other_text = wtr(u"Remove Link");
  form.focus_key = "title";
  // Acts on the Open button alone and tries the address as typed now, before it is saved. It holds
  // the window's number rather than the view.
  form.on_change = [window = window_id](DialogValues& values, const std::string& key) {
    if (key != "open") return;
    const std::u16string address = normalize_web_address(values.text("url"));
    if (address.empty() || link_scheme(address) == u"file")
      warning_beep();
    else
      open_if_as_shown(
          window, address, core::edit::LinkText::whole(values.text("title")),
          [window, address] { hand_over_link(window, address, nullptr); }, true);
  };
  form.validate = [](const DialogValues& values) {
    return normalize_web_address(values.text("url")).empty()
               ? wtr(u"Enter a web address, such as https://example.com.")
               : std::u16string();
  };
  std::weak_ptr<int> weak = alive;
  show_form_over_note(form, [this, weak, slot_id = slot->id, at](
                                      DialogResult result, const DialogValues& values) {
    if (weak.expired() || result == DialogResult::cancel) return;
    // The note may have been closed, locked or made read-only while the sheet was up, so the slot
    // is looked up again by its id and the edit dropped if it no longer fits.
    EditorSlot* s = slot_by_id(slot_id);
    if (!s || !s->editor || s->locked || s->editor->read_only()) return;
    editor::Editor& editor = *s->editor;
    // Line breaks would end the link's paragraph: the link text keeps to one line.
    std::u16string text = core::trim(values.text("title"));
    for (char16_t& c : text)
      if (c == u'\n' || c == u'\r') c = u' ';
    const auto& blocks = editor.document().blocks;
    std::optional<core::edit::DocumentChange> change;
    if (result == DialogResult::ok) {
      const std::u16string address = normalize_web_address(values.text("url"));
      if (address.empty()) return;
      if (text.empty()) text = values.text("url");
      change = at ? core::edit::replace_link(blocks, at->start, at->end, text, address)
                  : core::edit::set_link(blocks, editor.selection(), address, text);
    } else if (at) {
      // Remove Link is a replacement with an empty address. If the title was emptied too, the
      // link's old text is put back, so the words stay in the note.
      change = core::edit::replace_link(blocks, at->start, at->end, text.empty() ? at->text : text,
                                        u"");
    }
    if (!change) return;
    editor.apply_change(std::move(*change));
    set_focus(focus_editor);
    step_animations();
  });
}

}  // namespace wren
