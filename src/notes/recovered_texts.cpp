/*
 * Finds recovery files, holds the texts worth offering in one process-wide list, and settles each
 * by a save or by deletion. A search runs as a store job on the worker, since it asks the store
 * about each note, and its results are posted to the user-interface thread, which merges them into
 * the list. That list is touched on the user-interface thread alone and so needs no lock. Taking
 * in and discarding both look a text up by note id, remove its files, drop its entry and then tell
 * the change listeners.
 */
#include "notes/recovered_texts.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/store/note_store.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "notes/notes_service.hpp"

namespace wren::notes {

namespace {

constexpr std::string_view kPrefix = "Wrenfolio recovered ";
constexpr std::string_view kSuffix = ".md";

// Allocated once and never freed, so no destructor runs at process exit. Pointers to its elements
// last only until the list next changes.
std::vector<RecoveredText>& offered() {
  static auto* texts = new std::vector<RecoveredText>;
  return *texts;
}

bool id_unit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// A file found under a recovery name, with what decides whether it is offered.
struct Found {
  std::string note_id;
  std::filesystem::path file;
  struct timespec modified {};
};

// Newest first; nanoseconds count only when the seconds are equal. Files with equal times compare
// false both ways, which leaves their order to the stable sort.
bool newer(const Found& a, const Found& b) {
  return a.modified.tv_sec != b.modified.tv_sec ? a.modified.tv_sec > b.modified.tv_sec
                                                : a.modified.tv_nsec > b.modified.tv_nsec;
}

// Each file gets its own error code, so one that cannot be removed is logged and the rest still
// go.
void remove_files(const std::vector<std::filesystem::path>& files) {
  for (const std::filesystem::path& file : files) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    log(ec ? "recovery file " + file.string() + " could not be removed: " + ec.message()
           : "recovery file " + file.string() + " removed");
  }
}

}  // namespace

std::vector<std::filesystem::path> recovery_folders(const std::filesystem::path& data_folder) {
  std::vector<std::filesystem::path> folders;
  if (!data_folder.empty()) folders.push_back(data_folder / "Recovered");
  if (const char* home = std::getenv("HOME"); home && *home) folders.emplace_back(home);
  std::error_code ec;
  folders.push_back(std::filesystem::temp_directory_path(ec));
  return folders;
}

std::string recovery_file_name(const std::string& note_id) {
  return std::string(kPrefix) + note_id + std::string(kSuffix);
}

// Undoes recovery_file_name: "Wrenfolio recovered ab-1.md" gives "ab-1". The prefix ends in a
// space and the suffix starts with a dot, so they cannot overlap and both cuts stay within the
// name.
std::optional<std::string> recovered_note_of(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  // Turns away renamed copies too: "Wrenfolio recovered ab (1).md" leaves "ab (1)", whose space
  // and brackets are no id characters.
  if (name.empty() || name.size() > 64 || !std::all_of(name.begin(), name.end(), id_unit))
    return std::nullopt;
  return std::string(name);
}

// Works in two passes: the first gathers candidates from all folders, the second decides note by
// note, newest file first. `stored` is asked once per note, and when it is empty every note counts
// as gone, so nothing is offered.
std::vector<RecoveredText> find_recovered_texts(
    const std::vector<std::filesystem::path>& folders,
    const std::function<StoredNote(const std::string& note_id)>& stored,
    std::vector<std::string>* log) {
  // The parameter `log` hides the service's log() in this function: lines go to the caller's
  // vector, or nowhere when it is null.
  const auto pass = [log](const std::filesystem::path& file, const std::string& why) {
    if (log) log->push_back("recovery file " + file.string() + " left as it is: " + why);
  };
  std::vector<Found> found;
  for (const std::filesystem::path& folder : folders) {
    std::error_code ec;
    // The error code ends the loop instead of throwing, so a folder that is missing or cannot be
    // read is passed by and the next one is searched.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::filesystem::path file = it->path();
      const std::optional<std::string> id = recovered_note_of(file.filename().string());
      if (!id) continue;
      struct stat st {};
      // lstat describes a link itself, not its target, so a link fails the regular-file test
      // below.
      if (::lstat(file.c_str(), &st) != 0) continue;
      if (!S_ISREG(st.st_mode)) {
        pass(file, "not a regular file");
        continue;
      }
      if (st.st_uid != ::getuid()) {
        pass(file, "another user's");
        continue;
      }
      if (std::find_if(found.begin(), found.end(), [&](const Found& f) { return f.file == file; }) !=
          found.end())
        continue;  // a folder named twice
      found.push_back({*id, file, st.st_mtim});
    }
  }
  // The loop below takes the first file it meets of a note as the newest, so the sort must come
  // first. Being stable, it lets the earlier folder win when times are equal.
  std::stable_sort(found.begin(), found.end(), newer);
  std::vector<RecoveredText> texts;
  std::vector<std::string> passed_notes;
  for (const Found& f : found) {
    auto same = std::find_if(texts.begin(), texts.end(),
                             [&](const RecoveredText& t) { return t.note_id == f.note_id; });
    if (same != texts.end()) {
      same->files.push_back(f.file);
      continue;
    }
    if (std::find(passed_notes.begin(), passed_notes.end(), f.note_id) != passed_notes.end()) {
      pass(f.file, "a newer file of the note was passed over");
      continue;
    }
    // Remembers the note as well as the file, so an older state is not offered in place of a newer
    // one: if the 10:00 file is not UTF-8, the 9:00 file is passed over too.
    const auto skip = [&](const std::string& why) {
      passed_notes.push_back(f.note_id);
      pass(f.file, why);
    };
    const StoredNote note = stored ? stored(f.note_id) : StoredNote::gone;
    if (note == StoredNote::gone) {
      skip("its note is not stored");
      continue;
    }
    if (note == StoredNote::protected_note) {
      skip("its note is protected with a password");
      continue;
    }
    core::Result<std::string> read = core::read_file(f.file, kMaxRecoveredBytes);
    if (!read.ok()) {
      skip(read.error());
      continue;
    }
    std::string text = std::move(read).value();
    if (text.find('\0') != std::string::npos ||
        !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      skip("not UTF-8 text");
      continue;
    }
    // The title stays empty until look_for_recovered_texts fills it from the store. Older files of
    // the note join `files` as the loop goes on.
    texts.push_back({f.note_id, f.file, {f.file}, std::move(text), {}});
  }
  return texts;
}

