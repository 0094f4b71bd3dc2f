// The reading side of the index: the note list and its order, single rows and counts,
// full-text search and the lookups that resolve note links. Nothing here reads the folders.
#include <unicode/sortkey.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/store/content_hash.hpp"
#include "core/store/note_color.hpp"
#include "core/store/note_store.hpp"
#include "core/store/index_text.hpp"
#include "foundation/text.hpp"

namespace wren::core {
namespace {

// read_list_item reads these columns by position, 0 for zguid to 12 for tag_names, so a column
// added or moved here must be changed there too. Labels with typex 1 supply the colour, those with
// typex 0 the tags; both subqueries give NULL when a note has none. The text ends after "notes n "
// so that callers can append their WHERE clause.
constexpr std::string_view kListHead =
    "SELECT n.zguid, n.title, n.snippet, n.date, n.create_date, n.update_date, n.is_star, "
    "n.is_trash, n.is_pinned, n.is_locked, n.conflict_label, (SELECT l.code FROM note_labels nl "
    "JOIN labels l ON l.zguid = nl.label_zguid  WHERE nl.note_zguid = n.zguid AND "
    "l.label_typex = 1 LIMIT 1) AS color_code, (SELECT group_concat(l.name, ',') FROM "
    "note_labels nl JOIN labels l ON l.zguid = nl.label_zguid  WHERE nl.note_zguid = n.zguid "
    "AND l.label_typex = 0) AS tag_names FROM notes n ";

// Searches reach only the text columns, never the id.
constexpr std::string_view kTextColumns = "{title snippet body} : (";
// The condition that keeps a row of `notes n` whose full-text row matches the parameter that
// follows it (and a closing parenthesis).
constexpr std::string_view kMatchingIds =
    "AND wren_fts_key(n.zguid) IN (SELECT zguid FROM notes_fts WHERE notes_fts MATCH ";

NoteListItem read_list_item(const SqlStatement& st) {
  NoteListItem item;
  item.id = st.column_text(0);
  // Read ahead of the text columns because it decides whether they are copied: a locked note's
  // item carries an empty title and snippet, and display_title supplies the visible name.
  item.locked = st.column_int64(9) != 0;
  if (!item.locked) {
    item.title = st.column_text(1);
    item.snippet = st.column_text(2);
  }
  item.date = st.column_int64(3);
  item.created = st.column_int64(4);
  item.modified = st.column_int64(5);
  item.starred = st.column_int64(6) != 0;
  item.trashed = st.column_int64(7) != 0;
  item.pinned = st.column_int64(8) != 0;
  item.conflict = st.column_optional_text(10);
  item.color = std::string(NoteColor::named(st.column_text(11)).name);
  if (auto tags = st.column_optional_text(12)) item.tags = split_tags(*tags);
  return item;
}

// The root locale keeps the order independent of the user's language. Secondary strength ignores
// case but not accents: "note" equals "Note", while "resume" and "résumé" differ. Returns null
// when ICU cannot create the collator, which the callers must allow for.
std::unique_ptr<icu::Collator> make_title_collator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return nullptr;
  c->setStrength(icu::Collator::SECONDARY);
  return c;
}

// A missing collator or an ICU failure counts as equal, which leaves the order to the caller's
// next criterion, the date.
int compare_with(const icu::Collator* collator, std::string_view a, std::string_view b) {
  if (!collator) return 0;
  UErrorCode status = U_ZERO_ERROR;
  const auto ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), int32_t(a.size())));
  const auto ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), int32_t(b.size())));
  UCollationResult r = collator->compare(ua, ub, status);
  if (U_FAILURE(status)) return 0;
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// Title sort key: ICU's binary sort key, compared as bytes, orders like compare_titles.
std::string title_key(const icu::Collator* collator, const std::string& title) {
  // Empty keys all compare equal, so without a collator a title sort falls back to the date, just
  // as compare_with does.
  if (!collator) return {};
  const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), int32_t(title.size())));
  // A first guess at the size. getSortKey returns the length it needs even when the buffer is too
  // small, so the loop grows the buffer to that length and asks again.
  std::string key(u.length() * 4 + 16, '\0');
  for (;;) {
    int32_t n = collator->getSortKey(u, reinterpret_cast<uint8_t*>(key.data()),
                                     static_cast<int32_t>(key.size()));
    if (n <= 0) return {};
    if (static_cast<std::size_t>(n) <= key.size()) {
      key.resize(static_cast<std::size_t>(n));
      return key;
    }
    key.resize(static_cast<std::size_t>(n));
  }
}

// Splits at ASCII blanks only; the bytes of a multi-byte UTF-8 character never match one, so
// characters stay whole.
std::vector<std::string> blank_separated_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace

// Empty pieces are dropped and the rest sorted by bytes, since group_concat promises no order:
// "b,,a" gives "a", "b".
std::vector<std::string> split_tags(std::string_view text) {
  std::vector<std::string> tags;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > start) tags.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  std::sort(tags.begin(), tags.end());
  return tags;
}

