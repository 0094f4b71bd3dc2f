// Whether a link's text may mislead about where the link goes, and how a link and its hosts are
// written in the question asked before it opens. Pure: the main view shows the question.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wren::core::edit {

// A link's text as the person sees it: the line it stands in (its neighbours, linked or not,
// read with it where no space parts them) and where the link's own text lies in that line.
struct LinkText {
  std::u16string line;
  std::size_t start = 0;
  std::size_t end = 0;

  // A text that is the link's own text and nothing beside it.
  static LinkText whole(std::u16string text) {
    const std::size_t size = text.size();
    return LinkText{std::move(text), 0, size};
  }
};

// What the question before a link opens names: the addresses the link's text shows (each host
// in its ASCII form, the form it looks like beside it where the two differ), in order, once.
struct LinkQuestion {
  std::vector<std::u16string> shown;
};

// Asks before the link opens unless its visible text names no host, or names exactly the
// target's host and nothing else. A host is named by any run of the text that reads as a web or
// mail address (compatibility forms made plain, invisible, format and combining characters
// dropped, in a sentence or in pieces across neighbouring runs). Hosts are equal only when their
// ASCII forms are equal byte for byte, letter case and a final dot aside; a host with no ASCII
// form equals none. Text that shows a scheme promises it (plain http may open as https). A mail
// address in the text is kept only by a mail link to that one address, its local part compared
// without regard to ASCII case; a mail link keeps no other address its text names.
std::optional<LinkQuestion> link_question(const LinkText& text, std::u16string_view target);

// Whether a link opens without the question whether another application may have it: web
// links, mail links that attach no file (only the keys to, cc, bcc, subject and body, read
// decoded), and note links. Any other scheme starts whatever program claims it, with the link
// as its orders.
bool opens_without_asking(std::u16string_view link);

// The scheme of a link, the text before its first ':' with ASCII letters lower-cased; empty
// without one.
std::u16string link_scheme(std::u16string_view link);

// A link as a question about it shows it: where it goes first (the host, or a mail link's
// addresses, in their ASCII form with the form they look like beside it), then the link itself
// with its host in ASCII form; at most 200 units of the link (then "…"), the host never cut,
// every bidirectional control written out visibly ("<U+202E>") and each line isolated left to
// right, so that it reads in its own order whatever it holds or stands beside.
std::u16string link_as_shown(std::u16string_view link);

// A host as the question shows it: its ASCII ("xn--") form, and the form it looks like in
// brackets beside it where the two differ; as written, bidirectional controls visible, when it
// has no ASCII form.
std::u16string host_as_shown(std::u16string_view host);

// Text with each bidirectional control written out ("<U+202E>"), so that none reorders it or
// what stands beside it.
std::u16string with_visible_bidi_controls(std::u16string_view text);

}  // namespace wren::core::edit
