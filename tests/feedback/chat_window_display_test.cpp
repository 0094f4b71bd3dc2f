// The feedback chat window on a 1920 × 1200 screen at 144 DPI, driven as a user would through
// XTEST: its size and place, pixels read back from the screen, typing and sending to a local
// report service through the hub, pasting a picture, dropping a file, the intro's cross and the
// close box.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_core.hpp"
#include "app/services_hub.hpp"
#include "feedback/chat_conversation.hpp"
#include "feedback/chat_window.hpp"
#include "feedback/http_transport.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "support/data_folder.hpp"
#include "support/environment.hpp"
#include "support/http_fixture.hpp"
#include "support/images.hpp"
#include "support/main_loop.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace wrenfeedback;
using wren::testing::loop_until;

// Runs one xdotool command through the shell and waits for it to exit. The input then sits in the
// X connection until GTK's main loop runs, so callers follow up with loop_until. A failed ASSERT
// returns from this helper but not from the test that called it.
void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
// Lets a failed colour comparison print its channels as numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << c.r << "," << c.g << "," << c.b; }

// Gives each test fresh folders, a clean conversation and its own environment. A test calls open()
// first, since the layout, the click regions and the window's position exist once the list has
// been painted. Input goes in through the X server, and results are read from the conversation,
// the widgets or the screen.
class ChatWindowDisplay : public ::testing::Test {
 protected:
  // Runs once, before any window exists: the variables must be in place when GTK starts. The
  // forced 144 DPI gives a scale of 144 / 96 = 1.5, on which the pixel figures in the tests rest.
  static void SetUpTestSuite() {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("WREN_FORCE_DPI", "144", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  ChatWindowDisplay() {
    environment_.set("XDG_RUNTIME_DIR", runtime_.path().c_str());
    environment_.set("XDG_DATA_HOME", xdg_.path().c_str());
    environment_.set("WREN_CRASH_DIR", crash_.path().c_str());
    // A loopback address, so a test that starts no server of its own sends nothing beyond this
    // machine.
    environment_.set("WREN_FEEDBACK_ENDPOINT", "http://127.0.0.1:9");
    environment_.set("WREN_FEEDBACK_OFF", nullptr);
    environment_.set("WREN_NO_SPLASH", "1");
    wrenfeedback::detail::set_ingest_key("test-key");
    chat_testing::reset();
  }
  // This body runs before the members are destroyed, so the window closes and the conversation is
  // reset while the temporary folders and the environment are still in place.
  ~ChatWindowDisplay() override {
    close_feedback_chat();
    chat_testing::reset();
    wrenfeedback::detail::set_ingest_key("");
  }

  // Opens the chat as the "Send Feedback…" command does and waits for its first paint.
  void open() {
    // The count is taken before the command, so when a hidden window is opened again its earlier
    // paints do not satisfy the wait.
    const int before = chat_window_testing::paints();
    wren::open_feedback(nullptr);
    ASSERT_TRUE(loop_until([&] {
      GtkWidget* area = chat_window_testing::list_area();
      GdkWindow* w = area ? gtk_widget_get_window(area) : nullptr;
      return w && gdk_window_is_viewable(w) && chat_window_testing::paints() > before;
    }));
    // The pointer over the window gives it the keyboard (no window manager here).
    int x = 0, y = 0;
    gdk_window_get_origin(area_window(), &x, &y);
    xdotool("mousemove " + std::to_string(x + 40) + " " + std::to_string(y + 300));
    // Both conditions matter: the window must have the keyboard and the composer must have the
    // focus inside it, or the keys a test types next would go elsewhere.
    ASSERT_TRUE(loop_until([] {
      return gtk_window_has_toplevel_focus(chat_window_testing::window()) &&
             gtk_widget_has_focus(chat_window_testing::composer());
    }));
  }

  static GdkWindow* area_window() { return gtk_widget_get_window(chat_window_testing::list_area()); }
  // Dereferences without a check, so it needs a window that has been painted, as it is after
  // open().
  static const ChatLayout& layout() { return *chat_window_testing::last_layout(); }

  // Waits until everything asked for has been painted.
  static void settle() {
    // The counter is read first and a redraw is queued, so at least one paint must come after this
    // point. The final sync makes the X server finish the drawing requests before pixels are read
    // back.
    const int before = chat_window_testing::paints();
    gtk_widget_queue_draw(chat_window_testing::list_area());
    ASSERT_TRUE(loop_until([&] { return chat_window_testing::paints() > before; }));
    gdk_display_sync(gdk_display_get_default());
  }

  // Takes coordinates relative to the list area's GDK window, the same space as the layout and the
  // hit regions, and adds the window's place on the screen. Button 3 opens the context menu.
  void click(int x, int y, int button = 1) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(area_window(), &ox, &oy);
    xdotool("mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y) + " click " +
            std::to_string(button));
  }

  // The client area as on screen; also written to <temp>/wren_feedback_frames/chat_<name>.png.
  struct Shot {
    // Owned by the shot and released once in its destructor, which is why grab() hands the shot
    // out through a unique_ptr.
    GdkPixbuf* pixbuf = nullptr;
    ~Shot() {
      if (pixbuf) g_object_unref(pixbuf);
    }
    // Rows can be padded, so the offset uses the rowstride rather than width times channels. The
    // point must lie inside the picture.
    Rgb at(int x, int y) const {
      const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                        x * gdk_pixbuf_get_n_channels(pixbuf);
      return {p[0], p[1], p[2]};
    }
    // Whether some pixel of the rectangle is near `want`.
    bool has(const ChatRect& r, Rgb want, int slack = 24) const {
      // Left and top are clamped to 0, while right and bottom are exclusive and must stay within
      // the picture. The slack applies to each channel by itself: 24 around a wanted 100 accepts
      // 76 to 124, and 0 asks for the exact colour.
      for (int y = std::max(0, r.top); y < r.bottom; ++y)
        for (int x = std::max(0, r.left); x < r.right; ++x) {
          const Rgb c = at(x, y);
          if (std::abs(c.r - want.r) <= slack && std::abs(c.g - want.g) <= slack && std::abs(c.b - want.b) <= slack)
            return true;
        }
      return false;
    }
  };
  // Settles first, so the picture shows the present state and not an older frame.
  std::unique_ptr<Shot> grab(const char* name) {
    settle();
    GdkWindow* g = area_window();
    auto shot = std::make_unique<Shot>();
    shot->pixbuf = gdk_pixbuf_get_from_window(g, 0, 0, gdk_window_get_width(g), gdk_window_get_height(g));
    const auto dir = fs::temp_directory_path() / "wren_feedback_frames";
    std::error_code ec;
    // The error code overload does not throw: the saved frames are for looking at afterwards, and
    // a failure to write them does not fail the test.
    fs::create_directories(dir, ec);
    if (shot->pixbuf)
      gdk_pixbuf_save(shot->pixbuf, (dir / (std::string("chat_") + name + ".png")).c_str(), "png", nullptr, nullptr);
    return shot;
  }

  std::string write_png(const std::string& name, std::uint32_t colour) {
    const fs::path path = files_.path() / name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(path, std::ios::binary) << wren::testing::png_image(24, 24, 2, [colour](int, int) { return colour; });
    return path.string();
  }

  // Returns the first region of that kind from the last paint, or null if none was drawn. The
  // pointer leads into that paint's list, so look the region up again after the layout has
  // changed.
  static const ChatHitRegion* region(ChatHitKind kind) {
    for (const auto& r : *chat_window_testing::last_regions())
      if (r.kind == kind) return &r;
    return nullptr;
  }

  wren::testing::ScopedDataFolder data_;
  wren::testing::ScopedEnvironment environment_;
  wren::testing::TempFolder runtime_, xdg_, crash_, files_;
};

Rgb rgb(ChatRgb c) { return {c.r, c.g, c.b}; }

TEST_F(ChatWindowDisplay, OpensCentredAtItsSizeAndPaintsTheIntroAndThePill) {
  open();
  GtkWindow* window = chat_window_testing::window();
  EXPECT_STREQ(gtk_window_get_title(window), "Send Feedback");
  GdkWindow* area = area_window();
  EXPECT_EQ(gdk_window_get_width(area), 510);  // 340 × 520 at 144 DPI
  EXPECT_EQ(gdk_window_get_height(area), 780);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
  // Without a window manager there is no frame to add, so the client size alone gives the place:
  // (1920 - 510) / 2 = 705 across and (1200 - 780) / 2 = 210 down.
  EXPECT_EQ(x, (1920 - 510) / 2);
  EXPECT_EQ(y, (1200 - 780) / 2);
  EXPECT_FALSE(gdk_window_get_type_hint(gtk_widget_get_window(GTK_WIDGET(window))) ==
               GDK_WINDOW_TYPE_HINT_DIALOG);
  EXPECT_EQ(gtk_window_get_transient_for(window), nullptr);

  const ChatLayout& l = layout();
  ASSERT_TRUE(l.intro_shown);
  auto shot = grab("intro");
  // The sample points avoid text and rounded corners, which allows exact comparison: a corner of
  // the list for the bare ground, and a spot near the intro's lower edge for its tint.
  EXPECT_EQ(shot->at(l.list.left + 4, l.list.bottom - 4), rgb(kChatGround));
  EXPECT_EQ(shot->at(l.intro.left + 60, l.intro.bottom - 3), rgb(blend_colour(kChatGround, kChatAccent, 0.09)));
  const int mid = (l.pill.left + l.pill.right) / 2;
  EXPECT_EQ(shot->at(mid, l.pill.top), rgb(blend_colour(kChatGround, kChatAccent, 0.55)));  // the outline
  EXPECT_EQ(shot->at(l.pill.right - 2, (l.pill.top + l.pill.bottom) / 2),
            rgb(blend_colour(kChatGround, kChatAccent, 0.12)));
  // Glyph edges are smoothed into the background, so this searches an area with a wide slack
  // instead of testing a single pixel.
  EXPECT_TRUE(shot->has({l.pill.left + 8, l.pill.top + 4, l.pill.left + 36, l.pill.bottom - 4}, rgb(kChatAccent), 40))
      << "the pill's glyph";

  // The accessible tree holds the composer and the Send button by name.
  AtkObject* root = gtk_widget_get_accessible(GTK_WIDGET(window));
  EXPECT_STREQ(atk_object_get_name(root), "Send Feedback");
  AtkObject* send = gtk_widget_get_accessible(chat_window_testing::send_button());
  EXPECT_STREQ(atk_object_get_name(send), "Send");
  EXPECT_EQ(atk_object_get_role(send), ATK_ROLE_PUSH_BUTTON);
  EXPECT_FALSE(gtk_widget_is_sensitive(chat_window_testing::send_button()));  // nothing to send yet
  EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(chat_window_testing::composer())), ATK_ROLE_TEXT);

  // The minimum client area at 144 DPI is 450 × 570.
  gtk_window_resize(window, 100, 100);
  // The resize takes effect when the server's answer arrives, so the test waits for any change of
  // width and then checks the exact size, here 300 × 380 times 1.5.
  ASSERT_TRUE(loop_until([&] { return gdk_window_get_width(area) != 510; }));
  EXPECT_EQ(gdk_window_get_width(area), 450);
  EXPECT_EQ(gdk_window_get_height(area), 570);
}

