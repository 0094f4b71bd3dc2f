// The feedback chat's conversation and composer without a window: messages handed to the
// installed sender and followed until delivered, failed messages retried, sent without their
// attachments or taken back into the composer, attachments gathered under the per-message
// limit, and the conversation kept in the settings. The window mirrors this record and asks
// to be redrawn through `relayout`.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "feedback/attachment.hpp"
#include "feedback/chat_history.hpp"

namespace wrenfeedback {

// True when the message was queued for delivery; false with a reason for the user.
using ChatSender = std::function<bool(double time_id, const std::string& text,
                                      const std::vector<Attachment>& attachments,
                                      const std::string& tag, std::string* error)>;

// What a message was sent with, kept from sending until it is delivered.
struct OutgoingFeedback {
  std::string text;  // "(attachment only)" for a message without text
  std::vector<Attachment> attachments;
  std::string tag;   // "ai-content" for a message written in AI-report mode
};

inline constexpr std::size_t kMaxPendingAttachments = 6;
inline constexpr const char* kChatHistoryKey = "QJVFeedbackChatHistory";
inline constexpr const char* kIntroDismissedKey = "QJVFeedbackIntroDismissed";

struct FeedbackChat {
  std::vector<ChatEntry> messages;            // the whole conversation, oldest first
  std::map<double, OutgoingFeedback> outgoing;  // by time id
  std::set<double> in_flight;                 // handed to the sender, not answered yet
  std::vector<Attachment> pending;            // attachments of the next message
  std::string composer;                       // the composer's text, LF line breaks
  std::string notice;                         // the banner text, one notice a line
  bool ai_mode = false;
  bool stick_to_bottom = true;
  double last_time_id = 0;
  ChatSender sender;
  // The window's redraw after a change; empty while there is no window.
  std::function<void()> relayout;
  // The clock of the time ids: whole milliseconds since 1970 UTC.
  std::function<double()> clock;
};

// The one conversation of the process (UI thread only).
FeedbackChat& feedback_chat();

void set_feedback_chat_sender(ChatSender sender);
// status: 1 sent, 2 queued, 3 failed; other values only save the history.
void feedback_chat_set_status(double time_id, int status, const std::string& detail);

void send_chat_message();
void resend_chat_entry(double time_id, bool text_only);
void restore_chat_entry(double time_id);
void dispatch_chat_entry(double time_id);

void load_chat_history();
void save_chat_history();

void add_attachment_files(const std::vector<std::string>& paths);
// A pasted picture as PNG bytes; refusals are appended to `notices`.
void add_pasted_image(const std::string& png, std::vector<std::string>& notices);

// Files on the clipboard become attachments, else a picture on it does; whether attachments
// were added.
bool paste_into_chat();
// Whether the clipboard offers a picture.
bool clipboard_has_bitmap();
// The clipboard's picture as PNG; empty when there is none or it cannot be read.
std::string clipboard_bitmap_png();
// A picture as PNG, made opaque when it has no alpha or every alpha byte is 0 (as bitmaps
// that ignore alpha hand it over); empty when it cannot be decoded or encoded.
std::string opaque_bitmap_png(std::string_view bytes);

// Exact comparison: time ids are unique.
ChatEntry* find_chat_entry(double time_id);
// Spaces, LFs and tabs removed at both ends.
std::string trim_blanks(const std::string& text);
// Whether something was handed to the sender and is still unanswered.
std::size_t chat_in_flight_count();

namespace chat_testing {
// Forgets the conversation, its sender, clock and window hook, as a new process would.
void reset();
}  // namespace chat_testing

}  // namespace wrenfeedback
