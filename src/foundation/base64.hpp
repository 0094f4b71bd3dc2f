// Standard base64 (RFC 4648 alphabet, "=" padding) for the byte strings that travel inside
// JSON: the salts, keys and nonces of locked notes, attachment data, images on the web bridge.
#pragma once

#include <string>
#include <string_view>

namespace wren {

// Four characters per three bytes, padded with "=" to a multiple of four.
std::string base64_encode(std::string_view bytes);

// Never fails: characters outside the alphabet (padding, white space, line breaks, "-", "_",
// anything else) are skipped, and fewer than eight leftover bits at the end are dropped.
std::string base64_decode(std::string_view text);

}  // namespace wren
