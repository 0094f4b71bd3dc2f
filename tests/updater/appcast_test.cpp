/*
 * Checks how an update feed becomes a decision about what to download. Literal fragments go
 * through parse_appcast to become AppcastItem values, whose versions are compared with those of
 * the running program before choose_item settles on one item or none. The functions for entities,
 * attributes, versions, file names and architectures are also called directly, mostly from tables
 * that print the input of a failing row. The tests share no state, so rows can be added freely.
 */
#include "updater/appcast.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenupdate {
namespace {

// Drops the parser's return value; a test that cares about success or failure has to call
// parse_appcast itself.
std::vector<AppcastItem> parse(const std::string& feed) {
  std::vector<AppcastItem> items;
  parse_appcast(feed, items);
  return items;
}

// Uses EXPECT because ASSERT cannot leave a function that returns a value. When no item was found,
// a default item comes back instead of an access to an empty vector, and the caller's own
// comparisons go on.
AppcastItem item_with(const std::string& body) {
  auto items = parse("<rss><channel><item>" + body + "</item></channel></rss>");
  EXPECT_EQ(items.size(), 1u);
  return items.empty() ? AppcastItem() : items[0];
}

TEST(AppcastTest, ItemTagsAreRecognisedByTheirExactName) {
  // Of the five start tags only three count: a blank or a line break may follow the name, but
  // <items> is another name and the self-closing <item/> yields nothing.
  const auto items = parse(
      "<items><title>no</title></items>"
      "<item/><item><title>plain</title></item>"
      "<item id=\"2\"><title>with attributes</title></item>"
      "<item\n><title>line break</title></item>");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].title, "plain");
  EXPECT_EQ(items[1].title, "with attributes");
  EXPECT_EQ(items[2].title, "line break");
}

TEST(AppcastTest, AnUnclosedItemEndsTheScanButKeepsEarlierItems) {
  // Starts with one item already in the vector, so the size of 2 below also shows that parsing
  // replaces old contents; appending would give 3.
  std::vector<AppcastItem> items{AppcastItem{}};
  EXPECT_TRUE(parse_appcast("<item><title>a</title></item><item><title>b</title>"
                            "<item><title>c</title></item>",
                            items));
  // The second start tag's "</item>" is the third item's: what lies between is one item.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].title, "a");
  // The only item is unclosed, so nothing is found: the call returns false and the two items of
  // the previous call are gone.
  EXPECT_FALSE(parse_appcast("<item><title>a</title>", items));
  EXPECT_TRUE(items.empty());
  EXPECT_FALSE(parse_appcast("", items));
  EXPECT_EQ(parse("<item></item>").size(), 1u);  // an item without fields still counts
}

// CDATA text is trimmed but keeps its entities as written, while plain text is trimmed and then
// decoded. A CDATA section without an end runs up to the closing tag. A self-closing <title />
// with a blank counts as the title with empty text, so the later element is not consulted.
TEST(AppcastTest, ElementText) {
  struct Case {
    std::string body, expected;
  } cases[] = {
      {"<title>  <![CDATA[ A &amp; B ]]>  </title>", "A &amp; B"},
      {"<title> A &amp; B </title>", "A & B"},
      {"<title>&#32;x&#x20;</title>", " x "},  // trimmed before decoding
      {"<title>lead <![CDATA[kept", ""},        // no closing tag
      {"<title>x <![CDATA[ open </title>", "open"},
      {"<titles>no</titles><title>yes</title>", "yes"},
      {"<title/><title>later</title>", "later"},  // "<title/" is another tag's start
      {"<title /><title>later</title>", ""},
      {"<title attr=\"1\">v</title>", "v"},
      {"<title>v", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(item_with(c.body).title, c.expected) << c.body;
}

// Numeric entities are decoded only within a range: 1 and 65 are inside, 0, -5, 128 and 233 stay
// as written. Digits are read up to the first other character, so &#1x; gives code 1. Decoding is
// a single pass: &amp;amp; ends as &amp; and not as a bare ampersand. In &abcdefg; the semicolon
// is exactly 8 characters after the ampersand, but the name is unknown and is kept.
TEST(AppcastTest, EntityDecoding) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"&#65;&#x41;&#X41;", "AAA"},
      {"&#233;&#xE9;&#0;&#-5;&#128;", "&#233;&#xE9;&#0;&#-5;&#128;"},
      {"&nbsp;&copy;", "&nbsp;&copy;"},
      {"&lt;&gt;&quot;&apos;&amp;amp;", "<>\"'&amp;"},
      {"a & b; c", "a & b; c"},          // the name holds a blank but is within reach: kept
      {"&toolongname;", "&toolongname;"},  // ";" more than 8 characters away
      {"&abcdefg;", "&abcdefg;"},
      {"&#1x;", "\x01"},
      {"& no semicolon", "& no semicolon"},
      {"&#;", "&#;"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_entities(c.in), c.out) << c.in;
}

