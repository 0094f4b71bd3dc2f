// The form window on a display: a form runs in its nested loop while queued steps, each
// waiting for its condition, press keys and click as a user would.
#include "shell/forms/form_window.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dialogs/form_model.hpp"
#include "foundation/text.hpp"
#include "shell/forms/form_support.hpp"
#include "support/gtk_input.hpp"
#include "support/main_loop.hpp"

namespace {

using namespace std::chrono_literals;
using wren::DialogField;
using wren::DialogResult;
using wren::DialogSpec;
using wren::DialogValues;
using Clock = std::chrono::steady_clock;

// The fixture plays the user. A test queues steps with then(), and run() opens the form and plays
// them from a timer while the form's nested loop blocks the test. The static helpers look the form
// and its widgets up again on each call, so a step must use them only while a form is open.
// values_ receives what the form hands back, and live() is what it holds while it is open.
class FormWindow : public ::testing::Test {
 public:
  // Runs once for the whole suite. The ASSERTs stop the suite here, because without GTK input or a
  // placed pointer the steps would merely wait until their deadline.
  static void SetUpTestSuite() {
    ASSERT_TRUE(wren::testing::init_gtk_for_input());
    // Without a window manager the keyboard follows the pointer: put it where forms open.
    ASSERT_EQ(wren::testing::run_xdotool({"mousemove", "--sync", "960", "360"}), 0);
  }

  void SetUp() override {
    // The hook captures this fixture, and gtest makes a new fixture for each test, so TearDown has
    // to take the hook out before the object goes. It also means that beeps_ counts from zero in
    // each test.
    wrenwinui::set_beep_hook([this] { ++beeps_; });
  }
  void TearDown() override { wrenwinui::set_beep_hook(nullptr); }

  // A step: waits until `ready` holds, then acts.
  void then(std::function<void()> act, std::function<bool()> ready = [] { return true; }) {
    // A step without a condition runs on the next timer tick after the step before it, not within
    // it. That gives the main loop a turn between the two.
    steps_.push_back({std::move(ready), std::move(act)});
  }

  // Runs the form with the queued steps; a step that never becomes ready fails the test and
  // cancels the form.
  DialogResult run(const DialogSpec& spec, GtkWindow* owner = nullptr) {
    // A test may call run() several times, so the position starts over here and the queue is
    // emptied at the end. values_ is not reset, so a second run starts with what the first left in
    // it.
    next_ = 0;
    // The 20 seconds cover the whole form, not each step. The deadline is looked at only on a tick
    // where no step is ready. It also catches a form that stays open after its last step, and the
    // number reported is then the count of steps.
    const auto deadline = Clock::now() + 20s;
    // The timer gets a pointer to this local. That holds because run_form_win32 returns only when
    // the form has ended, and the timer is removed before ctx goes out of scope.
    struct Ctx {
      FormWindow* self;
      Clock::time_point deadline;
    } ctx{this, deadline};
    // The driver is a GLib timeout, so it fires inside the form's own loop. GLib does not re-enter
    // a source that is still running: an act that blocked in a loop of its own would hold back the
    // steps after it.
    const guint driver = g_timeout_add(
        5,
        [](gpointer p) -> gboolean {
          auto* c = static_cast<Ctx*>(p);
          auto* self = c->self;
          // Ticks can come before the form is registered or after it has gone. The conditions and
          // acts reach through form(), so they are not tried until there is one.
          if (!form()) return G_SOURCE_CONTINUE;
          if (self->next_ < self->steps_.size() && self->steps_[self->next_].ready()) {
            // The position moves on before the act runs, and at most one step runs per tick. The
            // act is copied out of the vector first, so it stays alive even if it queues further
            // steps and the vector moves its elements.
            auto act = self->steps_[self->next_++].act;
            act();
          } else if (Clock::now() > c->deadline) {
            ADD_FAILURE() << "step " << self->next_ << " never became ready";
            // Skipping the remaining steps keeps them from acting on a form that is being
            // cancelled. It also keeps the "steps left over" check below quiet, so a stuck step is
            // not reported twice.
            self->next_ = self->steps_.size();
            if (auto* f = form()) f->hooks.finish(DialogResult::cancel);
          }
          return G_SOURCE_CONTINUE;
        },
        &ctx);
    const DialogResult result = wren::run_form_win32(owner, spec, &values_);
    g_source_remove(driver);
    // A form that ends earlier than the test planned leaves steps unplayed. Without this check
    // their expectations would be skipped silently and the test would pass.
    EXPECT_EQ(next_, steps_.size()) << "steps left over";
    steps_.clear();
    return result;
  }

  // Null while no form is open. With nested or successive forms it is the newest one, so a step
  // acts on the form in front.
  static wren::OpenForm* form() {
    return wren::forms_testing::find_form(wren::forms_testing::newest_form_id());
  }
  static GtkWidget* dialog() { return form() ? GTK_WIDGET(form()->window) : nullptr; }
  // Dereferences the form without a check, so it belongs in steps and conditions only. After run()
  // the results are in values_.
  static DialogValues& live() { return *form()->values; }

  // The ids are the field's key or its automation id, "button.1" to "button.3" for the buttons,
  // and suffixed ids for parts such as "s.slider" or "a.2". Null for an unknown id, and tests use
  // that to show a widget exists.
  static GtkWidget* widget(const std::string& id) {
    return wren::testing::find_by_accessible_id(dialog(), id);
  }

  // The usual condition of a first step. Clicks, screenshots and the delete event need the
  // GdkWindow, which exists only once the dialog is realized, and a mapped window to act on.
  static bool shown() {
    GtkWidget* d = dialog();
    return d && gtk_widget_get_mapped(d) && gtk_widget_get_window(d);
  }

  // Keys go to the dialog and from there to whatever has the focus, so a test first grabs the
  // focus of the control it means. `to` aims at another widget, such as a control of the owner.
  static void key(guint keyval, GdkModifierType mods = GdkModifierType(0),
                  GtkWidget* to = nullptr) {
    wren::testing::simulate_key(to ? to : dialog(), keyval, mods);
  }

  // A click at (x, y) of `w`, or at its middle.
  static void click(GtkWidget* w, double x = -1, double y = -1,
                    GdkModifierType mods = GdkModifierType(0)) {
    wren::testing::simulate_click(w, x, y, mods);
  }

  static void type(const char* text) {
    // Each byte is taken as one character, so the text must be ASCII.
    for (const char* c = text; *c; ++c) key(gdk_unicode_to_keyval(static_cast<guint32>(*c)));
  }

