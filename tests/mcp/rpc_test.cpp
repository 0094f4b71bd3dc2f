// The protocol object and the client's readers, in process: presence records, the choice of a
// host, the reading of answers, and tool calls carried by a recording bridge function.
#include "mcp/rpc.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "mcp/bridge_client.hpp"
#include "support/temp_folder.hpp"

namespace {

using wren::mcp::HostRecord;
using wrenwin::JsonValue;

// The value runs from the first "=" to the line end, so "/a b/c=d" keeps its second "=", and a
// "\r" before the newline is dropped. Numbers are read leniently: " +12abc" gives 12. A repeated
// key replaces the earlier value, and a record is valid when the pid it ends with is not 0:
// "pid=7" then "pid=0" is refused, the reverse gives 8.
TEST(HostRecordText, ParsesAsClientsRead) {
  struct Case {
    const char* text;
    bool valid;
    std::uint32_t pid;
    const char* exe;
    std::int64_t active;
  };
  const Case cases[] = {
      {"pid=42\nexe=/opt/w/wrenfolio\nactive=1700000000\n", true, 42, "/opt/w/wrenfolio", 1700000000},
      {"pid=42\r\nexe=/a b/c=d\r\nactive=-5\r\n", true, 42, "/a b/c=d", -5},
      {"exe=/x\nactive=9\n", false, 0, "/x", 9},
      {"pid=7\npid=0\n", false, 0, "", 0},
      {"pid=0\npid=8\n", true, 8, "", 0},
      {"pid= +12abc\nactive=  77s\nnoise\nother=1\n", true, 12, "", 77},
      {"pid=x\n", false, 0, "", 0},
      {"", false, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HostRecord record;
    // The fields are compared for refused texts too. "exe=/x" with no pid returns false but still
    // fills in the path and the active time, so a caller has to go by the result and not by
    // whether fields are set.
    EXPECT_EQ(wren::mcp::parse_host_record(c.text, record), c.valid);
    EXPECT_EQ(record.pid, c.pid);
    EXPECT_EQ(record.exe, c.exe);
    EXPECT_EQ(record.active, c.active);
  }
}

// Leaves `held` at its default, which the stale cases below need to be false. `active` ranks the
// records; `written` decides whether a record is fresh and breaks ties.
HostRecord host(std::uint32_t pid, const char* exe, std::int64_t active, std::int64_t written) {
  HostRecord r;
  r.pid = pid;
  r.exe = exe;
  r.active = active;
  r.written = written;
  return r;
}

// Takes the record by value, so it can wrap a host() call inside a table row.
HostRecord held(HostRecord r) {
  r.held = true;
  return r;
}

// Records that are neither held nor fresh drop out first; 20 behind `now` is still fresh, 21 is
// not. Among the rest the own program wins, then the greater `active`, then the greater `written`,
// then the earlier place in the list. In the second case pid 3 has the highest start, 50, but runs
// another program, so pid 2 with 30 beats pid 1 with 10.
TEST(PickHost, PrefersFreshRecordsOfOwnProgramThenTheLatestStart) {
  const std::int64_t now = 1000;
  struct Case {
    const char* name;
    std::vector<HostRecord> records;
    const char* own;
    std::uint32_t chosen;  // 0: none
  };
  // The last two cases fix the order of the steps: a held record stays a candidate at any age, and
  // a stale record of the own program does not keep a held one of another program from being
  // chosen.
  const Case cases[] = {
      {"none", {}, "/w", 0},
      {"the latest start of the own program",
       {host(1, "/w", 10, now), host(2, "/w", 30, now), host(3, "/other", 50, now)}, "/w", 2},
      {"ASCII case ignored", {host(3, "/other", 50, now), host(4, "/OPT/W", 5, now)}, "/opt/w", 4},
      {"another program when the own has no fresh record",
       {host(1, "/w", 90, now - 21), host(3, "/other", 50, now - 20)}, "/w", 3},
      {"stale only", {host(1, "/w", 10, now - 21)}, "/w", 0},
      {"ahead of the clock", {host(5, "/w", 10, now + 100)}, "/w", 5},
      {"equal starts: the latest write", {host(6, "/w", 10, now - 5), host(7, "/w", 10, now - 1)}, "/w", 7},
      {"full equals: the first", {host(8, "/w", 10, now), host(9, "/w", 10, now)}, "/w", 8},
      {"no own path: all are candidates", {host(1, "/w", 10, now), host(3, "/other", 50, now)}, "", 3},
      {"pid 0 never", {host(0, "/w", 99, now)}, "/w", 0},
      {"held, however old", {host(1, "/w", 90, now - 21), held(host(2, "/w", 10, now - 86400))}, "/w", 2},
      {"held by another program beside a stale own",
       {host(1, "/w", 90, now - 21), held(host(3, "/other", 10, now - 3600))}, "/w", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chosen = wren::mcp::pick_host(c.records, c.own, now);
    // An empty result is mapped to 0, the table's mark for no host.
    EXPECT_EQ(chosen ? chosen->pid : 0u, c.chosen);
  }
}

// Surrounding white space is trimmed, then the text takes one of three ways: an object is parsed,
// an "ERROR:" prefix in capitals gives its message, and anything else is quoted as unexpected. An
// object is passed on only if its "ok" is a boolean; the string "true" is not enough.
TEST(ReadAppAnswer, AlwaysGivesAnObjectWithABooleanOk) {
  struct Case {
    std::string text;
    std::string object;
  };
  // The objects are compared as text, so member order counts: the second case keeps "error" before
  // "ok". The "(empty)" case uses the delimiter x because its text contains a parenthesis followed
  // by a quote, which would end a plain raw string.
  const Case cases[] = {
      {"{\"ok\":true,\"b\":1}\r\n", R"({"ok":true,"b":1})"},
      {"{\"error\":\"x\",\"ok\":false}", R"({"error":"x","ok":false})"},
      {"ERROR:   it broke \t\n", R"({"ok":false,"error":"it broke"})"},
      {" \n\t ", R"x({"ok":false,"error":"unexpected answer from Wrenfolio: (empty)"})x"},
      {"{\"ok\":\"true\"}", R"({"ok":false,"error":"the answer carries no \"ok\": {\"ok\":\"true\"}"})"},
      {"{\"ok\":true", R"({"ok":false,"error":"the answer is not valid JSON: {\"ok\":true"})"},
      {"[1]", R"({"ok":false,"error":"unexpected answer from Wrenfolio: [1]"})"},
      {"error: lower case", R"({"ok":false,"error":"unexpected answer from Wrenfolio: error: lower case"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(wren::mcp::read_app_answer(c.text).dump(), c.object) << c.text;
}

TEST(LiveHosts, DeletesRecordsOfGoneProcessesOnly) {
  wren::testing::TempFolder folder;
  const auto write = [&](const std::string& name, const std::string& text) {
    wren::testing::write_bytes(folder / name, text);
  };
  // The test's own pid gives a record whose process is certain to be alive while the test runs.
  const std::string self = std::to_string(::getpid());
  write("host-" + self + ".alive", "pid=" + self + "\nexe=/w\nactive=5\n");
  write("host-1.alive", "pid=1\nexe=/init\nactive=1\n");  // another user's process: alive
  write("host-4294967295.alive", "pid=4294967295\n");     // all processes: counts as gone
  write("host-2147483000.alive", "pid=2147483000\n");     // no such process
  write("host-3.alive", "exe=/w\n");                       // malformed: left alone
  write("host-5.alive.tmp", "pid=" + self + "\n");         // not a record
  const auto live = wren::mcp::list_live_hosts(folder.path().string());
  std::vector<std::uint32_t> pids;
  for (const HostRecord& r : live) pids.push_back(r.pid);
  // The comparison is ordered: pid 1 has to come before the test's own process.
  EXPECT_EQ(pids, (std::vector<std::uint32_t>{1, static_cast<std::uint32_t>(::getpid())}));
  std::vector<std::string> left = {"host-1.alive", "host-3.alive", "host-5.alive.tmp", "host-" + self + ".alive"};
  // The place of the test's own record depends on its digits: pid 4242 sorts before
  // "host-5.alive.tmp", pid 912 after it. The expected names are therefore sorted at run time to
  // match the order list_bridge_files returns.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(wren::mcp::list_bridge_files(folder.path().string()), left);
  EXPECT_FALSE(wren::mcp::process_alive(0));
  // Neither number can name a single process. To kill(), 0 means the caller's own process group,
  // and a value above INT_MAX turns negative as a pid_t, which addresses a group as well.
  EXPECT_FALSE(wren::mcp::process_alive(static_cast<std::uint32_t>(INT_MAX) + 1));
}

// ---- The protocol object -------------------------------------------------------------

const char kCatalogue[] = R"({"tools":[
  {"name":"t_read","description":"reads","cmd":"get_note","inputSchema":{"type":"object","properties":
     {"zguid":{"type":"string"},"n":{"type":"integer","minimum":1}},"additionalProperties":false}},
  {"name":"t_write","description":"writes","cmd":"star","mutates":true,
   "inputSchema":{"type":"object","properties":{"cmd":{"type":"string"}}},
   "refinements":[{"test":{"not":{"equals":["cmd","bad"]}},"message":"no bad"}]},
  {"name":"t_read","description":"second","cmd":"other"}]})";

// Stands in for the app behind the bridge: it keeps each command and gives back a preset outcome.
// The flag says whether an answer came back; if false, the text is the error itself. The default
// answer has spaces and newlines between its tokens, so a reply that was not rewritten compactly
// would show.
struct Recording {
  std::vector<std::string> commands;
  wren::mcp::BridgeOutcome outcome{true, "{\"ok\":true,\"b\": [1, 2],\n \"a\":\"x\"}\n"};
};

class Protocol : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(catalogue_.parse_tool_catalog(kCatalogue)); }
  // Builds a new server for each request, so no state of the server carries over between calls;
  // the catalogue and the recording do. The command is recorded before the outcome is returned, so
  // calls that end in an error are counted as well.
  std::string call(const std::string& line) {
    wren::mcp::BridgeServer server{catalogue_.tools, "1.0 (2)", [this](const std::string& command, int seconds) {
                                     EXPECT_EQ(seconds, 60);
                                     recording_.commands.push_back(command);
                                     return recording_.outcome;
                                   }};
    return server.bridge_handle_rpc(line);
  }
  wren::mcp::ToolCatalog catalogue_;
  Recording recording_;
};

