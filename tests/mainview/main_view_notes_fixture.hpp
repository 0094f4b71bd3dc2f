// A view over a started notes service, with notes made, read and changed in the store.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "core/store/note_store.hpp"
#include "foundation/serial_queue.hpp"
#include "mainview/main_view.hpp"
#include "mainview/note_attachments.hpp"
#include "mainview_test_support.hpp"

namespace wren {

class MainViewNotes : public testing::MainViewTest {
 protected:
  void SetUp() override {
    MainViewTest::SetUp();
    start_notes();
    ASSERT_EQ(notes::status(), notes::status_open);
    notes::on_changed([this] { ++changes; });
  }

  std::string create_note(const std::string& body, const std::string& color = "yellow") {
    const std::string id = "note-" + std::to_string(++made_);
    on_store([&](core::NoteStore& store) {
      core::NotePackage p;
      p.meta.id = id;
      p.meta.created = p.meta.modified = p.meta.date = 1000;
      p.meta.color = color;
      p.markdown = body;
      auto saved = store.save(std::move(p), 0);
      ASSERT_TRUE(saved.ok()) << saved.error();
    });
    return id;
  }
  core::NotePackage stored(const std::string& id) {
    core::NotePackage out;
    on_store([&](core::NoteStore& store) {
      auto r = store.load(id);
      ASSERT_TRUE(r.ok()) << r.error();
      out = std::move(r).value();
    });
    return out;
  }
  // Changes the stored note as another window or a tool would, and tells every view.
  void change_elsewhere(const std::string& id, std::function<void(core::NotePackage&)> edit) {
    on_store([&](core::NoteStore& store) {
      auto r = store.load(id);
      ASSERT_TRUE(r.ok()) << r.error();
      core::NotePackage p = std::move(r).value();
      edit(p);
      ASSERT_TRUE(store.save(std::move(p), 0).ok());
    });
    notes::notify_changed();
    settle_store();
    settle_store();  // the reload's own store step and reply
  }

  // Selects the notes as the list would and waits until the open request has come back.
  void select(MainView& view, std::vector<std::string> ids) {
    view.notes_selected(ids);
    settle_store();  // the deferred open_note, then its store step and reply
    settle_store();
  }
  // Waits for the view's first list load and for the open of the row it selects.
  void wait_for_list(MainView& view) {
    ASSERT_TRUE(testing::loop_until([&] { return view.list_loaded; }));
    settle_store();
    settle_store();
  }
  // A view of the test's size whose first list load is in.
  std::unique_ptr<MainView> loaded_view() {
    auto view = std::make_unique<MainView>(1);
    view->set_size(testing::kW, testing::kH, 1);
    wait_for_list(*view);
    return view;
  }
  // Shows the note once the view's first list load is in, so that load's own choice of row
  // cannot land after ours and replace it.
  MainView::EditorSlot& open(MainView& view, const std::string& id) {
    if (!view.list_loaded) wait_for_list(view);
    select(view, {id});
    advance(view, 0.3);  // the slide ends and the pane settles
    if (!view.shown_slot()) throw std::runtime_error("the note " + id + " is not shown");
    return *view.shown_slot();
  }
  // Makes the note's body a folder, which no save can replace, whoever runs the test; the
  // returned restore puts `text` back as the body.
  std::function<void()> break_body(const std::string& id, std::string text) {
    const auto body = data.path() / "notes" / id / "note.md";
    std::filesystem::remove(body);
    std::filesystem::create_directory(body);
    return [body, text = std::move(text)] {
      std::filesystem::remove(body);
      std::ofstream(body) << text;
    };
  }
  // Types `text` at the start of the slot's note and lets its save run.
  void type_and_save(MainView& view, MainView::EditorSlot& slot, const std::u16string& text) {
    slot.editor->select(0, 0);
    slot.editor->insert_text(text);
    advance(view, 1.1);
    settle_store();
  }
  // Waits until every file read asked for so far has come back and landed.
  void settle_attachments() {
    std::atomic<bool> done{false};
    image_decode_queue().post([&] { notes::post_to_ui([&] { done = true; }); });
    ASSERT_TRUE(testing::loop_until([&] { return done.load(); }));
  }
  std::string log_text() {
    testing::loop_until([] { return false; }, std::chrono::milliseconds(60));
    std::ifstream in(data.log_file());
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    std::erase(text, '\r');
    return text;
  }
  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  }

  int changes = 0;
  int made_ = 0;
};

inline std::u16string md(const editor::Editor& ed) { return ed.markdown(); }

}  // namespace wren
