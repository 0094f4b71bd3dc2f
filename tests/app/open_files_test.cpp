// Files, switches and note links opened as notes on a real store in a temporary data folder:
// text decoding, pictures of Markdown files, HTML images, the argument list with its refusals,
// note links, windows of their own, and the recent files and notes.
#include "app/open_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_core.hpp"
#include "app/app_window.hpp"
#include "app/core_hooks.hpp"
#include "app/recent_files.hpp"
#include "app/shell_registration.hpp"
#include "app/shell_ops.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "core/exp/export_note.hpp"
#include "core/exp/markdown.hpp"
#include "core/exp/package_source.hpp"
#include "core/store/note_store.hpp"
#include "core/store/note_zip.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "support/fake_shell.hpp"
#include "support/notes_fixture.hpp"
#include "support/temp_folder.hpp"
#include "web/table_content.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wren;
using wren::testing::FakeShellOps;
using wren::testing::loop_until;
using wren::testing::TempFolder;
using wren::testing::write_bytes;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "not really";

TEST(DecodeTextFile, MarksAndEncodings) {
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {std::string("\xFF\xFE"
                   "a\0b\0c",
                   7),
       u"ab"},                                    // UTF-16LE, odd byte dropped
      {std::string("\xEF\xBB\xBFhi", 5), u"hi"},  // the UTF-8 mark is not kept
      {std::string("\xFE\xFF\0a", 4),
       std::u16string(u"\uFFFD\uFFFD\0a", 4)},  // big-endian is read as UTF-8
      {"caf\xC3\xA9 \xFF", u"café \uFFFD"},
      {"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_text_file_bytes(c.bytes), c.text) << c.bytes;
  }
}

TEST(LowerExtension, OfTheFileNameOnly) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"/x/NOTE.MD", u".md"},  {u"/x/a.MARKDOWN", u".markdown"},
      {u"/x/a:b.md", u".md"},   {u"/x/.bashrc", u""},
      {u"/x.d/file", u""},      {u"..", u""},
      {u"/x/a.tar.GZ", u".gz"}, {u"ÄRGER.TXT", u".txt"},
  };
  for (const auto& [path, extension] : cases)
    EXPECT_EQ(lower_extension(path), extension) << to_utf8(path);
}

TEST(MarkdownImages, LocalPicturesBecomeAttachmentsAndTheRestStays) {
  TempFolder folder;
  fs::create_directories(folder.path() / "pics");
  write_bytes(folder.path() / "pics" / "my pic.png", kPng);
  write_bytes(folder.path() / "notes.txt", "text");
  fs::create_directories(folder.path() / "dir.png");
  ASSERT_EQ(::mkfifo((folder.path() / "fifo.png").c_str(), 0600), 0);
  const std::u16string base = to_utf16(folder.path().string());
  const std::string absolute = (folder.path() / "pics" / "my%20pic.png").string();

  struct Case {
    std::u16string in;
    bool attached;
    std::u16string out;  // when kept: the input
  } cases[] = {
      {u"a ![Pic](pics/my%20pic.png) b", true, u""},
      {u"![x](<pics/my%20pic.png> \"Title\")", true, u""},
      {u"![x](" + to_utf16(absolute) + u")", true, u""},
      {u"![x](pics/../pics/my%20pic.png)", true, u""},
      {u"![x](pics/my%20pic.png\n)", false, u""},
      {u"![x\n](pics/my%20pic.png)", false, u""},
      {u"![x](https://example.com/a.png)", false, u""},
      {u"![x](data:image/png;base64,AAAA)", false, u""},
      {u"![x](attachments/a.png)", false, u""},
      {u"![x](missing.png)", false, u""},
      {u"![x](dir.png)", false, u""},
      {u"![x](fifo.png)", false, u""},
      {u"![x](notes.txt)", false, u""},
      {u"![x](pics/my pic.png)", false, u""},  // cut at the blank: "pics/my" is no file
      {u"![", false, u""},
      {u"![a] (b) ![c](", false, u""},
  };
  for (const Case& c : cases) {
    core::NotePackage package;
    const std::u16string out = import_markdown_images(c.in, base, package);
    if (!c.attached) {
      EXPECT_EQ(out, c.in) << to_utf8(c.in);
      EXPECT_TRUE(package.files.empty()) << to_utf8(c.in);
      continue;
    }
    ASSERT_EQ(package.files.size(), 1u) << to_utf8(c.in);
    const std::string member = package.files.begin()->first;
    EXPECT_EQ(package.files.begin()->second, kPng);
    EXPECT_NE(out.find(u"](" + to_utf16(member) + u")"), std::u16string::npos) << to_utf8(out);
    EXPECT_EQ(out.find(u"Title"), std::u16string::npos);
  }
  // Text around a rewritten link stays; two pictures make two attachments.
  core::NotePackage package;
  const std::u16string out = import_markdown_images(
      u"a ![1](pics/my%20pic.png) b ![2](pics/my%20pic.png) c", base, package);
  EXPECT_EQ(package.files.size(), 2u);
  EXPECT_EQ(out.substr(0, 6), u"a ![1]");
  EXPECT_EQ(out.substr(out.size() - 2), u" c");
}

