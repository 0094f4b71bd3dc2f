/*
 * Converts between milliseconds since 1970-01-01 UTC and ISO 8601 text. Formatting splits the time
 * into a day number and the milliseconds of that day, then turns the day number into a civil date.
 * Parsing reads the fields left to right through Reader, checks their ranges once the whole text
 * is consumed, and goes back through the day number. Any malformed, out-of-range or
 * unrepresentable text gives nullopt. Formatted times always end in Z, while parsing also takes a
 * numeric zone offset and removes it.
 */
#include "core/store/iso8601.hpp"

#include <charconv>
#include <limits>

namespace wren::core {
namespace {

constexpr std::int64_t ms_per_day = 86'400'000;

// Wide enough for every accepted text: years of nine digits reach past the 64-bit range, and
// seconds * 1000 overflows near the lower end even where the time itself fits.
__extension__ typedef __int128 WideInt;

// Civil dates from day numbers and back, day 0 being 1970-01-01, in 400-year eras of 146 097
// days (the proleptic Gregorian calendar for every year an int64 time can reach).
struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// Day 0 becomes 719 468, which is era 4 and day 135 080 of it; that is year 369 of the era and day
// 306 counted from March, so shifted month 10, day 1: 1970-01-01.
CivilDate civil_from_days(std::int64_t days) {
  days += 719'468;  // count from 0000-03-01, so the leap day ends each year
  // Rounds down for negative counts too, so day_of_era stays within 0 to 146 096; plain division
  // would round towards zero.
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146'097);
  // Takes the leap days out before dividing by 365. The last term matters on the era's final day:
  // 146 096 - 100 + 4 - 1 is 145 999, giving year 399 instead of 400.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Counted from March, month lengths repeat in groups of five months with 153 days, which this
  // line and the next use in place of a table.
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;  // 0 is March
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  // January and February close a year that began in March, so they belong to the next civil year.
  return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2), month, day};
}

// The inverse of civil_from_days, with the same March-based years and eras. It does not check the
// date, so the caller must pass a real month and day.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + static_cast<std::int64_t>(day_of_era) - 719'468;
}

bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

// Appends `value` in decimal with at least `width` digits.
void append_number(std::string& out, std::uint64_t value, int width) {
  // Room enough for the 20 digits of the largest 64-bit value, so to_chars cannot fail.
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (int n = static_cast<int>(end - digits); n < width; ++n) out += '0';
  out.append(digits, end);
}

// Reads the fixed-width fields of a time text left to right.
struct Reader {
  std::string_view text;
  std::size_t pos = 0;

  bool at_end() const { return pos == text.size(); }
  bool is_digit_at(std::size_t i) const {
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
  }
  // Consumes `c` (or `alternative`) when it is next.
  bool take(char c, char alternative = '\0') {
    if (pos < text.size() && (text[pos] == c || (alternative && text[pos] == alternative))) {
      ++pos;
      return true;
    }
    return false;
  }
  // Exactly `count` digits as a number.
  std::optional<unsigned> digits(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i, ++pos) {
      if (!is_digit_at(pos)) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    }
    return value;
  }
  // A run of digits, counted into `count`; at most 9 are worth reading here.
  std::int64_t digit_run(int& count) {
    std::int64_t value = 0;
    // Stops after a tenth digit, which is enough for the caller to see that the run is too long
    // and keeps `value` far from overflow.
    for (count = 0; is_digit_at(pos) && count < 10; ++count, ++pos) {
      value = value * 10 + (text[pos] - '0');
    }
    return value;
  }
};

}  // namespace

