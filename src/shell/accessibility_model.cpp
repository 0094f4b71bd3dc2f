// The accessibility model of a window's canvas: every answer is read from the window's view at
// the moment it is asked, so nothing here goes stale while notes change.
#include "shell/accessibility_model.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <string_view>
#include <utility>

#include "app/core_hooks.hpp"
#include "core/edit/find.hpp"
#include "editor/editor.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"

namespace wren::uia {
namespace {

// A static inside the function is built on first use, so a window can register its origin without
// depending on the order in which globals are constructed.
std::map<std::int32_t, OriginFunction>& origins() {
  static std::map<std::int32_t, OriginFunction> map;
  return map;
}

// Listeners get the events of all windows and tell them apart by the id passed along. There is no
// way to remove one, so whatever it captures must last as long as the program.
std::vector<std::function<void(std::int32_t, TextEvent)>>& listeners() {
  static std::vector<std::function<void(std::int32_t, TextEvent)>> list;
  return list;
}

// Hooks into the editor's change notices once, however many listeners are added; a second observer
// would deliver the same event twice.
void ensure_observer() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  text::add_observer([](std::int32_t window, text::Change change) {
    TextEvent event;
    switch (change) {
      case text::Change::focus: event = TextEvent::focus; break;
      case text::Change::selection: event = TextEvent::selection; break;
      case text::Change::text: event = TextEvent::text; break;
      // Other kinds of change have no TextEvent. Returning here also keeps `event` from being read
      // without a value.
      default: return;
    }
    // A listener may add another; index so the walk survives the growth.
    for (std::size_t i = 0; i < listeners().size(); ++i) listeners()[i](window, event);
  });
}

// An empty function stored for the window counts as no origin, since calling an empty
// std::function throws.
bool origin_of(std::int32_t window, double& x, double& y, double& scale) {
  const auto it = origins().find(window);
  if (it == origins().end() || !it->second) return false;
  return it->second(x, y, scale);
}

// The rectangle that `bounds` gives in the view, on the screen; false where it gives none.
template <typename Bounds>
bool view_rect_on_screen(std::int32_t window, Bounds&& bounds, double& x, double& y,
                         double& width, double& height) {
  MainView* view = window_view(window);
  double ox = 0, oy = 0, s = 1, px, py, pw, ph;
  // The tests run left to right, so the rectangle is asked for last and the outputs stay untouched
  // on failure. With origin (100, 50) and scale 2, a view rectangle at (10, 20) sized 30 by 40
  // comes out at (120, 90) sized 60 by 80.
  if (!view || !origin_of(window, ox, oy, s) || !bounds(*view, px, py, pw, ph)) return false;
  x = ox + s * px, y = oy + s * py, width = s * pw, height = s * ph;
  return true;
}

// The starts hold one entry more than there are blocks, and the last one counts a break after the
// final block. Blocks "ab" and "c" give starts 0, 3, 5, hence length 4, the size of "ab\nc". The
// list must not be empty.
std::int32_t length_of(const editor::Editor& ed) { return ed.block_starts().back() - 1; }

// The end is clamped against the start already clamped, so a reversed span collapses instead of
// staying reversed: with length 10, {7, 3} becomes {7, 7} and {12, 15} becomes {10, 10}. The order
// of the two lines matters.
Span clamp_to(std::int32_t len, Span span) {
  span.start = std::clamp(span.start, 0, len);
  span.end = std::clamp(span.end, span.start, len);
  return span;
}

// The layout item of an attachment key, or null.
const editor::LayoutItem* attachment_item(editor::Editor& ed, std::int32_t key,
                                          std::int32_t* index = nullptr) {
  // The key is a block number, while `index` receives the item's position in the layout; the two
  // can differ. The returned pointer refers into the layout, so it is meant for immediate use and
  // not for keeping.
  const auto& items = ed.layout().items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const editor::LayoutItem& item = items[i];
    const auto kind = static_cast<std::uint32_t>(item.kind);
    // attachment_keys applies the same range of kinds. The two tests must agree, or a listed key
    // could not be looked up again.
    if (item.block == key && kind >= 2 && kind <= 5) {
      if (index) *index = static_cast<std::int32_t>(i);
      return &item;
    }
  }
  return nullptr;
}

}  // namespace