int compare_titles(std::string_view a, std::string_view b) {
  // One collator per thread, made at that thread's first call, so threads share none and the cost
  // of creation is paid once.
  thread_local const std::unique_ptr<icu::Collator> collator = make_title_collator();
  return compare_with(collator.get(), a, b);
}

// Title sorting uses this text too, so locked notes are placed by "Locked Note" and their position
// gives away nothing of the real title.
std::string NoteListItem::display_title() const {
  if (!locked) return title;
  if (conflict) return conflicted_title("Locked Note", *conflict);
  return "Locked Note";
}

const icu::Collator* NoteStore::title_collator() {
  // The flag is separate from the pointer so that a failed creation is remembered and not tried
  // again on each call; null is then the lasting answer.
  if (!collator_tried_) {
    collator_tried_ = true;
    collator_ = make_title_collator();
  }
  return collator_.get();
}

// The sort in list_rows repeats these rules with prepared keys, so a change to one must be made in
// both. Sort 1 is by creation, 2 by title with ties going to the newer date, and any other value
// by date; newest comes first.
bool NoteStore::list_order(const NoteListQuery& query, const NoteListItem& a,
                           const NoteListItem& b) const {
  if (query.starred_first && a.starred != b.starred) return a.starred;
  if (query.sort == 1) return a.created > b.created;
  if (query.sort == 2) {
    int c = compare_titles(a.display_title(), b.display_title());
    if (c != 0) return c < 0;
  }
  return a.date > b.date;
}

Result<std::vector<NoteListItem>> NoteStore::list(const NoteListQuery& query) {
  // Null means no search at all. The overload below passes a pointer even for an empty text, which
  // therefore still goes through step_matching.
  return list_rows(query, nullptr);
}

Result<std::vector<NoteListItem>> NoteStore::list(const NoteListQuery& query,
                                                  const std::string& search) {
  return list_rows(query, &search);
}

Result<std::vector<NoteListItem>> NoteStore::list_rows(const NoteListQuery& query,
                                                       const std::string* search) {
  std::string sql(kListHead);
  // A listing shows either the trash or the other notes, never both. The parameters are numbered
  // explicitly so that the search text stays ?3 even when the label clause with ?2 is left out.
  sql += "WHERE n.to_delete != 1 AND n.is_trash = ?1 ";
  if (query.label) sql += "AND n.zguid IN (SELECT note_zguid FROM note_labels WHERE label_zguid = ?2) ";
  // The full-text hits join the listing here, so only matching rows are read and sorted.
  if (search) sql += std::string(kMatchingIds) + "?3) ";
  sql += "ORDER BY n.date DESC";
  std::vector<NoteListItem> items;
  // Kept as a function because step_matching may prepare the statement twice and must bind these
  // values each time; it binds the search text itself.
  auto bind = [&](SqlStatement& st) {
    st.bind_int64(1, query.trash ? 1 : 0);
    if (query.label) st.bind_text(2, *query.label);
  };
  if (search) {
    // A search that fails yields an empty list and drops rows already gathered, whereas a failing
    // plain listing below is reported as an error.
    if (!step_matching(sql, 3, *search, bind,
                       [&](const SqlStatement& st) { items.push_back(read_list_item(st)); }))
      return std::vector<NoteListItem>{};
  } else {
    auto st = statement(sql);
    bind(*st);
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) items.push_back(read_list_item(*st));
    if (!*st || rc != SQLITE_DONE) return make_error_result(sqlite_error(db, "list"));
  }
  if (query.label) {
    auto st = statement("SELECT label_typex FROM labels WHERE zguid = ?1");
    st->bind_text(1, *query.label);
    // The recents label keeps the query's order, newest date first; neither starred_first nor the
    // chosen sort applies to it.
    if (st->step() == SQLITE_ROW && st->column_int64(0) == label_recents) return items;
  }

  // Sorting indexes with each title's collation key made once; the order is list_order's.
  std::vector<std::string> keys;
  if (query.sort == 2) {
    const icu::Collator* collator = title_collator();
    keys.reserve(items.size());
    for (const auto& item : items) keys.push_back(title_key(collator, item.display_title()));
  }
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Indexes are sorted rather than items so that keys[i] keeps belonging to items[i]. Stability
  // preserves the query's order among ties: two notes created at the same moment stay newest date
  // first.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    const NoteListItem& a = items[i];
    const NoteListItem& b = items[j];
    if (query.starred_first && a.starred != b.starred) return a.starred;
    if (query.sort == 1) return a.created > b.created;
    if (query.sort == 2) {
      // std::string compares its bytes as unsigned values, which is the order ICU sort keys are
      // made for.
      int c = keys[i].compare(keys[j]);
      if (c != 0) return c < 0;
    }
    return a.date > b.date;
  });
  std::vector<NoteListItem> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  return sorted;
}