std::string format_iso8601(std::int64_t time) {
  // Floor division without d * 86 400 000, which overflows near the lower end.
  std::int64_t days = time / ms_per_day;
  std::int64_t ms_of_day = time % ms_per_day;
  // Division rounds towards zero, so times before 1970 need the step down: -1 becomes day -1 with
  // 86 399 999 ms, which is 1969-12-31T23:59:59.999Z.
  if (ms_of_day < 0) {
    --days;
    ms_of_day += ms_per_day;
  }
  const CivilDate date = civil_from_days(days);

  std::string out;
  out.reserve(32);
  // Years outside 0 to 9999 carry a sign, as parse_iso8601 requires: -5 is written -0005 and 12345
  // is written +12345. An int64 time reaches years of at most nine digits, within what the parser
  // takes.
  if (date.year < 0) {
    out += '-';
    append_number(out, static_cast<std::uint64_t>(-date.year), 4);
  } else if (date.year <= 9999) {
    append_number(out, static_cast<std::uint64_t>(date.year), 4);
  } else {
    out += '+';
    append_number(out, static_cast<std::uint64_t>(date.year), 1);
  }
  const auto ms = static_cast<std::uint64_t>(ms_of_day);
  out += '-';
  append_number(out, date.month, 2);
  out += '-';
  append_number(out, date.day, 2);
  out += 'T';
  append_number(out, ms / 3'600'000, 2);
  out += ':';
  append_number(out, ms / 60'000 % 60, 2);
  out += ':';
  append_number(out, ms / 1000 % 60, 2);
  // Whole seconds are written without a fraction; 1500 ends in 01.500Z.
  if (ms % 1000 != 0) {
    out += '.';
    append_number(out, ms % 1000, 3);
  }
  out += 'Z';
  return out;
}

std::optional<std::int64_t> parse_iso8601(std::string_view text) {
  Reader r{text};

  std::int64_t year = 0;
  if (r.take('+', '-')) {
    // The sign was taken at position 0, so text[0] exists here.
    const bool negative = text[0] == '-';
    int count = 0;
    year = r.digit_run(count);
    if (count < 4 || count > 9) return std::nullopt;
    if (negative) year = -year;
  } else {
    auto four = r.digits(4);
    if (!four) return std::nullopt;
    year = *four;
  }
  if (!r.take('-')) return std::nullopt;
  auto month = r.digits(2);
  if (!month || !r.take('-')) return std::nullopt;
  auto day = r.digits(2);
  if (!day || !r.take('T', 't')) return std::nullopt;
  auto hour = r.digits(2);
  if (!hour || !r.take(':')) return std::nullopt;
  auto minute = r.digits(2);
  if (!minute) return std::nullopt;

  unsigned second = 0;
  unsigned millis = 0;
  // Seconds may be left out, and a fraction is accepted only after them.
  if (r.take(':')) {
    auto s = r.digits(2);
    if (!s) return std::nullopt;
    second = *s;
    if (r.take('.', ',')) {
      int count = 0;
      for (; r.is_digit_at(r.pos); ++count, ++r.pos) {
        // Digits past the third are counted but cut off, not rounded: .1239 gives 123.
        if (count < 3) millis = millis * 10 + static_cast<unsigned>(text[r.pos] - '0');
      }
      if (count < 1 || count > 9) return std::nullopt;
      // Scales a short fraction to milliseconds, so .5 becomes 500.
      for (int i = count; i < 3; ++i) millis *= 10;
    }
  }

  std::int64_t zone_seconds = 0;
  // A zone is required; a text that ends after the time is refused.
  if (!r.take('Z', 'z')) {
    if (!r.take('+', '-')) return std::nullopt;
    const bool behind = text[r.pos - 1] == '-';
    auto zone_hour = r.digits(2);
    if (!zone_hour || !r.take(':')) return std::nullopt;
    auto zone_minute = r.digits(2);
    if (!zone_minute) return std::nullopt;
    unsigned zone_second = 0;
    if (r.take(':')) {
      auto s = r.digits(2);
      if (!s) return std::nullopt;
      zone_second = *s;
    }
    if (*zone_hour > 18 || *zone_minute > 59 || zone_second > 59) return std::nullopt;
    zone_seconds = *zone_hour * 3600 + *zone_minute * 60 + zone_second;
    if (behind) zone_seconds = -zone_seconds;
  }
  if (!r.at_end()) return std::nullopt;

  // The month is tested before days_in_month uses it as an index. Second 60 and hour 24 are
  // refused.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(year, *month) || *hour > 23 ||
      *minute > 59 || second > 59) {
    return std::nullopt;
  }

  // The offset is subtracted to reach UTC: 12:00+02:00 is 10:00Z.
  const WideInt seconds = WideInt{days_from_civil(year, *month, *day)} * 86'400 + *hour * 3600 +
                          *minute * 60 + second - zone_seconds;
  // The earliest time needs the wide type: its seconds times 1000 give -9223372036854776000, below
  // the int64 range, and adding 192 ms brings it back to the minimum. The range test therefore
  // comes after the milliseconds are added.
  const WideInt time = seconds * 1000 + millis;
  if (time < std::numeric_limits<std::int64_t>::min() ||
      time > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(time);
}

}  // namespace wren::core
