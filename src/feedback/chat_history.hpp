// The feedback chat's messages as records: the history kept in the settings, the status line
// under each message, and the date and size texts the chat and its attachments show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wrenfeedback {

// One sent message.
struct ChatEntry {
  std::string text;             // as sent (UTF-8)
  std::int32_t image_count = 0;  // attachments the message carried
  std::int32_t ok = -1;          // 1 sent, 0 failed, -1 not known yet
  double time_id = 0;            // ms since 1970 UTC when sent; unique, so it may have a fraction
  std::string err;               // the last failure or retry reason; empty otherwise
  bool queued = false;           // waits in the outbox for another try
};

// How many entries the history keeps: the newest.
inline constexpr std::size_t kMaxHistoryEntries = 50;

// The history as compact JSON, oldest first: the last kMaxHistoryEntries entries.
std::string chat_history_json(const std::vector<ChatEntry>& entries);

// Reads a history text (the user may have edited it). False for an empty text, bad JSON or a
// value that is not an array; elements without a "text" string and a "ts" number are skipped.
bool parse_chat_history(const std::string& text, std::vector<ChatEntry>& entries);

// "📎N  " when the message carried attachments, the time text, two blanks and the state.
std::string status_line(const ChatEntry& entry, const std::string& time_text);

// The message's local date and time ("Mar 4, 2026, 2:07 PM" in en-US) in the user's locale;
// empty when the time cannot be converted.
std::string message_time_text(double time_id);

// A byte count for display, counting 1 KB as 1000 bytes ("5.2 MB").
std::string size_text(std::uint64_t bytes);

}  // namespace wrenfeedback