  static std::string text_of(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

  // `ready` may be asked many times before it holds, while `act` runs once.
  struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
  };
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  DialogValues values_;
  int beeps_ = 0;
};

// A number box holding 2.3 in the range 0 to 10 and a text box holding "abc". The tests rely on
// these values: 2.3 fails the "more than 5" validation, and one Up key makes it 2.4.
DialogSpec numbers_spec(std::vector<std::string>* changes) {
  DialogSpec spec;
  spec.title = u"Numbers";
  spec.fields = {DialogField::number("n", u"Size", 2.3, 0, 10, 1, u"pt"),
                 DialogField::text("t", u"Name", u"abc")};
  // With null the form has no change callback at all. Otherwise each call adds "key=value of n",
  // such as "n=12", whatever the key was. The vector must outlive the form.
  if (changes)
    spec.on_change = [changes](DialogValues& v, const std::string& key) {
      changes->push_back(key + "=" + wren::to_utf8(wren::format_number(v.number("n"), 2)));
    };
  return spec;
}

// A failed command is recorded as a failure but does not stop the step, so later commands, such as
// a key release, are still sent.
void xdotool(const std::vector<std::string>& args) {
  EXPECT_EQ(wren::testing::run_xdotool(args), 0);
}

// Each way to end a form is tried on a form of its own. An ordinary form cancels on Esc and on the
// close box, while a close-only form answers ok to both, since it has nothing to cancel.
TEST_F(FormWindow, ButtonsKeysAndTheCloseBoxEndTheForm) {
  struct Case {
    const char* name;
    bool close_only;
    std::function<void()> end;
    DialogResult result;
  };
  // Feeds GTK the event that a window manager sends for the close box. gdk_event_free drops a
  // reference to the event's window, so one has to be taken here or the dialog's window would lose
  // one too many.
  auto delete_event = [] {
    GdkEvent* e = gdk_event_new(GDK_DELETE);
    e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog())));
    gtk_main_do_event(e);
    gdk_event_free(e);
  };
  const Case cases[] = {
      {"OK", false, [] { click(widget("button.1")); }, DialogResult::ok},
      {"Cancel", false, [] { click(widget("button.2")); }, DialogResult::cancel},
      {"Esc", false, [] { key(GDK_KEY_Escape); }, DialogResult::cancel},
      {"Enter", false, [] { key(GDK_KEY_Return); }, DialogResult::ok},
      {"close box", false, delete_event, DialogResult::cancel},
      {"close-only Esc", true, [] { key(GDK_KEY_Escape); }, DialogResult::ok},
      {"close-only close box", true, delete_event, DialogResult::ok},
      {"close-only Close", true, [] { click(widget("button.1")); }, DialogResult::ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogSpec spec = numbers_spec(nullptr);
    spec.close_only = c.close_only;
    int validated = 0;
    // An empty message accepts the values. The count shows that validation runs exactly once for
    // each end with ok, close-only forms included, and is not asked at all on a cancel.
    spec.validate = [&](const DialogValues&) {
      ++validated;
      return std::u16string();
    };
    then([&] { c.end(); }, shown);
    EXPECT_EQ(run(spec), c.result);
    EXPECT_EQ(validated, c.result == DialogResult::ok ? 1 : 0);
  }
}

// Follows one number box through typing, leaving and stepping. Each step waits for the text that
// the step before should have produced, so the keys have been handled before anything is checked.
TEST_F(FormWindow, NumberBoxTypingLeavingAndSteps) {
  std::vector<std::string> changes;
  DialogSpec spec = numbers_spec(&changes);
  GtkWidget* box = nullptr;
  then([&] {
    box = widget("n");
    gtk_widget_grab_focus(box);
    // With everything selected the first key replaces the old text. Without it "12" would be added
    // to "2.3".
    gtk_editable_select_region(GTK_EDITABLE(box), 0, -1);
    // Drops the call the form makes on opening, so that an empty list later means that typing
    // "abc" reported nothing.
    changes.clear();
    type("abc");
  }, shown);
  then([&] {
    EXPECT_EQ(live().number("n"), 2.3);  // not a number: ignored while typing
    EXPECT_TRUE(changes.empty());
    gtk_widget_grab_focus(widget("t"));  // leaving restores the formatted value
  }, [&] { return text_of(box) == "abc"; });
  then([&] {
    gtk_widget_grab_focus(box);
    gtk_editable_select_region(GTK_EDITABLE(box), 0, -1);
    type("12");
  }, [&] { return text_of(box) == "2.3"; });
  then([&] {
    gtk_widget_grab_focus(widget("t"));
  }, [&] { return text_of(box) == "12"; });
  then([&] {
    // Above max: the raw number while typing, the clamped one on leaving.
    ASSERT_GE(changes.size(), 2u);
    // Typing "1" and then "2" reports the raw values, ending with n=12. Leaving the box clamps to
    // the maximum of 10 and reports again, so the last two entries are n=12 and n=10.
    EXPECT_EQ(changes[changes.size() - 2], "n=12");
    EXPECT_EQ(changes.back(), "n=10");
    gtk_widget_grab_focus(box);
    // Plain Down takes 0.1 and Shift+Down takes 1: 10 becomes 9.9 and then 8.9. The focus must be
    // back in the box first, as the step before moved it to the text box.
    key(GDK_KEY_Down);
    key(GDK_KEY_Down, GDK_SHIFT_MASK);
  }, [&] { return text_of(box) == "10"; });
  then([&] {
    EXPECT_DOUBLE_EQ(live().number("n"), 8.9);
    // Changed in the live values while the form is open, so the key handling has to look at
    // read_only at the moment of the key and not only when the box was built.
    live().find("n")->read_only = true;
    key(GDK_KEY_Up);
  }, [&] { return text_of(box) == "8.9"; });
  // Nothing is expected to change, so there is no condition to wait for, and the check simply
  // comes on the next tick.
  then([&] {
    EXPECT_DOUBLE_EQ(live().number("n"), 8.9);  // read-only: swallowed
    EXPECT_EQ(text_of(box), "8.9");
    form()->hooks.finish(DialogResult::cancel);
  });
  EXPECT_EQ(run(spec), DialogResult::cancel);
  // The values come back even though the form was cancelled.
  EXPECT_DOUBLE_EQ(values_.number("n"), 8.9);
}

// Without other_key the third button ends the form with DialogResult::other. With a key it reports
// that key through on_change and the form stays open, so the test has to end it.
TEST_F(FormWindow, ThirdButtonWithAndWithoutItsKey) {
  for (bool keyed : {false, true}) {
    DialogSpec spec = numbers_spec(nullptr);
    spec.other_text = u"More";
    std::vector<std::string> keys;
    spec.on_change = [&](DialogValues&, const std::string& key) { keys.push_back(key); };
    if (keyed) spec.other_key = "more";
    then([] { click(widget("button.3")); }, shown);
    // Queued only for the keyed form. The other one has already ended with its click, and a
    // further step would count as left over.
    if (keyed)
      then([] { form()->hooks.finish(DialogResult::ok); },
           [&] { return !keys.empty() && keys.back() == "more"; });
    EXPECT_EQ(run(spec), keyed ? DialogResult::ok : DialogResult::other);
  }
}

// Alt is tried in two ways: held as a real key, which changes the caption, and carried as a
// modifier by a click, which resets the values and leaves the form open.
TEST_F(FormWindow, AltTurnsCancelIntoReset) {
  DialogSpec spec = numbers_spec(nullptr);
  int resets = 0;
  spec.on_reset = [&](DialogValues& v) {
    ++resets;
    v.set_number("n", 1);
  };
  auto caption = [] { return std::string(gtk_button_get_label(GTK_BUTTON(widget("button.2")))); };
  // Holding Alt shows "Reset" while it is down.
  then([] { xdotool({"keydown", "alt"}); }, shown);
  then([] { xdotool({"keyup", "alt"}); }, [&] { return caption() == "Reset"; });
  // Waits until the caption is "Cancel" again, so Alt is known to be up. The reset that follows
  // then comes from the modifier in the click itself.
  then([&] { click(widget("button.2"), -1, -1, GDK_MOD1_MASK); },
       [&] { return caption() == "Cancel"; });
  // The value set in on_reset shows in the number box at once, and the next click on the same
  // button, without Alt, cancels as usual.
  then([&] {
    EXPECT_EQ(text_of(widget("n")), "1");
    EXPECT_EQ(caption(), "Cancel");
    click(widget("button.2"));
  }, [&] { return resets == 1; });
  EXPECT_EQ(run(spec), DialogResult::cancel);
  EXPECT_EQ(resets, 1);
  xdotool({"keyup", "alt"});  // never left down for the next test, whatever failed
}

