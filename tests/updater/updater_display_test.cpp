// The update check on a display: in process with recording dialogs (the offer, the progress
// window, a refused package, cancelling, the check's own messages), and the built program
// updating a copy of itself end to end.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "support/child_process.hpp"
#include "support/data_folder.hpp"
#include "support/environment.hpp"
#include "support/http_fixture.hpp"
#include "support/main_loop.hpp"
#include "support/temp_folder.hpp"
#include "updater/signature.hpp"
#include "updater/signing.hpp"
#include "updater/update_check.hpp"
#include "updater/update_ui.hpp"
#include "updater/updater_state.hpp"
#include "updater/zip_builder.hpp"

namespace wrenupdate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wren::testing::HttpFixture;
using wren::testing::HttpReply;
using wren::testing::loop_until;
using wren::testing::read_bytes;
using wren::testing::write_bytes;

// The values are inserted without XML escaping, so the address must hold no &, < or quotation
// mark. Base64 signatures contain none of these.
std::string feed_xml(const std::string& url, std::uint64_t length, const std::string& signature) {
  return "<rss><channel><item><title>Wrenfolio 1.1</title>"
         "<sparkle:version>3</sparkle:version>"
         "<sparkle:shortVersionString>1.1</sparkle:shortVersionString>"
         "<enclosure url=\"" + url + "\" length=\"" + std::to_string(length) +
         "\" type=\"application/zip\" sparkle:edSignature=\"" + signature +
         "\"/></item></channel></rss>";
}

// The texts of one recorded ask() call, kept in the order asked.
struct Question {
  std::string instruction, content;
};

// Runs the real check, download and staging in this process, with the dialogs replaced by
// recorders that return at once. Worker threads report through the GTK main loop, so a test sees
// an outcome only while loop_until() turns that loop. Replies to questions are queued in answers_
// before the check begins.
class UpdateFlowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // The variable above is set first because the accessibility bridge looks at it while GTK
    // starts. Without a display this call fails instead of ending the program.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  void SetUp() override {
    env_.set("XDG_DATA_HOME", home_.path().c_str());
    env_.set("WREN_UPDATE_PUBLIC_KEY", key_.public_base64().c_str());
    owner_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(owner_);
    state().cancel.store(false);
    // As the services hub does: every post runs on the user-interface thread.
    set_notify_window([this](int kind, std::int64_t value) {
      // Carries one post across threads. The idle callback owns it and deletes it after use.
      struct Post {
        UpdateFlowTest* test;
        int kind;
        std::int64_t value;
      };
      // g_idle_add() may be called from a worker thread, while the callback runs on the thread
      // that turns the main loop. G_SOURCE_REMOVE makes it run once per post.
      g_idle_add(
          [](gpointer data) -> gboolean {
            auto* post = static_cast<Post*>(data);
            on_update_message(post->test->owner(), post->kind, post->value);
            delete post;
            return G_SOURCE_REMOVE;
          },
          new Post{this, kind, value});
    });
    dialog_environment().message_box = [this](NativeWindow owner, const std::string& text,
                                              BoxIcon icon) {
      // Every message must belong to the window that was passed to the check.
      EXPECT_EQ(owner, this->owner());
      boxes_.push_back({text, icon});
    };
    dialog_environment().ask = [this](NativeWindow, const std::string& instruction,
                                      const std::string& content, const std::string&,
                                      const std::string&) {
      questions_.push_back({instruction, content});
      // An unexpected question is answered with no, so a test with too few answers goes on instead
      // of blocking. It still shows up in the number of questions.
      const bool answer = !answers_.empty() && answers_.front();
      if (!answers_.empty()) answers_.pop_front();
      return answer;
    };
  }

  void TearDown() override {
    // Comes first, while the callback, the recorders and the owner window still exist for whatever
    // it closes or stops. It also sets the cancel flag, which is why the flag is cleared further
    // down.
    shutdown();
    set_notify_window({});
    dialog_environment() = DialogEnvironment();
    state().cancel.store(false);
    // Assigning over a thread that is still joinable would terminate the program, so the worker
    // has to be joined by now.
    state().worker = std::thread();
    gtk_widget_destroy(owner_);
  }

  NativeWindow owner() const { return reinterpret_cast<NativeWindow>(owner_); }

  // A complete release at 1.1 build 3, matching the version that feed_xml() announces.
  std::string package() {
    return make_zip({{"Wrenfolio-1.1/wrenfolio", elf_with_version(1, 1, 3), 0100755},
                     {"Wrenfolio-1.1/wrenfolio-app", "\x7f" "ELF", 0100755},
                     {"Wrenfolio-1.1/samples/added.md", "# Added\n"}});
  }

  // Neither a check nor a download is running. The flags can drop before the last post is handled
  // on this thread, so the tests combine this with a visible result or a joined worker.
  bool settled() const { return !state().checking.load() && !state().staging.load(); }

  struct Box {
    std::string text;
    BoxIcon icon;
  };

  wren::testing::ScopedDataFolder data_;
  wren::testing::TempFolder home_;
  wren::testing::ScopedEnvironment env_;
  wren::testing::SigningKey key_;
  GtkWidget* owner_ = nullptr;
  std::vector<Box> boxes_;
  std::vector<Question> questions_;
  // Replies for ask(), used up from the front.
  std::deque<bool> answers_;
};