TEST(ReadNoteFile, KindsOfFiles) {
  TempFolder folder;
  const auto read = [&](const std::string& name, const std::string& bytes) {
    write_bytes(folder.path() / name, bytes);
    std::u16string error;
    bool note_file = true;
    auto package = read_note_file(to_utf16((folder.path() / name).string()), &error, &note_file);
    EXPECT_TRUE(package) << name << " " << to_utf8(error);
    EXPECT_FALSE(note_file);
    return package ? *package : core::NotePackage();
  };
  EXPECT_EQ(read("a.TXT", "plain *text*").markdown, "plain *text*");
  EXPECT_EQ(read("b.MARKDOWN", "# Head").markdown, "# Head");
  const core::NotePackage image = read("c.png", kPng);
  EXPECT_EQ(image.files.size(), 1u);
  EXPECT_EQ(image.markdown->rfind("![", 0), 0u);
  const core::NotePackage pdf = read("d.pdf", "%PDF-1.4");
  EXPECT_EQ(pdf.files.size(), 1u);
  EXPECT_EQ(pdf.markdown->rfind("[", 0), 0u);
  EXPECT_FALSE(pdf.meta.id.empty());
  EXPECT_EQ(pdf.meta.color, "yellow");

  // HTML: a data URL that decodes becomes an attachment; one that does not stays a link.
  const core::NotePackage html =
      read("e.html",
           "<p>Hi</p><img alt=\"Dot\" src=\"data:image/png;base64,iVBORw0KGgo=\">"
           "<img alt=\"Bad\" src=\"data:image/png;base64,%%%\">");
  EXPECT_EQ(html.files.size(), 1u);
  EXPECT_NE(html.markdown->find("](attachments/"), std::string::npos) << *html.markdown;
  EXPECT_NE(html.markdown->find("![Bad](data:image/png;base64,%%%)"), std::string::npos)
      << *html.markdown;

  // A note file keeps its bytes for the store; a missing file says why.
  write_bytes(folder.path() / "n.wrenfolio", "zip bytes");
  std::u16string error;
  bool note_file = false;
  auto note =
      read_note_file(to_utf16((folder.path() / "n.wrenfolio").string()), &error, &note_file);
  ASSERT_TRUE(note);
  EXPECT_TRUE(note_file);
  EXPECT_EQ(note->markdown, "zip bytes");
  EXPECT_FALSE(read_note_file(to_utf16((folder.path() / "none.md").string()), &error, &note_file));
  EXPECT_EQ(to_utf8(error), "none.md could not be opened: the file or folder is not there");
}

