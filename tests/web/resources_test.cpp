/*
 * These tests run the page resource lookup against a small tree of files in a temporary folder.
 * The fixture writes the files, points the module at the folder and hands it a stamp of name, size
 * and digest for each file the build is said to have made. The tests then ask for URLs through
 * resolve_resource, or check a whole folder through check_page_files, and change bytes, owners,
 * permissions or links to see what is refused. Folder and stamps are set through free functions
 * and so outlive a test object, which is why the fixture clears both at the end.
 */
#include "web/resources.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ids.hpp"
#include "support/temp_folder.hpp"
#include "web/page_files.hpp"

namespace wren::web {
namespace {

using testing::TempFolder;
using testing::read_bytes;
using testing::write_bytes;

const std::string kOrigin(kPageOrigin);

class ResourcesTest : public ::testing::Test {
 protected:
  // Runs before each test, so every test starts from the same five files and may damage them
  // freely.
  void SetUp() override {
    // create_directories also makes the parents, so this call creates web as well.
    std::filesystem::create_directories(folder_ / "web/mathjax/config");
    std::filesystem::create_directories(folder_ / "fonts");
    // The head tag is upper case and carries an attribute, so a search for a plain "<head>" would
    // miss it.
    write_bytes(folder_ / "web/simple_table.html",
                "<html><HEAD lang=en><link href=\"#####SIMPLE_TABLE_CSS#####\"></head></html>");
    write_bytes(folder_ / "web/table_page.js", "var a = 1;");
    write_bytes(folder_ / "web/Style.CSS", "b{}");
    write_bytes(folder_ / "web/mathjax/MathJax.js", "var MathJax;");
    write_bytes(folder_ / "fonts/NunitoSans.ttf", "ttf");
    // A real file outside web and fonts: a path that climbs out of web would find something here,
    // so a refusal is not just a missing file.
    write_bytes(folder_ / "secret", "secret");
    set_resource_folder(folder_.path().string());
    // The files as this "build" made them; late.js as it will be written.
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"web/simple_table.html", read_bytes(folder_ / "web/simple_table.html")},
             {"web/table_page.js", "var a = 1;"},
             {"web/Style.CSS", "b{}"},
             {"web/mathjax/MathJax.js", "var MathJax;"},
             {"fonts/NunitoSans.ttf", "ttf"},
             {"web/late.js", "late"},
             {"web/open.js", "var a = 1;"},
             {"web/theirs.js", "var a = 1;"},
             {"web/linked.js", "var a = 1;"},
             {"web/changed.js", "var a = 1;"}}) {
      // Names, digests and sizes share one index: entry i of each describes the same file.
      names_.push_back(name);
      digests_.push_back(core::to_hex(core::sha256(bytes)));
      sizes_.push_back(bytes.size());
    }
    // Stamps are made in a second loop, once the three vectors have stopped growing, so no
    // push_back can move the strings they are built from.
    for (std::size_t i = 0; i < names_.size(); ++i) stamps_.push_back({names_[i], sizes_[i], digests_[i]});
    web_testing::set_page_file_stamps(stamps_);
  }
  void TearDown() override {
    web_testing::set_page_file_stamps({});
    set_resource_folder({});
  }

  TempFolder folder_;
  std::vector<std::string> names_, digests_;
  std::vector<std::uint64_t> sizes_;
  std::vector<PageFileStamp> stamps_;
};

