/*
 * Follows sample notes from their folders into a store, then checks the texts that ship with the
 * program. Small sample folders written here exercise loading, dating and building a note. After
 * that, add_sample_notes and first_launch_notes run against a store held in memory, and the tests
 * look at the ids, batch tags and log lines it ends up with. Times are fixed, and the tests that
 * work in local time also set the zone, so the results do not depend on the machine. The last
 * tests load the shipped folder in twelve languages and pass its text to the editor's own parser.
 */
#include "core/store/sample_notes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/dialect/parse.hpp"
#include "core/edit/autoformat.hpp"
#include "core/store/iso8601.hpp"
#include "core/store/note_json.hpp"
#include "foundation/text.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wren::core;
namespace dialect = wren::core::dialect;
using wren::testing::TempFolder;
using wren::testing::write_bytes;

// Runs the test body in a fixed time zone (Central European, with its summer time).
class FixedZone {
 public:
  explicit FixedZone(const char* tz) {
    // The old value is copied into a string before TZ is changed, because the pointer from getenv
    // may no longer hold it afterwards. The C library takes up the new zone at tzset.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~FixedZone() {
    // No saved value means that TZ was not set. It has to be unset again, since an empty TZ does
    // not mean the same as none.
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // The zone belongs to the whole process, so it has to be given back for the tests that run
  // later.
  std::optional<std::string> saved_;
};
// A rule in POSIX form needs no time zone database. The sign is reversed, so CET-1 is one hour
// ahead of UTC; week 5 means the last one, so summer time runs from the last Sunday in March to
// the last Sunday in October.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// The result is dereferenced unchecked, so pass only literals that parse.
std::int64_t at(const char* iso) { return *parse_iso8601(iso); }

// Writes one sample package folder.
void write_sample(const fs::path& folder, const std::string& id, std::optional<int> order,
                  const std::string& body, const std::string& schedule = "") {
  fs::create_directories(folder);
  // The raw string ends at the bracket followed by a quote, so the sample W gets the title "T W"
  // without a bracket.
  std::string json = R"({"format":"wrenfolio","schema":1,"id":")" + id +
                     R"(","title":"T )" + id + R"(","created":"2020-01-01T00:00:00Z")";
  // Without an order the whole "sample" object is left out, and the folder then holds an ordinary
  // note. The schedule is pasted in behind the order, so it has to begin with a comma: order 2 and
  // ,"days":1 give {"order":2,"days":1}.
  if (order) json += R"(,"sample":{"order":)" + std::to_string(*order) + schedule + "}";
  write_bytes(folder / "note.json", json + "}");
  write_bytes(folder / "note.md", body);
}

// A store kept in memory with the members the sample notes use.
struct MemoryStore {
  fs::path notes;
  std::map<std::string, NotePackage> saved;
  // Holds the tag each note was last saved with, by note id.
  std::map<std::string, std::string> editor;
  std::int32_t others = 0;  // notes that are not samples
  bool labels_fail = false;

  wren::core::Result<void> ensure_system_labels() {
    if (labels_fail) return make_error_result("labels: disk I/O error");
    return {};
  }
  bool exists(const std::string& id) const { return saved.count(id) > 0; }
  std::int32_t count() const { return others + static_cast<std::int32_t>(saved.size()); }
  // This is a real path on disk, so a folder can exist for an id that is not among the saved
  // notes.
  fs::path package_folder(const std::string& id) const { return notes / id; }
  wren::core::Result<NotePackage> save(NotePackage package, int mode, std::string tag) {
    // Every sample has to be saved in this one mode; any other fails the test.
    EXPECT_EQ(mode, 1);
    editor[package.meta.id] = tag;
    saved[package.meta.id] = package;
    return package;
  }
};

TEST(SampleNotes, LoadsInScheduleOrderWithTranslatedBodies) {
  TempFolder samples;
  // The folder names sort differently from the orders 1, 2 and 3, so a load that merely followed
  // the directory listing would fail. The sample without an order comes last.
  write_sample(samples / "b-second", "B", 3, "b");
  write_sample(samples / "a-first", "A", 1, "a");
  write_sample(samples / "c-none", "C", std::nullopt, "c");
  write_sample(samples / "d-middle", "D", 2, "d");
  write_bytes(samples / "a-first" / "note.de.md", "a auf Deutsch");
  write_bytes(samples / "loose-file.md", "not a sample");

  struct Case {
    const char* language;
    const char* first_body;
  } cases[] = {{"", "a"}, {"en", "a"}, {"de", "a auf Deutsch"}, {"fr", "a"}};
  // Only a-first has a German text. A language without a translation, or an empty one, falls back
  // to note.md, and so does the sample d-middle in every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    auto loaded = load_sample_notes(samples.path(), c.language);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    std::vector<std::string> keys;
    for (const SampleNote& s : loaded.value()) keys.push_back(s.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a-first", "d-middle", "b-second", "c-none"}));
    EXPECT_EQ(loaded.value()[0].package.markdown, c.first_body);
    EXPECT_EQ(loaded.value()[1].package.markdown, "d");
  }
}