// Both tools named "t_read" are listed, though calls reach just the first. The hint is the reverse
// of "mutates", a missing flag counts as reading, and a tool without a schema gets an empty object
// schema. "cmd" and "refinements" stay out of the list.
TEST_F(Protocol, ListsEveryToolWithItsHints) {
  EXPECT_EQ(call(R"({"id":1,"method":"tools/list","params":[]})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":[)"
            R"({"name":"t_read","description":"reads","inputSchema":{"type":"object","properties":{"zguid":{"type":"string"},)"
            R"("n":{"type":"integer","minimum":1}},"additionalProperties":false},"annotations":{"readOnlyHint":true,"openWorldHint":false}},)"
            R"({"name":"t_write","description":"writes","inputSchema":{"type":"object","properties":{"cmd":{"type":"string"}}},)"
            R"("annotations":{"readOnlyHint":false,"openWorldHint":false}},)"
            R"({"name":"t_read","description":"second","inputSchema":{"type":"object","properties":{}},)"
            R"("annotations":{"readOnlyHint":true,"openWorldHint":false}}]}})");
}

TEST_F(Protocol, CarriesCallsAsOneCommandAndReportsTheAnswer) {
  // The first of two equal names; the arguments as the schema keeps them; the answer
  // re-written compactly in its own order.
  EXPECT_EQ(call(R"({"id":1,"method":"tools/call","params":{"name":"t_read","arguments":{"n":2,"zguid":"A"}}})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"ok\":true,\"b\":[1,2],\"a\":\"x\"}"}],"isError":false}})");
  // Arguments that are not an object count as none; "cmd" among them replaces the tool's.
  call(R"({"id":2,"method":"tools/call","params":{"name":"t_read","arguments":[1]}})");
  // The schema of t_write declares a "cmd" property of its own, which is why "evil" passes
  // validation and takes the place of "star".
  call(R"({"id":3,"method":"tools/call","params":{"name":"t_write","arguments":{"cmd":"evil"}}})");
  // In the first call the client sent "n" before "zguid"; the command has them in the schema's
  // order. The command name "get_note" shows that the first t_read was used, not the later one
  // that names "other".
  EXPECT_EQ(recording_.commands,
            (std::vector<std::string>{R"({"cmd":"get_note","zguid":"A","n":2})", R"({"cmd":"get_note"})",
                                      R"({"cmd":"evil"})"}));

  recording_.outcome = {true, "ERROR:  busy \n"};
  EXPECT_EQ(call(R"({"id":4,"method":"tools/call","params":{"name":"t_read"}})"),
            R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"{\"ok\":false,\"error\":\"busy\"}"}],"isError":true}})");
  // A failed outcome is wrapped as it stands, without being read as an answer.
  recording_.outcome = {false, "Wrenfolio did not answer within 60 s."};
  EXPECT_EQ(call(R"({"id":5,"method":"tools/call","params":{"name":"t_read"}})"),
            R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"{\"ok\":false,\"error\":\"Wrenfolio did not answer within 60 s.\"}"}],"isError":true}})");
  // An answer that arrives well formed but with "ok" false is passed on in its own member order
  // and still sets "isError".
  recording_.outcome = {true, R"({"error":"no","ok":false})"};
  EXPECT_EQ(call(R"({"id":6,"method":"tools/call","params":{"name":"t_read"}})"),
            R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":"{\"error\":\"no\",\"ok\":false}"}],"isError":true}})");
  // Three calls above and three failing ones here: a failure does not send the command again.
  EXPECT_EQ(recording_.commands.size(), 6u);
}

