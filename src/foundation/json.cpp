// Sections: value record · C-locale numbers · parser · writer.
#include "foundation/json.hpp"

#include <locale.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>

#include "foundation/text.hpp"

namespace wrenwin {

// ---- value record ------------------------------------------------------------------------

JsonValue::JsonValue(JsonValue&& other) noexcept
    : type(other.type),
      boolean(other.boolean),
      number(other.number),
      text(std::move(other.text)),
      items(std::move(other.items)),
      members(std::move(other.members)) {
  other.text.clear();
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this == &other) return *this;
  // `other` may live inside this value's items or members: take it out before those go.
  JsonValue taken(std::move(other));
  type = taken.type;
  boolean = taken.boolean;
  number = taken.number;
  text = std::move(taken.text);
  items = std::move(taken.items);
  members = std::move(taken.members);
  return *this;
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) *this = JsonValue(other);
  return *this;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (type != object_type) return nullptr;
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) {
  return const_cast<JsonValue*>(std::as_const(*this).find(key));
}

void JsonValue::set(std::string key, JsonValue value) {
  type = object_type;
  for (auto& member : members) {
    if (member.first == key) {
      member.second = std::move(value);
      return;
    }
  }
  members.emplace_back(std::move(key), std::move(value));
}

// ---- C-locale numbers ----------------------------------------------------------------------

namespace {

locale_t c_locale() {
  static const locale_t locale = [] {
    locale_t made = newlocale(LC_ALL_MASK, "C", locale_t{});
    // The C locale is built into the C library; without it no number could be read.
    if (made == locale_t{}) std::abort();
    return made;
  }();
  return locale;
}

double strtod_c(const char* first, const char* last, const char** end) {
  std::size_t length = static_cast<std::size_t>(last - first);
  char small[64];
  std::string large;
  char* copy = small;
  if (length >= sizeof small) {
    large.assign(first, length);
    copy = large.data();
  } else {
    std::memcpy(small, first, length);
    small[length] = '\0';
  }
  char* stop = copy;
  double value = strtod_l(copy, &stop, c_locale());
  if (end) *end = first + (stop - copy);
  return value;
}

// Reads a plain decimal ("-12.5e3") at p whose digits fit in 53 bits and whose power of ten
// is at most 22: one exact multiplication or division then gives the correctly rounded value,
// as strtod would (Clinger's fast path). Returns the end of the decimal, or null when the text
// does not take this path. Most numbers in the program's documents do.
const char* read_short_decimal(const char* p, const char* last, double& out) {
  constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::uint64_t digits_limit = 900719925474098;  // times 10 plus 9 stays below 2^53
  if (p == last) return nullptr;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::uint64_t digits = 0;
  int exponent = 0;
  bool any_digit = false;
  for (; p != last && *p >= '0' && *p <= '9'; ++p) {
    if (digits > digits_limit) return nullptr;
    digits = digits * 10 + static_cast<unsigned>(*p - '0');
    any_digit = true;
  }
  if (p != last && *p == '.') {
    for (++p; p != last && *p >= '0' && *p <= '9'; ++p) {
      if (digits > digits_limit) return nullptr;
      digits = digits * 10 + static_cast<unsigned>(*p - '0');
      --exponent;
      any_digit = true;
    }
  }
  if (!any_digit) return nullptr;
  if (p != last && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative_exponent = p != last && *p == '-';
    if (p != last && (*p == '-' || *p == '+')) ++p;
    if (p == last || *p < '0' || *p > '9') return nullptr;
    int written = 0;
    for (; p != last && *p >= '0' && *p <= '9'; ++p) {
      if (written > 100) return nullptr;
      written = written * 10 + (*p - '0');
    }
    exponent += negative_exponent ? -written : written;
  }
  if (exponent < -22 || exponent > 22) return nullptr;
  double value = static_cast<double>(digits);
  value = exponent < 0 ? value / powers[-exponent] : value * powers[exponent];
  out = negative ? -value : value;
  return p;
}

}  // namespace

double read_number(const char* first, const char* last, const char** end) {
  double short_value;
  if (read_short_decimal(first, last, short_value) == last) {
    if (end) *end = last;
    return short_value;
  }
  // std::from_chars is the fast path. It differs from strtod on a leading "+" (refused), on
  // hexadecimal text (not read) and on overflow and underflow (value left unset): those go
  // to strtod itself.
  if (first != last && *first != '+') {
    const char* digits = first + (*first == '-');
    bool hex = last - digits >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    if (!hex) {
      double value = 0;
      auto [stop, error] = std::from_chars(first, last, value);
      if (error == std::errc{}) {
        if (end) *end = stop;
        return value;
      }
    }
  }
  return strtod_c(first, last, end);
}

