// The "create-sample-notes" command: a confirmation that says how many example notes come, the
// creation in the note service, and one message when nothing could be created. The views list
// the new notes through the change notification, like any other change.
#include "app/app_window.hpp"
#include "app/shell_ops.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"

namespace wren {

namespace {

void report_samples(int window_id, int created, int total, const std::string& message) {
  if (created > 0) return;
  std::u16string text = wtr(u"The sample notes could not be created.");
  if (!message.empty())
    text += u"\n\n" + core::utf8_to_wide(message);
  else if (total > 0)
    text += std::u16string(u"\n\n") + wtr(u"See Help ▸ Show Logs… for the details.");
  show_message(window_id, u"Create Sample Notes", text, false);
}

}  // namespace

void create_sample_notes(int window_id, AppWindow*) {
  ShellOps* ops = shell();
  if (!ops) return;
  const std::int32_t count = notes::sample_note_count();
  const std::u16string detail = core::utf8_to_wide(
      tr_format("Wrenfolio adds %d example notes: a welcome note, a grocery list, meeting notes, "
                "a recipe, a trip plan and more. Your own notes are not touched.",
                count));
  ops->confirm(window_id, wtr(u"Create Sample Notes"), wtr(u"Create the sample notes?"), detail,
               wtr(u"Create Notes"), wtr(u"Cancel"), [window_id](bool accepted) {
                 if (!accepted) return;
                 notes::create_sample_notes([window_id](int created, int total, std::string message) {
                   report_samples(window_id, created, total, message);
                 });
               });
}

}  // namespace wren
