// The built `wrenfolio` in its console modes, driven through pipes as an MCP client or a shell
// would drive it: exact reply bytes, exit codes, and commands carried to a stand-in application.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mcp/host_process.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
using wren::testing::ChildProcess;
using wren::testing::HostProcess;
using wren::testing::TempFolder;

// Each test starts the built program as a child process with its data folder pointed at a
// temporary one, feeds it input and compares both output streams and the wait status. Most go
// through `run`, which starts, feeds, drains and reaps the child in one call and returns an
// `Outcome`. Tests that depend on timing, on a stream closed midway or on looking into the live
// process drive `ChildProcess` step by step. Only the last test starts a host process on the same
// folder; the others show what the program does alone.
struct Outcome {
  int status = 0;
  std::string out, err;
  // WEXITSTATUS means something only after a normal exit, so a child killed by a signal matches no
  // code, not even 0.
  bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

class Console : public ::testing::Test {
 protected:
  ChildProcess::Options options() const {
    ChildProcess::Options o;
    o.env = {{"WREN_DEV_DATA_DIR", data_.path().string()}};
    return o;
  }
  Outcome run(std::vector<std::string> args, const std::string& input,
              ChildProcess::Options o, const std::string& program = WREN_PROGRAM) {
    args.insert(args.begin(), program);
    ChildProcess child;
    Outcome result;
    // A failed start is recorded here as a test failure, since the returned status of 0 would
    // otherwise read as a clean exit.
    if (!child.start(args, o)) {
      ADD_FAILURE() << "cannot start " << program;
      return result;
    }
    child.communicate(input, result.out, result.err);
    result.status = child.wait();
    return result;
  }
  Outcome run(std::vector<std::string> args, const std::string& input = "") {
    return run(std::move(args), input, options());
  }
  Outcome stdio(const std::string& input) { return run({"--mcp-stdio"}, input); }

  std::vector<std::string> mailbox_requests() const {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code overload, a folder that was never created yields an empty range instead
    // of throwing, so it counts as no requests.
    for (const auto& entry : std::filesystem::directory_iterator(data_.path() / "MCPBridge", ec))
      if (entry.path().extension() == ".req") found.push_back(entry.path().filename());
    return found;
  }
  std::string script(const std::string& text) {
    // The counter gives each script its own file, command-1.json, then command-2.json, so one test
    // can hold several at once.
    const std::filesystem::path path = files_ / ("command-" + std::to_string(++scripts_) + ".json");
    wren::testing::write_bytes(path, text);
    return path.string();
  }

  TempFolder data_;
  TempFolder files_;
  int scripts_ = 0;
};

// The id is null because no id can be taken from a line that failed to parse.
const char kParseError[] = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
const char kInvalidRequest[] =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})";
// The count is part of the expected bytes, so adding or removing a tool in the catalogue means
// changing it here.
const char kReady[] = "[wrenfolio-mcp] Wrenfolio MCP server (stdio) ready \u2014 21 tools.\n";