TEST_F(ChatWindowDisplay, TheIntroGoesForGoodAndEmptySpaceFocusesTheComposer) {
  open();
  const ChatHitRegion* cross = region(ChatHitKind::dismiss_intro);
  ASSERT_NE(cross, nullptr);
  click((cross->rect.left + cross->rect.right) / 2, (cross->rect.top + cross->rect.bottom) / 2);
  ASSERT_TRUE(loop_until([] { return !chat_window_testing::last_layout()->intro_shown; }));
  EXPECT_TRUE(wren::setting_bool(kIntroDismissedKey, false));
  // Reads the file itself, since the setting above could be answered from memory without having
  // been saved.
  std::ifstream settings(fs::path(wren::to_utf8(wren::settings_path())));
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(settings), {}).find(kIntroDismissedKey), std::string::npos);

  // A click in the list's empty space takes the focus back from a button.
  GtkWidget* attach = gtk_widget_get_parent(chat_window_testing::send_button());
  GList* children = gtk_container_get_children(GTK_CONTAINER(attach));
  // Send is left out because it is insensitive while the composer is empty and could not take the
  // focus. With several other buttons, the last one ends up with it.
  for (GList* c = children; c; c = c->next)
    if (GTK_IS_BUTTON(c->data) && c->data != chat_window_testing::send_button()) gtk_widget_grab_focus(GTK_WIDGET(c->data));
  // The list nodes belong to the caller, the widgets in them to the container, so just the list is
  // freed.
  g_list_free(children);
  ASSERT_FALSE(gtk_widget_has_focus(chat_window_testing::composer()));
  click(layout().list.left + 20, layout().list.top + 20);
  ASSERT_TRUE(loop_until([] { return gtk_widget_has_focus(chat_window_testing::composer()); }));

  close_feedback_chat();
  open();  // a new window reads the setting again
  EXPECT_FALSE(layout().intro_shown);
}