// A Markdown file's picture links are rewritten alike whatever its encoding, and every other
// byte of valid text stays as it was.
// The program's own Markdown export opens again as the checklist it was, ticks and all; a
// note's text keeps reading a bullet before brackets as a bullet.
TEST(ReadNoteFile, AnExportedChecklistOpensAsAChecklist) {
  using core::dialect::BlockKind;
  using core::dialect::ListType;
  const auto note = core::dialect::parse(u"[ ] milk\n[x] bread **fresh**\n- plain");
  const std::u16string exported = core::exp::to_markdown(note);
  ASSERT_EQ(exported.rfind(u"- [ ] milk", 0), 0u) << to_utf8(exported);
  TempFolder folder;
  write_bytes(folder.path() / "list.md", to_utf8(exported));
  std::u16string error;
  auto package = read_note_file(to_utf16((folder.path() / "list.md").string()), &error, nullptr);
  ASSERT_TRUE(package && package->markdown) << to_utf8(error);
  const auto blocks = core::dialect::parse(to_utf16(*package->markdown));
  ASSERT_EQ(blocks.size(), 3u) << *package->markdown;
  const std::pair<bool, std::u16string> items[] = {{false, u"milk"}, {true, u"bread fresh"}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(blocks[i].kind, BlockKind::list_item) << i;
    EXPECT_EQ(blocks[i].list_type, ListType::checkbox) << i;
    EXPECT_EQ(blocks[i].is_checked(), items[i].first) << i;
    EXPECT_EQ(core::trim(blocks[i].text()), items[i].second) << i;
  }
  EXPECT_EQ(blocks[2].list_type, ListType::bullet);

  // Stored notes are not imports: there the same line stays a bullet whose text holds "[x]".
  const auto stored = core::dialect::parse(u"- [x] bread");
  EXPECT_EQ(stored[0].list_type, ListType::bullet);
  EXPECT_EQ(stored[0].text(), u"[x] bread");
}

// What a person sees of a note, block by block: headings with their level, list items with
// their kind and tick, quotes, code by its lines, tables by the cells the table page shows.
std::vector<std::string> shown_blocks(const std::vector<core::dialect::Block>& blocks) {
  using core::dialect::BlockKind;
  std::vector<std::string> out;
  for (const core::dialect::Block& block : blocks) {
    const std::string text = to_utf8(core::dialect::inline_to_markdown(block.inline_text));
    switch (block.kind) {
      case BlockKind::empty: out.push_back(""); break;
      case BlockKind::heading:
        out.push_back("h" + std::to_string(block.setext_underline ? 1 : block.level) + " " + text);
        break;
      case BlockKind::list_item:
        out.push_back("item " + std::to_string(static_cast<int>(block.list_type)) +
                      (block.is_checked() ? " ticked " : " ") + text);
        break;
      case BlockKind::quote: out.push_back("quote " + text); break;
      case BlockKind::rule: out.push_back("rule"); break;
      case BlockKind::table:
        out.push_back("table " + to_utf8(web::table_html_for_block(block).value_or(u"")));
        break;
      case BlockKind::code: out.push_back("code\n" + to_utf8(block.code_text())); break;
      default: out.push_back("paragraph " + text); break;
    }
  }
  return out;
}

// A note exported as Markdown or as an HTML page and opened again is the same note: one title,
// its headings, lists, ticks, quotes, table columns and code indentation, and its blank lines.
TEST(ReadNoteFile, ANoteExportedAndOpenedAgainIsTheSameNote) {
  const std::string note =
      "# Trip plans\n"
      "Pack by **Friday**, see [the map](https://example.org/map).\n"
      "\n"
      "## Lists\n"
      "- passport\n"
      "- charger\n"
      "1. book train\n"
      "2. book hotel\n"
      "[ ] buy film\n"
      "[x] renew card\n"
      "> keep receipts\n"
      "> and tickets\n"
      "\n"
      "| Item | Count |\n"
      "| --- | --- |\n"
      "| socks | 3 |\n"
      "| hats |  |\n"
      "\n"
      "Bare | table\n"
      "--- | ---\n"
      "a | b\n"
      "```python\n"
      "def total(items):\n"
      "    return sum(\n"
      "        item.count for item in items)\n"
      "```\n"
      "---\n"
      "Last line";
  core::NotePackage package = new_file_package();
  package.markdown = note;
  package.meta.color = "blue";
  const auto source = noteexp::package_source(package);
  ASSERT_TRUE(source->source.color);
  const std::vector<std::string> expected = shown_blocks(core::dialect::parse(to_utf16(note)));

  TempFolder folder;
  for (const auto& [format, name] : {std::pair{core::exp::Format::markdown, "note.md"},
                                     std::pair{core::exp::Format::html, "note.html"}}) {
    SCOPED_TRACE(name);
    auto files = core::exp::export_note(format, source->source);
    ASSERT_TRUE(files.ok() && files.value().size() == 1u);
    write_bytes(folder.path() / name, files.value()[0].second);
    // Each trip starts from what the last one opened: nothing grows from trip to trip.
    for (int trip = 0; trip < 2; ++trip) {
      std::u16string error;
      auto opened = read_note_file(to_utf16((folder.path() / name).string()), &error, nullptr);
      ASSERT_TRUE(opened && opened->markdown) << to_utf8(error);
      const std::vector<std::string> got =
          shown_blocks(core::dialect::parse(to_utf16(*opened->markdown)));
      EXPECT_EQ(got, expected) << "trip " << trip << ":\n" << *opened->markdown;
      auto again = core::exp::export_note(format, noteexp::package_source(*opened)->source);
      ASSERT_TRUE(again.ok());
      write_bytes(folder.path() / name, again.value()[0].second);
    }
  }
}

