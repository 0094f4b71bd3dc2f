// Sheets on a display: forms and messages over a plain window, driven by clicks and keys as a
// user would, with the order of openings and answers, the log and the pixels checked.
#include "shell/forms/sheet.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "dialogs/form_model.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "shell/forms/form_support.hpp"
#include "support/gtk_input.hpp"
#include "support/main_loop.hpp"

namespace {

using wren::DialogField;
using wren::DialogResult;
using wren::DialogSpec;
using wren::DialogValues;
using wren::testing::loop_until;
namespace sheets = wrenwinui;

// Gives each test a mapped owner window of 900 by 700 at x 200, a count of beeps, and helpers that
// find the current sheet's widgets and send them input. Sheets answer through the main loop, so a
// test waits with loop_until() for a result instead of reading it straight after a click.
class Sheets : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_TRUE(wren::testing::init_gtk_for_input()); }

  void SetUp() override {
    sheets::set_beep_hook([this] { ++beeps_; });
    owner_ = window("owner", 200, 100, 900, 700);
  }

  // Sheets are closed before the windows under them are destroyed; the other way round each
  // destroyed owner would dismiss its sheet and let the next one in the queue open. The hook goes
  // last because it refers to this fixture.
  void TearDown() override {
    sheets::close_all_sheets();
    // Answers already posted run before the next test starts.
    wren::testing::loop_for(std::chrono::milliseconds(20));
    // An entry is null when the test destroyed that window itself. Destroying one here also nulls
    // its entry, but the list node stays, so the loop can go on.
    for (GtkWidget* w : windows_)
      if (w) gtk_widget_destroy(w);
    windows_.clear();
    sheets::set_beep_hook(nullptr);
    // Some tests leave the language at Spanish, or at German if they stop early, and the titles
    // and captions other tests wait for are English.
    wren::set_ui_language("en");
  }

  // Makes a window, shows it and returns once it is mapped, so that its place and visibility mean
  // something to the sheet opened next. The fixture destroys it in TearDown unless the test has
  // done so before.
  GtkWidget* window(const char* name, int x, int y, int width, int height,
                    GtkWindow* transient = nullptr, GtkWindowType type = GTK_WINDOW_TOPLEVEL) {
    GtkWidget* w = gtk_window_new(type);
    gtk_widget_set_name(w, name);
    gtk_window_set_default_size(GTK_WINDOW(w), width, height);
    if (transient) gtk_window_set_transient_for(GTK_WINDOW(w), transient);
    gtk_window_move(GTK_WINDOW(w), x, y);
    gtk_widget_show_all(w);
    windows_.push_back(w);
    // GTK writes null into this list entry when the window dies. The address registered is that of
    // the entry itself, so it has to stay put for as long as the window lives.
    g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&windows_.back()));
    EXPECT_TRUE(loop_until([w] { return gtk_widget_get_mapped(w); }));
    return w;
  }
  GtkWindow* owner() { return GTK_WINDOW(owner_); }

  static GtkWidget* dialog() { return sheets::sheet_testing::current_dialog(); }
  // A sheet counts as shown when its dialog exists, is mapped and can be drawn. The dialog may
  // exist some turns of the loop earlier, when clicks and pixels would not work yet.
  static bool shown() {
    GtkWidget* d = dialog();
    return d && gtk_widget_get_mapped(d) && gtk_widget_is_drawable(d);
  }
  // Empty while no sheet is shown, so waiting for a title also waits for the window to be on
  // screen.
  static std::string title() { return shown() ? gtk_window_get_title(GTK_WINDOW(dialog())) : ""; }
  // Waits for the sheet titled `t` to be on screen.
  static bool showing(const std::string& t) {
    return loop_until([&] { return title() == t; });
  }

  // Looks in the current sheet at each call. Fields are found by their key, buttons as button.1
  // for OK, button.2 for Cancel and button.3 for the extra one. Call it again after a sheet closes
  // or is rebuilt, as the old pointer may be dead.
  static GtkWidget* widget(const std::string& id) {
    return wren::testing::find_by_accessible_id(dialog(), id);
  }

  static void click(GtkWidget* w, GdkModifierType mods = GdkModifierType(0)) {
    // A failed assertion leaves this helper, not the test that called it, so the test goes on and
    // fails again at its next wait.
    ASSERT_NE(w, nullptr);
    wren::testing::simulate_click(w, -1, -1, mods);
  }
  static void key(guint keyval, GtkWidget* to = nullptr) {
    wren::testing::simulate_key(to ? to : dialog(), keyval);
  }
  // Sends one key per byte, so the text has to be ASCII; a letter of several bytes in UTF-8 would
  // arrive as several wrong keys.
  static void type(const char* text) {
    for (const char* c = text; *c; ++c) key(gdk_unicode_to_keyval(static_cast<guint32>(*c)));
  }

  // The warning or message box a sheet runs in a loop of its own, answered when it shows.
  void answer_boxes_with_ok(std::vector<std::string>* texts) {
    // A box with its own loop blocks the code that opened it, but timers still run inside that
    // loop, so a timer set beforehand can answer it. Each box is noted as "caption|text". The
    // vector is held by address and must outlive the timer: call stop_boxes() before it goes out
    // of scope.
    box_watch_ = g_timeout_add(20, [](gpointer p) -> gboolean {
      auto* texts = static_cast<std::vector<std::string>*>(p);
      GList* windows = gtk_window_list_toplevels();
      for (GList* l = windows; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
          gchar* text = nullptr;
          g_object_get(l->data, "text", &text, nullptr);
          const gchar* caption = gtk_window_get_title(GTK_WINDOW(l->data));
          if (texts) texts->push_back(std::string(caption ? caption : "") + "|" + (text ? text : ""));
          g_free(text);
          gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
        }
      // The list belongs to the caller, the windows in it do not.
      g_list_free(windows);
      return G_SOURCE_CONTINUE;
    }, texts);
  }
  // Clearing the id makes a second call harmless; removing a source that is already gone would
  // draw a warning from GLib.
  void stop_boxes() {
    if (box_watch_) g_source_remove(box_watch_);
    box_watch_ = 0;
  }

  // The window's pixels as the screen shows them, saved for a look.
  static GdkPixbuf* shot(GtkWidget* w, const std::string& name) {
    GdkWindow* gdk = gtk_widget_get_window(w);
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk),
                                                   gdk_window_get_height(gdk));
    if (pixels)
      gdk_pixbuf_save(pixels, (std::string(WREN_PNG_FOLDER) + "/" + name + ".png").c_str(), "png",
                      nullptr, nullptr);
    return pixels;
  }

  // Owned through windows_ like the others, but not nulled when the window dies, so a test that
  // wants to destroy an owner makes a second window for it.
  GtkWidget* owner_ = nullptr;
  std::list<GtkWidget*> windows_;  // weak pointers point into it: no moves
  int beeps_ = 0;
  guint box_watch_ = 0;
};