// Typed text reaches the local report service through the hub; the bubble turns to the sent
// colour when the answer comes back, and a busy service leaves the next message queued.
TEST_F(ChatWindowDisplay, ATypedMessageIsDeliveredAndDrawnInItsState) {
  using wren::testing::HttpReply;
  // One success for the first message, then a run of 503 answers so that the second one still
  // finds a busy service if it is tried again.
  wren::testing::HttpFixture server({HttpReply(200, "{\"ok\":true}"), HttpReply(503), HttpReply(503), HttpReply(503),
                                     HttpReply(503), HttpReply(503)});
  environment_.set("WREN_FEEDBACK_ENDPOINT", server.url("/").c_str());
  wren::app_internal::set_keepalive_request([] {});
  wren::services_init();
  struct Stop {
    // Runs on every way out, including a failed ASSERT. Being declared after the server, it stops
    // the hub before the server goes away. On a full pass the test has already shut the services
    // down, so this is a second call.
    ~Stop() { wren::services_shutdown(); }
  } stop;
  open();
  auto& chat = feedback_chat();
  xdotool("type --delay 20 hello");
  // Shift+Return breaks the line, while Return alone and Ctrl+Return both send.
  xdotool("key shift+Return");
  xdotool("type --delay 20 world");
  // Waits until the typed text has reached the conversation, which also proves that the line break
  // was not taken as a send.
  ASSERT_TRUE(loop_until([&] { return chat.composer == "hello\nworld"; })) << chat.composer;
  EXPECT_TRUE(gtk_widget_is_sensitive(chat_window_testing::send_button()));
  xdotool("key Return");
  ASSERT_TRUE(loop_until([&] { return chat.messages.size() == 1 && chat.messages[0].ok == 1; }));
  EXPECT_EQ(chat.messages[0].text, "hello\nworld");
  EXPECT_TRUE(chat.composer.empty());
  ASSERT_TRUE(server.wait_for_requests(1, 20s));
  // The body is JSON, so the line break arrives as a backslash and an n; the search string escapes
  // the backslash to match that.
  EXPECT_NE(server.requests()[0].body.find("hello\\nworld"), std::string::npos);
  const ChatRect list = layout().list;
  // The painted message is in the accessible tree too, with its state.
  AtkObject* conversation = gtk_widget_get_accessible(chat_window_testing::list_area());
  // This call returns a new reference, dropped with g_object_unref below. The newest message is
  // the last child of the conversation.
  AtkObject* message = atk_object_ref_accessible_child(conversation, atk_object_get_n_accessible_children(conversation) - 1);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(atk_object_get_name(message), "hello\nworld");
  EXPECT_NE(std::string(atk_object_get_description(message)).find("sent"), std::string::npos)
      << atk_object_get_description(message);
  EXPECT_EQ(atk_object_get_parent(message), conversation);
  g_object_unref(message);
  auto sent = grab("sent");
  // The user's bubbles sit at the right, so the last 40 pixels of the list are enough to find one.
  // A slack of 0 tells the sent colour from the paler one of a failed message.
  EXPECT_TRUE(sent->has({list.right - 40, list.top, list.right, list.bottom}, {25, 134, 254}, 0)) << "a sent bubble";

  xdotool("type --delay 20 second");
  xdotool("key ctrl+Return");
  ASSERT_TRUE(loop_until([&] { return chat.messages.size() == 2 && chat.messages[1].queued; }));
  // A queued message still counts as in flight, and this count is what the toolbar shows in the
  // grab below.
  EXPECT_EQ(chat_in_flight_count(), 1u);
  const ChatRect bar = layout().toolbar;
  auto queued = grab("queued");
  EXPECT_TRUE(queued->has({bar.left + 96, bar.top, bar.right - 105, bar.bottom}, {120, 120, 128}, 30))
      << "the background count";
  EXPECT_TRUE(queued->has({list.right - 40, list.top, list.right, list.bottom}, {25, 134, 254}, 0));

  wren::services_shutdown();  // the hub's end closes the window; the conversation stays
  EXPECT_EQ(chat_window_testing::window(), nullptr);
  EXPECT_EQ(chat.messages.size(), 2u);
}