TEST(SampleNotes, LoadingFailsForMissingFolderOrBrokenSample) {
  TempFolder samples;
  EXPECT_EQ(load_sample_notes(samples / "none", "en").error(),
            "the sample notes are missing: " + (samples / "none").string());
  write_bytes(samples / "file", "x");
  EXPECT_FALSE(load_sample_notes(samples / "file", "en").ok());

  // By now the folder holds one loose file and no sample. That is an empty result, not an error.
  auto empty = load_sample_notes(samples.path(), "en");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());

  write_sample(samples / "good", "G", 1, "g");
  // One good sample does not save the load: a single broken one fails it as a whole, and the
  // message names its folder.
  fs::create_directories(samples / "broken");
  write_bytes(samples / "broken" / "note.json", "{");
  auto broken = load_sample_notes(samples.path(), "en");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("sample note broken: ", 0), 0u) << broken.error();
}

TEST(SampleNotes, DatesFollowTheScheduleInLocalTime) {
  FixedZone zone(kBerlin);
  // The schedule counts days back on the local calendar and then sets the wall clock. One day
  // before Tuesday at 9:30 is Monday 9:30 in Berlin, or 08:30 UTC. Hour 30 and minute -5 are
  // clamped to 23:00, which is 22:00 UTC. Going back 48 hours instead of two calendar days would
  // miss by an hour across the change of clocks.
  struct Case {
    const char* now;
    std::int64_t days, hour, minute;
    bool weekday;
    const char* expected;
  } cases[] = {
      // Tuesday 8 December 2026, 08:15 in Berlin (UTC+1).
      {"2026-12-08T07:15:00Z", 0, 23, 59, false, "2026-12-08T07:15:00Z"},  // capped at now
      {"2026-12-08T07:15:00Z", 1, 9, 30, false, "2026-12-07T08:30:00Z"},
      {"2026-12-08T07:15:00Z", 2, 9, 0, true, "2026-12-04T08:00:00Z"},     // Sunday -> Friday
      {"2026-12-08T07:15:00Z", 3, 9, 0, true, "2026-12-04T08:00:00Z"},     // Saturday -> Friday
      {"2026-12-08T07:15:00Z", 1, 30, -5, false, "2026-12-07T22:00:00Z"},  // 23:00 local
      {"2026-12-08T07:15:00Z", -3, 9, 0, false, "2026-12-08T07:15:00Z"},   // future: capped
      // Across the change to summer time: still 10:00 on the wall clock.
      {"2026-03-30T10:00:00Z", 2, 10, 0, false, "2026-03-28T09:00:00Z"},
      // Just after midnight local time, still the previous day in UTC.
      {"2026-12-07T23:30:00Z", 1, 12, 0, false, "2026-12-07T11:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.now) + " days " + std::to_string(c.days));
    EXPECT_EQ(format_iso8601(sample_date(at(c.now), c.days, c.hour, c.minute, c.weekday)),
              c.expected);
  }
}

TEST(SampleNotes, MakesTheNoteWithItsIdDatesAndDay) {
  FixedZone zone(kBerlin);
  NotePackage sample;
  sample.meta.id = "SAMPLE";
  sample.meta.title = "Trip";
  sample.meta.color = "blue";
  // One day back at 9:30, with no shift to a weekday. From Sunday 13 December in Berlin that is
  // Saturday at 9:30, or 08:30 UTC. Counted from the UTC date, still the 12th, it would be Friday.
  sample.meta.sample = SampleInfo{1, 1, 9, 30, false};
  sample.markdown = "From {{day}} to {{day}}.";
  sample.files["attachments/map.png"] = "png";

  const std::int64_t now = at("2026-12-12T23:30:00Z");  // Sunday 13 December, 00:30 in Berlin
  auto note = make_sample_note(sample, now, "NEW-ID");
  ASSERT_TRUE(note.ok());
  const NoteMeta& meta = note.value().meta;
  EXPECT_EQ(meta.id, "NEW-ID");
  EXPECT_EQ(format_iso8601(meta.created), "2026-12-12T08:30:00Z");
  EXPECT_EQ(meta.modified, meta.created);
  EXPECT_EQ(meta.date, meta.created);
  // The schedule is dropped, so the new note is an ordinary one and not itself a sample.
  EXPECT_FALSE(meta.sample);
  EXPECT_EQ(meta.color, "blue");
  EXPECT_EQ(note.value().files, sample.files);
  EXPECT_EQ(note.value().markdown, "From Saturday 12 December to Saturday 12 December.");

  // Without a number of days the note is dated now, and a body that was absent stays absent
  // instead of becoming empty text.
  sample.meta.sample->days.reset();
  sample.markdown.reset();
  auto undated = make_sample_note(sample, now, "X");
  ASSERT_TRUE(undated.ok());
  EXPECT_EQ(undated.value().meta.created, now);
  EXPECT_FALSE(undated.value().markdown);

  sample.meta.sample.reset();
  // The message names the id of the sample, not the id meant for the new note.
  EXPECT_EQ(make_sample_note(sample, now, "X").error(), "not a sample note: SAMPLE");
}

TEST(SampleNotes, ReplacesEveryOccurrenceOnce) {
  // The replacement contains the searched text, so the scan has to go on behind what it inserted.
  // Starting again from the front would never end.
  EXPECT_EQ(replace_all("a{{day}}b{{day}}", "{{day}}", "[{{day}}]"), "a[{{day}}]b[{{day}}]");
  EXPECT_EQ(replace_all("none", "{{day}}", "x"), "none");
  EXPECT_EQ(replace_all("aaa", "a", "aa"), "aaaaaa");
}

TEST(SampleNotes, TimeStampHasWholeSeconds) {
  // The fraction is cut off, not rounded: 24.789 becomes 24.000.
  EXPECT_EQ(with_time_stamp("created, no sync", at("2026-12-12T06:18:24.789Z")),
            "created, no sync (2026-12-12T06:18:24.000Z)");
}

class AddingSamples : public ::testing::Test {
 protected:
  void SetUp() override {
    store.notes = folder / "notes";
    write_sample(folder / "samples" / "welcome", "W", 1, "one\ntwo\n");
    write_sample(folder / "samples" / "groceries", "G", 2, "milk");
    // This one loads but cannot be built, so each batch tries three samples and creates two.
    write_sample(folder / "samples" / "stray", "S", std::nullopt, "no schedule");
    auto loaded = load_sample_notes(folder / "samples", "en");
    // When SetUp fails this way, the framework skips the test body, so no test runs on an empty
    // list.
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    samples = loaded.value();
  }
  SampleLog logger() {
    // The callback writes into the fixture's own log, so it must not be used after the test has
    // ended.
    return [this](std::string line) { log.push_back(std::move(line)); };
  }

  TempFolder folder;
  MemoryStore store;
  std::vector<SampleNote> samples;
  std::vector<std::string> log;
  const std::int64_t now = at("2026-12-12T06:18:24.789Z");
};

TEST_F(AddingSamples, FirstTakesFixedIdsThenCopiesWithBatchTags) {
  EXPECT_EQ(add_sample_notes(store, samples, "Help menu", now, logger()), 2);
  const std::string welcome_id = sample_note_id("welcome");
  const std::string name_space("\x6F\x1D\x2C\x8E\x3B\x4A\x4F\x0E\x9A\x57\x2E\x8C\x1B\x0D\x4A\x63", 16);
  // The id is worked out here again from the namespace and the key, so a change to either shows
  // up. It has to stay the same everywhere: the first launch recognises samples by it, and the
  // welcome note links to another sample by it.
  EXPECT_EQ(welcome_id, uuid_v5(name_space, "welcome"));
  ASSERT_TRUE(store.exists(welcome_id));
  ASSERT_TRUE(store.exists(sample_note_id("groceries")));
  const std::string first_tag = store.editor[welcome_id];
  EXPECT_EQ(first_tag.rfind("samples-", 0), 0u);
  EXPECT_EQ(store.editor[sample_note_id("groceries")], first_tag);

  ASSERT_EQ(log.size(), 4u);
  // Lines are counted as line breaks plus one: "one\ntwo\n" has two breaks and gives 3, "milk"
  // gives 1.
  EXPECT_EQ(log[0], "sample note 1 \u201CT W\u201D: 3 lines, attachments: 0");
  EXPECT_EQ(log[1], "sample note 2 \u201CT G\u201D: 1 lines, attachments: 0");
  EXPECT_EQ(log[2], "sample note 3: not built: not a sample note: S");
  EXPECT_EQ(log[3].rfind("sample notes (Help menu): 2 of 3 created in ", 0), 0u) << log[3];

  log.clear();
  // The fixed ids are taken now, so the second batch gets new ones and sits beside the first, four
  // notes in all. Its notes also carry a different tag, which keeps the batches apart.
  EXPECT_EQ(add_sample_notes(store, samples, "Help menu", now, logger()), 2);
  EXPECT_EQ(store.saved.size(), 4u);
  for (const auto& [id, tag] : store.editor)
    if (id != welcome_id && id != sample_note_id("groceries")) {
      EXPECT_NE(tag, first_tag);
    }
}

TEST_F(AddingSamples, LeftoverFolderOfFixedIdGetsANewId) {
  // The store does not know this id, but its folder is there. The id counts as taken, or the
  // sample would be written into whatever the folder holds.
  fs::create_directories(store.package_folder(sample_note_id("welcome")));
  store.labels_fail = true;
  // Failing labels do not stop the samples, and an empty log callback is allowed. The second call
  // has a logger and shows that the failure is reported first.
  EXPECT_EQ(add_sample_notes(store, samples, "Help menu", now, nullptr), 2);
  EXPECT_FALSE(store.exists(sample_note_id("welcome")));
  EXPECT_TRUE(store.exists(sample_note_id("groceries")));

  add_sample_notes(store, samples, "Help menu", now, logger());
  EXPECT_EQ(log.front(), "sample notes: labels: disk I/O error");
}

TEST_F(AddingSamples, FirstLaunchDecidesFromWhatTheStoreHolds) {
  FirstLaunchOutcome empty = first_launch_notes(store, samples, now, logger());
  EXPECT_EQ(empty.created, 2);
  EXPECT_EQ(empty.text, "created, no sync (2026-12-12T06:18:24.000Z)");
  EXPECT_EQ(log.front(), "first launch: no notes here, creating the welcome notes");
  EXPECT_EQ(log.back().rfind("sample notes (first launch): 2 of 3", 0), 0u);

  // One sample has been deleted and one is left. The remaining fixed id is enough to recognise an
  // earlier launch, so the deleted note is not brought back.
  store.saved.erase(sample_note_id("groceries"));
  FirstLaunchOutcome again = first_launch_notes(store, samples, now, logger());
  EXPECT_EQ(again.created, 0);
  EXPECT_EQ(again.text, "1 welcome notes already here (2026-12-12T06:18:24.000Z)");

  store.saved.clear();
  // None of the samples is present, but the store holds five other notes, and those alone also
  // prevent creation.
  store.others = 5;
  EXPECT_EQ(first_launch_notes(store, samples, now, nullptr).text,
            "kept the 5 notes of this install (2026-12-12T06:18:24.000Z)");

  store.others = 0;
  log.clear();
  // An empty list of samples creates nothing, yet the outcome text is the same as after a full
  // creation; only the log tells them apart.
  FirstLaunchOutcome none = first_launch_notes(store, {}, now, logger());
  EXPECT_EQ(none.text, "created, no sync (2026-12-12T06:18:24.000Z)");
  EXPECT_EQ(log.back().rfind("sample notes (first launch): 0 of 0 created in ", 0), 0u);
}

}  // namespace

