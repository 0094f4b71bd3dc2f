/*
 * Tests how the tool catalog is found, parsed, read from disk and shared. The lookup tests build
 * folder trees in a temporary folder and check which candidate path comes back for a given
 * executable path. The reading tests feed text or files to one ToolCatalog and check both the
 * entries kept and the error text, including that a failed call empties the list left by an
 * earlier success. The last test checks that concurrent callers get the same list object.
 */
#include "mcp/tool_catalog.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using wren::mcp::find_tool_catalog_for;
using wren::mcp::ToolCatalog;
using wren::testing::TempFolder;
using wren::testing::write_bytes;

constexpr const char* kFileName = "WrenfolioMCPTools.json";

// The content only has to exist for the lookup tests, which compare paths and do not read the
// entries.
void put_catalog(const fs::path& folder) {
  fs::create_directories(folder);
  write_bytes(folder / kFileName, R"({"tools":[]})");
}

// Catalogs are added from the last place searched to the first, so each addition must take over
// from the one before. The order searched is bin/automation, then resources/automation one, two
// and three folders above bin.
TEST(ToolCatalogLookup, TakesTheFirstPlaceThatHoldsAFile) {
  TempFolder temp;
  const std::string root = temp.path().string();
  const fs::path exe = root + "/a/b/c/bin/wrenfolio";
  fs::create_directories(exe.parent_path());
  // No candidate exists yet, and the answer is an empty path.
  EXPECT_EQ(find_tool_catalog_for(exe), fs::path());

  put_catalog(root + "/a/resources/automation");
  // The ".." parts stay in the expected path: fs::path compares element by element, so a
  // normalised result would fail here.
  EXPECT_EQ(find_tool_catalog_for(exe),
            fs::path(root + "/a/b/c/bin/../../../resources/automation/" + kFileName));
  put_catalog(root + "/a/b/resources/automation");
  EXPECT_EQ(find_tool_catalog_for(exe),
            fs::path(root + "/a/b/c/bin/../../resources/automation/" + kFileName));
  put_catalog(root + "/a/b/c/resources/automation");
  EXPECT_EQ(find_tool_catalog_for(exe),
            fs::path(root + "/a/b/c/bin/../resources/automation/" + kFileName));

  // A folder of that name is passed over; a file in the first place wins.
  fs::create_directories(root + "/a/b/c/bin/automation/" + kFileName);
  EXPECT_EQ(find_tool_catalog_for(exe),
            fs::path(root + "/a/b/c/bin/../resources/automation/" + kFileName));
  // The empty folder must go first, since put_catalog writes a file under the same name.
  fs::remove(root + "/a/b/c/bin/automation/" + kFileName);
  put_catalog(root + "/a/b/c/bin/automation");
  EXPECT_EQ(find_tool_catalog_for(exe), fs::path(root + "/a/b/c/bin/automation/" + kFileName));
}

TEST(ToolCatalogLookup, APathWithoutAFolderLooksInTheCurrentOne) {
  TempFolder temp;
  // The current folder belongs to the whole process, so it is restored before the checks and
  // before the temporary folder is destroyed.
  const fs::path previous = fs::current_path();
  fs::current_path(temp.path());
  const fs::path before = find_tool_catalog_for("wrenfolio");
  put_catalog(temp.path() / "automation");
  const fs::path after = find_tool_catalog_for("wrenfolio");
  fs::current_path(previous);
  EXPECT_EQ(before, fs::path());
  EXPECT_EQ(after, fs::path(std::string("./automation/") + kFileName));
}