// Presses keys through the X server, which can hold one down between two calls. A failure is noted
// and the test goes on.
void xdotool(const std::vector<std::string>& args) {
  EXPECT_EQ(wren::testing::run_xdotool(args), 0);
}

// A form with a text field "name" holding abc and a number "size" of 2.5 between 0 and 10 with two
// decimals. With a list given, it notes "open <title>" when on_change comes with an empty key,
// which is the call made as the sheet opens. The list must outlive the sheet.
DialogSpec form(const char* title, std::vector<std::string>* events) {
  DialogSpec spec;
  spec.title = wren::to_utf16(title);
  spec.fields = {DialogField::text("name", u"Name", u"abc"),
                 DialogField::number("size", u"Size", 2.5, 0, 10, 2, u"pt")};
  if (events)
    spec.on_change = [events, t = std::string(title)](DialogValues&, const std::string& key) {
      if (key.empty()) events->push_back("open " + t);
    };
  return spec;
}

// Notes an answer as title, result number and the first field's text: "answer A 1 abc" is OK on
// form A with the name untouched. Cancel is 0, OK 1 and the third button 2.
sheets::SheetAnswer record(std::vector<std::string>* events, const char* title) {
  return [events, t = std::string(title)](DialogResult r, const DialogValues& v) {
    events->push_back("answer " + t + " " + std::to_string(static_cast<int>(r)) + " " +
                      wren::to_utf8(v.fields.empty() ? u"" : v.fields[0].content));
  };
}

// Pins the order callers rely on: when a sheet ends, the next one opens first and the answer to
// the old one is delivered afterwards. Code in an answer can therefore already find another sheet
// on screen.
TEST_F(Sheets, FormsOpenOneAtATimeAndAnswerAfterTheNextOpened) {
  std::vector<std::string> events;
  sheets::show_form_xaml(owner(), form("A", &events), record(&events, "A"));
  sheets::show_form_xaml(owner(), form("B", &events), record(&events, "B"));
  sheets::show_message_xaml(owner(), u"C", u"behind the forms", nullptr);
  ASSERT_TRUE(showing("A"));
  EXPECT_TRUE(sheets::sheet_showing());
  // A holds the slot, so form B and message C wait; forms and messages share one queue.
  EXPECT_EQ(sheets::sheet_testing::queued(), 2u);
  // The owner stays sensitive (the grab holds it); other windows are made insensitive.
  click(widget("button.1"));
  ASSERT_TRUE(showing("B"));
  ASSERT_TRUE(loop_until([&] { return events.size() == 3; }));
  // "open B" stands before "answer A", although the click on A's OK caused both.
  EXPECT_EQ(events, (std::vector<std::string>{"open A", "open B", "answer A 1 abc"}));
  key(GDK_KEY_Escape);
  ASSERT_TRUE(showing("C"));
  ASSERT_TRUE(loop_until([&] { return events.size() == 4; }));
  EXPECT_EQ(events.back(), "answer B 0 abc");
  click(widget("button.1"));
  ASSERT_TRUE(loop_until([] { return !sheets::sheet_showing(); }));
  // The message has no callback to note anything, so closing it leaves the count at four.
  EXPECT_EQ(events.size(), 4u);
}