// Refusals come in two shapes. Arguments that break the schema and unknown names, which are
// matched by case, give a JSON-RPC error with -32602, the standard code for invalid params. A
// broken refinement gives an ordinary result with "isError" true, so the client sees the message
// as the tool's answer.
TEST_F(Protocol, RefusesBeforeTheBridge) {
  EXPECT_EQ(call(R"({"id":1,"method":"tools/call","params":{"name":"t_read","arguments":{"n":0}}})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"MCP error -32602: Invalid arguments for tool t_read: )"
            R"(n: Number must be greater than or equal to 1"}})");
  EXPECT_EQ(call(R"({"id":2,"method":"tools/call","params":{"name":"t_write","arguments":{"cmd":"bad"}}})"),
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\"ok\":false,\"error\":\"t_write: no bad\"}"}],"isError":true}})");
  EXPECT_EQ(call(R"({"id":3,"method":"tools/call","params":{"name":"T_READ"}})"),
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"MCP error -32602: Tool T_READ not found"}})");
  EXPECT_TRUE(recording_.commands.empty());

  // An empty bridge function is allowed: the call is answered with an error result instead of
  // calling the empty function, which would throw.
  wren::mcp::BridgeServer unbridged{catalogue_.tools, "1.0 (2)", {}};
  EXPECT_EQ(unbridged.bridge_handle_rpc(R"({"id":4,"method":"tools/call","params":{"name":"t_read"}})"),
            R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"{\"ok\":false,\"error\":\"the app data )"
            R"x(folder (~/.local/share/Wrenfolio) is not reachable, so the MCP bridge cannot be opened.\"}"}],"isError":true}})x");
}