// With a null store, `found` is never called; with an open one it runs even when no text was
// found.
void look_for_recovered_texts(std::vector<std::filesystem::path> folders,
                              std::function<void()> found) {
  with_store([folders = std::move(folders), found = std::move(found)](core::NoteStore* store) {
    if (!store) return;
    std::vector<std::string> lines;
    auto texts = find_recovered_texts(
        folders,
        [store](const std::string& id) {
          const std::optional<core::NoteListItem> item = store->item(id);
          if (!item) return StoredNote::gone;
          return item->locked ? StoredNote::protected_note : StoredNote::plain;
        },
        &lines);
    for (const std::string& line : lines) log(line);
    for (RecoveredText& text : texts) {
      if (const std::optional<core::NoteListItem> item = store->item(text.note_id))
        text.title = to_utf16(item->display_title());
      log("recovery file " + text.file.string() + " offered for note " + text.note_id);
    }
    post_to_ui([texts = std::move(texts), found]() mutable {
      for (RecoveredText& text : texts) {
        // Replacing the note's entry keeps one per note, which recovered_text relies on. Entries
        // for other notes stay.
        auto same = std::find_if(offered().begin(), offered().end(),
                                 [&](const RecoveredText& t) { return t.note_id == text.note_id; });
        if (same != offered().end())
          *same = std::move(text);
        else
          offered().push_back(std::move(text));
      }
      if (found) found();
    });
  });
}

const std::vector<RecoveredText>& recovered_texts() { return offered(); }

const RecoveredText* recovered_text(const std::string& note_id) {
  for (const RecoveredText& text : offered())
    if (text.note_id == note_id) return &text;
  return nullptr;
}

// Returns without calling `done` when the note has no offered text.
void take_in_recovered_text(const std::string& note_id,
                            std::function<void(const SaveOutcome&)> done) {
  const RecoveredText* text = recovered_text(note_id);
  if (!text) return;
  // Copied out of the entry, because the list may change before the save finishes and `text` would
  // then dangle.
  auto markdown = std::make_shared<const std::string>(text->markdown);
  const std::filesystem::path file = text->file;
  SaveRequest request;
  request.note_id = note_id;
  request.what = "text";
  request.markdown = markdown;
  request.change = [markdown](core::NoteStore&, core::NotePackage& package) -> core::Result<bool> {
    // Protected since the file was offered: its plain text never goes into the note.
    if (package.meta.lock) return core::ErrorText{"the note is protected with a password", 0};
    package.markdown = *markdown;
    package.meta.modified = package.meta.date =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    return true;
  };
  request.done = [note_id, file, done = std::move(done)](const SaveOutcome& outcome) {
    // Offered again meanwhile from another file: that one is still to be decided.
    const RecoveredText* now = recovered_text(note_id);
    // If the 9:00 file's text is being saved while a new search offers a 10:05 file, the paths
    // differ, so the newer entry and its files stay.
    if (outcome.saved && now && now->file == file) {
      // `now` points into the list, so the files must be removed before the erase destroys the
      // entry.
      remove_files(now->files);
      std::erase_if(offered(), [&](const RecoveredText& t) { return t.note_id == note_id; });
      notify_changed();
    }
    if (done) done(outcome);
  };
  save_note(std::move(request));
}

// The entry goes even when a file could not be removed; a later search may then offer that file
// again.
void discard_recovered_text(const std::string& note_id) {
  const RecoveredText* text = recovered_text(note_id);
  if (!text) return;
  remove_files(text->files);
  std::erase_if(offered(), [&](const RecoveredText& t) { return t.note_id == note_id; });
  notify_changed();
}

// A save still under way then finds no entry when it completes, and leaves the recovery files in
// place.
void forget_recovered_texts() { offered().clear(); }

}  // namespace wren::notes