// A second call for the same window replaces the earlier function.
void set_origin(std::int32_t window, OriginFunction origin) {
  origins()[window] = std::move(origin);
}

// Drops the origin, after which screen rectangles for the window fail. Listeners stay, because
// they are not tied to one window.
void forget_window(std::int32_t window) { origins().erase(window); }

void add_listener(std::function<void(std::int32_t, TextEvent)> listener) {
  ensure_observer();
  // An empty listener is dropped, as calling it later from the observer would throw.
  if (listener) listeners().push_back(std::move(listener));
}

// Null for a window without a view, for a locked note and when the view shows no editor. The text
// and attachment queries below start here, so a locked note answers them as if there were no
// editor.
editor::Editor* shown_editor(std::int32_t window) {
  MainView* view = window_view(window);
  if (!view || view->shown_note_locked()) return nullptr;
  return view->shown_editor();
}

// ---- Editor element ----

bool editor_present(std::int32_t window) { return shown_editor(window) != nullptr; }

bool editor_focused(std::int32_t window) {
  // A shown editor implies a view, so the second lookup needs no null check; the order of the two
  // operands matters.
  return shown_editor(window) != nullptr && window_view(window)->editor_has_focus();
}

void focus_editor(std::int32_t window) {
  if (MainView* view = window_view(window)) view->focus_shown_editor();
  invalidate_window(window);
}

std::u16string editor_name() { return wtr(u"Note"); }

// Hands back the scale as well, so callers can convert sizes and, in position_at, go from the
// screen back to the editor. It does not test whether an editor is shown; callers that need one
// check first.
bool editor_screen_origin(std::int32_t window, double& x, double& y, double& scale) {
  MainView* view = window_view(window);
  double ox = 0, oy = 0, s = 1;
  if (!view || !origin_of(window, ox, oy, s)) return false;
  double ex = 0, ey = 0;
  view->editor_origin(ex, ey);
  x = ox + s * ex, y = oy + s * ey, scale = s;
  return true;
}

bool editor_bounds(std::int32_t window, double& x, double& y, double& width, double& height) {
  editor::Editor* ed = shown_editor(window);
  double ox = 0, oy = 0, s = 1;
  if (!ed || !editor_screen_origin(window, ox, oy, s)) return false;
  x = ox, y = oy, width = s * ed->view_width(), height = s * ed->view_height();
  return true;
}

// The rectangle is discarded: having one is what counts as present. No screen origin is needed, so
// this can be true while locked_bounds still fails. The search field, the find bar and the lists
// are tested in the same way.
bool locked_present(std::int32_t window) {
  double x, y, w, h;
  MainView* view = window_view(window);
  return view && view->accessibility_locked_bounds(x, y, w, h);
}

bool locked_focused(std::int32_t window) {
  MainView* view = window_view(window);
  return view && view->accessibility_locked_focused();
}

void focus_locked(std::int32_t window) {
  // The placeholder takes the editor's focus slot, so focusing it means focusing the editor pane.
  // The lock test keeps this call from moving the focus when the note is open.
  if (MainView* view = window_view(window); view && view->shown_note_locked())
    view->set_focus(MainView::focus_editor);
  invalidate_window(window);
}

void open_locked(std::int32_t window) {
  if (MainView* view = window_view(window)) view->accessibility_open_locked();
}

// The placeholder's two lines as it draws them.
std::u16string locked_name() { return wtr(u"This note is locked."); }
std::u16string locked_hint() { return wtr(u"Press Enter or click to enter the password."); }

bool locked_bounds(std::int32_t window, double& x, double& y, double& width, double& height) {
  return view_rect_on_screen(
      window,
      [](MainView& view, double& px, double& py, double& pw, double& ph) {
        return view.accessibility_locked_bounds(px, py, pw, ph);
      },
      x, y, width, height);
}