TEST_F(Console, RepliesToEachLineWithExactBytes) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  // The x delimiter is needed because the version text contains a parenthesis followed by a quote,
  // which would end a plain raw string. The first 31 characters run through the closing quote of
  // "2025-06-18", so `init.substr(31)` starts at the comma after it, and the case for "2024-11-05"
  // can put its own version in front of the same remainder.
  const std::string init =
      R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":true}},)"
      R"x("serverInfo":{"name":"wrenfolio","title":"Wrenfolio","version":"1.0 (2)"}})x";
  // An id comes back in the form it was sent, be it 0, "long" or -2.5, and a request lacking
  // "jsonrpc" is still served. A null id or a missing method draws no reply at all, while a batch
  // is refused like text that is not JSON. In the raw strings \n would be two plain characters, so
  // the line ends are separate ordinary literals.
  const Case cases[] = {
      {"not json", "not json\n", std::string(kParseError) + "\n"},
      {"a batch", "[1]\n", std::string(kParseError) + "\n"},
      {"ping, id 0, CR LF", "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"ping\"}\r\n",
       "{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{}}\n"},
      {"blank lines", "\n  \t \n\r\n\t\r\n", ""},
      {"a line of 4 MB", R"({"id":"long","method":"ping","params":{"pad":")" + std::string(4 << 20, 'x') + "\"}}\n",
       R"({"jsonrpc":"2.0","id":"long","result":{}})" "\n"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n", ""},
      {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})" "\n", ""},
      {"no method", R"({"jsonrpc":"2.0","id":4})" "\n", ""},
      {"two in one write, last without LF",
       R"({"id":"a","method":"ping"})" "\n" R"(  {"id":-2.5,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":"a","result":{}})" "\n" R"({"jsonrpc":"2.0","id":-2.5,"result":{}})" "\n"},
      // Only strings and numbers identify a request.
      {"ids of other kinds",
       R"({"id":true,"method":"ping"})" "\n" R"({"id":[1],"method":"tools/list"})" "\n"
       R"({"id":{"k":[1]},"method":"tools/call","params":{"name":"zt_star","arguments":{"zguid":"AB"}}})" "\n",
       std::string(kInvalidRequest) + "\n" + kInvalidRequest + "\n" + kInvalidRequest + "\n"},
      {"initialize asking a newer version",
       R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})" "\n",
       R"({"jsonrpc":"2.0","id":1,"result":)" + init + "}\n"},
      {"initialize asking a supported version",
       R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})" "\n",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05")" + init.substr(31) + "}\n"},
      {"unknown method", R"({"id":2,"method":"tools/lisst"})" "\n",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}})" "\n"},
      {"empty lists",
       R"({"id":3,"method":"resources/list"})" "\n" R"({"id":4,"method":"prompts/list"})" "\n"
       R"({"id":5,"method":"resources/templates/list"})" "\n",
       R"({"jsonrpc":"2.0","id":3,"result":{"resources":[]}})" "\n"
       R"({"jsonrpc":"2.0","id":4,"result":{"prompts":[]}})" "\n"
       R"({"jsonrpc":"2.0","id":5,"result":{"resourceTemplates":[]}})" "\n"},
      {"limit 0", R"({"id":6,"method":"tools/call","params":{"name":"zt_list_notes","arguments":{"limit":0}}})" "\n",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"MCP error -32602: Invalid arguments for tool )"
       R"(zt_list_notes: limit: Number must be greater than or equal to 1"}})" "\n"},
      {"a tool without a name", R"({"id":7,"method":"tools/call","params":{}})" "\n",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"MCP error -32602: Tool  not found"}})" "\n"},
      {"activate without open",
       R"({"id":8,"method":"tools/call","params":{"name":"zt_create_note","arguments":{"title":"T","activate":true}}})" "\n",
       R"({"jsonrpc":"2.0","id":8,"result":{"content":[{"type":"text","text":"{\"ok\":false,\"error\":)"
       R"(\"zt_create_note: create_note: \\\"activate\\\" goes with \\\"open\\\": true.\"}"}],"isError":true}})" "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = stdio(c.input);
    EXPECT_EQ(got.out, c.output);
    // The ready line belongs on standard error, as standard output may carry nothing but protocol
    // replies.
    EXPECT_EQ(got.err, kReady);
    // Bad requests are answered, not fatal: the end of input is what ends the server, with 0 in
    // every case.
    EXPECT_TRUE(got.exited(0)) << got.status;
  }
  // None of them reached the bridge.
  EXPECT_TRUE(mailbox_requests().empty());
}

TEST_F(Console, HandlesAMessageSplitOverWritesOnceItsLineEnds) {
  ChildProcess child;
  ASSERT_TRUE(child.start({WREN_PROGRAM, "--mcp-stdio"}, options()));
  const std::string message = R"({"jsonrpc":"2.0","id":9,"method":"ping"})";
  ASSERT_TRUE(child.write(message.substr(0, 10)));
  // The pause gives the server time to read the first ten bytes by themselves, so that the message
  // really arrives in pieces.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(child.write(message.substr(10)));
  std::string line;
  // The JSON is complete by now, but with the input still open only a line feed ends the line. At
  // the end of input a last line without one is served, as the table above shows.
  EXPECT_FALSE(child.read_line(line, 100ms)) << "answered before the line ended: " << line;
  ASSERT_TRUE(child.write("\n"));
  ASSERT_TRUE(child.read_line(line));
  EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":9,"result":{}})");
  child.close_input();
  EXPECT_EQ(child.wait(), 0);
}