TEST_F(FormWindow, ValidationRefusalKeepsTheFormOpen) {
  DialogSpec spec = numbers_spec(nullptr);
  int asked = 0;
  spec.validate = [&](const DialogValues& v) {
    ++asked;
    // 2.3 gets the message and 7 gets none. The form therefore asks twice: the first OK brings up
    // the warning, the second ends the form.
    return v.number("n") > 5 ? std::u16string() : std::u16string(u"Too small");
  };
  auto warning = [] {
    return wren::testing::mapped_toplevel([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); });
  };
  then([] { click(widget("button.1")); }, shown);
  // The warning is a window of its own above the form. It is answered through its response, and
  // the form may be used again only after it has gone, which the next step waits for.
  then([&] { gtk_dialog_response(GTK_DIALOG(warning()), GTK_RESPONSE_OK); },
       [&] { return warning() != nullptr; });
  then([&] {
    EXPECT_EQ(asked, 1);
    // Text set by the program must reach the live value just as typing does, since the click right
    // after it validates the number 7.
    gtk_entry_set_text(GTK_ENTRY(widget("n")), "7");
    click(widget("button.1"));
  }, [&] { return warning() == nullptr && shown(); });
  EXPECT_EQ(run(spec), DialogResult::ok);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(values_.number("n"), 7);
}

// Needs two loops: gtk_main() below is the outer one, and the form's nested loop runs inside the
// idle callback. gtk_main_quit stops only the innermost GTK loop, so the outer one ends only if
// the form repeats the quit.
TEST_F(FormWindow, QuitOfTheApplicationCancelsAndReachesTheOuterLoop) {
  DialogSpec spec = numbers_spec(nullptr);
  DialogResult result = DialogResult::ok;
  bool returned = false;
  struct Ctx {
    FormWindow* self;
    DialogSpec* spec;
    DialogResult* result;
    bool* returned;
  } ctx{this, &spec, &result, &returned};
  then([] { gtk_main_quit(); }, shown);
  // The form has to be opened from inside the outer loop, hence the idle callback. It does not
  // return before the form has ended, and ctx can be a local because gtk_main() keeps this
  // function waiting.
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Ctx*>(p);
        *c->result = c->self->run(*c->spec);
        *c->returned = true;
        return G_SOURCE_REMOVE;
      },
      &ctx);
  gtk_main();  // returns only when the form passed the quit on
  // Tells a form that ended and returned its result from an outer loop that stopped for some other
  // reason.
  EXPECT_TRUE(returned);
  EXPECT_EQ(result, DialogResult::cancel);
}

// An exception must not travel through GTK's C code. The form answers it with one beep, keeps the
// new value and can still be closed with OK.
TEST_F(FormWindow, AThrowingCallbackBeepsAndTheFormGoesOn) {
  DialogSpec spec = numbers_spec(nullptr);
  int calls = 0;
  spec.on_change = [&](DialogValues&, const std::string& key) {
    ++calls;
    if (key == "n") throw std::runtime_error("broken");
  };
  // Up takes n from 2.3 to 2.4, and the callback throws for the key "n". The step after waits for
  // the beep, so OK is pressed only when the exception has been dealt with.
  then([] {
    gtk_widget_grab_focus(widget("n"));
    key(GDK_KEY_Up);
  }, shown);
  then([] { click(widget("button.1")); }, [&] { return beeps_ == 1; });
  EXPECT_EQ(run(spec), DialogResult::ok);
  EXPECT_DOUBLE_EQ(values_.number("n"), 2.4);
  EXPECT_EQ(calls, 2);  // the opening call and the step
}

// The owner is destroyed while its form is open, so the form has to end by itself. The test then
// checks that no form is left registered, which is what the id 0 says. The owner needs no destroy
// at the end, as the step did it.
TEST_F(FormWindow, TheOwnersEndEndsTheForm) {
  GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show_all(owner);
  then([&] { gtk_widget_destroy(owner); }, shown);
  EXPECT_EQ(run(numbers_spec(nullptr), GTK_WINDOW(owner)), DialogResult::cancel);
  EXPECT_EQ(wren::forms_testing::newest_form_id(), 0);
}

// The form is measured inside the step because its window is gone once run() returns. width starts
// at 0, so the ASSERT after the run shows whether the step was reached.
TEST_F(FormWindow, StandsCentredAThirdDownTheWorkAreaOfItsMonitor) {
  GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(owner), 300, 200);
  gtk_window_move(GTK_WINDOW(owner), 40, 60);
  gtk_widget_show_all(owner);
  // With its owner near the corner, and with none (the pointer's monitor, the only one).
  for (GtkWindow* with : {GTK_WINDOW(owner), static_cast<GtkWindow*>(nullptr)}) {
    int x = -1, y = -1, width = 0, height = 0;
    GdkRectangle area{};
    then(
        [&] {
          GdkWindow* window = gtk_widget_get_window(dialog());
          gdk_window_get_origin(window, &x, &y);
          width = gdk_window_get_width(window);
          height = gdk_window_get_height(window);
          gdk_monitor_get_workarea(
              gdk_display_get_monitor_at_window(gdk_display_get_default(), window), &area);
          form()->hooks.finish(DialogResult::cancel);
        },
        shown);
    run(numbers_spec(nullptr), with);
    ASSERT_GT(width, 0);
    // For a work area 1920 by 1080 at the origin and a form 480 by 300, x is (1920 - 480) / 2 =
    // 720 and y is (1080 - 300) / 3 = 260. One pixel of slack allows for rounding.
    EXPECT_NEAR(x, area.x + (area.width - width) / 2, 1) << (with ? "owned" : "alone");
    EXPECT_NEAR(y, area.y + (area.height - height) / 3, 1) << (with ? "owned" : "alone");
  }
  gtk_widget_destroy(owner);
}

// Sixty rows are more than the window holds, so moving the focus has to scroll. The adjustment is
// read straight after each grab, so the scrolling must happen within the focus change and not in a
// later idle.
TEST_F(FormWindow, FocusScrollsATallFormWith8ToSpare) {
  DialogSpec spec;
  for (int i = 0; i < 60; ++i)
    spec.fields.push_back(DialogField::text("t" + std::to_string(i), u"Row", u""));
  auto adjustment = [] {
    GtkWidget* w = widget("t0");
    while (w && !GTK_IS_SCROLLED_WINDOW(w)) w = gtk_widget_get_parent(w);
    return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w));
  };
  // Climbs to the widget directly inside the viewport and measures against that. The result is a
  // position in the content and does not change as the pane scrolls.
  auto top_in_pane = [](const char* id) {
    GtkWidget* w = widget(id);
    GtkWidget* pane = w;
    while (pane && !GTK_IS_VIEWPORT(gtk_widget_get_parent(pane))) pane = gtk_widget_get_parent(pane);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(w, pane, 0, 0, &x, &y);
    return y + gtk_widget_get_margin_top(pane);  // the scrolled content starts at the margin
  };
  // The step waits for a height above 1 because GTK reports 1 for a widget that has not been
  // allocated yet, and the sums below would then be about nothing.
  then([&] {
    GtkAdjustment* v = adjustment();
    EXPECT_GT(gtk_adjustment_get_upper(v), gtk_adjustment_get_page_size(v));  // it scrolls
    gtk_widget_grab_focus(widget("t59"));
    const double bottom = top_in_pane("t59") + gtk_widget_get_allocated_height(widget("t59"));
    // The row's bottom plus 8 must be the lower edge of the view, limited by the end of the
    // content. With the bottom at 2000, a page of 600 and an upper of 2010, the value is min(1408,
    // 1410) = 1408. With an upper of 2005 the limit of 1405 wins.
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(v),
                     std::min(bottom + 8 - gtk_adjustment_get_page_size(v),
                              gtk_adjustment_get_upper(v) - gtk_adjustment_get_page_size(v)));
    gtk_widget_grab_focus(widget("t1"));
    // Going up, the row's top less 8 is the upper edge of the view, and not below 0: a top of 40
    // gives 32, a top of 5 gives 0.
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(v), std::max(0.0, top_in_pane("t1") - 8.0));
    form()->hooks.finish(DialogResult::cancel);
  }, [] { return shown() && gtk_widget_get_allocated_height(widget("t59")) > 1; });
  EXPECT_EQ(run(spec), DialogResult::cancel);
}