TEST(ReadNoteFile, MarkdownPicturesInEachEncoding) {
  TempFolder folder;
  fs::create_directories(folder.path() / "pics");
  write_bytes(folder.path() / "pics" / "my pic.png", kPng);
  const std::u16string text =
      u"# Réglage\n\n![Ünï 1](pics/my%20pic.png) then ![x](missing.png) ü\n"
      u"![Ünï 2](<pics/my%20pic.png> \"T\") 😀 end";
  std::string utf16le = "\xFF\xFE";
  for (char16_t u : text) utf16le += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  struct Case {
    const char* name;
    std::string bytes;
    std::string kept;  // the text after the last link
  } cases[] = {
      {"plain.md", to_utf8(text), " 😀 end"},
      {"marked.md", "\xEF\xBB\xBF" + to_utf8(text), " 😀 end"},
      {"wide.md", utf16le, " 😀 end"},
      {"broken.md", to_utf8(text) + "\xC3", " 😀 end\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    write_bytes(folder.path() / c.name, c.bytes);
    std::u16string error;
    auto package = read_note_file(to_utf16((folder.path() / c.name).string()), &error, nullptr);
    ASSERT_TRUE(package && package->markdown) << c.name;
    const std::string& md = *package->markdown;
    EXPECT_EQ(package->files.size(), 2u) << c.name;
    EXPECT_EQ(md.rfind("# Réglage\n\n![Ünï 1](attachments/", 0), 0u) << c.name << ": " << md;
    EXPECT_NE(md.find(") then ![x](missing.png) ü\n![Ünï 2](attachments/"), std::string::npos)
        << c.name << ": " << md;
    EXPECT_EQ(md.substr(md.size() - c.kept.size()), c.kept) << c.name;
    EXPECT_EQ(md.find("%20"), std::string::npos) << c.name;
  }
}

// The core on a fake shell with a main window whose notes are loaded.
class Opening : public wren::testing::NotesServiceTest {
 protected:
  void SetUp() override {
    NotesServiceTest::SetUp();
    fake.on_close = [](int id) { app_window_destroyed(id); };
    fake.next_window = 0;
    app_init(&fake);
    ASSERT_TRUE(loop_until([] { return notes::status() != notes::status_opening; }));
    app_window_created(1, "");
    ASSERT_TRUE(loop_until([] { return window_view(1)->notes_ready(); }));
    fake.calls.clear();
  }
  void TearDown() override {
    app_shutdown();
    NotesServiceTest::TearDown();
  }

  // Every note id in the store, after the jobs queued so far.
  std::vector<std::string> note_ids() {
    auto ids = std::make_shared<std::vector<std::string>>();
    auto done = std::make_shared<bool>(false);
    notes::with_store([ids, done](core::NoteStore* store) {
      if (store) {
        auto listed = store->list({});
        if (listed.ok()) {
          for (const auto& item : listed.value()) ids->push_back(item.id);
        }
      }
      notes::post_to_ui([done] { *done = true; });
    });
    EXPECT_TRUE(loop_until([done] { return *done; }));
    return *ids;
  }
  // Waits until the store's jobs and their answers so far have run.
  void settle() { note_ids(); }

  std::string log_text() {
    notes::stop();  // writes the queued log lines
    return wren::testing::read_bytes(data.log_file());
  }

  FakeShellOps fake;
  TempFolder files;
};

TEST_F(Opening, AListOpensNotesAndRefusesOtherFilesOncePerFile) {
  write_bytes(files / "a.MD", "# A");
  write_bytes(files / "b.txt", "B");
  write_bytes(files / "c.pdf", "%PDF");
  write_bytes(files / "d.html", "<h1>D</h1><p>An exported note</p>");
  const std::size_t before = note_ids().size();
  open_arguments({to_utf16((files / "a.MD").string()), to_utf16((files / "b.txt").string()),
                  to_utf16((files / "c.pdf").string()), to_utf16((files / "d.html").string())});
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].text,
            u"Wrenfolio opens notes (.wrenfolio), Markdown (.md) and text (.txt) files. c.pdf is "
            u"not one of them.");
  EXPECT_FALSE(fake.messages[0].flag);
  // The command line takes what File ▸ Open takes, a page the program exported included.
  ASSERT_TRUE(loop_until([&] { return note_ids().size() == before + 3; }));
  // Remembered, newest first; the main window came forward.
  EXPECT_EQ(recent_file_list(), (std::vector<std::u16string>{to_utf16((files / "d.html").string()),
                                                             to_utf16((files / "b.txt").string()),
                                                             to_utf16((files / "a.MD").string())}));
  EXPECT_GE(fake.count("activate 1"), 2);
  const std::string log = log_text();
  EXPECT_NE(log.find("open: not a note file: " + (files / "c.pdf").string()), std::string::npos);
  EXPECT_NE(log.find("open " + (files / "a.MD").string() + ": note "), std::string::npos);
}

