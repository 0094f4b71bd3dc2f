#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/core_hooks.hpp"
#include "core/store/attachment_intake.hpp"
#include "foundation/serial_queue.hpp"
#include "foundation/text.hpp"
#include "main_view_notes_fixture.hpp"
#include "mainview/note_attachments.hpp"
#include "support/images.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class MainViewAttach : public MainViewNotes {
 protected:
  void SetUp() override {
    MainViewNotes::SetUp();
    hooks.pick_files_win32 = [this](NativeWindow, const std::u16string& title,
                                    const FileFilters& filters, bool multi) {
      picked_title = title;
      picked_filters = filters;
      EXPECT_TRUE(multi);
      return picks;
    };
    hooks.show_import_dialog = [this](NativeWindow, bool mode, std::u16string* path,
                                      bool* into_current) {
      import_mode = mode;
      *path = import_path;
      *into_current = import_current;
      return !import_path.empty();
    };
    hooks.open_file = [this](int, const std::u16string& path, bool) { opened.push_back(path); };
    hooks.decode_text_file = [](const std::string& bytes) { return to_utf16(bytes); };
    app_internal::set_core_hooks(&hooks);
    png = testing::solid_image(4, 3, "png");
    write(files / "photo.png", png);
  }
  void TearDown() override {
    view.reset();
    app_internal::set_core_hooks(nullptr);
    core::att::detail::set_id_source(nullptr);
    MainViewNotes::TearDown();
  }
  // A view showing a note with `body`, its editor focused and the caret at the end.
  MainView::EditorSlot& show(const std::string& body) {
    const std::string id = create_note(body);
    view = std::make_unique<MainView>(1);
    view->set_size(1100, 600, 1);
    MainView::EditorSlot& slot = open(*view, id);
    view->set_focus(MainView::focus_editor);
    slot.editor->select(slot.editor->text_length(), slot.editor->text_length());
    return slot;
  }
  core::NotePackage saved(MainView::EditorSlot& slot) {
    view->save_all();
    settle_store();
    return stored(slot.note_id);
  }
  std::u16string path(const std::string& name) const { return to_utf16((files / name).string()); }

  CoreHooks hooks;
  std::vector<std::u16string> picks;
  std::u16string picked_title;
  FileFilters picked_filters;
  std::u16string import_path;
  bool import_current = true;
  bool import_mode = false;
  std::vector<std::u16string> opened;
  testing::TempFolder files;
  std::string png;
  std::unique_ptr<MainView> view;
};

