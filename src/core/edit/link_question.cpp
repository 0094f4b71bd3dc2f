// The question before a link opens. Sections:
//   1. hosts: a host's ASCII form (the one key hosts compare by) and how it is shown
//   2. targets: where a link goes, as the browser or the mail program reads it
//   3. reading: a link's text as the person reads it, and the addresses it names
//   4. the question and the link as it shows
//
// Two readings of a text, on purpose: whether it names an address is decided generously (marks
// dropped, so that "h̲ttps://" still reads as a scheme), whether that address is the target's
// strictly (the host as written, marks kept, to its ASCII form): a mark that survives the
// ASCII form makes another host, and another host asks.
#include "core/edit/link_question.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace wren::core::edit {

namespace {

int hex_digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

char16_t lower_ascii(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

std::u16string lower_ascii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = lower_ascii(c);
  return out;
}

bool is_bidi_control(char16_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// ---- 1. Hosts ----

// Percent escapes decoded as UTF-8 (a host as the browser reads it); as written where the
// escapes are no UTF-8.
std::u16string percent_decoded(std::u16string_view text) {
  if (text.find(u'%') == std::u16string_view::npos) return std::u16string(text);
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else if (text[i] < 0x80) {
      bytes += static_cast<char>(text[i]);
    } else {
      return std::u16string(text);
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = 0;
  u_strFromUTF8(nullptr, 0, &n, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::u16string(text);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), n, nullptr, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::u16string(text);
  return out;
}

// An IPv4 address in any form a browser reads ("0x7f.1", "2130706433", "0177.0.0.1") as four
// decimal numbers; nothing when the host is no such number.
std::optional<std::u16string> ipv4_address(std::u16string_view host) {
  std::vector<std::uint64_t> parts;
  for (;;) {
    const std::size_t dot = host.find(u'.');
    std::u16string_view part = host.substr(0, dot);
    if (part.empty()) return std::nullopt;
    int base = 10;
    if (part.size() >= 2 && part[0] == u'0' && (part[1] == u'x' || part[1] == u'X')) {
      base = 16;
      part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == u'0') {
      base = 8;
      part.remove_prefix(1);
    }
    std::uint64_t n = 0;
    for (const char16_t c : part) {
      const int digit = hex_digit(c);
      if (digit < 0 || digit >= base) return std::nullopt;
      // Held below 2^40: past 2^32 a part is too big whatever follows.
      n = std::min<std::uint64_t>(n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit),
                                  std::uint64_t{1} << 40);
    }
    parts.push_back(n);
    if (dot == std::u16string_view::npos) break;
    host = host.substr(dot + 1);
  }
  if (parts.size() > 4) return std::nullopt;
  std::uint64_t address = parts.back();
  if (address >= (std::uint64_t{1} << (8 * (5 - parts.size())))) return std::nullopt;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 255) return std::nullopt;
    address += parts[i] << (8 * (3 - i));
  }
  char written[16];
  std::snprintf(written, sizeof written, "%u.%u.%u.%u", static_cast<unsigned>(address >> 24),
                static_cast<unsigned>((address >> 16) & 255), static_cast<unsigned>((address >> 8) & 255),
                static_cast<unsigned>(address & 255));
  return std::u16string(written, written + std::char_traits<char>::length(written));
}

// Errors a browser does not hold against a name (it checks neither hyphens nor DNS lengths).
constexpr uint32_t kToleratedIdnaErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                          UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LABEL_TOO_LONG |
                                          UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

struct Idna {
  UIDNA* idna = nullptr;
  explicit Idna(uint32_t options) {
    UErrorCode status = U_ZERO_ERROR;
    idna = uidna_openUTS46(options, &status);
    if (U_FAILURE(status)) idna = nullptr;
  }
  ~Idna() {
    if (idna) uidna_close(idna);
  }
  Idna(const Idna&) = delete;
  Idna& operator=(const Idna&) = delete;
};