TEST_F(Opening, ANoteFileOpenedTwiceGivesTwoNotes) {
  core::NotePackage package = new_file_package();
  package.markdown = "# Zipped";
  auto zip = core::write_package_zip(package);
  ASSERT_TRUE(zip.ok());
  write_bytes(files / "n.WRENFOLIO", zip.value());
  const std::u16string path = to_utf16((files / "n.WRENFOLIO").string());
  open_arguments({path, path});
  ASSERT_TRUE(loop_until([&] { return note_ids().size() >= 2; }));
  const std::vector<std::string> ids = note_ids();
  EXPECT_NE(std::find(ids.begin(), ids.end(), package.meta.id), ids.end());
  EXPECT_EQ(recent_file_list(), std::vector<std::u16string>{path});
}

TEST_F(Opening, AFileThatCannotBeReadOrStoredSaysSo) {
  open_file(1, to_utf16((files / "gone.md").string()), true);
  ASSERT_TRUE(loop_until([&] { return fake.messages.size() == 1; }));
  EXPECT_EQ(to_utf8(fake.messages[0].text),
            "gone.md could not be opened: the file or folder is not there");
  EXPECT_TRUE(fake.messages[0].flag);

  write_bytes(files / "bad.wrenfolio", "not a zip");
  open_file(1, to_utf16((files / "bad.wrenfolio").string()), true);
  ASSERT_TRUE(loop_until([&] { return fake.messages.size() == 2; }));
  EXPECT_EQ(to_utf8(fake.messages[1].text),
            "bad.wrenfolio could not be opened: it is not a note file Wrenfolio can read");
  EXPECT_TRUE(recent_file_list().empty());
  EXPECT_NE(log_text().find("open " + (files / "bad.wrenfolio").string() + ": failed, "),
            std::string::npos);
}

