// What a script's change leaves of the note, as the script tests compare it.
#pragma once

#include <string>

#include "core/dialect/serialize.hpp"
#include "core/script/change.hpp"

namespace wren::testing {

inline std::u16string markdown_of(const core::script::Change& change) {
  return core::dialect::to_markdown(change.document);
}

}  // namespace wren::testing
