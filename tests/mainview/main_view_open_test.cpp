/*
 * Drives a MainView that holds a real note and checks what leaves it: attachments opened in other
 * apps, attachments exported to a folder, nested notes edited in a sheet, and the files, text and
 * picture of notes being dragged. The fixture writes a note package into the store, opens it, and
 * swaps the app launcher and the folder picker for lambdas that record their calls. A test then
 * calls the view and compares those records, the shell's messages and the files on disk. The
 * launcher and hooks are global, so they are installed before a view exists and removed after it
 * is gone. The drag tests reuse the fixture's store but call the payload builder directly, without
 * a view.
 */
#include <sys/stat.h>

#include <fstream>

#include "app/core_hooks.hpp"
#include "core/store/attachment_intake.hpp"
#include "core/store/note_zip.hpp"
#include "dialogs/form_model.hpp"
#include "export/share_folder.hpp"
#include "foundation/file_manager.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "gfx/pixels.hpp"
#include "main_view_notes_fixture.hpp"
#include "mainview/link_policy.hpp"
#include "mainview/note_drag.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {

namespace fs = std::filesystem;
using core::dialect::AttachmentRef;
using wren::testing::pixel;

// Compared whole with the shown message, so a change of wording in the view has to be made here
// too.
const char16_t kStayInside[] =
    u"The attachments of a password-protected note stay inside Wrenfolio: they cannot be opened "
    u"in another app.";
const char16_t kNoPrograms[] =
    u"Wrenfolio does not open programs. Use Export Attachments… to save this file.";

// Uses lstat, so a symbolic link would report its own mode and not that of its target. If the call
// fails, the zeroed struct gives 0, which matches none of the modes the tests expect.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // Drops the file type bits and keeps the permission bits with setuid, setgid and sticky, so a
  // regular file created with 0600 compares equal to 0600.
  return st.st_mode & 07777;
}

// The recorders are members that the installed lambdas reach through this, so a test can change
// chosen or has_app between two calls and the next call sees the new value.
class MainViewOpen : public MainViewNotes {
 protected:
  void SetUp() override {
    MainViewNotes::SetUp();
    // copies() looks below the temporary cache folder, so no runtime folder is offered and the
    // cache home points there before any view is made.
    env.set("XDG_RUNTIME_DIR", nullptr);
    env.set("XDG_CACHE_HOME", cache.path().c_str());
    // Stands in for the folder dialog: it answers with chosen as it is at the time of the call,
    // and an empty path plays the part of a cancelled dialog.
    hooks.pick_folder_win32 = [this](NativeWindow, const std::u16string& title,
                                     const std::u16string& start) {
      picked_title = title;
      EXPECT_TRUE(start.empty());
      return to_utf16(chosen.string());
    };
    app_internal::set_core_hooks(&hooks);
    // Sorts launches into two records. A URI goes to uris and succeeds whatever has_app says; a
    // file goes to launched with its content type, and has_app is the answer.
    foundation_testing::set_launcher([this](const ExternalLaunch& launch) {
      if (!launch.uri.empty()) {
        uris.push_back(to_utf16(launch.uri));
        return true;
      }
      // Recorded before the answer is given, so a launch that fails for want of an app still adds
      // an entry.
      launched.emplace_back(launch.files.at(0), launch.content_type);
      return has_app;
    });
  }
  void TearDown() override {
    // The view goes first, while the launcher and the hooks it may call are still in place. The
    // hooks pointer refers to a member of this fixture, so it has to be cleared before the fixture
    // is destroyed.
    view.reset();
    foundation_testing::set_launcher(nullptr);
    app_internal::set_core_hooks(nullptr);
    MainViewNotes::TearDown();
  }
  // A note holding one attachment per (name, file, bytes), shown with its editor focused.
  MainView::EditorSlot& show(
      const std::vector<std::tuple<std::string, std::string, std::string>>& attachments) {
    std::string body = "Files\n";
    const std::string id = create_note(body);
    // The package is completed before the view is made, so the editor opens the note with its
    // attachments already there.
    change_elsewhere(id, [&](core::NotePackage& p) {
      for (const auto& [name, file, bytes] : attachments) {
        // An attachment stands in three places that have to agree: the metadata entry, the
        // package's file map and a link in the Markdown. For "report-1.pdf" the entry's file, the
        // map key and the link target are all "attachments/report-1.pdf"; the metadata key comes
        // from id_of.
        core::AttachmentEntry entry;
        entry.file = "attachments/" + file;
        entry.name = name;
        p.meta.attachments[NoteAttachments::id_of(file)] = entry;
        p.files[entry.file] = bytes;
        *p.markdown += "[" + name + "](attachments/" + file + ")\n";
      }
    });
    view = std::make_unique<MainView>(1);
    view->set_size(1100, 600, 1);
    MainView::EditorSlot& slot = open(*view, id);
    view->set_focus(MainView::focus_editor);
    return slot;
  }
  // Parent of the private copies. Below it an attachment has a folder named by its stored stem, as
  // in report-1/report.pdf.
  fs::path copies() const { return cache / "Wrenfolio" / "tmp" / "Wrenfolio"; }