TEST_F(MainViewAttach, AFileIsStoredByWhatItHoldsAndWithinTheSizeCap) {
  show("x\n");
  write(files / "scan.pdf", png);
  write(files / "picture.dat", png);
  write(files / "text.png", "no image here");
  std::filesystem::resize_file(files / "text.png", 13);
  {
    std::ofstream(files / "full.bin").close();
    std::filesystem::resize_file(files / "full.bin", 104'857'600);
    std::ofstream(files / "over.bin").close();
    std::filesystem::resize_file(files / "over.bin", 104'857'601);
  }
  ASSERT_EQ(::mkfifo((files / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* type;  // empty: refused
    core::AttachmentKind kind;
    std::u16string error;
  };
  const Case cases[] = {
      {"photo.png", "image/png", core::AttachmentKind::image, u""},
      {"scan.pdf", "application/pdf", core::AttachmentKind::file, u""},
      {"picture.dat", "image/png", core::AttachmentKind::image, u""},
      {"text.png", "application/octet-stream", core::AttachmentKind::file, u""},
      {"full.bin", "application/octet-stream", core::AttachmentKind::file, u""},
      {"over.bin", "", {}, u"over.bin: the file is larger than 100 MB."},
      // A FIFO answers at once instead of waiting for a writer.
      {"pipe", "", {}, u"pipe: the file cannot be read."},
      {"missing", "", {}, u"missing: the file or folder is not there."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string error;
    const auto made = view->make_attachment_from_file(path(c.name), &error);
    EXPECT_EQ(error, c.error);
    if (!*c.type) {
      EXPECT_FALSE(made);
      continue;
    }
    ASSERT_TRUE(made);
    EXPECT_EQ(made->entry.type, c.type);
    EXPECT_EQ(made->entry.kind, c.kind);
    EXPECT_EQ(made->entry.name, c.name);
  }
}

TEST_F(MainViewAttach, AttachFileAddsWhatItCanAsOneStepAndNamesTheRest) {
  MainView::EditorSlot& slot = show("Text\n");
  write(files / "notes.txt", "plain");
  picks = {path("photo.png"), path("gone.txt"), path("notes.txt")};
  view->attach_file();
  settle_attachments();
  EXPECT_EQ(picked_title, u"Attach File");
  ASSERT_EQ(picked_filters.size(), 1u);
  EXPECT_EQ(picked_filters[0].second, u"*");  // every file, with a dot in its name or not
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].caption, u"Attach File");
  EXPECT_EQ(shell.messages[0].text, u"gone.txt: the file or folder is not there.\n");
  ASSERT_EQ(slot.attachments->added.size(), 2u);
  ASSERT_EQ(slot.editor->undo_stack().undo.size(), 1u);
  EXPECT_EQ(slot.editor->undo_stack().undo.back().name, u"Attach File");

  // Saved and read back, the note holds both members and names them.
  const core::NotePackage stored_note = saved(slot);
  ASSERT_EQ(stored_note.meta.attachments.size(), 2u);
  for (const auto& [id, entry] : stored_note.meta.attachments) {
    ASSERT_TRUE(stored_note.files.count(entry.file)) << entry.file;
    EXPECT_NE(stored_note.markdown->find(entry.file), std::string::npos);
  }
  slot.editor->undo();
  EXPECT_EQ(slot.editor->markdown(), u"Text\n");

  // Without the note's editor in focus nothing is asked.
  picked_title.clear();
  view->set_focus(MainView::focus_list);
  view->attach_file();
  EXPECT_TRUE(picked_title.empty());
}

TEST_F(MainViewAttach, AFreshIdIsDrawnWhileTheNoteHoldsTheOneMade) {
  MainView::EditorSlot& slot = show("x\n");
  static int draws = 0;
  draws = 0;
  core::att::detail::set_id_source([] { return std::string(++draws < 3 ? "same" : "other"); });
  ASSERT_TRUE(view->paste_files({path("photo.png")}));
  ASSERT_TRUE(view->paste_files({path("photo.png")}));
  settle_attachments();
  EXPECT_EQ(slot.attachments->entries.count("same"), 1u);
  EXPECT_EQ(slot.attachments->entries.count("other"), 1u);
  EXPECT_NE(slot.attachments->member("attachments/other.png"), nullptr);
  EXPECT_NE(slot.editor->markdown().find(u"](attachments/other.png)"), std::u16string::npos);
  EXPECT_NE(slot.editor->markdown().find(u"](attachments/same.png)"), std::u16string::npos);
}

TEST_F(MainViewAttach, ADropLandsAtItsPointOnlyInTheNotesPane) {
  MainView::EditorSlot& slot = show("First line\n\nSecond line\n");
  const double scale = 2;
  view->set_size(2200, 1200, scale);
  EXPECT_FALSE(view->drop_files({path("photo.png")}, (view->detail_left() - 5) * scale, 100));
  EXPECT_FALSE(view->drop_files({}, (view->detail_left() + 50) * scale, 100));
  EXPECT_TRUE(slot.attachments->added.empty());

  // Dropped at the start of the first line, with a second file that cannot be read.
  view->set_focus(MainView::focus_list);
  double ox = 0, oy = 0;
  view->editor_origin(ox, oy);
  const editor::Rect first = slot.editor->caret_rect(0);
  ASSERT_TRUE(view->drop_files({path("photo.png"), path("gone")}, (ox + first.x) * scale,
                               (oy + first.y + first.height / 2) * scale));
  settle_attachments();
  EXPECT_TRUE(view->editor_has_focus());
  EXPECT_EQ(slot.attachments->added.size(), 1u);
  EXPECT_TRUE(slot.editor->markdown().starts_with(u"!["));
  EXPECT_EQ(slot.editor->undo_stack().undo.back().name, u"Drag");
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].caption, u"Wrenfolio");

  // Every file failing still takes the drop; a read-only note refuses it.
  EXPECT_TRUE(view->drop_files({path("gone")}, (ox + 40) * scale, (oy + 10) * scale));
  slot.editor->set_read_only(true);
  EXPECT_FALSE(view->drop_files({path("photo.png")}, (ox + 40) * scale, (oy + 10) * scale));
}