// What is not a regular file never blocks the opening (a FIFO with no writer did, for good)
// and is refused like a file that cannot be read; a text file larger than a note is made for
// is refused with its size said, while a picture of that size is still taken.
TEST_F(Opening, SpecialAndOversizedFilesAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo((files / "pipe.md").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", files / "zero.txt");
  fs::create_directory(files / "folder.md");
  const auto sized = [&](const char* name) {
    const fs::path file = files / name;
    write_bytes(file, "");
    fs::resize_file(file, (64u << 20) + 1);
    return file;
  };
  struct Case {
    fs::path file;
    std::string why;
  } cases[] = {
      {files / "pipe.md", "it is not an ordinary file"},
      {files / "zero.txt", "it is not an ordinary file"},
      {files / "folder.md", "it is not an ordinary file"},
      {sized("big.txt"), "larger than 64 MB, more text than one note is made for"},
      {sized("big.html"), "larger than 64 MB, more text than one note is made for"},
  };
  const std::size_t before = note_ids().size();
  for (const Case& c : cases) open_file(1, to_utf16(c.file.string()), true);
  ASSERT_TRUE(loop_until([&] { return fake.messages.size() == std::size(cases); }));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(to_utf8(fake.messages[i].text),
              cases[i].file.filename().string() + " could not be opened: " + cases[i].why);
    EXPECT_TRUE(fake.messages[i].flag);
  }
  EXPECT_EQ(note_ids().size(), before);
  EXPECT_TRUE(recent_file_list().empty());

  // UTF-8 text keeps its bytes (the mark dropped); other text is decoded as before.
  std::u16string error;
  bool note_file = false;
  write_bytes(files / "u.txt", "\xEF\xBB\xBF" "caf\xC3\xA9 \xF0\x9F\x98\x80");
  write_bytes(files / "bad.txt", std::string("a\xFF" "b\0c", 6));
  EXPECT_EQ(read_note_file(to_utf16((files / "u.txt").string()), &error, &note_file)->markdown,
            "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(read_note_file(to_utf16((files / "bad.txt").string()), &error, &note_file)->markdown,
            std::string("a\xEF\xBF\xBD" "b\0c", 8));
}

TEST_F(Opening, SwitchesAndLinksInAnyLetterCase) {
  const std::size_t before = note_ids().size();
  open_arguments({u"--NEW-NOTE"});
  ASSERT_TRUE(loop_until([&] { return note_ids().size() == before + 1; }));
  const std::vector<std::string> ids = note_ids();
  const std::string some = ids.front();
  fake.calls.clear();
  open_arguments({to_utf16("WRENFOLIO://note?id=" + some), u"wrenfolio://note?id=nothing-here",
                  u"WRENFOLIO://notes", u"wrenfolio:garbage"});
  settle();
  settle();
  EXPECT_EQ(fake.count("activate 1"), 3);  // the unknown note too; not the garbage
  EXPECT_TRUE(fake.messages.empty());
  const std::string log = log_text();
  EXPECT_NE(log.find(" -> " + some), std::string::npos);
  EXPECT_NE(log.find(" -> no note"), std::string::npos);
  EXPECT_NE(log.find("wrenfolio link not understood: wrenfolio:garbage"), std::string::npos);
}

TEST_F(Opening, NewNoteWaitsForTheNotes) {
  // A second window that has not loaded its notes stands in for the main window while the
  // index builds: the request waits through the store queue and makes one note.
  app_window_destroyed(1);
  const std::size_t before = note_ids().size();
  open_arguments({u"--new-note"});
  app_window_created(2, "");
  ASSERT_TRUE(loop_until([&] { return note_ids().size() == before + 1; }));
  settle();
  EXPECT_EQ(note_ids().size(), before + 1);
}

// `count` Markdown files "0.md", "1.md", ... in `folder`, each naming itself; their paths.
std::vector<std::u16string> markdown_files(const TempFolder& folder, std::size_t count) {
  std::vector<std::u16string> paths;
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path file = folder / (std::to_string(i) + ".md");
    write_bytes(file, "# File " + std::to_string(i) + "\n");
    paths.push_back(to_utf16(file.string()));
  }
  return paths;
}