TEST_F(FormWindow, CancelHandsBackTypedText) {
  DialogSpec spec = numbers_spec(nullptr);
  then([] {
    gtk_widget_grab_focus(widget("t"));
    // By default GTK selects the whole text when an entry gets the focus. Putting the cursor at
    // the end clears that, so "de" is added to "abc" and does not replace it.
    gtk_editable_set_position(GTK_EDITABLE(widget("t")), -1);
    type("de");
  }, shown);
  then([] { key(GDK_KEY_Escape); }, [] { return text_of(widget("t")) == "abcde"; });
  EXPECT_EQ(run(spec), DialogResult::cancel);
  EXPECT_EQ(values_.text("t"), u"abcde");
}

// A recorder field passes each key to its chord hook and shows the chord the hook returns instead
// of the typed character. BackSpace empties it, and plain Tab keeps its usual meaning so that the
// keyboard can leave the field.
TEST_F(FormWindow, RecorderOffersChordsAndTakesNoTyping) {
  DialogSpec spec;
  spec.title = u"Shortcut";
  DialogField rec = DialogField::text("k", u"Shortcut", u"");
  std::vector<std::uint32_t> offered;
  bool ctrl_seen = false;
  // Returning true accepts the text put in `chord`, and returning false refuses with `msg`. The
  // hook gets the letter as its upper-case code: Ctrl+k arrives as 0x4B, which is 'K', and gives
  // "Ctrl+K".
  rec.chord_hook = std::make_shared<wren::ChordHook>(
      [&](std::uint32_t k, bool ctrl, bool, bool, std::u16string& chord, std::u16string& msg) {
        offered.push_back(k);
        ctrl_seen = ctrl;
        if (!ctrl) {
          msg = u"Use Ctrl";
          return false;
        }
        chord = u"Ctrl+" + std::u16string(1, static_cast<char16_t>(k));
        return true;
      });
  spec.fields = {rec, DialogField::text("t", u"Other", u"")};
  then([] {
    gtk_widget_grab_focus(widget("k"));
    key(GDK_KEY_k, GDK_CONTROL_MASK);
  }, shown);
  then([&] {
    // back() can be used here because the step waited for "Ctrl+K", which appears only after the
    // hook has been called.
    EXPECT_EQ(offered.back(), 0x4Bu);
    EXPECT_TRUE(ctrl_seen);
    type("x");  // a letter alone is refused, beeps, and edits nothing
  }, [] { return text_of(widget("k")) == "Ctrl+K"; });
  then([&] {
    EXPECT_EQ(text_of(widget("k")), "Ctrl+K");
    EXPECT_EQ(live().find("k")->chord_message, u"Use Ctrl");
    EXPECT_EQ(beeps_, 1);
    // Waits for the second offer, the refused "x", so that BackSpace meets a field that still
    // shows "Ctrl+K" and is seen to clear it.
    key(GDK_KEY_BackSpace);
  }, [&] { return offered.size() == 2; });
  then([&] {
    key(GDK_KEY_Tab);  // plain Tab still moves on
  }, [] { return text_of(widget("k")).empty(); });
  then([] { form()->hooks.finish(DialogResult::ok); },
       [] { return gtk_widget_has_focus(widget("t")); });
  EXPECT_EQ(run(spec), DialogResult::ok);
  EXPECT_EQ(values_.text("k"), u"");
}

// The two clicks are separate steps, and the second waits for the first level to be reported. Each
// click must report exactly one level, or the size check at the end fails.
TEST_F(FormWindow, HistogramClicksAtBothEnds) {
  DialogSpec spec;
  DialogField h;
  h.kind = 13;
  h.key = "h";
  h.value = 128;
  h.min = 0;
  h.max = 255;
  h.series.assign(256, 1);
  spec.fields = {h};
  std::vector<double> levels;
  // The form also calls on_change when it opens, so only calls for the histogram's own key count
  // as clicks.
  spec.on_change = [&](DialogValues& v, const std::string& key) {
    if (key == "h") levels.push_back(v.number("h"));
  };
  then([] { click(widget("h"), 0, 10); }, shown);
  then([] {
    GtkWidget* w = widget("h");
    click(w, gtk_widget_get_allocated_width(w) - 1, 10);
  }, [&] { return levels.size() == 1; });
  then([] { form()->hooks.finish(DialogResult::ok); }, [&] { return levels.size() == 2; });
  EXPECT_EQ(run(spec), DialogResult::ok);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0], 0);
  EXPECT_EQ(levels[1], 254);  // the last pixel column is 1 short of the width
}

// An automation id takes the place of the key, and each radio button adds its index, so "r" with
// the id "a" gives "a.0" to "a.2". A slider has two controls: the number box has the plain key and
// the scale has "s.slider".
TEST_F(FormWindow, AutomationIdsOfRadiosAndSliders) {
  DialogSpec spec;
  DialogField radio = DialogField::choice("r", u"Pick", {u"one", u"two", u"three"}, 1);
  radio.kind = 7;
  radio.automation_id = "a";
  spec.fields = {radio, DialogField::slider("s", u"Level", 5, 0, 10, 0, u"")};
  then([] {
    for (const char* id : {"a.0", "a.1", "a.2", "s", "s.slider"})
      EXPECT_NE(widget(id), nullptr) << id;
    EXPECT_TRUE(GTK_IS_ENTRY(widget("s")));
    EXPECT_TRUE(GTK_IS_SCALE(widget("s.slider")));
    click(widget("a.2"));
  }, shown);
  then([] { form()->hooks.finish(DialogResult::ok); },
       [] { return live().selected_index("r") == 2; });
  EXPECT_EQ(run(spec), DialogResult::ok);
  EXPECT_EQ(values_.selected_index("r"), 2);
}

// The window has to follow its content both ways. The first height is kept, the collapsed form
// must be lower, and opening it again must bring back exactly the first height. The heading ends
// the disclosure's body.
TEST_F(FormWindow, CollapsingADisclosureShrinksTheWindowAndKeepsFocus) {
  DialogSpec spec;
  spec.fields = {DialogField::disclosure("d", u"More", true),
                 DialogField::text("x", u"X", u""), DialogField::text("y", u"Y", u""),
                 DialogField::heading(u"After")};
  int open_height = 0;
  then([&] {
    open_height = gtk_widget_get_allocated_height(dialog());
    // Focus is put on the disclosure first, because the layout change when it collapses is where
    // it could get lost.
    gtk_widget_grab_focus(widget("d"));
    click(widget("d"));
  }, shown);
  then([&] {
    EXPECT_FALSE(gtk_widget_get_mapped(widget("x")));
    EXPECT_TRUE(gtk_widget_has_focus(widget("d")));
    click(widget("d"));
  }, [&] { return gtk_widget_get_allocated_height(dialog()) < open_height; });
  then([] { form()->hooks.finish(DialogResult::ok); },
       [&] { return gtk_widget_get_allocated_height(dialog()) == open_height; });
  EXPECT_EQ(run(spec), DialogResult::ok);
  // Two clicks return the field to the state it began with.
  EXPECT_TRUE(values_.checked("d"));
}

