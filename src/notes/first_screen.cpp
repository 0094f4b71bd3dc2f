/*
 * Turns the lists of the first frame into JSON text and back, and keeps that text in a file that
 * is used once. On the way out, rows come from the store, are cut to the limits and are written
 * member by member; on the way in, the same field tables drive the reading, so both directions
 * agree on names and types. Reading is all or nothing: one bad member anywhere yields no screen.
 * The read_value and write_value overloads are chosen by the type of the row member, through
 * std::visit.
 */
#include "notes/first_screen.hpp"

#include <cmath>
#include <limits>
#include <system_error>
#include <variant>

#include "foundation/files.hpp"
#include "foundation/json.hpp"

namespace wren::notes {
namespace {

using wrenwin::JsonValue;

// Compared for equality on reading, so a file with any other number is dropped. Raise it when the
// meaning of a stored member changes without its name or type changing, as the readers cannot
// notice that.
constexpr double kVersion = 1;
// Far above what kFirstScreenRows rows of long titles and snippets take.
constexpr std::uint64_t kMaxFileBytes = 4 << 20;

// JSON numbers are held as double, which is exact for whole numbers up to 2^53; the integer reader
// refuses larger magnitudes.
JsonValue number(std::int64_t value) { return JsonValue(static_cast<double>(value)); }

// One member of a row in the file: its name and where it lives. A row type's table is the
// whole of its format, read and written alike.
template <typename Row>
struct Field {
  // The key in the file. Renaming one makes existing files fail to read, unless the member is
  // optional, in which case its value is silently lost.
  const char* name;
  // One alternative for each member type the tables use. A new type needs an alternative here and
  // an overload of both write_value and read_value, or the visits below do not compile.
  std::variant<std::string Row::*, std::optional<std::string> Row::*, bool Row::*,
               std::int32_t Row::*, std::int64_t Row::*, std::vector<std::string> Row::*>
      member;
};

// A member of LabelRow that is not listed here is neither written nor read, and comes back with
// its default value.
const Field<core::LabelRow> kLabelFields[] = {
    {"id", &core::LabelRow::id},
    {"name", &core::LabelRow::name},
    {"unique_name", &core::LabelRow::unique_name},
    {"type", &core::LabelRow::type},
    {"order", &core::LabelRow::order},
    {"hidden", &core::LabelRow::hidden},
    {"note_count", &core::LabelRow::note_count},
    {"image_name", &core::LabelRow::image_name},
    {"code", &core::LabelRow::code},
    {"color", &core::LabelRow::color},
};

const Field<core::NoteListItem> kNoteFields[] = {
    {"id", &core::NoteListItem::id},
    {"title", &core::NoteListItem::title},
    {"snippet", &core::NoteListItem::snippet},
    {"date", &core::NoteListItem::date},
    {"created", &core::NoteListItem::created},
    {"modified", &core::NoteListItem::modified},
    {"color", &core::NoteListItem::color},
    {"tags", &core::NoteListItem::tags},
    {"starred", &core::NoteListItem::starred},
    {"trashed", &core::NoteListItem::trashed},
    {"pinned", &core::NoteListItem::pinned},
    {"locked", &core::NoteListItem::locked},
    {"conflict", &core::NoteListItem::conflict},  // absent when there is none
};

void write_value(JsonValue& object, const char* name, const std::string& text) {
  object.set(name, text);
}
// An empty optional writes no member at all, which keeps it apart from an empty string; the
// matching reader takes absence as no value.
void write_value(JsonValue& object, const char* name, const std::optional<std::string>& text) {
  if (text) object.set(name, *text);
}
void write_value(JsonValue& object, const char* name, bool value) { object.set(name, value); }
void write_value(JsonValue& object, const char* name, std::int64_t value) {
  object.set(name, number(value));
}
// Without this overload a 32-bit value would convert equally well to bool and to the 64-bit
// integer, and the call would be ambiguous.
void write_value(JsonValue& object, const char* name, std::int32_t value) {
  write_value(object, name, std::int64_t{value});
}
void write_value(JsonValue& object, const char* name, const std::vector<std::string>& texts) {
  JsonValue list;
  // The type is set before any item is added, so an empty vector is still written as an array,
  // which the reader insists on.
  list.type = JsonValue::array_type;
  for (const std::string& text : texts) list.items.emplace_back(text);
  object.set(name, std::move(list));
}

// The readers fail (false) on a member of another type, and on a missing one unless it may be
// absent, so that a file written by another version, or damaged, is dropped whole rather than
// half believed.
bool read_value(const JsonValue* value, std::string& out) {
  if (!value || value->type != JsonValue::string_type) return false;
  out = value->text;
  return true;
}
// A missing member succeeds and leaves out untouched, which is empty in a fresh row. A present one
// must be a string: emplace makes the string that the overload above fills.
bool read_value(const JsonValue* value, std::optional<std::string>& out) {
  if (!value) return true;
  return read_value(value, out.emplace());
}
bool read_value(const JsonValue* value, bool& out) {
  if (!value || value->type != JsonValue::bool_type) return false;
  out = value->boolean;
  return true;
}
// Serves both integer widths; for bool and the other types the plain overloads win over the
// template.
template <typename Int>
bool read_value(const JsonValue* value, Int& out) {
  // Whole numbers a double holds exactly: every date in ms and every count.
  constexpr double kExact = 9007199254740992.0;
  // These tests come before the cast, since converting a double outside the integer's range is
  // undefined. 2.5 fails the trunc test, and infinity the finite one.
  if (!value || value->type != JsonValue::number_type || !std::isfinite(value->number) ||
      std::trunc(value->number) != value->number || std::fabs(value->number) > kExact)
    return false;
  const auto whole = static_cast<std::int64_t>(value->number);
  // Matters for 32-bit members: 2147483648 is whole and exact but above the maximum of 2147483647,
  // so it is refused instead of wrapped.
  if (whole < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      whole > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
    return false;
  out = static_cast<Int>(whole);
  return true;
}
// Appends to out, so the caller must pass an empty vector, as the fresh rows of read_rows do.
bool read_value(const JsonValue* value, std::vector<std::string>& out) {
  if (!value || value->type != JsonValue::array_type) return false;
  for (const JsonValue& item : value->items)
    if (!read_value(&item, out.emplace_back())) return false;
  return true;
}

// N is deduced from the table, so a field added there is written without a change here. Rows past
// limit are dropped quietly, from the end.
template <typename Row, std::size_t N>
JsonValue write_rows(const std::vector<Row>& rows, std::size_t limit,
                     const Field<Row> (&fields)[N]) {
  JsonValue out;
  out.type = JsonValue::array_type;
  for (std::size_t i = 0; i < rows.size() && i < limit; ++i) {
    JsonValue& object = out.items.emplace_back();
    object.type = JsonValue::object_type;
    for (const Field<Row>& field : fields)
      std::visit([&](auto member) { write_value(object, field.name, rows[i].*member); },
                 field.member);
  }
  return out;
}

// Unlike the writer, this refuses a list longer than limit instead of cutting it: 33 notes against
// a limit of 32 fail. After a false, out may hold half-filled rows, so the caller must discard it.
template <typename Row, std::size_t N>
bool read_rows(const JsonValue& root, std::string_view key, std::size_t limit,
               const Field<Row> (&fields)[N], std::vector<Row>& out) {
  const JsonValue* list = root.find(key);
  if (!list || list->type != JsonValue::array_type || list->items.size() > limit) return false;
  out.resize(list->items.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (list->items[i].type != JsonValue::object_type) return false;
    for (const Field<Row>& field : fields) {
      const bool read = std::visit(
          [&](auto member) { return read_value(list->items[i].find(field.name), out[i].*member); },
          field.member);
      if (!read) return false;
    }
  }
  return true;
}

}  // namespace

// The starred notes are found through the label of type label_star, so if the labels cannot be
// read that list stays empty too.
FirstScreen first_screen_of(core::NoteStore& store, std::int32_t sort, bool starred_first) {
  FirstScreen screen;
  screen.sort = sort;
  screen.starred_first = starred_first;
  if (auto labels = store.labels(); labels.ok()) screen.labels = std::move(labels).value();
  core::NoteListQuery query;
  query.sort = sort;
  query.starred_first = starred_first;
  if (auto notes = store.list(query); notes.ok()) screen.notes = std::move(notes).value();
  for (const core::LabelRow& label : screen.labels) {
    if (label.type != core::label_star) continue;
    // This query leaves sort and starred_first at their defaults; only the main list follows the
    // order passed in.
    core::NoteListQuery starred;
    starred.label = label.id;
    if (auto notes = store.list(starred); notes.ok()) screen.starred = std::move(notes).value();
  }
  // The cuts keep the front of each list, so they must follow the store's ordering.
  if (screen.notes.size() > kFirstScreenRows) screen.notes.resize(kFirstScreenRows);
  if (screen.starred.size() > kFirstScreenStarred) screen.starred.resize(kFirstScreenStarred);
  return screen;
}

std::string first_screen_text(const FirstScreen& screen) {
  JsonValue out;
  out.set("version", kVersion);
  out.set("sort", number(screen.sort));
  out.set("starred_first", screen.starred_first);
  // The labels' own size serves as the limit, so none is left out; the two note lists have fixed
  // limits that match those in parse_first_screen.
  out.set("labels", write_rows(screen.labels, screen.labels.size(), kLabelFields));
  out.set("starred", write_rows(screen.starred, kFirstScreenStarred, kNoteFields));
  out.set("notes", write_rows(screen.notes, kFirstScreenRows, kNoteFields));
  return out.dump();
}

std::optional<FirstScreen> parse_first_screen(std::string_view text) {
  JsonValue root;
  if (!JsonValue::parse(text, &root) || root.type != JsonValue::object_type) return std::nullopt;
  const JsonValue* version = root.find("version");
  if (!version || version->type != JsonValue::number_type || version->number != kVersion)
    return std::nullopt;
  FirstScreen screen;
  // The largest size_t, meaning no limit on the labels.
  const std::size_t any = static_cast<std::size_t>(-1);
  // The chain stops at the first failure, and the partly filled screen is then thrown away.
  if (!read_value(root.find("sort"), screen.sort) ||
      !read_value(root.find("starred_first"), screen.starred_first) ||
      !read_rows(root, "labels", any, kLabelFields, screen.labels) ||
      !read_rows(root, "starred", kFirstScreenStarred, kNoteFields, screen.starred) ||
      !read_rows(root, "notes", kFirstScreenRows, kNoteFields, screen.notes))
    return std::nullopt;
  return screen;
}

std::filesystem::path first_screen_file(const std::filesystem::path& data_folder) {
  return data_folder / "first-screen.json";
}

core::Result<void> keep_first_screen(const std::filesystem::path& data_folder,
                                     const FirstScreen& screen) {
  return core::write_file_atomic(first_screen_file(data_folder), first_screen_text(screen));
}

// Read first, then removed whatever the read gave, so a file that is too large or does not parse
// is not met again at the next start. The error_code form keeps a failed or needless removal from
// throwing, and its result does not affect what is returned.
std::optional<FirstScreen> take_first_screen(const std::filesystem::path& data_folder) {
  const std::filesystem::path file = first_screen_file(data_folder);
  core::Result<std::string> text = core::read_file(file, kMaxFileBytes);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (!text.ok()) return std::nullopt;
  return parse_first_screen(text.value());
}

}  // namespace wren::notes