// Each row types "xy" after abc, presses one button and checks three things: whether the sheet
// closed and with what result, how many changes were reported, and whether a warning box came up.
TEST_F(Sheets, ButtonsRefusalsResetAndTheThirdButton) {
  struct Case {
    const char* name;
    std::string other_key;
    bool close_only;
    bool refuse;
    std::function<void()> act;
    int changes_after;  // on_change calls with a non-empty key
    int answer;         // -1: still open
  };
  // The third button closes the sheet with 2 unless the form gives it a key; then it reports a
  // change under that key and the sheet stays. A refusal keeps an ordinary form open, while a
  // close-only form shows the warning and still closes with 1.
  const Case cases[] = {
      {"third without key", "", false, false, [] { click(widget("button.3")); }, 0, 2},
      {"third with key", "again", false, false, [] { click(widget("button.3")); }, 1, -1},
      {"refused OK", "", false, true, [] { click(widget("button.1")); }, 0, -1},
      {"close-only refused", "", true, true, [] { click(widget("button.1")); }, 0, 1},
      {"Alt+Cancel resets", "", false, false, [] { click(widget("button.2"), GDK_MOD1_MASK); }, 0, -1},
      {"Cancel", "", false, false, [] { click(widget("button.2")); }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> boxes;
    answer_boxes_with_ok(&boxes);
    DialogSpec spec = form("F", nullptr);
    spec.other_text = u"More";
    spec.other_key = c.other_key;
    spec.close_only = c.close_only;
    int changes = 0, resets = 0;
    // The call on opening has an empty key and is not counted.
    spec.on_change = [&](DialogValues&, const std::string& key) { changes += !key.empty(); };
    spec.on_reset = [&](DialogValues& v) {
      ++resets;
      v.set_text("name", u"reset");
    };
    if (c.refuse)
      spec.validate = [](const DialogValues& v) {
        // An empty string accepts the values, and a text refuses them and is shown to the user.
        // Refusing just "abcxy" also proves that the typed letters reached the values before the
        // check ran.
        return v.text("name") == u"abcxy" ? std::u16string(u"Not that name") : std::u16string();
      };
    int answer = -1;
    std::string typed;
    sheets::show_form_xaml(owner(), spec, [&](DialogResult r, const DialogValues& v) {
      answer = static_cast<int>(r);
      typed = wren::to_utf8(v.text("name"));
    });
    ASSERT_TRUE(showing("F"));
    GtkWidget* name = widget("name");
    gtk_widget_grab_focus(name);
    // Taking the focus selects an entry's whole text by default, and typing would replace it.
    // Setting the caret to the end drops the selection, so that "xy" makes abcxy.
    gtk_editable_set_position(GTK_EDITABLE(name), -1);
    type("xy");
    c.act();
    if (c.answer >= 0) {
      ASSERT_TRUE(loop_until([&] { return answer >= 0; }));
      EXPECT_EQ(answer, c.answer);
    } else {
      // Staying open gives no event to wait for, so the test lets some time pass in which a wrong
      // answer would have arrived.
      wren::testing::loop_for(std::chrono::milliseconds(150));
      ASSERT_TRUE(shown());
      EXPECT_EQ(answer, -1);
      const std::string text = gtk_entry_get_text(GTK_ENTRY(widget("name")));
      // Alt with Cancel runs on_reset in place of closing, and the text it sets must reach the
      // entry. In the other rows that stay open the typing is untouched.
      EXPECT_EQ(text, resets ? "reset" : "abcxy");
    }
    // For "third with key" this is 1 + 2 = 3. The reset adds nothing: a value written by on_reset
    // is not reported as a change.
    EXPECT_EQ(changes, c.changes_after + 2);  // the two typed letters
    EXPECT_EQ(boxes.size(), c.refuse ? 1u : 0u);
    if (c.refuse) {
      // The warning carries the sheet's title as its caption.
      EXPECT_EQ(boxes[0], "F|Not that name");
    }
    // Both calls must come before the end of the round: the timer writes to boxes, and the form's
    // callbacks refer to the counters declared in this round.
    stop_boxes();
    sheets::close_all_sheets();
  }
}

// A sheet answers once, however often it is told to finish, and sheets closed by
// close_all_sheets() do not answer.
TEST_F(Sheets, OneAnswerAndNoneAtShutdown) {
  int answers = 0;
  auto count = [&](DialogResult, const DialogValues&) { ++answers; };
  sheets::show_form_xaml(owner(), form("A", nullptr), count);
  ASSERT_TRUE(showing("A"));
  wren::OpenForm* open = wren::forms_testing::find_form(wren::forms_testing::newest_form_id());
  ASSERT_NE(open, nullptr);
  EXPECT_STREQ(open->kind, "xaml");
  // A copy, because the first call ends the form and the record that holds the hook may go with
  // it.
  auto finish = open->hooks.finish;
  finish(DialogResult::ok);
  finish(DialogResult::cancel);
  ASSERT_TRUE(loop_until([&] { return answers == 1; }));
  // Time for a second answer to show up if the second finish() had posted one.
  wren::testing::loop_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answers, 1);

  sheets::show_form_xaml(owner(), form("A", nullptr), count);
  sheets::show_form_xaml(owner(), form("B", nullptr), count);
  sheets::show_message_xaml(owner(), u"C", u"text", nullptr);
  ASSERT_TRUE(showing("A"));
  // Takes the sheet on screen and both waiting ones. The count stays at 1 from the first half, and
  // nothing from the queue opens during the wait that follows.
  sheets::close_all_sheets();
  EXPECT_FALSE(sheets::sheet_showing());
  EXPECT_EQ(sheets::sheet_testing::queued(), 0u);
  wren::testing::loop_for(std::chrono::milliseconds(100));
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(sheets::sheet_showing());
}

// Here the fixture's owner is the unrelated window: sheet A belongs to the second window, and B,
// queued behind it, to the fixture's.
TEST_F(Sheets, AnOwnerClosedUnderItsSheetDismissesItAndTheQueueGoesOn) {
  std::vector<std::string> events;
  GtkWidget* second = window("second", 300, 150, 700, 500);
  sheets::show_form_xaml(GTK_WINDOW(second), form("A", &events), record(&events, "A"));
  sheets::show_form_xaml(owner(), form("B", &events), record(&events, "B"));
  ASSERT_TRUE(showing("A"));
  EXPECT_FALSE(gtk_widget_get_sensitive(owner_));
  // Destroying the owner counts as Cancel. A answers 0 with its values still readable, and B opens
  // first, in the same order as after a click.
  gtk_widget_destroy(second);
  ASSERT_TRUE(showing("B"));
  EXPECT_TRUE(gtk_widget_get_sensitive(owner_) || dialog());
  ASSERT_TRUE(loop_until([&] { return events.size() == 3; }));
  EXPECT_EQ(events, (std::vector<std::string>{"open A", "open B", "answer A 0 abc"}));
}

// Exceptions from callbacks must not reach GTK's C code. The throw on opening still leaves a
// usable sheet, and the throw in the answer comes too late to change the result.
TEST_F(Sheets, AThrowingCallbackCostsALineAndABeep) {
  DialogSpec spec = form("T", nullptr);
  int ticks = 0;
  spec.on_change = [](DialogValues&, const std::string& key) {
    if (key.empty()) throw std::runtime_error("boom");
  };
  spec.tick_ms = 0;
  spec.on_tick = [&](DialogValues&) {
    ++ticks;
    return false;
  };
  testing::internal::CaptureStderr();
  int answer = -1;
  sheets::show_form_xaml(owner(), spec, [&](DialogResult r, const DialogValues&) {
    answer = static_cast<int>(r);
    // An int has no message, so the log line ends straight after "the dialog answer". The number
    // is set before the throw, which lets the wait below see it.
    throw 7;
  });
  ASSERT_TRUE(showing("T"));
  wren::testing::loop_for(std::chrono::milliseconds(150));
  click(widget("button.1"));
  ASSERT_TRUE(loop_until([&] { return answer == 1; }));
  wren::testing::loop_for(std::chrono::milliseconds(20));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[winui-dialog] exception in on_change: boom"), std::string::npos) << log;
  EXPECT_NE(log.find("[winui-dialog] exception in the dialog answer\n"), std::string::npos) << log;
  // One beep for each of the two exceptions.
  EXPECT_EQ(beeps_, 2);
  EXPECT_EQ(ticks, 0);  // no timer for a tick of 0
}

