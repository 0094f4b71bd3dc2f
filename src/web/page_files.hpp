// The embedded pages as the program sees them: which page draws a block, the file names under
// which pages are requested, how a template becomes the served page (its asset markers filled
// and the bridge block put after its head tag), the encoders through which the program talks
// to a page, and the last report a page made.
//
// Everything sent to a page is plain ASCII: JSON strings escape every unit outside U+0020 to
// U+007E, and page-function arguments travel as base64. All functions are pure; texts are
// UTF-16 unless they are bytes on their way to or from a page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/dialect/document.hpp"

namespace wren::web {

// The origin of every page and of the assets they load; never resolved on the network, the
// host serves it itself.
inline constexpr std::string_view kPageOrigin = "wren-web://app.invalid";

// The three pages. Any other value behaves as the table page where a file name is needed.
enum class PageKind : std::uint32_t { table = 0, chart = 1, formula = 2 };

// A recognised page file name: the page and whether its dark variant was asked for.
struct PageFile {
  PageKind kind = PageKind::table;
  bool dark = false;

  bool operator==(const PageFile&) const = default;
};

// The script and style element put after each page's head tag: it gives a page opened outside
// the host do-nothing "msg" and "log" handlers, forwards wheel events to the host's "wheel"
// handler instead of scrolling the page, and declares the program's font family "Wren Sans".
// One constant, so that the host's content security policy can allow exactly it by hash.
std::string_view bridge_block();

// Table blocks and table embeds need the table page, chart and math embeds their pages;
// every other block (code and note embeds included) none.
std::optional<PageKind> page_kind_for_block(const core::dialect::Block& block);

std::u16string template_file_name(PageKind kind);
// The template name, with "_dark" before ".html" for a dark table or formula page.
std::u16string page_file_name(PageKind kind, bool dark);
// One of the five page names, ASCII letters in any case; a name with a folder is no page.
std::optional<PageFile> page_from_file_name(std::u16string_view name);

// The page as served: each asset marker ("#####JQUERY#####" and the others) replaced by its
// file name, then the bridge block inserted after the head tag's ">", or in front of the whole
// text when there is no head tag. The kind is not used: every template gets every marker.
std::string fill_template(std::string_view template_text, PageKind kind, bool dark);

// A JSON string literal, quotes included, in plain ASCII: "\b", "\t", "\n", "\f", "\r", "\"",
// "\\" and "\u" + four lower-case hex digits for every other unit outside U+0020 to U+007E.
std::string json_string(std::u16string_view text);
void append_json_string(std::string& out, std::u16string_view text);

// One statement calling a page function: "name();" without an argument, else
// "name('" + base64 of the argument + "');".
std::string js_call(std::string_view name, std::string_view argument);

// "&", "<" and ">" as entities; quotes stay.
std::u16string escape_html(std::u16string_view text);

// One level of the seven entities the table page writes ("&nbsp;", U+00A0, "&lt;", "&gt;",
// "&quot;", "&#39;", "&amp;"); none when the text holds a line feed.
std::optional<std::u16string> decode_entities(std::u16string_view text);

// Without tabs, line feeds, carriage returns and spaces at either end.
std::u16string trim_space(std::u16string_view text);

// The last report of one hosted page.
struct PageState {
  PageKind kind = PageKind::table;
  bool ready = false;  // the document reported ready
  std::optional<std::uint32_t> height;  // the last content height in pixels
  std::optional<std::u16string> html;   // the last table HTML (table pages only)
  // The table HTML that stands for the block the note holds: the page's first report of the
  // content it was given, then each edit the note took. A report equal to it is no edit.
  std::optional<std::u16string> given_html;

  // The document is ready: a table HTML reported before belongs to the page's earlier content.
  // (Sending new content drops both htmls too.)
  void mark_ready();
  // Takes a report: a height above 0 is rounded (halves away from zero) and saturated into
  // 32 bits, and returned when it differs from the one held; a table page's html replaces the
  // held one, an absent html clears it.
  std::optional<std::uint32_t> update(std::optional<double> new_height,
                                      std::optional<std::u16string> new_html);
  // The held html of a table page; none for the other pages.
  std::optional<std::u16string> pending_html() const;
  // The held html when it differs from the given one: an edit the note has not taken.
  std::optional<std::u16string> edited_html() const;
};

}  // namespace wren::web
