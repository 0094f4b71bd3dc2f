// Links in notes: note links open notes, web and mail links go to the system's handler, links
// to files and programs are refused; and the "Link" sheet of the shown note.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdio>

#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "core/edit/links.hpp"
#include "core/store/note_link.hpp"
#include "core/store/note_store.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/file_manager.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "mainview/link_policy.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"

namespace wren {

namespace {

std::function<void()>& beeper() {
  static std::function<void()> fn;
  return fn;
}

int hex_digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

char16_t lower_ascii(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

bool starts_with_nocase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower_ascii(text[i]) != lower_ascii(prefix[i])) return false;
  return true;
}

bool is_bidi_control(char16_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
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
    out += to_utf16(written);
  }
  return out;
}

namespace {

constexpr char16_t kOpenLink[] = u"Open Link";

// Hands the link to its scheme's program, first asking the person when the scheme is not one
// that only shows a page or starts a mail; `after` runs once the link has been handed over.
// A link no program could be given is refused with the reason.
void hand_over_link(int window, const std::u16string& link, std::function<void()> after) {
  ShellOps* ops = shell();
  if (to_utf8(link).size() > kLongestHandedLink) {
    if (ops)
      ops->message(window, wtr(kOpenLink),
                   wtr(u"This link is too long to open: the system hands at most 128 KB to "
                       u"another application."),
                   false);
    return;
  }
  const auto launch = [link, after = std::move(after)](bool accepted) {
    if (!accepted) return;
    launch_uri(link);
    if (after) after();
  };
  if (opens_without_asking(link)) return launch(true);
  if (!ops) return;
  const std::u16string scheme = link_scheme(link);
  const std::string handler = scheme_handler_name(to_utf8(scheme));
  const std::string shown_scheme = to_utf8(with_visible_bidi_controls(scheme));
  std::u16string detail =
      handler.empty()
          ? to_utf16(tr_format("Links beginning with “%s:” go to no application on this computer.",
                               shown_scheme.c_str()))
          : to_utf16(tr_format("Links beginning with “%s:” are opened by %s.", shown_scheme.c_str(),
                               handler.c_str()));
  detail += u"\n\n" + link_as_shown(link);
  ops->confirm(window, wtr(kOpenLink), wtr(u"Open this link with another application?"), detail,
               wtr(u"Open"), wtr(u"Cancel"), launch);
}

// Runs `open` when the link's text promises no other address than the link's own; otherwise
// asks first, naming the real address, with Cancel as the answer Return gives.
void open_if_as_shown(int window, const std::u16string& link, const std::u16string& shown,
                      std::function<void()> open) {
  if (!shows_another_host(shown, link)) return open();
  ShellOps* ops = shell();
  if (!ops) return;
  ops->confirm(window, wtr(kOpenLink),
               wtr(u"This link opens a different address from the one its text shows:"),
               link_as_shown(link), wtr(u"Open"), wtr(u"Cancel"),
               [open = std::move(open)](bool accepted) {
                 if (accepted) open();
               });
}

}  // namespace

std::u16string normalize_web_address(std::u16string_view text) {
  std::u16string address = core::trim(text);
  if (address.empty()) return {};
  if (address.find(u"://") == std::u16string::npos && !address.starts_with(u"mailto:"))
    address = u"https://" + address;
  if (address.starts_with(u"mailto:")) return address.size() > 7 ? address : std::u16string();
  const std::size_t start = address.find(u"://") + 3;
  const std::size_t end = address.find_first_of(u"/?#", start);
  const std::u16string_view host =
      std::u16string_view(address).substr(start, end == std::u16string::npos ? end : end - start);
  if (host.empty() || host.find(u' ') != std::u16string_view::npos) return {};
  return address;
}

