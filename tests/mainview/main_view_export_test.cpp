#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/dialect/parse.hpp"
#include "core/dialect/plain_text.hpp"
#include "core/store/note_lock.hpp"
#include "core/store/note_zip.hpp"
#include "export/desktop.hpp"
#include "foundation/base64.hpp"
#include "export/page_setup.hpp"
#include "export/share_folder.hpp"
#include "foundation/files.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "main_view_notes_fixture.hpp"
#include "support/main_loop.hpp"
#include "support/temp_folder.hpp"
#include "web/fake_backend.hpp"
#include "web/host.hpp"

namespace wren {
namespace {

namespace fs = std::filesystem;
using core::exp::Format;

// What the scripted save dialog was offered.
struct Offer {
  std::vector<Format> formats;
  Format default_format = Format::text;
  std::u16string name;
};

class MainViewExport : public MainViewNotes {
 protected:
  void SetUp() override {
    MainViewNotes::SetUp();
    // Shares go under the temporary folder of the runtime folder: a private one per test.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_runtime = old;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    export_testing::script_reveal([this](const fs::path& p) { revealed.push_back(p); });
    export_testing::script_replace([this](const fs::path& p) {
      asked.push_back(p);
      return replace;
    });
  }
  void TearDown() override {
    pdf_testing::on_writer(nullptr);
    export_testing::script_save_dialog(nullptr);
    export_testing::script_reveal(nullptr);
    export_testing::script_replace(nullptr);
    export_testing::script_print_dialog(nullptr);
    mainview_testing::script_popup(nullptr);
    set_printer_hooks({});
    if (old_runtime)
      ::setenv("XDG_RUNTIME_DIR", old_runtime->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    MainViewNotes::TearDown();
  }
  // A PDF is drawn and written on a worker; its answer comes back through this thread's loop.
  bool until_revealed(std::size_t count) {
    return testing::loop_until([&] { return revealed.size() >= count; });
  }
  // Every file is written on the export worker: `start` begins an export or share, and its
  // answer (the file revealed or shared, or a message) comes back through this thread's loop.
  bool answered(const std::function<void()>& start) {
    auto answers = [&] { return revealed.size() + shell.messages.size() + shell.shares.size(); };
    const std::size_t before = answers();
    start();
    return testing::loop_until([&] { return answers() > before; });
  }
  // The save dialog answers with `typed` and `format`, or cancels when `typed` is empty.
  void answer_save(fs::path typed, Format format) {
    export_testing::script_save_dialog([this, typed, format](const std::vector<Format>& formats,
                                                             Format def, const std::u16string& name,
                                                             fs::path& path, Format& chosen) {
      offers.push_back({formats, def, name});
      if (typed.empty()) return false;
      path = typed;
      chosen = format;
      return true;
    });
  }
  // The share menu answers `choice` and remembers what it offered.
  void answer_menu(std::int32_t choice) {
    mainview_testing::script_popup(
        [this, choice](const std::vector<MenuItem>& items, std::int32_t, std::int32_t) {
          menu = items;
          return choice;
        });
  }
  std::string protected_note(const std::string& body) {
    const std::string id = create_note(body);
    on_store([&](core::NoteStore& store) {
      auto locked = core::crypto::lock_note(store.load(id).value(), u"pw", 1000);
      ASSERT_TRUE(locked.ok()) << locked.error();
      ASSERT_TRUE(store.save(std::move(locked).value(), 0).ok());
    });
    return id;
  }
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempFolder runtime{"/dev/shm"};  // in memory, as a session's is
  testing::TempFolder out;
  std::optional<std::string> old_runtime;
  std::vector<Offer> offers;
  std::vector<fs::path> revealed;
  std::vector<fs::path> asked;
  bool replace = false;
  std::vector<MenuItem> menu;
};

TEST_F(MainViewExport, TheRememberedFormatPicksTheDialogsDefault) {
  const std::string id = create_note("Trip\n\nbody\n");
  auto view = loaded_view();
  open(*view, id);
  answer_save({}, Format::text);
  struct Case {
    const char* kept;
    Format def;
    const char16_t* name;
  } cases[] = {
      {"docx", Format::docx, u"Trip.docx"},   {"rtfd", Format::text, u"Trip.txt"},
      {"doc", Format::text, u"Trip.txt"},     {"Markdown", Format::text, u"Trip.txt"},
      {"nonsense", Format::text, u"Trip.txt"}, {"markdown", Format::markdown, u"Trip.md"},
  };
  for (const Case& c : cases) {
    set_setting_string("wren_export_format", c.kept);
    view->export_dialog(false);
    ASSERT_FALSE(offers.empty());
    EXPECT_EQ(offers.back().formats.size(), 12u);
    EXPECT_EQ(offers.back().default_format, c.def) << c.kept;
    EXPECT_EQ(offers.back().name, c.name) << c.kept;
    // A cancel writes nothing, the setting included.
    EXPECT_EQ(setting_string("wren_export_format", ""), c.kept);
  }
  // The Markdown export offers Markdown alone and neither reads nor writes the setting.
  set_setting_string("wren_export_format", "docx");
  answer_save(out / "Trip", Format::markdown);
  ASSERT_TRUE(answered([&] { view->export_dialog(true); }));
  EXPECT_EQ(offers.back().formats, std::vector<Format>{Format::markdown});
  EXPECT_EQ(offers.back().name, u"Trip.md");
  EXPECT_EQ(setting_string("wren_export_format", ""), "docx");
  EXPECT_EQ(testing::read_bytes(out / "Trip.md"), "Trip\n\nbody\n");
  EXPECT_EQ(revealed, std::vector<fs::path>{out / "Trip.md"});
  EXPECT_EQ(count(log_text(), "notes: export markdown -> " + (out / "Trip.md").string()), 1u);
  EXPECT_TRUE(shell.messages.empty());
}

TEST_F(MainViewExport, BundlesEndInTheirExtensionAndAreNeverReplacedUnasked) {
  const std::string id = create_note("Trip\n");
  auto view = loaded_view();
  open(*view, id);
  struct Case {
    const char* typed;
    const char* written;
  } cases[] = {
      {"Trip", "Trip.textbundle"},
      {"Other.textbundle", "Other.textbundle"},
      {"Caps.TEXTBUNDLE", "Caps.TEXTBUNDLE.textbundle"},
  };
  for (const Case& c : cases) {
    answer_save(out / c.typed, Format::textbundle_markdown);
    ASSERT_TRUE(answered([&] { view->export_dialog(false); }));
    EXPECT_TRUE(fs::exists(out / c.written / "info.json")) << c.typed;
    EXPECT_EQ(setting_string("wren_export_format", ""), "textbundle-markdown");
  }
  EXPECT_TRUE(asked.empty());  // none existed yet

  // "Trip" now ends as an existing bundle: the question comes, and Cancel writes nothing.
  testing::write_bytes(out / "Trip.textbundle/info.json", "mine");
  set_setting_string("wren_export_format", "text");
  answer_save(out / "Trip", Format::textbundle_markdown);
  view->export_dialog(false);
  EXPECT_EQ(asked, std::vector<fs::path>{out / "Trip.textbundle"});
  EXPECT_EQ(testing::read_bytes(out / "Trip.textbundle/info.json"), "mine");
  EXPECT_EQ(setting_string("wren_export_format", ""), "textbundle-markdown");
  replace = true;
  ASSERT_TRUE(answered([&] { view->export_dialog(false); }));
  EXPECT_NE(testing::read_bytes(out / "Trip.textbundle/info.json"), "mine");
  // A name typed whole was asked about by the chooser itself.
  asked.clear();
  answer_save(out / "Other.textbundle", Format::textbundle_markdown);
  ASSERT_TRUE(answered([&] { view->export_dialog(false); }));
  EXPECT_TRUE(asked.empty());
}

// A PNG of w × h pixels of one colour, 0xAARRGGBB.
std::string solid_png(int w, int h, std::uint32_t bgra) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) std::memcpy(&px[i], &bgra, 4);
  std::string out;
  EXPECT_TRUE(encode_png(px, w, h, out));
  return out;
}

core::att::New picture(const std::string& id, core::AttachmentKind kind, std::string bytes) {
  core::att::New a;
  a.id = id;
  a.entry.kind = kind;
  a.entry.file = "attachments/" + id + ".png";
  a.entry.name = id + ".png";
  a.entry.type = "image/png";
  a.bytes = std::move(bytes);
  return a;
}

// Pixels of the PDF's first page as poppler draws it at 72 dots per inch, counted by colour.
int pixels_like(const fs::path& pdf, const fs::path& folder, std::uint8_t r, std::uint8_t g,
                std::uint8_t b) {
  const std::string command =
      "pdftoppm -r 72 -f 1 -l 1 -png '" + pdf.string() + "' '" + (folder / "page").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  fs::path page;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".png") page = e.path();
  std::int32_t w = 0, h = 0;
  std::vector<std::uint8_t> px;
  bool alpha = false;
  if (page.empty() || !decode_image(testing::read_bytes(page), w, h, px, alpha)) {
    ADD_FAILURE() << "no page drawn from " << pdf;
    return 0;
  }
  int n = 0;
  for (std::size_t i = 0; i + 3 < px.size(); i += 4)
    if (std::abs(px[i + 2] - r) < 8 && std::abs(px[i + 1] - g) < 8 && std::abs(px[i] - b) < 8) ++n;
  return n;
}

