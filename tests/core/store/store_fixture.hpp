// A note store in a temporary data folder, with a thumbnail renderer that records its calls,
// and small helpers for notes and index values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/note_store.hpp"
#include "core/store/sql.hpp"
#include "core/store/index_text.hpp"
#include "core/store/thumb_source.hpp"
#include "support/temp_folder.hpp"

namespace wren::testing {

// Every render succeeds and adds one entry to `calls`, so tests count renders by `calls.size()`;
// the entry ends in the look, as in "attachments/a.png|dark".
class RecordingRenderer : public core::ThumbRenderer {
 public:
  std::optional<std::string> render(const core::ThumbSource& source, bool dark) override {
    calls.push_back(source.image_path + (dark ? "|dark" : "|light"));
    return "png:" + source.image_path;
  }
  std::vector<std::string> calls;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  // The old store is closed before the folder is opened again, so two stores never share it. `tmp`
  // stays, so saved notes survive a reopen.
  void reopen() {
    store.reset();
    core::NoteStore::Options o;
    o.data_folder = tmp.path();
    o.thumbs = &renderer;
    // `dark` is read when the store asks, not when it opens, so a test can flip it between two
    // saves.
    o.is_dark = [this] { return dark; };
    o.log = [this](const std::string& line) { log.push_back(line); };
    auto r = core::NoteStore::open(std::move(o));
    ASSERT_TRUE(r.ok()) << r.error();
    store = std::move(r).value();
    ASSERT_TRUE(store->ensure_system_labels().ok());
  }

  static core::NotePackage note(const std::string& id, const std::string& body,
                                std::int64_t date = 1000) {
    core::NotePackage p;
    p.meta.id = id;
    p.meta.created = date;
    p.meta.modified = date;
    p.meta.date = date;
    p.markdown = body;
    return p;
  }

  // A failed save is recorded as a test failure and gives an empty package, so the test runs on.
  core::NotePackage save(core::NotePackage p, std::int32_t mode = 0) {
    auto r = store->save(std::move(p), mode);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(r).value() : core::NotePackage{};
  }

  // An empty `arg` means the statement has no parameter to bind.
  std::int64_t scalar(const std::string& sql, const std::string& arg = {}) {
    core::SqlStatement st(store->db, sql);
    if (!arg.empty()) st.bind_text(1, arg);
    EXPECT_EQ(st.step(), SQLITE_ROW) << sql;
    return st.column_int64(0);
  }

  // A missing row and a NULL column both come back as nullopt.
  std::optional<std::string> text(const std::string& sql, const std::string& arg) {
    core::SqlStatement st(store->db, sql);
    st.bind_text(1, arg);
    if (st.step() != SQLITE_ROW) return std::nullopt;
    return st.column_optional_text(0);
  }

  // Label name -> note_count, system labels by name, colours by code.
  std::map<std::string, std::int64_t> label_counts() {
    std::map<std::string, std::int64_t> out;
    // A label without a code gets a key that ends in the slash, such as "Trash/".
    core::SqlStatement st(store->db, "SELECT name, coalesce(code, ''), note_count FROM labels");
    while (st.step() == SQLITE_ROW) out[st.column_text(0) + "/" + st.column_text(1)] = st.column_int64(2);
    return out;
  }

  // Members are destroyed in reverse order: the store goes first, while the folder, renderer, flag
  // and log that its options point to still exist.
  TempFolder tmp;
  RecordingRenderer renderer;
  bool dark = false;
  std::vector<std::string> log;
  std::unique_ptr<core::NoteStore> store;
};

}  // namespace wren::testing
