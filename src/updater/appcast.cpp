/*
 * Reads an RSS update feed into items, compares version texts and picks the one item to offer.
 * parse_appcast cuts the feed into item bodies, and read_item fills each AppcastItem through
 * element_text and attribute_value. choose_item then filters the parsed items by system, package
 * kind, architecture and is_newer, and ranks what remains with compare_versions. No state is kept
 * between calls, and malformed text gives empty fields or fewer items instead of an error.
 */
#include "updater/appcast.hpp"

#include <array>
#include <limits>

namespace wrenupdate {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int digit_value(char c, int base) {
  int v = -1;
  if (is_digit(c)) v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// A character reference's number: blanks, one sign, then digits of the base up to the first
// other character; no digits read as 0. The text is at most six characters, so nothing
// overflows.
long reference_value(std::string_view text, int base) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && digit_value(text[i], base) >= 0; ++i)
    value = value * base + digit_value(text[i], base);
  return negative ? -value : value;
}

std::optional<char> named_reference(std::string_view name) {
  if (name == "amp") return '&';
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  return std::nullopt;
}

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// Digit runs compare by value however long they are: without leading zeros, a longer run is
// the larger number, and runs of one length compare bytewise.
int compare_numbers(const std::string& a, const std::string& b) {
  // split_version keeps zero as an empty string, which is shorter than any other number: 0 against
  // 5 compares the sizes 0 and 1 and gives -1.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool has_dot(std::string_view text) { return text.find('.') != std::string_view::npos; }

std::uint64_t leading_number(std::string_view text) {
  std::size_t i = skip_space(text, 0);
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; i < text.size() && is_digit(text[i]); ++i) {
    const auto d = static_cast<std::uint64_t>(text[i] - '0');
    // The test comes before the multiplication, since an unsigned overflow would wrap to a small
    // number. A value too large stays at the maximum, however many digits follow.
    value = value > (kMax - d) / 10 ? kMax : value * 10 + d;
  }
  return value;
}

AppcastItem read_item(std::string_view text) {
  AppcastItem item;
  std::string_view enclosure;
  // Only the first enclosure counts. Its text runs to the '>' inclusive, or to the end of the item
  // without one; with no enclosure the view stays empty and each attribute lookup gives an empty
  // string.
  if (const std::size_t start = text.find("<enclosure"); start != std::string_view::npos) {
    const std::size_t end = text.find('>', start);
    enclosure = text.substr(start, end == std::string_view::npos ? end : end - start + 1);
  }
  // The element wins, the enclosure attribute fills in; the signature the other way round.
  auto element_then_attribute = [&](std::string_view name) {
    std::string value = element_text(text, name);
    return value.empty() ? attribute_value(enclosure, name) : value;
  };
  item.title = element_text(text, "title");
  item.version = element_then_attribute("sparkle:version");
  item.short_version = element_then_attribute("sparkle:shortVersionString");
  item.os = element_then_attribute("sparkle:os");
  item.arch = element_then_attribute("sparkle:arch");
  item.enclosure_type = attribute_value(enclosure, "type");
  item.enclosure_url = attribute_value(enclosure, "url");
  item.ed_signature = attribute_value(enclosure, "sparkle:edSignature");
  if (item.ed_signature.empty()) item.ed_signature = element_text(text, "sparkle:edSignature");
  item.minimum_system_version = element_text(text, "sparkle:minimumSystemVersion");
  item.pub_date = element_text(text, "pubDate");
  item.enclosure_length = leading_number(attribute_value(enclosure, "length"));
  return item;
}

}  // namespace

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

bool parse_appcast(std::string_view feed, std::vector<AppcastItem>& items) {
  items.clear();
  constexpr std::string_view kOpen = "<item", kClose = "</item>";
  std::size_t pos = 0;
  for (;;) {
    const std::size_t start = feed.find(kOpen, pos);
    if (start == std::string_view::npos) break;
    const std::size_t gt = feed.find('>', start);
    if (gt == std::string_view::npos) break;
    // pos moves past the opening only, so a rejected tag resumes the search right behind it.
    // Reading feed[pos] stays in range: a '>' was found after start and none of the five
    // characters of kOpen is one, so gt is at least pos.
    pos = start + kOpen.size();
    if (feed[pos] != '>' && !is_space(feed[pos])) continue;  // <items>, <item/>
    const std::size_t end = feed.find(kClose, gt);
    if (end == std::string_view::npos) break;
    items.push_back(read_item(feed.substr(gt + 1, end - gt - 1)));
    pos = end + kClose.size();
  }
  return !items.empty();
}