// While the "pick" button is on, the owner takes mouse clicks although the form is open, but keys
// sent to it are dropped. The owner counts clicks, keys and pointer entries, and the steps use the
// counts to know how far things have come.
TEST_F(FormWindow, OwnerUsableLetsClicksButNotKeysReachTheOwner) {
  // A large owner with its controls in the top left corner, clear of the form centred on it.
  GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(owner), 1400, 900);
  gtk_window_move(GTK_WINDOW(owner), 0, 0);
  GtkWidget* owner_button = gtk_button_new_with_label("Owner");
  GtkWidget* owner_entry = gtk_entry_new();
  GtkWidget* fixed = gtk_fixed_new();
  gtk_fixed_put(GTK_FIXED(fixed), owner_button, 10, 10);
  gtk_fixed_put(GTK_FIXED(fixed), owner_entry, 10, 60);
  gtk_container_add(GTK_CONTAINER(owner), fixed);
  // The steps wait for the pointer to enter the owner, and GTK reports this only to a window that
  // asks for it.
  gtk_widget_add_events(owner, GDK_ENTER_NOTIFY_MASK);
  gtk_widget_show_all(owner);
  int owner_clicks = 0, entered = 0, owner_keys = 0;
  // Returns FALSE so that the key still goes on to the entry. The handler only counts.
  g_signal_connect(owner_entry, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) {
                     ++*static_cast<int*>(p);
                     return FALSE;
                   }),
                   &owner_keys);
  g_signal_connect(owner_button, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer p) { ++*static_cast<int*>(p); }),
                   &owner_clicks);
  g_signal_connect(owner, "enter-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) {
                     ++*static_cast<int*>(p);
                     return FALSE;
                   }),
                   &entered);

  // No form is open yet, so the test has to run the main loop itself until the owner is up.
  wren::testing::loop_until([&] { return gtk_widget_get_mapped(owner_entry); });
  gtk_widget_grab_focus(owner_entry);
  key(GDK_KEY_c, GdkModifierType(0), owner_entry);
  ASSERT_TRUE(wren::testing::loop_until([&] { return owner_keys == 1; }));  // keys reach it
  // The key above proved that the counter works. Starting from 0 again, a count of 0 later means
  // that the key was blocked and not that it could not have arrived.
  owner_keys = 0;
  DialogSpec spec;
  DialogField pick = DialogField::button("pick", u"", u"Pick in the window");
  pick.owner_usable = true;
  spec.fields = {pick};
  // The button has no state of its own here, so the callback flips it. The owner becomes usable
  // when it turns on and insensitive again when it turns off.
  spec.on_change = [](DialogValues& v, const std::string& key) {
    if (key == "pick") v.set_checked("pick", !v.checked("pick"));
  };
  then([&] {
    EXPECT_FALSE(gtk_widget_get_sensitive(owner));
    click(widget("pick"));
  }, shown);
  then([&] {
    // GDK takes a synthetic click only in the toplevel the pointer is in: move it there.
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(owner), &x, &y);
    xdotool({"mousemove", "--sync", std::to_string(x + 5), std::to_string(y + 5)});
  }, [&] { return gtk_widget_get_sensitive(owner); });
  // The click and the key go out in one step, and the next step waits for the click. Its arrival
  // shows that input does reach the owner, which gives the key count of 0 its meaning.
  then([&] {
    click(owner_button);
    gtk_widget_grab_focus(owner_entry);
    key(GDK_KEY_a, GdkModifierType(0), owner_entry);
  }, [&] { return entered > 0; });
  then([&] {
    EXPECT_EQ(owner_keys, 0);  // keys dropped
    click(widget("pick"));
  }, [&] { return owner_clicks == 1; });
  then([] { form()->hooks.finish(DialogResult::ok); },
       [&] { return !gtk_widget_get_sensitive(owner); });
  EXPECT_EQ(run(spec, GTK_WINDOW(owner)), DialogResult::ok);
  // The form ended with the owner switched off, so this shows that ending it gives the owner back.
  EXPECT_TRUE(gtk_widget_get_sensitive(owner));
  // Without the form the owner takes keys again, in the control that had its focus.
  key(GDK_KEY_b, GdkModifierType(0), owner_entry);
  EXPECT_TRUE(wren::testing::loop_until([&] { return owner_keys == 1; }, 5000ms));
  gtk_widget_destroy(owner);
  // Without a window manager the keyboard follows the pointer: back to where forms open (a
  // third down the screen lies inside every form placed there).
  xdotool({"mousemove", "--sync", "960", "360"});
}

// How many pixels of `w`'s area on screen differ clearly from its first pixel.
int varied_pixels(GtkWidget* w) {
  // The snapshot is taken from the toplevel's window, so the widget's corner is first turned into
  // the toplevel's coordinates.
  GtkWidget* top = gtk_widget_get_toplevel(w);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(w, top, 0, 0, &x, &y);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(top), x, y,
                                               gtk_widget_get_allocated_width(w),
                                               gtk_widget_get_allocated_height(w));
  // No snapshot counts as nothing drawn, which fails a test that expects ink.
  if (!shot) return 0;
  const int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  // The middle of the text area, away from the frame.
  const int h = gdk_pixbuf_get_height(shot), wd = gdk_pixbuf_get_width(shot);
  // The colour to compare with is taken at half height, 4 pixels in from the right edge, a place
  // that a short prompt at the left does not reach.
  const guchar* ref = p + (h / 2) * stride + (wd - 4) * n;
  int count = 0;
  for (int yy = 4; yy < h - 4; ++yy)
    for (int xx = 6; xx < wd / 2; ++xx) {
      const guchar* q = p + yy * stride + xx * n;
      // The differences of red, green and blue are added up. On white, a grey of 200 gives 3 * 55
      // = 165 and counts, while a grey of 230 gives 75 and does not, so faint shading is left out.
      if (std::abs(q[0] - ref[0]) + std::abs(q[1] - ref[1]) + std::abs(q[2] - ref[2]) > 90) ++count;
    }
  g_object_unref(shot);
  return count;
}

// Counts the frames `w` draws into `frames`.
void count_frames(GtkWidget* w, int* frames) {
  // Connected after the widget's own handler, so the count goes up only when the content has been
  // drawn. It returns FALSE to let drawing go on, and `frames` must live as long as the widget can
  // draw.
  g_signal_connect_after(w, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) {
                           ++*static_cast<int*>(p);
                           return FALSE;
                         }),
                         frames);
}

// The recorder is the second field, so it gets the focus from the step and not from the form's
// opening. The hook stays empty, as no key is pressed here.
TEST_F(FormWindow, RecorderPromptShowsWhileFocusedAndEmpty) {
  DialogSpec spec;
  DialogField rec = DialogField::text("k", u"Shortcut", u"");
  rec.chord_hook = std::make_shared<wren::ChordHook>();
  spec.fields = {DialogField::text("t", u"Other", u""), rec};
  int frames = 0;
  int focused_ink = 0;
  then([&] {
    count_frames(dialog(), &frames);
    gtk_widget_grab_focus(widget("k"));
    // Set back after the focus has moved, so only frames drawn from now on count. An earlier frame
    // could show the field without its prompt.
    frames = 0;
    gtk_widget_queue_draw(dialog());
  }, shown);
  then([&] {
    focused_ink = varied_pixels(widget("k"));
    form()->hooks.finish(DialogResult::cancel);
  }, [&] { return frames > 0 && gtk_widget_has_focus(widget("k")); });
  run(spec);
  EXPECT_GT(focused_ink, 20);  // "Press the keys…" drawn although GTK hides the placeholder
}

