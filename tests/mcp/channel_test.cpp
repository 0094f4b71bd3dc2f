/*
 * Exercises the channel that takes a command as JSON text, checks it, runs its handler and sends
 * back one JSON answer. The tests replace real handlers with small ones of their own, so that
 * checking, waiting, time-outs and queueing are seen apart from what the commands do. Answers
 * arrive through the GLib main loop, which send leaves to the caller and ask runs until the first
 * answer. A latch can hold the notes half open, and shortened limits keep the time-out tests
 * quick. Handlers and limits outlast a test, so the fixture puts them back afterwards.
 */
#include "mcp/channel.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/settings.hpp"
#include "foundation/theme.hpp"
#include "light_desktop.hpp"
#include "notes/notes_service.hpp"
#include "notes/store_steps.hpp"
#include "support/data_folder.hpp"
#include "support/main_loop.hpp"

namespace {

using namespace std::chrono_literals;
using wren::mcp::Args;
using wren::mcp::Reply;
using wrenwin::JsonValue;
using Clock = std::chrono::steady_clock;

using wren::testing::LightDesktop;

// Holds the notes service's reconciliation until opened, so the status stays "opening".
class Latch {
 public:
  void open() {
    // The flag is set under the lock, so a thread about to sleep in wait() cannot miss it. The
    // latch is never closed again: later calls of wait() return at once.
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> guard(lock_);
    // The condition covers a latch opened before the wait began, and wake-ups without a cause.
    changed_.wait(guard, [this] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

using wren::testing::loop_for;
using wren::testing::loop_until;

// One command sent through the channel, with every answer it got and when.
struct Sent {
  // A list and not a single text, so that a second answer to the same command would be noticed.
  std::vector<std::string> answers;
  std::vector<Clock::time_point> times;
  bool answered() const { return !answers.empty(); }
};

std::shared_ptr<Sent> send(const std::string& text) {
  // Shared with the callback, so an answer that comes after the test has let go of the result
  // still has a place to go.
  auto sent = std::make_shared<Sent>();
  wren::mcp::dispatch_json(text, [sent](std::string answer) {
    sent->answers.push_back(std::move(answer));
    sent->times.push_back(Clock::now());
  });
  return sent;
}

// The answer text of one command; the test fails when none comes.
std::string ask(const std::string& text) {
  auto sent = send(text);
  // Stops at the first answer. Tests that look for a second one use send and run the loop
  // themselves.
  EXPECT_TRUE(loop_until([&] { return sent->answered(); })) << text;
  return sent->answered() ? sent->answers.front() : "(no answer)";
}

Reply* later_reply_slot() {
  // Keeps a handler's reply alive after the handler has returned. It outlives the test as well, so
  // the test that fills it must empty it.
  static Reply slot;
  return &slot;
}

class CommandChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The theme and the notes are shared by the whole program, so each test starts by resetting
    // both.
    wren::theme_testing::reset(std::make_unique<LightDesktop>());
    wren::notes::notes_testing::reset();
  }
  void TearDown() override {
    // Comes first: a reconciliation held in wait() cannot end before this, and the latch goes away
    // with the fixture.
    latch_.open();
    wren::notes::stop();
    wren::notes::notes_testing::reset();
    wren::theme_testing::reset(nullptr);
    // An empty function takes the test's handler out again; the handlers are kept outside the
    // fixture.
    for (const char* name : bound_) wren::mcp::mcp_testing::set_handler(name, {});
    wren::mcp::mcp_testing::set_limits();
    // Every command answered: nothing of this test is left for the next.
    loop_for(30ms);
  }

  // Starts the notes; with `held` the reconciliation waits for latch_.
  void start_notes(bool held = false) {
    wren::notes::StoreSteps steps;
    // Stands in for the real reconciliation and reports success with an empty summary. It waits
    // away from the main loop, so a test can go on running commands while the notes are held.
    steps.reconcile = [this, held](wren::core::NoteStore&) {
      if (held) latch_.wait();
      return wren::core::Result<wren::notes::ReconcileSummary>(wren::notes::ReconcileSummary{});
    };
    wren::notes::notes_testing::set_store_steps(steps);
    wren::notes::start();
    // With the latch held the status cannot become open, so waiting here would only run out. Held
    // tests go on at once.
    if (!held) {
      ASSERT_TRUE(loop_until([] { return wren::notes::status() == wren::notes::status_open; }));
    }
  }

  void bind(const char* name, wren::mcp::Handler handler) {
    // Remembered so that TearDown can undo it. Only the pointer is stored, so names are passed as
    // string literals.
    bound_.push_back(name);
    wren::mcp::mcp_testing::set_handler(name, std::move(handler));
  }

  // Binds a handler that answers {"ran": name} at once.
  void bind_answering(const char* name) {
    bind(name, [name](const Args&, Reply reply) {
      JsonValue answer = wren::mcp::json_object();
      wren::mcp::put(answer, "ran", name);
      reply(std::move(answer));
    });
  }

  wren::testing::ScopedDataFolder data_;
  Latch latch_;
  std::vector<const char*> bound_;
};

// The quotes inside are curly and need no backslash, so the text can be pasted straight into the
// expected JSON.
const std::string kGate =
    "external control is disabled: turn on Edit \u25b8 Preferences\u2026 \u25b8 Advanced \u25b8 "
    "\u201cAllow external "
    "control (MCP)\u201d to let scripts and MCP clients change notes. Reading still works with it "
    "off.";
// Keys are sorted in every answer, which puts "error" before "ok".
const std::string kNotAnObject =
    R"({"error":"a command is a JSON object with a string \"cmd\", e.g. {\"cmd\":\"ping\"}.","ok":false})";
