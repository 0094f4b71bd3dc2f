/*
 * Turns a note into the members of a TextBundle, with the naming and escaping helpers that takes.
 * The text is written first: its writer calls back for attachments, the callback registers them in
 * Assets, and Assets has AssetNames pick a distinct name that is fit for a link. Only afterwards
 * is the list of registered assets walked to add their bytes. Assets refers to the Source without
 * copying it, so the Source must outlive it.
 */
#include "core/exp/textbundle.hpp"

#include <algorithm>

#include "core/exp/html_page.hpp"
#include "core/exp/markdown.hpp"
#include "foundation/base64.hpp"
#include "foundation/text.hpp"
#include "foundation/version.hpp"

namespace wren::core::exp {

namespace {

constexpr std::size_t kMaxFileName = 80;

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Works in place and keeps the length. A valid pair is skipped whole, so its low half is not taken
// for a lone one: of D800 D800 DC00 only the first unit becomes U+FFFD.
void replace_lone_surrogates(std::u16string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1]))
      ++i;
    else if (is_high_surrogate(text[i]) || is_low_surrogate(text[i]))
      text[i] = u'\uFFFD';
  }
}

// Only the part before the first dot counts, in any case: "Con.tar.gz" is reserved, and so are
// "com1" to "com9", but not "com0" or "com10".
bool is_reserved_device(std::u16string_view name) {
  const std::u16string part = to_lower(name.substr(0, name.find(u'.')));
  if (part == u"con" || part == u"prn" || part == u"aux" || part == u"nul") return true;
  return part.size() == 4 && (part.starts_with(u"com") || part.starts_with(u"lpt")) &&
         part[3] >= u'1' && part[3] <= u'9';
}

// The extension of the path's last segment, dot included; a dot in a folder name is no
// extension.
std::u16string_view path_extension(std::u16string_view path) {
  if (auto slash = path.rfind(u'/'); slash != std::u16string_view::npos)
    path.remove_prefix(slash + 1);
  // The last dot decides, so "a/b.tar.gz" gives ".gz". The result is a view into `path` and lives
  // no longer than its text.
  const auto dot = path.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string_view() : path.substr(dot);
}

}  // namespace

std::u16string safe_file_name(std::u16string_view name, std::u16string_view fallback) {
  std::u16string filtered;
  filtered.reserve(name.size());
  for (char16_t c : name) {
    if (c < 0x20 || c == 0x7F) continue;
    switch (c) {
      case u'"': case u'*': case u'/': case u':': case u'<': case u'>': case u'?': case u'\\':
      case u'|': case dialect::kObjectChar:
        filtered += u'-';
        break;
      default:
        filtered += c;
    }
  }
  // A lone surrogate has no file-name encoding, and one left last by the trimming below would
  // read as half a pair.
  replace_lone_surrogates(filtered);
  std::u16string out = trim_blanks(filtered);
  // The cut may fall inside a surrogate pair; dropping the stranded high half then leaves 79
  // units. It may also expose a dot or space at the end, which is why the trimming loop follows
  // it.
  if (out.size() > kMaxFileName) {
    out.resize(kMaxFileName);
    if (is_high_surrogate(out.back())) out.pop_back();
  }
  while (!out.empty() && (out.back() == u'.' || out.back() == u' ')) out.pop_back();
  if (out.empty()) return std::u16string(fallback);
  // Checked on the finished name, because filtering can bring a device name out: "nul" with a
  // control character inside passes as "nul" only now, and becomes "_nul".
  if (is_reserved_device(out)) out.insert(out.begin(), u'_');
  return out;
}

// The apostrophe is copied as it is, so an attribute value must be written between double quotes.
std::string xml_escape(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + text.size() / 8);
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      default:
        // Surrogates lie inside this range, so a pair passes unit by unit and is joined when the
        // whole text is narrowed.
        if (c == u'\t' || c == u'\n' || (c >= 0x20 && c <= 0xFFFD)) out += c;
    }
  }
  return narrow(out);
}

// ---- Asset names ------------------------------------------------------------------------------