  testing::ScopedEnvironment env;
  testing::TempFolder cache;
  testing::TempFolder target;
  // What the folder picker returns; left empty, it means cancelled.
  fs::path chosen;
  // Installed by address, so it has to outlive the installation.
  CoreHooks hooks;
  std::u16string picked_title;
  std::vector<std::pair<std::string, std::string>> launched;
  std::vector<std::u16string> uris;
  bool has_app = true;
  std::unique_ptr<MainView> view;
};

// The display name gives the copy its name and the stored path gives the extension, which is added
// unless the name already ends in it, ignoring case: "report" becomes "report.pdf" but "x.PDF"
// stays. An empty name, "." and ".." cannot name a file and become "attachment". Separators,
// control characters and reserved characters turn into one underscore apiece, so the seven after
// "here" give seven underscores. A stored file without an extension adds nothing.
TEST(AttachmentNames, CopiesEndInTheStoredExtensionAndAreSafe) {
  struct Case {
    std::u16string name, path, expected;
  };
  const Case cases[] = {
      {u"report", u"attachments/report-1.pdf", u"report.pdf"},
      {u"x.PDF", u"attachments/x-1.pdf", u"x.PDF"},
      {u"", u"attachments/a-2.pdf", u"attachment.pdf"},
      {u".", u"attachments/a-2.pdf", u"attachment.pdf"},
      {u"..", u"attachments/a-2.pdf", u"attachment.pdf"},
      {u"a:b/c", u"attachments/a-3.pdf", u"a_b_c.pdf"},
      {u"tab\there|\"*?<>\\", u"attachments/t.txt", u"tab_here_______.txt"},
      {u".bashrc", u"attachments/b.sh", u".bashrc.sh"},
      {u"notes.tar.gz", u"attachments/n.gz", u"notes.tar.gz"},
      {u"noext", u"attachments/n", u"noext"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attachment_file_name(AttachmentRef::file(c.name, c.path)), c.expected)
        << to_utf8(c.name);
  }
}

// Numbering starts at 2 and goes before the extension. The function only picks a path, so the test
// creates the files itself to make names taken.
TEST(AttachmentNames, ExportNumbersTakenNamesAndNeverReplacesAFile) {
  testing::TempFolder folder;
  EXPECT_EQ(export_file_path(folder.path(), u"image.png"), folder / "image.png");
  testing::write_bytes(folder / "image.png", "");
  EXPECT_EQ(export_file_path(folder.path(), u"image.png"), folder / "image 2.png");
  // The link's target does not exist, so a check that followed links would call "image 2.png"
  // free. Going on to 3 shows that the link itself takes the name.
  fs::create_symlink(folder / "nowhere", folder / "image 2.png");
  EXPECT_EQ(export_file_path(folder.path(), u"image.png"), folder / "image 3.png");
  // A parent that is a file: nothing can stand below it, so the name counts as free.
  EXPECT_EQ(export_file_path(folder / "image.png", u"x"), folder / "image.png" / "x");
  testing::write_bytes(folder / "README", "");
  // With the plain name and the numbers 2 to 999 in use, no candidate is left and the result is an
  // empty path, which a caller has to test for before writing.
  for (int n = 2; n <= 999; ++n) testing::write_bytes(folder / ("README " + std::to_string(n)), "");
  EXPECT_TRUE(export_file_path(folder.path(), u"README").empty());
}

