// The writing tools' benchmark note: Markdown of about `bytes` as JSON string content, one
// survey line after another with "kestrel" on one line in `every` and "hawk" on the others, so
// that a replace of "kestrel" changes the note wherever it is asked to.
#pragma once

#include <cstddef>
#include <string>

namespace wren::bench {

inline std::string survey_note_json(std::size_t bytes, int every = 1) {
  std::string body;
  for (int line = 0; body.size() < bytes; ++line)
    body += "Line " + std::to_string(line) + " of the survey: a " +
            (line % every == 0 ? "kestrel" : "hawk") + " over the open field.\\n";
  return body;
}

}  // namespace wren::bench