const UIDNA* idna() {
  // A UTS #46 instance is immutable once opened and may be used from any thread.
  static const Idna shared(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                           UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ);
  return shared.idna;
}

template <typename Convert>
std::optional<std::u16string> idna_convert(std::u16string_view name, Convert convert) {
  const UIDNA* converter = idna();
  if (!converter || name.empty()) return std::nullopt;
  std::u16string out(name.size() * 4 + 64, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = convert(converter, name.data(), static_cast<int32_t>(name.size()), out.data(),
                      static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), u'\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = convert(converter, name.data(), static_cast<int32_t>(name.size()), out.data(), n, &info,
                &status);
  }
  if (U_FAILURE(status) || (info.errors & ~kToleratedIdnaErrors) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The one form hosts compare by: escapes decoded, UTS #46 to ASCII ("xn--" labels, lower
// case), no final dot, an IPv4 address as four decimal numbers. Nothing when the host has no
// ASCII form: it then equals no host.
std::optional<std::u16string> host_key(std::u16string_view written) {
  std::u16string host = percent_decoded(written);
  if (host.ends_with(u'.')) host.pop_back();
  std::optional<std::u16string> ascii = idna_convert(host, uidna_nameToASCII);
  if (!ascii) return std::nullopt;
  if (ascii->ends_with(u'.')) ascii->pop_back();
  if (ascii->empty()) return std::nullopt;
  if (std::optional<std::u16string> ip = ipv4_address(*ascii)) return ip;
  return ascii;
}

// ---- 2. Targets ----

// Where the host of a link lies: [start, end) after any login part, before a port. `found` is
// false for a link with no host (no "//" after the scheme; a web scheme takes any slashes).
struct HostSpan {
  bool found = false;
  std::size_t authority = 0;  // first unit of the login part or the host
  std::size_t start = 0, end = 0;
};

bool is_special_scheme(std::u16string_view scheme) {
  return scheme == u"http" || scheme == u"https" || scheme == u"ftp" || scheme == u"ws" ||
         scheme == u"wss";
}

HostSpan host_span(std::u16string_view link) {
  HostSpan span;
  const std::size_t colon = link.find(u':');
  if (colon == std::u16string_view::npos) return span;
  const bool special = is_special_scheme(lower_ascii(link.substr(0, colon)));
  std::size_t at = colon + 1;
  if (special) {
    while (at < link.size() && (link[at] == u'/' || link[at] == u'\\')) ++at;
  } else {
    if (link.substr(at, 2) != u"//") return span;
    at += 2;
  }
  const std::size_t end =
      std::min(link.find_first_of(special ? u"/?#\\" : u"/?#", at), link.size());
  span.found = true;
  span.authority = span.start = at;
  span.end = end;
  if (const std::size_t login = link.substr(0, end).rfind(u'@');
      login != std::u16string_view::npos && login >= at)
    span.start = login + 1;
  if (link.substr(span.start, 1) == u"[") {
    const std::size_t close = link.substr(0, end).find(u']', span.start);
    if (close != std::u16string_view::npos) span.end = close + 1;
  } else if (const std::size_t port = link.substr(0, end).find(u':', span.start);
             port != std::u16string_view::npos) {
    span.end = port;
  }
  return span;
}

// A mailto key as the mail program reads it: percent-decoded, ASCII letters lower-cased.
std::u16string mail_key(std::u16string_view key) { return lower_ascii(percent_decoded(key)); }

// The addresses a mail link writes to: those before its '?' and those of its "to", "cc" and
// "bcc" keys, each decoded; local part and host split at the last '@'.
struct MailAddress {
  std::u16string local, host;
};

std::vector<MailAddress> mail_addresses(std::u16string_view link) {
  std::vector<MailAddress> out;
  const auto add_list = [&out](std::u16string_view list) {
    const std::u16string decoded = percent_decoded(list);
    std::u16string_view rest = decoded;
    for (;;) {
      const std::size_t comma = rest.find(u',');
      std::u16string_view one = rest.substr(0, comma);
      while (!one.empty() && one.front() == u' ') one.remove_prefix(1);
      while (!one.empty() && one.back() == u' ') one.remove_suffix(1);
      if (!one.empty()) {
        const std::size_t at = one.rfind(u'@');
        out.push_back(at == std::u16string_view::npos
                          ? MailAddress{std::u16string(one), u""}
                          : MailAddress{std::u16string(one.substr(0, at)), std::u16string(one.substr(at + 1))});
      }
      if (comma == std::u16string_view::npos) return;
      rest = rest.substr(comma + 1);
    }
  };
  std::u16string_view body = link.substr(std::min(link.find(u':') + 1, link.size()));
  const std::size_t query = body.find(u'?');
  add_list(body.substr(0, query));
  if (query == std::u16string_view::npos) return out;
  std::u16string_view rest = body.substr(query + 1);
  for (;;) {
    const std::size_t amp = rest.find(u'&');
    const std::u16string_view field = rest.substr(0, amp);
    const std::size_t eq = field.find(u'=');
    if (eq != std::u16string_view::npos) {
      const std::u16string key = mail_key(field.substr(0, eq));
      if (key == u"to" || key == u"cc" || key == u"bcc") add_list(field.substr(eq + 1));
    }
    if (amp == std::u16string_view::npos) return out;
    rest = rest.substr(amp + 1);
  }
}

// Where a link goes: its scheme and host, or a mail link's one address. A host or an address
// without an ASCII form is left out, and so equals nothing.
struct Destination {
  std::u16string scheme;
  bool mail = false;
  std::optional<std::u16string> host;   // a web link's host key
  std::optional<std::u16string> local;  // a mail link's one local part, ASCII lower-cased
};

Destination destination(std::u16string_view target) {
  Destination to;
  to.scheme = link_scheme(target);
  if (to.scheme == u"mailto") {
    to.mail = true;
    const std::vector<MailAddress> addresses = mail_addresses(target);
    if (addresses.size() == 1 && !addresses[0].host.empty()) {
      to.local = lower_ascii(addresses[0].local);
      to.host = host_key(addresses[0].host);
    }
    return to;
  }
  const HostSpan span = host_span(target);
  if (span.found && span.end > span.start)
    to.host = host_key(target.substr(span.start, span.end - span.start));
  return to;
}

// ---- 3. Reading ----

bool is_mark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

// Characters that show nothing: format and other controls, default-ignorable code points.
bool is_invisible(UChar32 c) {
  const int8_t type = u_charType(c);
  return type == U_FORMAT_CHAR || (type == U_CONTROL_CHAR && !u_isUWhiteSpace(c)) ||
         u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// A text as the person reads it, with where each of its units was read from.
struct Reading {
  std::u16string text;
  std::vector<std::size_t> from, to;  // per unit of `text`: the code point of the line it stands for
};

// [begin, end) of `line` read: invisible characters dropped, marks dropped unless kept, each
// character in its compatibility form (full-width letters, the one-dot leader made plain), the
// full stops of other scripts read as dots.
Reading read(std::u16string_view line, std::size_t begin, std::size_t end, bool keep_marks) {
  Reading r;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) nfkc = nullptr;
  const auto put = [&r](char16_t unit, std::size_t from, std::size_t to) {
    r.text += unit == u'\u3002' ? u'.' : unit;
    r.from.push_back(from);
    r.to.push_back(to);
  };
  for (std::size_t i = begin; i < end;) {
    const std::size_t at = i;
    UChar32 c;
    U16_NEXT(line.data(), i, end, c);
    if (is_invisible(c) || (!keep_marks && is_mark(c))) continue;
    if (c < 0x80 || !nfkc) {
      for (std::size_t k = at; k < i; ++k) put(line[k], at, i);
      continue;
    }
    std::array<char16_t, 64> plain{};
    UErrorCode failed = U_ZERO_ERROR;
    const int32_t n = unorm2_normalize(nfkc, line.data() + at, static_cast<int32_t>(i - at),
                                       plain.data(), static_cast<int32_t>(plain.size()), &failed);
    if (U_FAILURE(failed)) {
      for (std::size_t k = at; k < i; ++k) put(line[k], at, i);
      continue;
    }
    for (int32_t k = 0; k < n; ++k) {
      // A mark that the compatibility form brings (U+203E is a space and a mark) is a mark.
      const char16_t unit = plain[static_cast<std::size_t>(k)];
      if (!keep_marks && !U16_IS_SURROGATE(unit) && is_mark(unit)) continue;
      put(unit, at, i);
    }
  }
  return r;
}

bool is_label_char(UChar32 c) { return u_isalnum(c) || c == u'-' || c == u'_'; }
bool is_host_char(UChar32 c) { return is_label_char(c) || c == u'.'; }
// What a mail address's local part may hold: letters, digits, dots and the other characters
// a mail address allows unquoted.
bool is_local_char(UChar32 c) {
  return u_isalnum(c) || (c < 0x80 && std::u16string_view(u"!#$%&'*+-=?^_`{|}~.").find(static_cast<char16_t>(c)) !=
                                          std::u16string_view::npos);
}

// One address the text names: a host, with the scheme shown before it, or a mail address.
struct Named {
  std::u16string scheme;  // ASCII letters lower-cased; empty when the text shows none
  bool mail = false;
  std::size_t local_from = 0, local_to = 0;  // the mail address's local part, in the line
  std::size_t host_from = 0, host_to = 0;    // the host, in the line
};

// The addresses named by the words of `r` (split at spaces) that overlap [start, end) of the
// line. A word is scanned for a scheme and what follows it (login parts that read as hosts
// included), then for mail addresses, then for bare names that read as hosts.
class AddressScan {
 public:
  AddressScan(const Reading& r, std::size_t start, std::size_t end)
      : r_(r), taken_(r.text.size(), false) {
    const std::u16string& t = r.text;
    std::size_t i = 0;
    while (i < t.size()) {
      while (i < t.size() && u_isUWhiteSpace(t[i])) ++i;
      std::size_t j = i;
      while (j < t.size() && !u_isUWhiteSpace(t[j])) ++j;
      if (j > i && r.from[i] < end && r.to[j - 1] > start) scan_word(i, j);
      i = j;
    }
  }
  std::vector<Named> named;

 private:
  const Reading& r_;
  std::vector<bool> taken_;  // units already read as part of an address

  UChar32 at(std::size_t i) const {
    UChar32 c;
    U16_GET(r_.text.data(), 0, i, r_.text.size(), c);
    return c;
  }
  // The end of the code point at i, and the start of the one before i.
  std::size_t next(std::size_t i) const {
    return i + (U16_IS_LEAD(r_.text[i]) && i + 1 < r_.text.size() ? 2 : 1);
  }
  std::size_t previous(std::size_t i) const {
    return i - (i >= 2 && U16_IS_TRAIL(r_.text[i - 1]) && U16_IS_LEAD(r_.text[i - 2]) ? 2 : 1);
  }

  void add(std::u16string scheme, std::size_t from, std::size_t to) {
    Named n;
    n.scheme = std::move(scheme);
    n.host_from = r_.from[from];
    n.host_to = r_.to[to - 1];
    named.push_back(std::move(n));
  }

  // Whether [from, to) reads as a host without a scheme before it: labels of letters, digits
  // and hyphens parted by dots, the last of two or more letters, or an IPv4 address.
  bool reads_as_host(std::size_t from, std::size_t to) const {
    std::size_t labels = 0, numbers = 0;
    bool last_is_word = false;
    std::size_t label = from;
    for (std::size_t i = from;;) {
      if (i < to && r_.text[i] != u'.') {
        i = next(i);
        continue;
      }
      if (i == label) return false;  // an empty label
      ++labels;
      std::size_t letters = 0, digits = 0, chars = 0;
      for (std::size_t k = label; k < i; k = next(k)) {
        const UChar32 c = at(k);
        ++chars;
        if (u_isalpha(c)) ++letters;
        if (c >= u'0' && c <= u'9') ++digits;
      }
      if (digits == chars && chars <= 3) ++numbers;
      last_is_word = letters == chars && chars >= 2;
      if (i == to) break;
      label = i = i + 1;
    }
    return labels >= 2 && (last_is_word || (labels == 4 && numbers == 4));
  }

  // The host-like run at the start of [from, to), dots at its ends left out.
  std::pair<std::size_t, std::size_t> host_run(std::size_t from, std::size_t to) const {
    std::size_t end = from;
    while (end < to && !taken_[end] && is_host_char(at(end))) end = next(end);
    while (from < end && r_.text[from] == u'.') ++from;
    while (end > from && r_.text[end - 1] == u'.') --end;
    return {from, end};
  }

  void scan_word(std::size_t from, std::size_t to) {
    const std::u16string& t = r_.text;
    // A scheme's mark ("https://", "https:", "//", "https//") and the authority after it.
    for (std::size_t i = from; i < to;) {
      if (t[i] != u':' && t[i] != u'/' && t[i] != u'\\') {
        i = next(i);
        continue;
      }
      std::size_t p = i;
      const bool colon = t[p] == u':';
      if (colon) ++p;
      const std::size_t marks_from = p;
      while (p < to && (t[p] == u'/' || t[p] == u'\\')) ++p;
      const std::size_t slashes = p - marks_from;
      std::size_t s = i;
      while (s > from && (u_isalnum(at(previous(s))) || t[previous(s)] == u'+' || t[previous(s)] == u'-'))
        s = previous(s);
      // Letters after a slash are a path's, not a scheme ("/a//host").
      const bool in_path = s > from && (t[previous(s)] == u'/' || t[previous(s)] == u'\\');
      const std::u16string scheme = in_path ? u"" : lower_ascii(std::u16string_view(t).substr(s, i - s));
      const bool web = scheme == u"http" || scheme == u"https";
      if (!((colon && (slashes >= 1 || web)) || (!colon && slashes >= 2)) || p >= to) {
        i = std::max(p, i + 1);
        continue;
      }
      std::size_t end = p;
      while (end < to && std::u16string_view(u"/?#\\").find(t[end]) == std::u16string_view::npos) ++end;
      const std::u16string_view authority = std::u16string_view(t).substr(p, end - p);
      std::size_t host = p;
      if (const std::size_t login = authority.rfind(u'@'); login != std::u16string_view::npos) {
        host = p + login + 1;
        // A login part that reads as a host is what the reader sees first.
        const auto [a, b] = host_run(p, host - 1);
        if (b > a && reads_as_host(a, b)) add(scheme, a, b);
      }
      std::size_t host_end = host;
      if (host < end && t[host] == u'[') {
        while (host_end < end && t[host_end] != u']') ++host_end;
        host_end = std::min(host_end + 1, end);
      } else {
        while (host_end < end && is_host_char(at(host_end))) host_end = next(host_end);
      }
      if (host_end > host) add(scheme, host, host_end);
      std::fill(taken_.begin() + static_cast<std::ptrdiff_t>(i), taken_.begin() + static_cast<std::ptrdiff_t>(end), true);
      i = end;
    }
    // Mail addresses: a local part, '@', a host.
    for (std::size_t i = from; i < to; ++i) {
      if (t[i] != u'@' || taken_[i]) continue;
      std::size_t local = i;
      while (local > from && !taken_[local - 1] && is_local_char(at(previous(local))))
        local = previous(local);
      const auto [host, host_end] = host_run(i + 1, to);
      if (local == i || host == host_end) continue;
      Named n;
      n.mail = true;
      n.local_from = r_.from[local];
      n.local_to = r_.to[i - 1];
      n.host_from = r_.from[host];
      n.host_to = r_.to[host_end - 1];
      named.push_back(std::move(n));
      std::fill(taken_.begin() + static_cast<std::ptrdiff_t>(local), taken_.begin() + static_cast<std::ptrdiff_t>(host_end), true);
    }
    // Bare names that read as hosts.
    for (std::size_t i = from; i < to;) {
      if (taken_[i] || !is_host_char(at(i))) {
        i = next(i);
        continue;
      }
      std::size_t j = i;
      while (j < to && !taken_[j] && is_host_char(at(j))) j = next(j);
      const auto [a, b] = host_run(i, j);
      if (b > a && reads_as_host(a, b)) add(u"", a, b);
      i = j;
    }
  }
};

// The host or local part at [from, to) of the line as written: invisible characters dropped,
// marks kept, together with any that follow it.
std::u16string written(std::u16string_view line, std::size_t from, std::size_t to) {
  while (to < line.size()) {
    std::size_t i = to;
    UChar32 c;
    U16_NEXT(line.data(), i, line.size(), c);
    if (!is_mark(c) && !is_invisible(c)) break;
    to = i;
  }
  return read(line, from, to, true).text;
}

// ---- 4. The question and the link as it shows ----

constexpr std::size_t kShown = 200;

// At most `limit` units of `text`, never half a character, then "…" when it was cut.
std::u16string cut(std::u16string_view text, std::size_t limit) {
  std::u16string_view kept = text.substr(0, limit);
  if (kept.size() < text.size() && !kept.empty() && U16_IS_LEAD(kept.back())) kept.remove_suffix(1);
  return with_visible_bidi_controls(kept) + (kept.size() < text.size() ? u"…" : u"");
}

// Left-to-right isolate ... pop directional isolate: the text in its own order whatever it
// holds or stands beside.
std::u16string isolated(std::u16string_view text) { return u"\u2066" + std::u16string(text) + u"\u2069"; }

std::u16string address_as_shown(std::u16string_view local, std::u16string_view host) {
  return cut(local, 40) + u"@" + host_as_shown(host);
}

}  // namespace