std::u16string AssetNames::name_for(const Source& source, const dialect::AttachmentRef& ref) {
  // The first name given to a path stays, even if a later reference shows another display name.
  if (auto known = by_path.find(ref.path); known != by_path.end()) return known->second;
  std::u16string base = source.file_name ? source.file_name(ref.path) : std::u16string();
  if (base.empty()) base = ref.name;
  const std::u16string_view extension = path_extension(ref.path);
  if (base.find(u'.') == std::u16string::npos) base += extension;
  // The stored file's own name is the fallback; made safe too, since a note file from
  // elsewhere may hold any path.
  const std::u16string fallback =
      safe_file_name(ref.stem() + std::u16string(extension), u"attachment");
  std::u16string name = safe_file_name(base, fallback);
  // Links to the asset must resolve: a space ends a Markdown link, "#" starts a fragment, "%"
  // an escape, and a lone parenthesis closes the link early.
  for (char16_t& c : name)
    if (c == u' ' || c == u'#' || c == u'%' || c == u'(' || c == u')') c = u'_';
  // Names are compared as they will be written: a lone surrogate is U+FFFD in UTF-8.
  replace_lone_surrogates(name);

  // Each try starts again from `name`, so suffixes do not pile up: with "photo.png" in use the
  // next is "photo_2.png", then "photo_3.png". Lower case is compared because "A.png" and "a.png"
  // are one file where the file system ignores case.
  std::u16string candidate = name;
  const auto dot = name.rfind(u'.');
  for (int counter = 2; in_use.contains(to_lower(candidate)); ++counter) {
    const std::u16string suffix = u'_' + widen(std::to_string(counter));
    candidate = dot == std::u16string::npos ? name + suffix
                                            : name.substr(0, dot) + suffix + name.substr(dot);
  }
  in_use.insert(to_lower(candidate));
  by_path.emplace(ref.path, candidate);
  return candidate;
}

std::optional<std::u16string> Assets::add(const dialect::AttachmentRef& ref) {
  if (!source.data || source.data(ref.path) == nullptr) return std::nullopt;
  std::u16string name = names.name_for(source, ref);
  // Names are distinct per path, so an equal name means the same path. A repeated reference adds
  // no entry, and the kind and Markdown of the first one stay.
  const bool listed =
      std::any_of(list.begin(), list.end(), [&](const Asset& a) { return a.name == name; });
  if (!listed) list.push_back({name, ref.kind, ref.name, ref.path, ref.markdown});
  return name;
}

// The name goes in unescaped; it relies on name_for having replaced spaces and parentheses.
std::u16string asset_markdown_link(const dialect::AttachmentRef& ref, std::u16string_view name) {
  std::u16string link = ref.kind == dialect::AttachmentKind::file ? u"[](assets/" : u"![](assets/";
  link += name;
  link += u')';
  return link;
}

// ---- TextBundle -------------------------------------------------------------------------------

std::string textbundle_info(std::string_view type) {
  // The values are inserted without JSON escaping, so `type` must hold no quote, backslash or
  // control character.
  std::string info = "{\n  \"version\" : 2,\n  \"type\" : \"";
  info += type;
  info += "\",\n  \"creatorIdentifier\" : \"";
  info += kAppId;
  info += "\"\n}\n";
  return info;
}

std::vector<std::pair<std::string, std::string>> textbundle(const Source& source, bool html) {
  Assets assets(source);
  std::vector<std::pair<std::string, std::string>> members;
  if (html) {
    HtmlOptions options;
    options.title = source.title;
    options.color = source.color;
    options.attachment_mode = HtmlAttachmentMode::images_and_files;
    options.attachment_src =
        [&](const dialect::AttachmentRef& ref) -> std::optional<std::u16string> {
      if (auto name = assets.add(ref)) return u"assets/" + *name;
      return std::nullopt;
    };
    // A snapshot goes into the page itself as Base64 and is not registered in `assets`, so it adds
    // no member.
    options.web_snapshot_base64 = [&](const dialect::Block& block) -> std::optional<std::string> {
      if (!source.web_snapshot) return std::nullopt;
      std::optional<std::string> png = source.web_snapshot(block);
      if (!png) return std::nullopt;
      return base64_encode(*png);
    };
    // Must run before the asset loop below, since the callbacks fill `assets.list` while the text
    // is written.
    std::string text = write_html(source.blocks, options);
    members.emplace_back("info.json", textbundle_info("public.html"));
    members.emplace_back("text.html", std::move(text));
  } else {
    const AttachmentText attachment_text =
        [&](const dialect::AttachmentRef& ref) -> std::optional<std::u16string> {
      if (auto name = assets.add(ref)) return asset_markdown_link(ref, *name);
      return std::nullopt;
    };
    std::string text = narrow(write_markdown(source.blocks, source.is_drawing, attachment_text));
    members.emplace_back("info.json", textbundle_info(kMarkdownType));
    members.emplace_back("text.md", std::move(text));
  }
  for (const Asset& asset : assets.list) {
    // The list keeps paths, not bytes, so they are fetched again here and copied into the member.
    const std::string* bytes = source.data ? source.data(asset.path) : nullptr;
    if (bytes) members.emplace_back("assets/" + narrow(asset.name), *bytes);
  }
  return members;
}

}  // namespace wren::core::exp