// Filters on neither trash nor to_delete, so it also returns rows that list leaves out.
std::optional<NoteListItem> NoteStore::item(const std::string& id) {
  auto st = statement(std::string(kListHead) + "WHERE n.zguid = ?1");
  st->bind_text(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return read_list_item(*st);
}

// Counts every row, trashed ones and those marked to_delete included, so it can exceed the length
// of a listing. A failed query counts as 0.
std::int32_t NoteStore::count() {
  auto st = statement("SELECT count(*) FROM notes");
  if (st->step() != SQLITE_ROW) return 0;
  return static_cast<std::int32_t>(st->column_int64(0));
}

bool NoteStore::exists(const std::string& id) {
  auto st = statement("SELECT 1 FROM notes WHERE zguid = ?1");
  st->bind_text(1, id);
  return st->step() == SQLITE_ROW;
}

// Runs `sql` with the full-text query bound at `param` and hands each row to `row`. True means
// that an attempt ran to its end, even with no rows; finding nothing does not trigger the retry.
// On false, `row` may already have been called, so callers discard what they collected.
bool NoteStore::step_matching(std::string_view sql, int param, const std::string& text,
                              const std::function<void(SqlStatement&)>& bind,
                              const std::function<void(const SqlStatement&)>& row) {
  const std::string normalised = fts_query(text);
  std::string first(kTextColumns);
  first += normalised;
  first += ')';
  // A text the engine refuses ("3.5", "e-mail", "c++") is tried again as quoted words, the
  // last a prefix.
  std::string retry;
  {
    std::string_view words_text = normalised;
    // The star must stand outside the quotes to mean a prefix, so it is taken off here and put
    // back after the last word. A normalised text of c++ e-mail* becomes {title snippet body} :
    // ("c++" "e-mail"*).
    if (!words_text.empty() && words_text.back() == '*') words_text.remove_suffix(1);
    auto words = blank_separated_words(words_text);
    if (!words.empty()) {
      retry = kTextColumns;
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) retry += ' ';
        retry += '"' + words[i] + '"';
      }
      retry += "*)";
    }
  }

  std::string message;
  for (const std::string* query : {&first, &retry}) {
    // The retry is empty when the text holds no words; the message of the first attempt is then
    // the one logged.
    if (query->empty()) break;
    auto st = statement(sql);
    bind(*st);
    st->bind_text(param, *query);
    int rc = st->step();
    const bool had_rows = rc == SQLITE_ROW;
    for (; rc == SQLITE_ROW; rc = st->step()) row(*st);
    if (*st && rc == SQLITE_DONE) return true;
    // Fetched at once, because the next call on the connection can replace it.
    message = db ? sqlite3_errmsg(db) : "no index";
    // The engine refuses a query before its first row; a failure later is not the text's.
    if (had_rows) break;
  }
  log("cannot search_into_index " + message);
  return false;
}

// With include_trash bound as 1 the is_trash test holds for every row. Ids come newest first, and
// a failure gives an empty result rather than a partial one.
std::vector<std::string> NoteStore::search(const std::string& text, bool include_trash) {
  std::vector<std::string> ids;
  const std::string sql =
      "SELECT zguid FROM notes n WHERE to_delete != 1 AND (is_trash = 0 OR ?1 = 1) " +
      std::string(kMatchingIds) + "?2) ORDER BY date DESC";
  if (!step_matching(
          sql, 2, text, [&](SqlStatement& st) { st.bind_int64(1, include_trash ? 1 : 0); },
          [&](const SqlStatement& st) { ids.push_back(st.column_text(0)); }))
    ids.clear();
  return ids;
}

// Ignores the case of ASCII letters and returns the id as stored, which exact lookups such as item
// need. Trashed notes are found here, though link_candidates leaves them out: a link can reach a
// trashed note by id but not by title.
std::optional<std::string> NoteStore::find_by_id(const std::string& id) {
  auto st = statement("SELECT zguid FROM notes WHERE zguid = ?1 COLLATE NOCASE AND to_delete != 1 LIMIT 1");
  st->bind_text(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return st->column_text(0);
}

// The date order matters, since resolve_link takes the first suitable title and so prefers the
// newest note.
std::vector<LinkCandidate> NoteStore::link_candidates() {
  std::vector<LinkCandidate> out;
  auto st = statement(
      "SELECT zguid, title, is_trash, to_delete FROM notes WHERE is_trash = 0 AND to_delete != 1 "
      "ORDER BY date DESC");
  while (st->step() == SQLITE_ROW)
    out.push_back({st->column_text(0), st->column_text(1), st->column_int64(2) != 0,
                   st->column_int64(3) == 1});
  return out;
}

std::optional<std::string> NoteStore::resolve(const NoteLink& link) {
  // The candidate query runs only when the id finds nothing and the link has a title. Both lambdas
  // hold `this` and are used only during this call.
  return resolve_link(
      link, [this](const std::string& id) { return find_by_id(id); },
      [this] { return link_candidates(); });
}

}  // namespace wren::core