namespace {

// The samples that ship beside the program, in every language of the user interface.
// The welcome note tells the truth about typing: each marker its list line names makes a list
// when typed at the start of a line (a typed "- " makes a checkbox).
TEST(ShippedSamples, TheWelcomeNoteNamesTheMarkersThatMakeAList) {
  for (const char* language : {"en", "de", "es", "fr", "it", "ja", "ko", "nl", "pt-BR", "ru",
                               "zh-Hans", "zh-Hant"}) {
    SCOPED_TRACE(language);
    auto loaded = load_sample_notes(WREN_SHIPPED_SAMPLES, language);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    const std::string& markdown = *loaded.value().front().package.markdown;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < markdown.size(); at = end + 1) {
      // Without a further line break, find returns npos, which min cuts down to the end of the
      // text. The last line is then kept and the loop ends.
      end = std::min(markdown.find('\n', at), markdown.size());
      lines.push_back(markdown.substr(at, end - at));
    }
    ASSERT_GT(lines.size(), 6u);
    const std::string& list_line = lines[6];  // "- Lists start with * or a number"
    std::vector<char16_t> markers;
    // The search begins behind the line's own "- ", so that this marker is not counted. Only a
    // sign with a space on both sides matches: in "- Lists start with * or a number" that is index
    // 19. Comparing bytes works in every language, because no part of a longer UTF-8 character
    // equals an ASCII sign.
    for (std::size_t i = 3; i + 1 < list_line.size(); ++i)
      if (list_line[i - 1] == ' ' && list_line[i + 1] == ' ' &&
          (list_line[i] == '*' || list_line[i] == '-' || list_line[i] == '+'))
        markers.push_back(static_cast<char16_t>(list_line[i]));
    // The line has to name exactly one marker, set off by plain ASCII spaces in every translation.
    ASSERT_EQ(markers.size(), 1u) << list_line;
    wren::core::edit::LiveText live;
    // Builds the line as a user would type it, for example "* item", and asks the editor's own
    // detection about it.
    live.text = std::u16string(1, markers[0]) + u" item";
    const auto shape = wren::core::edit::detect_list_marker(live, live.text, u"");
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->second.list_type, static_cast<std::int32_t>(dialect::ListType::bullet))
        << list_line;
  }
}