// Without an editor, which includes a locked note, the answer is true, so a client is not told
// that it can edit.
bool read_only(std::int32_t window) {
  editor::Editor* ed = shown_editor(window);
  return !ed || ed->read_only();
}

// ---- Lists ----

std::u16string list_name(std::int32_t which) {
  // Throughout the list functions, a value other than kNotesList means the sidebar; there is no
  // error for an unknown one.
  return wtr(which == kNotesList ? u"Notes" : u"Sidebar");
}

bool list_present(std::int32_t window, std::int32_t which) {
  MainView* view = window_view(window);
  double x, y, w, h;
  return view && view->accessibility_pane_bounds(which == kNotesList ? 1 : 0, x, y, w, h);
}

bool list_bounds(std::int32_t window, std::int32_t which, double& x, double& y, double& width,
                 double& height) {
  return view_rect_on_screen(
      window,
      [which](MainView& view, double& px, double& py, double& pw, double& ph) {
        return view.accessibility_pane_bounds(which == kNotesList ? 1 : 0, px, py, pw, ph);
      },
      x, y, width, height);
}

std::vector<Element> list_rows(std::int32_t window, std::int32_t which) {
  std::vector<Element> rows;
  MainView* view = window_view(window);
  double ox = 0, oy = 0, s = 1;
  // Rows carry screen positions, so without a registered origin the result is empty even if the
  // view has rows.
  if (!view || !origin_of(window, ox, oy, s)) return rows;
  for (MainView::AccessItem& item : which == kNotesList ? view->accessibility_list_rows()
                                                        : view->accessibility_sidebar_rows()) {
    // Element is filled by position, here and in list_row_in_view, so a change to the order of its
    // fields must be carried into both.
    rows.push_back({std::move(item.name), item.selected, item.current, item.offscreen, ox + s * item.x,
                    oy + s * item.y, s * item.width, s * item.height});
  }
  return rows;
}

// Fetches one row in the view's own coordinates, so it works before an origin is registered. `out`
// is left alone when the view rejects the index.
bool list_row_in_view(std::int32_t window, std::int32_t which, std::int32_t index, Element& out) {
  MainView* view = window_view(window);
  MainView::AccessItem item;
  if (!view || !view->accessibility_row(which == kNotesList ? 1 : 0, index, item)) return false;
  out = {std::move(item.name), item.selected, item.current, item.offscreen, item.x, item.y,
         item.width, item.height};
  return true;
}

bool list_row(std::int32_t window, std::int32_t which, std::int32_t index, Element& out) {
  double ox = 0, oy = 0, s = 1;
  // The origin is tested before the row is fetched, so `out` is not left holding unconverted view
  // coordinates when the call fails.
  if (!window_view(window) || !origin_of(window, ox, oy, s) ||
      !list_row_in_view(window, which, index, out))
    return false;
  out.x = ox + s * out.x;
  out.y = oy + s * out.y;
  out.width *= s;
  out.height *= s;
  return true;
}

// The index goes to the view as given, with no range check here.
void select_row(std::int32_t window, std::int32_t which, std::int32_t index) {
  MainView* view = window_view(window);
  if (!view) return;
  if (which == kNotesList)
    view->accessibility_select_row(index);
  else
    view->accessibility_select_sidebar(index);
  invalidate_window(window);
}

bool list_focused(std::int32_t window, std::int32_t which) {
  MainView* view = window_view(window);
  if (!view) return false;
  return which == kNotesList ? view->accessibility_list_focused()
                             : view->accessibility_sidebar_focused();
}

void list_selection(std::int32_t window, std::int32_t which, std::int32_t& count,
                    std::vector<std::int32_t>& selected) {
  // Both outputs are reset first, so a window without a view reports an empty selection and not
  // what the caller's variables held before.
  count = 0;
  selected.clear();
  if (MainView* view = window_view(window))
    view->accessibility_selection(which == kNotesList ? 1 : 0, count, selected);
}

std::int32_t list_current(std::int32_t window, std::int32_t which) {
  MainView* view = window_view(window);
  return view ? view->accessibility_current_row(which == kNotesList ? 1 : 0) : -1;
}

