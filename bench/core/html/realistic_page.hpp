// A deterministic web page shaped like a real article page, for the HTML import benchmark:
// a head heavy with styles and scripts, navigation menus, articles with inline markup,
// images, tables, code and quotes, comments, character references, mixed-script text, and
// a footer. The same size and seed always give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wren::bench {

// UTF-8 bytes of a page of at least `bytes` bytes (it ends with its closing tags).
std::string realistic_page(std::size_t bytes, std::uint32_t seed = 1);

}  // namespace wren::bench