const std::string kNoCmd = R"({"error":"the JSON object has no string \"cmd\".","ok":false})";

TEST_F(CommandChannel, AnswersEveryRequestWithItsExactBytes) {
  start_notes();
  bind_answering("ping");
  bind_answering("selection");
  bind_answering("trash");
  // Control stays off for the whole table, so the commands that run there are those that change
  // nothing.
  wren::set_setting_bool("WrenfolioAllowExternalControl", false);
  // An unknown command is answered with all the names, in the order of the catalogue.
  const std::string all_names =
      R"(["ping","commands","list_notes","get_note","current_note","search","selection","create_note",)"
      R"("create_sample_notes","open_note","star","trash","set_color","replace_text","set_markdown",)"
      R"("insert_markdown","apply_block","toggle_checkbox","add_tag","remove_tag","render_window"])";
  struct Case {
    std::string request;
    std::string answer;
  };
  // Checks run in a fixed order: JSON object, "cmd", known command, known arguments, then the
  // gate. So trash with a bogus argument hears about the argument, though control is off as well.
  // Blanks after the object and a byte order mark (EF BB BF) before it are accepted; other text
  // around it is not. selection passes with a null location but meets the gate with length 0.
  const Case cases[] = {
      {"not json", kNotAnObject},
      {"", kNotAnObject},
      {R"(x{"cmd":"ping"})", kNotAnObject},
      {R"([{"cmd":"ping"}])", kNotAnObject},
      {R"("ping")", kNotAnObject},
      {R"({"cmd":"ping"} {})", kNotAnObject},
      {R"({"cmd":5})", kNoCmd},
      {R"({"cmd":""})", kNoCmd},
      {R"({"cmd":null})", kNoCmd},
      {R"({})", kNoCmd},
      {R"({"cmd":"Ping"})", R"({"commands":)" + all_names +
                                ",\"error\":\"unknown command \u201cPing\u201d.\",\"ok\":false}"},
      {"{\"cmd\":\"ping\"}\r\n\t ", R"({"ok":true,"ran":"ping"})"},
      {"\xef\xbb\xbf{\"cmd\":\"ping\"}", R"({"ok":true,"ran":"ping"})"},
      {R"({"cmd":"ping","x":null})",
       R"({"error":"ping: unknown argument \"x\". It takes: none.","ok":false})"},
      {R"({"cmd":"star","zguid":"A","starred":true,"color":"red"})",
       R"({"error":"star: unknown argument \"color\". It takes: \"zguid\", \"starred\".","ok":false})"},
      {R"({"cmd":"trash","zguid":"A"})",
       R"({"control":false,"error":")" + kGate + R"(","ok":false})"},
      {R"({"cmd":"trash","zguid":"A","later":null,"bogus":1})",
       R"({"error":"trash: unknown argument \"bogus\", \"later\". It takes: \"zguid\", \"trashed\".","ok":false})"},
      {R"({"cmd":"selection"})", R"({"ok":true,"ran":"selection"})"},
      {R"({"cmd":"selection","location":null,"scroll":false})", R"({"ok":true,"ran":"selection"})"},
      {R"({"cmd":"selection","length":0})",
       R"({"control":false,"error":")" + kGate + R"(","ok":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.request), c.answer) << c.request;

  wren::set_setting_bool("WrenfolioAllowExternalControl", true);  // read again by the next command
  // The same two requests were refused in the table above.
  EXPECT_EQ(ask(R"({"cmd":"trash","zguid":"A"})"), R"({"ok":true,"ran":"trash"})");
  EXPECT_EQ(ask(R"({"cmd":"selection","length":0})"), R"({"ok":true,"ran":"selection"})");
}