// Opens the colour dialog twice with the same choice. The second OK must report a change too,
// although the colour stays as it was.
TEST_F(FormWindow, ColourDialogRoundTrip) {
  DialogSpec spec;
  spec.fields = {DialogField::color("c", u"Accent:", 0x336699)};
  int changes = 0;
  spec.on_change = [&](DialogValues&, const std::string& key) {
    if (key == "c") ++changes;
  };
  auto chooser = [] {
    return wren::testing::mapped_toplevel([](GtkWidget* w) { return GTK_IS_COLOR_CHOOSER_DIALOG(w); });
  };
  auto pick = [&](double r, double g, double b) {
    GtkWidget* d = chooser();
    // The title is the field's label without its colon.
    EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(d))), "Accent");
    // The channels run from 0 to 1 and the field stores them as 0xRRGGBB. Here 1, 0.5 and 0 become
    // 255, 128 and 0, since 127.5 is rounded up, which gives 0xFF8000.
    const GdkRGBA c{r, g, b, 1};
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(d), &c);
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  };
  then([] { click(widget("c")); }, shown);
  then([&] {
    GdkRGBA start;
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(chooser()), &start);
    // The dialog must open on the field's colour: 0x33 is 51 of 255, so red is 0.2, and 0x99 is
    // 153 of 255, so blue is 0.6.
    EXPECT_NEAR(start.red, 0x33 / 255.0, 1e-6);
    EXPECT_NEAR(start.blue, 0x99 / 255.0, 1e-6);
    pick(1, 0.5, 0);
  }, [&] { return chooser() != nullptr; });
  // Waits for the first chooser to go as well as for the change. Otherwise the next step could
  // find the old dialog and answer it a second time.
  then([] { click(widget("c")); }, [&] { return changes == 1 && !chooser(); });
  then([&] { pick(1, 0.5, 0); }, [&] { return chooser() != nullptr; });  // the same colour
  then([] { form()->hooks.finish(DialogResult::ok); }, [&] { return changes == 2; });
  EXPECT_EQ(run(spec), DialogResult::ok);
  EXPECT_EQ(values_.color("c"), 0xFF8000u);
}

GtkWidget* find_list_box(GtkWidget* root) {
  return wren::testing::find_widget(root, [](GtkWidget* w) { return GTK_IS_LIST_BOX(w); });
}

// The list holds the heading at 0, One at 1 and Two at 2. start_section names a key, so "two"
// selects row 2 and only b is mapped. A click on row 1 must swap the two pages, and the heading
// must not be selectable.
TEST_F(FormWindow, SectionsShowOneAtATime) {
  DialogSpec spec;
  spec.fields = {DialogField::heading(u"Group"), DialogField::section("one", u"One"),
                 DialogField::text("a", u"A", u""), DialogField::section("two", u"Two"),
                 DialogField::text("b", u"B", u"")};
  spec.start_section = "two";
  GtkListBox* list = nullptr;
  then([&] {
    EXPECT_FALSE(gtk_widget_get_mapped(widget("a")));
    EXPECT_TRUE(gtk_widget_get_mapped(widget("b")));
    EXPECT_EQ(gtk_widget_get_allocated_width(dialog()), 820);
    list = GTK_LIST_BOX(find_list_box(dialog()));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(gtk_list_box_row_get_index(gtk_list_box_get_selected_row(list)), 2);
    EXPECT_FALSE(gtk_list_box_row_get_selectable(gtk_list_box_get_row_at_index(list, 0)));
    click(GTK_WIDGET(gtk_list_box_get_row_at_index(list, 1)));
  }, shown);
  then([] { form()->hooks.finish(DialogResult::ok); },
       [&] { return gtk_widget_get_mapped(widget("a")) && !gtk_widget_get_mapped(widget("b")); });
  EXPECT_EQ(run(spec), DialogResult::ok);
}

TEST_F(FormWindow, ArrowKeysOntoAGroupHeadingSelectTheSectionBeyondIt) {
  // Items: 0 "General" heading, 1 One, 2 "More" heading, 3 Two, 4 Three.
  DialogSpec spec;
  spec.fields = {DialogField::heading(u"General"), DialogField::section("one", u"One"),
                 DialogField::text("a", u"A", u""),  DialogField::heading(u"More"),
                 DialogField::section("two", u"Two"), DialogField::text("b", u"B", u""),
                 DialogField::section("three", u"Three"), DialogField::text("c", u"C", u"")};
  GtkListBox* list = nullptr;
  auto selected = [&] { return gtk_list_box_row_get_index(gtk_list_box_get_selected_row(list)); };
  // Gives -1 when the focus is not on a row of the list, which none of the waiting conditions
  // accepts.
  auto focused = [&] {
    GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(dialog()));
    return f && GTK_IS_LIST_BOX_ROW(f) ? gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(f)) : -1;
  };
  auto arrow = [&](int direction) { key(direction > 0 ? GDK_KEY_Down : GDK_KEY_Up); };
  // Each entry names the arrow and the index that must be selected after it, starting from One at
  // 1. Down from 1 meets the heading at 2 and lands on 3, and Up from 3 passes it again and lands
  // on 1.
  struct Step {
    int direction, selected;
  };
  const Step steps[] = {
      {+1, 3},  // down onto "More": the section after it
      {-1, 1},  // up onto "More" from Two: the section before it
      {-1, 1},  // up onto "General" at the top: no section before, One stays
      {+1, 3}, {+1, 4},
      {+1, 4},  // down at the bottom: Three stays
  };
  then([&] {
    list = GTK_LIST_BOX(find_list_box(dialog()));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(selected(), 1);
    EXPECT_EQ(focused(), 1);
  }, shown);
  // Each move settles after the list's own handling: the next waits for the focus to land.
  int expected = 1;
  // The steps are only queued here and run later. `expected` changes with each pass, so its value
  // is copied into the condition, while `step` may be held by reference because the array lives
  // until the test ends.
  for (const Step& step : steps) {
    then([&] { arrow(step.direction); }, [&, want = expected] { return focused() == want; });
    expected = step.selected;
    then([&] { EXPECT_EQ(selected(), step.selected) << step.direction; },
         [&, want = step.selected] { return focused() == want; });
  }
  then([] {
    EXPECT_TRUE(gtk_widget_get_mapped(widget("c")));
    form()->hooks.finish(DialogResult::ok);
  });
  EXPECT_EQ(run(spec), DialogResult::ok);
}

// The label showing `text` inside `root`, or null.
GtkWidget* find_label(GtkWidget* root, const std::string& text) {
  // The whole text must match, not a part of it.
  return wren::testing::find_widget(
      root, [&](GtkWidget* w) { return GTK_IS_LABEL(w) && text == gtk_label_get_text(GTK_LABEL(w)); });
}