// Windows owned by the sheet's owner are hidden if they reach into the band and made insensitive
// if they lie clear of it. A window with no tie to the owner is made insensitive, while popups and
// tooltips are left alone even inside the band.
TEST_F(Sheets, TheBandHidesCoveredOwnedWindowsAndDisablesTheRest) {
  // The owner spans x 200..1100; a plain sheet protects its middle 560 (x 370..930).
  GtkWidget* inside = window("inside", 500, 200, 200, 150, owner());
  GtkWidget* outside = window("outside", 1300, 200, 200, 150, owner());
  GtkWidget* stranger = window("stranger", 1300, 600, 200, 150);
  GtkWidget* popup = window("popup", 600, 600, 100, 50, nullptr, GTK_WINDOW_POPUP);
  GtkWidget* tip = window("tip", 700, 600, 100, 50, owner());
  // A window's type hint has to be set before it is mapped, and the helper has already mapped it,
  // so it is hidden and shown again.
  gtk_widget_hide(tip);
  gtk_window_set_type_hint(GTK_WINDOW(tip), GDK_WINDOW_TYPE_HINT_TOOLTIP);
  gtk_widget_show(tip);
  GtkWidget* doomed = window("doomed", 600, 300, 100, 100, owner());
  ASSERT_TRUE(loop_until([&] { return gtk_widget_get_mapped(tip); }));
  sheets::show_form_xaml(owner(), form("A", nullptr), nullptr);
  ASSERT_TRUE(showing("A"));
  EXPECT_FALSE(gtk_widget_get_visible(inside));
  EXPECT_FALSE(gtk_widget_get_visible(doomed));
  EXPECT_TRUE(gtk_widget_get_visible(outside));
  EXPECT_FALSE(gtk_widget_get_sensitive(outside));
  EXPECT_FALSE(gtk_widget_get_sensitive(stranger));
  EXPECT_TRUE(gtk_widget_get_sensitive(popup));
  EXPECT_TRUE(gtk_widget_get_sensitive(tip));
  EXPECT_TRUE(gtk_widget_get_visible(tip));
  // Destroyed while the sheet has it hidden. Ending the sheet has to skip it and still bring back
  // the others.
  gtk_widget_destroy(doomed);
  click(widget("button.2"));
  ASSERT_TRUE(loop_until([] { return !sheets::sheet_showing(); }));
  // Hidden windows return and disabled ones work again once the sheet is gone.
  EXPECT_TRUE(gtk_widget_get_visible(inside));
  EXPECT_TRUE(gtk_widget_get_sensitive(inside));
  EXPECT_TRUE(gtk_widget_get_sensitive(outside));
  EXPECT_TRUE(gtk_widget_get_sensitive(stranger));
}

TEST_F(Sheets, ASheetWiderThanItsOwnersBandHidesTheOwnedWindowsItCovers) {
  // The narrow owner spans x 700..1000, all of it the band; the sheet, wider, reaches past.
  GtkWidget* narrow = window("narrow", 700, 100, 300, 600);
  // Starts at 1010, ten past the owner's right edge at 700 + 300 = 1000. The band alone would
  // leave it visible; what hides it is the sheet's real width.
  GtkWidget* beside = window("beside", 1010, 100, 100, 600, GTK_WINDOW(narrow));
  GtkWidget* far = window("far", 1400, 100, 100, 600, GTK_WINDOW(narrow));
  sheets::show_form_xaml(GTK_WINDOW(narrow), form("Wide", nullptr), nullptr);
  ASSERT_TRUE(showing("Wide"));
  GdkRectangle sheet;
  // Frame extents are in screen coordinates, the same as those the windows were placed with.
  gdk_window_get_frame_extents(gtk_widget_get_window(dialog()), &sheet);
  ASSERT_GT(sheet.x + sheet.width, 1010);  // it covers the window beside its owner
  EXPECT_FALSE(gtk_widget_get_visible(beside));
  EXPECT_TRUE(gtk_widget_get_visible(far));
  EXPECT_FALSE(gtk_widget_get_sensitive(far));
  click(widget("button.2"));
  ASSERT_TRUE(loop_until([] { return !sheets::sheet_showing(); }));
  EXPECT_TRUE(gtk_widget_get_visible(beside));
  EXPECT_TRUE(gtk_widget_get_sensitive(beside));
  EXPECT_TRUE(gtk_widget_get_sensitive(far));
}

TEST_F(Sheets, MessagesQueueWithAPictureAboveTheText) {
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 128, 128);
  gdk_pixbuf_fill(picture, 0xCC2020FF);
  sheets::show_message_xaml(owner(), u"First", u"With a picture", picture);
  // The test gives up its reference right after the call, so the picture drawn later has to be
  // kept alive by the sheet's side.
  g_object_unref(picture);
  sheets::show_message_xaml(owner(), u"Second", u"Without one", nullptr);
  ASSERT_TRUE(showing("First"));
  wren::testing::loop_for(std::chrono::milliseconds(100));
  GtkWidget* image = nullptr;
  GtkWidget* text = nullptr;
  // Visits the whole tree, inner children included, and keeps the last match. It is a
  // std::function so that it can call itself, and its address travels through GTK's data pointer,
  // which is fine because the walk ends before the function returns.
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
    if (GTK_IS_IMAGE(w)) image = w;
    if (GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == "With a picture") text = w;
    if (GTK_IS_CONTAINER(w))
      gtk_container_forall(GTK_CONTAINER(w), [](GtkWidget* c, gpointer p) {
        (*static_cast<std::function<void(GtkWidget*)>*>(p))(c);
      }, &walk);
  };
  walk(dialog());
  ASSERT_NE(image, nullptr);
  ASSERT_NE(text, nullptr);
  GtkAllocation a, t;
  gtk_widget_get_allocation(image, &a);
  gtk_widget_get_allocation(text, &t);
  // The picture is 128 square and is shown at half that, with the text 12 below it and both
  // starting at the same left edge.
  EXPECT_EQ(a.width, 64);
  EXPECT_EQ(a.height, 64);
  EXPECT_EQ(a.x, t.x);
  EXPECT_EQ(t.y - (a.y + a.height), 12);
  GdkPixbuf* pixels = shot(dialog(), "sheet_message_picture");
  ASSERT_NE(pixels, nullptr);
  int ix = 0, iy = 0;
  // 32, 32 is the middle of the 64 square picture, clear of its edges. The point is turned into
  // the window's coordinates, as the screenshot covers the whole dialog.
  gtk_widget_translate_coordinates(image, dialog(), 32, 32, &ix, &iy);
  // Rows of a pixbuf can be padded, so the row is found with the rowstride and not with width
  // times channels.
  const guchar* p = gdk_pixbuf_get_pixels(pixels) + iy * gdk_pixbuf_get_rowstride(pixels) +
                    ix * gdk_pixbuf_get_n_channels(pixels);
  EXPECT_EQ(p[0], 0xCC);
  EXPECT_EQ(p[1], 0x20);
  g_object_unref(pixels);
  key(GDK_KEY_Return);
  ASSERT_TRUE(showing("Second"));
  key(GDK_KEY_Escape);
  ASSERT_TRUE(loop_until([] { return !sheets::sheet_showing(); }));
}