// The window's thread lays a PDF out and goes on: the pages are drawn and the file written on
// another thread while this one's loop turns, from what the layout took of the note; closing
// the note meanwhile takes nothing from the file, and a file that cannot be written is told.
TEST_F(MainViewExport, APdfIsDrawnAndWrittenWhileTheWindowsThreadGoesOn) {
  const std::string id = create_note("Held\n\n![photo](attachments/photo.png)\n");
  struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::vector<std::thread::id> writers;
  };
  auto gate = std::make_shared<Gate>();  // the worker may still hold it when a check fails
  // Held until the test opens it; the limit makes a writer on this thread fail, not hang.
  pdf_testing::on_writer([gate] {
    std::unique_lock held(gate->lock);
    gate->writers.push_back(std::this_thread::get_id());
    gate->opened.wait_for(held, std::chrono::seconds(5), [&] { return gate->open; });
  });
  auto open_gate = [gate] {
    std::lock_guard held(gate->lock);
    gate->open = true;
    gate->opened.notify_all();
  };
  auto writers = [gate] {
    std::lock_guard held(gate->lock);
    return gate->writers;
  };
  {
    auto view = loaded_view();
    MainView::EditorSlot& slot = open(*view, id);
    slot.attachments->add(
        picture("photo", core::AttachmentKind::image, solid_png(200, 120, 0xFF2050D0)));
    slot.editor->attachments_changed(slot.attachments.get());
    answer_save(out / "Held.pdf", Format::pdf);
    view->export_dialog(false);
    ASSERT_TRUE(testing::loop_until([&] { return !writers().empty(); }));
    EXPECT_NE(writers().front(), std::this_thread::get_id());
    EXPECT_FALSE(fs::exists(out / "Held.pdf"));
    EXPECT_TRUE(revealed.empty());
    EXPECT_TRUE(shell.messages.empty());
  }  // the note's view, its store and its pictures go while the PDF is held
  open_gate();
  ASSERT_TRUE(testing::loop_until([&] { return fs::exists(out / "Held.pdf"); }));
  testing::TempFolder pages;
  EXPECT_GT(pixels_like(out / "Held.pdf", pages.path(), 0x20, 0x50, 0xD0), 150 * 90);
  EXPECT_TRUE(revealed.empty()) << "the view that asked is gone";
  EXPECT_TRUE(shell.messages.empty());

  // Into a folder that is not there: nothing written, and the person is told why.
  auto view = loaded_view();
  open(*view, id);
  answer_save(out / "missing" / "Held.pdf", Format::pdf);
  view->export_dialog(false);
  ASSERT_TRUE(testing::loop_until([&] { return !shell.messages.empty(); }));
  EXPECT_EQ(shell.messages[0].caption, u"Export");
  EXPECT_EQ(shell.messages[0].text, u"“Held.pdf” could not be saved: " +
                                        core::failure_cause(ENOENT) + u".");
  EXPECT_FALSE(fs::exists(out / "missing"));
  EXPECT_EQ(writers().size(), 2u);
  pdf_testing::on_writer(nullptr);
}

