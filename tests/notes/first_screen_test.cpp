// The first screen's file: what it holds comes back whole, a text it did not write is refused
// whole, and a start takes the file once.
#include "notes/first_screen.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/seed.hpp"
#include "support/temp_folder.hpp"

namespace {

using wren::core::LabelRow;
using wren::core::NoteListItem;
using wren::notes::FirstScreen;
using wren::notes::first_screen_text;
using wren::notes::kFirstScreenRows;
using wren::notes::kFirstScreenStarred;
using wren::notes::parse_first_screen;

// Text with what JSON must escape, bytes beyond ASCII and, now and then, nothing.
std::string draw_text(std::mt19937& rng) {
  static const char* const pieces[] = {"a", "Note ", "\"", "\\", "\n", "\t", "\x01", "/",
                                       "é", "日本", "\xF0\x9F\x98\x80", "{", "]", ","};
  std::string out;
  // Up to seven pieces are joined. One draw in eight gives none, so empty strings turn up often.
  for (std::size_t n = rng() % 8; n > 0; --n) out += pieces[rng() % std::size(pieces)];
  return out;
}

// Takes the 64-bit generator because a 32-bit draw could not reach the whole range below 2^53.
std::int64_t draw_time(std::mt19937_64& rng) {
  // Up to 2^53 in either direction a double holds every whole number exactly. Larger times could
  // come back changed from JSON numbers read as doubles, so the draws stop there.
  static const std::int64_t edges[] = {0, -1, 1'700'000'000'000, (std::int64_t{1} << 53),
                                       -(std::int64_t{1} << 53)};
  return rng() % 2 ? edges[rng() % std::size(edges)]
                   : static_cast<std::int64_t>(rng() % (std::uint64_t{1} << 53));
}

std::int32_t draw_int(std::mt19937& rng) {
  // Half the draws take one of these, so both ends of the 32-bit range are met often. A plain
  // random draw would hardly hit them.
  static const std::int32_t edges[] = {0, 1, -1, INT32_MAX, INT32_MIN};
  return rng() % 2 ? edges[rng() % std::size(edges)] : static_cast<std::int32_t>(rng() % 1000);
}

NoteListItem draw_note(std::mt19937& rng, std::mt19937_64& wide) {
  NoteListItem note;
  // The members are walked through pointers to them. A field added to NoteListItem has to join the
  // list of its type, or it keeps its default in all rounds and its loss would go unnoticed.
  for (std::string NoteListItem::*text :
       {&NoteListItem::id, &NoteListItem::title, &NoteListItem::snippet, &NoteListItem::color})
    note.*text = draw_text(rng);
  for (std::int64_t NoteListItem::*time :
       {&NoteListItem::date, &NoteListItem::created, &NoteListItem::modified})
    note.*time = draw_time(wide);
  for (bool NoteListItem::*flag :
       {&NoteListItem::starred, &NoteListItem::trashed, &NoteListItem::pinned,
        &NoteListItem::locked})
    note.*flag = rng() % 2;
  for (std::size_t n = rng() % 3; n > 0; --n) note.tags.push_back(draw_text(rng));
  // Left unset about half the time. As draw_text may return an empty string, a conflict that is
  // present but empty is drawn as well and must not come back as absent.
  if (rng() % 2) note.conflict = draw_text(rng);
  return note;
}

FirstScreen draw_screen(std::mt19937& rng, std::mt19937_64& wide) {
  FirstScreen screen;
  screen.sort = draw_int(rng);
  screen.starred_first = rng() % 2;
  for (std::size_t n = rng() % 6; n > 0; --n) {
    LabelRow& label = screen.labels.emplace_back();
    for (std::string LabelRow::*text :
         {&LabelRow::id, &LabelRow::name, &LabelRow::unique_name, &LabelRow::image_name,
          &LabelRow::code, &LabelRow::color})
      label.*text = draw_text(rng);
    for (std::int32_t LabelRow::*number :
         {&LabelRow::type, &LabelRow::order, &LabelRow::hidden, &LabelRow::note_count})
      label.*number = draw_int(rng);
  }
  for (std::size_t n = rng() % 4; n > 0; --n) screen.starred.push_back(draw_note(rng, wide));
  // Draws from 0 up to and including kFirstScreenRows. One more would be cut off when the text is
  // written, and the comparison with the original would fail.
  for (std::size_t n = rng() % (kFirstScreenRows + 1); n > 0; --n)
    screen.notes.push_back(draw_note(rng, wide));
  return screen;
}

TEST(FirstScreen, ComesBackAsItWasKeptAndRefusesEveryCutOfItsText) {
  // Both generators start from this one seed, so the number printed with a failure is enough to
  // repeat all the rounds.
  const unsigned seed = wren::testing::test_seed(120);
  std::mt19937 rng(seed);
  std::mt19937_64 wide(seed);
  for (int round = 0; round < 200; ++round) {
    const FirstScreen screen = draw_screen(rng, wide);
    const std::string text = first_screen_text(screen);
    SCOPED_TRACE(::testing::Message() << "WREN_TEST_SEED=" << seed << " replays it; round "
                                      << round << ", text:\n" << text);
    const std::optional<FirstScreen> back = parse_first_screen(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, screen);
    // A file cut short by a full disk or a crash is never half believed.
    const std::size_t cut = rng() % text.size();
    // The cut is below text.size(), so at least the last byte is missing, and a cut at 0 tries the
    // empty text. The whole text must therefore not be readable before its final byte.
    EXPECT_FALSE(parse_first_screen(text.substr(0, cut)).has_value()) << "cut at " << cut;
  }
}

TEST(FirstScreen, KeepsNoMoreRowsThanAScreenShows) {
  FirstScreen screen;
  screen.notes.resize(kFirstScreenRows + 5);
  screen.starred.resize(kFirstScreenStarred + 1);
  // The ids are the row numbers, so the last id that comes back tells that the first rows were
  // kept and the surplus dropped from the end.
  for (std::size_t i = 0; i < screen.notes.size(); ++i) screen.notes[i].id = std::to_string(i);
  const std::optional<FirstScreen> back = parse_first_screen(first_screen_text(screen));
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->notes.size(), kFirstScreenRows);
  EXPECT_EQ(back->notes.back().id, std::to_string(kFirstScreenRows - 1));
  EXPECT_EQ(back->starred.size(), kFirstScreenStarred);
}