// The question about a link of 250 characters, wider than the screen in one line: the text
// breaks inside the link, and the sheet with its buttons stays on the screen.
TEST_F(Sheets, ALongLinkWrapsInsideTheScreen) {
  std::u16string link = u"https://example.com/";
  while (link.size() < 250) link += u"MWmw";
  link.resize(250);
  DialogSpec spec;
  spec.title = u"Open Link";
  // U+2066 and U+2069 isolate the link's direction from the sentence around it. They are in the
  // text the sheet has to wrap, as invisible characters.
  spec.message = u"Open this link with another application?\n\nLinks beginning with “https:” are "
                 u"opened by Web Browser.\n\n\u2066" + link + u"\u2069";
  spec.ok_text = u"Open";
  spec.cancel_text = u"Cancel";
  sheets::show_form_xaml(owner(), spec, [](DialogResult, const DialogValues&) {});
  ASSERT_TRUE(showing("Open Link"));
  wren::testing::loop_for(std::chrono::milliseconds(100));
  GdkWindow* gdk = gtk_widget_get_window(dialog());
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk),
                           &screen);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  // The dialog's own width is checked as well as its frame, and below that the right edge of the
  // Open button: a window can fit the screen while its content runs past the window's edge.
  EXPECT_LE(gtk_widget_get_allocated_width(dialog()), screen.width);
  EXPECT_GE(frame.x, screen.x);
  EXPECT_LE(frame.x + frame.width, screen.x + screen.width);
  GtkWidget* open = nullptr;
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
    if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
        std::string(gtk_button_get_label(GTK_BUTTON(w))) == "Open")
      open = w;
    if (GTK_IS_CONTAINER(w))
      gtk_container_forall(GTK_CONTAINER(w), [](GtkWidget* c, gpointer p) {
        (*static_cast<std::function<void(GtkWidget*)>*>(p))(c);
      }, &walk);
  };
  walk(dialog());
  ASSERT_NE(open, nullptr);
  int right = 0, top = 0;
  // Turns the button's top right corner into the dialog's coordinates.
  gtk_widget_translate_coordinates(open, dialog(), gtk_widget_get_allocated_width(open), 0, &right,
                                   &top);
  EXPECT_LE(right, gtk_widget_get_allocated_width(dialog()));
  GdkPixbuf* pixels = shot(dialog(), "sheet_long_link");
  if (pixels) g_object_unref(pixels);
  key(GDK_KEY_Escape);
  ASSERT_TRUE(loop_until([] { return !sheets::sheet_showing(); }));
}

// With no owner there is nothing to lay a sheet over, so the call blocks in a loop of its own and
// has its answer when it returns. Whatever answers it must be running before the call.
TEST_F(Sheets, WithoutAnOwnerTheFormWindowOrAMessageBoxAnswersAtOnce) {
  std::vector<std::string> boxes;
  answer_boxes_with_ok(&boxes);
  sheets::show_message_xaml(nullptr, u"Lonely", u"No window", nullptr);
  EXPECT_EQ(boxes, (std::vector<std::string>{"Lonely|No window"}));
  stop_boxes();

  // A form needing its owner usable runs as the form window, answered before the call returns.
  DialogSpec spec = form("W", nullptr);
  DialogField pick = DialogField::button("pick", u"Pick", u"Pick");
  // A field that needs the owner usable rules out a sheet, which blocks its owner, so this form
  // takes the other way although an owner is given.
  pick.owner_usable = true;
  spec.fields.push_back(pick);
  guint ender = g_timeout_add(50, [](gpointer) -> gboolean {
    wren::OpenForm* f = wren::forms_testing::find_form(wren::forms_testing::newest_form_id());
    // The kind is checked so that the timer ends the form window and nothing else. Were the form
    // wrongly opened as a sheet, answer would stay -1 and the test would fail.
    if (f && std::string(f->kind) == "win32") f->hooks.finish(DialogResult::ok);
    return G_SOURCE_CONTINUE;
  }, nullptr);
  int answer = -1;
  sheets::show_form_xaml(owner(), spec, [&](DialogResult r, const DialogValues&) { answer = static_cast<int>(r); });
  // The timer keeps itself going, so it has to be removed by hand or it would end forms of later
  // tests.
  g_source_remove(ender);
  EXPECT_EQ(answer, 1);
  EXPECT_FALSE(sheets::sheet_showing());
}

// When a callback writes values back, an entry the user is working in must keep its text: "2,50"
// stays as typed because it means the 2.5 being written, and the focused name keeps its new
// letter.
TEST_F(Sheets, WritingValuesKeepsTypingAndTheUsersSpelling) {
  DialogSpec spec = form("V", nullptr);
  spec.fields.push_back(DialogField::check("off", u"Disabled", false));
  spec.fields.back().enabled = false;
  spec.other_key = "again";
  spec.on_change = [](DialogValues& v, const std::string& key) {
    if (key != "again") return;
    v.set_text("name", u"overwritten");
    v.set_number("size", 2.5);
  };
  sheets::show_form_xaml(owner(), spec, nullptr);
  ASSERT_TRUE(showing("V"));
  // Fires the third button's action through the form's hook. A click would move the focus to the
  // button, and the focus is what this test is about.
  auto rewrite_all = [] {
    wren::forms_testing::find_form(wren::forms_testing::newest_form_id())
        ->hooks.finish(DialogResult::other);
  };
  GtkWidget* size = widget("size");
  gtk_widget_grab_focus(size);
  gtk_editable_select_region(GTK_EDITABLE(size), 0, -1);
  type("2,50");
  ASSERT_TRUE(loop_until([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(size))) == "2,50"; }));
  rewrite_all();
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(size)), "2,50");
  GtkWidget* name = widget("name");
  gtk_widget_grab_focus(name);
  gtk_editable_set_position(GTK_EDITABLE(name), -1);
  type("z");
  // The first rewrite put "overwritten" into the name, as the focus was then in the size field.
  // The z goes after it, and the second rewrite must not take it away.
  ASSERT_TRUE(loop_until([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(name))) == "overwrittenz"; }));
  rewrite_all();
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(name)), "overwrittenz");
  EXPECT_TRUE(shown());
  GtkWidget* off = widget("off");
  ASSERT_NE(off, nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(off));
}