TEST(AppcastTest, FieldsAndTheirPrecedence) {
  // Precedence differs by field: the version element (12) beats the enclosure's attribute (13),
  // while the signature attribute beats its element. The length skips the leading blank and stops
  // at the x, giving 1234.
  auto item = item_with(
      "<title>T</title><sparkle:version>12</sparkle:version><pubDate>Mon</pubDate>"
      "<sparkle:minimumSystemVersion>10</sparkle:minimumSystemVersion>"
      "<sparkle:edSignature>element</sparkle:edSignature>"
      "<enclosure url=\"https://x/a.zip\" sparkle:version=\"13\" sparkle:os='linux' "
      "sparkle:arch = \"arm64\" length=\" 1234xyz\" type=\"application/zip\" "
      "sparkle:edSignature=\"attr\"/>");
  EXPECT_EQ(item.title, "T");
  EXPECT_EQ(item.version, "12");
  EXPECT_EQ(item.os, "linux");
  EXPECT_EQ(item.arch, "arm64");
  EXPECT_EQ(item.enclosure_url, "https://x/a.zip");
  EXPECT_EQ(item.enclosure_type, "application/zip");
  EXPECT_EQ(item.enclosure_length, 1234u);
  EXPECT_EQ(item.ed_signature, "attr");
  EXPECT_EQ(item.pub_date, "Mon");
  EXPECT_EQ(item.minimum_system_version, "10");

  // An empty value does not win: the empty version element gives way to the attribute's 13, and
  // the empty signature attribute to the element's text. A length without digits becomes 0.
  item = item_with("<sparkle:version></sparkle:version><sparkle:edSignature>el</sparkle:edSignature>"
                   "<enclosure sparkle:version=\"13\" sparkle:edSignature=\"\" length=\"x\">");
  EXPECT_EQ(item.version, "13");
  EXPECT_EQ(item.ed_signature, "el");
  EXPECT_EQ(item.enclosure_length, 0u);
  EXPECT_EQ(item_with("<enclosure sparkle:version=\"13\">").version, "13");
  EXPECT_EQ(item_with("<enclosure url=\"u\">").enclosure_length, 0u);
}

TEST(AppcastTest, AttributeValues) {
  // The name has to match whole, so myurl is not url, and an occurrence without an equals sign is
  // passed over. Missing, unquoted and unclosed values all give an empty string. Values are
  // decoded but not trimmed.
  struct Case {
    std::string tag, name, value;
  } cases[] = {
      {"<enclosure url = 'a'", "url", "a"},
      {"<enclosure myurl=\"a\" url=\"b\"", "url", "b"},
      {"<enclosure myurl=\"a\"", "url", ""},
      {"<enclosure url=a", "url", ""},
      {"<enclosure url=\"open", "url", ""},
      {"<enclosure url \"x\" url=\"y\"", "url", "y"},
      {"<enclosure url=\"a&amp;b\"", "url", "a&b"},
      {"<enclosure url=\" keep \"", "url", " keep "},
  };
  for (const auto& c : cases) EXPECT_EQ(attribute_value(c.tag, c.name), c.value) << c.tag;
}

TEST(AppcastTest, VersionComparison) {
  // Parts compare as numbers, so 1.2 is below 1.10 because 2 < 10. Missing parts count as zero
  // (1.0 equals 1.0.0), but a letter part ranks below both a number and the end, which puts 1.0b1
  // before 1.0.
  struct Case {
    const char *a, *b;
    int expected;
  } cases[] = {
      {"1.2", "1.10", -1},   {"1.0", "1.0.0", 0},   {"1.0b1", "1.0", -1},
      {"1.0a", "1.0b", -1},  {"2", "1.9.9", 1},     {"1.0", "1.0.1", -1},
      {"1.0-RC", "1.0", -1}, {"1.x", "1.B", 1},     {"1.0", "1.0", 0},
      {"", "", 0},           {"abc", "ab", 1},      {"1.a", "1.2", -1},
      // Digit runs beyond 64 bits compare exactly, leading zeros aside.
      {"99999999999999999999999", "99999999999999999999998", 1},
      {"1.000000000000000000000000002", "1.2", 0},
      {"18446744073709551616", "18446744073709551615", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, and the results are exactly -1, 0 or 1.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
  // A part ends at a dot or where digits and letters meet: 1, 10, b, 3.
  const auto parts = split_version("1.10b3");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1].digits, "10");
  EXPECT_EQ(parts[2].letters, "b");
}

TEST(AppcastTest, NewerThanTheRunningProgram) {
  auto item = [](const char* version, const char* short_version) {
    AppcastItem i;
    i.version = version;
    i.short_version = short_version;
    return i;
  };
  EXPECT_TRUE(is_newer(item("3", ""), "2", "1.0"));
  EXPECT_FALSE(is_newer(item("2", ""), "2", "1.0"));
  // Compared directly, 1.0.5 would lose to build 2 because 1 < 2. A dotted version is therefore
  // held against the display version 1.0, where it is newer; in the next row the short version 1.0
  // only equals it.
  EXPECT_TRUE(is_newer(item("1.0.5", ""), "2", "1.0"));
  EXPECT_FALSE(is_newer(item("1.0.5", "1.0"), "2", "1.0"));
  EXPECT_TRUE(is_newer(item(" 3 ", ""), "", "1.0"));  // no build: 3 against 1.0
  EXPECT_FALSE(is_newer(item("", ""), "2", "1.0"));
  EXPECT_EQ(display_version(item(" 1.0.5 ", "  ")), "1.0.5");
  EXPECT_EQ(display_version(item("7", " 1.1 ")), "1.1");
}