TEST_F(FormWindow, ALanguageChangeRetextsTheListNotesAndMessage) {
  // Both languages give the same fields in the same order with the same keys, so each row of the
  // open form has its counterpart in the new spec.
  auto build = [](bool german) {
    DialogSpec spec;
    spec.title = german ? u"Einstellungen" : u"Settings";
    spec.message = german ? u"Alles an einem Ort." : u"Everything in one place.";
    spec.fields = {DialogField::heading(german ? u"Allgemein" : u"General"),
                   DialogField::section("one", german ? u"Eins" : u"One"),
                   DialogField::note(german ? u"Eine Notiz." : u"A note."),
                   DialogField::text("a", german ? u"Name" : u"Name", u"typed")};
    return spec;
  };
  DialogSpec spec = build(false);
  // Holds a copy of `build`, so it does not depend on the local. The form calls it for new texts
  // when retext() is asked for.
  spec.rebuild = [build] { return build(true); };
  then([] {
    for (const char* text : {"Everything in one place.", "General", "One", "A note."})
      EXPECT_NE(find_label(dialog(), text), nullptr) << text;
    form()->hooks.retext();
  }, shown);
  then([] {
    for (const char* text : {"Alles an einem Ort.", "Allgemein", "Eins", "Eine Notiz."})
      EXPECT_NE(find_label(dialog(), text), nullptr) << text;
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog())), "Einstellungen");
    EXPECT_EQ(text_of(widget("a")), "typed");
    form()->hooks.finish(DialogResult::ok);
  });
  EXPECT_EQ(run(spec), DialogResult::ok);
}

// Where (x, y) of `w` is on the screen.
std::pair<int, int> on_screen(GtkWidget* w, int x, int y) {
  // The origin of the toplevel's window plus the place inside it gives coordinates of the whole
  // screen, which is what xdotool expects.
  GtkWidget* top = gtk_widget_get_toplevel(w);
  int tx = 0, ty = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(w, top, x, y, &tx, &ty);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + tx, oy + ty};
}

// A real pointer dragging from (x, y) of `w` by dx.
void drag(GtkWidget* w, int x, int y, int dx) {
  // The movement is made in two parts with the button down, so the widget sees motion on the way
  // and not just a press and a release. Each --sync waits for the pointer to arrive before the
  // next command.
  const auto [sx, sy] = on_screen(w, x, y);
  xdotool({"mousemove", "--sync", std::to_string(sx), std::to_string(sy), "mousedown", "1",
           "mousemove", "--sync", std::to_string(sx + dx / 2), std::to_string(sy), "mousemove",
           "--sync", std::to_string(sx + dx), std::to_string(sy), "mouseup", "1"});
}

// Each drag waits for the effect of the one before it. The pointer's position maps to a value
// across the full width: 360 degrees of hue for the band, and the range from min to max for the
// others.
TEST_F(FormWindow, APointerDragsTheHueHandlesTheBandAndTheSlider) {
  DialogSpec spec;
  DialogField band;
  band.kind = 15;
  band.key = "h";
  band.label = u"Hues";
  band.hue_range_editable = true;
  band.hue_stops = {0, 30, 60, 90};
  DialogField levels;
  levels.kind = 13;
  levels.key = "g";
  levels.min = 0;
  levels.max = 255;
  levels.series.assign(256, 1);
  spec.fields = {band, DialogField::slider("s", u"Level", 5, 0, 10, 0, u""), levels};
  std::vector<std::string> changes;
  // Leaves out the call on opening, which has no key.
  spec.on_change = [&](DialogValues&, const std::string& key) {
    if (!key.empty()) changes.push_back(key);
  };
  auto hues = [] { return live().fields[0].hue_stops; };
  int width = 0;
  GdkPixbuf* before = nullptr;
  // Returns a new pixbuf that the caller has to release.
  auto band_pixels = [] {
    GtkWidget* w = widget("h");
    GtkWidget* top = gtk_widget_get_toplevel(w);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(w, top, 0, 0, &x, &y);
    return gdk_pixbuf_get_from_window(gtk_widget_get_window(top), x, y,
                                      gtk_widget_get_allocated_width(w),
                                      gtk_widget_get_allocated_height(w));
  };
  // Waits for a real width, since all distances below are fractions of it. With a width of 360 the
  // handle at hue 90 is at x = 90, and dragging it by 90 pixels takes it to 180.
  then([&] {
    width = gtk_widget_get_allocated_width(widget("h"));
    before = band_pixels();
    // The outer right handle, at hue 90, a quarter further: hue 180.
    drag(widget("h"), static_cast<int>(std::lround(width / 4.0)), 36, width / 4);
  }, [] { return shown() && gtk_widget_get_allocated_width(widget("h")) > 100; });
  then([&] {
    EXPECT_NEAR(hues()[3], 180, 2);
    EXPECT_EQ(hues()[0], 0);
    // The band itself, an eighth to the right: every hue turns by 45.
    drag(widget("h"), width / 2, 10, width / 8);
  }, [&] {
    // Once the handle has moved on screen too.
    if (hues()[3] < 170 || !before) return false;
    // Taken anew on each poll and released each time. The lengths are compared first, because
    // std::equal reads as many bytes from `before` as `after` has.
    GdkPixbuf* after = band_pixels();
    const std::size_t bytes = gdk_pixbuf_get_byte_length(after);
    const bool same = bytes == gdk_pixbuf_get_byte_length(before) &&
                      std::equal(gdk_pixbuf_read_pixels(after),
                                 gdk_pixbuf_read_pixels(after) + bytes,
                                 gdk_pixbuf_read_pixels(before));
    g_object_unref(after);
    return !same;
  });
  then([&] {
    // An eighth of the width is 360 / 8 = 45 degrees, so 0, 30, 60 and 180 become 45, 75, 105 and
    // 225. The last hue gets more slack because it carries the pixel rounding of both drags.
    const auto h = hues();
    EXPECT_NEAR(h[0], 45, 2);
    EXPECT_NEAR(h[1], 75, 2);
    EXPECT_NEAR(h[2], 105, 2);
    EXPECT_NEAR(h[3], 225, 3);
    // The slider's knob dragged past the right end: the maximum, in the number box too.
    // A press on the trough takes the knob there, as GTK's settings have it by default.
    GtkWidget* slider = widget("s.slider");
    // Starts in the middle and goes a full width to the right, so it ends half a width beyond the
    // slider and the value must stop at 10.
    drag(slider, gtk_widget_get_allocated_width(slider) / 2,
         gtk_widget_get_allocated_height(slider) / 2, gtk_widget_get_allocated_width(slider));
  }, [&] { return hues()[0] >= 40; });
  then([] {
    EXPECT_EQ(text_of(widget("s")), "10");
    // The histogram's marker dragged past the right edge: the top level.
    GtkWidget* g = widget("g");
    // From x = 10 this ends 50 pixels past the right edge. The level must stop at 255, which a
    // click inside the box does not reach.
    drag(g, 10, 60, gtk_widget_get_allocated_width(g) + 40);
  }, [] { return live().number("s") == 10; });
  then([] { form()->hooks.finish(DialogResult::ok); },
       [] { return live().number("g") == 255; });
  EXPECT_EQ(run(spec), DialogResult::ok);
  if (before) g_object_unref(before);
  EXPECT_EQ(values_.number("s"), 10);
  EXPECT_NE(std::find(changes.begin(), changes.end(), "h"), changes.end());
  EXPECT_NE(std::find(changes.begin(), changes.end(), "s"), changes.end());
  // Without a window manager the keyboard follows the pointer: back to where forms open (a
  // third down the screen lies inside every form placed there).
  xdotool({"mousemove", "--sync", "960", "360"});
}

