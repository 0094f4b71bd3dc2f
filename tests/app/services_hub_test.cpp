// The hub's services inside one process: jobs posted to the user-interface thread, the
// keepalive thread, the feedback callback's refusals and the pickup of a crash report.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core_hooks.hpp"
#include "app/services_hub.hpp"
#include "feedback/attachment.hpp"
#include "feedback/chat_conversation.hpp"
#include "feedback/crash_reporter.hpp"
#include "feedback/http_transport.hpp"
#include "feedback/outbox.hpp"
#include "foundation/settings.hpp"
#include "support/data_folder.hpp"
#include "support/environment.hpp"
#include "support/fake_shell.hpp"
#include "support/http_fixture.hpp"
#include "support/main_loop.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wren::testing::loop_until;
using wren::testing::ScopedDataFolder;
using wren::testing::ScopedEnvironment;
using wren::testing::TempFolder;

// A process as the services see it at start: private data, runtime and crash folders, a
// report service that refuses at once, and the transport switched on or off by the key.
class Services : public ::testing::Test {
 protected:
  explicit Services(const char* key = "test-key") {
    environment_.set("XDG_RUNTIME_DIR", runtime_.path().c_str());
    environment_.set("XDG_DATA_HOME", xdg_.path().c_str());
    environment_.set("WREN_CRASH_DIR", crash_.path().c_str());
    environment_.set("WREN_FEEDBACK_ENDPOINT", "http://127.0.0.1:9");
    environment_.set("WREN_FEEDBACK_OFF", nullptr);
    environment_.set("WREN_NO_SPLASH", "1");
    wrenfeedback::detail::set_ingest_key(key);
    // No request leaves the process unless a test asks for one: a real one still under way at
    // exit holds the TLS library's allocations.
    wren::app_internal::set_keepalive_request([] {});
  }
  ~Services() override {
    wren::app_internal::set_keepalive_request(nullptr);
    wrenfeedback::detail::set_ingest_key("");
  }

  ScopedDataFolder data_;
  ScopedEnvironment environment_;
  TempFolder runtime_, xdg_, crash_;
};

TEST_F(Services, PostedJobsRunOnTheUiThreadInOrderAndNoneAfterStop) {
  const std::thread::id ui = std::this_thread::get_id();
  std::vector<int> ran;
  std::atomic<bool> elsewhere{false};
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i) {
      wren::hub_post([&, i] {
        if (std::this_thread::get_id() != ui) elsewhere = true;
        ran.push_back(i);
      });
    }
  });
  poster.join();
  ASSERT_TRUE(loop_until([&] { return ran.size() == 200; }));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(ran[i], i);
  EXPECT_FALSE(elsewhere);

  // The keepalive is not under test here: no request of the real transport is left running
  // on its detached thread when the process ends.
  wren::app_internal::set_keepalive_request([] {});
  wren::services_init();
  wren::services_shutdown();
  wren::app_internal::set_keepalive_request(nullptr);
  bool late = false;
  wren::hub_post([&] { late = true; });
  bool marker = false;
  g_idle_add(
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &marker);
  ASSERT_TRUE(loop_until([&] { return marker; }));
  EXPECT_FALSE(late);
}

TEST_F(Services, KeepaliveAsksAtOnceAndStopDoesNotWaitForARequestUnderWay) {
  std::promise<void> asked;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> requests{0};
  wren::app_internal::set_keepalive_request([&, released] {
    if (requests++ == 0) asked.set_value();
    released.wait();
  });
  wren::services_init();
  ASSERT_EQ(asked.get_future().wait_for(20s), std::future_status::ready);
  wren::services_shutdown();  // returns while the request still blocks: detached, not joined
  EXPECT_EQ(requests.load(), 1);
  release.set_value();
}

TEST_F(Services, NoKeepaliveWithDiagnosticsOffOrTheTransportOff) {
  wren::set_setting_bool("QJVSendDiagnosticLogs", false);
  EXPECT_FALSE(wren::start_keepalive());
  wren::set_setting_bool("QJVSendDiagnosticLogs", true);
  environment_.set("WREN_FEEDBACK_OFF", "1");
  EXPECT_FALSE(wren::start_keepalive());
}