TEST(AppcastTest, FileNamesOfUrls) {
  // Query and fragment are cut off first, then a trailing slash, and the last segment remains.
  // Characters such as a colon or backslash become underscores. Empty, "." and ".." would name no
  // file inside a folder, so update.zip replaces them; "..." is an ordinary name.
  struct Case {
    const char *url, *name;
  } cases[] = {
      {"https://x/dl/Wrenfolio-1.1.zip?sig=1#frag", "Wrenfolio-1.1.zip"},
      {"https://x/dl/pkg/", "pkg"},
      {"plain.zip", "plain.zip"},
      {"https://x/a\\b:c*d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
      {"https://x/", "x"},
      {"", "update.zip"},
      {"?only", "update.zip"},
      {"https://x/dl/.", "update.zip"},
      {"https://x/dl/..", "update.zip"},
      {"https://x/dl/../", "update.zip"},
      {"https://x/dl/...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_from_url(c.url), c.name) << c.url;
}

TEST(AppcastTest, KindsAndArchitectures) {
  // Either sign is enough: the URL's file ending, even with a query behind it and a zip type
  // beside it, or the type, whatever its case and outer blanks. An ending with no name before it
  // does not count.
  AppcastItem bundle;
  bundle.enclosure_url = "https://x/W.msixbundle?x=1";
  bundle.enclosure_type = "application/zip";
  EXPECT_TRUE(is_app_package_item(bundle));
  bundle.enclosure_url = "https://x/.msixbundle";
  EXPECT_FALSE(is_app_package_item(bundle));
  bundle.enclosure_type = " Application/MSIXBundle ";
  EXPECT_TRUE(is_app_package_item(bundle));

  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"AMD64", "x64"}, {"x86_64", "x64"}, {"x86-64", "x64"}, {"", "x64"},
           {"AArch64", "arm64"}, {"arm64ec", "arm64"}, {"RISCV64", "riscv64"}})
    EXPECT_EQ(normalize_arch(in), out) << in;
}

TEST(AppcastTest, ChoosingTheItem) {
  auto make = [](const char* version, const char* os, const char* arch, const char* url) {
    AppcastItem i;
    i.version = version;
    i.os = os;
    i.arch = arch;
    i.enclosure_url = url;
    return i;
  };
  // The running program is build 2, version 1.0 in each choice, so 3 is newer and 2 is not.
  auto chosen_url = [](const std::vector<AppcastItem>& items, const char* machine,
                       bool package = false) {
    const auto c = choose_item(items, "2", "1.0", machine, package);
    return c ? c->enclosure_url : std::string("none");
  };
  // An os anywhere rules out items without one; only Linux items count.
  EXPECT_EQ(chosen_url({make("3", "linux", "", "a"), make("4", "", "", "b"),
                        make("5", "windows", "", "c")},
                       "x86_64"),
            "a");
  EXPECT_EQ(chosen_url({make("3", "", "", "a"), make("4", "", "", "b")}, "x64"), "b");
  // Equal versions keep the earlier item; an item without a URL or not newer never counts.
  EXPECT_EQ(chosen_url({make("3", "", "", "a"), make("3", "", "", "b")}, "x64"), "a");
  EXPECT_EQ(chosen_url({make("9", "", "", ""), make("2", "", "", "b")}, "x64"), "none");
  // An arm64 machine gets arm64 items only: Linux runs no x64 program there.
  EXPECT_EQ(chosen_url({make("3", "", "x64", "a"), make("4", "", "", "b")}, "aarch64"), "none");
  // Both versions are equal, which alone would keep the earlier a; b wins because the architecture
  // filter has removed a.
  EXPECT_EQ(chosen_url({make("3", "", "x64", "a"), make("3", "", "arm64", "b")}, "aarch64"),
            "b");
  EXPECT_EQ(chosen_url({make("3", "", "arm64", "a")}, "x64"), "none");
  // Build numbers against dotted versions: display versions compare.
  EXPECT_EQ(chosen_url({make("1.0.5", "", "", "a"), make("1.0.7", "", "", "b"),
                        make("1.0.6", "", "", "c")},
                       "x64"),
            "b");
  // Bundles are neither offered to a zip copy nor filtered by architecture for a packaged one.
  AppcastItem bundle = make("3", "", "arm64", "https://x/W.msixbundle");
  EXPECT_EQ(chosen_url({bundle}, "x64"), "none");
  // For a packaged copy the bundle wins although the zip has the higher version 4.
  EXPECT_EQ(chosen_url({bundle, make("4", "", "", "z")}, "x64", true), bundle.enclosure_url);
  EXPECT_EQ(chosen_url({}, "x64"), "none");
}

}  // namespace
}  // namespace wrenupdate