std::u16string list_description(std::int32_t window, std::int32_t which) {
  std::int32_t count = 0;
  std::vector<std::int32_t> selected;
  list_selection(window, which, count, selected);
  // None or one selected row gives an empty description; three rows give "3 selected" in English.
  if (selected.size() < 2) return {};
  return wtr_count(u"1 selected", u"%d selected", static_cast<std::int32_t>(selected.size()));
}

// ---- The search field ----

std::u16string search_name() { return wtr(u"Search"); }

bool search_present(std::int32_t window) {
  double x, y, w, h;
  MainView* view = window_view(window);
  return view && view->accessibility_search_bounds(x, y, w, h);
}

bool search_focused(std::int32_t window) {
  MainView* view = window_view(window);
  return view && view->accessibility_search_focused();
}

// A hidden field reads as empty even if the header still holds text.
std::u16string search_text(std::int32_t window) {
  MainView* view = window_view(window);
  return view && search_present(window) ? view->header.search_text() : std::u16string();
}

std::int32_t search_caret(std::int32_t window) {
  MainView* view = window_view(window);
  if (!view) return 0;
  // The caret is limited by the text reported to clients. For a hidden field that text is empty,
  // so a stored caret of 5 is reported as 0.
  return std::clamp(view->search_caret, 0, static_cast<std::int32_t>(search_text(window).size()));
}

bool search_bounds(std::int32_t window, double& x, double& y, double& width, double& height) {
  return view_rect_on_screen(
      window,
      [](MainView& view, double& px, double& py, double& pw, double& ph) {
        return view.accessibility_search_bounds(px, py, pw, ph);
      },
      x, y, width, height);
}

// ---- The find bar's field ----

std::u16string find_name() { return wtr(u"Find"); }

bool find_present(std::int32_t window) {
  double x, y, w, h;
  MainView* view = window_view(window);
  return view && view->accessibility_find_bounds(x, y, w, h);
}

bool find_focused(std::int32_t window) {
  MainView* view = window_view(window);
  return view && find_present(window) && view->find_has_focus();
}

// This overload reads what is typed in the find bar; the one taking a span searches the note. Like
// the search field, it reads as empty while the bar is absent.
std::u16string find_text(std::int32_t window) {
  MainView* view = window_view(window);
  return view && find_present(window) ? view->find_text : std::u16string();
}

std::int32_t find_caret(std::int32_t window) {
  MainView* view = window_view(window);
  if (!view) return 0;
  return std::clamp(view->find_caret, 0, static_cast<std::int32_t>(find_text(window).size()));
}

std::u16string find_description(std::int32_t window) {
  MainView* view = window_view(window);
  return view && find_present(window) ? view->find_counter_text() : std::u16string();
}

bool find_bounds(std::int32_t window, double& x, double& y, double& width, double& height) {
  return view_rect_on_screen(
      window,
      [](MainView& view, double& px, double& py, double& pw, double& ph) {
        return view.accessibility_find_bounds(px, py, pw, ph);
      },
      x, y, width, height);
}

// ---- Attachments ----

std::vector<std::int32_t> attachment_keys(std::int32_t window) {
  // Keys come in layout order and are block numbers, so adding or removing a block earlier in the
  // note changes the keys of those after it.
  std::vector<std::int32_t> keys;
  editor::Editor* ed = shown_editor(window);
  if (!ed) return keys;
  for (const editor::LayoutItem& item : ed->layout().items()) {
    const auto kind = static_cast<std::uint32_t>(item.kind);
    if (kind >= 2 && kind <= 5) keys.push_back(item.block);
  }
  return keys;
}

std::vector<std::int32_t> attachment_keys_in(std::int32_t window, Span span) {
  std::vector<std::int32_t> keys;
  editor::Editor* ed = shown_editor(window);
  if (!ed) return keys;
  const auto& starts = ed->block_starts();
  const auto blocks = static_cast<std::int32_t>(starts.size()) - 1;
  for (std::int32_t k : attachment_keys(window)) {
    // A key outside the block list has no place in the text, and using it as an index would read
    // past the starts.
    if (k < 0 || k >= blocks) continue;
    const auto i = static_cast<std::size_t>(k);
    // The break after a block is not part of it. With starts 4 and 10 the block's text is 4 to 9,
    // so span {9, 12} misses it. An empty span counts strictly inside, as {5, 5} does, but not at
    // the block's start, {4, 4}.
    if (span.start < starts[i + 1] - 1 && starts[i] < span.end) keys.push_back(k);
  }
  return keys;
}