TEST_F(UpdateFlowTest, AnAcceptedOfferDownloadsWithTheProgressWindowAndAsksToInstall) {
  const std::string bytes = package();
  // Declared before the server that holds its address, so it outlives it. It is atomic because it
  // is shared with the server's side of the exchange.
  std::atomic<bool> release{false};
  // Holding the reply keeps the download unfinished, which gives the checks below a progress
  // window to look at.
  HttpFixture server({HttpReply(200, bytes).held_until(&release)});
  // The feed names the package on the same server.
  HttpFixture feed({HttpReply(200, feed_xml(server.url("/wrenfolio-1.1.zip"), bytes.size(),
                                            key_.sign_base64(bytes)))});
  env_.set("WREN_UPDATE_FEED", feed.url("/appcast.xml").c_str());
  answers_ = {true, false};  // install, then "Later" at "Ready to Install"

  check_for_updates(owner(), true);
  check_for_updates(owner(), true);  // dropped: a check runs
  // The window appears after the first queued answer has accepted the offer.
  ASSERT_TRUE(loop_until([&] { return progress_window() != nullptr; }));
  EXPECT_EQ(feed.requests().size(), 1u);
  GtkWindow* window = reinterpret_cast<GtkWindow*>(progress_window());
  EXPECT_STREQ(gtk_window_get_title(window), "Wrenfolio Update");
  EXPECT_EQ(gtk_window_get_transient_for(window), GTK_WINDOW(owner_));
  EXPECT_FALSE(gtk_window_get_modal(window));
  EXPECT_FALSE(gtk_window_get_resizable(window));
  // While it downloads, a check only brings the window forward.
  check_for_updates(owner(), true);
  // No new check was started: the running download takes precedence.
  EXPECT_FALSE(state().checking.load());

  release = true;
  // Two questions mean that the offer and the install prompt have both been answered; settled()
  // then waits for the flags as well.
  ASSERT_TRUE(loop_until([&] { return questions_.size() == 2 && settled(); }));
  EXPECT_EQ(progress_window(), nullptr);
  EXPECT_EQ(questions_[0].instruction, "A new version of Wrenfolio is available!");
  // Rebuilt from the feed's values, so the expected text comes from the same function and this
  // test does not repeat its wording.
  AppcastItem announced;
  announced.version = "3";
  announced.short_version = "1.1";
  announced.enclosure_length = bytes.size();
  EXPECT_EQ(questions_[0].content,
            update_available_text(announced) +
                "\nWould you like to install it now?");
  EXPECT_EQ(questions_[1].instruction, "Ready to Install");
  EXPECT_EQ(questions_[1].content,
            "Wrenfolio 1.1 has been downloaded and verified. Wrenfolio will quit and relaunch "
            "with the new version.");
  EXPECT_TRUE(boxes_.empty());
  const fs::path updates = home_.path() / "Wrenfolio" / "updates";
  // Choosing "Later" keeps the staged files.
  EXPECT_TRUE(fs::is_regular_file(updates / "staging-3" / "wrenfolio"));
  const std::string log = read_bytes(updates / "updater.log");
  EXPECT_NE(log.find("ready to install: "), std::string::npos);
  EXPECT_NE(log.find("install postponed by the user (Later)"), std::string::npos);
  EXPECT_NE(wren::setting_string("wren_update_last_check", "0"), "0");
}

