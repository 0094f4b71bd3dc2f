// The list and the sidebar content: one refresh gathers labels, listed notes, starred notes and
// thumbnail stamps on the store worker and applies them on the UI thread, where the sidebar rows
// are rebuilt, the list rows replaced or diffed and the selection kept. Also the selection state
// (sidebar row, selected notes, revealed note), the row records and their date texts.
#include <sys/stat.h>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "core/dialect/plain_text.hpp"
#include "core/store/note_color.hpp"
#include "foundation/localisation.hpp"
#include "foundation/serial_queue.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "notes/note_saves.hpp"
#include "notes/notes_service.hpp"
#include "notes/recovered_texts.hpp"

namespace wren {

// ---- Texts ----

std::string section_for_type(std::int32_t type) {
  switch (type) {
    case core::label_all_notes: return "all";
    case core::label_star: return "star";
    case 40: return "shared";
    case core::label_recents: return "recents";
    case core::label_trash: return "trash";
    case core::label_color: return "color";
    default: return "tag";
  }
}

// Capitalises the first letter after a space and lowers the others: “my TAG” becomes “My Tag”, and
// “foo-bar” becomes “Foo-bar”, as a hyphen starts no word. The mapping is ICU's one-to-one kind,
// so ß stays ß rather than becoming SS.
std::string title_case_words(const std::string& name) {
  const std::u16string text = core::utf8_to_wide(name);
  std::u16string out;
  out.reserve(text.size());
  bool after_space = true;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 cp;
    // Moves `i` on by one or two units, which is why the loop has no step of its own; a letter
    // outside the BMP is thus mapped whole.
    U16_NEXT(text.data(), i, text.size(), cp);
    const bool space = cp <= 0xFFFF && core::is_space(static_cast<char16_t>(cp));
    const UChar32 mapped = space ? cp : after_space ? u_toupper(cp) : u_tolower(cp);
    after_space = space;
    char16_t units[2];
    std::int32_t n = 0;
    [[maybe_unused]] UBool error = false;
    U16_APPEND(units, n, 2, mapped, error);
    out.append(units, static_cast<std::size_t>(n));
  }
  return core::wide_to_utf8(out);
}

namespace {

// nullopt stands for the system's default locale, used for English and for no chosen language. The
// two Chinese script codes are turned into region tags.
std::optional<std::string> date_locale_name_of(const std::string& code) {
  if (code.empty() || code == "en") return std::nullopt;
  if (code == "zh-Hans") return "zh-CN";
  if (code == "zh-Hant") return "zh-TW";
  return code;
}

}  // namespace

std::optional<std::string> date_locale_name() { return date_locale_name_of(active_language()); }

namespace {

// The values index DateFormats::formats, so a further kind needs a further place in that array.
enum class DateKind { time, month_day, month_day_year };

// Formatters are costly to make (tens of µs) and cheap to use: one per kind and thread (the
// list's rows are made on the store worker too), made again when the language changes or
// the formats are reset.
struct DateFormats {
  std::string language;
  std::unique_ptr<icu::DateFormat> formats[3];
  std::unique_ptr<icu::Calendar> calendar;
  // The value of date_formats_generation under which these formats were made; date_formats empties
  // them when the two differ.
  std::uint64_t generation = 0;
};

// Raising this is enough to reset every thread: each compares it with its own number at its next
// use and drops its own formats, so no thread reaches into another's thread_local.
std::atomic<std::uint64_t> date_formats_generation{0};

DateFormats& date_formats() {
  thread_local DateFormats formats;
  if (const std::uint64_t now = date_formats_generation.load(); formats.generation != now) {
    for (auto& f : formats.formats) f.reset();
    // The calendar took the default time zone when it was created, so dropping it here is what
    // lets a changed zone be picked up.
    formats.calendar.reset();
    formats.language.clear();
    formats.generation = now;
  }
  return formats;
}

// A tag ICU cannot read falls back to the default locale, so the rows still get dates.
icu::Locale date_locale(const std::string& language) {
  const std::optional<std::string> name = date_locale_name_of(language);
  if (!name) return icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(*name, status);
  return U_SUCCESS(status) ? locale : icu::Locale::getDefault();
}

// Null means that ICU could not make the format. format_date then gives an empty text, and
// format_of tries again for the next row because its slot is still empty.
std::unique_ptr<icu::DateFormat> make_format(DateKind kind, const std::string& language) {
  const icu::Locale locale = date_locale(language);
  UErrorCode status = U_ZERO_ERROR;
  if (kind == DateKind::time)
    return std::unique_ptr<icu::DateFormat>(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  // English has fixed patterns, “Mar 5” and “Mar 5, 2024”, with month names from the default
  // locale. Times have already been dealt with above and follow the locale alone.
  if (language == "en" || language.empty()) {
    const char16_t* pattern = kind == DateKind::month_day ? u"MMM d" : u"MMM d, yyyy";
    auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern),
                                                          icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) return nullptr;
    return format;
  }
  if (kind == DateKind::month_day_year)
    return std::unique_ptr<icu::DateFormat>(
        icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return nullptr;
  // The skeleton names the parts of the date but not their order; ICU answers with the locale's
  // own pattern. For German that is “d. MMMM”, which shows as “5. März”.
  const icu::UnicodeString pattern = generator->getBestPattern(u"MMMMd", status);
  if (U_FAILURE(status)) return nullptr;
  auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) return nullptr;
  return format;
}

