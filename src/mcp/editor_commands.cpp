// The commands that act on the note windows: open_note, selection, and the wait for the main
// editor to show a note that create_note shares. Every wait is a chain of one-shot timers, so
// the user keeps working in the windows meanwhile.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "core/script/change.hpp"
#include "editor/editor.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "mcp/channel.hpp"
#include "mcp/note_access.hpp"

namespace wren::mcp::cmd {

using wrenwin::JsonValue;

namespace {

// Milliseconds follow_editor may spend from the first selection on. These four are read at each
// use and can be replaced by set_editor_waits.
std::atomic<std::int64_t> show_wait_ms{4000};
// Least time between two attempts to select the note again. With polls 50 ms apart, the ninth one,
// at 450 ms, is the first past 400.
std::atomic<std::int64_t> reselect_ms{400};
std::atomic<std::int64_t> poll_ms{50};
std::atomic<std::int64_t> detached_wait_ms{3000};

// Milliseconds on the steady clock, so setting the system time neither cuts a wait short nor
// stretches it. Only differences between two values mean anything.
std::uint64_t ticks() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Both ids are raised to upper case, so a difference in case does not count.
bool shows(const MainView& view, const std::string& id) {
  return core::ascii_upper(shown_note_id(view)) == core::ascii_upper(id);
}

MainView* main_view() { return window_view(main_window()); }

void activate_window(int window) {
  if (ShellOps* ops = shell()) ops->activate(window);
}

// State of one wait for a detached window, shared by the timers that follow one another. It holds
// the unfinished answer, which is moved out once, with the reply; deadline is in ticks().
struct DetachedWait {
  std::string id;
  JsonValue answer;
  std::uint64_t deadline = 0;
  Reply reply;
};

// Looks once, then either sets a timer for the next look or replies. Running out of time is no
// error: "open" then carries whatever open_state says of the note.
void poll_detached(std::shared_ptr<DetachedWait> wait) {
  bool found = false;
  for (const EditorWindow& window : editor_windows())
    if (std::string_view(window.kind) == "detached" && shows(*window.view, wait->id)) found = true;
  if (!found && ticks() < wait->deadline) {
    run_after_delay(poll_ms, [wait] { poll_detached(wait); });
    return;
  }
  put(wait->answer, "open", found ? json_string("detached") : open_state(wait->id));
  wait->reply(std::move(wait->answer));
}

// Built afresh from the live document, so the indexes fit the text as it is now.
std::vector<core::script::Paragraph> paragraphs_of(const OpenEditor& open) {
  return core::script::paragraphs(open.editor->document(), drawing_of(open.attachments));
}

}  // namespace

// Calls done at once, before returning, when the note is already shown; otherwise done comes from
// follow_editor, possibly much later. Callers must be ready for both.
void show_in_main_window(const std::string& id, bool trashed, bool activate,
                         std::function<void(bool)> done) {
  const int main = main_window();
  MainView* view = window_view(main);
  if (view == nullptr) refuse("open_note: the main window is not open (only note windows are).");
  if (activate) activate_window(main);
  if (shows(*view, id)) {
    done(true);
    return;
  }
  view->show_note(id, trashed);
  const std::uint64_t now = ticks();
  // The selection just made counts as the latest one, so the first repeat has to wait its full
  // time.
  follow_editor(id, trashed, now + static_cast<std::uint64_t>(show_wait_ms.load()), now, 0,
                std::move(done));
}

// One look at the main window per call; the state travels in the arguments from timer to timer.
// The window is looked up each time because it may have closed in between, which ends the wait
// with false.
void follow_editor(const std::string& id, bool trashed, std::uint64_t deadline,
                   std::uint64_t last_selection, int count, std::function<void(bool)> done) {
  MainView* view = main_view();
  if (view == nullptr) {
    done(false);
    return;
  }
  if (shows(*view, id)) {
    // The note must be seen on six looks in a row. The first is immediate, so at 50 ms a poll that
    // takes about 250 ms, and a single look at another note starts the count again.
    if (++count >= 6) {
      done(true);
      return;
    }
  } else {
    // The user picked another note meanwhile: select ours again, but not on every poll.
    const std::uint64_t now = ticks();
    if (now - last_selection > static_cast<std::uint64_t>(reselect_ms.load())) {
      view->show_note(id, trashed);
      last_selection = now;
    }
    count = 0;
  }
  if (ticks() < deadline) {
    run_after_delay(poll_ms, [id, trashed, deadline, last_selection, count, done] {
      follow_editor(id, trashed, deadline, last_selection, count, done);
    });
    return;
  }
  // Time is up: one last look decides, and here a single sighting is enough.
  MainView* last = main_view();
  done(last != nullptr && shows(*last, id));
}

void open_note(const Args& args, Reply reply) {
  const std::string zguid = args.require_string("zguid");
  const std::string where = args.opt_one_of("window", {"main", "detached"}).value_or("main");
  const bool activate = args.opt_bool("activate").value_or(false);
  store_then(reply, [zguid, where, activate, reply](core::NoteStore* store) -> UiStep {
    const std::string id = resolve_zguid(*store, zguid);
    // The row is copied into the window step below, which therefore needs no store.
    std::optional<core::NoteListItem> row = store->item(id);
    if (!row) refuse(no_note_text(core::ascii_upper(id)));
    return [id, row = *row, where, activate, reply] {
      JsonValue answer = json_object();
      put(answer, "zguid", core::ascii_upper(id));
      put(answer, "title", row.locked ? row.display_title() : row.title);
      put(answer, "window", where);
      if (where == "detached") {
        open_note_in_window(id);
        if (activate) {
          for (int window : window_ids()) {
            MainView* view = window_view(window);
            if (view != nullptr && view->detached_note_id() == id) activate_window(window);
          }
        }
        // Built last, so the wait's time starts after the window was asked for and activated.
        auto wait = std::make_shared<DetachedWait>(
            DetachedWait{id, std::move(answer),
                         ticks() + static_cast<std::uint64_t>(detached_wait_ms.load()), reply});
        run_after_delay(0, [wait] { poll_detached(wait); });
        return;
      }
      // Shared because std::function needs a copyable callable and follow_editor copies done into
      // each timer; all copies fill the same answer.
      auto shared = std::make_shared<JsonValue>(std::move(answer));
      show_in_main_window(id, row.trashed, activate, [shared, reply](bool shown) {
        put(*shared, "shown", shown);
        if (!shown)
          put(*shared, "note", "the note was selected but its editor did not load within 4 s.");
        reply(std::move(*shared));
      });
    };
  });
}

// Returns at most 4000 UTF-16 units of the selection. If unit 3999 of a longer text is the first
// half of a pair, the cut moves back to 3999 units.
std::string selection_text(std::u16string_view text) {
  std::size_t cut = std::min<std::size_t>(text.size(), 4000);
  // Never half a pair: the lone half would come back as a character the note does not hold.
  if (cut == 4000 && text.size() > cut && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
  std::u16string kept(text.substr(0, cut));
  // Object replacement characters go after the cut, so the result can be shorter than the limit.
  kept.erase(std::remove(kept.begin(), kept.end(), u'\uFFFC'), kept.end());
  return to_utf8(kept);
}

// Sets a selection if the arguments ask for one, then describes the one in force; without such
// arguments it only reads. Positions and lengths count UTF-16 units.
void select_and_describe(const OpenEditor& open, const Args& args, Reply reply) {
  editor::Editor& editor = *open.editor;
  const std::u16string text = editor.plain_text();
  const auto n = static_cast<std::int64_t>(text.size());
  if (args.has("location") || args.has("length") || args.has("paragraph")) {
    std::int64_t start = 0;
    std::int64_t end = 0;
    if (const std::optional<std::int64_t> index = args.opt_int("paragraph", 0)) {
      if (args.has("location") || args.has("length"))
        refuse("selection: give \"paragraph\" or \"location\"/\"length\", not both.");
      const std::vector<core::script::Paragraph> list = paragraphs_of(open);
      if (*index >= static_cast<std::int64_t>(list.size()))
        refuse("selection: the note has " + std::to_string(list.size()) +
               " paragraphs; there is no paragraph " + std::to_string(*index) + ".");
      start = list[static_cast<std::size_t>(*index)].start;
      end = list[static_cast<std::size_t>(*index)].end;
    } else {
      // With "length" alone the range begins where the current selection does; with "location"
      // alone it is a bare caret.
      start = args.opt_int("location", 0).value_or(editor.selection().start());
      const std::int64_t length = args.opt_int("length", 0).value_or(0);
      // A start equal to the text's length is allowed and puts the caret at the very end.
      if (start > n)
        refuse("selection: \"location\" " + std::to_string(start) +
               " is past the end of the note (" + std::to_string(n) + " characters).");
      // Cut at the end of the text: location 10 and length 500 in a note of 100 give 10 to 100.
      end = std::min(n, start + length);
    }
    const bool scroll = args.opt_bool("scroll").value_or(true);
    // As the user's own selection: the next key typed starts a new undo step and replaces it.
    editor.set_selection(static_cast<std::int32_t>(start), static_cast<std::int32_t>(end), true);
    if (scroll)
      editor.scroll_range_into_view(static_cast<std::int32_t>(start),
                                    static_cast<std::int32_t>(end));
  } else if (args.has("scroll")) {
    refuse("selection: \"scroll\" goes with a selection to set (\"location\" or \"paragraph\").");
  }

  // Read back from the editor, so the answer tells what it holds and not what was asked for.
  const core::edit::Selection& now = editor.selection();
  // The caret lies before the anchor in a selection made backwards, hence the sorting.
  const std::int32_t lo = std::min(now.anchor, now.caret);
  const std::int32_t hi = std::max(now.anchor, now.caret);
  JsonValue answer = json_object();
  put(answer, "zguid", core::ascii_upper(shown_note_id(*open.view)));
  put(answer, "window", open.kind);
  put(answer, "location", lo);
  put(answer, "length", hi - lo);
  put(answer, "text",
      lo < hi && hi <= n ? selection_text(std::u16string_view(text).substr(
                               static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo)))
                         : std::string());
  JsonValue paragraph = json_null();
  for (const core::script::Paragraph& p : paragraphs_of(open)) {
    // Both ends count, so a caret at a paragraph's end still belongs to it. The start of the
    // selection decides, and the first match wins.
    if (p.start <= lo && lo <= p.end) {
      paragraph = JsonValue(static_cast<double>(p.index));
      break;
    }
  }
  put(answer, "paragraph", std::move(paragraph));
  put(answer, "text_length", n);
  reply(std::move(answer));
}

void selection(const Args& args, Reply reply) {
  if (const std::optional<std::string> zguid = args.opt_string("zguid")) {
    if (std::optional<OpenEditor> open = find_editor(trim_text(*zguid))) {
      select_and_describe(*open, args, std::move(reply));
      return;
    }
    // The id is resolved before the refusal, so the advice to open the note is given only for an
    // id that resolve_zguid accepts.
    store_then(reply, [zguid = *zguid](core::NoteStore* store) -> UiStep {
      const std::string id = resolve_zguid(*store, zguid);
      return [id] {
        refuse("selection: the note " + core::ascii_upper(id) +
               " is not open in an editor (open_note opens it).");
      };
    });
    return;
  }
  std::optional<OpenEditor> front = front_editor();
  if (!front) refuse("selection: no note is open in an editor.");
  select_and_describe(*front, args, std::move(reply));
}

}  // namespace wren::mcp::cmd

namespace wren::mcp::mcp_testing {
// All four are plain integers, so swapped arguments would compile unnoticed. A wait under way
// takes up new poll and reselect times but keeps its deadline.
void set_editor_waits(std::int64_t show_ms, std::int64_t reselect, std::int64_t poll,
                      std::int64_t detached_ms) {
  cmd::show_wait_ms = show_ms;
  cmd::reselect_ms = reselect;
  cmd::poll_ms = poll;
  cmd::detached_wait_ms = detached_ms;
}
}  // namespace wren::mcp::mcp_testing