namespace {

// Where the host of an address with "://" lies: [start, end) after any login part, before a
// port; npos when the address has no "://".
struct HostSpan {
  std::size_t authority = std::u16string_view::npos;  // first unit after "://"
  std::size_t start = 0, end = 0;
};

HostSpan host_span(std::u16string_view address) {
  HostSpan span;
  const std::size_t scheme_end = address.find(u"://");
  if (scheme_end == std::u16string_view::npos) return span;
  span.authority = scheme_end + 3;
  const std::size_t authority_end = std::min(address.find_first_of(u"/?#\\", span.authority), address.size());
  span.start = span.authority;
  if (const std::size_t at = address.substr(0, authority_end).rfind(u'@');
      at != std::u16string_view::npos && at >= span.authority)
    span.start = at + 1;
  span.end = authority_end;
  if (address.substr(span.start, 1) != u"[") {
    const std::size_t colon = address.substr(0, authority_end).find(u':', span.start);
    if (colon != std::u16string_view::npos) span.end = colon;
  }
  return span;
}

// The host of a web address (text after "://" up to the path), ASCII letters lower-cased,
// without a login part, a port or a final dot; empty when there is none.
std::u16string web_host(std::u16string_view address) {
  const HostSpan span = host_span(address);
  if (span.authority == std::u16string_view::npos) return {};
  std::u16string_view host = address.substr(span.start, span.end - span.start);
  while (host.ends_with(u'.')) host.remove_suffix(1);
  std::u16string out(host);
  for (char16_t& c : out) c = lower_ascii(c);
  return out;
}

std::u16string lower_case(std::u16string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::u16string out(text.size() + 8, u'\0');
  int32_t n = u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(),
                           static_cast<int32_t>(text.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(n), u'\0');
    n = u_strToLower(out.data(), n, text.data(), static_cast<int32_t>(text.size()), "", &status);
  }
  if (U_FAILURE(status)) return std::u16string(text);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct SpoofChecker {
  USpoofChecker* checker = nullptr;
  SpoofChecker() {
    UErrorCode status = U_ZERO_ERROR;
    checker = uspoof_open(&status);
    if (U_FAILURE(status)) {
      checker = nullptr;
      return;
    }
    uspoof_setChecks(checker, USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE | USPOOF_MIXED_NUMBERS,
                     &status);
    uspoof_setRestrictionLevel(checker, USPOOF_HIGHLY_RESTRICTIVE);
  }
  ~SpoofChecker() {
    if (checker) uspoof_close(checker);
  }
  SpoofChecker(const SpoofChecker&) = delete;
  SpoofChecker& operator=(const SpoofChecker&) = delete;
};

const USpoofChecker* spoof_checker() {
  // Checkers are read-only once set up, and their checks may run on any thread.
  static const SpoofChecker shared;
  return shared.checker;
}

// The text as it looks: each letter replaced by the one a reader takes it for (Unicode's
// confusable skeleton), so that "һttps" and "https" compare equal.
std::u16string skeleton(std::u16string_view text) {
  const USpoofChecker* checker = spoof_checker();
  if (!checker || text.empty()) return std::u16string(text);
  UErrorCode status = U_ZERO_ERROR;
  std::u16string out(text.size() * 2 + 8, u'\0');
  int32_t n = uspoof_getSkeleton(checker, 0, text.data(), static_cast<int32_t>(text.size()),
                                 out.data(), static_cast<int32_t>(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(n), u'\0');
    n = uspoof_getSkeleton(checker, 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
                           n, &status);
  }
  if (U_FAILURE(status)) return std::u16string(text);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Whether a host label mixes scripts (or holds invisible marks or mixed digits) the way a
// look-alike of another name does.
bool label_mixes_scripts(std::u16string_view label) {
  const USpoofChecker* checker = spoof_checker();
  if (!checker || label.empty()) return false;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t result =
      uspoof_check2(checker, label.data(), static_cast<int32_t>(label.size()), nullptr, &status);
  return U_FAILURE(status) || result != 0;
}

bool host_mixes_scripts(std::u16string_view host) {
  for (;;) {
    const std::size_t dot = host.find(u'.');
    if (label_mixes_scripts(host.substr(0, dot))) return true;
    if (dot == std::u16string_view::npos) return false;
    host = host.substr(dot + 1);
  }
}

// A host as a browser goes to it: UTS #46 mapping (case folded, full-width dots made plain),
// its international labels in their "xn--" form; nothing when it is no valid name.
std::optional<std::u16string> host_ascii(std::u16string_view host) {
  if (host.empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                    UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::u16string out(host.size() * 4 + 64, u'\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t n = uidna_nameToASCII(idna, host.data(), static_cast<int32_t>(host.size()),
                                      out.data(), static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  if (U_FAILURE(status) || info.errors != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::u16string host_unicode(std::u16string_view ascii) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_UNICODE, &status);
  if (U_FAILURE(status)) return std::u16string(ascii);
  std::u16string out(ascii.size() + 64, u'\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t n = uidna_nameToUnicode(idna, ascii.data(), static_cast<int32_t>(ascii.size()),
                                        out.data(), static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  if (U_FAILURE(status) || info.errors != 0) return std::u16string(ascii);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// An IPv4 address in any form a browser reads ("0x7f.1", "2130706433", "0177.0.0.1") as four
// decimal numbers; nothing when the host's last label is no number.
std::optional<std::u16string> ipv4_address(std::u16string_view host) {
  if (host.ends_with(u'.')) host.remove_suffix(1);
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
  return to_utf16(written);
}

// A target's host as the browser reads it: percent escapes decoded (as UTF-8) and an IPv4
// address in its four-number form. Left as written where the escapes are no UTF-8.
std::u16string browser_host(std::u16string_view host) {
  std::u16string decoded(host);
  if (host.find(u'%') != std::u16string_view::npos) {
    std::string bytes;
    for (std::size_t i = 0; i < host.size(); ++i) {
      if (host[i] == u'%' && i + 2 < host.size() && hex_digit(host[i + 1]) >= 0 &&
          hex_digit(host[i + 2]) >= 0) {
        bytes += static_cast<char>(hex_digit(host[i + 1]) * 16 + hex_digit(host[i + 2]));
        i += 2;
      } else if (host[i] < 0x80) {
        bytes += static_cast<char>(host[i]);
      } else {
        bytes.clear();
        break;
      }
    }
    if (!bytes.empty() && g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
      decoded = to_utf16(bytes);
  }
  if (const auto ip = ipv4_address(decoded)) return *ip;
  return decoded;
}

// How a host is shown: its Unicode form when it reads in one script, else its "xn--" form with
// the Unicode form beside it; as written (bidirectional controls visible) when it is no name.
std::u16string host_as_shown(std::u16string_view host) {
  const std::optional<std::u16string> ascii = host_ascii(host);
  if (!ascii) return with_visible_bidi_controls(host);
  const std::u16string unicode = host_unicode(*ascii);
  if (unicode == *ascii) return *ascii;
  if (!host_mixes_scripts(unicode)) return unicode;
  return *ascii + u" (" + with_visible_bidi_controls(unicode) + u")";
}

// What a host is compared by: the skeleton of the name a reader sees, without a leading "www.".
std::u16string host_key(std::u16string_view seen) {
  std::u16string key = skeleton(lower_case(seen));
  static const std::u16string www = skeleton(u"www.");
  if (key.starts_with(www)) key.erase(0, www.size());
  while (!key.empty() && key.back() == u'.') key.pop_back();
  return key;
}

// The name a target's host is seen as: the form `host_as_shown` leads with.
std::u16string target_host_seen(std::u16string_view host) {
  const std::optional<std::u16string> ascii = host_ascii(host);
  if (!ascii) return std::u16string(host);
  const std::u16string unicode = host_unicode(*ascii);
  return host_mixes_scripts(unicode) ? *ascii : unicode;
}

bool invisible(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// The text as it shows: invisible and format characters dropped, spaces trimmed.
std::u16string visible_text(std::u16string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    if (!invisible(static_cast<char32_t>(c))) {
      if (U_IS_BMP(c)) {
        out += static_cast<char16_t>(c);
      } else {
        out += U16_LEAD(c);
        out += U16_TRAIL(c);
      }
    }
  }
  std::size_t begin = 0, end = out.size();
  while (begin < end && u_isUWhiteSpace(out[begin])) ++begin;
  while (end > begin && u_isUWhiteSpace(out[end - 1])) --end;
  return out.substr(begin, end - begin);
}

// The length of the start of `text` that looks like `prefix`; 0 when none does.
std::size_t looks_like_prefix(std::u16string_view text, std::u16string_view prefix) {
  const std::u16string wanted = skeleton(prefix);
  const std::size_t longest = std::min(text.size(), prefix.size() * 3);
  for (std::size_t n = 1; n <= longest; ++n)
    if (skeleton(text.substr(0, n)) == wanted) return n;
  return 0;
}

// Whether text without a scheme names a host ("bank.example", "bank.example/login"): two or
// more labels of letters, digits and hyphens, the last of two or more letters.
bool reads_as_host(std::u16string_view text) {
  const std::u16string_view host = text.substr(0, text.find_first_of(u"/?#:"));
  if (host.find(u'.') == std::u16string_view::npos) return false;
  std::u16string_view rest = host;
  if (rest.ends_with(u'.')) rest.remove_suffix(1);
  std::u16string_view last;
  for (;;) {
    const std::size_t dot = rest.find(u'.');
    const std::u16string_view label = rest.substr(0, dot);
    if (label.empty()) return false;
    for (const char16_t c : label)
      if (c != u'-' && !u_isalnum(c) && !U16_IS_SURROGATE(c)) return false;
    last = label;
    if (dot == std::u16string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  if (last.size() < 2) return false;
  for (const char16_t c : last)
    if (!u_isalpha(c) && !U16_IS_SURROGATE(c)) return false;
  return true;
}

// The text as a reader takes it in: compatibility forms made plain (full-width and
// superscript letters, the one-dot leader), letter case folded, invisible marks dropped, and
// the full stops of other scripts read as dots.
std::u16string folded_text(std::u16string_view text) {
  std::u16string out = visible_text(text);
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* fold = unorm2_getNFKCCasefoldInstance(&status);
  if (U_SUCCESS(status)) {
    std::u16string folded(out.size() * 2 + 8, u'\0');
    int32_t n = unorm2_normalize(fold, out.data(), static_cast<int32_t>(out.size()), folded.data(),
                                 static_cast<int32_t>(folded.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      status = U_ZERO_ERROR;
      folded.assign(static_cast<std::size_t>(n), u'\0');
      n = unorm2_normalize(fold, out.data(), static_cast<int32_t>(out.size()), folded.data(), n,
                           &status);
    }
    if (U_SUCCESS(status)) {
      folded.resize(static_cast<std::size_t>(n));
      out = std::move(folded);
    }
  }
  out = lower_case(out);
  for (char16_t& c : out)
    if (c == u'\u3002' || c == u'\uFF61') c = u'.';
  return out;
}

// What a link's text promises: the hosts it names and whether it says "https://".
struct Promise {
  std::vector<std::u16string> hosts;
  bool secure = false;
};

std::optional<Promise> promised_address(std::u16string_view shown) {
  const std::u16string folded = folded_text(shown);
  std::u16string_view text = folded;
  // An address in brackets or quotes promises what it would alone.
  while (text.size() >= 2 && std::u16string_view(u"<([\"'\u00AB").find(text.front()) != std::u16string_view::npos &&
         std::u16string_view(u">)]\"'\u00BB").find(text.back()) != std::u16string_view::npos) {
    text.remove_prefix(1);
    text.remove_suffix(1);
  }
  for (const char16_t c : text)
    if (u_isUWhiteSpace(c)) return std::nullopt;  // a sentence, not an address
  Promise promise;
  std::u16string_view rest;
  // A browser takes "https:", then any slashes either way, then the host.
  if (const std::size_t n = looks_like_prefix(text, u"https:")) {
    promise.secure = true;
    rest = text.substr(n);
  } else if (const std::size_t m = looks_like_prefix(text, u"http:")) {
    rest = text.substr(m);
  } else if (text.starts_with(u"//")) {
    rest = text;
  } else if (reads_as_host(text)) {
    rest = text;
  } else {
    return std::nullopt;
  }
  while (!rest.empty() && (rest.front() == u'/' || rest.front() == u'\\')) rest.remove_prefix(1);
  const std::u16string address = u"x://" + std::u16string(rest);
  const HostSpan span = host_span(address);
  const std::u16string host = web_host(address);
  if (host.empty()) return std::nullopt;
  promise.hosts.push_back(browser_host(host));
  // A login part that reads as a host ("bank.example@evil.test") is what the reader sees first.
  if (span.start > span.authority) {
    std::u16string_view login = std::u16string_view(address).substr(span.authority, span.start - 1 - span.authority);
    login = login.substr(0, login.find(u':'));
    if (reads_as_host(login)) promise.hosts.push_back(web_host(u"x://" + std::u16string(login)));
  }
  return promise;
}

}  // namespace

bool shows_another_host(std::u16string_view shown, std::u16string_view target) {
  const std::optional<Promise> promise = promised_address(shown);
  if (!promise) return false;
  if (promise->secure && link_scheme(target) != u"https") return true;
  const std::u16string host = web_host(target);
  if (host.empty()) return true;
  const std::u16string key = host_key(target_host_seen(browser_host(host)));
  for (const std::u16string& promised : promise->hosts)
    if (host_key(promised) != key) return true;
  return false;
}

std::u16string link_scheme(std::u16string_view link) {
  const std::size_t colon = link.find(u':');
  std::u16string scheme(colon == std::u16string_view::npos ? u"" : link.substr(0, colon));
  for (char16_t& c : scheme) c = lower_ascii(c);
  return scheme;
}

namespace {

// A mailto key as the mail program reads it: percent-decoded, ASCII letters lower-cased. A
// broken escape stays as written, which names no key of a message.
std::u16string mail_key(std::u16string_view key) {
  std::u16string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] == u'%' && i + 2 < key.size() && hex_digit(key[i + 1]) >= 0 &&
        hex_digit(key[i + 2]) >= 0) {
      out += static_cast<char16_t>(hex_digit(key[i + 1]) * 16 + hex_digit(key[i + 2]));
      i += 2;
    } else {
      out += key[i];
    }
  }
  for (char16_t& c : out) c = lower_ascii(c);
  return out;
}

}  // namespace

bool opens_without_asking(std::u16string_view link) {
  const std::u16string scheme = link_scheme(link);
  if (scheme == u"http" || scheme == u"https" || scheme == u"wrenfolio") return true;
  if (scheme != u"mailto") return false;
  // Only the keys that make a message open unasked: others may have the mail program attach a
  // local file ("attach=") or set headers of the link's choosing.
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

namespace {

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

}  // namespace

std::u16string link_as_shown(std::u16string_view link) {
  const HostSpan span = host_span(link);
  if (span.authority == std::u16string_view::npos || span.start == span.end)
    return isolated(cut(link, kShown));
  // The host first and whole; the login part and the path give way when the link is long.
  const std::u16string goes_to = browser_host(link.substr(span.start, span.end - span.start));
  const std::u16string host = host_as_shown(goes_to);
  std::u16string address = with_visible_bidi_controls(link.substr(0, span.authority));
  if (span.start > span.authority)
    address += cut(link.substr(span.authority, span.start - 1 - span.authority), 40) + u"@";
  address += with_visible_bidi_controls(target_host_seen(goes_to));
  const std::size_t room = address.size() < kShown ? kShown - address.size() : 0;
  address += cut(link.substr(span.end), room);
  return isolated(host) + u"\n" + isolated(address);
}

std::optional<std::u16string> external_link(std::u16string_view target) {
  std::u16string link(target);
  if (link.size() >= 4 && link.starts_with(u"www.")) link = u"http://" + link;
  const std::u16string scheme = link_scheme(link);
  if (scheme.size() < 2 || scheme == u"file" || scheme == u"shell" || scheme == u"ms-settings")
    return std::nullopt;
  return link;
}

void launch_uri(const std::u16string& uri) {
  GdkDisplay* display = gdk_display_get_default();
  GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
  // No handler for the scheme: nothing to tell the user.
  launch_external({.uri = to_utf8(uri), .context = G_APP_LAUNCH_CONTEXT(context)});
  if (context) g_object_unref(context);
}

void warning_beep() {
  if (beeper()) return beeper()();
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
}

namespace mainview_testing {
void set_beeper(std::function<void()> fn) { beeper() = std::move(fn); }
}  // namespace mainview_testing

void MainView::open_link(const std::u16string& target, const std::u16string& shown) {
  if (target.empty()) return;
  if (const auto link = core::NoteLink::parse(to_utf8(target))) {
    std::weak_ptr<int> weak = alive;
    notes::with_store([this, weak, link = *link](core::NoteStore* store) {
      if (!store) return;
      std::optional<std::string> id = store->resolve(link);
      notes::post_to_ui([this, weak, id] {
        if (weak.expired()) return;
        ShellOps* ops = shell();
        if (!id) {
          if (ops) ops->message(window_id, wtr(kOpenLink), wtr(u"No note matches this wrenfolio:// link."), false);
          return;
        }
        // A window of its own shows one note: the main window shows the linked one.
        const int main = main_window();
        MainView* main_view = main && main != window_id ? window_view(main) : nullptr;
        if (main_view) {
          main_view->reveal_note(*id);
          if (ops) ops->activate(main);
          return;
        }
        reveal_note(*id);
        step_animations();
      });
    });
    return;
  }
  const std::optional<std::u16string> link = external_link(target);
  ShellOps* ops = shell();
  if (!link) {
    if (ops)
      ops->message(window_id, wtr(kOpenLink),
                   wtr(u"Wrenfolio does not open links to files or programs on this PC."), false);
    return;
  }
  std::weak_ptr<int> weak = alive;
  auto open = [this, weak, link = *link] {
    if (weak.expired()) return;
    hand_over_link(window_id, link, [this, weak] {
      ShellOps* shell_ops = shell();
      if (weak.expired() || !setting_bool("pref_open_link_in_bg", false) || !shell_ops ||
          !shell_ops->hwnd(window_id))
        return;
      animator.after(0.6, [this, weak] {
        if (weak.expired()) return;
        if (ShellOps* later_ops = shell()) later_ops->activate(window_id);
      });
    });
  };
  open_if_as_shown(window_id, *link, shown, std::move(open));
}

void MainView::edit_link() {
  EditorSlot* slot = shown_slot();
  editor::Editor* ed = focused_editor();
  ShellOps* ops = shell();
  if (!slot || !ed || !ops) return;
  const std::optional<core::edit::cmd::LinkAt> at = ed->link_at_caret();
  DialogSpec form;
  form.title = wtr(u"Link");
  DialogField title = DialogField::text("title", wtr(u"Title"), at ? at->text : ed->selected_text());
  title.tooltip = wtr(u"Link text");
  form.fields.push_back(std::move(title));
  form.fields.push_back(DialogField::text("url", wtr(u"URL"), at ? at->url : std::u16string()));
  form.fields.push_back(DialogField::button("open", u"", wtr(u"Open")));
  form.ok_text = wtr(u"Save");
  if (at) form.other_text = wtr(u"Remove Link");
  form.focus_key = "title";
  form.on_change = [window = window_id](DialogValues& values, const std::string& key) {
    if (key != "open") return;
    const std::u16string address = normalize_web_address(values.text("url"));
    if (address.empty() || starts_with_nocase(address, u"file:"))
      warning_beep();
    else
      open_if_as_shown(window, address, values.text("title"),
                       [window, address] { hand_over_link(window, address, nullptr); });
  };
  form.validate = [](const DialogValues& values) {
    return normalize_web_address(values.text("url")).empty()
               ? wtr(u"Enter a web address, such as https://example.com.")
               : std::u16string();
  };
  std::weak_ptr<int> weak = alive;
  ops->show_form(window_id, form, [this, weak, slot_id = slot->id, at](
                                      DialogResult result, const DialogValues& values) {
    if (weak.expired() || result == DialogResult::cancel) return;
    EditorSlot* s = slot_by_id(slot_id);
    if (!s || !s->editor || s->locked || s->editor->read_only()) return;
    editor::Editor& editor = *s->editor;
    // Line breaks would end the link's paragraph: the link text keeps to one line.
    std::u16string text = core::trim(values.text("title"));
    for (char16_t& c : text)
      if (c == u'\n' || c == u'\r') c = u' ';
    const auto& blocks = editor.document().blocks;
    std::optional<core::edit::DocumentChange> change;
    if (result == DialogResult::ok) {
      const std::u16string address = normalize_web_address(values.text("url"));
      if (address.empty()) return;
      if (text.empty()) text = values.text("url");
      change = at ? core::edit::replace_link(blocks, at->start, at->end, text, address)
                  : core::edit::set_link(blocks, editor.selection(), address, text);
    } else if (at) {
      change = core::edit::replace_link(blocks, at->start, at->end, text.empty() ? at->text : text,
                                        u"");
    }
    if (!change) return;
    editor.apply_change(std::move(*change));
    set_focus(focus_editor);
    step_animations();
  });
}

}  // namespace wren