TEST_F(ChatWindowDisplay, AFailedMessageOffersItsButtonsAndRestores) {
  open();  // no sender: every message fails at once
  auto& chat = feedback_chat();
  // Put straight into the conversation, so this test needs neither the clipboard nor a drag to get
  // an attachment.
  chat.pending.push_back({"a.png", "image/png", wren::testing::png_image(8, 8, 2, [](int, int) { return 0xFF0000u; })});
  xdotool("type --delay 20 broken");
  xdotool("key Return");
  ASSERT_TRUE(loop_until([&] { return chat.messages.size() == 1 && chat.messages[0].ok == 0; }));
  auto failed = grab("failed");
  const ChatRect list = layout().list;
  EXPECT_TRUE(failed->has({list.right - 40, list.top, list.right, list.bottom}, {135, 190, 250}, 0));
  EXPECT_TRUE(failed->has(list, {255, 59, 48}, 40)) << "the detail in red";
  std::vector<ChatHitKind> kinds;
  // The time id ties a region to its message. The comparison below checks the order too, so the
  // buttons must be registered as restore, text only, retry.
  for (const auto& r : *chat_window_testing::last_regions())
    if (r.time_id == chat.messages[0].time_id) kinds.push_back(r.kind);
  EXPECT_EQ(kinds, (std::vector{ChatHitKind::restore, ChatHitKind::send_text_only, ChatHitKind::retry}));

  // A draft is typed first to show that restoring does not overwrite it: the old message is added
  // on a new line, giving "abc\nbroken".
  xdotool("type --delay 20 abc");
  ASSERT_TRUE(loop_until([&] { return chat.composer == "abc"; }));
  const ChatHitRegion* restore = region(ChatHitKind::restore);
  click((restore->rect.left + restore->rect.right) / 2, (restore->rect.top + restore->rect.bottom) / 2);
  ASSERT_TRUE(loop_until([&] { return chat.pending.size() == 1; }));
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(chat_window_testing::composer()));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // Read from the widget's own buffer, since the restored text must be visible and not just held
  // in the conversation. The returned string is a copy that the caller frees.
  gchar* shown = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  EXPECT_STREQ(shown, "abc\nbroken");
  g_free(shown);

  // "Send text only" fails again (still no sender) but without the picture.
  settle();
  const ChatHitRegion* text_only = region(ChatHitKind::send_text_only);
  ASSERT_NE(text_only, nullptr);
  click((text_only->rect.left + text_only->rect.right) / 2, (text_only->rect.top + text_only->rect.bottom) / 2);
  ASSERT_TRUE(loop_until([&] { return chat.messages[0].image_count == 0; }));
  EXPECT_EQ(chat.messages[0].ok, 0);
}