// Holds every attachment read on the worker until released, noting the thread it ran on.
class ReadGate {
 public:
  ReadGate() {
    mainview_testing::set_attachment_read_gate(
        [this, opened = open_.get_future().share()](const std::u16string& path) {
          {
            std::lock_guard<std::mutex> hold(lock_);
            read_.push_back(path);
            on_ui_thread_ = on_ui_thread_ || std::this_thread::get_id() == ui_;
          }
          opened.wait();
        });
  }
  ~ReadGate() {
    release();
    mainview_testing::set_attachment_read_gate(nullptr);
  }
  void release() {
    if (!released_) open_.set_value();
    released_ = true;
  }
  std::size_t reads() {
    std::lock_guard<std::mutex> hold(lock_);
    return read_.size();
  }
  bool on_ui_thread() {
    std::lock_guard<std::mutex> hold(lock_);
    return on_ui_thread_;
  }

 private:
  std::thread::id ui_ = std::this_thread::get_id();
  std::promise<void> open_;
  bool released_ = false;
  std::mutex lock_;
  std::vector<std::u16string> read_;
  bool on_ui_thread_ = false;
};

TEST_F(MainViewAttach, FilesAreReadOffTheWindowAndLandOnceWhereTheyWereDropped) {
  MainView::EditorSlot& slot = show("First line\n\nSecond line\n");
  write(files / "notes.txt", "plain");
  double ox = 0, oy = 0;
  view->editor_origin(ox, oy);
  const std::int32_t second = slot.editor->block_range_at(13).first;
  const editor::Rect at = slot.editor->caret_rect(second);
  auto gate = std::make_unique<ReadGate>();
  ASSERT_TRUE(view->drop_files({path("notes.txt"), path("gone"), path("photo.png")}, ox + at.x,
                               oy + at.y + at.height / 2));
  EXPECT_EQ(slot.editor->selection().caret, second);

  // The window goes on answering while the read waits: a timer fires and the person types
  // before the drop point and moves the caret away.
  ASSERT_TRUE(testing::loop_until([&] { return gate->reads() == 1; }));
  bool ticked = false;
  g_timeout_add(
      10,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &ticked);
  ASSERT_TRUE(testing::loop_until([&] { return ticked; }));
  EXPECT_FALSE(gate->on_ui_thread());
  slot.editor->replace_range(0, 0, u"New ", u"Typing");
  slot.editor->select(2, 2);
  EXPECT_TRUE(slot.attachments->added.empty());
  EXPECT_TRUE(shell.messages.empty());

  gate->release();
  settle_attachments();
  settle_attachments();
  gate.reset();
  const std::u16string text = slot.editor->markdown();
  // In the order dropped, at the drop point carried past the typing, once each.
  const std::size_t file = text.find(u"[notes.txt](attachments/");
  const std::size_t image = text.find(u"![photo.png](attachments/");
  ASSERT_NE(file, std::u16string::npos) << to_utf8(text);
  ASSERT_NE(image, std::u16string::npos) << to_utf8(text);
  EXPECT_LT(text.find(u"First line"), file);
  EXPECT_LT(file, image);
  EXPECT_LT(image, text.find(u"Second line"));
  EXPECT_TRUE(text.starts_with(u"New First line"));
  EXPECT_EQ(count(to_utf8(text), "](attachments/"), 2u);
  EXPECT_EQ(slot.attachments->added.size(), 2u);
  EXPECT_EQ(slot.editor->selection().caret, 2);  // the person's caret stays theirs
  EXPECT_EQ(slot.editor->undo_stack().undo.back().name, u"Drag");
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].text, u"gone: the file or folder is not there.\n");

  // Saved and read back unchanged; one undo takes both files away.
  const core::NotePackage stored_note = saved(slot);
  EXPECT_EQ(to_utf16(*stored_note.markdown), text);
  ASSERT_EQ(stored_note.meta.attachments.size(), 2u);
  for (const auto& [id, entry] : stored_note.meta.attachments)
    EXPECT_TRUE(stored_note.files.count(entry.file)) << entry.file;
  slot.editor->undo();
  EXPECT_EQ(slot.editor->markdown(), u"New First line\n\nSecond line\n");
}

