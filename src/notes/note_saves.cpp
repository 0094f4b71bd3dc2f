#include "notes/note_saves.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>

#include "core/store/note_store.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "notes/notes_service.hpp"
#include "notes/text_merge.hpp"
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
  std::uint64_t place = 0;  // when its kind first failed: the bar lists notes in that order
};

// One note's unsaved state, shared by every window that shows it.
struct Note {
  std::vector<Kept> kept;  // one per kind of change
  // The newest request of each kind: an older one's outcome changes nothing kept.
  std::map<std::string, std::uint64_t> latest;
  bool told = false;  // the person was told it could not be saved
  int under_way = 0;
  // Retry was asked while a save of the note was under way: what of it fails is tried again.
  bool retry_asked = false;
  // The newest text a window gave, which each view shows; known while two views show the note
  // or a save of it waits, since a second view's changes are joined against it.
  std::shared_ptr<const std::string> text;
  std::vector<NoteView*> views;
  // Attachments a window added whose files no save has stored yet: each text save of the note
  // carries them, so the window that saves next or Retry stores them, whichever added them.
  std::vector<std::shared_ptr<core::att::New>> unstored;
  // Until its making is stored: how it is made, and the newest change of each kind since,
  // which every save of the note makes after it.
  std::function<core::Result<bool>(core::NoteStore&, core::NotePackage&)> making;
  std::vector<std::pair<std::string, std::function<core::Result<bool>(core::NoteStore&, core::NotePackage&)>>>
      since_making;
};

constexpr const char* kMaking = "new note";

// Adds the attachments of `more` to `into`; one of an id `into` holds takes its place (a sketch
// drawn anew keeps its id).
void add_unstored(std::vector<std::shared_ptr<core::att::New>>& into,
                  const std::vector<std::shared_ptr<core::att::New>>& more) {
  for (const auto& a : more) {
    if (!a) continue;
    const auto same =
        std::find_if(into.begin(), into.end(), [&](const auto& b) { return b->id == a->id; });
    if (same != into.end())
      *same = a;
    else
      into.push_back(a);
  }
}

// User-interface thread only.
struct Saves {
  std::uint64_t next_order = 1;
  int under_way = 0;
  bool stored_some = false;  // a save under way or just done wrote a note
  std::map<std::string, Note> notes;
  std::vector<KeptSave> view;  // every note's kept saves, as kept_saves shows them
  std::vector<std::function<void()>> settled;
  std::function<void(const SaveOutcome&, bool)> listener;
};

Saves& saves() {
  static Saves* s = new Saves;
  return *s;
}

// A note nothing refers to any more leaves the registry.
void prune(Saves& s, const std::string& id) {
  auto it = s.notes.find(id);
  if (it == s.notes.end()) return;
  Note& n = it->second;
  if (n.kept.empty() && n.views.empty() && n.under_way == 0 && !n.making && n.unstored.empty())
    s.notes.erase(it);
}

// The newest text is held while two views share it, a save of it is under way, or a failed
// one waits with it: else the store holds it, or another program may have changed it since.
void release_text(Note& n) {
  const bool waits = std::any_of(n.kept.begin(), n.kept.end(),
                                 [](const Kept& k) { return k.request->request.markdown != nullptr; });
  if (n.views.size() < 2 && !waits && n.under_way == 0) n.text.reset();
}

void refresh_view(Saves& s) {
  std::vector<const Kept*> all;
  for (const auto& [id, n] : s.notes)
    for (const Kept& k : n.kept) all.push_back(&k);
  std::sort(all.begin(), all.end(), [](const Kept* a, const Kept* b) { return a->place < b->place; });
  s.view.clear();
  for (const Kept* k : all)
    s.view.push_back({std::shared_ptr<const SaveRequest>(k->request, &k->request->request), k->outcome});
}

void start(std::shared_ptr<const Request> request);