// A multi-line field, such as a chart's data: Tab and Shift+Tab move to the next and previous
// field and type nothing; Ctrl+Tab types a tab where the caret is, but not into a field that
// cannot be edited.
TEST_F(Sheets, TabLeavesAMultiLineFieldAndCtrlTabTypesATab) {
  DialogSpec spec;
  spec.title = u"Chart";
  spec.fields = {DialogField::text("before", u"Title", u""),
                 DialogField::text_area("csv", u"Data (CSV):", u"a,1", 4, false),
                 DialogField::text("after", u"Note", u""),
                 DialogField::text_area("shown", u"Shown:", u"fixed", 3, true)};
  sheets::show_form_xaml(owner(), spec, nullptr);
  ASSERT_TRUE(showing("Chart"));
  // Reads the field through its buffer; the text GTK returns is a copy to be freed.
  auto text_of = [](const char* id) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget(id)));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out = text;
    g_free(text);
    return out;
  };
  // The rows build on each other: the first two need the text still without a tab, so the row that
  // types one comes after them. A null focus means the keyboard just has to leave the field, which
  // is how the last field is checked. Shift+Tab arrives from X as ISO_Left_Tab.
  const struct {
    const char* field;
    guint key;
    GdkModifierType mods;
    const char* focus;  // where the keyboard is after the key
    const char* text;   // the field's text after the key
  } cases[] = {
      {"csv", GDK_KEY_Tab, GdkModifierType(0), "after", "a,1"},
      {"csv", GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK, "before", "a,1"},
      {"csv", GDK_KEY_Tab, GDK_CONTROL_MASK, "csv", "a,1\t"},
      {"shown", GDK_KEY_Tab, GdkModifierType(0), nullptr, "fixed"},
      {"shown", GDK_KEY_Tab, GDK_CONTROL_MASK, nullptr, "fixed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + gdk_keyval_name(c.key) + " " +
                 std::to_string(c.mods));
    GtkWidget* field = widget(c.field);
    ASSERT_NE(field, nullptr);
    gtk_widget_grab_focus(field);
    ASSERT_TRUE(loop_until([&] { return gtk_widget_has_focus(field); }));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(field));
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    // The tab goes in at the caret, so the caret is put at the end to get "a,1" followed by a tab.
    gtk_text_buffer_place_cursor(buffer, &end);
    wren::testing::simulate_key(dialog(), c.key, c.mods);
    if (c.focus) {
      EXPECT_TRUE(loop_until([&] { return gtk_widget_has_focus(widget(c.focus)); }));
    } else {
      EXPECT_TRUE(loop_until([&] { return !gtk_widget_has_focus(field); }));
    }
    EXPECT_TRUE(loop_until([&] { return text_of(c.field) == c.text; })) << text_of(c.field);
  }
  // The tab must also be in the form's values, not just on screen.
  const wren::DialogField* csv =
      wren::forms_testing::find_form(wren::forms_testing::newest_form_id())->values->find("csv");
  ASSERT_NE(csv, nullptr);
  EXPECT_EQ(csv->content, u"a,1\t");
}

// A language change makes the sheet call rebuild for a form in the new language, and the page
// shown and the values entered are carried into it. The whole run is done once light and once
// dark.
TEST_F(Sheets, APagedSheetKeepsItsPageAndValuesOverALanguageChange) {
  // Gives a fresh form at each call, with the title looked up in the language of that moment. It
  // captures nothing, so the sheet can keep it as its rebuild.
  auto build = [] {
    DialogSpec spec;
    spec.title = wren::wtr(u"Settings");
    spec.fields = {DialogField::heading(u"Group"),
                   DialogField::section("one", u"One"),
                   DialogField::text("a", u"A", u"first"),
                   DialogField::section("two", u"Two"),
                   DialogField::slider("s", u"Level", 1.5, 0, 10, 2, u"pt"),
                   DialogField::choice("c", u"Choice", {u"x", u"y"}, 1),
                   DialogField::check("k", u"Check", true),
                   DialogField::color("col", u"Colour", 0x3366CC)};
    spec.cancel_text = u"";
    return spec;
  };
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    DialogSpec spec = build();
    spec.rebuild = build;
    spec.on_reset = [](DialogValues&) {};
    // The second page, so that a sheet falling back to its first page would fail the check on the
    // slider's entry below.
    spec.start_section = "two";
    sheets::show_form_xaml(owner(), spec, nullptr);
    ASSERT_TRUE(showing("Settings"));
    wren::testing::loop_for(std::chrono::milliseconds(150));
    GtkAllocation d;
    gtk_widget_get_allocation(dialog(), &d);
    EXPECT_LE(d.width, 1000);
    EXPECT_LE(d.height, 900);
    GtkWidget* level = widget("s");
    ASSERT_NE(level, nullptr);
    EXPECT_TRUE(gtk_widget_is_drawable(level));  // the start page shows
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(level)), "1.50");  // every decimal
    sheets::sync_sheet_theme();
    GdkPixbuf* pixels = shot(dialog(), dark ? "sheet_paged_dark" : "sheet_paged_light");
    ASSERT_NE(pixels, nullptr);
    g_object_unref(pixels);
    // The typed 3 becomes "3.00" when Tab takes the focus away, which is when the entry is written
    // out with the field's two decimals.
    gtk_entry_set_text(GTK_ENTRY(level), "");
    gtk_widget_grab_focus(level);
    type("3");
    key(GDK_KEY_Tab);
    ASSERT_TRUE(loop_until([&] { return !gtk_widget_has_focus(level); }));
    const std::string shown_level = gtk_entry_get_text(GTK_ENTRY(level));
    EXPECT_EQ(shown_level, "3.00");
    // The old rows are let go after the new ones show, and what they emit meanwhile is ignored.
    GtkWidget* old_level = level;
    GtkWidget* old_choice = widget("c");
    ASSERT_NE(old_choice, nullptr);
    // These copies turn null when the old widgets die. The plain pointer in level keeps the old
    // address for the comparison below.
    g_object_add_weak_pointer(G_OBJECT(old_level), reinterpret_cast<gpointer*>(&old_level));
    g_object_add_weak_pointer(G_OBJECT(old_choice), reinterpret_cast<gpointer*>(&old_choice));
    wren::set_ui_language("de");
    wren::forms_language_changed();
    wren::testing::loop_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(shown());
    EXPECT_TRUE(loop_until([&] { return !old_level && !old_choice; }));
    // After a timeout the widgets still live and would later write into locals that are gone, so
    // the weak pointers are taken off.
    if (old_level) g_object_remove_weak_pointer(G_OBJECT(old_level), reinterpret_cast<gpointer*>(&old_level));
    if (old_choice)
      g_object_remove_weak_pointer(G_OBJECT(old_choice), reinterpret_cast<gpointer*>(&old_choice));
    ASSERT_NE(widget("c"), nullptr);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(widget("c"))), 1);
    GtkWidget* again = widget("s");
    ASSERT_NE(again, nullptr);
    // A new widget, not the old one with new text. The old row was still there when the new one
    // was made, so the two cannot share an address.
    EXPECT_NE(again, level);
    EXPECT_TRUE(gtk_widget_is_drawable(again));
    EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(again)), shown_level);
    double level_value = 0;
    // The text is read back under German rules, so the carried text must still mean 3 in the new
    // language.
    ASSERT_TRUE(wren::parse_number(wren::to_utf16(shown_level), level_value));
    EXPECT_EQ(level_value, 3);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(widget("button.2"))), "Abbrechen");
    // Alt held down: the cancelling button offers the reset, in German.
    auto cancel_caption = [] {
      return std::string(gtk_button_get_label(GTK_BUTTON(widget("button.2"))));
    };
    // Alt has to stay down while the caption is read, so it is pressed and released in two calls
    // with a wait between them.
    xdotool({"keydown", "alt"});
    EXPECT_TRUE(loop_until([&] { return cancel_caption() == "Zurücksetzen"; }));
    xdotool({"keyup", "alt"});
    EXPECT_TRUE(loop_until([&] { return cancel_caption() == "Abbrechen"; }));
    // Back to English before the second round, which waits for the English title.
    wren::set_ui_language("en");
    sheets::close_all_sheets();
  }
  // The setting belongs to the whole process and would darken the tests that follow.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