std::u16string with_visible_bidi_controls(std::u16string_view text) {
  std::u16string out;
  for (const char16_t c : text) {
    if (!is_bidi_control(c)) {
      out += c;
      continue;
    }
    char written[12];
    std::snprintf(written, sizeof written, "<U+%04X>", static_cast<unsigned>(c));
    out.append(written, written + std::char_traits<char>::length(written));
  }
  return out;
}

std::u16string link_scheme(std::u16string_view link) {
  const std::size_t colon = link.find(u':');
  return lower_ascii(colon == std::u16string_view::npos ? u"" : link.substr(0, colon));
}

bool opens_without_asking(std::u16string_view link) {
  const std::u16string scheme = link_scheme(link);
  if (scheme == u"http" || scheme == u"https" || scheme == u"wrenfolio") return true;
  if (scheme != u"mailto") return false;
  // Other keys may have the mail program attach a local file ("attach=") or set headers of the
  // link's choosing.
  const std::size_t query = link.find(u'?');
  if (query == std::u16string_view::npos) return true;
  std::u16string_view rest = link.substr(query + 1);
  for (;;) {
    const std::size_t amp = rest.find(u'&');
    const std::u16string_view field = rest.substr(0, amp);
    if (!field.empty()) {
      const std::u16string key = mail_key(field.substr(0, field.find(u'=')));
      if (key != u"to" && key != u"cc" && key != u"bcc" && key != u"subject" && key != u"body")
        return false;
    }
    if (amp == std::u16string_view::npos) return true;
    rest = rest.substr(amp + 1);
  }
}

