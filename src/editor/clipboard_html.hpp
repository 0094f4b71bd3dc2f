// The clipboard's text conversions, pure and headless: the CF_HTML text that Windows programs
// exchange as "HTML Format", and what a paste makes of the bytes another program offers as
// text or HTML. The clipboard itself is in clipboard.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wren {

// The CF_HTML text of an HTML string: a 105-byte header with StartHTML, EndHTML,
// StartFragment and EndFragment, then the HTML with the fragment markers just inside its body
// (or wrapped in a page of its own when it has no well-formed body).
std::string clipboard_set_html(const std::string& html);

// The fragment of CF_HTML data (read up to its first NUL): the bytes between StartFragment
// and EndFragment, else between StartHTML and EndHTML; none when neither pair is a range
// inside the data. Never reads outside the data.
std::optional<std::string> cf_html_fragment(std::string_view data);

// The HTML of "text/html" data from another program: UTF-16 data (a byte-order mark in front)
// as UTF-8, cut at the first NUL; CF_HTML (it begins "Version:") as its fragment; then the
// fragment that HTML means (html_fragment). None when no HTML is left.
std::optional<std::string> clipboard_html_from_data(std::string_view data);

// What was copied of pasted HTML: what stands between the fragment markers that
// browsers put into a whole page, else the content of the body of a whole document (office
// suites copy one, with its head), else all of it. A view into `html`.
std::string_view html_fragment(std::string_view html);

// The address of the page that clipboard HTML was copied from: the "SourceURL:" of CF_HTML
// `data`, else the page address a browser offers beside it (`page`, UTF-8 or UTF-16 with its
// first line the address), else the href of the <base> of the HTML; empty when none says.
std::string clipboard_html_origin(std::string_view data, std::string_view page);

// Whether pictures named by file: addresses in pasted HTML may be read from this computer:
// only when the HTML's page address is absent or a file: address of this computer, and its
// <base> address, if any, is one too or relative. Any other scheme (http, blob:, about:,
// data:, ftp: ...) or another host is a page from elsewhere.
bool html_may_read_local_files(std::string_view origin, std::string_view html);

// Pasted text with every CR LF pair and every lone CR turned into LF.
std::u16string clipboard_lf(std::u16string_view text);

}  // namespace wren
