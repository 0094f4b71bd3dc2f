// Attachments opened in their default app for real: the desktop's own lookup of the handler in
// a private XDG data and config folder, whose handler records the arguments it was given.
#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "foundation/text.hpp"
#include "main_view_notes_fixture.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {

namespace fs = std::filesystem;

// Set up before main and read once at once, as the toolkit keeps the first answer.
struct Desktop {
  fs::path root;
  fs::path record;
  Desktop() {
    std::string pattern = (fs::temp_directory_path() / "wren-desktop-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    record = root / "argv.txt";
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "config");
    const fs::path recorder = root / "recorder.sh";
    std::ofstream(recorder) << "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$@\"; } >> '"
                            << record.string() << ".part' && mv '" << record.string()
                            << ".part' '" << record.string() << "'\n";
    fs::permissions(recorder, fs::perms(0700));
    std::ofstream(root / "data" / "applications" / "wren-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %f\nMimeType=application/pdf;application/x-shellscript;\n";
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\napplication/pdf=wren-recorder.desktop\n"
           "application/x-shellscript=wren-recorder.desktop\n";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // GLib reads them once: the data folder of the tests unsets XDG_DATA_HOME later.
    g_get_user_data_dir();
    g_get_user_config_dir();
  }
  ~Desktop() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
} desktop;

class AttachmentOpen : public MainViewNotes {
 protected:
  void SetUp() override {
    MainViewNotes::SetUp();
    ::setenv("XDG_RUNTIME_DIR", "", 1);
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  }
  void TearDown() override {
    view.reset();
    MainViewNotes::TearDown();
  }
  testing::TempFolder cache;
  std::unique_ptr<MainView> view;
};

TEST_F(AttachmentOpen, TheDefaultAppGetsThePathAsOneArgumentAndProgramsAreNotRun) {
  const std::string name = "a; $(touch pwned) `x`.pdf";
  const std::string id = create_note("Files\n");
  change_elsewhere(id, [&](core::NotePackage& p) {
    for (const auto& [entry_name, file, bytes] :
         {std::tuple<std::string, std::string, std::string>{name, "report-1.pdf", "%PDF-1.4\n"},
          {"tool.sh", "tool-1.sh", "#!/bin/sh\necho run\n"}}) {
      core::AttachmentEntry entry;
      entry.file = "attachments/" + file;
      entry.name = entry_name;
      p.meta.attachments[NoteAttachments::id_of(file)] = entry;
      p.files[entry.file] = bytes;
    }
  });
  view = std::make_unique<MainView>(1);
  view->set_size(1100, 600, 1);
  MainView::EditorSlot& slot = open(*view, id);

  view->open_attachment(slot.id, core::dialect::AttachmentRef::file(u"tool.sh", u"attachments/tool-1.sh"));
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].text,
            u"Wrenfolio does not open programs. Use Export Attachments… to save this file.");

  view->open_attachment(slot.id,
                        core::dialect::AttachmentRef::file(to_utf16(name), u"attachments/report-1.pdf"));
  ASSERT_TRUE(testing::loop_until([] { return fs::exists(desktop.record); }))
      << (shell.messages.size() > 1 ? to_utf8(shell.messages[1].text) : std::string("no message"));
  const fs::path copy = cache / "Wrenfolio" / "tmp" / "Wrenfolio" / "report-1" / name;
  // One invocation (the script's was refused), with one argument: the copy's path.
  EXPECT_EQ(testing::read_bytes(desktop.record), "1\n" + copy.string() + "\n");
  EXPECT_EQ(shell.messages.size(), 1u);
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

}  // namespace
}  // namespace wren