// Two rows or more make a text area, 0 and 1 a one-line box. The heights come to 20 for each row
// plus 14: 3 * 20 + 14 = 74 and 2 * 20 + 14 = 54. The row count wins over the password flag, so
// "secret" is an area, while "pin" is an entry that hides its text.
TEST_F(Sheets, TextRowsMakeOneLineBoxesOrTextAreasOfTheirHeight) {
  struct Case {
    const char* key;
    std::int32_t rows;
    bool password;
    bool area;
    int height;  // of an area's frame
  };
  const Case cases[] = {{"one", 1, false, false, 0}, {"none", 0, false, false, 0},
                        {"three", 3, false, true, 74}, {"secret", 2, true, true, 54},
                        {"pin", 1, true, false, 0}};
  DialogSpec spec;
  spec.title = u"Texts";
  for (const Case& c : cases) {
    DialogField f = DialogField::text(c.key, u"Text", u"");
    f.rows = c.rows;
    f.password = c.password;
    spec.fields.push_back(f);
  }
  sheets::show_form_xaml(owner(), spec, nullptr);
  ASSERT_TRUE(showing("Texts"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    GtkWidget* w = widget(c.key);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(GTK_IS_TEXT_VIEW(w), c.area);
    if (c.area) {
      // The text view sits in its frame, so the height is read from the parent.
      EXPECT_EQ(gtk_widget_get_allocated_height(gtk_widget_get_parent(w)), c.height);
    } else {
      EXPECT_EQ(gtk_entry_get_visibility(GTK_ENTRY(w)), !c.password);
    }
  }
}

// The callback replaces the list of the very combo box whose change is being reported. The box has
// to take the new list afterwards, without reporting the refill as another pick.
TEST_F(Sheets, AChoiceThatChangesItsOwnListIsRefilledAfterItsChange) {
  DialogSpec spec;
  spec.title = u"Refill";
  spec.fields = {DialogField::choice("c", u"Choice", {u"One", u"Two"}, 0)};
  spec.on_change = [](DialogValues& v, const std::string& key) {
    // Acts on the second item alone. The new selection is 2, so a repeated call would change
    // nothing.
    if (key != "c" || v.fields[0].selected != 1) return;
    v.fields[0].choices = {u"Alpha", u"Beta", u"Gamma"};
    v.fields[0].selected = 2;
  };
  sheets::show_form_xaml(owner(), spec, nullptr);
  ASSERT_TRUE(showing("Refill"));
  GtkComboBox* combo = GTK_COMBO_BOX(widget("c"));
  // Setting the active item emits the same signal as a pick with the mouse.
  gtk_combo_box_set_active(combo, 1);  // as the user's pick reports it
  auto shown_text = [&] {
    GtkTreeIter iter;
    if (!gtk_combo_box_get_active_iter(combo, &iter)) return std::string();
    gchar* text = nullptr;
    gtk_tree_model_get(gtk_combo_box_get_model(combo), &iter, 0, &text, -1);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  };
  ASSERT_TRUE(loop_until([&] { return shown_text() == "Gamma"; }));
  // Three rows mean that the old two were removed and not added to.
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_combo_box_get_model(combo), nullptr), 3);
}