TEST(ToolCatalogReading, ParsesEntriesAndSkipsIncompleteOnes) {
  ToolCatalog catalog;
  std::string error;
  // The byte order mark is a separate literal because a raw string would not turn \xEF into a
  // byte. Of six entries three remain: zt_b has no cmd, 5 is no object and the cmd of zt_c is a
  // number. A repeated name is kept as its own entry, and empty strings are accepted for
  // description and cmd.
  ASSERT_TRUE(
      catalog.parse_tool_catalog("\xEF\xBB\xBF"
                                 R"({"version":2,"tools":[
      {"name":"zt_a","description":"A","cmd":"a","inputSchema":{"type":"object",
       "properties":{"x":{"type":"string"}}},"mutates":true,"refinements":[{"test":{}}],
       "extra":1},
      {"name":"zt_b","description":"B"},
      5,
      {"name":"zt_c","description":"C","cmd":7},
      {"name":"zt_a","description":"again","cmd":"a2","inputSchema":[1],"mutates":"yes",
       "refinements":{"test":{}}},
      {"name":"zt_d","description":"","cmd":""}]})",
                                 &error))
      << error;
  ASSERT_EQ(catalog.tools.size(), 3u);
  const auto& first = catalog.tools[0];
  EXPECT_EQ(first.name, "zt_a");
  EXPECT_EQ(first.description, "A");
  EXPECT_EQ(first.cmd, "a");
  EXPECT_EQ(first.input_schema.dump(), R"({"type":"object","properties":{"x":{"type":"string"}}})");
  EXPECT_TRUE(first.mutates);
  EXPECT_EQ(first.refinements.dump(), R"([{"test":{}}])");

  const auto& second = catalog.tools[1];
  EXPECT_EQ(second.name, "zt_a");
  EXPECT_EQ(second.cmd, "a2");
  // Optional members of the wrong kind do not drop the entry: an array as inputSchema gives the
  // empty object schema, "yes" does not count as true, and an object as refinements gives null.
  EXPECT_EQ(second.input_schema.dump(), R"({"type":"object","properties":{}})");
  EXPECT_FALSE(second.mutates);
  EXPECT_EQ(second.refinements.type, wrenwin::JsonValue::null_type);
  EXPECT_EQ(catalog.tools[2].name, "zt_d");
}

TEST(ToolCatalogReading, FailsWithTheTextsCallersShow) {
  ToolCatalog catalog;
  std::string error;
  ASSERT_TRUE(catalog.parse_tool_catalog(R"({"tools":[{"name":"a","description":"","cmd":"a"}]})"));
  ASSERT_TRUE(catalog.parse_tool_catalog(R"({"tools":[]})", &error));
  EXPECT_TRUE(catalog.tools.empty());

  for (const char* text :
       {R"({"tool":[{"name":"a","description":"","cmd":"a"}]})", R"({"tools":{}})", "[1]"}) {
    // Refilled on each round, so that the empty list checked below shows the failed parse cleared
    // it.
    ASSERT_TRUE(
        catalog.parse_tool_catalog(R"({"tools":[{"name":"a","description":"","cmd":"a"}]})"));
    EXPECT_FALSE(catalog.parse_tool_catalog(text, &error)) << text;
    EXPECT_EQ(error, "the catalog has no \"tools\" array") << text;
    EXPECT_TRUE(catalog.tools.empty());
  }

  // The expected text is taken from the JSON parser itself, so this checks that its message is
  // passed on unchanged without fixing the wording.
  wrenwin::JsonValue ignored;
  std::string parser_message;
  ASSERT_FALSE(wrenwin::JsonValue::parse("{\"tools\": [", &ignored, &parser_message));
  EXPECT_FALSE(catalog.parse_tool_catalog("{\"tools\": [", &error));
  EXPECT_EQ(error, parser_message);
  EXPECT_FALSE(catalog.parse_tool_catalog("{\"tools\": [", nullptr));
}

TEST(ToolCatalogReading, ReadsTheFileOrSaysItCannot) {
  TempFolder temp;
  ToolCatalog catalog;
  std::string error;
  write_bytes(temp / kFileName, R"({"tools":[{"name":"zt_ping","description":"","cmd":"ping"}]})");
  ASSERT_TRUE(catalog.read_tool_catalog(temp / kFileName, &error)) << error;
  ASSERT_EQ(catalog.tools.size(), 1u);
  EXPECT_EQ(catalog.tools[0].cmd, "ping");

  EXPECT_FALSE(catalog.read_tool_catalog(temp / "missing.json", &error));
  EXPECT_EQ(error, "cannot read the tool catalog");
  EXPECT_TRUE(catalog.tools.empty());
  // A folder exists but cannot be read as a file, and gives the same text as a missing one.
  EXPECT_FALSE(catalog.read_tool_catalog(temp.path(), &error));
  EXPECT_EQ(error, "cannot read the tool catalog");
}

TEST(ToolCatalogList, IsBuiltOnceForEveryThread) {
  // Each thread writes only its own slot and the slots are read after the joins, so no lock is
  // needed. Equal addresses show that one list serves all callers.
  const std::vector<wren::mcp::ToolSpec>* seen[4] = {};
  std::thread threads[4];
  for (int i = 0; i < 4; ++i)
    threads[i] = std::thread([&seen, i] { seen[i] = &wren::mcp::tool_catalog_list(); });
  for (std::thread& t : threads) t.join();
  for (const auto* list : seen) EXPECT_EQ(list, &wren::mcp::tool_catalog_list());
}

}  // namespace