TEST_F(UpdateFlowTest, APackageWithABadSignatureIsRefusedWithItsMessage) {
  const std::string bytes = package();
  HttpFixture server({HttpReply(200, bytes)});
  // The signature is valid for one byte more than is served, so it is well formed and fails on the
  // content.
  HttpFixture feed({HttpReply(200, feed_xml(server.url("/p.zip"), bytes.size(),
                                            key_.sign_base64(bytes + "x")))});
  env_.set("WREN_UPDATE_FEED", feed.url("/appcast.xml").c_str());
  answers_ = {true};
  // The check is automatic, yet a refusal is still shown: by then the user has accepted the offer.
  check_for_updates(owner(), false);
  ASSERT_TRUE(loop_until([&] { return boxes_.size() == 1 && settled(); }));
  EXPECT_EQ(progress_window(), nullptr);
  EXPECT_EQ(questions_.size(), 1u);  // no "Ready to Install"
  EXPECT_EQ(boxes_[0].icon, BoxIcon::Warning);
  // The comparison stops at the opening bracket, leaving the detail that follows it open. rfind()
  // with position 0 tests whether the text starts this way.
  EXPECT_EQ(boxes_[0].text.rfind("The update is improperly signed and will not be installed.\n\n(",
                                 0),
            0u)
      << boxes_[0].text;
  const fs::path updates = home_.path() / "Wrenfolio" / "updates";
  EXPECT_FALSE(fs::exists(updates / "update-3.zip"));
  EXPECT_FALSE(fs::exists(updates / "staging-3"));
}

TEST_F(UpdateFlowTest, CancellingTheDownloadClosesTheWindowAndSaysNothing) {
  const std::string bytes = package();
  // The reply stops after 100 bytes, so the download cannot finish by itself and has to be ended
  // by the cancel.
  HttpFixture server({HttpReply(200, bytes).stalling_after(100)});
  HttpFixture feed({HttpReply(200, feed_xml(server.url("/p.zip"), bytes.size(),
                                            key_.sign_base64(bytes)))});
  env_.set("WREN_UPDATE_FEED", feed.url("/appcast.xml").c_str());
  answers_ = {true};
  check_for_updates(owner(), true);
  ASSERT_TRUE(loop_until([&] { return progress_window() != nullptr; }));
  // Waits until the package has been requested, so that the cancel meets a running transfer and
  // not one still to begin.
  ASSERT_TRUE(server.wait_for_requests(1, 20s));
  // The close box only cancels; Cancel also says so at once.
  GtkWidget* window = GTK_WIDGET(progress_window());
  // Builds the event that a window manager's close box would cause and sends it through GTK's
  // normal dispatch.
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  // gdk_event_free() releases the event's window, so the event needs a reference of its own;
  // without it the real window would lose one.
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  gtk_main_do_event(close);
  gdk_event_free(close);
  // Dispatch is synchronous, so the flag is already set here without turning the loop.
  EXPECT_TRUE(state().cancel.load());
  EXPECT_NE(progress_window(), nullptr);  // it goes when the worker has stopped
  ASSERT_TRUE(loop_until([&] { return progress_window() == nullptr && settled(); }));
  EXPECT_TRUE(boxes_.empty());
  // The offer remains the single question: a cancelled download leads to no install prompt.
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_FALSE(fs::exists(home_.path() / "Wrenfolio" / "updates" / "update-3.zip"));
}