// A change of language empties the three formats and keeps the calendar, which comes from the root
// locale. The pointer belongs to the slot and holds until the language changes or the formats are
// reset on this thread, so callers use it at once and do not store it.
icu::DateFormat* format_of(DateKind kind, const std::string& language) {
  DateFormats& formats = date_formats();
  if (formats.language != language) {
    for (auto& f : formats.formats) f.reset();
    formats.language = language;
  }
  auto& slot = formats.formats[static_cast<int>(kind)];
  if (!slot) slot = make_format(kind, language);
  return slot.get();
}

// Days since 1970-01-01 of a civil date: counted from the calendar date, so a day with a clock
// change is still one day.
std::int64_t civil_day(std::int32_t y, std::int32_t m, std::int32_t d) {
  // Years are counted from March, which puts the leap day last and lets one formula give the days
  // before a month. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Rounds down for negative years, where plain division would round towards zero: year -1 gives
  // -400 / 400 = -1 and leaves yoe at 399, inside its range of 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// What date_label compares: the day number tells today and yesterday, the year whether the date is
// shown with its year.
struct LocalDate {
  std::int32_t year = 0;
  std::int64_t day = 0;
};

std::optional<LocalDate> local_date(std::int64_t ms) {
  DateFormats& formats = date_formats();
  UErrorCode status = U_ZERO_ERROR;
  if (!formats.calendar) {
    // The root locale gives a Gregorian calendar whatever the person's region uses; civil_day
    // needs Gregorian years and months.
    formats.calendar.reset(icu::Calendar::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
      formats.calendar.reset();
      return std::nullopt;
    }
    // Proleptic Gregorian, so day numbers stay plain arithmetic for any year.
    if (auto* gregorian = dynamic_cast<icu::GregorianCalendar*>(formats.calendar.get()))
      gregorian->setGregorianChange(-8.64e15, status);
  }
  icu::Calendar& cal = *formats.calendar;
  status = U_ZERO_ERROR;
  cal.setTime(static_cast<UDate>(ms), status);
  const std::int32_t era = cal.get(UCAL_ERA, status);
  std::int32_t year = cal.get(UCAL_YEAR, status);
  // In era 0 ICU counts years upwards from 1 going back in time. This makes them run on below year
  // 1: 1 BC becomes 0 and 2 BC becomes -1.
  if (era == 0) year = 1 - year;
  // ICU counts months from 0, civil_day from 1.
  const std::int32_t month = cal.get(UCAL_MONTH, status) + 1;
  const std::int32_t day = cal.get(UCAL_DATE, status);
  if (U_FAILURE(status)) return std::nullopt;
  return LocalDate{year, civil_day(year, month, day)};
}

std::string format_date(DateKind kind, std::int64_t ms, const std::string& language) {
  icu::DateFormat* format = format_of(kind, language);
  if (!format) return {};
  icu::UnicodeString text;
  format->format(static_cast<UDate>(ms), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// In `language`, read once on the window's thread: the store worker makes list rows too.
std::string date_label(std::int64_t ms, std::int64_t now_ms, const std::string& language) {
  // Zero or less means that the note has no date, and the row shows none.
  if (ms <= 0) return {};
  const std::optional<LocalDate> note = local_date(ms);
  const std::optional<LocalDate> now = local_date(now_ms);
  if (!note || !now) return {};
  if (note->day == now->day) return format_date(DateKind::time, ms, language);
  // Tested before the years are compared: a note from 23:50 on 31 December, seen at 00:10 on 1
  // January, says Yesterday. A date in the future gives a negative difference and falls through to
  // the dated forms.
  if (now->day - note->day == 1) return tr("Yesterday");
  return format_date(note->year == now->year ? DateKind::month_day : DateKind::month_day_year,
                     ms, language);
}

}  // namespace

std::string list_date_label(std::int64_t ms) { return list_date_label(ms, system_time_ms()); }

std::string list_date_label(std::int64_t ms, std::int64_t now_ms) {
  return date_label(ms, now_ms, active_language());
}


// ---- Refresh ----

namespace {

// Gives the selected notes' row keys in the sidebar's starred part, in the “note:” form
// apply_labels builds. A selected note without a star has no row there and is left out.
std::set<std::string> lower_keys(const std::vector<std::string>& ids,
                                 const std::vector<std::string>& starred) {
  std::set<std::string> keys;
  for (const std::string& id : ids)
    if (std::find(starred.begin(), starred.end(), id) != starred.end()) keys.insert("note:" + id);
  return keys;
}

anim::Values star_color() {
  const tamble::Rgba c = tamble::accent_yellow(false);
  return {c.r, c.g, c.b, c.a};
}

std::string starred_row_title(const core::NoteListItem& note) {
  std::string title = note.locked ? note.display_title() : note.title;
  if (title.empty()) title = tr("This note has no title");
  return title;
}

// A note's row from the store alone: any thread. The window's thread adds what it alone knows
// (mark_row).
tamble::NoteItem row_of_note(const core::NoteListItem& note, std::int64_t now_ms,
                             const std::string& language) {
  tamble::NoteItem item;
  item.id = note.id;
  item.title = note.locked ? note.display_title() : note.title;
  if (item.title.empty()) item.title = tr("This note has no title");
  // A locked note's row carries no snippet, so its text does not show in the list.
  if (!note.locked) item.snippet = note.snippet;
  item.date = note.date;
  item.date_text = date_label(note.date, now_ms, language);
  item.starred = note.starred;
  item.trashed = note.trashed;
  item.locked = note.locked;
  // A colour code that is not found leaves the row's colour at its default, while the code itself
  // is still passed on below.
  if (const std::optional<core::NoteColor> color = core::NoteColor::find(note.color))
    item.color = color->argb();
  item.color_code = note.color;
  item.tags = note.tags;
  return item;
}

// What only the window's thread knows of a row: it is the new note to reveal, its save is kept
// back, or its text was recovered. UI thread.
void mark_row(tamble::NoteItem& item, const std::string& reveal) {
  item.fresh = !reveal.empty() && item.id == reveal;
  item.unsaved = notes::has_kept_save(item.id);
  // A kept save outranks a recovered text when a note has both. Either one replaces the date and
  // nothing here puts it back, so the item must come fresh from row_of_note.
  if (item.unsaved)
    item.date_text = tr("Not saved");
  else if (notes::recovered_text(item.id))
    item.date_text = tr("Recovered text");
}

// The list's rows: new notes the full disk has not taken yet first, as the newest, outside the
// trash; then the store's notes with their thumbnails. Any thread.
std::vector<tamble::NoteItem> rows_of(const Snapshot& snapshot,
                                      const std::vector<notes::UnmadeNote>& unmade,
                                      std::int64_t now_ms, const std::string& language) {
  std::vector<tamble::NoteItem> rows;
  rows.reserve(unmade.size() + snapshot.notes.size());
  // The unmade notes were taken before the store was read, so one of them may have been made
  // since. The store's row then wins and the id is listed once.
  for (const notes::UnmadeNote& note : unmade) {
    if (std::any_of(snapshot.notes.begin(), snapshot.notes.end(),
                    [&](const core::NoteListItem& n) { return n.id == note.note_id; }))
      continue;
    core::NoteListItem made;
    made.id = note.note_id;
    // The store has no title or snippet for such a note yet, so both are drawn from the waiting
    // text. With no text the title stays empty and row_of_note puts in its own words.
    if (note.text && !note.text->empty()) {
      const std::u16string text = to_utf16(*note.text);
      made.title = to_utf8(core::dialect::title_from_text(text));
      made.snippet = to_utf8(core::dialect::snippet_from_text(text));
    }
    rows.push_back(row_of_note(made, now_ms, language));
  }
  for (const core::NoteListItem& note : snapshot.notes) {
    tamble::NoteItem item = row_of_note(note, now_ms, language);
    if (auto it = snapshot.thumbnails.find(note.id); it != snapshot.thumbnails.end()) {
      item.thumbnail_path = it->second.first;
      item.thumbnail_stamp = it->second.second;
    }
    rows.push_back(std::move(item));
  }
  return rows;
}

// Keeps the order, since apply_snapshot compares two such lists to see whether the waiting notes
// changed while the rows were being made.
std::vector<std::string> ids_of(const std::vector<notes::UnmadeNote>& unmade) {
  std::vector<std::string> ids;
  for (const notes::UnmadeNote& note : unmade) ids.push_back(note.note_id);
  return ids;
}

// Rows are made here one job after another, in the order posted. apply_snapshot also sends the old
// rows here to be freed.
core::SerialQueue& rows_queue() {
  // Never deleted: rows may still be in the making while the process ends.
  static core::SerialQueue* queue =
      new core::SerialQueue([] { core::set_thread_name("Wrenfolio rows"); }, nullptr);
  return *queue;
}

// Sort code and starred-first from the settings.
core::NoteListQuery sort_query() {
  core::NoteListQuery query;
  const std::string sort = setting_string("WrenfolioNotesSort", "modified");
  // The store's sort codes: 1 for created, 2 for title, and 0 for modified as well as for a
  // setting with an unknown value.
  query.sort = sort == "created" ? 1 : sort == "title" ? 2 : 0;
  query.starred_first = setting_bool("WrenfolioNotesSortStarredFirst", false);
  return query;
}

// Runs on the store worker. Without a store `loaded` stays false, which refresh takes as nothing
// to apply, so the list on screen is kept rather than emptied.
std::shared_ptr<Snapshot> gather(core::NoteStore* store, const core::NoteListQuery& query,
                                 const std::u16string& search, std::string starred_label) {
  auto snapshot = std::make_shared<Snapshot>();
  if (!store) return snapshot;
  snapshot->loaded = true;
  if (auto labels = store->labels(); labels.ok()) snapshot->labels = std::move(labels).value();
  auto notes = search.empty() ? store->list(query) : store->list(query, core::wide_to_utf8(search));
  if (notes.ok()) snapshot->notes = std::move(notes).value();
  // The id passed in is the one the view knew when it asked. A star label among the labels just
  // read replaces it, so a first load, which knows none yet, finds its starred notes too.
  for (const core::LabelRow& label : snapshot->labels)
    if (label.type == core::label_star) starred_label = label.id;
  if (!starred_label.empty()) {
    // A query of its own, without the list's search, sort or trash: the sidebar's starred rows do
    // not depend on what the list shows.
    core::NoteListQuery starred;
    starred.label = starred_label;
    if (auto notes = store->list(starred); notes.ok()) snapshot->starred = std::move(notes).value();
  }
  for (const core::NoteListItem& note : snapshot->notes) {
    const std::filesystem::path path = store->package_folder(note.id) / "thumb.png";
    struct stat st {};
    // A note without a thumbnail file gets no entry in the map, and rows_of leaves its thumbnail
    // fields alone.
    if (::lstat(path.c_str(), &st) != 0) continue;
    // Nanoseconds since the epoch: 2 s and 5 ns give 2,000,000,005. Two versions written within
    // one second can thus still be told apart.
    const std::uint64_t stamp =
        static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
        static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    snapshot->thumbnails.emplace(note.id,
                                 std::make_pair(core::utf8_to_wide(path.string()), stamp));
  }
  return snapshot;
}

}  // namespace

namespace mainview_testing {
void reset_date_formats() { ++date_formats_generation; }
// Jobs run in turn, so this one runs after the rows already queued before it.
void after_list_rows(std::function<void()> job) { rows_queue().post(std::move(job)); }
}  // namespace mainview_testing

// The query is fixed here, gather reads the store on its worker, the rows and their plan are made
// on rows_queue, and apply_snapshot runs back on the window's thread. A window that shows a single
// note has no list and returns at once, as does a call while the store is not open.
void MainView::refresh(RefreshMode mode) {
  if (notes::status() != notes::status_open || !detached_id.empty()) return;
  const std::uint64_t generation = ++refresh_generation;
  const std::string section = section_of(selected_key);
  core::NoteListQuery query = sort_query();
  // All notes are asked for without a label. A key that section_of does not know has an empty
  // section and still goes into the query as a label.
  if (!selected_key.empty() && section != "all") query.label = selected_key;
  query.trash = section == "trash";
  // Holds what decides which notes are listed and in which order, joined by line breaks so that
  // neighbouring parts do not run together. An overtaken update may be applied only while its key
  // is still the current one.
  const std::string key = query.label.value_or("") + '\n' + (query.trash ? "trash" : "") + '\n' +
                          std::to_string(query.sort) + (query.starred_first ? "s" : "") + '\n' +
                          core::wide_to_utf8(search_text);
  refresh_key = key;
  std::weak_ptr<int> weak = alive;
  // A shared copy of the newest number, which the store worker can read without touching the view.
  // refresh_generation itself is compared on the window's thread.
  newest_refresh->store(generation);
  std::vector<notes::UnmadeNote> unmade;
  if (section != "trash") unmade = notes::unmade_notes();
  notes::with_store([this, weak, generation, mode, query, search = search_text,
                     starred = starred_label, newest = newest_refresh, shown = list.shown_rows(),
                     unmade = std::move(unmade),
                     language = active_language(), key](core::NoteStore* store) {
    // A refresh asked for since (the next keystroke in the search field) makes this one moot.
    if (newest->load() != generation) return;
    std::shared_ptr<Snapshot> snapshot = gather(store, query, search, starred);
    // The rows and their change from the rows shown then are made on a thread of their own:
    // the store goes on with its next job, the window's thread only applies them.
    rows_queue().post([this, weak, generation, mode, key, snapshot, shown, unmade, language] {
      // Planned against the rows the list shows at this moment. If they are replaced before the
      // plan is applied, apply_snapshot finds another base and plans again.
      snapshot->plan =
          tamble::plan_rows(shown->get(), rows_of(*snapshot, unmade, system_time_ms(), language));
      // The plan's rows go to the list, and last_rows needs a set of its own; copying them here
      // spares the window's thread.
      snapshot->rows_copy = snapshot->plan.items;
      snapshot->unmade = ids_of(unmade);
      notes::post_to_ui([this, weak, generation, mode, key, snapshot] {
        if (!weak.lock() || !snapshot->loaded) return;
        // An update of the same list is applied even though a later refresh is under way, so a run
        // of quick saves does not hold the list still. If 7 is asked for while 6 is being made, 6
        // is applied and 7 follows; once 7 has been applied, 6 is dropped by the test on
        // applied_generation.
        const bool overtaken_update =
            (mode == RefreshMode::update || mode == RefreshMode::update_instant) &&
            key == refresh_key && detached_id.empty();
        if (generation <= applied_generation ||
            (generation != refresh_generation && !overtaken_update))
          return;
        applied_generation = generation;
        apply_snapshot(mode, std::move(*snapshot));
      });
    });
  });
}

// Puts up the labels and notes stored by keep_first_screen while the store is still opening.
// list_loaded stays false, so notes_ready does too, and the first snapshot from the store is
// applied as a first load.
void MainView::show_first_screen() {
  if (notes::status() != notes::status_opening || !detached_id.empty() || list_loaded) return;
  const notes::FirstScreen* screen = notes::first_screen();
  const core::NoteListQuery query = sort_query();
  // Rows kept under another sort would change their order as soon as the store's own arrive, so
  // they are not shown.
  if (!screen || screen->sort != query.sort || screen->starred_first != query.starred_first)
    return;
  apply_labels(screen->labels, screen->starred);
  if (selected_key.empty() && !all_label.empty()) {
    selected_key = all_label;
    sidebar.update_rows(selected_key, {}, false);
  }
  update_list_title();
  std::vector<tamble::NoteItem> rows;
  rows.reserve(screen->notes.size());
  for (const core::NoteListItem& note : screen->notes) rows.push_back(make_note_item(note));
  list.intro_armed = false;
  list.set_items(std::move(rows));
  tamble::TableView& table = list.table();
  if (table.row_count() > 0)
    table.set_row_selected(0, true, false, true, tamble::EventSource::program);
  first_screen_shown = true;
  request_redraw();
}

// Stores what show_first_screen puts up at a later start. The sort settings are read here, the
// notes on the store worker. A failure is logged and changes nothing on screen.
void MainView::keep_first_screen() {
  const std::u16string folder = app_data_dir();
  if (notes::status() != notes::status_open || folder.empty()) return;
  notes::with_store([query = sort_query(), folder = core::wide_to_utf8(folder)](
                        core::NoteStore* store) {
    if (!store) return;
    const notes::FirstScreen screen =
        notes::first_screen_of(*store, query.sort, query.starred_first);
    if (auto kept = notes::keep_first_screen(folder, screen); !kept.ok())
      notes::log("the first screen was not kept: " + kept.error);
  });
}

// Once the kept rows are up there is something to look at, so the spinner goes although the store
// is still opening.
bool MainView::spinner_shown() const {
  return notes::status() == notes::status_opening && !first_screen_shown;
}

// Brings a snapshot on screen in an order the steps depend on: labels, rows with what this thread
// alone knows, the title, the list and its selection, then the repaint. The old key, title and
// labels are read first because they are overwritten on the way, and the end needs them to tell
// whether repainting a few rows will do.
void MainView::apply_snapshot(RefreshMode mode, Snapshot&& snapshot) {
  const bool was_loaded = list_loaded;
  const bool replaces_first_screen = std::exchange(first_screen_shown, false);
  const std::string key_before = selected_key;
  const std::u16string title_before = header.title;
  const bool same_labels = snapshot.labels == last_labels && snapshot.starred == last_starred;
  last_labels = snapshot.labels;
  last_starred = snapshot.starred;
  apply_labels(snapshot.labels, snapshot.starred);
  // Before the first labels arrive there is no key to select; the label of all notes then takes
  // the selection, and update_list_title below finds its row.
  if (selected_key.empty() && !all_label.empty()) {
    selected_key = all_label;
    sidebar.update_rows(selected_key, {}, false);
  }

  // A note locked elsewhere, or before its entry was dropped, leaves the recent notes too.
  std::vector<std::string> locked;
  for (const core::NoteListItem& note : snapshot.notes)
    if (note.locked) locked.push_back(note.id);
  if (!locked.empty()) forget_recent_notes(locked);

  // These modes turn the shown rows into the new ones by a plan; the others put in a new list and
  // choose the selection again.
  const bool diff = mode == RefreshMode::update || mode == RefreshMode::update_instant ||
                    mode == RefreshMode::relabel;
  tamble::RowPlan plan = std::move(snapshot.plan);
  std::vector<tamble::NoteItem> rows_copy = std::move(snapshot.rows_copy);
  std::vector<notes::UnmadeNote> unmade;
  if (section_of(selected_key) != "trash") unmade = notes::unmade_notes();
  if (snapshot.unmade != ids_of(unmade)) {
    // The notes waiting for the disk changed since: the rows are made again here.
    plan = tamble::plan_rows(list.shared_items(), rows_of(snapshot, unmade, system_time_ms(), active_language()));
    rows_copy = plan.items;
  } else if (diff && plan.base != list.shared_items()) {
    // The rows still hold, but they were compared with a list that has been replaced since. Just
    // the comparison is made again, which is why rows_copy can stay as it is.
    plan = tamble::plan_rows(list.shared_items(), std::move(plan.items));
  }
  // The few rows the window's thread knows more of, found by id.
  std::vector<std::string> marked;
  if (!pending_reveal.empty()) marked.push_back(pending_reveal);
  for (const notes::KeptSave& kept : notes::kept_saves())
    if (kept.request) marked.push_back(kept.request->note_id);
  for (const notes::RecoveredText& text : notes::recovered_texts()) marked.push_back(text.note_id);
  std::unordered_map<std::string_view, std::int32_t> row_of_id;
  // Up to eight marked notes are looked for row by row, and beyond that in an index. It is filled
  // from the last row to the first, so a repeated id leads to its first row, as find_if would. The
  // keys are views into plan.items, whose ids must stay in place until the loop below is done.
  if (marked.size() > 8)
    for (std::size_t i = plan.items.size(); i-- > 0;)
      row_of_id.insert_or_assign(plan.items[i].id, static_cast<std::int32_t>(i));
  for (const std::string& id : marked) {
    std::int32_t row = -1;
    if (marked.size() > 8) {
      if (const auto it = row_of_id.find(id); it != row_of_id.end()) row = it->second;
    } else {
      const auto it = std::find_if(plan.items.begin(), plan.items.end(),
                                   [&](const tamble::NoteItem& item) { return item.id == id; });
      if (it != plan.items.end()) row = static_cast<std::int32_t>(it - plan.items.begin());
    }
    if (row < 0) continue;
    mark_row(plan.items[static_cast<std::size_t>(row)], pending_reveal);
    // last_rows is taken from this copy and must match what the list gets. The plan was made
    // before the marks, so it is told which row now differs from what it compared.
    rows_copy[static_cast<std::size_t>(row)] = plan.items[static_cast<std::size_t>(row)];
    plan.restate(row);
  }
  // Rows that changed in place, when none came, went or moved.
  const bool in_place = plan.rows_stay() && plan.items.size() == last_rows.size();
  const std::vector<std::int32_t> changed_rows = plan.changed;
  const bool was_empty = last_rows.empty();
  // What the list and this view let go of is freed away from here: tens of thousands of strings.
  auto leftovers =
      std::make_shared<std::tuple<std::vector<tamble::NoteItem>, Snapshot,
                                  std::shared_ptr<const std::vector<tamble::NoteItem>>>>(
          std::move(last_rows), std::move(snapshot), list.shared_items());
  last_rows = std::move(rows_copy);
  list_loaded = true;
  update_list_title();

  const std::vector<std::string> selection = selected_ids;
  // Taken out only now, since mark_row above still needs it. It is cleared whether or not the note
  // is found, so a reveal is tried on one snapshot.
  const std::string reveal = std::move(pending_reveal);
  pending_reveal.clear();
  tamble::TableView& table = list.table();
  auto select_row = [&](std::int32_t row) {
    table.deselect_all(false);
    table.set_row_selected(row, true, true, true, tamble::EventSource::program);
    table.scroll_to_row(row);
  };

  // A save that changes a row's title, snippet, date or star repaints that row alone.
  const bool rows_alone = was_loaded && diff && in_place && same_labels && reveal.empty() &&
                          selected_key == key_before && header.title == title_before;
  if (was_loaded && diff) {
    list.apply(std::move(plan), mode != RefreshMode::update, nullptr);
    if (!reveal.empty()) {
      // If the note to reveal is not in the list, the selection stays as it is, and
      // new_note_failed below deals with the held keys.
      if (const std::int32_t row = list.row_of(reveal); row >= 0) select_row(row);
    } else if (was_empty && table.selection().empty() && table.row_count() > 0) {
      // A list that gets its first notes by an update (the first start's samples, a first
      // note) shows the top one, as a first load does.
      select_row(0);
    }
  } else if (mode == RefreshMode::resort) {
    list.intro_armed = false;
    list.set_items(std::move(plan.items));
    // Sorting moves notes but keeps them, so the same ids are selected again in their new places;
    // the top row steps in when none of them is there.
    list.select_ids(selection);
    if (table.selection().empty() && table.row_count() > 0)
      table.set_row_selected(0, true, true, true, tamble::EventSource::program);
  } else {
    // Rows already on screen, drawn or from the first screen, do not come in again.
    if (!frame_drawn || replaces_first_screen) list.intro_armed = false;
    list.set_items(std::move(plan.items));
    // The note to reveal comes first, then the current note if the new list has it, then the top
    // row. With no rows at all, notes_selected is told of an empty selection.
    std::int32_t row = reveal.empty() ? -1 : list.row_of(reveal);
    if (row < 0 && !current_note.empty()) row = list.row_of(current_note);
    if (row < 0 && table.row_count() > 0) row = 0;
    if (row >= 0)
      select_row(row);
    else
      notes_selected({});
  }
  // The plan lets go of its base before the job is posted. A reference still held here could make
  // this thread the one that frees the old rows.
  plan = {};
  rows_queue().post([leftovers = std::move(leftovers)] {});
  // A new note the list does not show never opens: the keys held for it go back.
  if (!reveal.empty() && list.row_of(reveal) < 0) apply_keys(keyboard.new_note_failed(reveal));
  refresh_menus();
  animator.run_timers();
  if (!rows_alone) return request_redraw();
  // A row without a view on screen needs no repaint and is passed over.
  for (const std::int32_t row : changed_rows)
    if (const tamble::RowView* view = table.row_view(row))
      if (const std::optional<gfx::Rect> area = row_area(*view)) damage(*area);
  damage_animations();
  damage(gfx::Rect{});
  request_frame();
}

// Rebuilds the sidebar's rows together with the ids and tag lists other methods look up, from a
// snapshot or from the kept first screen. Row types are 1 for a tag, 0 for the other labels, 2 for
// a starred note, 3 for the Tags tile and 4 for the Starred tile.
void MainView::apply_labels(const std::vector<core::LabelRow>& labels,
                            const std::vector<core::NoteListItem>& starred) {
  sections.clear();
  tag_rows.clear();
  tag_counts.clear();
  std::vector<tamble::SidebarItem> upper;
  for (const core::LabelRow& label : labels) {
    const std::string section = section_for_type(label.type);
    // Recorded before hidden labels are skipped: section_of and the three label ids below must
    // work for a label that has no row.
    sections.emplace_back(label.id, section);
    if (label.type == core::label_star) starred_label = label.id;
    if (label.type == core::label_trash) trash_label = label.id;
    if (label.type == core::label_all_notes) all_label = label.id;
    if (label.hidden) continue;

    tamble::SidebarItem item;
    item.key = label.id;
    item.row_type = label.type == core::label_tag ? 1 : 0;
    item.icon_kind = label.type == core::label_color ? 2 : 0;
    if (label.note_count >= 1) item.counter = std::to_string(label.note_count);
    switch (label.type) {
      case core::label_all_notes:
        item.icon_name = "note.text";
        item.title = tr(label.name.c_str());
        item.target = section;
        break;
      case core::label_recents:
      case core::label_trash:
        item.icon_name = label.type == core::label_trash ? "trash" : "clock";
        item.title = tr(label.name.c_str());
        item.target = section;
        break;
      case core::label_star:
      case 40:
        item.icon_name = label.type == 40 ? "folder" : "star";
        item.title = title_case_words(label.name);
        item.target = section;
        break;
      case core::label_color: {
        const std::optional<core::NoteColor> color = core::NoteColor::find(label.code);
        // A known colour gets its translated name; an unknown code falls back to the label's own
        // name in title case.
        item.title = color ? tr(std::string(color->label).c_str()) : title_case_words(label.name);
        const core::NoteColor::Rgb rgb = core::NoteColor::named(label.code).rgb();
        item.color = {rgb.red, rgb.green, rgb.blue, 1};
        item.target = "color:" + label.code;
        break;
      }
      default:
        item.icon_name = label.type == core::label_tag ? "number" : "folder";
        // Title case is for show. The target and tag_rows keep the name as stored, which is what
        // pending_tag is compared with and what the list's title shows.
        item.title = title_case_words(
            label.type == core::label_tag ? waiting_label_name(label.name).value_or(label.name)
                                          : label.name);
        item.target = label.type == core::label_tag ? "tag:" + label.name : section;
        if (label.type == core::label_tag) {
          tag_rows.emplace_back(label.id, label.name);
          tag_counts.emplace_back(label.id, label.note_count);
        }
        break;
    }
    upper.push_back(std::move(item));
  }

  starred_ids.clear();
  std::vector<tamble::SidebarItem> lower;
  for (const core::NoteListItem& note : starred) {
    tamble::SidebarItem item;
    item.key = "note:" + note.id;
    item.title = starred_row_title(note);
    item.row_type = 2;
    item.icon_kind = 1;
    item.icon_name = "star.fill";
    item.color = star_color();
    item.target = note.id;
    lower.push_back(std::move(item));
    starred_ids.push_back(note.id);
  }
  sidebar.set_upper_rows(std::move(upper));
  sidebar.set_lower_rows(std::move(lower));

  std::optional<tamble::SidebarItem> tags_row;
  if (!tag_rows.empty()) {
    tamble::SidebarItem item;
    item.key = "qjv.sidebar.tags_tile";
    item.row_type = 3;
    item.icon_name = "number";
    item.title = tr("Tags");
    // While a tag is the selection, the tile bears that tag's name instead of “Tags”.
    for (const auto& [id, name] : tag_rows)
      if (id == selected_key) item.title = title_case_words(waiting_label_name(name).value_or(name));
    item.target = "tagstile";
    tags_row = std::move(item);
  }
  std::optional<tamble::SidebarItem> starred_row;
  // The tile stays while it is the selection, even when the last note has lost its star; otherwise
  // the selected row would vanish.
  if (!starred_label.empty() && (!starred_ids.empty() || selected_key == starred_label)) {
    tamble::SidebarItem item;
    item.key = starred_label;
    item.row_type = 4;
    item.icon_kind = 1;
    item.icon_name = "star.fill";
    item.color = star_color();
    item.title = tr("Starred");
    item.target = "star";
    starred_row = std::move(item);
  }
  sidebar.set_fixed_rows(std::move(tags_row), std::move(starred_row));
  // Comes after the rows are set and starred_ids is filled, because both the selected key and the
  // starred keys refer to them.
  sidebar.update_rows(selected_key, lower_keys(selected_ids, starred_ids), false);
  sidebar.set_geometry(std::max(0.0, split.sidebar_width), height_px / static_cast<double>(scale));

  // A tag without a label yet stays pending and is looked for again each time labels are applied.
  // The selection is put off with `later`, since select_sidebar starts a refresh and this code may
  // be running in the middle of apply_snapshot. The id is copied because tag_rows may be rebuilt
  // by then.
  if (!pending_tag.empty()) {
    for (const auto& [id, name] : tag_rows) {
      if (name != pending_tag) continue;
      pending_tag.clear();
      later([this, id = id] { select_sidebar(id, true); });
      break;
    }
  }
}

// An empty key, as before the first load, counts as all notes. A key that is not among the labels
// gives an empty text, which equals no section name.
std::string MainView::section_of(const std::string& key) const {
  for (const auto& [id, section] : sections)
    if (id == key) return section;
  return key.empty() ? "all" : "";
}

// The part of the window a row covers, for repainting it alone. Positions are row centres, hence
// the halves taken off. With a header of 52, rows of 80, a centre at 120 and a scroll of 30, top
// is 52 + 120 - 40 - 30 = 102, and the area runs from 101 to 183. A row scrolled away gives an
// empty area, a window of one note nullopt.
std::optional<gfx::Rect> MainView::row_area(const tamble::RowView& view) {
  if (!detached_id.empty()) return std::nullopt;
  const tamble::TableView& table = list.table();
  const double R = table.row_height();
  const double lw = split.list_width;
  const double left = list_left() + view.position_x.presented[0] - lw / 2;
  const double top = list_header_height() + view.position_y.presented[0] - R / 2 -
                     table.scroll_view().offset_value.presented[0];
  // The rows show below the header only; a pixel either side for the edges' blending.
  const double H = height_px / static_cast<double>(scale);
  const gfx::Rect row = gfx::Rect::ltrb(
      static_cast<float>(std::max(left, list_left())),
      static_cast<float>(std::max(top - 1, list_header_height())),
      static_cast<float>(std::min(left + lw, list_right())), static_cast<float>(std::min(top + R + 1, H)));
  return row.empty() ? gfx::Rect{} : row;
}

// Reads the title from the sidebar's upper rows, so the labels must be applied and the key chosen
// first. Starred has a fixed title, a tag shows its stored name rather than the row's title case,
// and a key without a row, such as a hidden label's, gives “Notes”.
void MainView::update_list_title() {
  if (section_of(selected_key) == "star") {
    header.title = core::utf8_to_wide(tr("Starred"));
    return;
  }
  for (const tamble::SidebarRowLayer* row : sidebar.upper_display_rows()) {
    if (!row || row->item.key != selected_key) continue;
    std::string title = row->item.title;
    for (const auto& [id, name] : tag_rows)
      if (id == selected_key) title = name;
    header.title = core::utf8_to_wide(title);
    return;
  }
  header.title = core::utf8_to_wide(tr("Notes"));
}

// Takes both steps for one row at once and so belongs on the window's thread; refresh splits them
// between rows_of and apply_snapshot.
tamble::NoteItem MainView::make_note_item(const core::NoteListItem& note) const {
  tamble::NoteItem item = row_of_note(note, system_time_ms(), active_language());
  mark_row(item, pending_reveal);
  return item;
}

// ---- Selection ----

void MainView::select_sidebar(const std::string& key, bool animated) {
  if (key.empty()) return;
  // Remembers the first selected note, so that the reload selects it again if the new list has it.
  if (!selected_ids.empty()) current_note = selected_ids.front();
  const bool changed = key != selected_key;
  selected_key = key;
  sidebar.update_rows(key, lower_keys(selected_ids, starred_ids), animated);
  update_list_title();
  // Choosing the label already shown still reloads while a note is current; reveal_note relies on
  // this to have its note selected.
  if (changed || !current_note.empty()) refresh(RefreshMode::reload);
  request_redraw();
}

void MainView::restore_sidebar_selection() {
  if (detached_id.empty() && !all_label.empty()) select_sidebar(all_label, true);
}

namespace {

// False when the list as shown lacks the note, which tells reveal_note and show_note to change the
// list first.
bool select_listed(MainView& view, const std::string& id) {
  const std::int32_t row = view.list.row_of(id);
  if (row < 0) return false;
  tamble::TableView& table = view.list.table();
  table.deselect_all(false);
  table.set_row_selected(row, true, true, true, tamble::EventSource::program);
  table.scroll_to_row(row);
  view.step_animations();
  return true;
}

}  // namespace

void MainView::reveal_note(const std::string& id) {
  if (!detached_id.empty() || id.empty()) return;
  if (select_listed(*this, id)) return;
  // Set before the sidebar step too: with all notes already chosen and no note selected,
  // select_sidebar would otherwise find no current note and skip the reload.
  current_note = id;
  // The search may be what keeps the note out of the list, so it is given up.
  if (header.search_shown() && !search_text.empty()) set_header_title(u"");
  if (!all_label.empty()) select_sidebar(all_label, true);
  // After the sidebar step, which makes the first selected note current: the reload that
  // follows selects the revealed note, not the one selected before.
  current_note = id;
  // Without a label for all notes the sidebar step was skipped, and with it the reload.
  if (all_label.empty()) refresh(RefreshMode::reload);
}

// Unlike reveal_note, this leaves the id in pending_reveal: the row is marked fresh and selected
// ahead of the current note, and if the new list lacks it, apply_snapshot gives back the keys held
// for it.
void MainView::show_note(const std::string& id, bool trashed) {
  if (!detached_id.empty() || id.empty()) return;
  if (select_listed(*this, id)) return;
  pending_reveal = id;
  if (header.search_shown() && !search_text.empty()) set_header_title(u"");
  // A trashed note is looked for in the trash when that label is known, otherwise among all notes.
  // If that label is already chosen there is nothing to select, and the list is reloaded directly.
  const std::string& key = trashed && !trash_label.empty() ? trash_label : all_label;
  if (!key.empty() && key != selected_key)
    select_sidebar(key, true);
  else
    refresh(RefreshMode::reload);
}

// Turns the window into one that shows this note alone. Raising the generation makes a list
// refresh still under way fail its test before it is applied, and with detached_id set refresh
// returns at once.
void MainView::set_detached(const std::string& id) {
  if (id.empty()) return;
  detached_id = id;
  ++refresh_generation;
  selected_ids = {id};
  current_note = id;
  later([this, id] { open_note(id, tamble::SelectionDirection::none, false); });
  request_redraw();
}

// The change notice goes out on the window's thread after reconcile has run, and also when there
// was no store. The job holds nothing of the view, which may close meanwhile.
void MainView::pull_to_refresh() {
  notes::with_store([](core::NoteStore* store) {
    if (store) (void)store->reconcile();
    notes::post_to_ui([] { notes::notify_changed(); });
  });
}

// resort rather than reload, since it keeps the whole selection where a reload selects a single
// row.
void MainView::sort_changed() { refresh(RefreshMode::resort); }

// Passes the two typing switches on to the editors already open; a slot without an editor is
// skipped.
void MainView::preferences_changed() {
  const bool quotes = setting_bool("NSAutomaticQuoteSubstitutionEnabled", false);
  const bool dashes = setting_bool("NSAutomaticDashSubstitutionEnabled", false);
  for (const auto& slot : slots) {
    if (!slot->editor) continue;
    slot->editor->set_smart_quotes(quotes);
    slot->editor->set_smart_dashes(dashes);
  }
  retheme_editors();
  request_redraw();
}

// Both tests are needed: the store is open before its first snapshot has been applied, and rows
// from the kept first screen do not count as loaded.
bool MainView::notes_ready() const {
  return notes::status() == notes::status_open && list_loaded;
}

}  // namespace wren