namespace {

constexpr std::size_t number_buffer_size = 64;

// The count of significant digits in a to_chars scientific text such as "-1.25e-07".
int significant_digits(const char* first, const char* last) {
  int count = 0;
  for (const char* p = first; p != last && *p != 'e'; ++p) count += (*p >= '0' && *p <= '9');
  return count;
}

// Writes the number text of `value` into `buffer` (number_buffer_size bytes); returns its end.
// The precision loops are those of "%.*f" and "%.*g" read back with strtod: to_chars with a
// precision prints exactly what printf does, and each starts at the precision of the shortest
// round-trip text of its style, below which nothing can read back.
char* write_number_text(double value, char* buffer) {
  char* const limit = buffer + number_buffer_size;
  if (!std::isfinite(value) || value == 0) {
    *buffer = '0';
    return buffer + 1;
  }
  double magnitude = std::fabs(value);
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    auto shortest = std::to_chars(buffer, limit, value, std::chars_format::fixed);
    int first_precision = 0;
    if (shortest.ec == std::errc{}) {
      // The text is short: a loop from its end beats a library call per number.
      const char* dot = shortest.ptr;
      while (dot != buffer && dot[-1] != '.') --dot;
      if (dot != buffer) first_precision = static_cast<int>(shortest.ptr - dot);
      // Below 2^53 and off a power of two the rounding interval is symmetric and narrower
      // than 1, so printf's nearest text at that precision also reads back, and it is the
      // shortest text itself: no loop needed.
      const bool power_of_two = (std::bit_cast<std::uint64_t>(value) & ((1ull << 52) - 1)) == 0;
      if (first_precision <= 17 && magnitude < 0x1p53 && !power_of_two) return shortest.ptr;
    }
    for (int precision = first_precision; precision <= 17; ++precision) {
      auto [end, error] = std::to_chars(buffer, limit, value, std::chars_format::fixed, precision);
      if (error == std::errc{} && read_number(buffer, end) == value) return end;
    }
  }
  auto shortest = std::to_chars(buffer, limit, value, std::chars_format::scientific);
  int first_precision =
      shortest.ec == std::errc{} ? std::max(1, significant_digits(buffer, shortest.ptr)) : 1;
  char* end = buffer;
  for (int precision = std::min(first_precision, 17); precision <= 17; ++precision) {
    auto written = std::to_chars(buffer, limit, value, std::chars_format::general, precision);
    end = written.ptr;
    if (read_number(buffer, end) == value) break;
  }
  return end;
}

}  // namespace

std::string format_number(double value) {
  char buffer[number_buffer_size];
  return std::string(buffer, write_number_text(value, buffer));
}

// ---- parser ------------------------------------------------------------------------------