TEST_F(UpdateFlowTest, TheCheckItselfAnswersOnlyWhenAsked) {
  // Build 1 is older than the running version, so the feed is readable but has nothing to offer.
  const std::string older =
      "<rss><channel><item><sparkle:version>1</sparkle:version><enclosure url=\"http://x/a.zip\"/>"
      "</item></channel></rss>";
  // Failures and the up-to-date answer appear in both modes. The box is expected for the
  // interactive check, and null demands silence from the automatic one.
  const struct {
    HttpReply reply;
    bool interactive;
    const char* box;  // the start of the one message box, or null for none
  } cases[] = {
      {HttpReply(404, "gone"), true,
       "Update Error!\n\nAn error occurred while retrieving update information. Please try again "
       "later.\n\n(HTTP 404)"},
      {HttpReply(404, "gone"), false, nullptr},
      {HttpReply(200, "<rss/>"), true,
       "Update Error!\n\nAn error occurred while retrieving update information. Please try again "
       "later.\n\n(The update feed could not be read.)"},
      {HttpReply(200, older), true, "You're up to date!\n\nWrenfolio 1.0 is currently the newest"},
      {HttpReply(200, older), false, nullptr},
  };
  for (const auto& c : cases) {
    boxes_.clear();
    // Clears the time a previous case may have stored, so that a changed value can only come from
    // this check.
    wren::set_setting_string("wren_update_last_check", "0");
    HttpFixture server({c.reply});
    env_.set("WREN_UPDATE_FEED", server.url("/appcast.xml").c_str());
    check_for_updates(owner(), c.interactive);
    ASSERT_TRUE(server.wait_for_requests(1, 20s));
    // The outcome has arrived once the worker is joined on this thread.
    ASSERT_TRUE(loop_until([&] { return settled() && !state().worker.joinable(); }));
    // Asserted rather than expected, because boxes_[0] is read next.
    ASSERT_EQ(boxes_.size(), c.box ? 1u : 0u) << c.reply.status << c.interactive;
    if (c.box) {
      EXPECT_EQ(boxes_[0].text.rfind(c.box, 0), 0u) << boxes_[0].text;
    }
    // Only a successful check is remembered.
    EXPECT_EQ(wren::setting_string("wren_update_last_check", "0") != "0",
              c.reply.status == 200 && c.reply.body != "<rss/>")
        << c.reply.status << c.interactive;
  }
  EXPECT_TRUE(questions_.empty());
}

TEST_F(UpdateFlowTest, TheLaunchScheduleChecksOnlyWhenDue) {
  // The 404 makes the due check fail, so no check time is stored that could hold back a later one.
  HttpFixture feed({HttpReply(404, "gone")});
  env_.set("WREN_UPDATE_FEED", feed.url("/appcast.xml").c_str());
  // First launch: remembered, no check.
  schedule_automatic_check(owner());
  EXPECT_TRUE(wren::setting_bool("wren_update_launched_before", false));
  EXPECT_FALSE(state().checking.load());
  // No thread was started either; the flag alone could also mean a check that has already ended.
  EXPECT_FALSE(state().worker.joinable());
  // The next launch checks, and a missing switch is stored on.
  schedule_automatic_check(owner());
  // The default of -1 would be returned if nothing had been stored, so 1 proves the write.
  EXPECT_EQ(wren::setting_double("wren_auto_check_updates", -1), 1);
  ASSERT_TRUE(feed.wait_for_requests(1, 20s));
  ASSERT_TRUE(loop_until([&] { return settled() && !state().worker.joinable(); }));
  // Without a key: logged, never checked.
  env_.set("WREN_UPDATE_PUBLIC_KEY", nullptr);
  // The failed check above left no time behind, so it is the missing key and not the waiting
  // period that stops this call.
  schedule_automatic_check(owner());
  EXPECT_FALSE(state().worker.joinable());
  const std::string log = read_bytes(home_.path() / "Wrenfolio" / "updates" / "updater.log");
  EXPECT_NE(log.find("automatic check skipped: This build has no update key: updates are "
                     "disabled."),
            std::string::npos);
  // Still the single request of the second launch, which covers the first and the third call
  // together.
  EXPECT_EQ(feed.requests().size(), 1u);
  EXPECT_TRUE(boxes_.empty());  // an automatic check that fails is silent
}

