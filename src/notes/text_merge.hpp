// Two windows' changes of one text, made from the same older text, joined into one: nothing
// either of them typed is lost. Lines are matched to the older text as the longest run in
// common; where only one window changed lines, its change is made, where both changed the
// same lines differently, the first's lines come before the second's.
#pragma once

#include <string>

namespace wren::notes {

std::string merge_texts(const std::string& base, const std::string& first,
                        const std::string& second);

}  // namespace wren::notes