TEST_F(CommandChannel, CommandsAnswerIsSortedAtEveryDepth) {
  start_notes();
  wren::set_setting_bool("WrenfolioAllowExternalControl", false);
  const std::string text = ask(R"({"cmd":"commands"})");
  JsonValue parsed;
  ASSERT_TRUE(JsonValue::parse(text, &parsed));
  // Parsing the answer and writing it again with sorted keys gives the same bytes only if the keys
  // were already sorted at every level.
  EXPECT_EQ(parsed.dump(true), text);
  EXPECT_EQ(text.rfind(R"({"commands":[{"args":[],"description":"Wrenfolio is running)", 0), 0u);
  // "ok" stands between "control" and "protocol", so the channel adds it before the keys are
  // sorted.
  EXPECT_TRUE(text.ends_with(
      R"("name":"render_window"}],"control":false,"ok":true,"protocol":"wrenfolio/1"})"))
      << text;
  EXPECT_EQ(parsed.find("commands")->array_size(), 21u);
}

TEST_F(CommandChannel, CommandsWaitForTheNotesToOpen) {
  start_notes(/*held=*/true);
  bind_answering("list_notes");
  ASSERT_EQ(wren::notes::status(), wren::notes::status_opening);
  // A command that needs no notes runs at once.
  EXPECT_NE(ask(R"({"cmd":"commands"})").find(R"("ok":true)"), std::string::npos);
  // The gate answers before any wait.
  wren::set_setting_bool("WrenfolioAllowExternalControl", false);
  EXPECT_EQ(ask(R"({"cmd":"trash","zguid":"A"})"),
            R"({"control":false,"error":")" + kGate + R"(","ok":false})");
  auto waiting = send(R"({"cmd":"list_notes"})");
  // Longer than a command that was free to run would need, so the missing answer means that it is
  // waiting.
  loop_for(350ms);
  EXPECT_FALSE(waiting->answered());
  // Taken before the latch opens, so an answer that owed nothing to the opening would carry an
  // earlier time.
  const auto opened = Clock::now();
  latch_.open();
  ASSERT_TRUE(loop_until([&] { return waiting->answered(); }));
  EXPECT_EQ(waiting->answers, std::vector<std::string>{R"({"ok":true,"ran":"list_notes"})"});
  EXPECT_GT(waiting->times.front(), opened);
}

TEST_F(CommandChannel, RunCallsTheHandlerWithinItsOwnCallOnceTheNotesAreOpen) {
  start_notes();
  bind_answering("search");
  std::vector<std::string> answers;
  // The loop is not run between this call and the check, so the answer must have come before run()
  // returned. The line end after the object does no harm here either.
  wren::mcp::run("{\"cmd\":\"search\",\"query\":\"q\"}\n",
                 [&](JsonValue answer) { answers.push_back(answer.dump(true)); });
  EXPECT_EQ(answers, std::vector<std::string>{R"({"ok":true,"ran":"search"})"});
}

TEST_F(CommandChannel, NotesStillLoadingAfterTheWaitAreReported) {
  start_notes(/*held=*/true);
  bind_answering("list_notes");
  // Both limits are in milliseconds: first how long a handler may take, then how long a command
  // waits for the notes. Only the second is shortened here.
  wren::mcp::mcp_testing::set_limits(25000, 250);
  const auto asked = Clock::now();
  EXPECT_EQ(
      ask(R"({"cmd":"list_notes"})"),
      R"({"error":"Wrenfolio is still loading its notes; try again in a moment.","ok":false})");
  // Shows that the channel really waited. There is no upper bound, since a busy machine may take
  // longer.
  EXPECT_GE(Clock::now() - asked, 250ms);
}

// Does without the fixture, which always brings a data folder; here there must be none. The resets
// and the last turn of the loop are therefore repeated by hand.
TEST(CommandChannelNoData, NotesThatCannotOpenAreReported) {
  wren::theme_testing::reset(std::make_unique<LightDesktop>());
  wren::notes::notes_testing::reset();
  {
    wren::testing::ScopedDataFolder none(false);
    wren::notes::start();
    // Checked without running the loop: with no folder, start() has failed by the time it returns.
    ASSERT_EQ(wren::notes::status(), wren::notes::status_failed);
    // The failure is reported at once instead of after the wait for loading notes, and the reason
    // is part of the text.
    EXPECT_EQ(ask(R"({"cmd":"get_note","zguid":"A"})"),
              "{\"error\":\"Wrenfolio could not open its notes: the data folder "
              "(~/.local/share/Wrenfolio) is not "
              "available\",\"ok\":false}");
    wren::notes::stop();
  }
  wren::notes::notes_testing::reset();
  wren::theme_testing::reset(nullptr);
  loop_for(30ms);
}

TEST_F(CommandChannel, HandlerAnswersAreShapedOnce) {
  start_notes();
  // Replies twice; only the first reply may reach the caller.
  bind("ping", [](const Args&, Reply reply) {
    JsonValue first = wren::mcp::json_object();
    wren::mcp::put(first, "n", 1);
    reply(std::move(first));
    JsonValue second = wren::mcp::json_object();
    wren::mcp::put(second, "n", 2);
    reply(std::move(second));
  });
  // The zguid sent below is only a blank and a line end, so this throws a Refusal. Its text
  // already names the command and is passed on as it is.
  bind("get_note", [](const Args& args, Reply) { args.require_string("zguid"); });
  // Other exceptions do not name the command, so the channel puts the name in front: "search:
  // index gone".
  bind("search", [](const Args&, Reply) { throw std::runtime_error("index gone"); });
  // An error made by the handler keeps "ok" false and its extra fields. The number 3.0 is written
  // as 3.
  bind("current_note", [](const Args&, Reply reply) {
    JsonValue failure = wren::mcp::error_json("no note is open");
    wren::mcp::put(failure, "z", JsonValue(3.0));
    reply(std::move(failure));
  });
  // An answer that is not an object has nowhere to put "ok", so it is replaced by an object
  // holding only that.
  bind("list_notes", [](const Args&, Reply reply) { reply(JsonValue("not an object")); });

  auto twice = send(R"({"cmd":"ping"})");
  ASSERT_TRUE(loop_until([&] { return twice->answered(); }));
  // Time for the second reply to arrive, if it were let through.
  loop_for(30ms);
  EXPECT_EQ(twice->answers, std::vector<std::string>{R"({"n":1,"ok":true})"});
  EXPECT_EQ(ask(R"({"cmd":"get_note","zguid":" \n"})"),
            R"({"error":"get_note: \"zguid\" is empty.","ok":false})");
  EXPECT_EQ(ask(R"({"cmd":"search","query":"x"})"), R"({"error":"search: index gone","ok":false})");
  EXPECT_EQ(ask(R"({"cmd":"current_note"})"), R"({"error":"no note is open","ok":false,"z":3})");
  EXPECT_EQ(ask(R"({"cmd":"list_notes"})"), R"({"ok":true})");
}