TEST_F(UpdateFlowTest, TheProgressWindowShowsTheStepsAndShutdownClosesIt) {
  UpdaterState& s = state();
  // The state is filled in by hand and no worker runs, so each step can be looked at without
  // racing a download. Stage 0 is downloading, 1 verifying and 2 extracting.
  s.stage = 0;
  s.bytes_done = 1'500'000;
  s.bytes_total = 3'000'000;
  show_progress_window(owner());
  NativeWindow first = progress_window();
  show_progress_window(owner());  // only brought forward
  // The same window as before, not a second one on top.
  EXPECT_EQ(progress_window(), first);
  // Reads the window as a user would see it: the label texts in child order, then the bar in
  // thousandths, then whether Cancel can be pressed. Starting values of -1 and false make a
  // missing bar or button visible in the comparison.
  const auto texts = [&] {
    GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(progress_window()));
    GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
    std::vector<std::string> out;
    double fraction = -1;
    bool cancel_enabled = false;
    for (GList* c = children; c; c = c->next) {
      if (GTK_IS_LABEL(c->data)) out.push_back(gtk_label_get_text(GTK_LABEL(c->data)));
      if (GTK_IS_PROGRESS_BAR(c->data))
        fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(c->data));
      if (GTK_IS_BUTTON(c->data)) cancel_enabled = gtk_widget_get_sensitive(GTK_WIDGET(c->data));
    }
    // Frees the list alone; the widgets in it belong to the container.
    g_list_free(children);
    // Adding 0.5 before the cut rounds to the nearest: a fraction stored as 0.49999 still gives
    // 500.
    out.push_back(std::to_string(static_cast<int>(fraction * 1000 + 0.5)));
    out.push_back(cancel_enabled ? "cancel" : "no cancel");
    return out;
  };
  EXPECT_EQ(texts(), (std::vector<std::string>{"Downloading update…", "1.5 MB of 3.0 MB", "500",
                                               "cancel"}));
  GtkWidget* window = GTK_WIDGET(progress_window());
  // The window needs a mapped surface before its pixels can be read.
  ASSERT_TRUE(loop_until([&] { return gtk_widget_get_mapped(window); }));
  wren::testing::loop_for(200ms);  // drawn
  GdkWindow* surface = gtk_widget_get_window(window);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                               gdk_window_get_height(surface));
  ASSERT_NE(shot, nullptr);
  // 400 by 144 is the layout at 96 dpi, so the test expects an unscaled display.
  EXPECT_EQ(gdk_pixbuf_get_width(shot), 400);
  EXPECT_EQ(gdk_pixbuf_get_height(shot), 144);
  // Keeps a picture to look at; whether it could be written does not affect the test.
  gdk_pixbuf_save(shot, WREN_PNG_FOLDER "/update_progress.png", "png", nullptr, nullptr);
  // gdk_pixbuf_get_from_window() hands over a new reference, which is released here.
  g_object_unref(shot);
  s.stage = 1;
  refresh_progress_window();
  // After the download the detail line is empty, the bar is full and Cancel is disabled, although
  // the byte counts in the state are unchanged.
  EXPECT_EQ(texts(), (std::vector<std::string>{"Verifying update…", "", "1000", "no cancel"}));
  s.stage = 2;
  refresh_progress_window();
  EXPECT_EQ(texts()[0], "Extracting update…");
  // TearDown() calls this again, so a second call has to be harmless.
  shutdown();
  EXPECT_EQ(progress_window(), nullptr);
  EXPECT_TRUE(s.cancel.load());
}

// ---- The built program, end to end ---------------------------------------------------------

// The program's version note rewritten to 1.1 build 3.
std::string as_version_1_1_3(std::string program) {
  // The length of 12 takes in the three zero bytes that pad the name in the note.
  const std::string name("Wrenfolio\0\0\0", 12);
  const std::uint32_t old_numbers[3] = {1, 0, 2}, new_numbers[3] = {1, 1, 3};
  // Name and old numbers together make 24 bytes, so a bare mention of the name elsewhere in the
  // program does not match.
  const std::string needle = name + std::string(reinterpret_cast<const char*>(old_numbers), 12);
  const std::size_t at = program.find(needle);
  EXPECT_NE(at, std::string::npos);
  // Skips the 12 bytes of the name and overwrites the three numbers in place. The size stays the
  // same, so nothing else in the ELF file moves.
  if (at != std::string::npos) std::memcpy(program.data() + at + 12, new_numbers, 12);
  return program;
}