// Texts another version, another program or a damaged disk could leave.
TEST(FirstScreen, RefusesWhatItDidNotWrite) {
  FirstScreen screen;
  // One default label and one default note put every member name into the text with a known value,
  // such as "sort":0, for the replacements below to find.
  screen.labels.resize(1);
  screen.notes.resize(1);
  const std::string good = first_screen_text(screen);
  // The unchanged text must be accepted, or the refusals below would prove nothing about the
  // replaced parts.
  ASSERT_TRUE(parse_first_screen(good).has_value());
  // Replaces the first occurrence. A pattern that is not found fails the test, so a renamed member
  // cannot quietly turn a case into the good text.
  const auto with = [&good](const std::string& from, const std::string& to) {
    const std::size_t at = good.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? good : good.substr(0, at) + to + good.substr(at + from.size());
  };
  // The numbers test the range as well as the type: 4294967296 is 2^32, which cut to 32 bits would
  // become a valid 0, and 1e300 fits no 64-bit integer.
  const std::string refused[] = {
      "",
      "null",
      "[]",
      "{}",
      with("\"version\":1", "\"version\":2"),
      with("\"version\":1,", ""),
      with("\"sort\":0", "\"sort\":\"0\""),
      with("\"sort\":0", "\"sort\":0.5"),
      with("\"sort\":0", "\"sort\":4294967296"),
      with("\"date\":0", "\"date\":1e300"),
      with("\"date\":0", "\"date\":null"),
      with("\"tags\":[]", "\"tags\":[1]"),
      with("\"tags\":[]", "\"tags\":\"a\""),
      with("\"starred\":false,\"trashed\"", "\"starred\":0,\"trashed\""),
      with("\"id\":\"\",\"title\"", "\"title\""),
      with("\"notes\":[", "\"notes\":[1,"),
      with("\"labels\":[", "\"labels\":{\"a\":"),
      with("\"locked\":false", "\"locked\":false,\"conflict\":7"),
  };
  for (const std::string& text : refused)
    EXPECT_FALSE(parse_first_screen(text).has_value()) << text;

  // Put together by hand, because first_screen_text would drop the surplus rows itself.
  std::string too_many = "{\"version\":1,\"sort\":0,\"starred_first\":false,\"labels\":[],"
                         "\"starred\":[],\"notes\":[";
  const std::string row = first_screen_text(screen);
  // The 9 is the length of "notes":[ with its quotes, so this begins at the first row. It relies
  // on notes being the last member with a single row: the final two characters, ]}, are then all
  // that has to be cut off to leave the row.
  const std::string one = row.substr(row.find("\"notes\":[") + 9);
  for (std::size_t i = 0; i <= kFirstScreenRows; ++i)
    too_many += (i ? "," : "") + one.substr(0, one.size() - 2);
  // The loop ran from 0 through kFirstScreenRows, which makes one row more than the limit.
  too_many += "]}";
  EXPECT_FALSE(parse_first_screen(too_many).has_value()) << "more rows than it keeps";
}

TEST(FirstScreen, AStartTakesTheFileOnce) {
  wren::testing::TempFolder data;
  FirstScreen screen;
  screen.sort = 2;
  screen.notes.resize(3);
  screen.notes[1].title = "Groceries";
  // A missing file gives an empty result, as on a first start.
  EXPECT_FALSE(wren::notes::take_first_screen(data.path()).has_value()) << "none kept yet";
  ASSERT_TRUE(wren::notes::keep_first_screen(data.path(), screen).ok());
  const std::optional<FirstScreen> taken = wren::notes::take_first_screen(data.path());
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, screen);
  // Taking the file also removes it, so a later start cannot show this screen again.
  EXPECT_FALSE(std::filesystem::exists(wren::notes::first_screen_file(data.path())));
  EXPECT_FALSE(wren::notes::take_first_screen(data.path()).has_value()) << "taken twice";

  // A damaged file is dropped, and not met again.
  std::ofstream(wren::notes::first_screen_file(data.path())) << "{\"version\":1,";
  // The stream was a temporary and closed at the end of its statement, so the broken text is on
  // disk by now.
  EXPECT_FALSE(wren::notes::take_first_screen(data.path()).has_value());
  EXPECT_FALSE(std::filesystem::exists(wren::notes::first_screen_file(data.path())));
}

}  // namespace