TEST_F(MainViewOpen, AnAttachmentOpensAsAPrivateCopyInItsOwnFolder) {
  MainView::EditorSlot& slot = show({{"report", "report-1.pdf", "%PDF-1.4 report"}});
  view->open_attachment(slot.id, AttachmentRef::file(u"report", u"attachments/report-1.pdf"));
  // The folder comes from the stored file, the file name from the display name. Two attachments
  // with equal names therefore do not meet in one folder.
  const fs::path copy = copies() / "report-1" / "report.pdf";
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].first, copy.string());
  EXPECT_EQ(launched[0].second, "application/pdf");
  EXPECT_EQ(testing::read_bytes(copy), "%PDF-1.4 report");
  // Only the owner may read the copy or enter the folder that holds it.
  EXPECT_EQ(mode_of(copy), 0600u);
  EXPECT_EQ(mode_of(copies()), 0700u);
  EXPECT_TRUE(shell.messages.empty());

  // The same attachment is opened again while its first copy is still on disk. The launcher now
  // answers false, and the view has to turn that into a message.
  has_app = false;
  view->open_attachment(slot.id, AttachmentRef::file(u"report", u"attachments/report-1.pdf"));
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].caption, u"Wrenfolio");
  EXPECT_EQ(shell.messages[0].text, u"The system has no app to open this file.");
  EXPECT_FALSE(shell.messages[0].flag);

  // This reference has no entry in the package, so the failure comes from the missing file and not
  // from the launcher. Its message carries the flag that the one before did not.
  view->open_attachment(slot.id, AttachmentRef::file(u"gone", u"attachments/gone-9.pdf"));
  ASSERT_EQ(shell.messages.size(), 2u);
  EXPECT_EQ(shell.messages[1].text, u"The file of this attachment is missing.");
  EXPECT_TRUE(shell.messages[1].flag);
}

// Covers refusal by kind of file and by content: "run" has no extension, so only its bytes can
// give it away. "x.pdf" holds the same bytes, yet its extension sends it to the viewer for PDF
// files.
TEST_F(MainViewOpen, ProgramsAreNeverHandedToTheirDefaultApp) {
  // The literal is split after \x7f because the E that follows is a hexadecimal digit and would be
  // read as part of the escape. Seven bytes and 57 zeros make 64.
  const std::string elf = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(57, '\0');
  MainView::EditorSlot& slot =
      show({{"tool.sh", "tool-1.sh", "#!/bin/sh\ntouch /tmp/pwned\n"},
            {"setup.exe", "setup-1.exe", "MZ\x90"},
            {"app.desktop", "app-1.desktop", "[Desktop Entry]\nExec=sh\n"},
            {"lib.jar", "lib-1.jar", "PK\x03\x04"},
            {"run", "run-1", elf},
            {"x.pdf", "x-1.pdf", elf}});
  struct Case {
    std::u16string name, path;
    bool refused;
  };
  const Case cases[] = {
      {u"tool.sh", u"attachments/tool-1.sh", true},
      {u"setup.exe", u"attachments/setup-1.exe", true},
      {u"app.desktop", u"attachments/app-1.desktop", true},
      {u"lib.jar", u"attachments/lib-1.jar", true},
      {u"run", u"attachments/run-1", true},
      // Named a PDF, it goes to a PDF viewer, which does not run it.
      {u"x.pdf", u"attachments/x-1.pdf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.name));
    // Both records are emptied for each row, so the counts below belong to that row alone.
    launched.clear();
    shell.messages.clear();
    const AttachmentRef ref = AttachmentRef::file(c.name, c.path);
    view->open_attachment(slot.id, ref);
    // Builds the path from the same stem and name rules that the view's copies follow, so the
    // check below looks where a copy would have been.
    const fs::path copy = copies() / to_utf8(ref.stem()) / to_utf8(attachment_file_name(ref));
    if (c.refused) {
      EXPECT_TRUE(launched.empty());
      ASSERT_EQ(shell.messages.size(), 1u);
      EXPECT_EQ(shell.messages[0].text, kNoPrograms);
      // A refused program leaves no copy behind, not just no launch.
      EXPECT_FALSE(fs::exists(copy));
    } else {
      ASSERT_EQ(launched.size(), 1u);
      EXPECT_EQ(launched[0].second, "application/pdf");
    }
  }
}

TEST_F(MainViewOpen, AProtectedNotesFilesStayInside) {
  MainView::EditorSlot& slot = show({{"report", "report-1.pdf", "%PDF-1.4"}});
  // Set by hand on a note that is stored unprotected, which is enough to exercise the refusal
  // without a password.
  slot.unlocked_protected = true;
  view->open_attachment(slot.id, AttachmentRef::file(u"report", u"attachments/report-1.pdf"));
  EXPECT_TRUE(launched.empty());
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].text, kStayInside);
  // The whole folder is absent, so the refusal comes before anything is written out in the clear.
  EXPECT_FALSE(fs::exists(copies() / "report-1"));
  std::u16string reason;
  EXPECT_FALSE(view->can_export_attachments(&reason));
  EXPECT_EQ(reason,
            u"The attachments of a password-protected note stay inside Wrenfolio. Remove the "
            u"password first.");
  // Put back before TearDown closes the view, as the stored note is not a protected one.
  slot.unlocked_protected = false;
}

