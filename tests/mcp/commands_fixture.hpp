// The tool commands run through the channel against the notes service on a private data folder
// and main views registered as the application core registers them.
#pragma once

#include <atomic>
#include <future>
#include <map>
#include <stdexcept>

#include "app/core_hooks.hpp"
#include "core/store/note_lock.hpp"
#include "core/store/note_store.hpp"
#include "foundation/settings.hpp"
#include "mainview/mainview_test_support.hpp"
#include "mcp/channel.hpp"
#include "mcp/note_access.hpp"

namespace wren {

using testing::loop_until;
using testing::Window;
using wrenwin::JsonValue;

// A tool command goes in as JSON text through `ask`, and the parsed answer comes back for
// `text_of` and `ids_of` to pick apart. The hooks set up for each test answer from the fixture's
// own state, so a test shapes what a command sees by adding views, setting `active` or filling
// `open_in_window`. Notes are written straight to the store by `create`, and `add_view` can then
// show one, which needs the note to be saved first.
inline constexpr int kW = 1100, kH = 640;

// When the key is absent or not a string, the whole answer comes back in parentheses, so a failed
// comparison prints what the command really said.
inline std::string text_of(const JsonValue& answer, const char* key) {
  const JsonValue* v = answer.find(key);
  return v && v->type == JsonValue::string_type ? v->text : "(" + answer.dump(true) + ")";
}
inline std::vector<std::string> ids_of(const JsonValue& answer) {
  std::vector<std::string> ids;
  if (const JsonValue* notes = answer.find("notes"))
    for (const JsonValue& n : notes->items) ids.push_back(text_of(n, "zguid"));
  return ids;
}

class CommandsTest : public testing::MainViewTest {
 protected:
  void SetUp() override {
    MainViewTest::SetUp();
    start_notes();
    ASSERT_EQ(notes::status(), notes::status_open);
    CoreHooks hooks;
    // The hooks look at `views` and `active` at the moment of the call, so views added after
    // `SetUp` are found too.
    hooks.window_view = [this](int id) -> MainView* {
      auto it = views.find(id);
      return it == views.end() ? nullptr : it->second;
    };
    hooks.window_ids = [this] {
      std::vector<int> ids;
      for (const auto& [id, view] : views) ids.push_back(id);
      return ids;
    };
    // Id 1 is the main window here, and 0 means there is none, so a test without a view numbered 1
    // runs without a main window.
    hooks.main_window = [this] { return views.count(1) ? 1 : 0; };
    hooks.active_window = [this] { return active; };
    hooks.open_note_in_window = [this](const std::string& id) {
      if (open_in_window) open_in_window(id);
    };
    app_internal::set_core_hooks(&hooks);
  }
  void TearDown() override {
    // The hooks capture this fixture, so they are withdrawn before the rest of it is taken down.
    app_internal::set_core_hooks(nullptr);
    MainViewTest::TearDown();
  }

  struct NoteSpec {
    std::string id;
    std::string body;
    std::int64_t date = 1000;
    std::vector<std::string> tags = {};
    bool starred = false;
    bool trashed = false;
    std::string color = "yellow";
  };
  void create(const NoteSpec& spec, bool locked = false) {
    on_store([&](core::NoteStore& store) {
      core::NotePackage p;
      p.meta.id = spec.id;
      p.meta.created = p.meta.modified = p.meta.date = spec.date;
      p.meta.color = spec.color;
      p.meta.starred = spec.starred;
      p.meta.trashed = spec.trashed;
      // The store takes a note's tags from its text.
      p.markdown = spec.body;
      // A body "x" with the tag "a" is saved as "x\n\n#a". This comes before locking, so the tags
      // are part of the text that gets sealed.
      for (const std::string& tag : spec.tags) p.markdown->append("\n\n#" + tag);
      if (locked) {
        auto sealed = core::crypto::lock_note(p, u"secret-pass", 1000);
        ASSERT_TRUE(sealed.ok()) << sealed.error();
        p = std::move(sealed).value();
      }
      auto saved = store.save(std::move(p), 0);
      ASSERT_TRUE(saved.ok()) << saved.error();
    });
  }

  JsonValue ask(const std::string& text) {
    // The answer slot is shared with the callback, so an answer arriving after the wait has given
    // up still has somewhere to land.
    auto answer = std::make_shared<std::optional<std::string>>();
    mcp::dispatch_json(text, [answer](std::string a) { *answer = std::move(a); });
    EXPECT_TRUE(loop_until([&] { return answer->has_value(); })) << text;
    JsonValue value;
    if (*answer) JsonValue::parse(**answer, &value);
    return value;
  }

  // A view registered under `id`, sized and showing `note` (when given) on top of its pane.
  MainView& add_view(int id, const std::string& note = {}, bool detached = false) {
    auto view = std::make_unique<MainView>(id);
    if (detached) view->detached_id = note;
    window.draw(*view, kW, kH, 1);
    if (!note.empty()) {
      // The first list load picks its own row: let it land before ours.
      EXPECT_TRUE(loop_until([&] { return view->list_loaded; }));
      settle();
      view->notes_selected({note});
      settle();
      advance(*view, 0.3);
    }
    views[id] = view.get();
    owned.push_back(std::move(view));
    return *owned.back();
  }
  void settle() {
    on_store([](core::NoteStore&) {});
    on_store([](core::NoteStore&) {});
  }

  std::map<int, MainView*> views;
  // Keeps the views alive for the raw pointers in `views`. Adding a second view under the same id
  // redirects the map entry, while the earlier view lives on here.
  std::vector<std::unique_ptr<MainView>> owned;
  int active = 0;
  std::function<void(const std::string&)> open_in_window;
  Window window;
};

}  // namespace wren