TEST_F(MainViewAttach, AReadThatOutlivesItsNoteAttachesNothingElsewhereAndSaysSo) {
  const std::string other = create_note("Other\n");
  MainView::EditorSlot& first = show("Mine\n");
  const std::string mine = first.note_id;
  picks = {path("photo.png")};
  auto gate = std::make_unique<ReadGate>();
  view->attach_file();
  ASSERT_TRUE(testing::loop_until([&] { return gate->reads() == 1; }));

  // Another note is shown and the first one's pane closes while the file is read.
  select(*view, {other});
  advance(*view, 0.5);
  advance(*view, 0.5);
  MainView::EditorSlot* shown = view->shown_slot();
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->note_id, other);
  gate->release();
  settle_attachments();
  gate.reset();
  EXPECT_TRUE(shown->attachments->added.empty());
  EXPECT_EQ(shown->editor->markdown(), u"Other\n");
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].caption, u"Attach File");
  EXPECT_EQ(shell.messages[0].text, u"photo.png: the note was closed before the file was read.\n");
  settle_store();
  EXPECT_EQ(*stored(mine).markdown, "Mine\n");
  EXPECT_TRUE(stored(mine).meta.attachments.empty());

  // A note locked against changes meanwhile keeps its text too.
  shell.messages.clear();
  gate = std::make_unique<ReadGate>();
  view->set_focus(MainView::focus_editor);
  view->attach_file();
  ASSERT_TRUE(testing::loop_until([&] { return gate->reads() == 1; }));
  shown->editor->set_read_only(true);
  gate->release();
  settle_attachments();
  EXPECT_EQ(shown->editor->markdown(), u"Other\n");
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].text, u"photo.png: the note was locked before the file was read.\n");
}

TEST_F(MainViewAttach, ImageLinksOfOutsideHtmlAttachOnlyImages) {
  MainView::EditorSlot& slot = show("x\n");
  write(files / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n");
  std::string base64;
  {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
    base64 = text;
    g_free(text);
  }
  const std::u16string file_png = u"file://" + path("photo.png");
  struct Case {
    std::u16string url, alt;
    std::u16string expected;  // empty: an attachment reference
  };
  const Case cases[] = {
      {u"data:image/png;base64," + to_utf16(base64), u"Chart", u""},
      {file_png, u"Photo", u""},
      {u"file://" + path("id_rsa"), u"key", u"key"},
      {u"file://localhost" + path("id_rsa"), u"", u""},
      {u"https://e.example/logo.png", u"Logo", u"[Logo](https://e.example/logo.png)"},
      {u"https://e.example/logo.png", u"", u"[https://e.example/logo.png](https://e.example/logo.png)"},
      {u"HTTPS://e.example/logo.png", u"Logo", u"Logo"},
      {u"images/logo.png", u"Logo", u"Logo"},
  };
  std::size_t attached = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.url.substr(0, 40)));
    const std::u16string text = view->attach_image_link(c.url, c.alt);
    if (c.url.starts_with(u"file://localhost")) {
      EXPECT_EQ(text, u"");  // a private file stays out, with no alternative text to show
      continue;
    }
    if (!c.expected.empty()) {
      EXPECT_EQ(text, c.expected);
      continue;
    }
    ++attached;
    EXPECT_TRUE(text.starts_with(u"![")) << to_utf8(text);
    EXPECT_NE(text.find(u"](attachments/"), std::u16string::npos);
  }
  EXPECT_EQ(slot.attachments->added.size(), attached);
  for (const auto& [id, record] : slot.attachments->added)
    EXPECT_EQ(record->bytes, png);
  EXPECT_EQ(slot.editor->markdown(), u"x\n");  // the caller inserts the returned text
}