bool span_of_child_id(std::int32_t window, const std::string& id, Span& out) {
  constexpr std::string_view prefix = "wrenfolio.attachment.";
  if (id.size() < prefix.size() || id.compare(0, prefix.size(), prefix) != 0) return false;
  std::size_t i = prefix.size();
  const bool negative = i < id.size() && id[i] == '-';
  // A minus sign is parsed, but block_span then refuses a key below zero.
  if (negative) ++i;
  std::int64_t key = 0;
  // The loop stops as soon as the key passes INT32_MAX, so the 64-bit value cannot overflow
  // however many digits follow; the test below then rejects it, as with 2147483648.
  for (; i < id.size() && id[i] >= '0' && id[i] <= '9' && key <= INT32_MAX; ++i)
    key = key * 10 + (id[i] - '0');
  if (key > INT32_MAX) return false;
  return block_span(window, static_cast<std::int32_t>(negative ? -key : key), out);
}

// Takes the first line holding more than '#' and spaces, without those leading characters: "##\n#
// Plan\nText" gives "Plan". Blanks at the end of the line are kept, and a body with no such line
// gives an empty title.
std::u16string nested_note_title(const std::u16string& body) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t lf = body.find(u'\n', from);
    const std::size_t to = lf == std::u16string::npos ? body.size() : lf;
    std::size_t i = from;
    while (i < to && (body[i] == u'#' || body[i] == u' ')) ++i;
    if (i < to) return body.substr(i, to - i);
    if (lf == std::u16string::npos) return {};
    from = lf + 1;
  }
}

std::u16string attachment_name(std::int32_t window, std::int32_t key) {
  editor::Editor* ed = shown_editor(window);
  if (!ed) return {};
  // A client may ask about an attachment that has since left the note; an unknown key gives an
  // empty name.
  const editor::LayoutItem* item = attachment_item(*ed, key);
  if (!item) return {};
  switch (item->kind) {
    case editor::ItemKind::image: return to_utf16(tr_format("Image: %s", to_utf8(item->title()).c_str()));
    case editor::ItemKind::file: return to_utf16(tr_format("File: %s", to_utf8(item->title()).c_str()));
    case editor::ItemKind::note: {
      // The nested note's text is held in the block itself, so the title is read from there. A key
      // outside the blocks leaves the title empty but keeps the "Note: " label.
      const auto& blocks = ed->blocks();
      const std::u16string title =
          key >= 0 && key < static_cast<std::int32_t>(blocks.size())
              ? nested_note_title(blocks[static_cast<std::size_t>(key)].code_text())
              : std::u16string();
      return to_utf16(tr_format("Note: %s", to_utf8(title).c_str()));
    }
    default:
      if (item->web_kind() == u"table") return wtr(u"Table");
      if (item->web_kind() == u"chart") return wtr(u"Chart");
      if (item->web_kind() == u"math") return wtr(u"Formula");
      return wtr(u"Code");
  }
}

std::int32_t attachment_role(std::int32_t window, std::int32_t key) {
  editor::Editor* ed = shown_editor(window);
  const editor::LayoutItem* item = ed ? attachment_item(*ed, key) : nullptr;
  // An unknown key gets the same role as the remaining kinds, so the caller receives a valid
  // number in either case.
  if (!item) return 2;
  switch (item->kind) {
    case editor::ItemKind::image: return 0;
    case editor::ItemKind::file:
    case editor::ItemKind::note: return 1;
    default: return 2;
  }
}

bool attachment_invokable(std::int32_t window, std::int32_t key) {
  editor::Editor* ed = shown_editor(window);
  const editor::LayoutItem* item = ed ? attachment_item(*ed, key) : nullptr;
  return item && item->kind != editor::ItemKind::web;
}