// Every other file is written on the same worker, from what the note held when it was asked
// for: its view, store and pictures may go meanwhile; the answer comes back to this thread.
TEST_F(MainViewExport, EveryFileIsWrittenOffTheWindowsThreadFromTheNoteAsItWasAsked) {
  const std::string id = create_note("Held\n\n![photo](attachments/photo.png)\n");
  const std::string png = solid_png(40, 30, 0xFF2050D0);
  // The note as each format carries it: its text, and its picture where the format holds one.
  auto carries_note = [&](Format format, const std::string& bytes) {
    if (format == Format::html_attachments)
      return bytes.find("Held") != std::string::npos &&
             bytes.find(core::to_base64(png)) != std::string::npos;
    auto members = core::read_package_zip(bytes);
    if (!members.ok()) return false;
    for (const auto& [name, content] : members.value())
      if (content.find("Held") != std::string::npos) return true;
    return false;
  };
  for (Format format : {Format::docx, Format::odt, Format::html_attachments}) {
    SCOPED_TRACE(core::exp::format_info(format).key);
    auto opened = std::make_shared<std::atomic<bool>>(false);
    auto writer = std::make_shared<std::atomic<bool>>(false);
    const std::thread::id here = std::this_thread::get_id();
    pdf_testing::on_writer([opened, writer, here] {
      *writer = std::this_thread::get_id() != here;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!*opened && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const fs::path file = out / ("Held." + core::narrow(core::exp::format_info(format).extension));
    {
      auto view = loaded_view();
      MainView::EditorSlot& slot = open(*view, id);
      slot.attachments->add(picture("photo", core::AttachmentKind::image, png));
      slot.editor->attachments_changed(slot.attachments.get());
      answer_save(file, format);
      view->export_dialog(false);
      EXPECT_FALSE(fs::exists(file));
    }  // the note's view, its store and its picture go while the file is held
    *opened = true;
    ASSERT_TRUE(testing::loop_until([&] { return fs::exists(file); }));
    EXPECT_TRUE(*writer) << "written on the window's thread";
    EXPECT_TRUE(carries_note(format, testing::read_bytes(file)));
    pdf_testing::on_writer(nullptr);
  }
  EXPECT_TRUE(revealed.empty()) << "the views that asked are gone";
  EXPECT_TRUE(shell.messages.empty());
}

TEST_F(MainViewExport, APdfShowsPicturesTheScreenNeverDrewAndNamesUnreadableOnes) {
  const std::string id =
      create_note("Pictures\n\n![photo](attachments/photo.png)\n\n![sketch](attachments/sk.png)\n");
  auto view = loaded_view();
  MainView::EditorSlot& slot = open(*view, id);  // never drawn: nothing decoded yet
  slot.attachments->add(
      picture("photo", core::AttachmentKind::image, solid_png(200, 120, 0xFF2050D0)));
  slot.attachments->add(
      picture("sk", core::AttachmentKind::drawing, solid_png(160, 100, 0xFF30A040)));
  slot.editor->attachments_changed(slot.attachments.get());
  ASSERT_TRUE(slot.attachments->images.empty());
  answer_save(out / "Pictures.pdf", Format::pdf);
  view->export_dialog(false);
  ASSERT_TRUE(testing::loop_until([&] { return !revealed.empty() || !shell.messages.empty(); }));
  ASSERT_TRUE(shell.messages.empty()) << core::narrow(shell.messages[0].text);
  ASSERT_TRUE(fs::exists(out / "Pictures.pdf"));
  testing::TempFolder pages;
  EXPECT_GT(pixels_like(out / "Pictures.pdf", pages.path(), 0x20, 0x50, 0xD0), 150 * 90);
  EXPECT_GT(pixels_like(out / "Pictures.pdf", pages.path(), 0x30, 0xA0, 0x40), 120 * 75);

  // A picture whose bytes are no image stops the export and is named.
  slot.attachments->add(picture("sk", core::AttachmentKind::drawing, "not a picture"));
  slot.attachments->images.clear();
  answer_save(out / "Broken.pdf", Format::pdf);
  view->export_dialog(false);
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].caption, u"Export");
  EXPECT_EQ(shell.messages[0].text,
            u"Cannot generate pdf\nThese pictures could not be read: sk.png");
  EXPECT_FALSE(fs::exists(out / "Broken.pdf"));

  // So do the formats that carry the pictures inside them.
  for (Format format : {Format::html_attachments, Format::docx, Format::odt}) {
    shell.messages.clear();
    answer_save(out / "Broken", format);
    ASSERT_TRUE(answered([&] { view->export_dialog(false); }));
    ASSERT_EQ(shell.messages.size(), 1u) << core::exp::format_info(format).key;
    EXPECT_EQ(shell.messages[0].text, u"These pictures could not be read: sk.png");
  }
  EXPECT_TRUE(revealed.size() == 1u);  // the first PDF only
}

TEST_F(MainViewExport, RefusalsAndLockedNotesWriteNothing) {
  const std::string id = create_note("Secret\n");
  auto view = loaded_view();
  MainView::EditorSlot& slot = open(*view, id);
  slot.unlocked_protected = true;  // a protected note open after its password
  answer_save(out / "Secret.html", Format::html_attachments);
  ASSERT_TRUE(answered([&] { view->export_dialog(false); }));
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].caption, u"Export");
  EXPECT_FALSE(fs::exists(out / "Secret.html"));
  EXPECT_EQ(setting_string("wren_export_format", ""), "html-attachments");
  EXPECT_TRUE(revealed.empty());

  slot.locked = true;
  std::u16string reason;
  EXPECT_FALSE(view->can_export(&reason));
  EXPECT_EQ(reason, u"This note is locked. Click it and enter its password first.");
  offers.clear();
  view->export_dialog(false);
  view->print_note();
  EXPECT_TRUE(offers.empty());
  EXPECT_EQ(view->shown_note_text(), u"Locked Note");
  core::exp::Source source;
  EXPECT_FALSE(view->export_source(source, nullptr));

  auto empty = std::make_unique<MainView>(2);
  EXPECT_FALSE(empty->can_export(&reason));
  EXPECT_EQ(reason, u"No note is open.");
}

