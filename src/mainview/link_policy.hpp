// Which links of a note may leave the application, and how a typed web address is completed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wren {

// The typed address as a web address ("https://" put before it unless it has a scheme or is a
// mailto address), or empty when it cannot be one.
std::u16string normalize_web_address(std::u16string_view text);

// The target to hand to the system's default handler ("www." completed with "http://"), or
// nothing when it names a file, a program or a system location: no scheme of two or more
// characters, or the scheme file, shell or ms-settings.
std::optional<std::u16string> external_link(std::u16string_view target);

// The scheme of a link, the text before its first ':' lower-cased; empty without one.
std::u16string link_scheme(std::u16string_view link);

// Whether a link that may leave the application opens without a question: web links, mail
// links that attach no file, and note links. Any other scheme starts whatever program claims
// it, with the link as its orders, so the person is asked first.
bool opens_without_asking(std::u16string_view link);

// Whether a link's text reads as a web address ("http://…", "https://…", "www.…") of another
// host than the one its target goes to, so that the person is to be asked before it opens.
// Hosts compare without letter case, a login part, a port, a final dot or a leading "www.";
// the text as it reads (compatibility letters made plain, a login part that reads as a host
// counted too), the target as the browser reads it (escapes decoded, IPv4 in any form).
bool shows_another_host(std::u16string_view shown, std::u16string_view target);

// The most bytes of UTF-8 a link handed to another program may hold: one argument of a program
// on Linux, its terminating NUL counted, is at most 128 KiB.
inline constexpr std::size_t kLongestHandedLink = 128 * 1024 - 1;

// A link as the question about it shows it: at most 200 units (then "…"), every
// bidirectional control written out visibly ("<U+202E>"), the whole isolated left to right,
// so that the shown text is the link in its own order whatever it holds or stands beside.
std::u16string link_as_shown(std::u16string_view link);

// Text with each bidirectional control written out ("<U+202E>"), so that none reorders it or
// what stands beside it.
std::u16string with_visible_bidi_controls(std::u16string_view text);

// Hands a URI to the default handler of its scheme, as one argument and never through a shell.
void launch_uri(const std::u16string& uri);
// The warning sound of a refused action.
void warning_beep();

namespace mainview_testing {
// While set, `warning_beep` only calls this; an empty function restores it.
void set_beeper(std::function<void()> beeper);
}  // namespace mainview_testing

}  // namespace wren