std::string element_text(std::string_view item, std::string_view name) {
  const std::string open = "<" + std::string(name);
  std::size_t at = 0, after = 0;
  for (;;) {
    const std::size_t hit = item.find(open, at);
    if (hit == std::string_view::npos) return {};
    after = hit + open.size();
    // The name must end here: a search for title passes over an element called titles and goes on
    // behind it.
    if (after < item.size() && (item[after] == '>' || is_space(item[after]))) break;
    at = after;
  }
  const std::size_t gt = item.find('>', after);
  // A self-closing element counts as empty; a later element of the same name is not tried.
  if (gt == std::string_view::npos || item[gt - 1] == '/') return {};
  const std::size_t close = item.find("</" + std::string(name) + ">", gt + 1);
  if (close == std::string_view::npos) return {};
  const std::string_view content = item.substr(gt + 1, close - gt - 1);
  constexpr std::string_view kCdata = "<![CDATA[";
  // Only the first CDATA section is used, and text around it is dropped. Without its closing mark
  // it runs to the end of the content.
  if (const std::size_t cdata = content.find(kCdata); cdata != std::string_view::npos) {
    const std::string_view rest = content.substr(cdata + kCdata.size());
    return trim(rest.substr(0, rest.find("]]>")));
  }
  return decode_entities(trim(content));
}

std::string attribute_value(std::string_view tag, std::string_view name) {
  if (name.empty()) return {};
  std::size_t at = 0;
  for (;;) {
    const std::size_t hit = tag.find(name, at);
    if (hit == std::string_view::npos) return {};
    at = hit + name.size();
    // A hit inside a longer name does not count: url within data-url has no blank before it. The
    // search goes on from at, which already lies behind the hit.
    if (hit > 0 && !is_space(tag[hit - 1])) continue;
    std::size_t i = skip_space(tag, at);
    if (i >= tag.size() || tag[i] != '=') continue;
    i = skip_space(tag, i + 1);
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return {};
    const std::size_t close = tag.find(tag[i], i + 1);
    if (close == std::string_view::npos) return {};
    return decode_entities(tag.substr(i + 1, close - i - 1));
  }
}

// Works in one pass, and decoded characters are not read again, so &amp;lt; becomes &lt; and not a
// bare less-than sign.
std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t semi = text.find(';', i);
    // The ';' may stand at most eight characters after the '&'. If it is farther away, the '&' is
    // kept as plain text and the scan goes on right behind it.
    if (semi == std::string_view::npos || semi - i > 8) {
      out += '&';
      continue;
    }
    const std::string_view name = text.substr(i + 1, semi - i - 1);
    std::optional<char> decoded = named_reference(name);
    if (!decoded && name.starts_with('#')) {
      const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      const long value = reference_value(name.substr(hex ? 2 : 1), hex ? 16 : 10);
      // Zero, negative and non-ASCII values leave decoded empty, so the reference is copied as it
      // stands: &#65; becomes A, while &#0; and &#233; stay.
      if (value >= 1 && value <= 127) decoded = static_cast<char>(value);
    }
    if (decoded)
      out += *decoded;
    else
      out.append(text.substr(i, semi - i + 1));
    i = semi;
  }
  return out;
}

// Separators only divide tokens and are not kept: 1.10b2 and 1-10-b-2 both give 1, 10, b, 2.
std::vector<VersionPart> split_version(std::string_view version) {
  std::vector<VersionPart> parts;
  std::size_t i = 0;
  while (i < version.size()) {
    std::size_t end = i;
    if (is_digit(version[i])) {
      while (end < version.size() && is_digit(version[end])) ++end;
      // Zeros are dropped up to the end of the run, so 007 becomes 7 and 0 becomes an empty
      // string, which compare_versions reads as zero.
      std::size_t first = i;
      while (first < end && version[first] == '0') ++first;
      parts.push_back({true, std::string(version.substr(first, end - first)), {}});
    } else if (is_letter(version[i])) {
      while (end < version.size() && is_letter(version[end])) ++end;
      parts.push_back({false, {}, std::string(version.substr(i, end - i))});
    } else {
      ++end;
    }
    i = end;
  }
  return parts;
}