// One field of each kind the form draws, including a disabled, a collapsed and a password row.
// Nothing here is meant to be operated; the spec only has to be drawn.
DialogSpec every_kind(const std::string& image, bool sectioned) {
  DialogSpec spec;
  spec.title = u"Every kind";
  spec.message = u"A form with a row of every kind, drawn in the current theme.";
  spec.other_text = u"Defaults";
  DialogField pass = DialogField::text("p", u"Password", u"secret");
  pass.password = true;
  DialogField rec = DialogField::text("k", u"Shortcut", u"Ctrl+K");
  rec.chord_hook = std::make_shared<wren::ChordHook>();
  DialogField radio = DialogField::choice("r", u"Align", {u"Left", u"Centre", u"Right"}, 1);
  radio.kind = 7;
  DialogField img;
  img.kind = 9;
  img.content = wren::to_utf16(image);
  img.label = u"The picture beside its label";
  DialogField hist;
  hist.kind = 13;
  hist.key = "h";
  hist.value = 180;
  hist.min = 0;
  hist.max = 255;
  // The sine keeps the counts between 100 and 1900, so the cast to an unsigned type does not meet
  // a negative number.
  for (int i = 0; i < 256; ++i) hist.series.push_back(static_cast<std::uint32_t>(1000 + 900 * std::sin(i / 20.0)));
  DialogField band;
  band.kind = 15;
  band.key = "band";
  band.label = u"Hues";
  band.value = 180;
  // The stops run across the end of the circle, from 330 over 0 to 30, so the band is drawn with a
  // range that wraps.
  band.hue_stops = {300, 330, 30, 60};
  band.hue_range_editable = true;
  DialogField off = DialogField::text("off", u"Disabled", u"greyed");
  off.enabled = false;
  spec.fields = {DialogField::heading(u"Texts"),
                 DialogField::note(u"A note explains what follows in a line or two."),
                 DialogField::text("t", u"Name", u"Wren"),
                 pass,
                 DialogField::text_area("m", u"Notes", u"First line\nSecond line", 3, false),
                 rec,
                 off,
                 DialogField::separator(),
                 DialogField::number("n", u"Size", 12.5, 1, 72, 1, u"pt"),
                 DialogField::choice("c", u"Font", {u"Serif", u"Sans"}, 0),
                 DialogField::check("b", u"Bold headings", true),
                 radio,
                 DialogField::color("col", u"Accent:", 0x3366CC),
                 img,
                 DialogField::slider("s", u"Zoom", 100, 50, 200, 0, u"%"),
                 DialogField::button("go", u"Folder", u"Choose…"),
                 hist,
                 DialogField::disclosure("more", u"More options", true),
                 band,
                 DialogField::disclosure("less", u"Hidden options", false),
                 DialogField::text("hidden", u"Hidden", u"")};
  if (sectioned) {
    // Both go in at the front, so the heading inserted second ends up at 0 and the section at 1.
    // With these two in place, index 10 is just before the number field: the texts belong to the
    // first section and the rest to the second.
    spec.fields.insert(spec.fields.begin(), DialogField::section("first", u"First"));
    spec.fields.insert(spec.fields.begin(), DialogField::heading(u"Settings"));
    spec.fields.insert(spec.fields.begin() + 10, DialogField::section("second", u"Second"));
  }
  return spec;
}

// Whether a picture row in sight still waits for its picture: its centre is still the colour
// of its corner. The picture is read off the window's thread, so it may come a few frames
// after the row.
bool preview_pending(GtkWidget* dialog) {
  // The picture has no id of its own, so it is found by its form: a drawing area of 64 by 64
  // inside a frame.
  GtkWidget* area = wren::testing::find_widget(dialog, [](GtkWidget* w) {
    int width = 0, height = 0;
    gtk_widget_get_size_request(w, &width, &height);
    return GTK_IS_DRAWING_AREA(w) && GTK_IS_FRAME(gtk_widget_get_parent(w)) && width == 64 &&
           height == 64;
  });
  // Without a picture row, or with one on a hidden page, there is nothing to wait for. Saying
  // "pending" here would hold the form open until the deadline.
  if (!area || !gtk_widget_get_mapped(area)) return false;
  GtkWidget* top = gtk_widget_get_toplevel(area);
  GtkAllocation a;
  gtk_widget_get_allocation(area, &a);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(area, top, 0, 0, &x, &y);
  if (x < 0 || y < 0 || x + a.width > gtk_widget_get_allocated_width(top) ||
      y + a.height > gtk_widget_get_allocated_height(top)) {
    return false;  // scrolled out of sight
  }
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(top), x, y, a.width, a.height);
  if (!shot) return false;
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
  // Compares the three colour bytes of the centre with those of the pixel one in from the top left
  // corner. The picture is twice as wide as high, so it can leave the corners of the square free
  // and still cover the centre.
  const guchar* centre = px + (a.height / 2) * stride + (a.width / 2) * n;
  const bool pending = std::equal(centre, centre + 3, px + stride + n);
  g_object_unref(shot);
  return pending;
}

// Draws the form in both themes and three shapes: plain, in sections, and with the first rows cut
// off. Each picture is saved as a PNG for looking at, while the test itself checks little more
// than hidden rows and focus.
TEST_F(FormWindow, EveryKindInBothThemes) {
  const std::string image = std::string(WREN_PNG_FOLDER) + "/form_preview_source.png";
  {
    GdkPixbuf* pic = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 200, 100);
    // The colour is given as RRGGBBAA, so the alpha is 0x80, about one half, and the preview has
    // to deal with transparency. The file must exist before the first form tries to read it.
    gdk_pixbuf_fill(pic, 0xCC663380);
    ASSERT_TRUE(gdk_pixbuf_save(pic, image.c_str(), "png", nullptr, nullptr));
    g_object_unref(pic);
  }
  GtkSettings* settings = gtk_settings_get_default();
  for (bool dark : {false, true}) {
    for (int variant : {0, 1, 2}) {
      const bool sectioned = variant == 1;
      // Set before the form is built, so that it is drawn in this theme from its first frame.
      g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
      int frames = 0;
      then([&] {
        count_frames(dialog(), &frames);
        gtk_widget_queue_draw(dialog());
      }, shown);
      then([&] {
        GtkWidget* d = dialog();
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(d), 0, 0,
                                                     gtk_widget_get_allocated_width(d),
                                                     gtk_widget_get_allocated_height(d));
        // A failed ASSERT leaves only this step and skips the finish() below. The form then stays
        // open until the deadline in run() cancels it.
        ASSERT_NE(shot, nullptr);
        const std::string png = std::string(WREN_PNG_FOLDER) + "/form_every_kind" +
                                (variant == 1 ? "_sections" : variant == 2 ? "_drawn" : "") + (dark ? "_dark" : "_light") +
                                ".png";
        EXPECT_TRUE(gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr));
        g_object_unref(shot);
        EXPECT_FALSE(gtk_widget_get_mapped(widget("hidden")));  // a collapsed body stays hidden
        if (sectioned) {
          GtkListBox* list = GTK_LIST_BOX(find_list_box(dialog()));
          GtkListBoxRow* row = gtk_list_box_get_selected_row(list);
          ASSERT_NE(row, nullptr);
          // No start section is given, so the first one is selected. It is at 1 because the
          // heading takes 0.
          EXPECT_EQ(gtk_list_box_row_get_index(row), 1);
          EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(row)));
        }
        form()->hooks.finish(DialogResult::ok);
      }, [&] {
        // The snapshot waits for one more complete frame. After the first draw the count is 1, so
        // another draw is asked for and the count set to 2, and that draw makes it 3, which
        // passes.
        if (frames == 1) gtk_widget_queue_draw(dialog()), frames = 2;
        return frames > 2 && !preview_pending(dialog());
      });
      // Variant 2 drops the first 12 fields, from the heading through the radio buttons, so the
      // form begins with the colour row and the picture and histogram come into view.
      DialogSpec spec = every_kind(image, sectioned);
      if (variant == 2)  // the drawn rows, which the others scroll out of sight
        spec.fields.erase(spec.fields.begin(), spec.fields.begin() + 12);
      EXPECT_EQ(run(spec), DialogResult::ok);
    }
  }
  // The setting belongs to the whole process, so it is put back for the tests that follow.
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

}  // namespace
