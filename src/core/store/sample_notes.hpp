// The sample notes: package folders in a `samples` folder beside the program, one per note,
// each with a `sample` schedule in its note.json and optional translated bodies
// ("note.<language>.md"). Adding them gives each note its own id (a fixed one derived from the
// folder name the first time), dates from its schedule and today's date wherever the body
// says "{{day}}". Runs on the store's worker thread.
//
// The adding functions are written against any store type that offers ensure_system_labels,
// exists, count, package_folder and save (as wren::core::NoteStore does), so that they can be
// exercised over a store kept in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/store/note_record.hpp"
#include "core/store/note_store.hpp"
#include "foundation/ids.hpp"
#include "foundation/result.hpp"

namespace wren::core {

// One loaded sample.
struct SampleNote {
  std::string key;      // the subfolder's name; never rename one, it fixes the note's id
  NotePackage package;  // with the translated body in `markdown` when one was used
};

struct FirstLaunchOutcome {
  std::int32_t created = 0;
  std::string text;  // the value for the setting "WrenfolioFirstLaunchNotes"
};

// May be empty: nothing is logged then.
using SampleLog = std::function<void(std::string)>;

// The subfolders of `folder` as samples, ordered by `sample.order` (a package without one
// last), then by folder name. "the sample notes are missing: <folder>" when it is not a
// folder; "sample note <name>: <error>" when one cannot be loaded. `language` other than ""
// and "en" takes "note.<language>.md" when that file exists and can be read.
Result<std::vector<SampleNote>> load_sample_notes(const std::filesystem::path& folder,
                                                  std::string_view language);

// The note to save for `sample`: the given id, created, modified and dated by its schedule
// (`now` without one), no sample section, and every "{{day}}" of the body replaced by the
// English day of that date ("Saturday 12 December"). "not a sample note: <id>" without a
// sample section.
Result<NotePackage> make_sample_note(const NotePackage& sample, std::int64_t now,
                                     const std::string& new_id);

// `days` whole local days before `now` (a weekend moved back to Friday when `weekday`), at
// `hour`:`minute` local time (clamped to 0-23 and 0-59); never later than `now`.
std::int64_t sample_date(std::int64_t now, std::int64_t days, std::int64_t hour,
                         std::int64_t minute, bool weekday);

// Every occurrence of `search` (not empty) replaced, left to right; inserted text is not
// searched again.
std::string replace_all(std::string text, std::string_view search, std::string_view replacement);

// `text` + " (" + the ISO-8601 time of `now` in whole seconds, with ".000" + ")".
std::string with_time_stamp(const std::string& text, std::int64_t now);

// The fixed id of a sample: a name-based UUID of its key.
std::string sample_note_id(std::string_view key);

namespace sample_detail {
// A package folder counts as free when nothing is there or its state cannot be told.
bool folder_is_free(const std::filesystem::path& folder);
// "sample note <i> “<title>”: <lines> lines, attachments: <files>".
std::string saved_line(int index, const NotePackage& saved);
std::string summary_line(std::string_view source, int created, std::size_t found,
                         std::chrono::steady_clock::duration took);
inline void log_line(const SampleLog& log, std::string line) {
  if (log) log(std::move(line));
}
}  // namespace sample_detail

// Saves every sample as a new note (save mode 1, all tagged "samples-<uuid>" for this run as
// their editor text) and returns how many were saved. A sample whose fixed id is unused takes
// it; otherwise a new id, so adding again makes copies. A sample that fails is logged and the
// others are still tried. `source` names the occasion in the log.
template <class Store>
std::int32_t add_sample_notes(Store& store, const std::vector<SampleNote>& samples,
                              std::string_view source, std::int64_t now, const SampleLog& log) {
  using sample_detail::log_line;
  if (auto labels = store.ensure_system_labels(); !labels.ok())
    log_line(log, "sample notes: " + labels.error);
  const auto started = std::chrono::steady_clock::now();
  const std::string batch_tag = "samples-" + new_uuid();
  std::int32_t created = 0;
  int index = 0;
  for (const SampleNote& sample : samples) {
    ++index;
    const std::string fixed_id = sample_note_id(sample.key);
    const bool fresh =
        !store.exists(fixed_id) && sample_detail::folder_is_free(store.package_folder(fixed_id));
    auto note = make_sample_note(sample.package, now, fresh ? fixed_id : new_note_id());
    std::string failure;
    if (note.ok()) {
      auto saved = store.save(std::move(note.value()), 1, batch_tag);
      if (saved.ok()) {
        log_line(log, sample_detail::saved_line(index, saved.value()));
        ++created;
        continue;
      }
      failure = saved.error();
    } else {
      failure = note.error();
    }
    log_line(log, "sample note " + std::to_string(index) + ": not built: " + failure);
  }
  log_line(log, sample_detail::summary_line(source, created, samples.size(),
                                            std::chrono::steady_clock::now() - started));
  return created;
}

// The first launch: with samples already in the index (by their fixed ids) or other notes in
// the store, nothing is created; an empty store gets the samples. The outcome's text records
// which, stamped with `now`.
template <class Store>
FirstLaunchOutcome first_launch_notes(Store& store, const std::vector<SampleNote>& samples,
                                      std::int64_t now, const SampleLog& log) {
  using sample_detail::log_line;
  if (auto labels = store.ensure_system_labels(); !labels.ok())
    log_line(log, "first launch: " + labels.error);
  FirstLaunchOutcome outcome;
  std::int32_t welcome = 0;
  for (const SampleNote& sample : samples)
    if (store.exists(sample_note_id(sample.key))) ++welcome;
  if (welcome > 0) {
    outcome.text = with_time_stamp(std::to_string(welcome) + " welcome notes already here", now);
    return outcome;
  }
  if (const std::int32_t notes = store.count(); notes > 0) {
    outcome.text =
        with_time_stamp("kept the " + std::to_string(notes) + " notes of this install", now);
    return outcome;
  }
  outcome.text = with_time_stamp("created, no sync", now);
  log_line(log, "first launch: no notes here, creating the welcome notes");
  outcome.created = add_sample_notes(store, samples, "first launch", now, log);
  return outcome;
}

}  // namespace wren::core