// A visible window of the process titled exactly `title` that is none of `known`; empty after
// a minute. Titles are compared here: the search tool's own name filter also matches windows
// of other titles.
std::string new_window(int pid, const std::string& title, const std::vector<std::string>& known) {
  // "--name ." accepts any title that is not empty. The loop prints one line per window, its id, a
  // space and its title, which is taken apart below.
  const std::string list = "for w in $(/usr/bin/xdotool search --onlyvisible --pid " +
                           std::to_string(pid) +
                           " --name .); do printf '%s ' $w; /usr/bin/xdotool getwindowname $w; "
                           "done";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    wren::testing::ChildProcess search;
    // Not being able to start the shell ends the search at once; a search that finds nothing is
    // repeated until the deadline.
    if (!search.start({"/bin/sh", "-c", list})) return {};
    std::string out, err;
    search.communicate("", out, err);
    search.wait();
    for (std::size_t at = 0; at < out.size();) {
      std::size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(at, end - at);
      const std::size_t gap = line.find(' ');
      at = end + 1;
      // Everything after the first space is the title, so titles with spaces such as "Wrenfolio
      // Update" compare whole.
      if (gap == std::string::npos || line.substr(gap + 1) != title) continue;
      const std::string id = line.substr(0, gap);
      // The main window and both questions share the title "Wrenfolio", so the ids already seen
      // are what tells a new one apart.
      if (std::find(known.begin(), known.end(), id) == known.end()) return id;
    }
  }
  return {};
}

void press_return(const std::string& id) {
  wren::testing::ChildProcess key;
  // --sync waits until the window has the focus; otherwise the key could reach another window. A
  // failed assertion leaves this function but not the calling test.
  ASSERT_TRUE(key.start({"/usr/bin/xdotool", "windowfocus", "--sync", id, "key", "Return"}));
  std::string out, err;
  key.communicate("", out, err);
  key.wait();
}

// The pid of a host other than `not_pid` that runs `application`, or 0.
int relaunched_host(const fs::path& bridge, int not_pid, const fs::path& application) {
  std::error_code ec;
  // With an error code a folder that does not exist yet gives an empty loop and a result of 0, so
  // the caller can simply ask again.
  for (const auto& entry : fs::directory_iterator(bridge, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("host-", 0) != 0 || !name.ends_with(".alive")) continue;
    // Five characters skip "host-", and atoi() stops at the dot: "host-123.alive" gives 123.
    const int pid = std::atoi(name.c_str() + 5);
    if (pid <= 0 || pid == not_pid) continue;
    // The file name alone proves little, since the process may have ended. The link under /proc
    // shows what that pid runs now, and on failure it reads as an empty path, which does not
    // match.
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == application) return pid;
  }
  return 0;
}

// Not this test's child, so nobody here reaps it: an ended one may stay a zombie.
bool process_gone(int pid) {
  // A typical start is "123 (name) Z". The name may itself contain spaces or brackets, so the
  // state is looked for after the last closing one.
  const std::string stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren + 1, 2, " Z") == 0;
}