TEST_F(CommandChannel, AHandlerThatNeverAnswersTimesOutAndTheNextRuns) {
  start_notes();
  // A handler gets 300 ms here, while the wait for the notes stays long enough not to matter.
  wren::mcp::mcp_testing::set_limits(300, 15000);
  // The reply is moved out and not called, so the channel sees a handler that returned without
  // answering.
  bind("get_note", [](const Args&, Reply reply) { *later_reply_slot() = std::move(reply); });
  bind_answering("search");
  const auto asked = Clock::now();
  auto silent = send(R"({"cmd":"get_note","zguid":"A"})");
  auto next = send(R"({"cmd":"search","query":"q"})");
  // Waiting for the second command is enough: it cannot run until the first has been given its
  // time-out answer.
  ASSERT_TRUE(loop_until([&] { return next->answered(); }));
  // The wording is fixed and does not follow the shortened limit.
  EXPECT_EQ(silent->answers,
            std::vector<std::string>{
                R"({"error":"the command did not finish within 25 s.","ok":false})"});
  EXPECT_GE(silent->times.front() - asked, 300ms);
  // The next command waited for the time-out. No gap is asked for: the channel arms its pause
  // before the answer goes out, from the loop's cached time, which a loaded machine leaves
  // behind the clock.
  EXPECT_GE(next->times.front(), silent->times.front());
  EXPECT_EQ(next->answers, std::vector<std::string>{R"({"ok":true,"ran":"search"})"});

  // The late answer goes nowhere and disturbs nothing.
  (*later_reply_slot())(wren::mcp::json_object());
  *later_reply_slot() = nullptr;
  // A stray answer would be added to the list during this time.
  loop_for(30ms);
  EXPECT_EQ(silent->answers.size(), 1u);
  // The late reply must not be taken as the answer to a later command, nor leave the queue stuck.
  EXPECT_EQ(ask(R"({"cmd":"search","query":"q"})"), R"({"ok":true,"ran":"search"})");
}