// Runs three exports into one folder: one that succeeds, one that finds every name for an image
// taken, and one that is cancelled. The folder is opened after the first only, which is why uris
// stays at one entry.
TEST_F(MainViewOpen, ExportAttachmentsNumbersEqualNamesAndOpensTheFolder) {
  show({{"image.png", "image-1.png", "one"}, {"image.png", "image-2.png", "two"}, {"", "x-3.bin", "three"}});
  chosen = target.path();
  ASSERT_TRUE(view->can_export_attachments(nullptr));
  view->export_attachments();
  EXPECT_EQ(picked_title, u"Export Attachments…");
  // Files are written in the order of the attachments, so the first "image.png" keeps the plain
  // name and the second gets the number.
  EXPECT_EQ(testing::read_bytes(target / "image.png"), "one");
  EXPECT_EQ(testing::read_bytes(target / "image 2.png"), "two");
  // Without a name the stored file names the copy.
  EXPECT_EQ(testing::read_bytes(target / "x-3.bin"), "three");
  ASSERT_EQ(uris.size(), 1u);
  EXPECT_EQ(uris[0], to_utf16("file://" + target.path().string()));
  EXPECT_TRUE(shell.messages.empty());

  // Every name taken: reported, nothing written over.
  for (int n = 3; n <= 999; ++n) testing::write_bytes(target / ("image " + std::to_string(n) + ".png"), "");
  // The first run left "image.png" and "image 2.png", and the loop added 3 to 999, so both images
  // fail now.
  view->export_attachments();
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].caption, u"Export Attachments…");
  // Searches for the part about the image, as the message may hold more than that.
  EXPECT_NE(shell.messages[0].text.find(u"image.png: every name up to \"image 999.png\" is taken"),
            std::u16string::npos);
  EXPECT_EQ(testing::read_bytes(target / "image.png"), "one");
  EXPECT_EQ(uris.size(), 1u);

  chosen.clear();  // cancelled
  view->export_attachments();
  EXPECT_EQ(uris.size(), 1u);
}

TEST_F(MainViewOpen, ExportAttachmentsRefusalsSayWhy) {
  std::u16string reason;
  view = std::make_unique<MainView>(1);
  EXPECT_FALSE(view->can_export_attachments(&reason));
  EXPECT_EQ(reason, u"No note is open.");
  // The empty view is destroyed before show() makes its own, so that two views do not exist at
  // once.
  view.reset();
  show({});
  EXPECT_FALSE(view->can_export_attachments(&reason));
  EXPECT_EQ(reason, u"This note has no attachments.");
}

