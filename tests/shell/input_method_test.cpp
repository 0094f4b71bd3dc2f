// The input-method model over a real view on a private store, with a scripted context in place
// of the toolkit's: typed units with and without a context, the echo guard in both orders,
// compositions, updates the context sends, and where the caret is reported.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/core_hooks.hpp"
#include "core/store/note_store.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "mainview/mainview_test_support.hpp"
#include "shell/input_method.hpp"

namespace wren {
namespace {

using namespace wrenshell;
using testing::loop_until;

constexpr std::int32_t kWindow = 3;

// What the shell told the context.
struct ContextLog {
  int resets = 0;
  int focus_in = 0;
  int focus_out = 0;
  std::vector<GdkRectangle> locations;
  std::string surrounding;
  int cursor_byte = -1;
  std::function<bool(GdkEventKey*)> filter;  // the context's answer to a key
};

class ScriptedContext final : public ImeContext {
 public:
  explicit ScriptedContext(std::shared_ptr<ContextLog> log) : log_(std::move(log)) {}
  void set_client_window(GdkWindow*) override {}
  void focus_in() override { ++log_->focus_in; }
  void focus_out() override { ++log_->focus_out; }
  void reset() override { ++log_->resets; }
  void set_cursor_location(const GdkRectangle& area) override { log_->locations.push_back(area); }
  void set_surrounding(const std::string& utf8, int cursor_byte) override {
    log_->surrounding = utf8;
    log_->cursor_byte = cursor_byte;
  }
  bool filter_keypress(GdkEventKey* event) override {
    return log_->filter ? log_->filter(event) : false;
  }

 private:
  std::shared_ptr<ContextLog> log_;
};

class InputMethod : public testing::MainViewTest {
 protected:
  void SetUp() override {
    MainViewTest::SetUp();
    start_notes();
    hooks_.window_view = [this](int id) { return id == kWindow ? view_.get() : nullptr; };
    hooks_.active_window = [] { return kWindow; };
    app_internal::set_core_hooks(&hooks_);
    ime_testing::Host host;
    host.focused = [this](int id) { return id == kWindow && canvas_focused_; };
    host.screen_origin = [this](int, double* x, double* y, double* s) {
      *x = 100, *y = 50, *s = 2;
      return realised_;
    };
    ime_testing::set_host(std::move(host));
    ime_testing::reset(nullptr);  // no toolkit context without a display
    static bool observed = false;
    if (!observed) register_ime_observer();
    observed = true;
  }
  void TearDown() override {
    ime_testing::reset(nullptr);
    ime_testing::set_host({});
    view_.reset();
    app_internal::set_core_hooks(nullptr);
    MainViewTest::TearDown();
  }

  // A view showing one note of one line, its editor focused, the caret at its end.
  void show(const std::string& markdown) {
    on_store([&](core::NoteStore& store) {
      core::NotePackage p;
      p.meta.id = "note-1";
      p.meta.created = p.meta.modified = p.meta.date = 1000;
      p.markdown = markdown;
      ASSERT_TRUE(store.save(std::move(p), 0).ok());
    });
    view_ = std::make_unique<MainView>(kWindow);
    view_->set_size(1100, 600, 1);
    settle_store();
    settle_store();
    ASSERT_TRUE(loop_until([&] { return view_->shown_slot() != nullptr; }));
    advance(*view_, 0.5);
    view_->focus_shown_editor();
    ASSERT_TRUE(text_input_active(kWindow));
    const auto end = static_cast<std::int32_t>(to_utf16(markdown).size());
    text_input_select(kWindow, end, end);
  }
  // With a scripted context, focused on the window.
  std::shared_ptr<ContextLog> attach() {
    auto log = std::make_shared<ContextLog>();
    ime_testing::reset(std::make_unique<ScriptedContext>(log));
    ime_sync();
    EXPECT_TRUE(ime_state().focused);
    return log;
  }
  std::u16string text() { return text_input_text(kWindow, 0, text_input_length(kWindow)); }