// A line that never ends is answered as unreadable once it passes 64 MiB, and the rest of it is
// dropped as it comes: memory stays bounded, and the lines after it are served as usual.
TEST_F(Console, AnswersALineWithoutEndOnceItPassesTheCap) {
  ChildProcess child;
  ASSERT_TRUE(child.start({WREN_PROGRAM, "--mcp-stdio"}, options()));
  const std::string mib(1 << 20, 'x');
  // 100 MiB takes the line past the cap while it is still open, so the answer read next cannot
  // have been set off by a line end.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(child.write(mib));
  std::string line;
  ASSERT_TRUE(child.read_line(line)) << "no answer before the line ended";
  EXPECT_EQ(line, kParseError);
  // The second 100 MiB belongs to the same line and must bring no second error: the next reply
  // read has to be the one to the ping.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(child.write(mib));
  ASSERT_TRUE(child.write("x\n{\"id\":1,\"method\":\"ping\"}\n"));
  ASSERT_TRUE(child.read_line(line));
  EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":1,"result":{}})");
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's quarantine keeps freed blocks resident
  // This has to be read before the child is reaped, because its /proc entry goes away with it.
  // VmHWM is the peak resident size, so a buffer freed earlier still counts.
  const std::string status = wren::testing::read_bytes("/proc/" + std::to_string(child.pid()) + "/status");
  const std::size_t at = status.find("VmHWM:");
  ASSERT_NE(at, std::string::npos) << status;
  // Six is the length of "VmHWM:", and strtol skips the blanks before the number.
  const long peak = std::strtol(status.c_str() + at + 6, nullptr, 10);  // KiB
  // The limit is 160 MiB in KiB: room for the 64 MiB cap and the program itself, yet less than the
  // 200 MiB a server keeping the whole line would hold.
  EXPECT_LT(peak, 160 * 1024) << "200 MiB were sent";
#endif
  child.close_input();
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(Console, ExitCodes) {
  ChildProcess::Options no_input = options();
  // A missing standard stream is a different case from an empty one: here the program ends with 2
  // and says nothing, not even the ready line, while empty input further down is an ordinary
  // session that ends with 0.
  no_input.close_stdin = true;
  Outcome got = run({"--mcp-stdio"}, "", no_input);
  EXPECT_TRUE(got.exited(2)) << got.status;
  EXPECT_EQ(got.err, "");

  ChildProcess::Options no_output = options();
  no_output.close_stdout = true;
  got = run({"--mcp-stdio"}, "{\"id\":1,\"method\":\"ping\"}\n", no_output);
  EXPECT_TRUE(got.exited(2)) << got.status;
  EXPECT_EQ(got.err, "");

  got = stdio("");
  EXPECT_TRUE(got.exited(0)) << got.status;

  // Neither switch: the application itself starts, and without a display it cannot.
  ChildProcess::Options no_display = options();
  no_display.env.insert(no_display.env.end(), {{"DISPLAY", ""},
                                                {"WAYLAND_DISPLAY", ""},
                                                {"WREN_DEV_SEPARATE_INSTANCE", "1"}});
  got = run({"--new-note"}, "", no_display);
  EXPECT_TRUE(got.exited(1)) << got.status;
  // The two streams are joined, so the test fixes the wording and that nothing else is printed,
  // but not which stream carries it.
  EXPECT_EQ(got.out + got.err,
            "The graphical environment is required and could not be started (DISPLAY=).\n");
}