// No section is called "nowhere", so the first real page opens. That is row 1 of the list, as the
// heading takes row 0. A field of kind 16 leaves no line on the page, and the fields after it
// still appear.
TEST_F(Sheets, APagedSheetOpensOnAPageNotACaptionAndSkipsUnknownKinds) {
  DialogSpec spec;
  spec.title = u"Edges";
  DialogField image;
  image.kind = 9;
  image.content = u"/no/such/picture.png";  // value 0: 64 square, left empty
  DialogField unknown;
  unknown.kind = 16;
  unknown.label = u"Nothing";
  spec.fields = {DialogField::heading(u"Group"), DialogField::section("one", u"One"), image,
                 unknown, DialogField::text("a", u"A", u"after")};
  spec.start_section = "nowhere";
  sheets::show_form_xaml(owner(), spec, nullptr);
  ASSERT_TRUE(showing("Edges"));
  GtkWidget* list =
      wren::testing::find_widget(dialog(), [](GtkWidget* w) { return GTK_IS_LIST_BOX(w); });
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(gtk_list_box_row_get_index(gtk_list_box_get_selected_row(GTK_LIST_BOX(list))), 1);
  // Searches the page alone. The section's name stands in the list as well as over the page, so a
  // search of the whole dialog would find the wrong label.
  auto on_page = [&](const std::function<bool(GtkWidget*)>& match) {
    return wren::testing::find_widget(dialog(), [&](GtkWidget* w) {
      return match(w) && !gtk_widget_is_ancestor(w, list) && gtk_widget_is_drawable(w);
    });
  };
  auto label = [&](const char* text) {
    return on_page([&](GtkWidget* w) {
      return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == text;
    });
  };
  EXPECT_EQ(label("Group"), nullptr);  // a caption of the list, not a line of the page
  EXPECT_NE(label("One"), nullptr);     // the page's title
  EXPECT_EQ(label("Nothing"), nullptr);
  // A picture that cannot be loaded keeps its place, so the layout is the same with or without the
  // file.
  GtkWidget* picture = on_page([](GtkWidget* w) { return GTK_IS_DRAWING_AREA(w); });
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(gtk_widget_get_allocated_width(picture), 64);
  EXPECT_EQ(gtk_widget_get_allocated_height(picture), 64);
  ASSERT_NE(widget("a"), nullptr);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(widget("a"))), "after");
}

// The list has three rows: page One at 0, the caption More at 1 and page Two at 2. A caption has
// no page, so the focus landing on it moves on in the direction it was going, and the selection
// goes along.
TEST_F(Sheets, ACaptionOfThePageListPassesTheFocusOn) {
  DialogSpec spec;
  spec.title = u"Pages";
  spec.fields = {DialogField::section("one", u"One"), DialogField::text("a", u"A", u"first"),
                 DialogField::heading(u"More"), DialogField::section("two", u"Two"),
                 DialogField::text("b", u"B", u"second")};
  sheets::show_form_xaml(owner(), spec, nullptr);
  ASSERT_TRUE(showing("Pages"));
  GtkWidget* list =
      wren::testing::find_widget(dialog(), [](GtkWidget* w) { return GTK_IS_LIST_BOX(w); });
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(gtk_widget_get_allocated_width(list), 200);
  auto page_shows = [](const char* key) {
    GtkWidget* w = widget(key);
    return w && gtk_widget_is_drawable(w);
  };
  ASSERT_TRUE(page_shows("a"));
  // The focus lands on the caption as the list's arrow keys put it there.
  auto row = [&](int i) { return GTK_WIDGET(gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), i)); };
  gtk_widget_grab_focus(row(1));  // from the first page: onwards
  ASSERT_TRUE(loop_until([&] { return page_shows("b"); }));
  EXPECT_EQ(GTK_WIDGET(gtk_list_box_get_selected_row(GTK_LIST_BOX(list))), row(2));
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog())), row(2));
  gtk_widget_grab_focus(row(1));  // from the second: back
  ASSERT_TRUE(loop_until([&] { return page_shows("a"); }));
  EXPECT_EQ(GTK_WIDGET(gtk_list_box_get_selected_row(GTK_LIST_BOX(list))), row(0));
  // Down and Up, whose list bindings focus the caption twice on their way.
  auto focus = [&] { return gtk_window_get_focus(GTK_WINDOW(dialog())); };
  // The arrow keys start from the focused row, so the focus must have settled on the first one
  // before Down is sent.
  ASSERT_TRUE(loop_until([&] { return focus() == row(0); }));
  key(GDK_KEY_Down);
  ASSERT_TRUE(loop_until([&] { return page_shows("b") && focus() == row(2); }));
  EXPECT_EQ(GTK_WIDGET(gtk_list_box_get_selected_row(GTK_LIST_BOX(list))), row(2));
  key(GDK_KEY_Up);
  ASSERT_TRUE(loop_until([&] { return page_shows("a") && focus() == row(0); }));
  EXPECT_EQ(GTK_WIDGET(gtk_list_box_get_selected_row(GTK_LIST_BOX(list))), row(0));
}

// The colour dialog runs in a loop of its own, during which the sheet can end. The code after that
// loop then finds its sheet gone and must drop the colour, not write it to values already
// answered.
TEST_F(Sheets, ASheetThatEndsUnderItsColourDialogIgnoresTheChoice) {
  DialogSpec spec = form("Colours", nullptr);
  spec.fields.push_back(DialogField::color("col", u"Colour", 0x3366CC));
  int answers = 0;
  std::uint32_t answered_rgb = 0;
  sheets::show_form_xaml(owner(), spec, [&](DialogResult, const DialogValues& v) {
    ++answers;
    answered_rgb = v.color("col");
  });
  ASSERT_TRUE(showing("Colours"));
  // While the colour dialog runs, the sheet is ended from outside; then the user picks.
  const guint picker = g_timeout_add(20, [](gpointer) -> gboolean {
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next)
      if (GTK_IS_COLOR_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
        // The lookup gives null once the form is gone, so a later tick does not end it twice.
        if (wren::OpenForm* f = wren::forms_testing::find_form(wren::forms_testing::newest_form_id()))
          f->hooks.finish(DialogResult::cancel);
        const GdkRGBA red{1, 0, 0, 1};
        gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(l->data), &red);
        gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
      }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
  }, nullptr);
  click(widget("col"));
  ASSERT_TRUE(loop_until([&] { return answers == 1; }));
  g_source_remove(picker);
  // Leaves time for a second answer, which the late choice could cause.
  wren::testing::loop_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answers, 1);
  // The colour the form started with, not the red that was picked.
  EXPECT_EQ(answered_rgb, 0x3366CCu);
  EXPECT_FALSE(sheets::sheet_showing());
}

// The message names no button text itself, so the caption comes from the current language.
// TearDown closes the sheet and sets English again.
TEST_F(Sheets, TheMessageButtonFollowsTheLanguage) {
  wren::set_ui_language("es");
  sheets::show_message_xaml(owner(), u"Hola", u"texto", nullptr);
  ASSERT_TRUE(showing("Hola"));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(widget("button.1"))), "Aceptar");
}

}  // namespace