// An id comes back as it was written, whatever a number type could hold, and every reply is
// valid UTF-8 whatever bytes the request held.
TEST_F(Protocol, EchoesEachIdByteForByteInValidUtf8) {
  struct Case {
    std::string id;
    std::string echoed;
  };
  // The numbers are ones a double would lose: 1e400 overflows it, and 9007199254740993 is 2^53 +
  // 1, which rounds to ...992. An escaped lone surrogate is plain ASCII in the request and stays
  // as written. Raw bytes that are not UTF-8 become U+FFFD one by one, so the three bytes of an
  // encoded surrogate give three.
  const Case cases[] = {
      {"1e400", "1e400"},
      {"-0", "-0"},
      {"9007199254740993", "9007199254740993"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"-1.50E-7", "-1.50E-7"},
      {R"("\ud800")", R"("\ud800")"},
      {R"("a\u00e9\"b")", R"("a\u00e9\"b")"},
      {"\"\xC3\xA9\"", "\"\xC3\xA9\""},
      {"\"a\xFF\xC3\"", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\"\xED\xA0\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The id is spliced in as raw JSON text, so quotes and broken bytes reach the server
    // unchanged.
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":"ping"})"),
              R"({"jsonrpc":"2.0","id":)" + c.echoed + R"(,"result":{}})");
    // Where the member stands does not matter; the last of two ids counts, as everywhere.
    EXPECT_EQ(call(R"( {"method" : "ping", "id":7 ,"id" : )" + c.id + " }"),
              R"({"jsonrpc":"2.0","id":)" + c.echoed + R"(,"result":{}})");
  }
  EXPECT_EQ(call("{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"t\xFF\xFE\"}}"),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32602,\"message\":\"MCP error -32602: Tool "
            "t\xEF\xBF\xBD\xEF\xBF\xBD not found\"}}");
  // The repair covers the app's answer too. C0 AF is an overlong form, which UTF-8 forbids, so it
  // gives two replacement characters.
  recording_.outcome = {true, "{\"ok\":true,\"title\":\"\xC0\xAF\"}"};
  EXPECT_EQ(call(R"({"id":2,"method":"tools/call","params":{"name":"t_read"}})"),
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":[{\"type\":\"text\",\"text\":"
            "\"{\\\"ok\\\":true,\\\"title\\\":\\\"\xEF\xBF\xBD\xEF\xBF\xBD\\\"}\"}],\"isError\":false}}");
}

// A supported version is echoed. A later one, a number in place of a string and a missing value
// get 2025-06-18; 20250618 is not turned into a date.
TEST_F(Protocol, NegotiatesTheProtocolVersion) {
  const auto version_of = [this](const std::string& params) {
    JsonValue reply;
    EXPECT_TRUE(JsonValue::parse(call(R"({"id":1,"method":"initialize")" + params + "}"), &reply));
    return reply.find("result")->find("protocolVersion")->text;
  };
  EXPECT_EQ(version_of(R"(,"params":{"protocolVersion":"2024-10-07"})"), "2024-10-07");
  EXPECT_EQ(version_of(R"(,"params":{"protocolVersion":"2025-03-26"})"), "2025-03-26");
  EXPECT_EQ(version_of(R"(,"params":{"protocolVersion":"2025-11-25"})"), "2025-06-18");
  EXPECT_EQ(version_of(R"(,"params":{"protocolVersion":20250618})"), "2025-06-18");
  EXPECT_EQ(version_of(""), "2025-06-18");
}

}  // namespace