// Plays the user's part in the sheet: the test fills in the values and calls the completion
// callback that the shell recorded. It goes through saving, a read-only visit and a visit by way
// of accessibility.
TEST_F(MainViewOpen, NestedNotesOpenInASheetAndSaveWithoutTrailingBreaks) {
  MainView::EditorSlot& slot = show({});
  editor::Editor& ed = *slot.editor;
  // Puts the caret at the end of the text, with nothing selected, so that the insertion replaces
  // nothing.
  ed.select(ed.text_length(), ed.text_length());
  view->insert_nested_note();
  // The form arrives from the event loop and not within the call, so the loop has to run until the
  // shell has recorded it.
  ASSERT_TRUE(testing::loop_until([&] { return !shell.form_specs.empty(); }));
  const DialogSpec& spec = shell.form_specs.back();
  EXPECT_EQ(spec.title, u"Note");
  EXPECT_EQ(spec.ok_text, u"Save");
  EXPECT_EQ(spec.focus_key, "text");
  DialogValues values;
  values.fields = spec.fields;
  // Ends in two kinds of line break, "\n" and "\r\n". Both are cut on saving, so the block holds
  // just "Inner text".
  values.set_text("text", u"Inner text\n\r\n");
  shell.form_done.back()(DialogResult::ok, values);
  const auto& blocks = ed.blocks();
  const auto embed = std::find_if(blocks.begin(), blocks.end(), [](const core::dialect::Block& b) {
    return b.kind == core::dialect::BlockKind::embed && b.embed_kind == core::dialect::EmbedKind::note;
  });
  ASSERT_NE(embed, blocks.end());
  EXPECT_EQ(embed->code_text(), u"Inner text");
  // Blocks are addressed by position. The index stays good because nothing below adds or removes a
  // block.
  const auto index = static_cast<std::int32_t>(embed - blocks.begin());

  // Read-only: one close button, and nothing is written.
  ed.set_read_only(true);
  view->open_nested_note(slot.id, index);
  const DialogSpec& read_only = shell.form_specs.back();
  EXPECT_TRUE(read_only.close_only);
  values.fields = read_only.fields;
  EXPECT_EQ(values.text("text"), u"Inner text");
  values.set_text("text", u"changed");
  // Answers ok with changed text, although the sheet offers only a close button, so it is the
  // read-only state that has to keep the block as it was.
  shell.form_done.back()(DialogResult::ok, values);
  EXPECT_EQ(ed.blocks()[static_cast<std::size_t>(index)].code_text(), u"Inner text");
  ed.set_read_only(false);

  // Invoked through accessibility: the nested note opens again.
  const std::size_t forms = shell.form_specs.size();
  view->accessibility_invoke_attachment(index);
  EXPECT_TRUE(testing::loop_until([&] { return shell.form_specs.size() == forms + 1; }));
}

TEST_F(MainViewOpen, AnInvokedAttachmentBlockOpensItsFile) {
  MainView::EditorSlot& slot = show({{"report", "report-1.pdf", "%PDF-1.4"}});
  const auto& blocks = slot.editor->blocks();
  std::int32_t index = -1;
  // Finds the attachment by its run and not by a fixed position, so the test does not depend on
  // how the body is split into blocks. The note has one attachment, so one block matches.
  for (std::size_t i = 0; i < blocks.size(); ++i)
    for (const auto& run : blocks[i].inline_text.runs)
      if (run.attachment) index = static_cast<std::int32_t>(i);
  ASSERT_GE(index, 0);
  view->accessibility_invoke_attachment(index);
  // The invocation is carried out later, from the event loop, so the launch cannot be checked
  // straight after the call.
  ASSERT_TRUE(testing::loop_until([&] { return !launched.empty(); }));
  EXPECT_EQ(launched[0].first, (copies() / "report-1" / "report.pdf").string());
  view->accessibility_invoke_attachment(999);  // no such block: nothing
}

// ---- Notes dragged out ----

class NoteDrag : public MainViewOpen {
 protected:
  // Where the store keeps its packages; build_payload reads from here by note id.
  fs::path notes_folder() const { return fs::path(to_utf8(app_data_dir())) / "notes"; }
  // Writes the title into the metadata after the note is created. Returns the id, which protect()
  // and the payload calls take.
  std::string titled(const std::string& title, const std::string& body) {
    const std::string id = create_note(body);
    change_elsewhere(id, [&](core::NotePackage& p) {
      p.meta.title = title;
      // The payload test expects "Pack light" as the subtitle and not this text, so what is
      // written here does not reach the drag.
      p.meta.snippet = "snippet of " + title;
    });
    return id;
  }
  // Stores the note as protected, its text only in (stand-in) ciphertext.
  void protect(const std::string& id) {
    change_elsewhere(id, [](core::NotePackage& p) {
      p.meta.lock = core::LockInfo{};
      p.content_enc = "ciphertext";
      p.markdown.reset();
    });
  }
};

