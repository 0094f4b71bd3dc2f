#include "app/open_files.hpp"

#include <glib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "app/app_window.hpp"
#include "app/command_line.hpp"
#include "app/core_hooks.hpp"
#include "app/file_batch.hpp"
#include "app/lower_case.hpp"
#include "app/recent_files.hpp"
#include "app/shell_ops.hpp"
#include "core/dialect/paste.hpp"
#include "core/html/writer.hpp"
#include "core/store/attachment_intake.hpp"
#include "core/store/attachment_names.hpp"
#include "core/store/note_link.hpp"
#include "core/store/note_store.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/files.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"

namespace wren {
namespace {

constexpr std::uint64_t kFileCap = 0x20000000;  // 512 MiB
// Text files become one note's body: past this, more than anyone means to import as one note.
constexpr std::uint64_t kTextFileCap = 64ull << 20;
constexpr std::uint64_t kImageCap = 0x6400000;  // 100 MiB per linked picture
constexpr int kLastNewNoteAttempt = 200;

namespace fs = std::filesystem;

fs::path path_of(const std::u16string& path) { return fs::path(file_name_bytes(path)); }

std::u16string lower_ascii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

bool starts_with(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void replace_all(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  for (std::size_t at = text.find(from); at != std::u16string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// ---- Storing and showing ---------------------------------------------------------------------

std::u16string file_name_part(const std::u16string& path);
bool is_switch_or_link(const std::u16string& argument);

void show_open_failure(int window, const std::u16string& text) {
  show_message(window, u"Open…", text, true);
}

// "<file name> could not be opened: <cause>": the cause in plain words, never a path.
std::u16string open_failure_text(const std::u16string& path, const std::u16string& cause) {
  return to_utf16(tr_format("%s could not be opened: %s", to_utf8(file_name_part(path)).c_str(),
                            to_utf8(cause).c_str()));
}

// What storing one file came to: the new note's id, or the message that says why not.
struct StoredFile {
  std::string id;
  std::u16string failure;
};

// On the store worker: reads `path` (a copy: the caller's may go) and stores it as a new note,
// with the log line either way. Reading and converting a big file happen here, never on the
// user-interface thread.
StoredFile store_file(core::NoteStore* store, const std::u16string& path) {
  std::u16string error;
  bool note_file = false;
  std::optional<core::NotePackage> package = read_note_file(path, &error, &note_file);
  if (!package) {
    notes::log("open " + to_utf8(path) + ": failed, " + to_utf8(error));
    return {std::string(), error};
  }
  core::Result<core::NotePackage> stored =
      !store      ? core::Result<core::NotePackage>(core::ErrorText{"the notes are not open"})
      : note_file ? store->import_package(package->markdown.value_or(std::string()))
                  : store->save(std::move(*package), 2);
  const std::string id = stored.ok() ? stored.value().meta.id : std::string();
  notes::log("open " + to_utf8(path) + ": " +
             (stored.ok() ? "note " + id : "failed, " + stored.error()));
  if (stored.ok()) return {id, std::u16string()};
  // A note file that fails with no error number is not one this program can read.
  const std::u16string cause = note_file && stored.error_code() == 0
                                   ? std::u16string(wtr(u"it is not a note file Wrenfolio can read"))
                                   : core::failure_cause(stored.error_code());
  return {std::string(), open_failure_text(path, cause)};
}

// The recent files keep text: a name that is no text would come back as another's.
void remember_file(const std::u16string& path) {
  if (file_name_bytes(path) == to_utf8(path)) add_recent_file(path);
}

// Selects the note in the main window and brings that window forward.
void reveal_in_main_window(const std::string& id) {
  const int main = main_window();
  if (MainView* view = window_view(main)) view->reveal_note(id);
  if (shell() && main != 0) shell()->activate(main);
}

// The file is read, converted and stored on the store worker, so the window keeps answering
// while a big file loads; files still arrive in the order they were opened.
void open_file_now(int window, const std::u16string& path, bool remember) {
  notes::with_store([window, path, remember](core::NoteStore* store) {
    StoredFile stored = store_file(store, path);
    notes::post_to_ui([stored = std::move(stored), path, window, remember] {
      if (stored.id.empty()) {
        show_open_failure(window, stored.failure);
        return;
      }
      notes::notify_changed();
      if (remember) remember_file(path);
      reveal_in_main_window(stored.id);
    });
  });
}

// ---- Many files at once ----------------------------------------------------------------------

// One import of many files: a slice at a time on the store worker, the list refreshed after
// each, a progress form with Cancel once it has run a second.
struct Import {
  Import(std::vector<std::u16string> files, int window)
      : batch(std::move(files)), window(window) {}

  FileBatch batch;
  int window;
  std::atomic<bool> stop = false;  // read by the worker between files
  bool done = false;
  guint form_timer = 0;
  const DialogValues* form = nullptr;  // while it is on screen
  bool failure_shown = false;
  std::string last_id;
  std::deque<std::u16string> recent;  // the last files stored, oldest first
};

constexpr std::size_t kRecentKept = 10;

std::u16string import_count_text(const FileBatch& batch) {
  return to_utf16(grouped(batch.landed()) + " / " + grouped(batch.total()));
}

void end_import(Import& run) {
  if (run.done) return;
  run.done = true;
  if (run.form_timer) g_source_remove(run.form_timer);
  run.form_timer = 0;
  if (run.form) finish_form(run.form, DialogResult::other);
  // Only the newest are kept by the recent files anyway: one write each, not one per file.
  for (const std::u16string& path : run.recent) remember_file(path);
  if (!run.last_id.empty()) reveal_in_main_window(run.last_id);
}

void show_import_progress(const std::shared_ptr<Import>& run) {
  ShellOps* ops = shell();
  if (run->done || !ops) return;
  DialogSpec form;
  form.title = wtr(u"Import");
  form.message = wtr(u"Importing…");
  form.fields.push_back(DialogField::note("count", import_count_text(run->batch)));
  form.close_only = true;
  form.ok_text = wtr(u"Cancel");
  form.tick_ms = 200;
  form.on_tick = [run](DialogValues& values) {
    const std::u16string text = import_count_text(run->batch);
    if (values.text("count") == text) return false;
    values.set_text("count", text);
    return true;
  };
  form.on_change = [run](DialogValues& values, const std::string& key) {
    if (key.empty()) run->form = &values;
  };
  show_form_over_note(run->window, form, [run](DialogResult result, const DialogValues&) {
    run->form = nullptr;
    if (result == DialogResult::other || run->done) return;
    // Stopped: the notes stored so far stay, the files not reached are never read.
    run->stop = true;
    run->batch.cancel();
    if (run->batch.finished()) end_import(*run);
  });
}

void store_next_slice(const std::shared_ptr<Import>& run) {
  const std::span<const std::u16string> slice = run->batch.take_slice();
  if (slice.empty()) {
    if (run->batch.finished()) end_import(*run);
    return;
  }
  notes::with_store([run, paths = std::vector<std::u16string>(slice.begin(), slice.end())](
                        core::NoteStore* store) {
    std::vector<StoredFile> stored;
    for (const std::u16string& path : paths) {
      if (run->stop) break;
      stored.push_back(store_file(store, path));
    }
    notes::post_to_ui([run, paths, stored = std::move(stored)] {
      run->batch.slice_back(stored.size());
      for (std::size_t i = 0; i < stored.size(); ++i) {
        if (!stored[i].id.empty()) {
          run->last_id = stored[i].id;
          run->recent.push_back(paths[i]);
          if (run->recent.size() > kRecentKept) run->recent.pop_front();
        } else if (!run->failure_shown) {
          // One message for the whole import; the log names every file that failed.
          run->failure_shown = true;
          show_open_failure(run->window, stored[i].failure);
        }
      }
      notes::notify_changed();
      store_next_slice(run);
    });
  });
}

void import_files(std::vector<std::u16string> files, int window) {
  auto run = std::make_shared<Import>(std::move(files), window);
  run->form_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, 1000,
      [](gpointer data) -> gboolean {
        const std::shared_ptr<Import>& run = *static_cast<std::shared_ptr<Import>*>(data);
        run->form_timer = 0;
        show_import_progress(run);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Import>(run),
      [](gpointer data) { delete static_cast<std::shared_ptr<Import>*>(data); });
  store_next_slice(run);
}

// Many files handed in at once are imported only once the person said so; declining, closing
// the question or having no window to ask imports none.
void ask_to_import(std::vector<std::u16string> files) {
  const int window = main_window();
  ShellOps* ops = shell();
  const std::string count = grouped(files.size());
  if (!ops) {
    notes::log("open: " + count + " files not imported: no window to ask");
    return;
  }
  ops->confirm(
      window, wtr(u"Import"), to_utf16(tr_format("Import %s files?", count.c_str())), u"",
      wtr(u"Import"), wtr(u"Cancel"),
      [window, files = std::move(files), count](bool import) mutable {
        if (!import) {
          notes::log("open: " + count + " files not imported: declined");
          return;
        }
        import_files(std::move(files), window);
      },
      true);
}

// ---- Note links ------------------------------------------------------------------------------

void open_link(const std::u16string& url) {
  const std::string text = to_utf8(url);
  std::optional<core::NoteLink> link = core::NoteLink::parse(text);
  if (!link) {
    notes::log("wrenfolio link not understood: " + text);
    return;
  }
  notes::with_store([link = *link](core::NoteStore* store) {
    std::optional<std::string> id;
    std::string line = "wrenfolio link " + core::NoteLink::describe(link);
    if (link.kind == 0) {
      if (store) id = store->resolve(link);
      line += id ? " -> " + *id : std::string(" -> no note");
    }
    notes::log(line);
    notes::post_to_ui([kind = link.kind, id] {
      const int main = main_window();
      MainView* view = window_view(main);
      if (!view) return;
      if (kind == 1) {
        view->restore_sidebar_selection();
      } else if (id) {
        view->reveal_note(*id);
      }
      if (shell()) shell()->activate(main);
    });
  });
}

void open_note_in_window_now(const std::string& note_id) {
  ShellOps* ops = shell();
  if (note_id.empty() || !ops) return;
  for (int id : window_ids()) {
    MainView* view = window_view(id);
    if (view && view->detached_note_id() == note_id) {
      ops->activate(id);
      return;
    }
  }
  if (MainView* main = window_view(main_window())) main->save_all();
  ops->new_window(note_id);
}

// ---- New-note tasks ------------------------------------------------------------------------

void new_note_task(int attempt) {
  const int main = main_window();
  MainView* view = window_view(main);
  if (view && view->notes_ready()) {
    view->new_note();
    if (shell()) shell()->activate(main);
    return;
  }
  if (attempt > kLastNewNoteAttempt) return;
  notes::with_store([attempt](core::NoteStore*) {
    notes::post_to_ui([attempt] { new_note_task(attempt + 1); });
  });
}

bool is_switch_or_link(const std::u16string& argument) {
  const std::u16string lower = lower_ascii(argument);
  return lower == u"--new-note" || starts_with(lower, u"wrenfolio:");
}

std::u16string file_name_part(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::u16string lower_extension(const std::u16string& path) {
  return lower_case_wide(to_utf16(path_of(path).filename().extension().string()));
}

bool opens_as_note(const std::u16string& path) {
  const std::u16string extension = lower_extension(path);
  for (const char16_t* opened : {u".wrenfolio", u".md", u".markdown", u".txt", u".html", u".htm"})
    if (extension == opened) return true;
  return false;
}

std::u16string decode_text_file_bytes(const std::string& bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    std::u16string text((bytes.size() - 2) / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
      text[i] = static_cast<char16_t>(byte(2 + 2 * i) | (byte(3 + 2 * i) << 8));
    }
    return text;
  }
  if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    return core::widen(std::string_view(bytes).substr(3));
  }
  return core::widen(bytes);
}

namespace {
// The text of a plain-text file as UTF-8: what decode_text_file_bytes and back would give,
// without the round trip when the bytes are UTF-8 already. Takes the bytes.
std::string text_file_as_utf8(std::string& bytes) {
  const std::string_view view(bytes);
  if (!view.starts_with("\xFF\xFE")) {
    const std::size_t mark = view.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (g_utf8_validate(view.data() + mark, static_cast<gssize>(view.size() - mark), nullptr)) {
      bytes.erase(0, mark);
      return std::move(bytes);
    }
  }
  std::u16string decoded = decode_text_file_bytes(bytes);
  std::string().swap(bytes);
  return to_utf8(decoded);
}

std::u16string wide_of(std::u16string_view text) { return std::u16string(text); }
std::u16string wide_of(std::string_view text) { return to_utf16(std::string(text)); }
void append_wide(std::u16string& out, const std::u16string& text) { out += text; }
void append_wide(std::string& out, const std::u16string& text) { out += to_utf8(text); }

// The one-line image links to local pictures rewritten, over UTF-16 or over valid UTF-8 (every
// delimiter is ASCII, so both find the same links). The links are found first so that the text
// is built once in a buffer of its final size: a buffer reserved for the input alone is
// outgrown by the longer links and copied over again.
template <class Char>
std::basic_string<Char> rewrite_image_links(std::basic_string_view<Char> in,
                                            const std::u16string& base_folder,
                                            core::NotePackage& package) {
  using View = std::basic_string_view<Char>;
  static constexpr Char kOpen[] = {'!', '[', 0}, kMiddle[] = {']', '(', 0};
  struct Rewrite {
    std::size_t from, to;
    std::u16string path;
  };
  std::vector<Rewrite> rewrites;
  std::size_t h = 0;
  while (in.size() - h >= 2) {
    const std::size_t t = in.find(kOpen, h);
    if (t == View::npos) break;
    const std::size_t close = in.find(kMiddle, t + 2);
    const std::size_t line_end = in.find(Char('\n'), t);
    if (close == View::npos || line_end < close) {
      h = t + 2;
      continue;
    }
    const std::size_t k = close + 2;
    const std::size_t paren = in.find(Char(')'), k);
    if (paren == View::npos || line_end < paren) {
      h = k;
      continue;
    }
    std::u16string destination = wide_of(in.substr(k, paren - k));
    destination = destination.substr(0, destination.find(u' '));
    if (destination.size() > 1 && destination.front() == u'<' && destination.back() == u'>') {
      destination = destination.substr(1, destination.size() - 2);
    }
    const std::u16string lower = lower_ascii(destination);
    const bool candidate = !destination.empty() && lower.find(u"://") == std::u16string::npos &&
                           !starts_with(lower, u"data:") && !starts_with(lower, u"attachments/");
    if (candidate) {
      replace_all(destination, u"%20", u" ");
      fs::path file = path_of(destination);
      if (file.is_relative()) file = path_of(base_folder) / file;
      std::error_code ec;
      // Only a regular file is read: a FIFO or device named like a picture would block.
      if (fs::is_regular_file(file, ec)) {
        core::Result<std::string> bytes = core::read_file(file, kImageCap);
        const std::u16string name = to_utf16(file.filename().string());
        const std::string type = core::att::mime_for_name(name);
        if (bytes.ok() && core::att::is_image_type(type)) {
          core::att::New attachment =
              core::att::make(name, type, std::move(bytes).value(), std::string(), &package);
          core::att::add_to_package(package, attachment);
          rewrites.push_back({t, paren + 1, attachment.ref.path});
        }
      }
    }
    h = paren + 1;
  }
  std::basic_string<Char> out;
  if (rewrites.empty()) {
    out = in;
    return out;
  }
  std::size_t size = in.size();
  for (const Rewrite& r : rewrites) size += r.path.size() * 3;  // a bound, in either encoding
  out.reserve(size);
  std::size_t from = 0;
  for (const Rewrite& r : rewrites) {
    // "![" + alt + "](" + the attachment's path + ")": the alt text is kept as it stands.
    const std::size_t close = in.find(kMiddle, r.from + 2);
    out.append(in.substr(from, close + 2 - from));
    append_wide(out, r.path);
    out += Char(')');
    from = r.to;
  }
  out.append(in.substr(from));
  return out;
}

// Markdown written elsewhere in the dialect's terms: task items ("- [x] done", as our own
// Markdown export writes them) as the dialect's checkbox items, and items and quotes without the
// spaces that end them as line breaks ("- a  "); a note's stored text is never read through
// this. The text is widened only when it may hold either.
// A line that ends as a line break ("  ") and opens as a list item or a quote.
bool has_item_ending_as_break(std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.ends_with("  ")) continue;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;  // blank: a file of spaces is no item
    const char c = line[first];
    if (c == '-' || c == '*' || c == '+' || c == '>' || (c >= '0' && c <= '9')) return true;
  }
  return false;
}

std::string in_dialect_terms(std::string text) {
  bool may = has_item_ending_as_break(text);
  for (std::size_t at = text.find('['); !may && at != std::string::npos && at + 2 < text.size();
       at = text.find('[', at + 1)) {
    const char mark = text[at + 1];
    may = text[at + 2] == ']' && (mark == ' ' || mark == 'x' || mark == 'X');
  }
  if (!may) return text;
  return to_utf8(core::dialect::normalize_task_items(to_utf16(text)));
}

}  // namespace

std::u16string import_markdown_images(std::u16string_view in, const std::u16string& base_folder,
                                      core::NotePackage& package) {
  return rewrite_image_links(in, base_folder, package);
}

core::NotePackage new_file_package() {
  core::NotePackage package;
  package.meta.id = core::new_note_id();
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  package.meta.created = now;
  package.meta.modified = now;
  package.meta.date = now;
  package.meta.color = "yellow";
  return package;
}

std::optional<core::NotePackage> read_note_file(const std::u16string& path, std::u16string* error,
                                                bool* note_file) {
  if (note_file) *note_file = false;
  const fs::path file = path_of(path);
  const std::u16string extension = lower_extension(path);
  const bool zipped = extension == u".wrenfolio";
  const std::u16string name = to_utf16(file.filename().string());
  const std::string type = core::att::mime_for_name(name);
  std::int32_t kind = core::att::import_kind(name, core::att::is_image_type(type));
  // ".markdown" is Markdown as much as ".md" is.
  if (extension == u".markdown" && kind == core::att::import_other)
    kind = core::att::import_markdown;
  const bool text =
      !zipped && (kind == core::att::import_plain_text || kind == core::att::import_markdown ||
                  kind == core::att::import_html);
  core::Result<std::string> read = core::read_file(file, text ? kTextFileCap : kFileCap);
  if (!read.ok()) {
    const std::string& why = read.error();
    std::u16string cause = core::failure_cause(read.error_code());
    if (why.rfind("not a regular file: ", 0) == 0)
      cause = wtr(u"it is not an ordinary file");
    else if (why.rfind("file too large: ", 0) == 0)
      cause = text ? wtr(u"larger than 64 MB, more text than one note is made for")
                   : core::failure_cause(EFBIG);
    if (error) *error = open_failure_text(path, cause);
    return std::nullopt;
  }
  std::string bytes = std::move(read).value();
  if (zipped) {
    if (note_file) *note_file = true;
    core::NotePackage package;
    package.markdown = std::move(bytes);
    return package;
  }
  core::NotePackage package = new_file_package();
  // Each step frees what it came from, so a text file costs at most four times its size.
  switch (kind) {
    case core::att::import_plain_text:
      package.markdown = text_file_as_utf8(bytes);
      break;
    case core::att::import_markdown: {
      const std::u16string base = to_utf16(file.parent_path().string());
      // Rewritten over UTF-8: widening a large file to rewrite a few links and narrowing it
      // again costs three buffers of its size.
      const std::string text = in_dialect_terms(text_file_as_utf8(bytes));
      package.markdown = rewrite_image_links(std::string_view(text), base, package);
      break;
    }
    case core::att::import_html: {
      std::u16string decoded = decode_text_file_bytes(bytes);
      std::string().swap(bytes);
      core::html::Imported imported = core::html::to_markdown(decoded);
      std::u16string().swap(decoded);
      for (const core::html::ImageRef& image : imported.images) {
        std::u16string replacement = u"![" + image.alt + u"](" + image.src + u")";
        if (std::optional<core::att::DataUrl> data = core::att::decode_data_url(image.src)) {
          const std::u16string attachment_name = core::att::file_name_for(image.alt, data->type);
          core::att::New attachment = core::att::make(
              attachment_name, data->type, std::move(data->bytes), std::string(), &package);
          core::att::add_to_package(package, attachment);
          replacement = attachment.ref.markdown;
        }
        replace_all(imported.markdown, image.placeholder, replacement);
      }
      package.markdown = to_utf8(imported.markdown);
      break;
    }
    default: {
      core::att::New attachment =
          core::att::make(name, type, std::move(bytes), std::string(), &package);
      core::att::add_to_package(package, attachment);
      package.markdown = to_utf8(attachment.ref.markdown);
      break;
    }
  }
  return package;
}

void open_argument_list(const std::vector<std::u16string>& arguments) {
  std::size_t importable = 0;
  for (const std::u16string& argument : arguments)
    if (!is_switch_or_link(argument) && opens_as_note(argument)) ++importable;
  const bool ask = asks_before_importing(importable);
  std::vector<std::u16string> batch;
  bool refusal_shown = false;
  for (const std::u16string& argument : arguments) {
    const std::u16string lower = lower_ascii(argument);
    if (lower == u"--new-note") {
      new_note_task(0);
    } else if (starts_with(lower, u"wrenfolio:")) {
      open_link(argument);
    } else if (opens_as_note(argument)) {
      if (ask)
        batch.push_back(argument);
      else
        open_file_now(main_window(), argument, true);
    } else {
      notes::log("open: not a note file: " + to_utf8(argument));
      // A hand-off of many files says it once; the log names each.
      if (ask && refusal_shown) continue;
      refusal_shown = true;
      show_message(main_window(), u"Open…",
                   to_utf16(tr_format("Wrenfolio opens notes (.wrenfolio), Markdown (.md) and text "
                                      "(.txt) files. %s is not one of them.",
                                      to_utf8(file_name_part(argument)).c_str())),
                   false);
    }
  }
  if (!batch.empty()) ask_to_import(std::move(batch));
}

namespace app_internal {
void add_open_hooks(CoreHooks& hooks) {
  hooks.open_file = open_file_now;
  hooks.decode_text_file = decode_text_file_bytes;
  hooks.open_note_in_window = open_note_in_window_now;
}
}  // namespace app_internal

}  // namespace wren