// Query and fragment are cut off before the file is looked up, and a "?" after "#" belongs to the
// fragment. The dark page has no file of its own: it comes from simple_table.html with the dark
// style sheet's name filled in. The formula library answers under its 2.7.4 address only and is
// read from web/mathjax.
TEST_F(ResourcesTest, ServesPagesAssetsAndTheFormulaLibraryAndNothingElse) {
  struct Case {
    std::string url;
    bool found;
    std::string type;
    std::string body;  // a part of the body
  } cases[] = {
      {kOrigin + "/web/simple_table_dark.html", true, "text/html; charset=utf-8",
       "simple_table_dark.css"},
      {kOrigin + "/web/SIMPLE_TABLE.HTML", true, "text/html; charset=utf-8", "simple_table.css"},
      {kOrigin + "/web/table_page.js?v=2#top", true, "application/javascript", "var a"},
      {kOrigin + "/web/table_page.js#a?b", true, "application/javascript", "var a"},
      {kOrigin + "/web/Style.CSS", true, "text/css", "b{}"},
      {kOrigin + "/fonts/NunitoSans.ttf", true, "font/ttf", "ttf"},
      {kOrigin + "/ajax/libs/mathjax/2.7.4/MathJax.js?config=TeX-AMS_CHTML", true,
       "application/javascript", "MathJax"},
      {kOrigin + "/web/../secret", false, "", ""},
      {kOrigin + "/web/..", false, "", ""},
      {kOrigin + "/web/a:b", false, "", ""},
      {kOrigin + "/web//etc/passwd", false, "", ""},
      {kOrigin + "/web/%2e%2e/secret", false, "", ""},
      {kOrigin + "/web/", false, "", ""},
      {kOrigin + "/web/missing.js", false, "", ""},
      {kOrigin + "/secret", false, "", ""},
      {"wren-web://elsewhere.invalid/web/table_page.js", false, "", ""},
      {"https://app.invalid/web/table_page.js", false, "", ""},
      {kOrigin + "/ajax/libs/mathjax/2.7.5/MathJax.js", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Resource r;
    ASSERT_EQ(resolve_resource(c.url, r), c.found);
    // For a refused URL the type and body of the case are empty and are not compared.
    if (!c.found) continue;
    EXPECT_EQ(r.type, c.type);
    ASSERT_TRUE(r.body);
    EXPECT_NE(r.body->find(c.body), std::string::npos) << *r.body;
  }
}

TEST_F(ResourcesTest, APageIsItsTemplateFilledWithTheBridgeAfterTheHeadTag) {
  Resource r;
  ASSERT_TRUE(resolve_resource(kOrigin + "/web/simple_table.html", r));
  // The literal repeats the template that SetUp writes, so the two must be changed together.
  EXPECT_EQ(*r.body, fill_template("<html><HEAD lang=en><link href=\"#####SIMPLE_TABLE_CSS#####\">"
                                   "</head></html>",
                                   PageKind::table, false));
}

TEST_F(ResourcesTest, AFileIsReadOnceAndServedFromMemoryAfterwards) {
  Resource first, again;
  ASSERT_TRUE(resolve_resource(kOrigin + "/web/Style.CSS", first));
  // The new bytes no longer match the stamp, so a second read from disk would fail the next
  // request as well as the comparison.
  write_bytes(folder_ / "web/Style.CSS", "changed");
  ASSERT_TRUE(resolve_resource(kOrigin + "/web/Style.CSS", again));
  EXPECT_EQ(*again.body, "b{}");
  // A file that could not be opened is not cached: it is served once it exists.
  Resource late;
  // late.js has a stamp but no file yet, so only its absence can cause this refusal.
  EXPECT_FALSE(resolve_resource(kOrigin + "/web/late.js", late));
  // These must be the four bytes stamped in SetUp, or the file would still be refused.
  write_bytes(folder_ / "web/late.js", "late");
  EXPECT_TRUE(resolve_resource(kOrigin + "/web/late.js", late));
}

// The pages' own files pass the engine module's checks: a link, a file or a folder on the way
// that another user owns or may write is not served, nor bytes other than the build's.
TEST_F(ResourcesTest, AFileOrFolderAnotherUserCouldChangeIsNotServed) {
  namespace fs = std::filesystem;
  // open.js, theirs.js and linked.js all hold the stamped bytes, so each is refused for its
  // permission, its owner or being a link, not for its content.
  write_bytes(folder_ / "web/open.js", "var a = 1;");
  fs::permissions(folder_ / "web/open.js", fs::perms::others_write, fs::perm_options::add);
  write_bytes(folder_ / "web/theirs.js", "var a = 1;");
  // Giving a file to another user needs privileges on Linux; without them the test stops here.
  ASSERT_EQ(::chown((folder_ / "web/theirs.js").c_str(), 65534, 65534), 0);
  write_bytes(folder_ / "elsewhere.js", "var a = 1;");
  fs::create_symlink(folder_ / "elsewhere.js", folder_ / "web/linked.js");
  // Bytes other than the build's, or a file the build did not make.
  write_bytes(folder_ / "web/changed.js", "var a = 2;");
  // The content equals that of a good file, but no stamp carries this name.
  write_bytes(folder_ / "web/extra.js", "var a = 1;");
  for (const char* name : {"open.js", "theirs.js", "linked.js", "changed.js", "extra.js"}) {
    Resource r;
    EXPECT_FALSE(resolve_resource(kOrigin + "/web/" + name, r)) << name;
  }
  Resource kept;
  // An untouched neighbour is still served, so the refusals above come from the files themselves
  // and not from the web folder.
  EXPECT_TRUE(resolve_resource(kOrigin + "/web/table_page.js", kept));

  // MathJax.js itself stays as it was; only the folder that holds it becomes writable to others.
  fs::permissions(folder_ / "web/mathjax", fs::perms::others_write, fs::perm_options::add);
  Resource formula;
  EXPECT_FALSE(resolve_resource(kOrigin + "/ajax/libs/mathjax/2.7.4/MathJax.js", formula));
  // The root is opened last because it lies on the way to every file and would hide the reason for
  // the earlier refusals.
  fs::permissions(folder_.path(), fs::perms::others_write, fs::perm_options::add);
  Resource font;
  EXPECT_FALSE(resolve_resource(kOrigin + "/fonts/NunitoSans.ttf", font));
}

// Before the engine starts, every page file is checked as the engine's module is: any that is
// not as built, or that another user could change, keeps the pages from starting at all.
TEST_F(ResourcesTest, ThePageFilesAreCheckedWholeBeforeAnyPageStarts) {
  namespace fs = std::filesystem;
  // Only the first five stamps have files on disk after SetUp; with the other five the folder
  // would count as incomplete.
  const std::vector<PageFileStamp> present(stamps_.begin(), stamps_.begin() + 5);
  web_testing::set_page_file_stamps(present);
  EXPECT_EQ(check_page_files(folder_.path().string()), PageFilesState::intact);
  // The size stays at 10 bytes, so only the digest can tell the difference.
  write_bytes(folder_ / "web/table_page.js", "var a = 2;");  // read again: a fresh folder
  TempFolder copy;
  fs::copy(folder_.path(), copy.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  EXPECT_EQ(check_page_files(copy.path().string()), PageFilesState::not_as_built);
  TempFolder open;
  fs::copy(folder_.path(), open.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // The copy took over the altered script. Its stamped bytes are put back so that the permission
  // is the only thing wrong.
  write_bytes(open / "web/table_page.js", "var a = 1;");
  fs::permissions(open / "web/Style.CSS", fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(check_page_files(open.path().string()), PageFilesState::open_to_others);
  // A stamped file that is gone counts as not as built, and no longer as open to others.
  fs::remove(open / "web/Style.CSS");
  EXPECT_EQ(check_page_files(open.path().string()), PageFilesState::not_as_built);
  fs::remove_all(open / "web/mathjax");
  EXPECT_EQ(check_page_files(open.path().string()), PageFilesState::not_as_built);
}

TEST_F(ResourcesTest, AMissingTemplateAnswersNotFound) {
  Resource r;
  // chart.html is an accepted page name, but SetUp writes no template for it.
  EXPECT_FALSE(resolve_resource(kOrigin + "/web/chart.html", r));
}

TEST(Resources, MimeTypesFollowTheExtensionInAnyCase) {
  // Only the text after the last dot counts, so "a.b.css" is a style sheet. A missing, empty or
  // unlisted extension, woff2 among them, falls back to plain bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"a.html", "text/html; charset=utf-8"}, {"a.JS", "application/javascript"},
      {"a.b.css", "text/css"},                {"a.json", "application/json"},
      {"a.woff", "font/woff"},                {"a.ttf", "font/ttf"},
      {"a.otf", "font/otf"},                  {"a.png", "image/png"},
      {"a.svg", "image/svg+xml"},             {"a.woff2", "application/octet-stream"},
      {"README", "application/octet-stream"}, {"a.", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mime_type_for(name), type) << name;
}

// Letter case, query and fragment do not matter, but the file must sit directly under web on the
// pages' own origin. Chart has no dark page, so chart_dark.html is no page address.
TEST(Resources, PageAddressesAreTheFivePageFilesUnderTheWebPath) {
  EXPECT_TRUE(is_page_url(kOrigin + "/web/simple_table.html"));
  EXPECT_TRUE(is_page_url(kOrigin + "/web/mathjax_dark.html?x#y"));
  EXPECT_TRUE(is_page_url(kOrigin + "/web/Chart.html"));
  EXPECT_FALSE(is_page_url(kOrigin + "/web/chart_dark.html"));
  EXPECT_FALSE(is_page_url(kOrigin + "/web/sub/chart.html"));
  EXPECT_FALSE(is_page_url(kOrigin + "/fonts/chart.html"));
  EXPECT_FALSE(is_page_url("http://127.0.0.1:8080/web/chart.html"));
  EXPECT_FALSE(is_page_url("about:blank"));
}

TEST(Resources, ThePolicyAllowsTheBridgeScriptByItsHashAndNoNetwork) {
  const std::string& policy = content_security_policy();
  // rfind with position 0 can match at the start only, so this is a "starts with" test: it pins
  // the order of the first two directives.
  EXPECT_EQ(policy.rfind("default-src 'none'; script-src 'self' 'sha256-", 0), 0u);
  // The hash of the bridge block's script text, as a browser computes it.
  EXPECT_NE(policy.find("connect-src 'none'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  EXPECT_NE(policy.find("form-action 'none'"), std::string::npos);
}

}  // namespace
}  // namespace wren::web