void finish(const std::shared_ptr<const Request>& done, SaveOutcome outcome) {
  Saves& s = saves();
  --s.under_way;
  s.stored_some |= outcome.written;
  const std::string id = done->request.note_id;
  Note& n = s.notes[id];
  if (n.under_way > 0) --n.under_way;
  const auto same = std::find_if(n.kept.begin(), n.kept.end(), [&](const Kept& k) {
    return k.request->request.what == done->request.what;
  });
  const auto latest = n.latest.find(done->request.what);
  const bool superseded = latest != n.latest.end() && latest->second > done->order;
  bool first = false;
  bool tell = false;
  // Stored (or the note is gone): what the save carried waits no more. A record given since
  // in its place, of the same id, still does.
  if (outcome.saved || outcome.gone)
    std::erase_if(n.unstored, [&](const auto& a) {
      const auto& carried = done->request.added;
      return std::find(carried.begin(), carried.end(), a) != carried.end();
    });
  if (superseded || !done->request.keep || outcome.gone) {
    // A newer change of the same kind decides; a sheet tells of its own.
  } else if (outcome.saved) {
    if (same != n.kept.end()) n.kept.erase(same);
    if (done->request.what == kMaking) {
      n.making = nullptr;  // stored: its later changes load it as any note's
      n.since_making.clear();
    }
    // Told, and nothing of the note waits any more: the person hears it saved.
    tell = n.told && n.kept.empty();
    if (tell) n.told = false;
  } else {
    if (same != n.kept.end()) {
      *same = Kept{done, outcome, same->place};
    } else {
      n.kept.push_back(Kept{done, outcome, s.next_order++});
    }
    first = !n.told;
    n.told = true;
    tell = true;
  }
  if (n.under_way == 0) n.latest.clear();  // no outcome left to weigh against a newer one
  release_text(n);
  std::vector<std::shared_ptr<const Request>> again;
  if (n.retry_asked && n.under_way == 0) {
    n.retry_asked = false;
    for (const Kept& k : n.kept) again.push_back(k.request);
  }
  refresh_view(s);
  prune(s, id);
  for (auto& request : again) start(std::move(request));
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
  ++s.notes[request->request.note_id].under_way;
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
    bool write = changed.value();
    // Plain bytes never go into a protected note. Each is written again: a sketch drawn anew
    // keeps its id.
    if (!package.meta.lock)
      for (const auto& a : r.added) {
        core::att::add_to_package(package, *a);
        write = true;
      }
    if (write) {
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
  Note& n = s.notes[r->request.note_id];
  if (r->request.what == "text" && r->request.markdown && !r->request.protected_text) {
    n.text = r->request.markdown;
    add_unstored(n.unstored, r->request.added);
    r->request.added = n.unstored;
  }
  if (r->request.create && r->request.what == kMaking) {
    n.making = r->request.change;
    n.since_making.clear();
  } else if (n.making && r->request.keep) {
    // Not stored yet: the change makes the note, with every change given since, in place of
    // the making kept or under way.
    auto& since = n.since_making;
    const auto kind = std::find_if(since.begin(), since.end(),
                                   [&](const auto& c) { return c.first == r->request.what; });
    if (kind != since.end()) kind->second = r->request.change;
    else since.emplace_back(r->request.what, r->request.change);
    r->request.change = [making = n.making, since](core::NoteStore& store,
                                                   core::NotePackage& package) -> core::Result<bool> {
      core::Result<bool> made = making(store, package);
      if (!made.ok()) return made;
      for (const auto& [what, change] : since) {
        core::Result<bool> changed = change(store, package);
        if (!changed.ok()) return changed;
      }
      return true;
    };
    r->request.what = kMaking;
    r->request.create = true;
    if (!r->request.markdown) r->request.markdown = n.text;
  }
  n.latest[r->request.what] = r->order;
  if (std::erase_if(n.kept, [&](const Kept& k) { return k.request->request.what == r->request.what; }))
    refresh_view(s);
  // What waits (a label's rename on a full disk) is tried again with the next change, as the
  // disk may have room again; not while tries are under way, so typing never piles them up.
  // Before this change starts: a retry asked while it runs would try it twice.
  if (s.under_way == 0) retry_kept_saves();
  start(std::move(r));
}

void retry_kept_saves() {
  Saves& s = saves();
  std::vector<std::shared_ptr<const Request>> again;
  for (auto& [id, n] : s.notes) {
    n.retry_asked = n.under_way > 0;
    for (const Kept& k : n.kept) again.push_back(k.request);
  }
  std::sort(again.begin(), again.end(), [](const auto& a, const auto& b) { return a->order < b->order; });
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
  const auto& notes = saves().notes;
  const auto it = notes.find(note_id);
  return it != notes.end() && !it->second.kept.empty();
}

bool unmade(const std::string& note_id) {
  const auto& notes = saves().notes;
  const auto it = notes.find(note_id);
  return it != notes.end() && it->second.making &&
         std::any_of(it->second.kept.begin(), it->second.kept.end(),
                     [](const Kept& k) { return k.request->request.what == kMaking; });
}

std::vector<UnmadeNote> unmade_notes() {
  std::vector<UnmadeNote> all;
  for (const KeptSave& k : saves().view)
    if (k.request->what == kMaking && unmade(k.request->note_id))
      all.push_back({k.request->note_id, k.request->markdown});
  return all;
}

void drop_kept_saves(const std::string& note_id) {
  Saves& s = saves();
  const auto it = s.notes.find(note_id);
  if (it == s.notes.end()) return;
  it->second.kept.clear();
  it->second.unstored.clear();
  it->second.told = false;
  it->second.making = nullptr;
  it->second.since_making.clear();
  refresh_view(s);
  prune(s, note_id);
}

std::shared_ptr<const std::string> show_note_text(const std::string& note_id, NoteView* view) {
  Saves& s = saves();
  Note& n = s.notes[note_id];
  if (std::find(n.views.begin(), n.views.end(), view) != n.views.end()) return n.text;
  if (!n.views.empty()) {
    // Changes typed in another window go to the note before this one starts from it.
    const std::vector<NoteView*> others = n.views;
    for (NoteView* other : others)
      if (other->has_changes()) {
        other->save_changes();  // gives every view's changes at once
        break;
      }
    Note& again = s.notes[note_id];
    if (!again.text) again.text = std::make_shared<const std::string>(again.views.front()->shown_text());
  }
  Note& shown = s.notes[note_id];
  shown.views.push_back(view);
  return shown.text;
}

void stop_showing_note(const std::string& note_id, NoteView* view) {
  Saves& s = saves();
  const auto it = s.notes.find(note_id);
  if (it == s.notes.end()) return;
  Note& n = it->second;
  std::erase(n.views, view);
  release_text(n);
  prune(s, note_id);
}

std::shared_ptr<const std::string> give_text(const std::string& note_id, NoteView* view,
                                             std::string text) {
  Note& n = saves().notes[note_id];
  const std::shared_ptr<const std::string> before = n.text;
  // Every other view started from `before`, as this one did: what they changed since is
  // joined, whichever gave first.
  std::vector<NoteView*> joined;
  if (before)
    for (NoteView* other : n.views)
      if (other != view && other->has_changes()) {
        text = merge_texts(*before, text, other->shown_text());
        add_unstored(n.unstored, other->added_attachments());
        joined.push_back(other);
      }
  auto newest = std::make_shared<const std::string>(std::move(text));
  n.text = newest;
  if (!before) return newest;
  const bool changed = *before != *newest;
  const std::vector<NoteView*> views = n.views;
  for (NoteView* v : views) {
    const bool was_joined = std::find(joined.begin(), joined.end(), v) != joined.end();
    // The giver shows its own text, the views without changes the one before.
    const bool shows_newest = v == view ? joined.empty() : !was_joined && !changed;
    if (!shows_newest) v->take_text(newest);
  }
  return newest;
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
  // The views go on showing their notes; the saves the stop dropped never report.
  for (auto it = s.notes.begin(); it != s.notes.end();) {
    Note& n = it->second;
    n.kept.clear();
    n.unstored.clear();
    n.latest.clear();
    n.told = false;
    n.under_way = 0;
    release_text(n);
    it = n.views.empty() ? s.notes.erase(it) : std::next(it);
  }
  s.settled.clear();
  s.under_way = 0;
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