TEST_F(MainViewAttach, CopiedAttachmentsTravelOnlyWithTheSameText) {
  MainView::EditorSlot& from = show("Look\n");
  ASSERT_TRUE(view->paste_files({path("photo.png")}));
  settle_attachments();
  from.editor->select_all();
  const std::string copied = from.editor->selection_formats().markdown;  // what Copy keeps
  view->remember_copied_attachments(copied);
  const std::string file = from.attachments->added.begin()->second->entry.file;
  // Pasted into the note it came from: it has the bytes already.
  view->paste_copied_attachments(copied);
  EXPECT_EQ(from.attachments->added.size(), 1u);
  saved(from);

  MainView::EditorSlot& to = show("Other\n");
  view->paste_copied_attachments(copied.substr(1));  // one character less
  EXPECT_TRUE(to.attachments->added.empty());
  view->paste_copied_attachments(copied);
  to.editor->paste_markdown(to_utf16(copied), u"Paste");
  ASSERT_EQ(to.attachments->added.size(), 1u);
  const core::NotePackage pasted = saved(to);
  ASSERT_TRUE(pasted.files.count(file));
  EXPECT_EQ(pasted.files.at(file), png);

  // A copy out of a protected note empties the memory: nothing comes along afterwards.
  to.unlocked_protected = true;
  view->remember_copied_attachments(copied);
  to.unlocked_protected = false;
  MainView::EditorSlot& third = show("Third\n");
  view->paste_copied_attachments(copied);
  EXPECT_TRUE(third.attachments->added.empty());
}

TEST_F(MainViewAttach, PastedImageDataAndImportsBecomeAttachmentsOrText) {
  MainView::EditorSlot& slot = show("x\n");
  ASSERT_TRUE(view->paste_data(png, "image/png"));
  ASSERT_EQ(slot.attachments->added.size(), 1u);
  EXPECT_EQ(slot.attachments->added.begin()->second->entry.name, "image.png");
  EXPECT_FALSE(view->paste_data("", "image/png"));

  write(files / "page.md", "# Imported\n");
  write(files / "page.html",
        "<p>Shot <img src=\"file://" + (files / "photo.png").string() + "\" alt=\"s\"></p>");
  write(files / "data.bin", std::string("\x01\x02", 2));
  struct Case {
    const char* name;
    std::u16string part;  // in the note afterwards
    std::size_t attachments;
  };
  const Case cases[] = {
      {"page.md", u"# Imported", 0},
      {"page.html", u"Shot ![", 1},
      {"data.bin", u"[data.bin](attachments/", 1},
      {"photo.png", u"![photo.png](attachments/", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainView::EditorSlot& target = show("x\n");
    import_path = path(c.name);
    view->import_file();
    settle_attachments();
    settle_attachments();  // a page's pictures are read after the page
    EXPECT_TRUE(import_mode);
    EXPECT_NE(target.editor->markdown().find(c.part), std::u16string::npos)
        << to_utf8(target.editor->markdown());
    EXPECT_EQ(target.attachments->added.size(), c.attachments);
    EXPECT_EQ(target.editor->undo_stack().undo.back().name, u"Import");
  }
  // A new document, or no note in focus: the file opens as a note of its own.
  import_current = false;
  view->import_file();
  view->set_focus(MainView::focus_list);
  import_current = true;
  view->import_file();
  EXPECT_FALSE(import_mode);
  EXPECT_EQ(opened, (std::vector<std::u16string>{path("photo.png"), path("photo.png")}));
  import_path = path("gone");
  view->set_focus(MainView::focus_editor);
  view->import_file();
  settle_attachments();
  ASSERT_FALSE(shell.messages.empty());
  EXPECT_EQ(shell.messages.back().caption, u"Import…");
}

}  // namespace
}  // namespace wren