TEST_F(Services, FeedbackRefusalsSayWhy) {
  struct Case {
    const char* key;
    const char* off;
    const char* error;
  };
  const Case cases[] = {
      {"", "1",
       "Sending feedback is turned off in this copy of Wrenfolio (no ingest key in this build)."},
      {"test-key", "1",
       "Sending feedback is turned off in this copy of Wrenfolio (WREN_FEEDBACK_OFF=1)."},
      {"test-key", nullptr, "Sending feedback is turned off in this copy of Wrenfolio."},
  };
  for (const Case& c : cases) {
    wrenfeedback::detail::set_ingest_key(c.key);
    environment_.set("WREN_FEEDBACK_OFF", c.off);
    std::string error;
    EXPECT_FALSE(wren::send_feedback(1.0, "hello", {}, "", &error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(wren::send_feedback(1.0, "hello", {}, "", nullptr));
  }
}

// The chat's messages go through the hub's sender, and the sender's answers come back to the
// chat on the UI thread: a delivered message shows as sent, a busy server leaves it queued.
TEST_F(Services, ChatMessagesReachTheServerAndTheirStateComesBack) {
  using wren::testing::HttpReply;
  wren::testing::HttpFixture server(
      {HttpReply(200, "{\"ok\":true}"), HttpReply(503), HttpReply(503), HttpReply(503)});
  environment_.set("WREN_FEEDBACK_ENDPOINT", server.url("/").c_str());
  wrenfeedback::chat_testing::reset();
  wren::services_init();
  struct Stop {
    ~Stop() { wren::services_shutdown(); }
  } stop;
  auto& chat = wrenfeedback::feedback_chat();
  chat.composer = "the export lost my tables";
  wrenfeedback::send_chat_message();
  ASSERT_EQ(chat.messages.size(), 1u);
  ASSERT_TRUE(loop_until([&] { return chat.messages[0].ok != -1; })) << chat.messages[0].err;
  EXPECT_EQ(chat.messages[0].ok, 1) << chat.messages[0].err;
  ASSERT_TRUE(server.wait_for_requests(1, 20s));
  EXPECT_NE(server.requests()[0].body.find("the export lost my tables"), std::string::npos);
  EXPECT_EQ(wrenfeedback::chat_in_flight_count(), 0u);

  chat.composer = "second";
  wrenfeedback::send_chat_message();
  ASSERT_TRUE(loop_until([&] { return chat.messages[1].queued; }));
  EXPECT_EQ(chat.messages[1].ok, -1);
  EXPECT_EQ(wrenfeedback::chat_in_flight_count(), 1u);  // still sending in the background
  wren::services_shutdown();

  chat.composer = "after the end";
  wrenfeedback::send_chat_message();  // no sender any more: refused, not lost
  EXPECT_EQ(chat.messages[2].ok, 0);
  EXPECT_EQ(chat.messages[2].err, "Sending feedback is turned off in this copy of Wrenfolio.");
  wrenfeedback::chat_testing::reset();
}

TEST_F(Services, ACrashReportOfTheLastLaunchIsTakenLoggedAndQueued) {
  const fs::path pending = crash_.path() / "wrenfolio-pending-crash.txt";
  wren::testing::write_bytes(pending, std::string(kCrashProductLabel) +
                                          " 1.0: SIGSEGV in draw\nstack line\n");
  wren::services_init();
  EXPECT_FALSE(fs::exists(pending));
  wren::services_shutdown();  // what is still queued goes to the outbox
  const std::string log =
      wren::testing::read_bytes(data_.path() / "logs" / "wrenfolio.log");
  EXPECT_NE(log.find("previous-launch crash report found"), std::string::npos);
  std::string queued;
  for (const auto& entry : fs::directory_iterator(wrenfeedback::outbox_dir())) {
    queued += wren::testing::read_bytes(entry.path());
  }
  EXPECT_NE(queued.find("native crash: Wrenfolio (Linux) 1.0: SIGSEGV in draw"),
            std::string::npos);
}

TEST_F(Services, AHandOffReachesTheCoreAndBringsTheWindowForward) {
  wren::testing::FakeShellOps fake;
  wren::testing::ScopedShell installed(&fake);
  const auto handle = reinterpret_cast<wren::NativeWindow>(0x1000);  // never dereferenced
  fake.handles[2] = handle;
  wren::CoreHooks core;
  core.active_window = [] { return 2; };  // no main window: the active one comes forward
  wren::app_internal::set_core_hooks(&core);
  std::vector<std::string> startup_ids;
  std::vector<wren::NativeWindow> attention;
  wren::app_internal::ActivationHooks activation;
  activation.set_startup_id = [&](wren::NativeWindow w, const std::string& id) {
    if (w == handle) startup_ids.push_back(id);
  };
  activation.is_active = [](wren::NativeWindow) { return false; };
  activation.request_attention = [&](wren::NativeWindow w) { attention.push_back(w); };
  wren::app_internal::set_activation_hooks(activation);
  std::vector<std::string> received;
  wren::app_internal::set_hand_off_receiver(
      [&](const std::vector<std::string>& arguments, const std::string&) { received = arguments; });

  // Set before any thread starts: setenv beside the services' own getenv calls can crash.
  environment_.set("DESKTOP_STARTUP_ID", "id-7");
  char name[] = "wrenfolio";
  char* first_argv[] = {name, nullptr};
  ASSERT_FALSE(wren::hand_off_to_running_instance(1, first_argv));  // takes the lock
  wren::services_init();

  // A second start inside this process: the lock is held through another open file.
  char file[] = "/notes/x.md";
  char* second_argv[] = {name, file, nullptr};
  std::atomic<int> handed{-1};
  std::thread second([&] { handed = wren::hand_off_to_running_instance(2, second_argv) ? 1 : 0; });
  ASSERT_TRUE(loop_until([&] { return handed >= 0 && fake.count("activate") > 0; }));
  second.join();
  EXPECT_EQ(handed.load(), 1);
  EXPECT_EQ(received, std::vector<std::string>{"/notes/x.md"});
  EXPECT_EQ(startup_ids, std::vector<std::string>{"id-7"});
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"hwnd 2", "activate 2"}));
  EXPECT_EQ(attention, std::vector<wren::NativeWindow>{handle});

  wren::services_shutdown();
  wren::app_internal::set_core_hooks(nullptr);
}

}  // namespace
