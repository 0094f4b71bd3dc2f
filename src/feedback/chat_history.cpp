/*
 * Turns sent messages into a JSON array and back, and formats the texts shown with them. An
 * unknown state, an empty error and a false queued flag are not written; reading leaves the
 * defaults in their place, so such a record survives the round trip. Reading checks the type of
 * every field it takes. The status line receives its time as a ready string, so the caller formats
 * the time first and passes it in.
 */
#include "feedback/chat_history.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "feedback/report.hpp"
#include "foundation/json.hpp"
#include "foundation/localisation.hpp"

namespace wrenfeedback {

using wrenwin::JsonValue;

std::string chat_history_json(const std::vector<ChatEntry>& entries) {
  JsonValue array;
  array.type = JsonValue::array_type;
  // Skips the oldest entries: with 53 of them the loop starts at index 3.
  const std::size_t first =
      entries.size() > kMaxHistoryEntries ? entries.size() - kMaxHistoryEntries : 0;
  for (std::size_t i = first; i < entries.size(); ++i) {
    const ChatEntry& entry = entries[i];
    JsonValue object;
    object.type = JsonValue::object_type;
    object.set("text", entry.text);
    object.set("imageCount", static_cast<double>(entry.image_count));
    // The unknown state -1 writes no "ok" at all, and parse_chat_history then keeps its default of
    // -1.
    if (entry.ok == 0 || entry.ok == 1) object.set("ok", entry.ok == 1);
    object.set("ts", entry.time_id);
    if (!entry.err.empty()) object.set("err", entry.err);
    if (entry.queued) object.set("queued", true);
    array.items.push_back(std::move(object));
  }
  return array.dump();
}

namespace {

// The settings file is the user's to edit: a count that is no 32-bit integer counts as none.
std::int32_t count_from(double number) {
  // The cast below drops the fraction, so -2147483648.5 still fits; beyond these bounds, or for
  // NaN, the conversion would be undefined.
  if (!std::isfinite(number) || number <= -2147483649.0 || number >= 2147483648.0) return 0;
  return static_cast<std::int32_t>(number);
}

}  // namespace

bool parse_chat_history(const std::string& text, std::vector<ChatEntry>& entries) {
  // Cleared before any check, so a false return leaves the list empty.
  entries.clear();
  if (text.empty()) return false;
  JsonValue root;
  if (!JsonValue::parse(text, &root) || root.type != JsonValue::array_type) return false;
  for (const JsonValue& item : root.items) {
    // A bad element costs only itself; the rest of the history is still read.
    if (item.type != JsonValue::object_type) continue;
    const JsonValue* message = item.find("text");
    const JsonValue* ts = item.find("ts");
    if (!message || message->type != JsonValue::string_type || !ts ||
        ts->type != JsonValue::number_type)
      continue;
    ChatEntry entry;
    entry.text = message->text;
    entry.time_id = ts->number;
    if (const JsonValue* v = item.find("imageCount"); v && v->type == JsonValue::number_type)
      entry.image_count = count_from(v->number);
    if (const JsonValue* v = item.find("ok"); v && v->type == JsonValue::bool_type)
      entry.ok = v->boolean ? 1 : 0;
    if (const JsonValue* v = item.find("err"); v && v->type == JsonValue::string_type)
      entry.err = v->text;
    if (const JsonValue* v = item.find("queued"); v && v->type == JsonValue::bool_type)
      entry.queued = v->boolean;
    entries.push_back(std::move(entry));
  }
  return true;
}

std::string status_line(const ChatEntry& entry, const std::string& time_text) {
  std::string line;
  if (entry.image_count >= 1) line += "📎" + std::to_string(entry.image_count) + "  ";
  line += time_text;
  line += "  ";
  // A known result wins over the queued flag, which counts only while ok is neither 1 nor 0.
  if (entry.ok == 1)
    line += wren::tr("✓ sent");
  else if (entry.ok == 0)
    line += wren::tr("✗ failed");
  else if (entry.queued)
    line += wren::tr("⏳ queued");
  else
    line += "…";
  return line;
}

std::string message_time_text(double time_id) {
  // Whole milliseconds that a signed 64-bit count holds; anything else has no time.
  const double ms = std::trunc(time_id);
  // The upper bound is 2^63, one more than the largest signed 64-bit value, hence >= there and <
  // at the lower end.
  if (!std::isfinite(ms) || ms < -9223372036854775808.0 || ms >= 9223372036854775808.0) return {};
  std::string tag =
      locale_tag(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
  if (tag.empty()) tag = "en-US";
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status)) return {};
  // The order of month, day and year is fixed and the locale supplies the month names; the time
  // below follows the locale's own short style.
  icu::SimpleDateFormat date_format(icu::UnicodeString(u"MMM d, yyyy"), locale, status);
  std::unique_ptr<icu::DateFormat> time_format(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  if (U_FAILURE(status) || !time_format) return {};
  icu::UnicodeString text;
  date_format.format(static_cast<UDate>(ms), text);
  text.append(u", ");
  time_format->format(static_cast<UDate>(ms), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string size_text(std::uint64_t bytes) {
  char buffer[64];
  if (bytes < 1000) {
    return wren::tr_plural_format("1 byte", "%d bytes", static_cast<std::int32_t>(bytes),
                                  static_cast<int>(bytes));
  }
  if (bytes < 1000000) {
    std::snprintf(buffer, sizeof buffer, "%.0f KB", static_cast<double>(bytes) / 1000.0);
    return buffer;
  }
  if (bytes < 1000000000) {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1000000.0);
    std::string text = buffer;
    // 5000000 bytes print as "5.0 MB" and become "5 MB"; "5.2 MB" stays as it is.
    if (text.size() >= 5 && text.compare(text.size() - 5, 5, ".0 MB") == 0)
      text.erase(text.size() - 5, 2);
    return text;
  }
  std::snprintf(buffer, sizeof buffer, "%.2f GB", static_cast<double>(bytes) / 1000000000.0);
  return buffer;
}

}  // namespace wrenfeedback