TEST_F(MainViewExport, TheShownNoteIsAnExportSource) {
  const std::string id = create_note("");
  auto view = loaded_view();
  MainView::EditorSlot& slot = open(*view, id);
  core::exp::Source source;
  std::string note_id;
  ASSERT_TRUE(view->export_source(source, &note_id));
  EXPECT_EQ(note_id, id);
  EXPECT_EQ(source.title, u"***");
  EXPECT_TRUE(source.attachments_allowed);
  EXPECT_EQ(source.mime_type(u"attachments/none.png"), "application/octet-stream");
  EXPECT_EQ(source.file_name(u"attachments/none.png"), u"");
  EXPECT_EQ(source.data(u"attachments/none.png"), nullptr);
  ASSERT_TRUE(source.color);
  slot.unlocked_protected = true;
  ASSERT_TRUE(view->export_source(source, nullptr));
  EXPECT_FALSE(source.attachments_allowed);
  // Without a window to draw in, the pictures are skipped and the continuation runs now.
  int ran = 0;
  view->with_paper_pictures([&] { ++ran; }, u"Export");
  EXPECT_EQ(ran, 1);
}

TEST_F(MainViewExport, SelectedNotesShareAsFilesOfOneFolder) {
  const std::string a = create_note("Same\n");
  const std::string b = create_note("Same\n");
  const std::string c = create_note("Other\n");
  auto view = loaded_view();
  select(*view, {a, b, c});
  view->share_selected_notes(0);  // settle: nothing shown for an id outside the menu
  shell.shares.clear();
  shell.messages.clear();
  ASSERT_EQ(view->shown_slot(), nullptr);
  EXPECT_TRUE(view->can_share(nullptr));
  answer_menu(1);
  view->share_menu();
  ASSERT_EQ(menu.size(), 6u);
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_FALSE(menu[2].enabled);  // PDF
  EXPECT_FALSE(menu[4].enabled);  // HTML
  EXPECT_TRUE(menu[1].enabled && menu[3].enabled && menu[5].enabled);
  ASSERT_EQ(shell.shares.size(), 1u);
  EXPECT_EQ(shell.shares[0].title, u"Notes");
  ASSERT_EQ(shell.shares[0].paths.size(), 3u);
  const fs::path folder = fs::path(to_utf8(shell.shares[0].paths[0])).parent_path();
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Other.md", "Same 2.md", "Same.md"}));
  EXPECT_EQ(testing::read_bytes(folder / "Other.md"), "Other\n");
  // The share folder lives in our private temporary folder.
  struct stat st {};
  ASSERT_EQ(::lstat(folder.parent_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());

  // A protected note alone gives nothing to share.
  const std::string locked = protected_note("Hidden\n");
  select(*view, {locked, a});
  view->share_selected_notes(3);
  ASSERT_EQ(shell.shares.size(), 2u);
  EXPECT_EQ(shell.shares[1].paths.size(), 1u);
  EXPECT_EQ(shell.shares[1].title, u"Same");
  view->detail_selection({});
  select(*view, {locked, c});
  view->selected_ids = {locked};
  view->share_selected_notes(3);
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].caption, u"Share…");
  EXPECT_EQ(shell.messages[0].text, u"The selected notes could not be exported.");
  // The sharing dialog failing is said.
  view->selected_ids = {c};
  shell.share_result = false;
  view->share_selected_notes(5);
  EXPECT_EQ(shell.messages.back().text, u"The sharing dialog could not be opened.");
}

TEST_F(MainViewExport, AnOpenNoteIsSharedAloneAndItsHtmlFollowsItsProtection) {
  const std::string a = create_note("Open one\n");
  const std::string b = create_note("Another\n");
  auto view = loaded_view();
  MainView::EditorSlot& slot = open(*view, a);
  view->selected_ids = {a, b};
  answer_menu(3);
  ASSERT_TRUE(answered([&] { view->share_menu(); }));
  EXPECT_TRUE(menu[2].enabled && menu[4].enabled);
  ASSERT_EQ(shell.shares.size(), 1u);
  ASSERT_EQ(shell.shares[0].paths.size(), 1u);
  EXPECT_EQ(fs::path(to_utf8(shell.shares[0].paths[0])).filename(), "Open one.txt");
  EXPECT_EQ(shell.shares[0].title, u"Open one");

  slot.unlocked_protected = true;
  answer_menu(4);
  ASSERT_TRUE(answered([&] { view->share_menu(); }));
  ASSERT_EQ(shell.shares.size(), 2u);
  const fs::path html = to_utf8(shell.shares[1].paths[0]);
  EXPECT_EQ(html.extension(), ".html");
  EXPECT_NE(testing::read_bytes(html).find("Open one"), std::string::npos);
  EXPECT_TRUE(shell.messages.empty());

  // A link where the temporary folder belongs: nothing is made through it.
  const fs::path temp = runtime / "wrenfolio-temp";
  fs::remove_all(temp);
  fs::create_directory_symlink(out.path(), temp);
  view->share_shown_note(1);
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].text, u"The temporary folder could not be created.");
  EXPECT_TRUE(fs::is_empty(out.path()));
}