TEST(ShippedSamples, LoadInEveryLanguageAndShowTheEditorsElements) {
  const char* languages[] = {"en", "de", "es", "fr", "it", "ja", "ko",
                             "nl", "pt-BR", "ru", "zh-Hans", "zh-Hant"};
  for (const char* language : languages) {
    SCOPED_TRACE(language);
    auto loaded = load_sample_notes(WREN_SHIPPED_SAMPLES, language);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    std::vector<std::string> keys;
    std::string all;
    for (const SampleNote& s : loaded.value()) {
      keys.push_back(s.key);
      ASSERT_TRUE(s.package.meta.sample);
      ASSERT_TRUE(s.package.markdown);
      EXPECT_EQ(s.package.markdown->rfind("# ", 0), 0u) << "starts with its heading";
      if (std::string(language) != "en") {
        // A missing translation falls back to the English text without an error, so only this
        // comparison reveals it.
        const fs::path english = fs::path(WREN_SHIPPED_SAMPLES) / s.key / "note.md";
        EXPECT_NE(*s.package.markdown, wren::testing::read_bytes(english)) << "translated";
      }
      all += *s.package.markdown;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"welcome", "grocery-list", "meeting-notes", "recipe",
                                              "trip-plan", "photo-backup"}));
    // What the samples show between them, as the editor reads them.
    std::set<std::string> shown;
    for (const SampleNote& sample : loaded.value()) {
      for (const dialect::Block& block : dialect::parse(wren::to_utf16(*sample.package.markdown))) {
        using dialect::BlockKind;
        if (block.kind == BlockKind::heading) shown.insert("heading");
        if (block.kind == BlockKind::table) shown.insert("table");
        if (block.kind == BlockKind::code) shown.insert("code");
        // Checkboxes are told apart by their marker; other list items are recorded by the number
        // of their type.
        if (block.kind == BlockKind::list_item)
          shown.insert(block.list_type == dialect::ListType::checkbox
                           ? std::string("checkbox ") + (block.marker == u"[x]" ? "ticked" : "open")
                           : "list " + std::to_string(static_cast<int>(block.list_type)));
        for (const dialect::InlineRun& run : block.inline_text.runs) {
          if (run.kind == dialect::InlineKind::link) shown.insert("link");
          if (run.kind == dialect::InlineKind::tag) shown.insert("tag");
        }
      }
    }
    // The sets must be equal, so each element has to appear somewhere in the six samples, and a
    // third type of plain list would fail as well.
    EXPECT_EQ(shown, (std::set<std::string>{"heading", "table", "code", "list 0", "list 1",
                                            "checkbox open", "checkbox ticked", "link", "tag"}));
    // Loading leaves the placeholder in the text. It is filled in only when a note is made from
    // the sample and its date is known.
    EXPECT_NE(all.find("{{day}}"), std::string::npos);
    // The welcome note links to the grocery list by its fixed id.
    EXPECT_NE(loaded.value()[0].package.markdown->find("wrenfolio://note?id=" +
                                                       sample_note_id("grocery-list")),
              std::string::npos);
  }
}

}  // namespace