void invoke_attachment(std::int32_t window, std::int32_t key) {
  MainView* view = window_view(window);
  // The key is checked again at the moment of use, since a client may act on an object whose
  // attachment is gone or has become a web item.
  if (view && attachment_invokable(window, key)) view->accessibility_invoke_attachment(key);
}

bool attachment_bounds(std::int32_t window, std::int32_t key, double& x, double& y, double& width,
                       double& height) {
  editor::Editor* ed = shown_editor(window);
  std::int32_t index = -1;
  double ox = 0, oy = 0, s = 1;
  if (!ed || !attachment_item(*ed, key, &index) || !editor_screen_origin(window, ox, oy, s))
    return false;
  // block_frame is given the item's position in the layout, not the key, which is why
  // attachment_item was asked for the index.
  const editor::Rect frame = ed->block_frame(index);
  x = ox + s * frame.x, y = oy + s * frame.y, width = s * frame.width, height = s * frame.height;
  return true;
}

bool block_span(std::int32_t window, std::int32_t block, Span& out) {
  editor::Editor* ed = shown_editor(window);
  if (!ed) return false;
  const auto& starts = ed->block_starts();
  if (block < 0 || block >= static_cast<std::int32_t>(starts.size()) - 1) return false;
  const auto i = static_cast<std::size_t>(block);
  // The end leaves out the break: starts 0, 3, 5 give {0, 2} for block 0 and {3, 4} for block 1.
  // The last start only closes the final block, hence the minus one in the range test.
  out = {starts[i], starts[i + 1] - 1};
  return true;
}

// ---- Text ----

std::int32_t text_length(std::int32_t window) {
  editor::Editor* ed = shown_editor(window);
  return ed ? length_of(*ed) : 0;
}

Span clamp_span(std::int32_t window, Span span) { return clamp_to(text_length(window), span); }

std::u16string text(std::int32_t window, Span span, std::int32_t max_length) {
  editor::Editor* ed = shown_editor(window);
  if (!ed) return {};
  span = clamp_to(length_of(*ed), span);
  std::u16string out = ed->text_range(span.start, span.end);
  // The limit counts UTF-16 units. A negative value means no limit, and 0 gives an empty string.
  if (max_length >= 0 && static_cast<std::size_t>(max_length) < out.size())
    out.resize(static_cast<std::size_t>(max_length));
  return out;
}

Span selection(std::int32_t window) {
  editor::Editor* ed = shown_editor(window);
  if (!ed) return {};
  return {ed->selection_start(), ed->selection_end()};
}

Span visible_range(std::int32_t window) {
  editor::Editor* ed = shown_editor(window);
  if (!ed) return {};
  const auto [a, b] = ed->visible_range();
  return {a, b};
}

void select(std::int32_t window, Span span) {
  editor::Editor* ed = shown_editor(window);
  if (!ed) return;
  span = clamp_to(length_of(*ed), span);
  // Selecting also moves the keyboard focus into the editor, unlike scroll_into_view, which leaves
  // both focus and selection as they are.
  window_view(window)->focus_shown_editor();
  ed->select(span.start, span.end);
  invalidate_window(window);
}

void scroll_into_view(std::int32_t window, Span span) {
  editor::Editor* ed = shown_editor(window);
  if (!ed) return;
  span = clamp_to(length_of(*ed), span);
  ed->scroll_range_into_view(span.start, span.end);
  invalidate_window(window);
}

std::vector<double> text_rects(std::int32_t window, Span span) {
  std::vector<double> out;
  editor::Editor* ed = shown_editor(window);
  double ox = 0, oy = 0, s = 1;
  if (!ed || !editor_screen_origin(window, ox, oy, s)) return out;
  span = clamp_to(length_of(*ed), span);
  // An empty span has no range to cover, so it yields the caret's rectangle at that offset.
  const std::vector<editor::Rect> rects = span.start == span.end
                                              ? std::vector{ed->caret_rect(span.start)}
                                              : ed->range_rects(span.start, span.end);
  for (const editor::Rect& r : rects) {
    // Four numbers are added per rectangle: x, y, width, height. The minimum width applies after
    // scaling, so a width of 0.25 at scale 2 becomes 1 and not 0.5.
    out.insert(out.end(), {ox + s * r.x, oy + s * r.y, std::max(s * r.width, 1.0), s * r.height});
  }
  return out;
}