// A protected note's plain copy is shared only from the runtime folder (in memory), goes when
// the share ends without handing it over, and at exit when it was handed over; with a runtime
// folder on disk, or none, the share is refused and nothing is written anywhere.
TEST_F(MainViewExport, AProtectedNotesCopyLivesInMemoryOnlyAsLongAsItsShare) {
  const std::string id = create_note("Secret words\n");
  auto view = loaded_view();
  MainView::EditorSlot& slot = open(*view, id);
  slot.unlocked_protected = true;
  const fs::path shares = runtime / "wrenfolio-temp" / "WrenfolioShare";
  for (const bool handed_over : {false, true}) {
    SCOPED_TRACE(handed_over);
    ASSERT_TRUE(answered([&] { view->share_shown_note(1); }));
    ASSERT_EQ(shell.shares.size(), 1u);
    const fs::path copy = to_utf8(shell.shares[0].paths[0]);
    EXPECT_EQ(copy.parent_path().parent_path(), shares);
    EXPECT_NE(testing::read_bytes(copy).find("Secret words"), std::string::npos);
    ASSERT_TRUE(shell.shares[0].ended);
    shell.shares[0].ended(handed_over);
    EXPECT_EQ(fs::exists(copy), handed_over);
    remove_private_shares();  // as at exit
    EXPECT_FALSE(fs::exists(copy.parent_path()));
    shell.shares.clear();
  }
  EXPECT_TRUE(fs::is_empty(shares));
  EXPECT_TRUE(shell.messages.empty());

  const std::u16string refused =
      u"A password-protected note is shared only through the session’s runtime folder, which "
      u"keeps files in memory, and this session has none.";
  testing::TempFolder disk(fs::current_path());  // the build's folder, on disk
  ::setenv("XDG_RUNTIME_DIR", disk.path().c_str(), 1);
  view->share_shown_note(1);
  EXPECT_TRUE(shell.shares.empty());
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].text, refused);
  EXPECT_TRUE(fs::is_empty(disk.path()));
  shell.messages.clear();

  testing::TempFolder cache;
  const std::optional<std::string> old_cache =
      std::getenv("XDG_CACHE_HOME") ? std::optional<std::string>(std::getenv("XDG_CACHE_HOME"))
                                    : std::nullopt;
  ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  view->share_shown_note(1);
  if (old_cache)
    ::setenv("XDG_CACHE_HOME", old_cache->c_str(), 1);
  else
    ::unsetenv("XDG_CACHE_HOME");
  EXPECT_TRUE(shell.shares.empty());
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].text,
            u"A password-protected note is shared only through the session’s runtime folder, "
            u"which keeps files in memory, and this session has none.");
  EXPECT_TRUE(fs::is_empty(cache.path()));
}

TEST_F(MainViewExport, PrintingAsksForAPrinterAndPagesFromTheDialog) {
  const std::string id = create_note("Print me\n");
  auto view = loaded_view();
  open(*view, id);
  std::vector<std::int32_t> dialog_pages;
  export_testing::script_print_dialog([&](std::int32_t pages) {
    dialog_pages.push_back(pages);
    return std::optional<export_testing::PrintChoice>();
  });
  view->print_note();  // no printer at all
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].caption, u"Print");
  EXPECT_EQ(shell.messages[0].text,
            u"No printer is available. To set up a printer, open the printer settings of your "
            u"desktop.");
  EXPECT_TRUE(dialog_pages.empty());
  show_page_setup(1);
  EXPECT_EQ(shell.messages.back().caption, u"Page Setup");

  set_printer_hooks({[] { return std::u16string(u"Desk"); }, nullptr});
  view->print_note();  // cancelled: nothing shown
  EXPECT_EQ(dialog_pages, std::vector<std::int32_t>{1});
  print_pages(1, u"", [](const editor::PageSetup&) { return nullptr; });
  EXPECT_EQ(dialog_pages.back(), 1);  // no counting layout still offers page 1
  EXPECT_EQ(shell.messages.size(), 2u);
}

// The shell with a window for the view, so its web blocks can be drawn off screen; the
// scripted engine stands for WebKit.
class WindowShell : public testing::FakeShellOps {
 public:
  bool windowless = false;  // the window is not there yet (or no longer)
  bool canvas_origin(int, NativeWindow* handle, double* x, double* y) override {
    if (windowless) return false;
    if (handle) *handle = reinterpret_cast<NativeWindow>(0x1000);
    if (x) *x = 0;
    if (y) *y = 0;
    return true;
  }
};

class MainViewExportSnapshots : public MainViewExport {
 protected:
  void SetUp() override {
    auto engine = std::make_unique<testing::FakeBackend>();
    fake = engine.get();
    fake->auto_snapshot = true;
    web::set_backend(std::move(engine));
    MainViewExport::SetUp();
    app_internal::set_shell(&window_shell);
    web::ensure_runtime({});
    fake->finish_start();
  }
  void TearDown() override {
    web::set_backend(std::make_unique<testing::FakeBackend>());
    MainViewExport::TearDown();
  }
  // Every off-screen page reports ready and its content's height; its capture follows on the
  // engine's clock.
  void draw_pages(MainView& view, int height = 140) {
    fake->advance(0);  // the pages are made one per turn
    const auto* pages = view.web_host()->batch_pages();
    ASSERT_TRUE(pages);
    for (const auto& page : *pages) {
      auto* fake_view = static_cast<testing::FakeView*>(page->view.get());
      if (!fake_view) continue;  // drawn already, and gone
      fake_view->post("msg", "{\"doc_ready\":1}");
      fake_view->post("msg", "{\"edited\":{\"height\":" + std::to_string(height) + "}}");
    }
    fake->advance(9000);
    settle(view);
  }
  // Paper's pictures come back packed through this thread's loop; the batch then ends on the
  // engine's clock.
  void settle(MainView& view) {
    ASSERT_TRUE(testing::loop_until([&] { return view.web_host()->packs_under_way() == 0; }));
    fake->advance(1);
  }
  std::unique_ptr<MainView> shown(const std::string& id) {
    auto view = loaded_view();
    window.draw(*view, 1100, 600, 1);
    open(*view, id);
    return view;
  }

  testing::FakeBackend* fake = nullptr;
  WindowShell window_shell;
  testing::Window window;
};