// A hand-off of up to a hundred importable files opens them unasked, whatever else it carries;
// one of more is a question whose safe answer is the default and imports nothing, and whose
// Import brings every file into the list, the main window showing the last.
TEST_F(Opening, ManyFilesHandedInAreImportedOnlyOnceThePersonSaysSo) {
  std::vector<std::u16string> hundred = markdown_files(files, 100);
  write_bytes(files / "x.pdf", "%PDF");
  hundred.push_back(to_utf16((files / "x.pdf").string()));
  hundred.push_back(u"wrenfolio://notes");
  const std::size_t before = note_ids().size();
  open_arguments(hundred);
  EXPECT_TRUE(fake.confirm_done.empty());
  ASSERT_TRUE(loop_until([&] { return note_ids().size() == before + 100; }));

  TempFolder more;
  const std::vector<std::u16string> paths = markdown_files(more, 150);
  for (const bool import : {false, true}) {
    SCOPED_TRACE(import ? "Import" : "declined");
    fake.forms.clear();
    fake.confirm_done.clear();
    fake.confirm_cancel_default.clear();
    open_arguments(paths);
    ASSERT_EQ(fake.confirm_done.size(), 1u);
    EXPECT_EQ(fake.forms.back().caption, u"Import");
    EXPECT_EQ(fake.forms.back().text, u"Import 150 files?");
    EXPECT_TRUE(fake.confirm_cancel_default.back()) << "Return must not import";
    settle();
    EXPECT_EQ(note_ids().size(), before + 100) << "imported before the answer";
    fake.confirm_done.back()(import);
    if (!import) {
      settle();
      EXPECT_EQ(note_ids().size(), before + 100);
      continue;
    }
    MainView* view = window_view(1);
    ASSERT_TRUE(loop_until([&] { return view->list.items().size() >= before + 250; }))
        << view->list.items().size() << " listed";
    EXPECT_EQ(note_ids().size(), before + 250);
    // The newest ten in order, newest first; the last one shown.
    const std::vector<std::u16string> recent = recent_file_list();
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(recent.front(), paths.back());
    ASSERT_TRUE(loop_until([&] { return !view->list.selected_ids().empty(); }));
  }
}

// Cancel in the progress form stops the import at the next file: the files not reached are
// never read, and no more slices go to the store. The store is held busy meanwhile, as by a
// big file, so that the form shows.
TEST_F(Opening, CancelStopsAnImportOfManyFiles) {
  const std::vector<std::u16string> paths = markdown_files(files, 150);
  const std::size_t before = note_ids().size();
  auto held = std::make_shared<std::atomic<bool>>(true);
  notes::with_store([held](core::NoteStore*) {
    while (held->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  open_arguments(paths);
  ASSERT_EQ(fake.confirm_done.size(), 1u);
  fake.confirm_done.back()(true);
  const auto progress_shown = [&] {
    for (const DialogSpec& form : fake.form_specs)
      if (form.message == u"Importing…") return true;
    return false;
  };
  const bool shown = loop_until(progress_shown);
  if (!shown) held->store(false);
  ASSERT_TRUE(shown) << "no progress form while the store was busy";
  ASSERT_EQ(fake.form_done.size(), 1u);
  EXPECT_EQ(fake.form_specs.back().ok_text, u"Cancel");
  fake.form_done.back()(DialogResult::ok, DialogValues());
  held->store(false);
  settle();
  settle();
  EXPECT_EQ(note_ids().size(), before);
  EXPECT_TRUE(recent_file_list().empty());
}

TEST_F(Opening, ANoteInAWindowOfItsOwnIsShownOnce) {
  open_note_in_window("");
  open_note_in_window("n1");
  EXPECT_EQ(fake.calls, std::vector<std::string>{"new_window n1"});
  app_window_created(2, "n1");
  fake.calls.clear();
  open_note_in_window("n1");
  open_note_in_window("N1");  // ids are compared byte for byte
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"activate 2", "new_window N1"}));
}

