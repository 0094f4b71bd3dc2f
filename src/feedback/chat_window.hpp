// The feedback chat window: a top-level window of its own in which the user writes to the
// maker, with attachments, and watches each message's delivery. The conversation behind it is
// chat_conversation's; this draws it and turns clicks, keys, drops and pastes into its calls.
#pragma once

#include <vector>

#include "app/native_window.hpp"
#include "feedback/chat_paint.hpp"

union _GdkEvent;
struct _GtkWidget;

namespace wrenfeedback {

// Creates the window on first use (loading the history) and brings it forward, centred on the
// work area of `owner`'s monitor; `owner` may be null.
void open_feedback_chat(wren::NativeWindow owner);
// Destroys the window; the conversation stays, and a later open reloads the history.
void close_feedback_chat();
// The window's texts in the current language.
void feedback_chat_apply_language();
// The toolkit's focus chain already moves through the window: nothing to take over.
bool feedback_chat_pre_translate(_GdkEvent* event);

// What the tests read of the live window.
namespace chat_window_testing {
wren::NativeWindow window();  // null while there is none
_GtkWidget* composer();       // the text view
_GtkWidget* send_button();
_GtkWidget* list_area();      // the painted client area
const ChatLayout* last_layout();                   // null before the first paint
const std::vector<ChatHitRegion>* last_regions();  // null before the first paint
int paints();
int scroll();
}  // namespace chat_window_testing

}  // namespace wrenfeedback
