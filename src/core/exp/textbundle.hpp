// What the package exports share: names that any system accepts as file names, text escaped
// for XML, the distinct asset names of one export, and the TextBundle writer (a folder with
// info.json, the text as Markdown or HTML, and the attachments under "assets/").
//
// Everything here is a pure function of its arguments: the bundle comes back as members for
// the caller to write.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/exp/formats.hpp"

namespace wren::core::exp {

// `name` as a file name valid on Windows (and so on Linux and macOS): control characters
// dropped, reserved characters and U+FFFC turned into "-", blanks trimmed, at most 80 UTF-16
// units without a split surrogate pair, no trailing dots or spaces, a device name such as
// "CON" or "lpt1" prefixed with "_". `fallback`, unchecked, when nothing is left.
std::u16string safe_file_name(std::u16string_view name, std::u16string_view fallback);

// Character data or an attribute value, as UTF-8: & < > " become entities; tab, LF and
// U+0020..U+FFFD are copied (a lone surrogate comes out as U+FFFD); everything else is dropped.
std::string xml_escape(std::u16string_view text);

// The names given so far in one export.
struct AssetNames {
  std::map<std::u16string, std::u16string> by_path;  // attachment path -> asset name
  std::set<std::u16string> in_use;                   // lower-cased asset names

  // The distinct, safe asset name of `ref`: the same for the same path, never equal to another
  // ignoring case. Built from the display name (or the source's file name for the path) with
  // the stored file's extension; characters that would break a link become "_".
  std::u16string name_for(const Source& source, const dialect::AttachmentRef& ref);
};

struct Asset {
  std::u16string name;  // the file name under "assets/"
  dialect::AttachmentKind kind = dialect::AttachmentKind::image;
  std::u16string ref_name;
  std::u16string path;
  std::u16string markdown;
};

// The assets of one package export, in the order they were first registered.
struct Assets {
  explicit Assets(const Source& source) : source(source) {}

  // The asset name of `ref`, or none when the source has no bytes for it (then no name is
  // used up).
  std::optional<std::u16string> add(const dialect::AttachmentRef& ref);

  const Source& source;
  AssetNames names;
  std::vector<Asset> list;
};

// "![](assets/NAME)", or "[](assets/NAME)" for a file reference.
std::u16string asset_markdown_link(const dialect::AttachmentRef& ref, std::u16string_view name);

// The type of a bundle's Markdown text, as the TextBundle format prescribes.
inline constexpr std::string_view kMarkdownType = "net.daringfireball.markdown";

// info.json of a bundle whose text has the type `type`.
std::string textbundle_info(std::string_view type);

// The bundle's members, names relative to the bundle folder: "info.json", "text.md" or
// "text.html", then "assets/" + name for each asset with bytes. Never fails: an attachment
// without bytes keeps its placeholder in Markdown and vanishes from HTML.
std::vector<std::pair<std::string, std::string>> textbundle(const Source& source, bool html);

}  // namespace wren::core::exp