bool position_at(std::int32_t window, double x, double y, std::int32_t& offset) {
  editor::Editor* ed = shown_editor(window);
  double ox = 0, oy = 0, s = 1;
  // Written as a negation so that a NaN scale is refused along with zero and negative ones before
  // the division below.
  if (!ed || !editor_screen_origin(window, ox, oy, s) || !(s > 0)) return false;
  // The layout counts from the top of the note, not of the visible part, so the scroll offset is
  // added after the scale is undone. With origin (100, 200), scale 2 and scroll 300, the screen
  // point (140, 260) becomes (20, 330).
  offset = ed->layout().offset_at((x - ox) / s, (y - oy) / s + ed->scroll_y());
  return true;
}

bool find_text(std::int32_t window, Span span, const std::u16string& needle, bool backward,
               bool ignore_case, Span& out) {
  editor::Editor* ed = shown_editor(window);
  if (!ed) return false;
  span = clamp_to(length_of(*ed), span);
  const std::u16string hay = ed->text_range(span.start, span.end);
  core::FindOptions options;
  options.case_sensitive = !ignore_case;
  const auto matches = core::find_matches(hay, needle, options);
  if (matches.empty()) return false;
  const auto& m = backward ? matches.back() : matches.front();
  // Matches count from the start of the searched piece. For a span starting at 40, a match {3, 7}
  // is returned as {43, 47}.
  out = {span.start + m.first, span.start + m.second};
  return true;
}

// The end of the unit that holds `a`. Below the text's end the result is greater than `a`, which
// lets the loops in move and move_endpoint advance; at the end it is the length.
std::int32_t unit_end(editor::Editor& ed, std::int32_t unit, std::int32_t a) {
  const std::int32_t len = length_of(ed);
  a = std::clamp(a, 0, len);
  switch (unit) {
    case unit_character: {
      if (a == len) return len;
      if (a + 1 < len) {
        const std::u16string pair = ed.text_range(a, a + 2);
        // A character outside the basic plane takes two units, so the step must cover both: in
        // "a", an emoji, "b", offset 1 goes to 3.
        if (pair.size() == 2 && pair[0] >= 0xD800 && pair[0] <= 0xDBFF) return a + 2;
      }
      return a + 1;
    }
    case unit_format:
    case unit_word:
      if (a == len) return len;
      // The word search may return an offset no further than `a`; the maximum forces at least one
      // unit of progress.
      return std::max(a + 1, ed.next_word_offset(ed.clamp_offset(a)));
    case unit_line: {
      std::int32_t end = ed.line_range_at(a).second;
      // The blanks at a soft wrap belong to the line they end, so lines cover the text; a
      // wrapped line never starts with one.
      const std::u16string& text = ed.plain_text();
      const auto at = [&](std::int32_t i) {
        // Reading past the text gives a null character, which is neither a blank nor a break, so
        // the checks below stop there.
        return i < static_cast<std::int32_t>(text.size()) ? text[static_cast<std::size_t>(i)] : u'\0';
      };
      while (end < len && (at(end) == u' ' || at(end) == u'\t' || at(end) == u'\u3000')) ++end;
      // The break belongs to the line it ends: in "ab\ncd" the first line runs from 0 to 3, and
      // the next begins at 3 without a gap.
      if (end < len && at(end) == u'\n') ++end;
      return std::max(end, std::min(a + 1, len));
    }
    case unit_paragraph: return std::max(ed.block_range_at(a).second, std::min(a + 1, len));
    // Other units span the whole note, matching the start of 0 that unit_start returns for them.
    default: return len;
  }
}