// Buttons of failed messages scrolled under the list's edge answer only where they show.
TEST_F(ChatWindowDisplay, HiddenButtonsDoNotCatchClicksBelowTheList) {
  auto& chat = feedback_chat();
  for (int i = 0; i < 30; ++i) {
    ChatEntry entry;
    // The number of line breaks cycles through 0, 2, 4, 1, 3, so the bubbles differ in height and
    // their buttons meet the list's edge at different offsets as it scrolls.
    entry.text = "failed " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 7 % 5), '\n') + ".";
    entry.ok = 0;
    entry.err = "the server refused it";
    // Each message needs its own time, because outgoing is keyed by it and a repeated value would
    // replace the earlier content.
    entry.time_id = 1'800'000'000'000.0 + i;
    chat.messages.push_back(entry);
    chat.outgoing[entry.time_id] = OutgoingFeedback{entry.text, {}, ""};
  }
  save_chat_history();
  open();
  const ChatRect list = layout().list;
  int ox = 0, oy = 0;
  gdk_window_get_origin(area_window(), &ox, &oy);
  int straddled = 0;
  for (int notch = 0; notch < 8; ++notch) {
    // Wheel button 4 scrolls towards the older messages, which lowers the offset. Waiting for
    // that, and then for a paint, makes the regions below belong to the new position.
    const int before = chat_window_testing::scroll();
    xdotool("mousemove " + std::to_string(ox + list.left + 30) + " " + std::to_string(oy + list.top + 30) +
            " click 4");
    ASSERT_TRUE(loop_until([&] { return chat_window_testing::scroll() < before; }));
    settle();
    for (const auto& r : *chat_window_testing::last_regions()) {
      if (r.kind != ChatHitKind::retry && r.kind != ChatHitKind::restore) continue;
      EXPECT_GE(r.rect.top, list.top);
      EXPECT_LE(r.rect.bottom, list.bottom);
      // A button cut by the list's lower edge has its region clipped to end exactly there, so
      // equality marks a candidate.
      if (r.rect.bottom == list.bottom) ++straddled;
    }
  }
  // Guards the test itself: if no button had reached the edge, the bounds checks above would have
  // passed without trying the clipping.
  EXPECT_GT(straddled, 0) << "no button met the list's edge";
  // A click on the pill under the list reaches the pill, whatever was scrolled there.
  const ChatHitRegion* pill = region(ChatHitKind::report_ai_content);
  // Aims at the pill's top edge, nearest the list, where an unclipped button region would reach
  // first.
  click((pill->rect.left + pill->rect.right) / 2, pill->rect.top + 2);
  ASSERT_TRUE(loop_until([&] { return chat.ai_mode; }));
  EXPECT_EQ(chat_in_flight_count(), 0u);  // no retry was started
}

