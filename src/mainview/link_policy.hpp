// Which links of a note may leave the application, and how a typed web address is completed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/edit/link_question.hpp"

namespace wren {

// The typed address as a web address ("https://" put before it unless it has a scheme or is a
// mailto address), or empty when it cannot be one.
std::u16string normalize_web_address(std::u16string_view text);

// The target to hand to the system's default handler ("www." completed with "http://"), or
// nothing when it names a file, a program or a system location: no scheme of two or more
// characters, or the scheme file, shell or ms-settings.
std::optional<std::u16string> external_link(std::u16string_view target);

// The most bytes of UTF-8 a link handed to another program may hold: one argument of a program
// on Linux, its terminating NUL counted, is at most 128 KiB.
inline constexpr std::size_t kLongestHandedLink = 128 * 1024 - 1;

// Pure, and shared with the question asked before a link opens.
using core::edit::link_as_shown;
using core::edit::link_scheme;
using core::edit::opens_without_asking;
using core::edit::with_visible_bidi_controls;

// Hands a URI to the default handler of its scheme, as one argument and never through a shell.
void launch_uri(const std::u16string& uri);
// The warning sound of a refused action.
void warning_beep();

namespace mainview_testing {
// While set, `warning_beep` only calls this; an empty function restores it.
void set_beeper(std::function<void()> beeper);
}  // namespace mainview_testing

}  // namespace wren