TEST(EndToEnd, TheProgramChecksDownloadsVerifiesAndInstallsItsUpdate) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  // Separate folders keep the program copy, settings, updates, home and runtime files apart from
  // each other and from the user's own.
  wren::testing::TempFolder folder, data, xdg, home, runtime;
  // The program folder as built: the program and what is copied beside it.
  const fs::path built = fs::path(WREN_PROGRAM).parent_path();
  for (const char* name :
       {"wrenfolio", "wrenfolio-app", "Shell.ui", "icons", "automation", "samples", "fonts"}) {
    // Parts that this build does not have are skipped.
    if (fs::exists(built / name))
      fs::copy(built / name, folder.path() / name, fs::copy_options::recursive);
  }
  const fs::path program = folder.path() / "wrenfolio";
  // The release: the same folder with the program at 1.1 build 3 and one file more, stored.
  std::vector<ZipEntry> entries;
  // The release is collected from the copy before the program starts, so it contains nothing the
  // program writes later.
  for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), folder.path()).string();
    std::string bytes = read_bytes(entry.path());
    if (relative == "wrenfolio") bytes = as_version_1_1_3(std::move(bytes));
    const bool program_file = relative == "wrenfolio" || relative == "wrenfolio-app";
    // Regular file plus permissions: 0100755 for the two programs and 0100644 for the rest.
    // Without the execute bits the installed version could not be started.
    const std::uint32_t mode = S_IFREG | (program_file ? 0755 : 0644);
    entries.push_back({"Wrenfolio-1.1/" + relative, std::move(bytes), mode, false, true});
  }
  entries.push_back({"Wrenfolio-1.1/samples/added.md", "# Added\n", 0100644, false, true});
  const std::string zip = make_zip(entries);
  wren::testing::SigningKey key;
  // The gates set the order of events: the main window is found before the offer can exist, and
  // the progress window before the package arrives.
  std::atomic<bool> feed_gate{false}, package_gate{false};
  HttpFixture packages({HttpReply(200, zip).held_until(&package_gate)});
  HttpFixture feed({HttpReply(200, feed_xml(packages.url("/Wrenfolio-1.1.zip"), zip.size(),
                                            key.sign_base64(zip)))
                        .held_until(&feed_gate)});
  // Without the first setting this would count as the first launch, which is remembered but does
  // not check.
  write_bytes(data.path() / "settings.json",
              R"({"wren_update_launched_before": true, "wren_auto_check_updates": 1})");

  wren::testing::ChildProcess::Options options;
  options.env = {{"WREN_DEV_DATA_DIR", data.path().string()},
                 {"XDG_DATA_HOME", xdg.path().string()},
                 {"HOME", home.path().string()},
                 {"XDG_RUNTIME_DIR", runtime.path().string()},
                 {"WREN_DEV_SEPARATE_INSTANCE", ""},
                 {"WREN_NO_SPLASH", "0"},
                 {"NO_AT_BRIDGE", "1"},
                 {"WREN_UPDATE_FEED", feed.url("/appcast.xml")},
                 {"WREN_UPDATE_PUBLIC_KEY", key.public_base64()}};
  options.cwd = home.path().string();
  wren::testing::ChildProcess app;
  ASSERT_TRUE(app.start({program.string()}, options));

  // The main window first; then the feed is served, and the offer is the next window.
  const std::string main_window = new_window(app.pid(), "Wrenfolio", {});
  ASSERT_FALSE(main_window.empty());
  feed_gate = true;
  // The offer has the main window's title, so the main window is passed as known.
  const std::string offer = new_window(app.pid(), "Wrenfolio", {main_window});
  ASSERT_FALSE(offer.empty());
  // Return accepts the default button, here the one that installs.
  press_return(offer);
  // Visible for as long as package_gate stays closed.
  ASSERT_FALSE(new_window(app.pid(), "Wrenfolio Update", {}).empty());
  package_gate = true;
  const std::string ready = new_window(app.pid(), "Wrenfolio", {main_window, offer});
  ASSERT_FALSE(ready.empty());
  press_return(ready);
  std::string out, err;
  app.communicate("", out, err);
  // The program has to end by itself with status 0, not by a signal, since the helper takes over
  // after it quits.
  const int status = app.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;

  // The helper replaces the folder and starts the new version, which announces itself.
  const fs::path bridge = data.path() / "MCPBridge";
  // Must be a real pid before the signal below: kill() with 0 would reach this test's own process
  // group. The assertion ensures that.
  int relaunched = 0;
  ASSERT_TRUE(loop_until(
      [&] {
        // The host is recognised by wrenfolio-app in the updated folder, not by the program that
        // was started above.
        relaunched = relaunched_host(bridge, app.pid(), folder.path() / "wrenfolio-app");
        return relaunched != 0;
      },
      60s));
  ::kill(relaunched, SIGTERM);
  // Waits for the end so that the process no longer uses the folders that are checked next and
  // removed at the end of the test.
  EXPECT_TRUE(loop_until([&] { return process_gone(relaunched); }, 60s));

  // Read from the path the program was started from, so the new version must have replaced the
  // file there.
  const VersionBlock block = read_version_block(program.string());
  EXPECT_TRUE(block.ok);
  EXPECT_EQ(block.minor, 1u);
  EXPECT_EQ(block.build, 3u);
  // This file exists only in the release, so it shows that added files are installed too.
  EXPECT_EQ(read_bytes(folder.path() / "samples" / "added.md"), "# Added\n");
  // No backup of a replaced file may remain after a successful install.
  for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
    EXPECT_NE(entry.path().extension(), ".bak") << entry.path();
  const fs::path updates = xdg.path() / "Wrenfolio" / "updates";
  const std::string log = read_bytes(updates / "updater.log");
  EXPECT_NE(log.find("signature OK (Ed25519, "), std::string::npos) << log;
  EXPECT_NE(log.find("helper started (pid "), std::string::npos) << log;
  const std::string apply = read_bytes(updates / "apply.log");
  EXPECT_NE(apply.find("installed; relaunching " + program.string()), std::string::npos) << apply;
  // Unlike after "Later", the staged copy is gone once it has been installed.
  EXPECT_FALSE(fs::exists(updates / "staging-3"));
}

}  // namespace
}  // namespace wrenupdate
