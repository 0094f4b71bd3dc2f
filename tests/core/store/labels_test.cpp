/*
 * Checks the labels a store keeps for its notes and the count of notes on each. The helper index()
 * writes a note row and links its labels in one transaction, and summary() reads the list back as
 * short texts to compare. System labels come first in that list, then colours, then tags.
 */
#include <gtest/gtest.h>

#include "core/store/note_store.hpp"
#include "core/store/sql.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace wren::core;
using wren::testing::TempFolder;

class Labels : public ::testing::Test {
 protected:
  void SetUp() override {
    NoteStore::Options o;
    o.data_folder = tmp_.path();
    auto r = NoteStore::open(std::move(o));
    ASSERT_TRUE(r.ok()) << r.error();
    store_ = std::move(r.value());
    // Linking labels to a note fails without the system labels, so they must exist before index()
    // is called.
    ASSERT_TRUE(store_->ensure_system_labels().ok());
  }

  // Indexes a bare note row and its labels, as a save does, in one transaction.
  void index(const std::string& id, const std::string& color, std::vector<std::string> tags,
             bool starred = false, bool trashed = false) {
    SqlTransaction tx(store_->db);
    // An upsert, so that indexing the same id again changes its star and trash flags instead of
    // failing on the duplicate.
    SqlStatement st(store_->db,
                    "INSERT INTO notes (zguid, create_date, update_date, date, title, snippet, "
                    "is_star, is_trash) VALUES (?1, 1, 1, 1, '', '', ?2, ?3) "
                    "ON CONFLICT(zguid) DO UPDATE SET is_star = excluded.is_star, "
                    "is_trash = excluded.is_trash");
    st.bind_text(1, id);
    st.bind_int64(2, starred);
    st.bind_int64(3, trashed);
    ASSERT_TRUE(st.step_done());
    auto r = store_->set_note_labels(id, color, tags, starred, trashed);
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_TRUE(tx.commit("test").ok());
  }

  // "name:count" of every label, in list order.
  std::vector<std::string> summary() {
    auto rows = store_->labels();
    EXPECT_TRUE(rows.ok());
    std::vector<std::string> out;
    for (const auto& l : rows.value()) out.push_back(l.name + ":" + std::to_string(l.note_count));
    return out;
  }

  // Declared before the store, so it is destroyed after it: the store closes while its folder
  // still exists.
  TempFolder tmp_;
  std::unique_ptr<NoteStore> store_;
};

using Summary = std::vector<std::string>;

TEST_F(Labels, SystemLabelsAreMadeOnce) {
  // SetUp has made the labels already, so this second call must leave the count at four.
  ASSERT_TRUE(store_->ensure_system_labels().ok());
  auto rows = store_->labels();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows.value().size(), 4u);
  const auto& r = rows.value();
  EXPECT_EQ(r[0].name, "Notes");
  EXPECT_EQ(r[0].image_name, "all");
  EXPECT_EQ(r[0].unique_name, "notes");
  EXPECT_EQ(r[1].name, "Star");
  EXPECT_EQ(r[1].hidden, 1);
  EXPECT_EQ(r[2].type, label_recents);
  EXPECT_EQ(r[3].type, label_trash);
}

TEST_F(Labels, TagsShareOneLabelAndUnknownColourIsYellow) {
  // "Plan" and "plan" fall together into one label that counts the note once, and the empty tag
  // makes none.
  index("A", "chartreuse", {"Plan", "plan", ""});
  EXPECT_EQ(summary(),
            (Summary{"Notes:1", "Star:0", "Recents:1", "Trash:0", "Yellow:1", "plan:1"}));
  auto rows = store_->labels().value();
  // Index 4 is the first row after the four system labels.
  EXPECT_EQ(rows[4].unique_name, "#color#_yellow");
  EXPECT_EQ(rows[4].code, "yellow");
  EXPECT_EQ(rows[4].color, "1.00,0.83,0.00,1.00");
  EXPECT_EQ(rows[5].unique_name, "plan");
}

TEST_F(Labels, StarTrashAndLastNoteOfALabel) {
  index("A", "red", {"work"}, true);
  index("B", "blue", {"work"});
  EXPECT_EQ(summary(),
            (Summary{"Notes:2", "Star:1", "Recents:2", "Trash:0", "Blue:1", "Red:1", "work:2"}));
  index("A", "red", {"work"}, false);
  EXPECT_EQ(summary()[1], "Star:0");
  // Trashing B moves it from Notes and Recents to Trash. Blue had no other note and vanishes,
  // while work drops from 2 to 1.
  index("B", "blue", {"work"}, false, true);
  EXPECT_EQ(summary(), (Summary{"Notes:1", "Star:0", "Recents:1", "Trash:1", "Red:1", "work:1"}));
  index("A", "red", {"work"}, false, true);
  // With both notes in the trash no colour or tag label is left, but the system labels stay even
  // at zero.
  EXPECT_EQ(summary(), (Summary{"Notes:0", "Star:0", "Recents:0", "Trash:2"}));
}

TEST_F(Labels, LinkingWithoutSystemLabelsFails) {
  // With a system label gone, set_note_labels must report the failure and not link the note to a
  // partial set.
  ASSERT_TRUE(store_->exec("DELETE FROM labels WHERE label_typex = 100").ok());
  auto r = store_->set_note_labels("A", "red", {}, false, false);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.error, "missing system label (ensure_system_labels)");
}

}  // namespace