  CoreHooks hooks_;
  std::unique_ptr<MainView> view_;
  bool canvas_focused_ = true;
  bool realised_ = true;
};

GdkEventKey press(guint keyval) {
  GdkEventKey event{};
  event.type = GDK_KEY_PRESS;
  event.keyval = keyval;
  return event;
}

// Typed units go in once each, pairs joined and strays dropped, with or without a context.
TEST_F(InputMethod, TypedUnitsArriveOnceWithOrWithoutAContext) {
  struct Case {
    const char* what;
    std::u16string units;
    std::u16string typed;
  };
  const Case cases[] = {
      {"letters", u"ab", u"ab"},
      {"a surrogate pair", u"\xD83D\xDE00", u"\xD83D\xDE00"},
      {"a lone low surrogate", u"\xDE00", u""},
      {"a high surrogate before a letter", u"\xD83D" u"a", u"a"},
      {"control units", u"\b\t\r\x7F", u""},
  };
  for (bool context : {false, true}) {
    show("Note");
    std::shared_ptr<ContextLog> log;
    if (context) {
      log = attach();
    } else {
      ime_testing::reset(nullptr);
      ime_sync();
    }
    for (const Case& c : cases) {
      const std::u16string before = text();
      for (char16_t unit : c.units) ime_char(kWindow, unit);
      EXPECT_EQ(text(), before + c.typed)
          << c.what << (context ? " with a context" : "");
      EXPECT_FALSE(ime_state().echo_guard) << c.what;
    }
    view_.reset();
  }
}

// A key offered to the context may come back as its commit and as a character event: one
// character, whichever comes first; a different text is not taken for the echo.
TEST_F(InputMethod, TheEchoGuardTypesAKeyOnceInEitherOrder) {
  show("Note");
  auto log = attach();
  GdkEventKey a = press(GDK_KEY_a);

  log->filter = [](GdkEventKey*) {
    ime_commit("a");
    return false;  // and the character event follows
  };
  EXPECT_FALSE(ime_filter_key(kWindow, &a));
  EXPECT_TRUE(ime_state().echo_guard);
  ime_char(kWindow, u'a');
  EXPECT_EQ(text(), u"Notea");
  EXPECT_FALSE(ime_state().echo_guard);

  log->filter = nullptr;  // the character event first, the commit late
  ime_filter_key(kWindow, &a);
  ime_char(kWindow, u'a');
  ime_commit("a");
  EXPECT_EQ(text(), u"Noteaa");

  ime_filter_key(kWindow, &a);
  ime_char(kWindow, u'a');
  ime_commit("b");
  EXPECT_EQ(text(), u"Noteaaab");

  // A chord never arms it.
  attach();
  GdkEventKey ctrl_a = press(GDK_KEY_a);
  ctrl_a.state = GDK_CONTROL_MASK;
  ime_filter_key(kWindow, &ctrl_a);
  EXPECT_FALSE(ime_state().echo_guard);
}

// A composition shows in the editor, characters meanwhile type nothing, and the emptied
// composition ends before the commit types the result once.
TEST_F(InputMethod, ACompositionEndsInOneCommittedText) {
  show("Note");
  auto log = attach();
  ime_composition_started();
  ime_preedit_changed("u20ac", 5);
  EXPECT_EQ(text(), u"Noteu20ac");
  EXPECT_TRUE(text_input_composing(kWindow));
  std::int64_t c0 = 0, c1 = 0;
  text_input_composition_range(kWindow, c0, c1);
  EXPECT_EQ(c0, 4);
  EXPECT_EQ(c1, 9);
  ime_char(kWindow, u'x');
  EXPECT_EQ(text(), u"Noteu20ac");
  // The caret follows the preedit's cursor, counted in characters.
  ime_preedit_changed("\xF0\x9F\x98\x80" "b", 1);
  std::int64_t s = 0, e = 0;
  text_input_selection(kWindow, s, e);
  EXPECT_EQ(e, 6);
  ime_preedit_changed("", 0);
  ime_composition_completed();
  ime_commit("\xE2\x82\xAC");
  EXPECT_EQ(text(), u"Note€");
  EXPECT_FALSE(text_input_composing(kWindow));
  EXPECT_EQ(log->resets, 0);  // the shell's own updates are not echoed back

  // A preedit with text and no start signal starts one.
  ime_preedit_changed("k", 1);
  EXPECT_TRUE(ime_state().composing);
  ime_commit("K");  // replaces the open composition and ends it
  EXPECT_FALSE(text_input_composing(kWindow));
  ime_composition_completed();
  EXPECT_EQ(text(), u"Note€K");
}

TEST_F(InputMethod, UpdatesMeetTheEditorsCompositionAndItsAbsence) {
  show("Note");
  auto log = attach();
  ime_composition_started();
  ime_text_updating(4, 4, u"abcd", 8, 8);
  // Only the middle of the composition replaced: the rest stays around the new text.
  EXPECT_TRUE(ime_text_updating(5, 6, u"XY", 7, 7));
  EXPECT_EQ(text(), u"NoteaXYcd");
  std::int64_t c0 = 0, c1 = 0;
  text_input_composition_range(kWindow, c0, c1);
  EXPECT_EQ(c0, 4);
  EXPECT_EQ(c1, 9);
  ime_composition_completed();
  EXPECT_FALSE(text_input_composing(kWindow));
  EXPECT_EQ(log->resets, 0);

  // A change the shell did not get from the context resets it.
  text_input_commit(kWindow, u"!", -1, -1);
  EXPECT_GT(log->resets, 0);

  // Without an editor taking text: Failed, nothing changed.
  view_->set_focus(MainView::focus_list);
  const std::u16string before = view_->shown_note_text();
  EXPECT_FALSE(ime_text_updating(0, 2, u"zz", 2, 2));
  EXPECT_FALSE(ime_selection_updating(0, 2));
  EXPECT_EQ(view_->shown_note_text(), before);
}

// The context's view of the text around the caret: bytes for the cursor, whole pairs, and
// deletions counted in characters.
TEST_F(InputMethod, SurroundingTextCountsBytesAndDeletionsCountCharacters) {
  show("a\xF0\x9F\x98\x80" "bc");
  auto log = attach();
  text_input_select(kWindow, 3, 3);  // after the pair
  ime_retrieve_surrounding();
  EXPECT_EQ(log->surrounding, "a\xF0\x9F\x98\x80" "bc");
  EXPECT_EQ(log->cursor_byte, 5);
  EXPECT_TRUE(ime_delete_surrounding(-1, 1));
  EXPECT_EQ(text(), u"abc");
  EXPECT_TRUE(ime_delete_surrounding(0, 5));  // clipped at the end
  EXPECT_EQ(text(), u"a");
}

// The caret rectangle goes to the context when the canvas is on screen, and the caret record
// sits at the selection's end, whichever end moved.
TEST_F(InputMethod, TheCaretIsReportedAtTheSelectionsEnd) {
  show("Hello world");
  realised_ = false;
  auto log = attach();
  EXPECT_TRUE(log->locations.empty());
  EXPECT_FALSE(ime_state().cursor_location_set);

  realised_ = true;
  view_->shown_editor()->select_range(10, 2);  // selected backwards
  ASSERT_FALSE(log->locations.empty());
  double x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(text_input_caret_rect(kWindow, 10, x, y, w, h));
  EXPECT_EQ(log->locations.back().x, static_cast<int>(std::floor(x)));
  EXPECT_EQ(log->locations.back().y, static_cast<int>(std::floor(y)));
  EXPECT_GE(log->locations.back().width, 1);
  const SystemCaret& caret = system_caret();
  EXPECT_EQ(caret.window, kWindow);
  EXPECT_DOUBLE_EQ(caret.x, std::floor(100 + 2 * x + 0.5));
  EXPECT_DOUBLE_EQ(caret.y, std::floor(50 + 2 * y + 0.5));
  EXPECT_EQ(caret.height, static_cast<int>(2 * h + 0.5));

  // A change that leaves the caret where it was tells the context nothing; a move tells it once.
  const std::size_t told = log->locations.size();
  view_->shown_editor()->select_range(3, 10);
  sync_system_caret();
  EXPECT_EQ(log->locations.size(), told);
  view_->shown_editor()->select_range(4, 4);
  ASSERT_EQ(log->locations.size(), told + 1);
  ASSERT_TRUE(text_input_caret_rect(kWindow, 4, x, y, w, h));
  EXPECT_EQ(log->locations.back().x, static_cast<int>(std::floor(x)));
  EXPECT_DOUBLE_EQ(system_caret().x, std::floor(100 + 2 * x + 0.5));

  // The canvas loses the focus: the context leaves, the caret record goes.
  canvas_focused_ = false;
  ime_sync();
  sync_system_caret();
  EXPECT_FALSE(ime_state().focused);
  EXPECT_EQ(log->focus_out, 1);
  EXPECT_EQ(system_caret().window, 0);
}

}  // namespace
}  // namespace wren
