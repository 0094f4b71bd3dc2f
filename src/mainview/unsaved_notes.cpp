#include "mainview/unsaved_notes.hpp"

#include <algorithm>

#include "foundation/files.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"

namespace wren {

std::vector<UnsavedNote>& unsaved_notes() {
  static std::vector<UnsavedNote>* notes = new std::vector<UnsavedNote>;
  return *notes;
}

void keep_unsaved(UnsavedNote note) {
  auto& notes = unsaved_notes();
  auto it = std::find_if(notes.begin(), notes.end(),
                         [&](const UnsavedNote& n) { return n.save.note_id == note.save.note_id; });
  if (it != notes.end())
    *it = std::move(note);
  else
    notes.push_back(std::move(note));
}

std::unique_ptr<UnsavedNote> take_unsaved(const std::string& note_id) {
  auto& notes = unsaved_notes();
  auto it = std::find_if(notes.begin(), notes.end(),
                         [&](const UnsavedNote& n) { return n.save.note_id == note_id; });
  if (it == notes.end()) return nullptr;
  auto taken = std::make_unique<UnsavedNote>(std::move(*it));
  notes.erase(it);
  return taken;
}

void forget_unsaved(const std::string& note_id) { take_unsaved(note_id).reset(); }

std::u16string failure_reason(const std::string& message) {
  if (const char* words = core::error_words(core::error_number_in(message))) return tr_wide(words);
  return to_utf16(message);
}

std::u16string not_saved_text(const std::u16string& title, const std::u16string& reason) {
  return to_utf16(tr_format("“%s” could not be saved: %s.", to_utf8(title).c_str(),
                            to_utf8(reason).c_str()));
}

}  // namespace wren