namespace {

constexpr int max_depth = 64;
// Objects with more members than this find repeated keys through a hash table, so a document
// with very many keys still parses in linear time.
constexpr std::size_t member_scan_limit = 16;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `p` (the caller made sure they exist), or -1.
long hex4(const char* p) {
  long value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hex_value(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The state of one parse. Every step returns false right after recording its error, so the
// first error is the one reported; an error's offset is the cursor's when it was recorded.
struct JsonParser {
  const char* start;   // first byte of the text; offsets count from here
  const char* end;     // one past the last byte
  const char* cursor;  // next byte to read
  std::string error;   // the first error with its offset; empty until then
  // Elements of the arrays being read, innermost last; each array moves its own out when it
  // closes, so its items are allocated once at their final size.
  std::vector<JsonValue> pending_items;

  bool fail(const char* message) {
    if (error.empty()) {
      error = message;
      error += " (offset ";
      error += std::to_string(cursor - start);
      error += ')';
    }
    return false;
  }

  bool at(char c) const { return cursor != end && *cursor == c; }

  void skip_space() {
    while (cursor != end && is_space(*cursor)) ++cursor;
  }

  bool value(JsonValue& out, int depth) {
    if (depth > max_depth) return fail("annidamento troppo profondo");
    skip_space();
    if (cursor == end) return fail("fine prematura");
    switch (*cursor) {
      case '"': out.type = JsonValue::string_type; return string(out.text);
      case '[': return array(out, depth);
      case '{': return object(out, depth);
      case 't': return word("true", "atteso 'true'", out, JsonValue(true));
      case 'f': return word("false", "atteso 'false'", out, JsonValue(false));
      case 'n': return word("null", "atteso 'null'", out, JsonValue());
      default: return number(out);
    }
  }

  bool word(std::string_view literal, const char* message, JsonValue& out, JsonValue result) {
    if (static_cast<std::size_t>(end - cursor) < literal.size() ||
        std::memcmp(cursor, literal.data(), literal.size()) != 0) {
      return fail(message);
    }
    cursor += literal.size();
    out = std::move(result);
    return true;
  }

  static bool is_number_byte(char c) {
    return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
  }

  // The value is strtod's on the bytes taken: one leading sign, then every digit, sign, point
  // and exponent letter. A plain short decimal followed by anything else is read in one pass.
  bool number(JsonValue& out) {
    const char* first = cursor;
    out.type = JsonValue::number_type;
    if (const char* stop = read_short_decimal(first, end, out.number);
        stop && (stop == end || !is_number_byte(*stop))) {
      cursor = stop;
      return true;
    }
    if (*cursor == '+' || *cursor == '-') ++cursor;
    bool has_digit = false;
    for (; cursor != end && is_number_byte(*cursor); ++cursor) has_digit |= is_digit(*cursor);
    if (!has_digit) {
      cursor = first;
      out.type = JsonValue::null_type;
      return fail("valore non riconosciuto");
    }
    out.number = read_number(first, cursor);
    return true;
  }

  bool array(JsonValue& out, int depth) {
    out.type = JsonValue::array_type;
    ++cursor;
    skip_space();
    if (at(']')) {
      ++cursor;
      return true;
    }
    const std::size_t first = pending_items.size();
    for (;;) {
      skip_space();
      if (at('[') || at('{')) {
        // Its own elements go onto the pending stack too: read it aside.
        JsonValue element;
        if (!value(element, depth + 1)) return false;
        pending_items.push_back(std::move(element));
      } else {
        if (!value(pending_items.emplace_back(), depth + 1)) return false;
      }
      skip_space();
      if (at(',')) {
        ++cursor;
      } else if (at(']')) {
        ++cursor;
        auto begin = pending_items.begin() + static_cast<std::ptrdiff_t>(first);
        out.items.assign(std::make_move_iterator(begin),
                         std::make_move_iterator(pending_items.end()));
        pending_items.erase(begin, pending_items.end());
        return true;
      } else {
        return fail("atteso ',' o ']'");
      }
    }
  }

  bool object(JsonValue& out, int depth) {
    out.type = JsonValue::object_type;
    ++cursor;
    skip_space();
    if (at('}')) {
      ++cursor;
      return true;
    }
    std::unordered_map<std::string, std::size_t> index;  // filled past member_scan_limit
    for (;;) {
      skip_space();
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (!at(':')) return fail("atteso ':'");
      ++cursor;
      JsonValue member;
      if (!value(member, depth + 1)) return false;
      add_member(out.members, index, std::move(key), std::move(member));
      skip_space();
      if (at(',')) {
        ++cursor;
      } else if (at('}')) {
        ++cursor;
        return true;
      } else {
        return fail("atteso ',' o '}'");
      }
    }
  }

  // A repeated key keeps the position of its first member and takes the new value.
  static void add_member(std::vector<std::pair<std::string, JsonValue>>& members,
                         std::unordered_map<std::string, std::size_t>& index, std::string key,
                         JsonValue value) {
    if (members.size() < member_scan_limit) {
      for (auto& member : members) {
        if (member.first == key) {
          member.second = std::move(value);
          return;
        }
      }
    } else {
      if (index.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
      }
      auto [it, inserted] = index.emplace(key, members.size());
      if (!inserted) {
        members[it->second].second = std::move(value);
        return;
      }
    }
    members.emplace_back(std::move(key), std::move(value));
  }

  bool string(std::string& out) {
    if (!at('"')) return fail("attesa una stringa");
    ++cursor;
    for (;;) {
      const char* run = cursor;
      while (cursor != end && *cursor != '"' && *cursor != '\\' &&
             static_cast<unsigned char>(*cursor) >= 0x20) {
        ++cursor;
      }
      out.append(run, cursor);
      if (cursor == end) return fail("stringa non chiusa");
      if (*cursor == '"') {
        ++cursor;
        return true;
      }
      if (*cursor != '\\') return fail("carattere di controllo non quotato");
      ++cursor;
      if (cursor == end) return fail("escape troncato");
      switch (*cursor) {
        case '"': out += '"'; break;
        case '/': out += '/'; break;
        case '\\': out += '\\'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          ++cursor;
          if (!unicode_escape(out)) return false;
          continue;
        default: return fail("escape sconosciuto");
      }
      ++cursor;
    }
  }

  // The four hex digits after "\u" at the cursor, with a following low surrogate escape when
  // they name a high surrogate.
  bool unicode_escape(std::string& out) {
    long unit = end - cursor >= 4 ? hex4(cursor) : -1;
    if (unit < 0) return fail("\\u malformato");
    cursor += 4;
    unsigned long cp = static_cast<unsigned long>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      long low = -1;
      if (end - cursor >= 6 && cursor[0] == '\\' && cursor[1] == 'u') low = hex4(cursor + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<unsigned long>(low - 0xDC00);
        cursor += 6;
      } else {
        cp = 0xFFFD;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      cp = 0xFFFD;
    }
    wren::core::append_utf8(out, static_cast<char32_t>(cp));
    return true;
  }
};

}  // namespace

bool JsonValue::parse(std::string_view text, JsonValue* out, std::string* error) {
  if (!out) return false;
  *out = JsonValue();
  JsonParser parser{text.data(), text.data() + text.size(), text.data(), {}, {}};
  if (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") parser.cursor += 3;
  bool ok = parser.value(*out, 0);
  if (ok) {
    parser.skip_space();
    if (parser.cursor != parser.end) ok = parser.fail("spazzatura dopo il valore");
  }
  if (!ok && error) *error = std::move(parser.error);
  return ok;
}

// ---- writer ------------------------------------------------------------------------------

namespace {

// Appends the escaped body of a JSON string; runs of plain bytes are copied at once.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  const char* p = text.data();
  const char* const last = p + text.size();
  while (p != last) {
    const char* run = p;
    while (p != last && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
    out.append(run, p);
    if (p == last) break;
    unsigned char c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: {
        char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(code, sizeof code);
      }
    }
  }
}

// About the length of the value's JSON text: at or a little above it for ordinary documents
// (numbers count as 24 bytes, the longest exponent form; text as a few escapes per 16 bytes).
// A long array is judged by its first items: walking all of a large document twice, once to
// size it and once to write it, would cost nearly as much as the writing.
std::size_t estimated_length(const JsonValue& value) {
  auto text_length = [](const std::string& text) { return text.size() + text.size() / 16 + 2; };
  switch (value.type) {
    case JsonValue::bool_type: return 5;
    case JsonValue::number_type: return 24;
    case JsonValue::string_type: return text_length(value.text);
    case JsonValue::array_type: {
      constexpr std::size_t kSampled = 64;
      const std::size_t n = value.items.size();
      const std::size_t sampled = std::min(n, kSampled);
      std::size_t length = 0;
      for (std::size_t i = 0; i < sampled; ++i) length += estimated_length(value.items[i]);
      if (n > sampled) length = length / sampled * n;
      return 2 + n + length;
    }
    case JsonValue::object_type: {
      std::size_t length = 2 + 2 * value.members.size();
      for (const auto& [key, member] : value.members) {
        length += text_length(key) + estimated_length(member);
      }
      return length;
    }
    default: return 4;
  }
}

void write_value(const JsonValue& value, bool sort_keys, std::string& out) {
  switch (value.type) {
    case JsonValue::bool_type: out += value.boolean ? "true" : "false"; return;
    case JsonValue::number_type: {
      char buffer[number_buffer_size];
      out.append(buffer, write_number_text(value.number, buffer));
      return;
    }
    case JsonValue::string_type:
      out += '"';
      append_escaped(out, value.text);
      out += '"';
      return;
    case JsonValue::array_type:
      out += '[';
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i) out += ',';
        write_value(value.items[i], sort_keys, out);
      }
      out += ']';
      return;
    case JsonValue::object_type: {
      using Member = std::pair<std::string, JsonValue>;
      auto write_member = [&](const Member& member, bool first) {
        if (!first) out += ',';
        out += '"';
        append_escaped(out, member.first);
        out += "\":";
        write_value(member.second, sort_keys, out);
      };
      out += '{';
      if (sort_keys) {
        std::vector<const Member*> order;
        order.reserve(value.members.size());
        for (const Member& member : value.members) order.push_back(&member);
        // std::string compares its bytes as unsigned char, a prefix first.
        std::stable_sort(order.begin(), order.end(),
                         [](const Member* a, const Member* b) { return a->first < b->first; });
        for (std::size_t i = 0; i < order.size(); ++i) write_member(*order[i], i == 0);
      } else {
        for (std::size_t i = 0; i < value.members.size(); ++i) {
          write_member(value.members[i], i == 0);
        }
      }
      out += '}';
      return;
    }
    default: out += "null"; return;
  }
}

}  // namespace

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_escaped(out, text);
  return out;
}

void JsonValue::write(bool sort_keys, std::string& out) const {
  // Growing a large output by doubling copies it again and again; one reservation of about
  // the written size avoids that. Geometric growth is kept for callers that append often.
  std::size_t wanted = out.size() + estimated_length(*this);
  if (wanted > out.capacity()) out.reserve(std::max(wanted, 2 * out.capacity()));
  write_value(*this, sort_keys, out);
}

std::string JsonValue::dump(bool sort_keys) const {
  std::string out;
  write(sort_keys, out);
  return out;
}

}  // namespace wrenwin