int compare_versions(std::string_view a, std::string_view b) {
  const auto pa = split_version(a), pb = split_version(b);
  const std::size_t shared = std::min(pa.size(), pb.size());
  for (std::size_t i = 0; i < shared; ++i) {
    const VersionPart &x = pa[i], &y = pb[i];
    // A number beats letters at the same place: 1.0.1 is newer than 1.0b1.
    if (x.numeric != y.numeric) return x.numeric ? 1 : -1;
    const int c = x.numeric ? compare_numbers(x.digits, y.digits)
                            : (x.letters < y.letters ? -1 : (x.letters > y.letters ? 1 : 0));
    if (c != 0) return c;
  }
  // Extra tokens: letters mark a pre-release (older), a non-zero number a later release.
  const auto& longer = pa.size() > pb.size() ? pa : pb;
  // The answer when the longer version is the newer one. 1.2b1 against 1.2 has the extra token b
  // and gives -1; 1.2.0 against 1.2 has only a zero extra and gives 0.
  const int sign = pa.size() > pb.size() ? 1 : -1;
  for (std::size_t i = shared; i < longer.size(); ++i) {
    if (!longer[i].numeric) return -sign;
    if (!longer[i].digits.empty()) return sign;
  }
  return 0;
}

std::string display_version(const AppcastItem& item) {
  std::string shown = trim(item.short_version);
  return shown.empty() ? trim(item.version) : shown;
}

bool is_newer(const AppcastItem& item, std::string_view build, std::string_view version) {
  const std::string v = trim(item.version);
  // A dot-less version decides alone, whatever the display version says: 210 against build 209 is
  // newer. Without a build to compare with, the display version is used instead.
  if (!v.empty() && !has_dot(v) && !build.empty()) return compare_versions(v, build) > 0;
  const std::string shown = display_version(item);
  return !shown.empty() && compare_versions(shown, version) > 0;
}

bool is_app_package_item(const AppcastItem& item) {
  const std::string type = lower(trim(item.enclosure_type));
  if (type == "application/vnd.ms-appx.bundle" || type == "application/msixbundle" ||
      type == "application/appxbundle")
    return true;
  const std::string name = lower(file_name_from_url(item.enclosure_url));
  // Both endings have 11 characters, so the minimum of 12 asks for at least one character before
  // the ending.
  return name.size() >= 12 && (name.ends_with(".msixbundle") || name.ends_with(".appxbundle"));
}

std::string file_name_from_url(std::string_view url) {
  // The query and fragment go first, because they may contain slashes that would be mistaken for
  // path separators: dl/app.zip?from=a/b gives app.zip.
  url = url.substr(0, url.find_first_of("?#"));
  while (url.ends_with('/')) url.remove_suffix(1);
  if (const std::size_t slash = url.rfind('/'); slash != std::string_view::npos)
    url.remove_prefix(slash + 1);
  std::string name(url);
  for (char& c : name)
    if (std::string_view("\\\"*:<>|").find(c) != std::string_view::npos) c = '_';
  // The name is joined to a folder: "." and ".." would name the folder or its parent.
  if (name.empty() || name == "." || name == "..") return "update.zip";
  return name;
}

std::string normalize_arch(std::string_view arch) {
  const std::string name = lower(arch);
  // An item without an architecture therefore counts as x64, and choose_item does not offer it on
  // an arm64 machine unless app packages are asked for.
  if (name.empty() || name == "amd64" || name == "x86_64" || name == "x86-64") return "x64";
  if (name == "aarch64" || name == "arm64ec") return "arm64";
  return name;
}

std::optional<AppcastItem> choose_item(const std::vector<AppcastItem>& items,
                                       std::string_view build, std::string_view version,
                                       std::string_view machine_arch, bool app_package) {
  // One item that names a system makes the whole feed a tagged one, and items without a system are
  // then left out. Only when none names one is the check skipped.
  bool any_os = false;
  for (const auto& item : items) any_os = any_os || !item.os.empty();
  const std::string wanted = normalize_arch(machine_arch);
  const AppcastItem* best = nullptr;
  for (const auto& item : items) {
    if (any_os && lower(item.os) != "linux") continue;
    if (is_app_package_item(item) != app_package) continue;
    if (!app_package && normalize_arch(item.arch) != wanted) continue;
    if (item.enclosure_url.empty() || !is_newer(item, build, version)) continue;
    if (best == nullptr) {
      best = &item;
      continue;
    }
    // Build numbers rank the items only if both have one; a build number and a dotted version are
    // not on the same scale.
    const bool builds = !item.version.empty() && !has_dot(item.version) &&
                        !best->version.empty() && !has_dot(best->version);
    const int c = builds ? compare_versions(item.version, best->version)
                         : compare_versions(display_version(item), display_version(*best));
    if (c > 0) best = &item;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace wrenupdate