TEST_F(ChatWindowDisplay, PastedPicturesDroppedFilesAndTheFullStrip) {
  open();
  auto& chat = feedback_chat();
  const std::string picture = write_png("picture.png", 0x2266AAu);
  ASSERT_EQ(std::system(("xclip -selection clipboard -t image/png -i " + picture).c_str()), 0);
  // xclip goes on serving the picture from the background, so the test waits until the clipboard
  // really offers it before pasting.
  ASSERT_TRUE(loop_until([] { return clipboard_has_bitmap(); }));
  xdotool("key ctrl+v");
  ASSERT_TRUE(loop_until([&] { return chat.pending.size() == 1; }));
  // A pasted picture has no file name, so it is given a numbered one.
  EXPECT_EQ(chat.pending[0].name, "screenshot-1.png");
  EXPECT_TRUE(chat.composer.empty());  // the picture did not paste as text

  // A file dragged from another window onto the chat.
  const std::string dropped = write_png("dropped.png", 0x11AA33u);
  GtkWidget* source_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The source covers 20 to 140 in both directions, well clear of the centred chat window, whose
  // left edge is at 705. The drag below starts inside it, at 80, 80.
  gtk_window_move(GTK_WINDOW(source_window), 20, 20);
  gtk_window_set_default_size(GTK_WINDOW(source_window), 120, 120);
  GtkWidget* source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source_window), source);
  static const GtkTargetEntry kUris[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, kUris, 1, GDK_ACTION_COPY);
  // The handler gets a pointer to this string's characters, so it must outlive the source window,
  // which is destroyed further down while the string is still in scope.
  std::string uri = "file://" + dropped;
  g_signal_connect(source, "drag-data-get",
                   G_CALLBACK((+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer text) {
                     gchar* uris[] = {static_cast<gchar*>(text), const_cast<gchar*>("https://example.com/x.png"),
                                      nullptr};
                     gtk_selection_data_set_uris(data, uris);
                   })),
                   uri.data());
  GdkDragContext* drag = nullptr;
  // Callbacks without captures are needed here, so the drag context and the count below travel
  // through the user data pointer.
  g_signal_connect(source, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer out) {
                     *static_cast<GdkDragContext**>(out) = context;
                   }),
                   &drag);
  int ended = 0;
  g_signal_connect(source, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer count) {
                     ++*static_cast<int*>(count);
                   }),
                   &ended);
  gtk_widget_show_all(source_window);
  ASSERT_TRUE(loop_until([&] {
    GdkWindow* w = gtk_widget_get_window(source);
    return w && gdk_window_is_viewable(w);
  }));
  int ox = 0, oy = 0;
  gdk_window_get_origin(area_window(), &ox, &oy);
  const ChatRect list = layout().list;
  // Carries out one whole drag with real pointer input. Each stage waits for GTK to catch up,
  // since a release sent too early would end the drag before the chat had become its target.
  auto drag_to = [&](int x, int y) {
    drag = nullptr;
    const int drags = ended;
    xdotool("mousemove 80 80 mousedown 1");
    // GTK starts a drag once the pointer has moved past a threshold with the button held, hence
    // the two steps away from the press.
    xdotool("mousemove 100 100");
    xdotool("mousemove 120 120");
    ASSERT_TRUE(loop_until([&] { return drag != nullptr; }));
    xdotool("mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y));
    ASSERT_TRUE(loop_until([&] { return gdk_drag_context_get_dest_window(drag) != nullptr; }));
    // A further small move sends the target another motion event before the release.
    xdotool("mousemove " + std::to_string(ox + x + 4) + " " + std::to_string(oy + y + 4));
    xdotool("mouseup 1");
    // Compares with the count from before, as the same counter serves both drags.
    ASSERT_TRUE(loop_until([&] { return ended > drags; }));
  };
  drag_to(list.left + 60, list.top + 60);
  ASSERT_TRUE(loop_until([&] { return chat.pending.size() == 2; }));
  EXPECT_EQ(chat.pending[1].name, "dropped.png");  // the web address was skipped
  // On the composer the file is attached too, not written out as its path.
  drag_to(layout().composer.left + 40, layout().composer.top + 20);
  ASSERT_TRUE(loop_until([&] { return chat.pending.size() == 3; }));
  EXPECT_EQ(chat.pending[2].name, "dropped.png");
  EXPECT_TRUE(chat.composer.empty());
  // Leaves two attachments, so that of the five files added next four fit the limit of six and the
  // last, more-4.png, is refused.
  chat.pending.pop_back();
  gtk_widget_destroy(source_window);

  std::vector<std::string> more;
  for (int i = 0; i < 5; ++i) more.push_back(write_png("more-" + std::to_string(i) + ".png", 0x884422u));
  add_attachment_files(more);
  EXPECT_EQ(chat.pending.size(), 6u);
  EXPECT_EQ(chat.notice, "Only 6 attachments per message — “more-4.png” was not added.");
  const ChatLayout& l = layout();
  auto full = grab("full_strip");
  ASSERT_TRUE(l.strip_shown && l.notice_shown);
  // At 1.5 a square is 54 pixels and a gap 6, so six squares take 6 × 60 = 360 pixels and the
  // counter lies to the right of them.
  const int side = chat_px(36, 144), gap = chat_px(4, 144);
  const ChatRect counter{l.strip.left + 6 * (side + gap), l.strip.top, l.strip.right, l.strip.bottom};
  EXPECT_TRUE(full->has(counter, rgb(kChatOrange), 30)) << "6/6 in orange";
  // The first square is the pasted picture, one flat colour, so its centre must show exactly that
  // colour.
  EXPECT_EQ(full->at(l.strip.left + side / 2, l.strip.top + l.strip.height() / 2), (Rgb{0x22, 0x66, 0xAA}));
  EXPECT_EQ(full->at(l.notice.left + 4, l.notice.bottom - 3), rgb(blend_colour(kChatGround, kChatOrange, 0.14)));

  // A click on a square removes that attachment.
  click(l.strip.left + side / 2, l.strip.top + l.strip.height() / 2);
  ASSERT_TRUE(loop_until([&] { return chat.pending.size() == 5; }));
  // The first square was clicked, so the pasted picture is gone and the dropped file has moved to
  // the front.
  EXPECT_EQ(chat.pending[0].name, "dropped.png");
}

