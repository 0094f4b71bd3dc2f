#include "notes/first_screen.hpp"

#include <cmath>
#include <limits>
#include <system_error>

#include "foundation/files.hpp"
#include "foundation/json.hpp"

namespace wren::notes {
namespace {

using wrenwin::JsonValue;

constexpr double kVersion = 1;
// Far above what kFirstScreenRows rows of long titles and snippets take.
constexpr std::uint64_t kMaxFileBytes = 4 << 20;

JsonValue number(std::int64_t value) { return JsonValue(static_cast<double>(value)); }

JsonValue strings(const std::vector<std::string>& texts) {
  JsonValue out;
  out.type = JsonValue::array_type;
  for (const std::string& text : texts) out.items.emplace_back(text);
  return out;
}

JsonValue label_json(const core::LabelRow& label) {
  JsonValue out;
  out.set("id", label.id);
  out.set("name", label.name);
  out.set("unique_name", label.unique_name);
  out.set("type", number(label.type));
  out.set("order", number(label.order));
  out.set("hidden", number(label.hidden));
  out.set("note_count", number(label.note_count));
  out.set("image_name", label.image_name);
  out.set("code", label.code);
  out.set("color", label.color);
  return out;
}

JsonValue note_json(const core::NoteListItem& note) {
  JsonValue out;
  out.set("id", note.id);
  out.set("title", note.title);
  out.set("snippet", note.snippet);
  out.set("date", number(note.date));
  out.set("created", number(note.created));
  out.set("modified", number(note.modified));
  out.set("color", note.color);
  out.set("tags", strings(note.tags));
  out.set("starred", note.starred);
  out.set("trashed", note.trashed);
  out.set("pinned", note.pinned);
  out.set("locked", note.locked);
  if (note.conflict) out.set("conflict", *note.conflict);
  return out;
}

template <typename T, typename Write>
JsonValue rows(const std::vector<T>& items, std::size_t limit, Write write) {
  JsonValue out;
  out.type = JsonValue::array_type;
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) out.items.push_back(write(items[i]));
  return out;
}

// The readers below fail (false) on a missing member or one of another type, so that a file
// written by another version, or damaged, is dropped whole rather than half believed.
bool read(const JsonValue& object, std::string_view key, std::string& out) {
  const JsonValue* value = object.find(key);
  if (!value || value->type != JsonValue::string_type) return false;
  out = value->text;
  return true;
}

bool read(const JsonValue& object, std::string_view key, bool& out) {
  const JsonValue* value = object.find(key);
  if (!value || value->type != JsonValue::bool_type) return false;
  out = value->boolean;
  return true;
}

template <typename Int>
bool read(const JsonValue& object, std::string_view key, Int& out) {
  const JsonValue* value = object.find(key);
  // Whole numbers a double holds exactly: every date in ms and every count.
  constexpr double kExact = 9007199254740992.0;
  if (!value || value->type != JsonValue::number_type || !std::isfinite(value->number) ||
      std::trunc(value->number) != value->number || std::fabs(value->number) > kExact)
    return false;
  const auto whole = static_cast<std::int64_t>(value->number);
  if (whole < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      whole > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
    return false;
  out = static_cast<Int>(whole);
  return true;
}

bool read(const JsonValue& object, std::string_view key, std::vector<std::string>& out) {
  const JsonValue* value = object.find(key);
  if (!value || value->type != JsonValue::array_type) return false;
  for (const JsonValue& item : value->items) {
    if (item.type != JsonValue::string_type) return false;
    out.push_back(item.text);
  }
  return true;
}

bool read_label(const JsonValue& value, core::LabelRow& label) {
  return value.type == JsonValue::object_type && read(value, "id", label.id) &&
         read(value, "name", label.name) && read(value, "unique_name", label.unique_name) &&
         read(value, "type", label.type) && read(value, "order", label.order) &&
         read(value, "hidden", label.hidden) && read(value, "note_count", label.note_count) &&
         read(value, "image_name", label.image_name) && read(value, "code", label.code) &&
         read(value, "color", label.color);
}

bool read_note(const JsonValue& value, core::NoteListItem& note) {
  if (value.type != JsonValue::object_type) return false;
  if (!(read(value, "id", note.id) && read(value, "title", note.title) &&
        read(value, "snippet", note.snippet) && read(value, "date", note.date) &&
        read(value, "created", note.created) && read(value, "modified", note.modified) &&
        read(value, "color", note.color) && read(value, "tags", note.tags) &&
        read(value, "starred", note.starred) && read(value, "trashed", note.trashed) &&
        read(value, "pinned", note.pinned) && read(value, "locked", note.locked)))
    return false;
  if (value.find("conflict")) {
    std::string conflict;
    if (!read(value, "conflict", conflict)) return false;
    note.conflict = std::move(conflict);
  }
  return true;
}

template <typename T, typename Read>
bool read_rows(const JsonValue& object, std::string_view key, std::size_t limit,
               std::vector<T>& out, Read read_row) {
  const JsonValue* value = object.find(key);
  if (!value || value->type != JsonValue::array_type || value->items.size() > limit) return false;
  out.resize(value->items.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!read_row(value->items[i], out[i])) return false;
  return true;
}

}  // namespace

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
    core::NoteListQuery starred;
    starred.label = label.id;
    if (auto notes = store.list(starred); notes.ok()) screen.starred = std::move(notes).value();
  }
  if (screen.notes.size() > kFirstScreenRows) screen.notes.resize(kFirstScreenRows);
  if (screen.starred.size() > kFirstScreenStarred) screen.starred.resize(kFirstScreenStarred);
  return screen;
}

std::string first_screen_text(const FirstScreen& screen) {
  JsonValue out;
  out.set("version", kVersion);
  out.set("sort", number(screen.sort));
  out.set("starred_first", screen.starred_first);
  out.set("labels", rows(screen.labels, screen.labels.size(), label_json));
  out.set("starred", rows(screen.starred, kFirstScreenStarred, note_json));
  out.set("notes", rows(screen.notes, kFirstScreenRows, note_json));
  return out.dump();
}

std::optional<FirstScreen> parse_first_screen(std::string_view text) {
  JsonValue root;
  if (!JsonValue::parse(text, &root) || root.type != JsonValue::object_type) return std::nullopt;
  const JsonValue* version = root.find("version");
  if (!version || version->type != JsonValue::number_type || version->number != kVersion)
    return std::nullopt;
  FirstScreen screen;
  const std::size_t any = static_cast<std::size_t>(-1);
  if (!read(root, "sort", screen.sort) || !read(root, "starred_first", screen.starred_first) ||
      !read_rows(root, "labels", any, screen.labels, read_label) ||
      !read_rows(root, "starred", kFirstScreenStarred, screen.starred, read_note) ||
      !read_rows(root, "notes", kFirstScreenRows, screen.notes, read_note))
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

std::optional<FirstScreen> take_first_screen(const std::filesystem::path& data_folder) {
  const std::filesystem::path file = first_screen_file(data_folder);
  core::Result<std::string> text = core::read_file(file, kMaxFileBytes);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (!text.ok()) return std::nullopt;
  return parse_first_screen(text.value());
}

}  // namespace wren::notes
