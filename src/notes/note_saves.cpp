#include "notes/note_saves.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/store/note_store.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "notes/notes_service.hpp"
#include "notes/recovered_texts.hpp"

namespace wren::notes {

namespace {

struct Request {
  SaveRequest request;
  std::uint64_t order = 0;  // later requests replace earlier kept ones, never the reverse
};

struct Kept {
  std::shared_ptr<const Request> request;
  SaveOutcome outcome;
};

// User-interface thread only.
struct Saves {
  std::uint64_t next_order = 1;
  int under_way = 0;
  bool stored_some = false;  // a save under way or just done wrote a note
  std::vector<Kept> kept;
  std::vector<KeptSave> view;  // kept, as kept_saves shows it
  std::vector<std::string> told;
  std::vector<std::function<void()>> settled;
  std::function<void(const SaveOutcome&, bool)> listener;
  // The newest request of each note and kind: an older one's outcome changes nothing kept.
  std::vector<std::pair<std::string, std::uint64_t>> latest;
};

Saves& saves() {
  static Saves* s = new Saves;
  return *s;
}

void refresh_view(Saves& s) {
  s.view.clear();
  for (const Kept& k : s.kept) {
    s.view.push_back({std::shared_ptr<const SaveRequest>(k.request, &k.request->request), k.outcome});
  }
}

std::string change_key(const SaveRequest& r) { return r.note_id + '\n' + r.what; }

bool same_change(const Request& a, const Request& b) {
  return a.request.note_id == b.request.note_id && a.request.what == b.request.what;
}

void finish(const std::shared_ptr<const Request>& done, SaveOutcome outcome) {
  Saves& s = saves();
  --s.under_way;
  s.stored_some |= outcome.written;
  const std::string& id = outcome.note_id;
  auto same = std::find_if(s.kept.begin(), s.kept.end(),
                           [&](const Kept& k) { return same_change(*k.request, *done); });
  const std::string key = change_key(done->request);
  const auto latest = std::find_if(s.latest.begin(), s.latest.end(),
                                   [&](const auto& l) { return l.first == key; });
  const bool superseded = latest != s.latest.end() && latest->second > done->order;
  bool first = false;
  if (!superseded && done->request.keep && !outcome.gone) {
    if (outcome.saved) {
      if (same != s.kept.end()) s.kept.erase(same);
    } else if (same != s.kept.end()) {
      *same = Kept{done, outcome};
    } else {
      s.kept.push_back(Kept{done, outcome});
    }
    refresh_view(s);
  }
  const bool waiting = has_kept_save(id);
  auto told = std::find(s.told.begin(), s.told.end(), id);
  bool tell = false;
  if (superseded || !done->request.keep || outcome.gone) {
    // A newer change of the same kind decides; a sheet tells of its own.
  } else if (!outcome.saved) {
    first = told == s.told.end();
    if (first) s.told.push_back(id);
    tell = true;
  } else if (!waiting && told != s.told.end()) {
    s.told.erase(told);
    tell = true;
  }
  if (done->request.done) done->request.done(outcome);
  if (tell && s.listener) {
    const auto listener = s.listener;  // it may install another
    listener(outcome, first);
  }
  // A batch (a star on many notes, a label's rewrite) changes the lists once, at its end.
  if (s.under_way == 0 && s.stored_some) {
    s.stored_some = false;
    notify_changed();
  }
  if (s.under_way == 0 && !s.settled.empty()) {
    auto waiting_jobs = std::move(s.settled);
    s.settled.clear();
    for (auto& job : waiting_jobs) job();
  }
}

void start(std::shared_ptr<const Request> request) {
  Saves& s = saves();
  ++s.under_way;
  if (status() != status_open) {
    SaveOutcome outcome;
    outcome.note_id = request->request.note_id;
    outcome.title = request->request.title;
    outcome.error = "the notes are not open";
    finish(request, std::move(outcome));
    return;
  }
  with_store([request](core::NoteStore* store) {
    const SaveRequest& r = request->request;
    SaveOutcome outcome = write_note(store, r);
    if (!outcome.saved) log("save note " + r.note_id + " (" + r.what + "): " + outcome.error);
    post_to_ui([request, outcome = std::move(outcome)]() mutable {
      finish(request, std::move(outcome));
    });
  });
}

}  // namespace

SaveOutcome write_note(core::NoteStore* store, const SaveRequest& r) {
  SaveOutcome outcome;
  outcome.note_id = r.note_id;
  outcome.title = r.title;
  const auto fail = [&](const core::ErrorText& e) {
    outcome.error = e.text;
    outcome.error_code = e.code;
  };
  [&] {
    if (!store) return fail({"the notes are not open", 0});
    if (outcome.title.empty())
      if (std::optional<core::NoteListItem> item = store->item(r.note_id))
        outcome.title = to_utf16(item->display_title());
    core::NotePackage package;
    if (r.create) {
      package.meta.id = r.note_id;
    } else {
      core::Result<core::NotePackage> loaded = store->load(r.note_id);
      outcome.gone = !loaded.ok() && !store->exists(r.note_id);
      if (!loaded.ok()) return fail(loaded.failure());
      package = std::move(loaded).value();
    }
    core::Result<bool> changed = r.change ? r.change(*store, package) : core::Result<bool>(false);
    if (!changed.ok()) return fail(changed.failure());
    if (changed.value()) {
      core::Result<core::NotePackage> saved = store->save(std::move(package), 0);
      if (!saved.ok()) return fail(saved.failure());
      outcome.written = true;
    }
    outcome.saved = true;
  }();
  return outcome;
}

void save_note(SaveRequest request) {
  auto r = std::make_shared<Request>();
  r->request = std::move(request);
  Saves& s = saves();
  r->order = s.next_order++;
  const std::string key = change_key(r->request);
  auto latest = std::find_if(s.latest.begin(), s.latest.end(),
                             [&](const auto& l) { return l.first == key; });
  if (latest != s.latest.end())
    latest->second = r->order;
  else
    s.latest.emplace_back(key, r->order);
  if (std::erase_if(s.kept, [&](const Kept& k) { return same_change(*k.request, *r); }))
    refresh_view(s);
  const bool idle = s.under_way == 0;
  start(std::move(r));
  // What waits (a label's rename on a full disk) is tried again with the next change, as the
  // disk may have room again; not while tries are under way, so typing never piles them up.
  if (idle) retry_kept_saves();
}

void retry_kept_saves() {
  Saves& s = saves();
  std::vector<std::shared_ptr<const Request>> again;
  for (const Kept& k : s.kept) again.push_back(k.request);
  for (auto& request : again) start(std::move(request));
}

void when_saves_settled(std::function<void()> then) {
  if (!then) return;
  if (saves().under_way == 0) return then();
  saves().settled.push_back(std::move(then));
}

int saves_under_way() { return saves().under_way; }

const std::vector<KeptSave>& kept_saves() { return saves().view; }

bool has_kept_save(const std::string& note_id) {
  const auto& kept = saves().kept;
  return std::any_of(kept.begin(), kept.end(),
                     [&](const Kept& k) { return k.request->request.note_id == note_id; });
}

void drop_kept_saves(const std::string& note_id) {
  Saves& s = saves();
  std::erase_if(s.kept, [&](const Kept& k) { return k.request->request.note_id == note_id; });
  std::erase(s.told, note_id);
  refresh_view(s);
}

std::vector<std::string> write_recovery_files(const std::vector<std::filesystem::path>& folders) {
  std::vector<std::string> lines;
  for (const KeptSave& kept : saves().view) {
    const SaveRequest& r = *kept.request;
    if (r.protected_text) {
      lines.push_back("note " + r.note_id + " lost: a protected note is never written elsewhere");
      continue;
    }
    if (!r.markdown) {
      lines.push_back("change " + r.what + " of note " + r.note_id + " lost");
      continue;
    }
    std::string where;
    for (const std::filesystem::path& folder : folders) {
      if (folder.empty() || core::create_private_directories(folder)) continue;
      const std::filesystem::path file = folder / recovery_file_name(r.note_id);
      if (core::write_file_atomic(file, *r.markdown).ok()) {
        where = file.string();
        break;
      }
    }
    lines.push_back(where.empty() ? "note " + r.note_id + " lost: no recovery file could be written"
                                  : "note " + r.note_id + " recovered to " + where);
  }
  return lines;
}

const KeptSave* kept_text(const std::string& note_id) {
  for (const KeptSave& k : saves().view)
    if (k.request->note_id == note_id && k.request->markdown) return &k;
  return nullptr;
}

void forget_kept_saves() {
  Saves& s = saves();
  s.kept.clear();
  s.told.clear();
  s.latest.clear();
  s.settled.clear();
  s.under_way = 0;  // the saves the stop dropped never report
  s.stored_some = false;
  refresh_view(s);
}

void set_save_listener(std::function<void(const SaveOutcome&, bool first)> listener) {
  saves().listener = std::move(listener);
}

std::string failure_words(const SaveOutcome& outcome) {
  return core::failure_cause_english(outcome.error_code);
}

}  // namespace wren::notes