// A child that ended before its input was written (as `wrenfolio` does at once without its
// output) fails the write: the test goes on to read its status, never ended by SIGPIPE.
TEST(ChildInput, WritingToAChildThatEndedFailsTheWriteAndNotTheTest) {
  ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/sh", "-c", "exit 3"}));
  int status = 0;
  // Waiting first makes sure the child is gone, and its end of the pipe with it, before the write
  // is tried. The status is kept for the last check.
  ASSERT_TRUE(child.wait_for(30s, status));
  EXPECT_FALSE(child.write("{\"id\":1,\"method\":\"ping\"}\n"));
  std::string out, err;
  // Unread input does not make `communicate` fail, so `run` can still collect the output of a
  // program that exits without reading.
  EXPECT_TRUE(child.communicate("more input\n", out, err));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
}

TEST_F(Console, EndsWithZeroWhenTheClientStopsReading) {
  ChildProcess child;
  ASSERT_TRUE(child.start({WREN_PROGRAM, "--mcp-stdio"}, options()));
  // Closing the reading end before any request is sent means the replies have nowhere to go. A
  // write to such a pipe raises SIGPIPE, which kills a process that leaves it at its default,
  // hence the separate check for a signal below.
  child.close_output();
  ASSERT_TRUE(child.write("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n"));
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The server an assistant starts for each session loads no toolkit, no web engine and no crypto
// library: the dynamic loader's work on them was nearly all of its start.
TEST_F(Console, TheServerMapsNoToolkit) {
  ChildProcess child;
  ASSERT_TRUE(child.start({WREN_PROGRAM, "--mcp-stdio"}, options()));
  ASSERT_TRUE(child.write("{\"id\":1,\"method\":\"ping\"}\n"));
  std::string reply;
  // Waiting for a reply proves that the server has started and handled a request, so libraries
  // loaded on the way to the first answer are in the map as well.
  ASSERT_TRUE(child.read_line(reply));
  EXPECT_EQ(reply, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}");
  const std::string maps =
      wren::testing::read_bytes("/proc/" + std::to_string(child.pid()) + "/maps");
  // This library must be present, which shows that the map was really read. With an empty text the
  // checks for absent libraries would pass without proving anything.
  EXPECT_NE(maps.find("libglib-2.0"), std::string::npos);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer build maps the toolkit at start
  for (const char* library :
       {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libcairo", "libsqlite3", "libcrypto"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
#endif
  std::string out, err;
  child.communicate("", out, err);
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
}

TEST_F(Console, RunsWithoutToolsWhenTheCatalogueIsNotBesideIt) {
  // The catalogue is looked for next to the running executable, so a copy alone in a temporary
  // folder has none. The server still starts, lists an empty set of tools and ends with 0; only
  // the warning tells the difference.
  const std::filesystem::path copy = files_ / "wrenfolio";
  std::filesystem::copy_file(WREN_PROGRAM, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  const Outcome got = run({"--mcp-stdio"}, "{\"id\":1,\"method\":\"tools/list\"}\n", options(), copy.string());
  EXPECT_EQ(got.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"tools\":[]}}\n");
  EXPECT_EQ(got.err,
            "[wrenfolio-mcp] WARNING: the tool catalog (WrenfolioMCPTools.json) is missing next to the app; no "
            "tools will be exposed.\n[wrenfolio-mcp] Wrenfolio MCP server (stdio) ready \u2014 0 tools.\n");
  EXPECT_TRUE(got.exited(0));
}

const char kNotACommand[] =
    "ERROR: --run-script takes one native command, a JSON object with a \"cmd\" field (e.g. {\"cmd\":\"ping\"}).\n";

TEST_F(Console, ScriptRefusalsNeedNoApplication) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  const std::string empty_cmd = script(R"({"cmd":""})");
  const std::string array = script("[1]");
  const std::string missing = (files_ / "missing.json").string();
  // Code 1 means a command file was named but could not be read or used, with the message on
  // standard output where a script's answer would go. Code 2 means no file was named, with the
  // usage on standard error. An unknown switch in front, as in "--other", is passed over and does
  // not stand in for the file.
  const Case cases[] = {
      {{"--run-script", empty_cmd}, 1, kNotACommand, ""},
      {{"--run-script", array}, 1, kNotACommand, ""},
      {{"--run-script", missing}, 1, "ERROR: could not read file '" + missing + "'.\n", ""},
      {{"--run-script"}, 2, "", "[wrenfolio-mcp] usage: wrenfolio --run-script <command.json>\n"},
      {{"--other", "--run-script"}, 2, "", "[wrenfolio-mcp] usage: wrenfolio --run-script <command.json>\n"},
      // The first switch decides.
      {{"--mcp-stdio", "--run-script", array}, 0, "", kReady},
      {{"--run-script", array, "--mcp-stdio"}, 1, kNotACommand, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome got = run(c.args);
    EXPECT_TRUE(got.exited(c.code)) << got.status;
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
  }

  // Without a standard output the message goes to standard error.
  ChildProcess::Options no_output = options();
  no_output.close_stdout = true;
  const Outcome got = run({"--run-script", array}, "", no_output);
  EXPECT_TRUE(got.exited(1)) << got.status;
  // The text is the same as on standard output, with the program's prefix added in front.
  EXPECT_EQ(got.err, std::string("[wrenfolio-mcp] ") + kNotACommand);
}

TEST_F(Console, ScriptsReachTheRunningApplication) {
  // The host serves the same data folder that `options` hands to the child, which is how the two
  // find each other.
  HostProcess host(data_.path());
  ASSERT_TRUE(host.ready());

  // Named as <(…) would name it: a pipe, read to its end.
  int pipe_fds[2];
  // The reading end stays inheritable, because the child opens it under its own /proc/self/fd. The
  // writing end is marked close-on-exec and closed before the run: a copy left open anywhere would
  // keep the reader from ever seeing the end of the pipe.
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);
  const std::string command = "{\"cmd\":\"commands\"}\r\n";
  // These 20 bytes fit in the pipe's buffer, so the write finishes although nobody is reading yet.
  // The CR LF at the end of the command must be accepted too.
  ASSERT_EQ(::write(pipe_fds[1], command.data(), command.size()), static_cast<ssize_t>(command.size()));
  ::close(pipe_fds[1]);
  Outcome got = run({"--run-script", "/proc/self/fd/" + std::to_string(pipe_fds[0])});
  ::close(pipe_fds[0]);
  EXPECT_TRUE(got.exited(0)) << got.status << got.err;
  EXPECT_EQ(got.out.rfind("{\"commands\":[{", 0), 0u) << got.out;
  EXPECT_NE(got.out.find(",\"ok\":true,"), std::string::npos);
  // The first line feed is also the last byte, so the answer is a single line.
  EXPECT_EQ(got.out.find('\n'), got.out.size() - 1);

  // Listing the commands needs no permission, but changing a note does, and on this fresh data
  // folder that is off. The refusal comes from the host as an ordinary answer with "ok" false,
  // which the program prints as it is and turns into exit code 1.
  got = run({"--run-script", script(R"({"cmd":"star","zguid":"AB","starred":true})")});
  EXPECT_TRUE(got.exited(1)) << got.status;
  EXPECT_EQ(got.out,
            "{\"control\":false,\"error\":\"external control is disabled: turn on Edit \u25b8 Preferences\u2026 "
            "\u25b8 Advanced \u25b8 \u201cAllow external control (MCP)\u201d to let scripts and MCP clients change "
            "notes. Reading still works with it off.\",\"ok\":false}\n");

  // Through the stdio server too: the application's answer re-written in its own order.
  got = stdio(R"({"id":1,"method":"tools/call","params":{"name":"zt_star","arguments":{"zguid":"AB","starred":true}}})" "\n");
  // Here the answer travels as a string inside the reply, so its quotes are escaped, and the
  // refusal shows as "isError" instead of as a protocol error.
  EXPECT_NE(got.out.find(R"("text":"{\"control\":false,\"error\":)"), std::string::npos) << got.out;
  EXPECT_NE(got.out.find(R"(,\"ok\":false}"}],"isError":true}})"), std::string::npos) << got.out;

  const int status = host.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Requests did go through the mailbox this time, so an empty folder shows that none was left
  // behind.
  EXPECT_TRUE(mailbox_requests().empty());
}

}  // namespace