std::int32_t unit_start(editor::Editor& ed, std::int32_t unit, std::int32_t a) {
  const std::int32_t len = length_of(ed);
  a = std::clamp(a, 0, len);
  switch (unit) {
    case unit_character: return a;
    case unit_format:
    case unit_word:
      if (a == 0) return 0;
      if (a == len) return len;
      // Searching back from one past `a` keeps an offset that is already at a word's start: for a
      // word at 4, looking back from 5 finds 4, while from 4 it would find the word before.
      return ed.previous_word_offset(ed.clamp_offset(a + 1));
    case unit_line: return ed.line_range_at(a).first;
    case unit_paragraph: return ed.block_range_at(a).first;
    default: return 0;
  }
}

// Only the start of the span decides the unit; the old end is ignored. Without an editor the span
// comes back unchanged.
Span expand(std::int32_t window, std::int32_t unit, Span span) {
  editor::Editor* ed = shown_editor(window);
  if (!ed) return span;
  const std::int32_t d = unit_start(*ed, unit, clamp_to(length_of(*ed), span).start);
  return {d, unit_end(*ed, unit, d)};
}

// Moves the whole span by units and returns the steps really taken, negative when going back. A
// count of 0 still snaps the span to the unit around its start.
std::int32_t move(std::int32_t window, std::int32_t unit, std::int32_t count, Span& span) {
  editor::Editor* ed = shown_editor(window);
  if (!ed) return 0;
  const std::int32_t len = length_of(*ed);
  const Span c = clamp_to(len, span);
  const bool degenerate = c.start == c.end;
  std::int32_t d = unit_start(*ed, unit, c.start);
  std::int32_t moved = 0;
  if (count > 0) {
    while (moved < count) {
      const std::int32_t f = unit_end(*ed, unit, d);
      // A caret may rest at the very end, but a span with content needs a unit left to cover. In
      // "abc" by character with count 5, {0, 1} stops at {2, 3} after 2 steps, while {0, 0}
      // reaches {3, 3} after 3.
      if (f <= d || f > len || (f == len && !degenerate)) break;
      d = f;
      ++moved;
    }
  } else {
    // The count is widened before it is negated, because the lowest 32-bit value has no positive
    // counterpart.
    while (moved < -static_cast<std::int64_t>(count) && d > 0) {
      // One position before a unit's start lies in the unit before it, whose start is the next
      // stop.
      d = unit_start(*ed, unit, d - 1);
      ++moved;
    }
    moved = -moved;
  }
  // A caret stays a caret; a span with content becomes exactly one unit, whatever its length was.
  span = degenerate ? Span{d, d} : Span{d, unit_end(*ed, unit, d)};
  return moved;
}

// Moves one end and leaves the other in place unless they cross. The return value is signed as in
// move; a count of 0 only clamps the span.
std::int32_t move_endpoint(std::int32_t window, bool start_endpoint, std::int32_t unit,
                           std::int32_t count, Span& span) {
  editor::Editor* ed = shown_editor(window);
  if (!ed) return 0;
  const std::int32_t len = length_of(*ed);
  span = clamp_to(len, span);
  std::int32_t f = start_endpoint ? span.start : span.end;
  std::int32_t moved = 0;
  if (count > 0) {
    while (moved < count && f < len) {
      // A step that reaches the end of the text counts even if the last unit was entered partway.
      f = unit_end(*ed, unit, f);
      ++moved;
    }
  } else {
    while (moved < -static_cast<std::int64_t>(count) && f > 0) {
      const std::int32_t g = unit_start(*ed, unit, f);
      // From inside a unit the first step goes to its own start, and from a start to the previous
      // unit. With words at 0 and 6, offset 8 goes to 6 and then to 0.
      f = g < f ? g : unit_start(*ed, unit, f - 1);
      ++moved;
    }
    moved = -moved;
  }
  if (start_endpoint) {
    span.start = f;
    // An end that passes the other takes it along, so the span is not reversed: moving the start
    // of {2, 5} to 9 gives {9, 9}.
    if (span.end < f) span.end = f;
  } else {
    span.end = f;
    if (f < span.start) span.start = f;
  }
  return moved;
}

}  // namespace wren::uia
