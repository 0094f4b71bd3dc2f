/*
 * Converts NoteMeta records to note.json text with write_note_json and back with read_note_json,
 * and pins the exact bytes, error strings and defaults of both directions. Two hand-made records
 * are paired with golden files under data/, while 300 random ones are only compared with
 * themselves after a round trip. For the refusals, json_with supplies a text the reader accepts,
 * so the one member appended to it decides the result. The helpers that fetch single members are
 * tested directly on a parsed JsonValue, because the reader's leniency about wrong types and
 * number ranges can be seen there in isolation.
 */
#include "core/store/note_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>

namespace {

using namespace wren::core;
using wrenwin::JsonValue;

// The path is relative, so the test has to run in the folder that holds data/. Binary mode keeps
// line ends as they are stored, which a byte comparison needs. A file that cannot be opened fails
// the expectation, but the function still goes on and returns an empty string.
std::string read_data(const char* name) {
  std::ifstream in(std::string("data/") + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An unlocked record with values that are hard to write: quotes, control characters, a slash, a
// time before 1970 and attachments with many or few members set. The matching golden file must
// change together with these values.
NoteMeta plain_meta() {
  NoteMeta meta;
  meta.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  // The two three-byte sequences are U+2028 and U+2029, line separators that JSON allows inside
  // strings but that older JavaScript does not.
  meta.title = "Trip \"plans\"\tnext\xE2\x80\xA8week\xE2\x80\xA9";
  meta.snippet = "Caf\xC3\xA9 list \x1F\b a\\b c/d\r\n";
  // Times are milliseconds since 1970. This one is 2024-05-01T10:20:30.123Z and has a fraction,
  // while the modified time is 08:00:00 on the next day with none, so both spellings of a date are
  // covered.
  meta.created = 1714558830123;
  meta.modified = 1714636800000;
  // One millisecond before 1970, that is 1969-12-31T23:59:59.999Z. Division that rounds toward
  // zero would put it in the wrong second.
  meta.date = -1;
  meta.color = "blue";
  meta.starred = true;
  meta.pinned = true;
  meta.tags = {"travel", "2024/may", "caf\"\xC3\xA9"};
  meta.revision = 42;
  // The negative count is -(2^53 - 1), at the edge of the integers that a double holds without
  // gaps.
  meta.vclock = {{"device-B", -9007199254740991}, {"device-A", 3}};
  AttachmentEntry photo;
  photo.kind = AttachmentKind::image;
  photo.file = "attachments/1a2b3c4d.png";
  photo.name = "photo.png";
  photo.type = "image/png";
  photo.sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  AttachmentEntry report;
  // Nothing but the file is set here, so the golden file also fixes how an entry with its other
  // members at their defaults is written.
  report.file = "attachments/9f8e7d6c.pdf";
  AttachmentEntry sketch;
  sketch.kind = AttachmentKind::drawing;
  sketch.file = "attachments/5e6f7a8b.png";
  sketch.name = "Sketch";
  sketch.type = "image/png";
  sketch.state = "attachments/5e6f7a8b.json";
  sketch.sha256 = std::string(64, '0');
  sketch.stateSha256 = std::string(64, 'f');
  meta.attachments = {{"sketch", sketch}, {"photo.png", photo}, {"report.pdf", report}};
  meta.heights = {{"chart-1", 240}};
  meta.conflict = "laptop";
  meta.pristine = true;
  return meta;
}

NoteMeta locked_note() {
  NoteMeta meta;
  meta.id = "0D4C5E2A-1111-4222-8333-944455556666";
  // The times leave the four-digit years on both sides: created is the first instant of year 10000
  // and modified the first of year -1. The date below is noon on the leap day 2024-02-29.
  meta.created = 253402300800000;
  meta.modified = -62198755200000;
  meta.date = 1709208000000;
  meta.trashed = true;
  LockInfo lock;
  lock.iterations = 600000;
  // The salt becomes the bytes 0 to 15, so it starts with a NUL and is not printable text.
  for (char b = 0; b < 16; ++b) lock.salt += b;
  // The length is given because a plain C string would end at the leading NUL. It counts 1 + 11 +
  // 1 = 13 bytes.
  lock.key = std::string("\0wrapped-key\xFF", 13);
  lock.nonce = std::string(12, '\xFF');
  lock.aad = "wrenfolio-note-v1";
  meta.lock = lock;
  meta.sample = SampleInfo{2, -3, 9, 30, true};
  return meta;
}

// Three checks per file: the record writes the golden bytes, the golden bytes read as the record,
// and what was read writes the same bytes again. A member that both sides dropped would still show
// up in the first one.
TEST(NoteJson, WritesTheGoldenFilesByteForByte) {
  const struct {
    const char* file;
    NoteMeta meta;
  } cases[] = {{"note_plain.json", plain_meta()}, {"note_locked.json", locked_note()}};
  for (const auto& c : cases) {
    const std::string golden = read_data(c.file);
    EXPECT_EQ(write_note_json(c.meta), golden) << c.file;
    auto read = read_note_json(golden);
    ASSERT_TRUE(read.ok()) << c.file << ": " << read.error();
    EXPECT_EQ(read.value(), c.meta) << c.file;
    EXPECT_EQ(write_note_json(read.value()), golden) << c.file;
  }
}

// Shows which members are written even when they hold nothing: tags, vclock and attachments appear
// empty and locked appears as null. Heights, conflict, sample and pristine are left out of a fresh
// note. The two-space indent and the final newline belong to the format too.
TEST(NoteJson, WritesEmptyObjectsAndTheNullLockOfAFreshNote) {
  EXPECT_EQ(write_note_json(NoteMeta{}),
            "{\n"
            "  \"format\": \"wrenfolio\",\n"
            "  \"schema\": 1,\n"
            "  \"id\": \"\",\n"
            "  \"title\": \"\",\n"
            "  \"snippet\": \"\",\n"
            "  \"created\": \"1970-01-01T00:00:00Z\",\n"
            "  \"modified\": \"1970-01-01T00:00:00Z\",\n"
            "  \"date\": \"1970-01-01T00:00:00Z\",\n"
            "  \"color\": \"yellow\",\n"
            "  \"starred\": false,\n"
            "  \"trashed\": false,\n"
            "  \"pinned\": false,\n"
            "  \"tags\": [],\n"
            "  \"revision\": 0,\n"
            "  \"vclock\": {},\n"
            "  \"attachments\": {},\n"
            "  \"locked\": null\n"
            "}\n");
}

// A note.json with the required members and `extra` members appended.
std::string json_with(const std::string& extra) {
  // The comma is added only together with extra members, since a trailing one would make the text
  // invalid JSON. The fixed created time is 1704067200000 in milliseconds.
  return R"({"format":"wrenfolio","schema":1,"id":"N","created":"2024-01-01T00:00:00Z")" +
         (extra.empty() ? "" : "," + extra) + "}";
}

// The rows follow the order of the reader's checks: format, schema, id, created, then the optional
// members. A text with several faults reports the earliest, so a row that has only format and
// schema 1 says "missing id" although created is absent as well.
TEST(NoteJson, RefusesWithTheFirstReason) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"[]", "note.json is not JSON"},
      {"{", "note.json is not JSON: attesa una stringa (offset 1)"},
      {R"({"format":"WRENFOLIO","schema":1})", "note.json: format is not \"wrenfolio\""},
      {R"({"schema":1})", "note.json: format is not \"wrenfolio\""},
      {R"({"format":"wrenfolio"})", "note.json: missing schema"},
      {R"({"format":"wrenfolio","schema":"1"})", "note.json: missing schema"},
      {R"({"format":"wrenfolio","schema":0.5})", "note.json: missing schema"},
      {R"({"format":"wrenfolio","schema":1e300})", "note.json: missing schema"},
      {R"({"format":"wrenfolio","schema":2})",
       "created with a newer version of Wrenfolio (schema 2)"},
      {R"({"format":"wrenfolio","schema":1})", "note.json: missing id"},
      {R"({"format":"wrenfolio","schema":1,"id":7})", "note.json: missing id"},
      {R"({"format":"wrenfolio","schema":1,"id":"N"})",
       "note.json: created is not an ISO-8601 date"},
      {R"({"format":"wrenfolio","schema":1,"id":"N","created":"+999999999-01-01T00:00:00Z"})",
       "note.json: created is not an ISO-8601 date"},
      {json_with(R"("modified":"yesterday")"), "note.json: modified is not an ISO-8601 date"},
      {json_with(R"("date":1704067200000)"), "note.json: date is not an ISO-8601 date"},
      {json_with(R"("attachments":{"a":1})"), "note.json: attachment a is not an object"},
      {json_with(R"("attachments":{"a":{}})"), "note.json: unknown attachment kind: "},
      {json_with(R"("attachments":{"a":{"kind":"video","file":"x"}})"),
       "note.json: unknown attachment kind: video"},
      {json_with(R"("attachments":{"a":{"kind":"image"}})"),
       "note.json: attachment a without file"},
      {json_with(R"("locked":{})"), "note.json: incomplete locked"},
      {json_with(R"("locked":false)"), "note.json: locked is not an object"},
      {json_with(R"("locked":{"cipher":"c","kdf":"k","iterations":"9","salt":"","key":"",)"
                 R"("nonce":""})"),
       "note.json: incomplete locked"},
      {json_with(R"("sample":{"hour":9})"), "note.json: sample without order"},
  };
  // The messages are compared whole, including the parser's own wording and offset, so rewording
  // one means changing its row here. The year +999999999 is refused as a date; in milliseconds it
  // would be about 3.2e19, past the 9.2e18 that 64 bits hold.
  for (const auto& c : cases) {
    auto read = read_note_json(c.text);
    EXPECT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

// The counterpart of the refusals: members of the wrong type are dropped or replaced by a default,
// and unknown members are ignored. The text starts with a UTF-8 byte order mark, and its schema
// 1.9 counts as 1.
TEST(NoteJson, FillsDefaultsAndSkipsUnusableValues) {
  auto read = read_note_json(
      "\xEF\xBB\xBF"
      R"({"format":"wrenfolio","schema":1.9,"id":"","created":"2024-01-01T01:00:00+01:00",)"
      R"("modified":null,"tags":["a",1,"b",null],"starred":"yes","pinned":1,)"
      R"("vclock":{"x":2.7,"y":-2.7,"big":1e19,"edge":-9.2e18,"s":"3","n":null,"x":5},)"
      R"("heights":[1],"attachments":[],"locked":null,"sample":7,"conflict":3,)"
      R"("unknown":{"deep":[1]}})");
  ASSERT_TRUE(read.ok()) << read.error();
  const NoteMeta& meta = read.value();
  EXPECT_EQ(meta.schema, 1);
  EXPECT_EQ(meta.id, "");
  // 01:00 at offset +01:00 is midnight UTC, so the offset must be subtracted.
  EXPECT_EQ(meta.created, 1704067200000);
  // The null modified time counts as missing and takes the created time, and so does the missing
  // date.
  EXPECT_EQ(meta.modified, meta.created);
  EXPECT_EQ(meta.date, meta.created);
  EXPECT_EQ(meta.color, "yellow");
  EXPECT_EQ(meta.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(meta.starred);
  EXPECT_FALSE(meta.pinned);
  // The second "x" replaces the first, -2.7 is cut toward zero to -2, and 1e19 is dropped because
  // it exceeds 2^63, about 9.22e18. The string and the null are dropped as well.
  EXPECT_EQ(meta.vclock, (IntMap{{"x", 5}, {"y", -2}, {"edge", -9200000000000000000}}));
  EXPECT_TRUE(meta.heights.empty());
  EXPECT_TRUE(meta.attachments.empty());
  EXPECT_FALSE(meta.lock);
  EXPECT_FALSE(meta.sample);
  EXPECT_FALSE(meta.conflict);

  // With a modified time present, the date falls back to that one and not to created: the result
  // is one day, 86400000 ms, after the created time. Tags given as one string are not split but
  // ignored.
  auto dated = read_note_json(json_with(R"("modified":"2024-01-02T00:00:00Z","tags":"a b")"));
  ASSERT_TRUE(dated.ok()) << dated.error();
  EXPECT_EQ(dated.value().date, dated.value().modified);
  EXPECT_EQ(dated.value().modified, 1704153600000);
  EXPECT_TRUE(dated.value().tags.empty());
}

TEST(NoteJsonMembers, CountNullAsMissingAndBoundIntegers) {
  JsonValue object;
  ASSERT_TRUE(JsonValue::parse(
      R"({"null":null,"s":"t","low":-9.2e18,"high":9.2e18,"over":9.3e18,"inf":1e999,"f":-1.9})",
      &object));
  // JSON has no spelling for NaN, so it is put in after parsing.
  object.set("nan", JsonValue(std::nan("")));
  EXPECT_EQ(json_member(object, "null"), nullptr);
  EXPECT_EQ(json_text_or(object, "null", "d"), "d");
  // A number is not turned into text; a value of the wrong type gives the default just like a
  // missing one.
  EXPECT_EQ(json_text_or(object, "low", "d"), "d");
  EXPECT_EQ(json_text(object, "s"), "t");
  EXPECT_EQ(json_int(object, "low"), -9200000000000000000);
  EXPECT_EQ(json_int(object, "high"), 9200000000000000000);
  EXPECT_EQ(json_int(object, "f"), -1);
  // Converting a double outside the 64-bit range to an integer is undefined in C++, so the range
  // has to be tested before the cast. NaN needs its own care, because comparisons with it are
  // false.
  for (const char* key : {"over", "inf", "nan", "s", "null", "missing"}) {
    EXPECT_EQ(json_int(object, key), std::nullopt) << key;
  }
  EXPECT_TRUE(json_int_map(JsonValue(true), "x").empty());
  EXPECT_EQ(json_date(object, "s").error(), "note.json: s is not an ISO-8601 date");
}

// Random UTF-8 text drawn from characters that the writer escapes and some it copies.
std::string random_text(std::mt19937_64& rng) {
  // Each fragment is a complete character, so pieces joined in whatever order remain valid UTF-8.
  // The NUL is built with an explicit length, as "\0" alone would give an empty string.
  static const std::string fragments[] = {
      "a", "Z", " ", "\"", "\\", "/", "\t", "\n", "\r", "\x01", "\x1F", "\x7F",
      std::string(1, '\0'), "\xC3\xA9", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xF0\x9F\x98\x80"};
  std::string text;
  // Draws 0 to 7 fragments, so empty texts occur, also as ids and as map keys.
  for (int n = static_cast<int>(rng() % 8); n > 0; --n) {
    text += fragments[rng() % std::size(fragments)];
  }
  return text;
}

// The fixed seed makes a failing round come back on the next run. Inserting a new draw in the
// middle shifts the records that follow it.
TEST(NoteJson, RandomRecordsReadBackEqual) {
  std::mt19937_64 rng(17);
  constexpr std::int64_t max_exact = (std::int64_t{1} << 53);
  // Gives -2^53 to 2^53, both ends included. JSON numbers pass through a double here, and beyond
  // that range neighbouring integers would no longer read back equal.
  auto integer = [&] { return static_cast<std::int64_t>(rng() % (2 * max_exact + 1)) - max_exact; };
  // Times may take the full 64-bit range because they are written as date text, not as numbers.
  // That reaches years of about 292 million on either side of 1970.
  auto time = [&] { return static_cast<std::int64_t>(rng()); };
  auto maybe = [&] { return rng() % 2 == 0; };
  for (int round = 0; round < 300; ++round) {
    NoteMeta meta;
    meta.id = random_text(rng);
    meta.title = random_text(rng);
    meta.snippet = random_text(rng);
    meta.created = time();
    meta.modified = time();
    meta.date = time();
    meta.color = random_text(rng);
    meta.starred = maybe();
    meta.trashed = maybe();
    meta.pinned = maybe();
    for (int n = static_cast<int>(rng() % 3); n > 0; --n) meta.tags.push_back(random_text(rng));
    meta.revision = integer();
    for (int n = static_cast<int>(rng() % 3); n > 0; --n) meta.vclock[random_text(rng)] = integer();
    for (int n = static_cast<int>(rng() % 3); n > 0; --n)
      meta.heights[random_text(rng)] = integer();
    for (int n = static_cast<int>(rng() % 3); n > 0; --n) {
      AttachmentEntry entry;
      // The cast relies on the values 0, 1 and 2 each being a kind that can be written and read
      // back.
      entry.kind = static_cast<AttachmentKind>(rng() % 3);
      entry.file = random_text(rng);
      entry.name = random_text(rng);
      entry.type = random_text(rng);
      if (maybe()) entry.state = random_text(rng);
      if (maybe()) entry.sha256 = random_text(rng);
      if (maybe()) entry.stateSha256 = random_text(rng);
      meta.attachments[random_text(rng)] = entry;
    }
    if (maybe()) {
      LockInfo lock;
      lock.cipher = random_text(rng);
      lock.kdf = random_text(rng);
      lock.iterations = integer();
      // Salt, key and nonce are raw bytes of 0 to 39 in length, mostly not valid UTF-8, so they
      // test the text encoding that the writer gives to binary members.
      for (std::string* bytes : {&lock.salt, &lock.key, &lock.nonce}) {
        for (int n = static_cast<int>(rng() % 40); n > 0; --n) *bytes += static_cast<char>(rng());
      }
      // The aad may be present and empty, which must read back differently from an absent one.
      if (maybe()) lock.aad = random_text(rng);
      meta.lock = lock;
    }
    if (maybe()) {
      meta.sample = SampleInfo{integer(), std::nullopt, integer(), integer(), maybe()};
      if (maybe()) meta.sample->days = integer();
    }
    if (maybe()) meta.conflict = random_text(rng);
    meta.pristine = maybe();

    std::string written = write_note_json(meta);
    auto read = read_note_json(written);
    // Stops at the first bad record and prints its JSON, since the random members alone would be
    // hard to trace.
    ASSERT_TRUE(read.ok()) << read.error() << "\n" << written;
    ASSERT_EQ(read.value(), meta) << written;
  }
}

}  // namespace