TEST_F(ChatWindowDisplay, TheCloseBoxHidesAndReopeningKeepsTheComposer) {
  open();
  xdotool("type --delay 20 draft");
  ASSERT_TRUE(loop_until([] { return feedback_chat().composer == "draft"; }));
  GtkWindow* window = chat_window_testing::window();
  // With no window manager to press a close button, the delete event is made by hand.
  // gdk_event_free releases the event's window, so the event must hold its own reference. The
  // dispatch is synchronous, which lets the checks follow without a wait.
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  gtk_main_do_event(event);
  gdk_event_free(event);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  EXPECT_EQ(chat_window_testing::window(), window);  // hidden, not destroyed
  open();
  EXPECT_EQ(chat_window_testing::window(), window);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(chat_window_testing::composer()));
  // "draft" has five characters: the text survived hiding and was not doubled on reopening.
  EXPECT_EQ(gtk_text_buffer_get_char_count(buffer), 5);

  // The AI pill starts the AI report; the notice's cross ends it.
  const ChatHitRegion* pill = region(ChatHitKind::report_ai_content);
  click((pill->rect.left + pill->rect.right) / 2, (pill->rect.top + pill->rect.bottom) / 2);
  ASSERT_TRUE(loop_until([] { return feedback_chat().ai_mode; }));
  EXPECT_EQ(feedback_chat().notice, "Describe the AI-generated content you are reporting, then press Send.");
  // The notice's cross has a region once the notice has been painted, so a paint must come between
  // the click on the pill and this lookup.
  settle();
  const ChatHitRegion* cross = region(ChatHitKind::close_notice);
  ASSERT_NE(cross, nullptr);
  click((cross->rect.left + cross->rect.right) / 2, (cross->rect.top + cross->rect.bottom) / 2);
  ASSERT_TRUE(loop_until([] { return !feedback_chat().ai_mode; }));
  EXPECT_TRUE(feedback_chat().notice.empty());

  // The language follows the interface, through the core's change of language.
  wren::set_ui_language("de");
  // Setting the language does not by itself retitle an open window; this call passes the change
  // on, and the title and button name are updated by the time it returns.
  wren::app_language_changed();
  EXPECT_STREQ(gtk_window_get_title(window), "Feedback senden");
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(chat_window_testing::send_button())), "Senden");
  wren::set_ui_language("en");
  wren::app_language_changed();
  EXPECT_STREQ(gtk_window_get_title(window), "Send Feedback");
}