TEST_F(Opening, RecentFilesKeepTenExactPathsNewestFirst) {
  set_setting_string_list("wren_recent_files", {"", "/x/old.md"});
  EXPECT_EQ(recent_file_list(), std::vector<std::u16string>{u"/x/old.md"});
  std::vector<std::u16string> expected;
  for (int i = 0; i < 11; ++i) {
    const std::u16string path = to_utf16("/x/" + std::to_string(i) + ".md");
    add_recent_file(path);
    expected.insert(expected.begin(), path);
  }
  expected.resize(10);
  EXPECT_EQ(recent_file_list(), expected);
  add_recent_file(u"/x/Plan.md");
  add_recent_file(u"/x/plan.md");  // another file here
  add_recent_file(u"/x/Plan.md");  // moves to the front
  EXPECT_EQ(recent_file_list()[0], u"/x/Plan.md");
  EXPECT_EQ(recent_file_list()[1], u"/x/plan.md");
  EXPECT_EQ(recent_file_list().size(), 10u);
  clear_recent_files();
  EXPECT_TRUE(recent_file_list().empty());
}

TEST_F(Opening, RecentNotesMoveToTheFrontAndSkipBadEntries) {
  set_setting_string_list("wren_jump_notes", {"a\tA", "no tab", "\tempty id"});
  remember_recent_note("b", u"B");
  remember_recent_note("a", u"A again");
  remember_recent_note("", u"nothing");
  EXPECT_EQ(setting_string_list("wren_jump_notes"),
            (std::vector<std::string>{"a\tA again", "b\tB"}));
  for (int i = 0; i < 12; ++i) remember_recent_note("n" + std::to_string(i), u"");
  EXPECT_EQ(jump_note_list().size(), 10u);
  EXPECT_EQ(jump_note_list().front().first, "n11");
}

// A note protected with a password takes its title off the desktop: its recent-notes entry
// leaves the settings and the desktop entry's actions at once, and an entry kept from before
// (a note locked elsewhere) goes when the list shows the note locked.
TEST_F(Opening, ALockedNotesTitleLeavesTheRecentNotesAndTheDesktopEntry) {
  TempFolder xdg;
  ::setenv("XDG_DATA_HOME", (xdg / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (xdg / "config").c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("XDG_CONFIG_HOME"); }
  } unset;
  const fs::path settings = data.path() / "settings.json";
  const fs::path entry = xdg / "data" / "applications" / "wrenfolio.desktop";
  const auto on_desktop = [&] {
    return wren::testing::read_bytes(settings).find("Secret plan") != std::string::npos ||
           wren::testing::read_bytes(entry).find("Name=Secret plan") != std::string::npos;
  };
  const std::string id = "secret-note";
  notes::with_store([id](core::NoteStore* store) {
    core::NotePackage p;
    p.meta.id = id;
    p.markdown = "# Secret plan\n\nMeet at noon.\n";
    if (store) store->save(std::move(p), 0);
    notes::post_to_ui([] { notes::notify_changed(); });
  });
  settle();
  MainView* view = window_view(1);
  ASSERT_TRUE(loop_until([&] {
    view->notes_selected({id});
    settle();
    return view->shown_slot() && view->shown_slot()->note_id == id;
  }));
  ASSERT_TRUE(loop_until(on_desktop));  // shown, so remembered with its title

  view->lock_action(MainView::LockAction::protect);
  ASSERT_EQ(fake.form_done.size(), 1u);
  DialogValues values;
  values.fields = {DialogField::text("password", u"", u"pw"), DialogField::text("confirm", u"", u"pw")};
  fake.form_done.back()(DialogResult::ok, values);
  settle();
  ASSERT_TRUE(view->shown_slot()->locked);
  EXPECT_FALSE(on_desktop()) << wren::testing::read_bytes(settings);
  EXPECT_TRUE(jump_note_list().empty());

  // Settings from before: the locked note's entry goes once the list shows it.
  set_setting_string_list("wren_jump_notes", {id + "\tSecret plan", "other\tOther"});
  update_jump_list();
  ASSERT_TRUE(on_desktop());
  notes::notify_changed();
  ASSERT_TRUE(loop_until([&] { return !on_desktop(); }));
  EXPECT_EQ(setting_string_list("wren_jump_notes"), std::vector<std::string>{"other\tOther"});
}

}  // namespace
