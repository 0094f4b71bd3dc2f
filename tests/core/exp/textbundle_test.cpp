/*
 * Checks the TextBundle export and the helpers it is built from. safe_file_name makes a name
 * legal, AssetNames turns attachment references into distinct names within one export, and Assets
 * lists the attachments whose bytes the source can supply. The bundle itself is an ordered list of
 * members: info.json, the text, then the assets. FakeSource supplies attachment bytes from a map
 * and counts the requests, so the last tests can compare links, members and calls.
 */
#include "core/exp/textbundle.hpp"

#include <gtest/gtest.h>

#include <map>
#include <algorithm>

#include "core/dialect/parse.hpp"
#include "foundation/text.hpp"

namespace {

using namespace wren::core::exp;
using namespace wren::core::dialect;

TEST(SafeFileName, Table) {
  // Longer than the limit of 80 units that the cases below expect, with nothing else in the name
  // to change.
  const std::u16string hundred(100, u'x');
  // 79 letters, then a pair whose high half is unit 80.
  const std::u16string split = std::u16string(79, u'y') + u"\U0001F600tail";
  // A high surrogate without its low half; the name comes out with U+FFFD in its place, so the
  // result stays valid Unicode.
  const char16_t lone_high = 0xD800;
  struct Case {
    std::u16string name;
    std::u16string out;
  };
  // Forbidden characters become "-", while control characters vanish. Trimming has to happen after
  // the cut as well: 79 letters and ". more" are cut to 80 units ending in a dot, which then goes.
  // A surrogate pair is never halved, so 79 letters and an emoji give 79 units, while 78 letters
  // and an emoji fit exactly. Windows device names are recognised in any letter case by the part
  // before the first dot, so "nul.tar.gz" gets the underscore but "com10" and "console" do not.
  const Case cases[] = {
      {u"a/b:c?", u"a-b-c-"},
      {u"\"*<>\\|\uFFFC", u"-------"},
      {u"  report.  ", u"report"},
      {u"name\t\u3000", u"name"},
      {u"a\u0001b\u007Fc\nd", u"abcd"},
      {u"CON", u"_CON"},
      {u"CON.txt", u"_CON.txt"},
      {u"lpt1", u"_lpt1"},
      {u"Com9.md", u"_Com9.md"},
      {u"com10", u"com10"},
      {u"com0", u"com0"},
      {u"console", u"console"},
      {u"nul.tar.gz", u"_nul.tar.gz"},
      {u"Aux", u"_Aux"},
      {u"...", u"fallback"},
      {u"\u0001\u0002\u001F", u"fallback"},
      {u"", u"fallback"},
      {u" . . ", u"fallback"},
      {hundred, std::u16string(80, u'x')},
      {split, std::u16string(79, u'y')},
      {std::u16string(78, u'z') + u"\U0001F600", std::u16string(78, u'z') + u"\U0001F600"},
      {std::u16string(79, u'w') + u". more", std::u16string(79, u'w')},
      {u"Caf\u00E9 \u2192 notes", u"Caf\u00E9 \u2192 notes"},
      {u"note" + std::u16string(1, lone_high) + u".", u"note\uFFFD"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(safe_file_name(c.name, u"fallback"), c.out) << wren::to_utf8(c.name);
  // The fallback comes back as given.
  EXPECT_EQ(safe_file_name(u"", u"a/b."), u"a/b.");
}

TEST(XmlEscape, Table) {
  struct Case {
    std::u16string text;
    std::string out;
  };
  // XML 1.0 has no way to write most control characters, even as references, so they are dropped;
  // tab and line feed are legal and stay. The control-character case gives its length, 4, because
  // a plain literal would end at its leading NUL.
  const Case cases[] = {
      {u"<a & \"b\" 'c'>", "&lt;a &amp; &quot;b&quot; 'c'&gt;"},
      {u"a\rb\fc", "abc"},
      {u"\t\n", "\t\n"},
      {u"\u00E9", "\xC3\xA9"},
      {std::u16string(u"\u0000\u0008\u000B\u001F", 4), ""},
      {u"x\uFFFEy\uFFFFz\uFFFD", "xyz\xEF\xBF\xBD"},
      {u"\U0001D11E", "\xF0\x9D\x84\x9E"},
      // Lone surrogates stay well formed: each becomes U+FFFD.
      {std::u16string(1, u'\xD834') + u"a", "\xEF\xBF\xBD" "a"},
      {u"a" + std::u16string(1, u'\xDD1E'), "a\xEF\xBF\xBD"},
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_escape(c.text), c.out) << wren::to_utf8(c.text);
}

// A source over a fixed map of attachment bytes; `asked` counts the data calls per path.
struct FakeSource {
  std::map<std::u16string, std::string> bytes;
  // Requests for missing paths are counted too, since the count goes up before the lookup.
  std::map<std::u16string, int> asked;
  Source source;

  explicit FakeSource(std::vector<Block> blocks = {}) {
    source.blocks = std::move(blocks);
    // The lambda holds this object's address, so a copied or moved FakeSource would still read the
    // old one. The returned pointer leads into the map and stays valid while that entry exists.
    source.data = [this](const std::u16string& path) -> const std::string* {
      ++asked[path];
      auto it = bytes.find(path);
      return it == bytes.end() ? nullptr : &it->second;
    };
  }
};

TEST(AssetNames, Table) {
  // The order of the cases matters, because one AssetNames serves them all and an earlier name can
  // force a suffix on a later one.
  struct Case {
    AttachmentRef ref;
    std::u16string out;
  };
  // One export: each name is given after all the names before it.
  const Case cases[] = {
      {AttachmentRef::image(u"Photo.png", u"attachments/a1.png"), u"Photo.png"},
      {AttachmentRef::image(u"photo.png", u"attachments/a2.png"), u"photo_2.png"},
      {AttachmentRef::image(u"photo.png", u"attachments/a3.png"), u"photo_3.png"},
      {AttachmentRef::image(u"Photo.png", u"attachments/a1.png"), u"Photo.png"},  // same path
      {AttachmentRef::file(u"report", u"attachments/r1.pdf"), u"report.pdf"},
      {AttachmentRef::file(u"my file.pdf", u"attachments/m1.pdf"), u"my_file.pdf"},
      {AttachmentRef::file(u"notes", u"attachments/n1"), u"notes"},
      {AttachmentRef::file(u"notes", u"attachments/n2"), u"notes_2"},
      {AttachmentRef::file(u"CON", u"attachments/c1.txt"), u"_CON.txt"},
      {AttachmentRef::file(u"a/b:c?.txt", u"attachments/q1.txt"), u"a-b-c-.txt"},
      {AttachmentRef::file(u"...", u"attachments/d1.pdf"), u"d1.pdf"},
      // A dot in a folder name is no extension, and the asset stays flat.
      {AttachmentRef::file(u"report", u"attachments/a.b/c"), u"report"},
      {AttachmentRef::file(u"", u"attachments/x.y/d"), u"d"},
      {AttachmentRef::file(u"", u"attachments/x.y/..."), u"attachment"},
      // Characters that would break the asset's link.
      {AttachmentRef::file(u"Invoice #12.pdf", u"attachments/i1.pdf"), u"Invoice__12.pdf"},
      {AttachmentRef::file(u"1) Intro.pdf", u"attachments/i2.pdf"), u"1__Intro.pdf"},
      {AttachmentRef::file(u"100% (draft).pdf", u"attachments/i3.pdf"), u"100___draft_.pdf"},
      // Compared as written: both lone surrogates become U+FFFD.
      {AttachmentRef::file(u"s" + std::u16string(1, u'\xD800') + u".txt", u"attachments/s1.txt"),
       u"s\uFFFD.txt"},
      {AttachmentRef::file(u"s" + std::u16string(1, u'\xDC01') + u".txt", u"attachments/s2.txt"),
       u"s\uFFFD_2.txt"},
      {AttachmentRef::file(u"\U0001F600.txt", u"attachments/s3.txt"), u"\U0001F600.txt"},
  };
  FakeSource fake;
  // Names clash regardless of letter case, so "photo.png" after "Photo.png" becomes "photo_2.png",
  // yet the same path always gets its first name back. A name without an extension takes the one
  // from its path: "report" at r1.pdf becomes "report.pdf". Characters that would break a link
  // turn into one underscore each, so "1) Intro.pdf" gives "1__Intro.pdf".
  AssetNames names;
  for (const Case& c : cases)
    EXPECT_EQ(names.name_for(fake.source, c.ref), c.out) << wren::to_utf8(c.ref.path);
  // The set holds lower-case forms, which is what makes the clash test blind to case; the name
  // handed out keeps its own spelling.
  EXPECT_TRUE(names.in_use.contains(u"photo.png"));
  EXPECT_FALSE(names.in_use.contains(u"Photo.png"));
}

TEST(AssetNames, SourceFileNameComesFirst) {
  FakeSource fake;
  fake.source.file_name = [](const std::u16string& path) {
    return path == u"attachments/a.png" ? std::u16string(u"Holiday") : std::u16string();
  };
  AssetNames names;
  // The source's name beats the one in the reference. "Holiday" has no extension, so ".png" is
  // added from the path.
  EXPECT_EQ(names.name_for(fake.source, AttachmentRef::image(u"x.jpg", u"attachments/a.png")),
            u"Holiday.png");
  // An empty answer from the source falls back to the reference's name, whose ".jpg" is kept
  // although the path ends in ".png".
  EXPECT_EQ(names.name_for(fake.source, AttachmentRef::image(u"x.jpg", u"attachments/b.png")),
            u"x.jpg");
}

TEST(Assets, AddUsesUpNoNameWithoutBytesAndListsEachNameOnce) {
  FakeSource fake;
  fake.bytes[u"attachments/b.png"] = "B";
  fake.bytes[u"attachments/c.png"] = "C";
  Assets assets(fake.source);
  // The lookup has to fail before a name is reserved. Otherwise the next attachment, which does
  // have bytes, would become "photo_2.png".
  EXPECT_EQ(assets.add(AttachmentRef::image(u"photo.png", u"attachments/a.png")), std::nullopt);
  EXPECT_EQ(assets.add(AttachmentRef::image(u"photo.png", u"attachments/b.png")), u"photo.png");
  EXPECT_EQ(assets.add(AttachmentRef::image(u"photo.png", u"attachments/b.png")), u"photo.png");
  EXPECT_EQ(assets.add(AttachmentRef::image(u"Photo.png", u"attachments/c.png")), u"Photo_2.png");
  // Three calls succeeded, but the repeated path shares its entry, so the bundle will hold each
  // asset once.
  ASSERT_EQ(assets.list.size(), 2u);
  EXPECT_EQ(assets.list[0].name, u"photo.png");
  EXPECT_EQ(assets.list[0].path, u"attachments/b.png");
  EXPECT_EQ(assets.list[0].markdown, u"![photo.png](attachments/b.png)");
  EXPECT_EQ(assets.list[1].name, u"Photo_2.png");

  Source empty;
  // This source never had its data callback set; add reports that as missing bytes too.
  EXPECT_EQ(Assets(empty).add(AttachmentRef::image(u"p.png", u"attachments/p.png")), std::nullopt);
}

TEST(Assets, MarkdownLinks) {
  // The link text is left empty and the path uses the new asset name, not the attachment's stored
  // path. Drawings are linked like images, with the leading "!".
  EXPECT_EQ(asset_markdown_link(AttachmentRef::image(u"a", u"attachments/a.png"), u"a.png"),
            u"![](assets/a.png)");
  AttachmentRef drawing = AttachmentRef::image(u"d", u"attachments/d.png");
  drawing.kind = wren::core::dialect::AttachmentKind::drawing;
  EXPECT_EQ(asset_markdown_link(drawing, u"d.png"), u"![](assets/d.png)");
  EXPECT_EQ(asset_markdown_link(AttachmentRef::file(u"f", u"attachments/f.pdf"), u"f.pdf"),
            u"[](assets/f.pdf)");
}

// Keeps the order of the members, so comparing the result also checks their sequence.
std::vector<std::string> member_names(const std::vector<std::pair<std::string, std::string>>& m) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : m) names.push_back(name);
  return names;
}

TEST(TextBundle, NoteWithoutAttachmentsHasTwoMembers) {
  FakeSource fake(parse(u"# Title\n\nw01 **w02**"));
  const auto md = textbundle(fake.source, false);
  const auto html = textbundle(fake.source, true);
  EXPECT_EQ(member_names(md), (std::vector<std::string>{"info.json", "text.md"}));
  EXPECT_EQ(member_names(html), (std::vector<std::string>{"info.json", "text.html"}));
  EXPECT_EQ(md[0].second,
            "{\n  \"version\" : 2,\n  \"type\" : \"net.daringfireball.markdown\",\n"
            "  \"creatorIdentifier\" : \"com.tallowby.wrenfolio\"\n}\n");
  EXPECT_EQ(html[0].second,
            "{\n  \"version\" : 2,\n  \"type\" : \"public.html\",\n"
            "  \"creatorIdentifier\" : \"com.tallowby.wrenfolio\"\n}\n");
  // Without attachments the Markdown text passes through exactly as written.
  EXPECT_EQ(md[1].second, "# Title\n\nw01 **w02**");
  EXPECT_NE(html[1].second.find("<b>w02</b>"), std::string::npos) << html[1].second;
}

// Every "assets/..." that the text points at, up to the link's end.
std::vector<std::string> asset_links(const std::string& text, char end) {
  // The caller passes the character that ends a link in its format: ")" in Markdown, the closing
  // quote in HTML. Repeated links are listed again, so the result counts uses and not distinct
  // assets.
  std::vector<std::string> links;
  for (std::size_t at = text.find("assets/"); at != std::string::npos;
       at = text.find("assets/", at + 1)) {
    const std::size_t stop = text.find(end, at);
    links.push_back(text.substr(at, stop - at));
  }
  return links;
}

TEST(TextBundle, AssetsAreSharedAndEveryLinkNamesAMember) {
  FakeSource fake(parse(u"![Trip photo.png](attachments/a1.png) w01\n"
                        u"again ![Trip photo.png](attachments/a1.png)\n"
                        u"[Invoice #12.pdf](attachments/f1.pdf) and [1) Intro](attachments/f2.pdf)\n"
                        u"gone ![lost.png](attachments/zz.png) and [lost.pdf](attachments/zy.pdf)"));
  // Only three of the five referenced paths get bytes; zz.png and zy.pdf stay missing on purpose.
  fake.bytes[u"attachments/a1.png"] = "PNG";
  fake.bytes[u"attachments/f1.pdf"] = "PDF1";
  fake.bytes[u"attachments/f2.pdf"] = "PDF2";
  for (bool html : {false, true}) {
    SCOPED_TRACE(html ? "html" : "markdown");
    // The counters must restart for each format, or the second pass would add to the first and the
    // final count would be 4.
    fake.asked.clear();
    const auto members = textbundle(fake.source, html);
    EXPECT_EQ(member_names(members),
              (std::vector<std::string>{"info.json", html ? "text.html" : "text.md",
                                        "assets/Trip_photo.png", "assets/Invoice__12.pdf",
                                        "assets/1__Intro.pdf"}));
    EXPECT_EQ(members[2].second, "PNG");
    EXPECT_EQ(members[4].second, "PDF2");
    const std::string& text = members[1].second;
    const auto links = asset_links(text, html ? '"' : ')');
    // Four links for three assets, since a1.png is used twice.
    EXPECT_EQ(links.size(), 4u) << text;
    const std::vector<std::string> names = member_names(members);
    for (const std::string& link : links)
      EXPECT_NE(std::ranges::find(names, link), names.end()) << link;
    // The formats treat a missing attachment differently: HTML leaves out both its path and its
    // name, while Markdown puts "[image]" or "[file]" where it stood.
    if (html) {
      EXPECT_EQ(text.find("zz.png"), std::string::npos);
      EXPECT_EQ(text.find("lost"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("![](assets/Trip_photo.png) w01"), std::string::npos) << text;
      EXPECT_NE(text.find("[](assets/1__Intro.pdf)"), std::string::npos) << text;
      EXPECT_NE(text.find("gone [image] and [file]"), std::string::npos) << text;
    }
    // Asked while rendering and again while emitting.
    EXPECT_EQ(fake.asked[u"attachments/f2.pdf"], 2);
  }
}

TEST(TextBundle, HtmlVariantCarriesTitleColourAndSnapshots) {
  FakeSource fake({Block::embed(EmbedKind::chart, u"c1", u"{}", {})});
  fake.source.title = u"Trip & more";
  fake.source.color = Rgb{1, 0, 0};
  // The snapshot's three bytes "PNG" encode to "UE5H" without padding, so finding that data
  // address shows that the picture was embedded in the page rather than added as an asset.
  fake.source.web_snapshot = [](const Block&) { return std::optional<std::string>("PNG"); };
  const std::string page = textbundle(fake.source, true)[1].second;
  EXPECT_NE(page.find("Trip &amp; more"), std::string::npos);
  EXPECT_NE(page.find("data:image/png;base64,UE5H"), std::string::npos) << page;
}

}  // namespace