std::u16string host_as_shown(std::u16string_view host) {
  const std::optional<std::u16string> ascii = host_key(host);
  if (!ascii) return with_visible_bidi_controls(host);
  const std::optional<std::u16string> unicode = idna_convert(*ascii, uidna_nameToUnicode);
  if (!unicode || *unicode == *ascii) return *ascii;
  return *ascii + u" (" + with_visible_bidi_controls(*unicode) + u")";
}

std::optional<LinkQuestion> link_question(const LinkText& text, std::u16string_view target) {
  const std::u16string_view line = text.line;
  const std::size_t start = std::min(text.start, line.size());
  const std::size_t end = std::clamp(text.end, start, line.size());
  // Only the words the link's text is part of: what stands beside it up to a space.
  std::size_t left = start, right = end;
  while (left > 0) {
    std::size_t i = left;
    UChar32 c;
    U16_PREV(line.data(), 0, i, c);
    if (u_isUWhiteSpace(c)) break;
    left = i;
  }
  while (right < line.size()) {
    std::size_t i = right;
    UChar32 c;
    U16_NEXT(line.data(), i, line.size(), c);
    if (u_isUWhiteSpace(c)) break;
    right = i;
  }
  const Reading reading = read(line, left, right, false);
  const AddressScan scan(reading, start, end);
  if (scan.named.empty()) return std::nullopt;

  const Destination to = destination(target);
  LinkQuestion question;
  bool ask = false;
  for (const Named& n : scan.named) {
    const std::u16string host = written(line, n.host_from, n.host_to);
    const std::optional<std::u16string> key = host_key(host);
    std::u16string shown;
    if (n.mail) {
      const std::u16string local = written(line, n.local_from, n.local_to);
      shown = address_as_shown(local, host);
      if (!to.mail || lower_ascii(local) != to.local) ask = true;
    } else {
      shown = (n.scheme.empty() ? u"" : n.scheme + u"://") + host_as_shown(host);
      if (to.mail) ask = true;
      // Shown plain, opened secure is no surprise; any other change of scheme is.
      if (!n.scheme.empty() && n.scheme != to.scheme && !(n.scheme == u"http" && to.scheme == u"https"))
        ask = true;
    }
    if (!key || !to.host || *key != *to.host) ask = true;
    if (std::find(question.shown.begin(), question.shown.end(), shown) == question.shown.end())
      question.shown.push_back(std::move(shown));
  }
  if (!ask) return std::nullopt;
  return question;
}