TEST_F(MainViewExportSnapshots, APdfWaitsForTheMissingSnapshotsThenKeepsThem) {
  const std::string id = create_note("Tables\n\n| A | B |\n| --- | --- |\n| 1 | 2 |\n\n"
                                     "| C | D |\n| --- | --- |\n| 3 | 4 |\n");
  auto view = shown(id);
  answer_save(out / "Tables.pdf", Format::pdf);
  view->export_dialog(false);
  EXPECT_FALSE(fs::exists(out / "Tables.pdf"));  // the pages are still being drawn
  ASSERT_TRUE(view->web_host()->batch_running());
  draw_pages(*view);
  ASSERT_TRUE(until_revealed(1));
  EXPECT_TRUE(fs::exists(out / "Tables.pdf"));
  EXPECT_EQ(revealed, std::vector<fs::path>{out / "Tables.pdf"});
  EXPECT_EQ(count(log_text(), "notes: export: 2 web page(s) drawn off screen for paper"), 1u);
  // Each block's paper picture is 2.25 pixels to the point of the page's text width, as high
  // as its page reported; the screen's pictures are not touched.
  MainView::EditorSlot* slot = view->shown_slot();
  const int paper_width =
      static_cast<int>(std::lround(editor::paper_web_width(default_page_setup()) * 2.25));
  std::vector<std::string> keys;
  for (const auto& block : slot->editor->blocks()) {
    if (auto key = core::dialect::embed_key(block)) {
      keys.push_back(*key);
      ASSERT_TRUE(slot->paper.count(*key) && !slot->paper[*key].pieces.empty()) << *key;
      EXPECT_EQ(slot->paper[*key].pieces.front()->width(), paper_width);
      EXPECT_EQ(slot->paper[*key].pieces.front()->height(), 315);
      EXPECT_FALSE(slot->attachments->web_snapshot(*key));
    }
  }
  ASSERT_EQ(keys.size(), 2u);
  // Kept: the next export draws nothing and runs at once.
  view->export_dialog(false);
  EXPECT_FALSE(view->web_host()->batch_running());
  EXPECT_TRUE(until_revealed(2));
  EXPECT_EQ(count(log_text(), "web page(s) drawn off screen"), 1u);
  // A changed table is drawn again, alone.
  std::int32_t at = 0;
  while (core::dialect::embed_key(slot->editor->blocks().at(at)) != keys[0]) ++at;
  ASSERT_TRUE(slot->editor->replace_block(
      at, core::dialect::parse(u"| A | B |\n| --- | --- |\n| 1 | 5 |\n").at(0)));
  view->export_dialog(false);
  fake->advance(0);
  const auto* pages = view->web_host()->batch_pages();
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 1u);
  draw_pages(*view);
  EXPECT_TRUE(until_revealed(3));
  // Markdown never waits.
  answer_save(out / "Tables.md", Format::markdown);
  view->shown_slot()->attachments->clear_snapshots();
  view->export_dialog(false);
  EXPECT_FALSE(view->web_host()->batch_running());
  EXPECT_TRUE(until_revealed(4));
  EXPECT_TRUE(fs::exists(out / "Tables.md"));
  EXPECT_FALSE(view->web_host()->batch_running());
}

