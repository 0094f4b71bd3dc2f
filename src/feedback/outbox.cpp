/*
 * Keeps reports that wait for the service as JSON files in one folder, with no state in memory.
 * Writing makes the folder, composes a sortable name and wraps the payload in a small envelope;
 * listing returns the paths sorted by name, reading unwraps one entry, and deleting removes it.
 * The folder and the files are the only thing these steps share, and nothing here locks them.
 * Failures come back as false, an empty string or a shorter list.
 */
#include "feedback/outbox.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "foundation/files.hpp"
#include "foundation/ids.hpp"
#include "foundation/json.hpp"

namespace wrenfeedback {
namespace {

// Entries hold a report with its attachments in base64: 100 MB and a margin.
constexpr std::uint64_t kMaxEntryBytes = 256ull * 1024 * 1024;

std::string absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return {};
  std::string text(value);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // "/data//" becomes "/data". A bare "/" counts as unset, which makes outbox_dir() fall back from
  // XDG_DATA_HOME to HOME.
  return text == "/" ? std::string() : text;
}

}  // namespace

std::string outbox_dir() {
  std::string base = absolute_variable("XDG_DATA_HOME");
  if (base.empty()) {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    base = absolute_variable("HOME") + "/.local/share";
  }
  return base + "/Wrenfolio/feedback-outbox";
}

bool ensure_directory(const std::string& path) {
  if (path.empty()) return false;
  // The outcome of this call is not looked at; the folder check below decides, so a folder that
  // already exists passes as well.
  wren::core::create_private_directories(path);
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

std::string outbox_entry_name(std::int64_t enqueued_ms, double time_id,
                              const std::string& request_id) {
  char time[32];
  auto [end, ec] = std::to_chars(time, time + sizeof time, enqueued_ms);
  std::string enqueued(time, end);
  // Padding makes text order equal time order: 1700000000000 has 13 digits and becomes
  // "001700000000000". Without it, a shorter number could sort after a longer one.
  if (enqueued.size() < 15) enqueued.insert(0, 15 - enqueued.size(), '0');
  // The largest double has 309 digits before the point, so fixed notation without decimals fits in
  // 400 characters.
  char id[400];
  auto [id_end, id_ec] = std::to_chars(id, id + sizeof id, time_id, std::chars_format::fixed, 0);
  std::string id_text = id_ec == std::errc() ? std::string(id, id_end) : "0";
  return enqueued + "-" + id_text + "-" + request_id + ".json";
}

std::string request_id() { return wren::core::new_uuid().substr(0, 8); }

std::string outbox_entry_json(double time_id, std::int64_t enqueued_ms, std::string_view payload) {
  std::string text = "{\"id\":" + wrenwin::format_number(time_id) +
                     ",\"enqueuedAt\":" + wrenwin::format_number(static_cast<double>(enqueued_ms)) +
                     ",\"attempts\":0,\"payload\":";
  // The payload is spliced in unparsed and unescaped, so it must already be the text of a JSON
  // object, or parse_outbox_entry() will reject the stored entry.
  text.append(payload);
  text += '}';
  return text;
}

bool write_outbox_entry(const std::string& folder, double time_id, std::int64_t enqueued_ms,
                        std::string_view payload, const std::string& request_id,
                        std::string* path) {
  if (!ensure_directory(folder)) return false;
  std::string target = folder + "/" + outbox_entry_name(enqueued_ms, time_id, request_id);
  if (!wren::core::write_file_atomic(target, outbox_entry_json(time_id, enqueued_ms, payload)).ok())
    return false;
  if (path) *path = target;
  return true;
}

std::vector<std::string> list_outbox(const std::string& folder) {
  std::vector<std::string> names;
  if (folder.empty()) return names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code status_ec;
    // is_regular_file() follows links, so a link to a regular file passes the first test and needs
    // the second one to be skipped.
    if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = folder + "/" + name;
  return names;
}

bool parse_outbox_entry(std::string_view text, double* time_id, std::string* payload) {
  wrenwin::JsonValue entry;
  if (!wrenwin::JsonValue::parse(text, &entry) || entry.type != wrenwin::JsonValue::object_type)
    return false;
  const wrenwin::JsonValue* body = entry.find("payload");
  if (!body || body->type != wrenwin::JsonValue::object_type) return false;
  const wrenwin::JsonValue* id = entry.find("id");
  if (time_id) *time_id = id && id->type == wrenwin::JsonValue::number_type ? id->number : 0;
  if (payload) *payload = body->dump();
  return true;
}

bool read_outbox_entry(const std::string& path, double* time_id, std::string* payload) {
  auto text = wren::core::read_file(path, kMaxEntryBytes);
  return text.ok() && parse_outbox_entry(text.value(), time_id, payload);
}

bool delete_outbox_entry(const std::string& path) { return unlink(path.c_str()) == 0; }

}  // namespace wrenfeedback