// Five ids go in and three files come out, in the order given: an id that is no valid name and one
// that does not exist are left out and logged without stopping the others.
TEST_F(NoteDrag, EachNoteGivesAFileAndTheUnprotectedOnesText) {
  const std::string a = titled("Trip", "# Trip\nPack *light*\n");
  const std::string b = titled("Trip", "# Trip\nSecond\n");
  const std::string locked = titled("Secret", "hidden\n");
  protect(locked);
  const fs::path share = new_share_folder();
  const notedrag::Payload payload =
      notedrag::build_payload({a, "../escape", b, "missing-id", locked}, notes_folder(), share);

  ASSERT_EQ(payload.files.size(), 3u);
  EXPECT_EQ(payload.files[0], share / "Trip.wrenfolio");
  // Two notes share a title, so the second file is numbered. The protected note is filed under a
  // fixed name, which keeps "Secret" out of the file name.
  EXPECT_EQ(payload.files[1], share / "Trip 2.wrenfolio");
  EXPECT_EQ(payload.files[2], share / "Locked Note.wrenfolio");
  for (const fs::path& file : payload.files) EXPECT_EQ(mode_of(file), 0600u) << file;
  EXPECT_EQ(mode_of(share), 0700u);
  // The file is the stored package, zipped; a protected one stays encrypted.
  auto unzipped = core::import_package_zip(testing::read_bytes(payload.files[2]));
  ASSERT_TRUE(unzipped.ok()) << unzipped.error();
  EXPECT_EQ(unzipped.value(), stored(locked));
  auto first = core::import_package_zip(testing::read_bytes(payload.files[0]));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), stored(a));

  // Notes are joined by two line breaks on top of the one that ends the first, hence three in a
  // row. The plain text loses the Markdown marks; the Markdown keeps them.
  EXPECT_EQ(payload.text, u"Trip\nPack light\n\n\nTrip\nSecond\n");
  EXPECT_EQ(payload.markdown, "# Trip\nPack *light*\n\n\n# Trip\nSecond\n");
  // The rich text holds the first note but not the second, unlike the two joined forms above.
  EXPECT_NE(payload.rtf.find("Pack"), std::string::npos);
  EXPECT_EQ(payload.rtf.find("Second"), std::string::npos);
  EXPECT_EQ(payload.title, u"Trip");
  EXPECT_EQ(payload.subtitle, u"Pack light");  // the store's own snippet

  const std::string log = log_text();
  EXPECT_NE(log.find("note drag: ../escape: invalid note id: ../escape"), std::string::npos) << log;
  EXPECT_NE(log.find("note drag: missing-id: "), std::string::npos) << log;
  // Keeps the ids as they were passed, in order, so a caller can report them.
  EXPECT_EQ(payload.left_out, (std::vector<std::string>{"../escape", "missing-id"}));
}

// The Markdown a drag offers counts what it could not carry of every note in it, protected
// ones (which give no Markdown) aside, so the drop can be told once.
TEST_F(NoteDrag, ItsMarkdownCountsWhatItLeftOut) {
  const std::string mixed =
      titled("Mixed", "```wrenfolio-chart c1\n{}\n```\n\n```wrenfolio-math m1\nx\n```\n");
  const std::string charted = titled("Charted", "```wrenfolio-chart c2\n{}\n```\n");
  const std::string plain = titled("Plain", "words\n");
  const std::string locked = titled("Secret", "```wrenfolio-math m2\ny\n```\n");
  protect(locked);
  using core::exp::Loss;
  // Sums by kind over the notes: "Mixed" and "Charted" have one chart each, which makes 2, and
  // "Mixed" has one formula. The formula in the protected note does not count. The empty share
  // folder means no files are asked for.
  EXPECT_EQ(
      notedrag::build_payload({mixed, plain, charted, locked}, notes_folder(), {}).markdown_lost,
      (std::vector<core::exp::LeftOut>{{Loss::chart, 2}, {Loss::formula, 1}}));
  EXPECT_TRUE(notedrag::build_payload({plain, locked}, notes_folder(), {}).markdown_lost.empty());
}

TEST_F(NoteDrag, OnlyProtectedNotesGiveFilesAlone) {
  const std::string locked = titled("Secret", "hidden\n");
  protect(locked);
  const auto payload = notedrag::build_payload({locked}, notes_folder(), new_share_folder());
  EXPECT_EQ(payload.files.size(), 1u);
  EXPECT_TRUE(payload.text.empty());
  EXPECT_TRUE(payload.markdown.empty());
  EXPECT_TRUE(payload.rtf.empty());
  // With no readable note in the drag, the title falls back to the same fixed name as the file.
  EXPECT_EQ(payload.title, u"Locked Note");
  // Without a share folder there are no files, and text still comes.
  const std::string plain = titled("Plain", "words\n");
  const auto text_only = notedrag::build_payload({plain}, notes_folder(), {});
  EXPECT_TRUE(text_only.files.empty());
  EXPECT_EQ(text_only.text, u"words\n");
}