// The text poppler reads from a PDF.
std::string pdf_text(const fs::path& pdf) {
  std::string text;
  if (FILE* f = ::popen(("pdftotext -enc UTF-8 '" + pdf.string() + "' - 2>&1").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    EXPECT_EQ(::pclose(f), 0) << text;
  }
  return text;
}

// A protected note open after its password: its table and formula are drawn for paper from the
// open note, as any note's, and kept only for that file; its picture stays inside the app and
// the person is told so once the file is written.
TEST_F(MainViewExportSnapshots, AProtectedNotesPdfDrawsItsBlocksAndNamesThePictureLeftOut) {
  const std::string id =
      create_note("Secret\n\n| cellA | cellB |\n| --- | --- |\n| cellC | cellD |\n\n"
                  "```wrenfolio-math m1\nx^2\n```\n\n![deps](attachments/deps.png)\n");
  auto view = shown(id);
  MainView::EditorSlot* slot = view->shown_slot();
  slot->attachments->add(picture("deps", core::AttachmentKind::image, solid_png(80, 60, 0xFF2050D0)));
  slot->unlocked_protected = true;
  slot->attachments->set_protected(true);
  answer_save(out / "Secret.pdf", Format::pdf);
  view->export_dialog(false);
  ASSERT_TRUE(view->web_host()->batch_running()) << "the blocks are drawn for paper";
  draw_pages(*view);
  ASSERT_TRUE(until_revealed(1)) << "the PDF is written";
  ASSERT_TRUE(fs::exists(out / "Secret.pdf"));
  const std::string text = pdf_text(out / "Secret.pdf");
  for (const char* cell : {"cellA", "cellB", "cellC", "cellD"})
    EXPECT_NE(text.find(cell), std::string::npos) << cell << " in\n" << text;
  for (const char* placeholder : {"Table", "MathJax"})
    EXPECT_EQ(text.find(placeholder), std::string::npos) << placeholder << " in\n" << text;
  ASSERT_EQ(window_shell.messages.size(), 1u);
  EXPECT_EQ(window_shell.messages[0].caption, u"Export");
  EXPECT_EQ(window_shell.messages[0].text,
            u"The file is written, but its format cannot hold everything in the note.\n"
            u"Left out: Image");
  EXPECT_TRUE(slot->paper.empty()) << "a protected note's pictures outlive its file";
  testing::TempFolder pages;
  EXPECT_EQ(pixels_like(out / "Secret.pdf", pages.path(), 0x20, 0x50, 0xD0), 0);
}

// Each writer that flattens or drops blocks says so once, after the file is there; a format
// that carries everything says nothing.
TEST_F(MainViewExport, WritersThatCannotCarryABlockSayWhatTheyLeftOutOnce) {
  const std::string id = create_note(
      "Mixed\n\n| Item | Cost |\n| --- | --- |\n| a | 1 |\n\n- one\n[ ] two\n\n"
      "```wrenfolio-chart c1\n{}\n```\n\n```wrenfolio-math m1\nx\n```\n");
  auto view = loaded_view();
  open(*view, id);
  const std::u16string said =
      u"The file is written, but its format cannot hold everything in the note.\n"
      u"Written as plain text: Table, Lists\nLeft out: Chart, Formula";
  const std::pair<Format, std::u16string> cases[] = {
      {Format::docx, said},
      {Format::odt, said},
      {Format::markdown,
       u"The file is written, but its format cannot hold everything in the note.\n"
       u"Left out: Chart, Formula"},
      {Format::html, u""},
      {Format::text, u""},
  };
  for (const auto& [format, message] : cases) {
    SCOPED_TRACE(core::exp::format_info(format).key);
    shell.messages.clear();
    const fs::path file = out / ("Mixed." + core::narrow(core::exp::format_info(format).extension));
    answer_save(file, format);
    ASSERT_TRUE(answered([&] { view->export_dialog(false); }));
    EXPECT_TRUE(fs::exists(file));
    if (message.empty()) {
      EXPECT_TRUE(shell.messages.empty());
      continue;
    }
    ASSERT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(shell.messages[0].caption, u"Export");
    EXPECT_EQ(shell.messages[0].text, message);
  }
}

// Sharing writes the same formats as the export and says the same, once, under its own
// caption and before the file is handed on; several notes shared at once are told as one.
TEST_F(MainViewExport, SharingSaysWhatItsFilesLeftOutOnce) {
  const std::string mixed = create_note(
      "Mixed\n\n| Item | Cost |\n| --- | --- |\n| a | 1 |\n\n"
      "```wrenfolio-chart c1\n{}\n```\n\n```wrenfolio-math m1\nx\n```\n");
  const std::string charted = create_note("Charted\n\n```wrenfolio-chart c2\n{}\n```\n");
  const std::string plain = create_note("Plain\n");
  auto view = loaded_view();
  const std::u16string head =
      u"The file is written, but its format cannot hold everything in the note.\n";
  struct Case {
    const char* what;
    std::vector<std::string> selected;  // none: the open note is shared
    std::int32_t choice;                // of the share menu
    std::u16string said;
  };
  const Case cases[] = {
      {"open note as Markdown", {}, 1, head + u"Left out: Chart, Formula"},
      {"open note as text", {}, 3, u""},
      {"open note as RTF", {}, 5, u""},
      {"selected notes as Markdown",
       {mixed, charted, plain},
       1,
       head + u"Left out: Chart (2), Formula"},
      {"selected plain note as Markdown", {plain}, 1, u""},
      {"selected notes as text", {mixed, charted}, 3, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.selected.empty()) {
      open(*view, mixed);
    } else {
      view->detail_selection({});
      select(*view, c.selected);
    }
    shell.messages.clear();
    shell.shares.clear();
    answer_menu(c.choice);
    view->share_menu();
    // The files are written off the window's thread; they are handed on once written.
    ASSERT_TRUE(testing::loop_until([&] { return !shell.shares.empty(); })) << "the files are handed on";
    ASSERT_EQ(shell.shares.size(), 1u);
    for (const std::u16string& path : shell.shares[0].paths) EXPECT_TRUE(fs::exists(to_utf8(path)));
    if (c.said.empty()) {
      EXPECT_TRUE(shell.messages.empty());
      continue;
    }
    ASSERT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(shell.messages[0].caption, u"Share…");
    EXPECT_EQ(shell.messages[0].text, c.said);
  }
}

TEST_F(MainViewExportSnapshots, AViewGoneWhileDrawingWritesAndShowsNothing) {
  const std::string id = create_note("| A | B |\n| --- | --- |\n| 1 | 2 |\n");
  auto view = shown(id);
  answer_save(out / "Gone.pdf", Format::pdf);
  view->export_dialog(false);
  ASSERT_TRUE(view->web_host()->batch_running());
  view.reset();
  fake->advance(9000);
  EXPECT_FALSE(fs::exists(out / "Gone.pdf"));
  EXPECT_TRUE(revealed.empty());
  EXPECT_TRUE(window_shell.messages.empty());
}

// A slow machine: the wait shows its progress and can be stopped; a block whose page failed
// is named before anything is written, and the file is written only when the person goes on.
TEST_F(MainViewExportSnapshots, ALongWaitShowsItsProgressCancelsAndNamesWhatFailed) {
  const std::string id = create_note("Tables\n\n| A | B |\n| --- | --- |\n| 1 | 2 |\n\n"
                                     "| C | D |\n| --- | --- |\n| 3 | 4 |\n");
  auto view = shown(id);
  answer_save(out / "Tables.pdf", Format::pdf);
  view->export_dialog(false);
  fake->advance(web::Host::kSlowMs - 1);
  EXPECT_TRUE(window_shell.forms.empty()) << "a short wait shows nothing";
  fake->advance(1);
  ASSERT_EQ(window_shell.forms.size(), 1u);
  EXPECT_EQ(window_shell.forms[0].caption, u"Export");
  const DialogSpec& form = window_shell.form_specs[0];
  ASSERT_EQ(form.fields.size(), 1u);
  EXPECT_EQ(form.fields[0].label, u"0 of 2 drawn");
  // The person cancels: nothing is drawn or written, whatever the pages do later.
  window_shell.form_done[0](DialogResult::ok, DialogValues{});
  EXPECT_FALSE(view->web_host()->batch_running());
  fake->advance(2 * web::Host::kStallMs);
  EXPECT_FALSE(fs::exists(out / "Tables.pdf"));
  EXPECT_TRUE(revealed.empty());

  view->export_dialog(false);
  fake->advance(0);
  const auto* pages = view->web_host()->batch_pages();
  ASSERT_TRUE(pages && pages->size() == 2u);
  auto* first = static_cast<testing::FakeView*>((*pages)[0]->view.get());
  first->post("msg", "{\"doc_ready\":1}");
  first->post("msg", "{\"edited\":{\"height\":140}}");
  // The other page's process ends each time the page is made.
  auto* second = static_cast<testing::FakeView*>((*pages)[1]->view.get());
  for (int end = 0; end < 3; ++end) {
    second->view = false;
    second->events.terminated();
  }
  fake->advance(500);
  settle(*view);
  EXPECT_FALSE(view->web_host()->batch_running());
  ASSERT_EQ(window_shell.confirm_done.size(), 1u);
  EXPECT_EQ(window_shell.forms.back().text,
            u"These blocks could not be drawn and would be left empty: Table 2");
  EXPECT_FALSE(fs::exists(out / "Tables.pdf")) << "written before the person was asked";
  window_shell.confirm_done[0](true);
  ASSERT_TRUE(until_revealed(1));
  EXPECT_TRUE(fs::exists(out / "Tables.pdf"));
  EXPECT_EQ(revealed, std::vector<fs::path>{out / "Tables.pdf"});
}

// Every file that carries pictures of the blocks draws them for itself and names a block it
// could not draw before anything is written, even one the screen has pictured: that picture is
// of the window's appearance and width. HTML writes a table as a table, so only the chart is
// drawn (and named) for it.
TEST_F(MainViewExportSnapshots, ABlockPicturedOnScreenButNotDrawnForTheFileIsNamed) {
  const std::string id = create_note(
      "| A | B |\n| --- | --- |\n| 1 | 2 |\n\n```wrenfolio-chart c1 type=bar\nx,A\nS,5\n```\n");
  auto view = shown(id);
  MainView::EditorSlot* slot = view->shown_slot();
  // Dark pictures of the blocks' own size.
  for (const auto& frame : slot->editor->web_block_frames(1e9)) {
    const int w = static_cast<int>(frame.width), h = static_cast<int>(frame.height);
    std::vector<std::uint32_t> dark(static_cast<std::size_t>(w) * h, 0xFF202020);
    dark[0] = 0xFFFFFFFF;
    slot->attachments->set_web_snapshot(
        frame.key, gfx::Image::from_bgra(dark.data(), w, h, w * 4, gfx::AlphaType::premul));
    ASSERT_TRUE(view->fitting_snapshot(frame));
  }
  struct Case {
    Format format;
    const char* file;  // what the export would write
    const char16_t* named;
  };
  const Case cases[] = {
      {Format::pdf, "Dark.pdf", u"Table 1, Chart 1"},
      {Format::html_attachments, "Dark.html", u"Chart 1"},
      {Format::textbundle_html, "Dark.textbundle", u"Chart 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::exp::format_info(c.format).key);
    window_shell.confirm_done.clear();
    answer_save(out / c.file, c.format);
    view->export_dialog(false);
    fake->advance(0);
    const auto* pages = view->web_host()->batch_pages();
    ASSERT_TRUE(pages);
    for (const auto& made : *pages) {
      auto* page = static_cast<testing::FakeView*>(made->view.get());
      for (int end = 0; end < 3; ++end) {
        page->view = false;
        page->events.terminated();
      }
      fake->advance(0);
    }
    fake->advance(500);
    ASSERT_EQ(window_shell.confirm_done.size(), 1u);
    EXPECT_EQ(window_shell.forms.back().text,
              u"These blocks could not be drawn and would be left empty: " +
                  std::u16string(c.named));
    EXPECT_FALSE(fs::exists(out / c.file)) << "written before the person was asked";
    window_shell.confirm_done[0](false);
    EXPECT_FALSE(fs::exists(out / c.file));
  }
}

TEST_F(MainViewExportSnapshots, AProtectedNoteIsDrawnForOneFileAFailedEngineNamesItsBlocksFirst) {
  const std::string id = create_note("| A | B |\n| --- | --- |\n| 1 | 2 |\n");
  auto view = shown(id);
  view->shown_slot()->attachments->set_protected(true);
  int ran = 0;
  view->with_paper_pictures([&] { ++ran; }, u"Export");
  EXPECT_EQ(ran, 0);  // its blocks are drawn for paper, as any note's
  draw_pages(*view);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(view->shown_slot()->paper.empty()) << "kept beyond the one file";
  // The view's pages belong to the engine: it goes before the engine is replaced.
  view.reset();
  auto failing = std::make_unique<testing::FakeBackend>();
  testing::FakeBackend* engine = failing.get();
  web::set_backend(std::move(failing));
  web::ensure_runtime({});
  engine->finish_start(u"no engine");
  ASSERT_EQ(web::runtime_status(), 3);
  view = shown(id);
  view->with_paper_pictures([&] { ++ran; }, u"Print");
  EXPECT_EQ(ran, 1);
  ASSERT_EQ(window_shell.confirm_done.size(), 1u);
  EXPECT_EQ(window_shell.forms.back().caption, u"Print");
  EXPECT_EQ(window_shell.forms.back().text,
            u"These blocks could not be drawn and would be left empty: Table 1");
  EXPECT_EQ(window_shell.confirm_details.back(), u"no engine");
  window_shell.confirm_done[0](true);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(count(log_text(), "web page(s) drawn off screen"), 1u);  // the first engine's
}

// A window that cannot carry pages (not yet shown, right after a start) draws nothing off
// screen: its blocks are named before the file is written, never left out unsaid.
TEST_F(MainViewExportSnapshots, BlocksThatCannotBeDrawnForWantOfAWindowAreNamed) {
  const std::string id = create_note(
      "| A | B |\n| --- | --- |\n| 1 | 2 |\n\n```wrenfolio-chart c1 type=bar\nx,A\nS,5\n```\n");
  auto view = shown(id);
  window_shell.windowless = true;
  int ran = 0;
  view->with_paper_pictures([&] { ++ran; }, u"Export", false);
  view->with_paper_pictures([&] { ++ran; }, u"Print");
  EXPECT_EQ(ran, 0);
  ASSERT_EQ(window_shell.confirm_done.size(), 2u);
  EXPECT_EQ(window_shell.forms[0].text,
            u"These blocks could not be drawn and would be left empty: Chart 1");
  EXPECT_EQ(window_shell.forms[1].text,
            u"These blocks could not be drawn and would be left empty: Table 1, Chart 1");
  window_shell.confirm_done[1](true);
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace wren