TEST_F(CommandChannel, QueuedCommandsRunOneAtATime) {
  start_notes();
  // Answers from a later turn of the loop, as store-backed handlers do.
  bind("search", [](const Args& args, Reply reply) {
    // Each request below gives a query, so there is a value to read.
    const std::string query = *args.opt_string("query");
    // The reply and the query are copied into the function, because the handler has returned by
    // the time it runs.
    wren::mcp::run_after_delay(20, [reply, query] {
      JsonValue answer = wren::mcp::json_object();
      wren::mcp::put(answer, "query", query);
      reply(std::move(answer));
    });
  });
  // All three are sent before the loop runs, so the second and third have to queue behind the
  // first.
  auto first = send(R"({"cmd":"search","query":"1"})");
  auto second = send(R"({"cmd":"search","query":"2"})");
  auto third = send(R"({"cmd":"search","query":"3"})");
  ASSERT_TRUE(loop_until([&] { return third->answered(); }));
  EXPECT_EQ(first->answers, std::vector<std::string>{R"({"ok":true,"query":"1"})"});
  EXPECT_EQ(second->answers, std::vector<std::string>{R"({"ok":true,"query":"2"})"});
  EXPECT_EQ(third->answers, std::vector<std::string>{R"({"ok":true,"query":"3"})"});
  // Each starts after the one before answered and answers 20 ms later. The 10 ms pause between
  // them is not counted on: it is armed before the answer goes out, from the loop's cached time,
  // which a loaded machine leaves behind the clock.
  EXPECT_GE(second->times.front() - first->times.front(), 20ms);
  EXPECT_GE(third->times.front() - second->times.front(), 20ms);
}

TEST_F(CommandChannel, DelayedFunctionsWaitAtLeastTenMilliseconds) {
  struct Fired {
    bool done = false;
    Clock::duration after{};
  };
  // Each record is shared with its delayed function, so both can use it after the loop below has
  // moved on.
  std::vector<std::shared_ptr<Fired>> fired;
  const auto start = Clock::now();
  // Delays under 10 ms, negative ones included, are raised to 10; 30 is kept as it is.
  for (std::int64_t delay : {0, 5, -3, 30}) {
    auto f = std::make_shared<Fired>();
    fired.push_back(f);
    wren::mcp::run_after_delay(delay, [f, start] {
      f->after = Clock::now() - start;
      f->done = true;
    });
  }
  bool nested = false;
  // A delayed function may ask for another one while it runs. The wait below also covers this
  // inner one, which sets a local variable.
  wren::mcp::run_after_delay(
      0, [&nested] { wren::mcp::run_after_delay(0, [&nested] { nested = true; }); });
  // An exception must stop at the channel: let out into the GLib loop, it would end the test
  // program.
  wren::mcp::run_after_delay(0, [] { throw std::runtime_error("logged, not thrown"); });
  // An empty function has to be accepted as well, without disturbing the others.
  wren::mcp::run_after_delay(0, std::function<void()>());
  ASSERT_TRUE(loop_until([&] {
    for (const auto& f : fired)
      if (!f->done) return false;
    return nested;
  }));
  // Only lower bounds are checked, since a loaded machine can make a timer late but never early.
  EXPECT_GE(fired[0]->after, 10ms);
  EXPECT_GE(fired[1]->after, 10ms);
  EXPECT_GE(fired[2]->after, 10ms);
  EXPECT_GE(fired[3]->after, 30ms);
}

}  // namespace