std::u16string link_as_shown(std::u16string_view link) {
  if (link_scheme(link) == u"mailto") {
    std::u16string to;
    for (const MailAddress& address : mail_addresses(link)) {
      if (to.size() >= kShown) {
        to += u", …";
        break;
      }
      if (!to.empty()) to += u", ";
      to += address.host.empty() ? cut(address.local, 40) : address_as_shown(address.local, address.host);
    }
    return to.empty() ? isolated(cut(link, kShown)) : isolated(to) + u"\n" + isolated(cut(link, kShown));
  }
  const HostSpan span = host_span(link);
  if (!span.found || span.start == span.end) return isolated(cut(link, kShown));
  // The host first and whole; the login part and the path give way when the link is long.
  const std::u16string_view host = link.substr(span.start, span.end - span.start);
  std::u16string address = with_visible_bidi_controls(link.substr(0, span.authority));
  if (span.start > span.authority)
    address += cut(link.substr(span.authority, span.start - 1 - span.authority), 40) + u"@";
  const std::optional<std::u16string> key = host_key(host);
  address += key ? *key : with_visible_bidi_controls(percent_decoded(host));
  const std::size_t room = address.size() < kShown ? kShown - address.size() : 0;
  address += cut(link.substr(span.end), room);
  return isolated(host_as_shown(host)) + u"\n" + isolated(address);
}

}  // namespace wren::core::edit
