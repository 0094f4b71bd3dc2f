/*
 * Keeps the chat's single record and moves messages through it. Files and pasted pictures gather
 * in `pending`; send_chat_message turns them and the composer text into a history entry plus an
 * outgoing record under the same time id, and dispatch_chat_entry hands that to the sender. The
 * outcome arrives through feedback_chat_set_status, which drops the outgoing record once sent and
 * keeps it after a failure for resending or restoring. Changes to entries are saved to the
 * settings, while outgoing records live only in memory.
 */
#include "feedback/chat_conversation.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "canvas/app_log.hpp"
#include "editor/clipboard.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/text.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"

namespace wrenfeedback {
namespace {

// Used as the text of a message that has only attachments; restore_chat_entry turns it back into
// an empty text.
constexpr const char* kAttachmentOnly = "(attachment only)";
constexpr const char* kAiTag = "ai-content";
// Has to match kMaxFileBytes: add_pasted_image re-encodes above this value, while encode_to_fit
// aims at the other.
constexpr std::uint64_t kMaxAttachmentBytes = 5242880;

FeedbackChat& chat_record() {
  // Built on first use and never replaced as an object, so references from feedback_chat() stay
  // valid, even across chat_testing::reset.
  static FeedbackChat chat;
  return chat;
}

void relayout() {
  if (chat_record().relayout) chat_record().relayout();
}

double now_ms() {
  auto& chat = chat_record();
  // An installed clock takes precedence over the system's, which lets the time ids be controlled
  // from outside.
  if (chat.clock) return chat.clock();
  using namespace std::chrono;
  return static_cast<double>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Never the same id twice, even within one millisecond.
double next_time_id() {
  auto& chat = chat_record();
  // If the last id is 5000 and the clock still says 5000, the next is 5000.001. A clock set back
  // also keeps ids rising. Present-day values near 1.7e12 leave a double a resolution of about
  // 0.00024, so the step is not lost.
  chat.last_time_id = std::max(chat.last_time_id + 0.001, now_ms());
  return chat.last_time_id;
}

std::string composer_text() {
  std::string text = chat_record().composer;
  // Turns CRLF line breaks into LF, the form the record uses.
  std::erase(text, '\r');
  return text;
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

std::string in_quotes(const std::string& name) { return "\u201c" + name + "\u201d"; }

// The name without its last "." and what follows.
std::string base_name(const std::string& name) {
  auto dot = name.rfind('.');
  // Cuts at the last dot only: "photo.old.heic" gives "photo.old".
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The attachments one file can become; empty with `error` set when it can become none.
std::vector<Attachment> candidates_for(const std::string& path, const std::string& name,
                                       std::vector<std::string>& notes, std::string& error) {
  Attachment attachment;
  std::string bytes;
  int r = attach_file(path, attachment, bytes, error);
  if (r == 1) return {std::move(attachment)};
  // A negative result means that there is nothing to convert or zip, and `error` already holds the
  // reason.
  if (r != 0) return {};
  std::string ext = file_extension(path);
  // Videos stop here with attach_file's error; they are neither decoded as pictures nor zipped.
  if (!video_mime_for_extension(ext).empty()) return {};
  std::vector<Attachment> candidates;
  bool native = !image_mime_for_extension(ext).empty();
  std::string note, convert_error;
  Attachment converted;
  if (convert_image(bytes, base_name(name), ext, native, converted, note, convert_error)) {
    candidates.push_back(std::move(converted));
    if (!note.empty()) notes.push_back(note);
  }
  // A file of another type is zipped even if it could be decoded, so one file can yield two
  // candidates: a picture and the zipped original. Image types the service takes, and those on the
  // convertible list, yield the picture at most.
  if (!native && !is_convertible_image_extension(ext)) {
    Attachment zipped;
    std::string zip_note, zip_error;
    if (zip_attachment(name, bytes, zipped, zip_note, zip_error)) {
      candidates.push_back(std::move(zipped));
      if (!zip_note.empty()) notes.push_back(zip_note);
    } else if (!candidates.empty()) {
      // The picture still goes out, so the failed zip becomes a note rather than an error.
      notes.push_back(wren::tr_format(wren::tr("original NOT sent — %s"), zip_error.c_str()));
    }
  }
  // With nothing to send, the conversion's reason replaces the one from attach_file; a zip error
  // is not shown in this case.
  if (candidates.empty() && !convert_error.empty()) error = convert_error;
  return candidates;
}

}  // namespace

FeedbackChat& feedback_chat() { return chat_record(); }

// The pointer leads into the messages vector, so adding a message or loading the history may
// invalidate it. It is null for an unknown id.
ChatEntry* find_chat_entry(double time_id) {
  for (auto& entry : chat_record().messages)
    if (entry.time_id == time_id) return &entry;
  return nullptr;
}

std::string trim_blanks(const std::string& text) {
  constexpr const char* kBlanks = " \n\t";
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  // At least one non-blank exists at this point, so find_last_not_of cannot fail.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::size_t chat_in_flight_count() { return chat_record().in_flight.size(); }

void set_feedback_chat_sender(ChatSender sender) { chat_record().sender = std::move(sender); }

void load_chat_history() {
  auto& chat = chat_record();
  std::vector<ChatEntry> loaded;
  // A missing setting reads as an empty list, while text that cannot be parsed leaves the current
  // messages in place.
  if (parse_chat_history(wren::setting_string(kChatHistoryKey, "[]"), loaded))
    chat.messages = std::move(loaded);
  // Raises the last id above the loaded ones, so a new message cannot repeat one even if the clock
  // now runs behind.
  for (const auto& entry : chat.messages) chat.last_time_id = std::max(chat.last_time_id, entry.time_id);
}

void save_chat_history() {
  // chat_history_json keeps only the newest entries.
  wren::set_setting_string(kChatHistoryKey, chat_history_json(chat_record().messages));
}

void feedback_chat_set_status(double time_id, int status, const std::string& detail) {
  auto& chat = chat_record();
  // Done before the lookup so that the id is released even if its entry is gone. A queued message
  // stays in flight, which blocks a second dispatch until its final status arrives.
  if (status != 2) chat.in_flight.erase(time_id);
  ChatEntry* entry = find_chat_entry(time_id);
  if (!entry) return;
  switch (status) {
    case 1:
      entry->ok = 1;
      entry->queued = false;
      entry->err.clear();
      // Delivery ends the need for a retry, and this frees the attachment data. Status 3 leaves
      // the record so that resend_chat_entry and restore_chat_entry can still use it.
      chat.outgoing.erase(time_id);
      break;
    case 2:
      entry->ok = -1;
      entry->queued = true;
      entry->err = detail;
      break;
    case 3:
      entry->ok = 0;
      entry->queued = false;
      entry->err = detail;
      wrenwin::app_log("[feedback] could not send: " + detail);
      break;
    default:
      break;
  }
  save_chat_history();
  relayout();
}

void dispatch_chat_entry(double time_id) {
  auto& chat = chat_record();
  auto it = chat.outgoing.find(time_id);
  // Entries loaded from the history have no outgoing record, so for them this returns without
  // effect.
  if (it == chat.outgoing.end() || chat.in_flight.contains(time_id)) return;
  std::string check_error;
  if (!check_attachments(it->second.attachments, check_error)) {
    // The check's own wording is for developers; the user gets the plain limit.
    if (ChatEntry* entry = find_chat_entry(time_id)) {
      entry->ok = 0;
      entry->queued = false;
      entry->err = wren::tr_format(wren::tr("attachment rejected: unsupported type or over %s"),
                                   size_text(kMaxAttachmentBytes).c_str());
    }
    save_chat_history();
    relayout();
    return;
  }
  // Marked before the sender runs, because the sender may report a final status during the call;
  // marking afterwards would leave an answered message in flight.
  chat.in_flight.insert(time_id);
  std::string error;
  bool queued = false;
  if (chat.sender) {
    // The sender may call back into the chat; the record may move.
    OutgoingFeedback record = it->second;
    queued = chat.sender(time_id, record.text, record.attachments, record.tag, &error);
  }
  // Acceptance does not change the entry; the sender reports progress later through
  // feedback_chat_set_status.
  if (queued) return;
  // Covers a missing sender as well as one that refused without giving a reason.
  if (error.empty()) error = wren::tr("Sending feedback is turned off in this copy of Wrenfolio.");
  feedback_chat_set_status(time_id, 3, error);
}

void send_chat_message() {
  auto& chat = chat_record();
  std::string text = trim_blanks(composer_text());
  if (text.empty() && chat.pending.empty()) return;
  if (text.empty()) text = kAttachmentOnly;
  chat.notice.clear();
  double id = next_time_id();
  ChatEntry entry;
  entry.text = text;
  entry.image_count = static_cast<std::int32_t>(chat.pending.size());
  entry.time_id = id;
  // The entry has to exist before dispatching, since a status that arrives during the call is
  // written to it.
  chat.messages.push_back(std::move(entry));
  save_chat_history();
  // Copies the pending attachments before they are cleared below. The tag applies to this message
  // alone, as ai_mode is switched off right after.
  chat.outgoing[id] = OutgoingFeedback{text, chat.pending, chat.ai_mode ? kAiTag : ""};
  chat.ai_mode = false;
  chat.composer.clear();
  chat.pending.clear();
  chat.stick_to_bottom = true;
  dispatch_chat_entry(id);
  relayout();
}

void resend_chat_entry(double time_id, bool text_only) {
  auto& chat = chat_record();
  auto it = chat.outgoing.find(time_id);
  if (it == chat.outgoing.end() || chat.in_flight.contains(time_id)) return;
  // Removes them from the outgoing record itself, so a later retry or restore no longer has them
  // either.
  if (text_only) it->second.attachments.clear();
  if (ChatEntry* entry = find_chat_entry(time_id)) {
    // Returns the entry to the undecided state, so the old failure is not shown while the new
    // attempt runs.
    entry->ok = -1;
    entry->err.clear();
    entry->queued = false;
    if (text_only) entry->image_count = 0;
  }
  save_chat_history();
  dispatch_chat_entry(time_id);
  relayout();
}

void restore_chat_entry(double time_id) {
  auto& chat = chat_record();
  auto it = chat.outgoing.find(time_id);
  if (it == chat.outgoing.end()) return;
  std::string text = it->second.text == kAttachmentOnly ? std::string() : it->second.text;
  // Text already being written is kept, and the restored text goes below it on a new line.
  chat.composer = chat.composer.empty() ? text : chat.composer + "\n" + text;
  for (const auto& attachment : it->second.attachments)
    if (chat.pending.size() < kMaxPendingAttachments) chat.pending.push_back(attachment);
  relayout();
}

void add_attachment_files(const std::vector<std::string>& paths) {
  auto& chat = chat_record();
  std::vector<std::string> notices;
  for (const auto& path : paths) {
    std::string name = file_name_utf8(path);
    // Checked before the file is touched, so nothing is read once the composer is full. The loop
    // continues so that each remaining file gets its own notice.
    if (chat.pending.size() >= kMaxPendingAttachments) {
      notices.push_back(wren::tr_format(wren::tr("Only %d attachments per message — “%s” was not added."),
                                        static_cast<int>(kMaxPendingAttachments), name.c_str()));
      continue;
    }
    std::vector<std::string> notes;
    std::string error;
    auto candidates = candidates_for(path, name, notes, error);
    if (candidates.empty()) {
      notices.push_back(in_quotes(name) + ": " + error + ".");
      continue;
    }
    // All of one file's candidates go in together or not at all.
    if (chat.pending.size() + candidates.size() <= kMaxPendingAttachments) {
      for (auto& candidate : candidates) chat.pending.push_back(std::move(candidate));
      if (!notes.empty()) notices.push_back(in_quotes(name) + ": " + join(notes, "; ") + ".");
    } else {
      notices.push_back(wren::tr_format(
          wren::tr("“%s” needs %d slots, %d left."), name.c_str(),
          static_cast<int>(candidates.size()),
          static_cast<int>(kMaxPendingAttachments - chat.pending.size())));
    }
  }
  // Replaces the previous banner, so a run without notices clears it.
  chat.notice = join(notices, "\n");
  relayout();
}

void add_pasted_image(const std::string& png, std::vector<std::string>& notices) {
  auto& chat = chat_record();
  if (chat.pending.size() >= kMaxPendingAttachments) {
    notices.push_back(wren::tr_format(wren::tr("Only %d attachments per message — extra images were not added."),
                                      static_cast<int>(kMaxPendingAttachments)));
    return;
  }
  // Numbered by position among all pending attachments, not only pasted ones: after two files the
  // first picture is "screenshot-3.png".
  std::string n = std::to_string(chat.pending.size() + 1);
  Attachment attachment{"screenshot-" + n + ".png", "image/png", png};
  if (png.size() > kMaxAttachmentBytes) {
    Bitmap bitmap;
    std::string out, mime, note;
    if (!decode_bitmap(png, bitmap) || !bitmap || !encode_to_fit(*bitmap, out, mime, note)) {
      notices.push_back(wren::tr("A pasted image could not be encoded."));
      return;
    }
    attachment.data = std::move(out);
    attachment.mime = mime;
    // encode_to_fit may also succeed with a smaller PNG, in which case the name keeps its ".png".
    if (mime == "image/jpeg") attachment.name = "screenshot-" + n + ".jpg";
  }
  chat.pending.push_back(std::move(attachment));
}

std::string opaque_bitmap_png(std::string_view bytes) {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  bool has_alpha = false;
  if (!wren::decode_image(bytes, width, height, pixels, has_alpha)) return {};
  bool all_clear = true;
  // Starts at the first alpha byte and steps by whole pixels, stopping at the first that is not 0.
  // A picture with real transparency therefore keeps its alpha.
  for (std::size_t i = 3; i < pixels.size() && all_clear; i += 4) all_clear = pixels[i] == 0;
  if (!has_alpha || all_clear)
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  std::string out;
  if (!wren::encode_png(pixels, width, height, out)) return {};
  return out;
}

bool clipboard_has_bitmap() { return wren::clipboard_has_image(); }

std::string clipboard_bitmap_png() {
  auto image = wren::clipboard_png();
  return image ? opaque_bitmap_png(image->bytes) : std::string();
}

bool paste_into_chat() {
  auto& chat = chat_record();
  std::vector<std::string> paths;
  for (const auto& path : wren::clipboard_files()) paths.push_back(wren::to_utf8(path));
  // Files take precedence: when the clipboard offers both, the picture is not read.
  if (!paths.empty()) {
    add_attachment_files(paths);
    return true;
  }
  std::string png = clipboard_bitmap_png();
  if (png.empty()) return false;
  const std::size_t before = chat.pending.size();
  std::vector<std::string> notices;
  add_pasted_image(png, notices);
  chat.notice = join(notices, "\n");
  relayout();
  // add_pasted_image reports refusals only through the notices, so success is read from the growth
  // of the list.
  return chat.pending.size() > before;
}

namespace chat_testing {
// Assigns a fresh record over the old one; the history stored in the settings is not touched.
void reset() { chat_record() = FeedbackChat{}; }
}  // namespace chat_testing

}  // namespace wrenfeedback