TEST(NoteDragImage, TitlesAreCutByWholeCharactersWithAnEllipsis) {
  // A line break is drawn as a space; a title just too long ends in "…".
  EXPECT_EQ(notedrag::clipped_text(u"Two\nlines", 800, 14, 212), "Two lines");
  std::u16string long_title(60, u'W');
  const std::string cut = notedrag::clipped_text(long_title, 800, 14, 212);
  // The ellipsis takes three bytes in UTF-8. The assertion stops the test before size() - 3 could
  // wrap around on a shorter result.
  ASSERT_GE(cut.size(), 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
  // W takes one byte, so fewer than 60 bytes before the ellipsis means that letters were really
  // dropped.
  EXPECT_LT(cut.size() - 3, 60u);
  const std::string cjk = notedrag::clipped_text(std::u16string(60, u'漢'), 800, 14, 212);
  // This character takes three bytes in UTF-8, so a cut at an arbitrary byte would leave a broken
  // sequence and fail the validation.
  EXPECT_TRUE(g_utf8_validate(cjk.data(), static_cast<gssize>(cjk.size()), nullptr));
  EXPECT_EQ(cjk.substr(cjk.size() - 3), "\u2026");
  EXPECT_EQ(notedrag::clipped_text(u"", 800, 14, 212), "");
}

TEST(NoteDragImage, ACardWithTitleAndARedBadgeForSeveralNotes) {
  for (const double scale : {1.0, 2.0}) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "scale " << scale << (dark ? " dark" : " light"));
      auto image = notedrag::make_drag_image(u"Trip plan", u"3 notes", 3, dark, scale);
      ASSERT_TRUE(image);
      // The size is 249 by 63 at scale 1 and grows with the scale, to 498 by 126 at 2. Points
      // below are given in unscaled units and multiplied by at().
      EXPECT_EQ(image->width(), static_cast<int>(249 * scale));
      EXPECT_EQ(image->height(), static_cast<int>(63 * scale));
      const auto at = [&](double x, double y) {
        return pixel(*image, static_cast<int>(x * scale), static_cast<int>(y * scale));
      };
      // The card's fill, premultiplied at alpha 0xF5, and nothing above it left of the badge.
      EXPECT_EQ(at(120, 58) >> 24, 0xF5u);
      EXPECT_EQ(at(5, 4), 0u);
      // The badge is red at its left part, its digit white in its middle.
      EXPECT_EQ(at(230, 11), 0xFFFF3B30u);
      EXPECT_EQ(at(245, 5), 0xFFFF3B30u);
      bool white = false;
      // Looks at the green channel, as red is full in both colours: the badge has 0x3B there and
      // white has 0xFF. Steps of 0.5 visit each device pixel at scale 2, and one bright pixel is
      // enough.
      for (double x = 232; x < 244; x += 0.5) white |= ((at(x, 11) >> 8) & 0xFF) > 0xC0;
      EXPECT_TRUE(white);
      // Title ink: darker than the card (light) or lighter (dark) somewhere along its line.
      bool ink = false;
      for (double x = 14; x < 80; x += 0.5) {
        const std::uint32_t px = at(x, 25);
        const std::uint32_t g = (px >> 8) & 0xFF;
        ink |= dark ? g > 0x80 : g < 0x80;
      }
      EXPECT_TRUE(ink);
      // Copied row by row because a row of the pixmap may be longer than its visible pixels; the
      // frame's rows are packed.
      const gfx::Pixmap p = image->pixmap();
      testing::Frame frame;
      frame.width = p.width;
      frame.height = p.height;
      frame.pixels.resize(static_cast<std::size_t>(p.width) * p.height);
      for (int y = 0; y < p.height; ++y)
        std::memcpy(&frame.pixels[static_cast<std::size_t>(y) * p.width], p.pixels + y * p.row_bytes,
                    static_cast<std::size_t>(p.width) * 4);
      frame.save(std::string("drag_image_") + (dark ? "dark" : "light") + "_" +
                 std::to_string(static_cast<int>(scale)));
    }
  }
  // One note: no badge.
  auto single = notedrag::make_drag_image(u"Only", u"", 1, false, 1);
  // The same point was badge red for three notes. Here it is fully transparent.
  EXPECT_EQ(pixel(*single, 245, 5), 0u);
}

}  // namespace
}  // namespace wren
