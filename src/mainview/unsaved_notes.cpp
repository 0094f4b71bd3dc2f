#include "mainview/unsaved_notes.hpp"

#include <algorithm>

#include "foundation/files.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/link_policy.hpp"

namespace wren {

std::u16string failure_reason(const notes::SaveOutcome& outcome) {
  return core::failure_cause(outcome.error_code);
}

namespace {

// A note's title as a line of the bar names it: "Note" for an untitled one.
std::string shown_title(const std::u16string& title) {
  return to_utf8(with_visible_bidi_controls(title.empty() ? std::u16string(wtr(u"Note")) : title));
}

}  // namespace

std::u16string not_saved_text(const std::u16string& title, const std::u16string& reason) {
  return to_utf16(tr_format("“%s” could not be saved: %s.", shown_title(title).c_str(),
                            to_utf8(reason).c_str()));
}

std::u16string not_protected_text(const std::u16string& title, const std::u16string& reason) {
  return to_utf16(tr_format("“%s” could not be protected with a password: %s.",
                            shown_title(title).c_str(), to_utf8(reason).c_str()));
}

std::u16string recovered_line(const std::u16string& title) {
  return to_utf16(tr_format("Text typed in “%s” was kept when Wrenfolio last ended without saving it.",
                            shown_title(title).c_str()));
}

std::vector<std::u16string> unsaved_lines() {
  std::vector<std::string> seen;
  std::vector<std::u16string> lines;
  for (const notes::KeptSave& kept : notes::kept_saves()) {
    // The first kept save of a note supplies its line: saves for notes a, b, a give two lines, a
    // then b. The linear search assumes a short list.
    if (std::find(seen.begin(), seen.end(), kept.outcome.note_id) != seen.end()) continue;
    seen.push_back(kept.outcome.note_id);
    lines.push_back(not_saved_text(kept.outcome.title, failure_reason(kept.outcome)));
  }
  return lines;
}

}  // namespace wren
