// The notes service: the one note store of the process, opened, used and closed on its own
// worker thread ("Wrenfolio notes"), with results carried back to the user-interface thread
// (the thread that runs the default GLib main context). Around it: the service's status, the
// listeners told when notes change, the log lines of every thread on their way into the
// program log ("notes: " + line), the hooks for unsaved editor changes, and the sample notes
// at first launch and on request.
//
// The application calls set_edit_hooks and start while it initialises, after_main_window once
// its first window is open, and flush_edits then stop at shutdown. Everybody else reaches the
// notes through with_store and comes back through post_to_ui. Unless a function says "any
// thread", it belongs to the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "notes/first_screen.hpp"

namespace wren::core {
class NoteStore;
}

namespace wren::notes {

enum Status : std::int32_t { status_opening = 0, status_open = 1, status_failed = 2 };

// Starts the worker and opens the store there; nothing when already started. Without a data
// folder the status fails at once and store jobs run with a null store.
void start();
// Closes the store on the worker after every job already queued, joins the worker and drops
// every user-interface job not yet run. Nothing when not started. Status and error text stay.
void stop();

std::int32_t status();
// The first screen the last clean exit left (first_screen.hpp), read when the service started
// and held until the store opens; null when there was none. Should the service stop before the
// store opened, nothing can have changed the notes: stop keeps it again for the next start.
const FirstScreen* first_screen();
// Why the notes could not be opened; empty otherwise.
std::u16string error_text();

// Any thread. Runs `job` on the worker after the jobs already queued, with the store, or null
// when the notes are not open. Dropped unrun before start and after stop. An exception from
// the job is logged ("job failed: …") and the worker goes on.
void with_store(std::function<void(core::NoteStore*)> job);
// Waits until every store job posted before this call has run, at most `limit_ms`; false on
// timeout or when the service does not run. For a question that must know a save's outcome.
bool wait_for_store(int limit_ms);
// Any thread. Runs `job` later on the user-interface thread, jobs in posting order. Dropped
// unrun before start, after stop, or when empty. An exception is logged as for with_store.
void post_to_ui(std::function<void()> job);

// Appends a non-empty listener; stop clears the list.
void on_changed(std::function<void()> listener);
// Calls every listener once, in order; one added meanwhile first hears the next round.
void notify_changed();

// Any thread. Queues "notes: " + line for the program log, written on the user-interface
// thread in batches (or by stop).
void log(const std::string& line);

void set_edit_hooks(std::function<bool()> unsaved, std::function<void()> save);
// The unsaved-edits hook's answer; false without one.
bool has_unsaved_edits();
// Calls the save-edits hook when one is installed.
void flush_edits();

// First launch, at most once a run: when the setting "WrenfolioFirstLaunchNotes" is empty,
// decides on the worker whether to add the sample notes and stores what it did there.
void after_main_window();
// Adds the sample notes again; `done` later gets the number created, the number found and a
// message (empty on success). Never called when the service is not running.
void create_sample_notes(std::function<void(int, int, std::string)> done);
// The subfolders of the samples folder, counted here; 0 without one.
std::int32_t sample_note_count();
// The folder "samples" beside the program; empty when the program's folder is unknown.
std::u16string samples_folder();

}  // namespace wren::notes