// A conversation longer than the list follows its end; the wheel leaves and regains it, and
// "Clear Conversation" empties it but leaves what is being delivered.
TEST_F(ChatWindowDisplay, TheListFollowsItsEndAndClears) {
  auto& chat = feedback_chat();
  for (int i = 0; i < 40; ++i) {
    ChatEntry entry;
    entry.text = "message " + std::to_string(i);
    entry.ok = 1;
    entry.time_id = 1'800'000'000'000.0 + i;
    chat.messages.push_back(entry);
  }
  save_chat_history();
  open();
  settle();
  ASSERT_GT(chat_window_testing::scroll(), 0);
  const int end = chat_window_testing::scroll();
  const ChatRect list = layout().list;
  int ox = 0, oy = 0;
  gdk_window_get_origin(area_window(), &ox, &oy);
  xdotool("mousemove " + std::to_string(ox + list.left + 30) + " " + std::to_string(oy + list.top + 30) +
          " click 4");
  ASSERT_TRUE(loop_until([&] { return chat_window_testing::scroll() < end; }));
  // One wheel notch is 40 units, 60 pixels at this scale.
  EXPECT_EQ(chat_window_testing::scroll(), end - chat_px(40, 144));
  EXPECT_FALSE(chat.stick_to_bottom);
  // The pointer is still over the list, so no move is needed. One notch down reaches the end
  // again, and following it resumes.
  xdotool("click 5");
  ASSERT_TRUE(loop_until([&] { return chat.stick_to_bottom; }));
  EXPECT_EQ(chat_window_testing::scroll(), end);

  // A made-up delivery whose time matches no message in the list, so clearing the messages must
  // leave it and its count alone.
  chat.outgoing[5.0] = OutgoingFeedback{"still going", {}, ""};
  chat.in_flight.insert(5.0);
  click(list.left + 30, list.top + 30, 3);
  GtkWidget* item = nullptr;
  ASSERT_TRUE(loop_until([&] {
    // GTK owns the list of attached menus, so it is not freed, unlike the list of children taken
    // below. The item is accepted once the menu is mapped, that is, really open.
    GList* menus = gtk_menu_get_for_attach_widget(chat_window_testing::list_area());
    GtkWidget* menu = menus ? GTK_WIDGET(menus->data) : nullptr;
    if (menu && gtk_widget_get_mapped(menu)) {
      GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
      item = items ? GTK_WIDGET(items->data) : nullptr;
      g_list_free(items);
    }
    return item != nullptr;
  }));
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(item)), "Clear Conversation");
  EXPECT_TRUE(gtk_widget_is_sensitive(item));
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  // Activating the item from code runs its handler but leaves the menu open, so it is closed here.
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(gtk_widget_get_parent(item)));
  EXPECT_TRUE(chat.messages.empty());
  EXPECT_EQ(chat.outgoing.size(), 1u);
  EXPECT_EQ(chat_in_flight_count(), 1u);
  auto cleared = grab("cleared");
  EXPECT_EQ(chat_window_testing::scroll(), 0);
  EXPECT_FALSE(cleared->has(list, {25, 134, 254}, 0)) << "no bubble left";
  // The same menu is used again, so its closing must be seen first; otherwise the next wait could
  // be met by the first opening.
  ASSERT_TRUE(loop_until([&] { return !gtk_widget_get_mapped(gtk_widget_get_parent(item)); }));
  click(list.left + 30, list.top + 30, 3);  // nothing left to clear
  ASSERT_TRUE(loop_until([&] { return gtk_widget_get_mapped(gtk_widget_get_parent(item)); }));
  EXPECT_FALSE(gtk_widget_is_sensitive(item));
  xdotool("key Escape");
  // Nothing will ever finish the made-up delivery, so it is taken out before the fixture closes
  // the window.
  chat.in_flight.clear();
}

}  // namespace
