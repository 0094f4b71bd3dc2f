// The outbox: one file per report waiting for the service, kept across restarts in
// "Wrenfolio/feedback-outbox" of the user's data folder. Entry names begin with the enqueue
// time in fixed width, so sorting names sorts entries oldest first. Only the report sender's
// worker touches the folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfeedback {

// The outbox folder: absolute $XDG_DATA_HOME, else $HOME/.local/share, plus
// "/Wrenfolio/feedback-outbox"; empty without either. The data-folder override of the rest of
// the program does not move it.
std::string outbox_dir();

// Creates `path` and its missing parents (private to the user); true when it then is a folder.
bool ensure_directory(const std::string& path);

// "<enqueue ms, 15 digits>-<time id, no decimals>-<request id>.json".
std::string outbox_entry_name(std::int64_t enqueued_ms, double time_id,
                              const std::string& request_id);

// Eight upper-case hexadecimal digits, fresh for every call.
std::string request_id();

// The entry's text: {"id":…,"enqueuedAt":…,"attempts":0,"payload":<payload as given>}.
std::string outbox_entry_json(double time_id, std::int64_t enqueued_ms, std::string_view payload);

// Stores one entry durably (written beside, flushed, renamed, folder flushed); `path` gets its
// path. False when the folder cannot be made or the file cannot be written.
bool write_outbox_entry(const std::string& folder, double time_id, std::int64_t enqueued_ms,
                        std::string_view payload, const std::string& request_id, std::string* path);

// The entry files of `folder` (regular files named "*.json", longer than 5 bytes), as full
// paths sorted by name. Interrupted writes never end in ".json" and are never listed.
std::vector<std::string> list_outbox(const std::string& folder);

// Reads and parses an entry; false when it cannot be read or is no entry.
bool read_outbox_entry(const std::string& path, double* time_id, std::string* payload);

// An entry is a JSON object whose "payload" is an object: its compact text goes to `payload`,
// and "id" (0 when absent or no number) to `time_id`.
bool parse_outbox_entry(std::string_view text, double* time_id, std::string* payload);

bool delete_outbox_entry(const std::string& path);

}  // namespace wrenfeedback
