// Sections: 1 the clipboard and its offered targets, 2 bounded reads, 3 writers, 4 readers,
// 5 tests.
//
// X11 has no clipboard lock to retry on; what can block is an owner that never answers, for
// which GTK would wait 30 s. So a read asks asynchronously and runs a nested main loop that
// the answer or kReadLimitMs ends: long enough for an owner on a busy machine, and a read given
// up on is counted, so that the paste it belonged to is told rather than dropped. GTK's
// callback may come after we gave up: the state it writes is shared with it and outlives the
// call.
#include "editor/clipboard.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

#include "core/store/attachment_names.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/text.hpp"

namespace wren {
namespace {

// ---- 1 The clipboard and its offered targets ----------------------------------------------

constexpr const char* kHtmlTarget = "text/html";
// Some owners name the encoding in the target; read only when plain "text/html" is not offered.
constexpr const char* kHtmlUtf8Target = "text/html;charset=utf-8";
constexpr const char* kMarkdownTarget = "application/x-wrenfolio-markdown";
constexpr const char* kPngTarget = "image/png";
constexpr const char* kRtfTarget = "text/rtf";
constexpr const char* kUriListTarget = "text/uri-list";
// KDE's clipboard manager and CopyQ keep content with this target out of their history.
constexpr const char* kPasswordHintTarget = "x-kde-passwordManagerHint";
constexpr std::string_view kPasswordHint = "secret";
constexpr guint kReadLimitMs = 10'000;
guint g_read_limit_ms = kReadLimitMs;

// The targets the current owner offers, as of the last answer. Only the answer to the latest
// request counts, so a late answer about an earlier owner is dropped.
struct Offered {
  GtkClipboard* watched = nullptr;
  std::vector<GdkAtom> targets;
  std::uint64_t generation = 0;
  std::uint64_t answered = 0;  // the generation the targets are of
};

Offered& offered() {
  static Offered* o = new Offered;  // lives with the display connection: until exit
  return *o;
}

void on_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer generation) {
  Offered& o = offered();
  if (GPOINTER_TO_SIZE(generation) != o.generation) return;
  o.targets.assign(atoms, atoms + (atoms && count > 0 ? count : 0));
  o.answered = o.generation;
}

void refresh_targets(GtkClipboard* clipboard) {
  const std::uint64_t generation = ++offered().generation;
  gtk_clipboard_request_targets(clipboard, on_targets, GSIZE_TO_POINTER(generation));
}

void on_owner_change(GtkClipboard* clipboard, GdkEvent*, gpointer) { refresh_targets(clipboard); }

// The default display's CLIPBOARD, watched for changes of owner from the first use on; null
// without a display.
GtkClipboard* clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  GtkClipboard* c = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  Offered& o = offered();
  if (c && o.watched != c) {
    o.watched = c;
    g_signal_connect(c, "owner-change", G_CALLBACK(on_owner_change), nullptr);
    refresh_targets(c);
  }
  return c;
}

bool offers(GdkAtom target) {
  for (GdkAtom t : offered().targets)
    if (t == target) return true;
  return false;
}

bool offers_any_image() {
  for (GdkAtom t : offered().targets) {
    gchar* name = gdk_atom_name(t);
    const bool image = name && g_str_has_prefix(name, "image/");
    g_free(name);
    if (image) return true;
  }
  return false;
}

// ---- 2 Bounded reads ----------------------------------------------------------------------

// One request's answer, shared between the waiting reader and GTK's callback.
struct Answer {
  bool done = false;
  GMainLoop* loop = nullptr;  // set while the reader waits
  std::optional<std::string> bytes;
  std::vector<std::string> uris;
  std::vector<GdkAtom> targets;
};
using AnswerRef = std::shared_ptr<Answer>;

bool g_reading = false;  // a reader waits in its nested loop
// Reads that got no answer since clipboard_take_unanswered.
std::size_t g_unanswered = 0;
// Set by a read that got no answer until the main loop is next idle: the rest of the same
// paste gives up at once instead of waiting on the same owner again.
bool g_given_up = false;

gboolean on_idle_after_give_up(gpointer) {
  g_given_up = false;
  return G_SOURCE_REMOVE;
}

// Takes back the reference handed to GTK and marks the answer done.
AnswerRef finish(gpointer handle) {
  std::unique_ptr<AnswerRef> ref(static_cast<AnswerRef*>(handle));
  AnswerRef answer = *ref;
  answer->done = true;
  if (answer->loop) g_main_loop_quit(answer->loop);
  return answer;
}

void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer handle) {
  AnswerRef answer = finish(handle);
  const gint length = gtk_selection_data_get_length(data);
  if (length < 0) return;
  const guchar* bytes = gtk_selection_data_get_data(data);
  answer->bytes.emplace(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) answer->uris.emplace_back(*u);
    g_strfreev(uris);
  }
}

void on_text(GtkClipboard*, const gchar* text, gpointer handle) {
  AnswerRef answer = finish(handle);
  if (text) answer->bytes.emplace(text);
}

void on_all_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer handle) {
  AnswerRef answer = finish(handle);
  answer->targets.assign(atoms, atoms + (atoms && count > 0 ? count : 0));
}

gboolean on_read_limit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// Starts a request through `start` (which hands its handle to GTK) and waits for the answer
// at most the read limit; null when there is no display, and counted as unanswered when another
// read is waiting or an earlier one of the same paste went unanswered.
template <class Start>
AnswerRef read_answer(Start start) {
  GtkClipboard* c = clipboard();
  if (!c) return nullptr;
  if (g_reading || g_given_up) {
    ++g_unanswered;
    return nullptr;
  }
  auto answer = std::make_shared<Answer>();
  start(c, new AnswerRef(answer));
  if (answer->done) return answer;  // our own content answers at once
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GSource* limit = g_timeout_source_new(g_read_limit_ms);
  g_source_set_callback(limit, on_read_limit, loop, nullptr);
  g_source_attach(limit, nullptr);
  answer->loop = loop;
  g_reading = true;
  g_main_loop_run(loop);
  g_reading = false;
  answer->loop = nullptr;
  if (!answer->done) {
    ++g_unanswered;
    if (!std::exchange(g_given_up, true)) g_idle_add(on_idle_after_give_up, nullptr);
  }
  g_source_destroy(limit);
  g_source_unref(limit);
  g_main_loop_unref(loop);
  return answer;
}

// The targets the owner offers, asked of it now; null when it does not answer.
AnswerRef read_targets() {
  return read_answer([](GtkClipboard* c, gpointer handle) {
    gtk_clipboard_request_targets(c, on_all_targets, handle);
  });
}

bool listed(const Answer& targets, GdkAtom target) {
  return std::find(targets.targets.begin(), targets.targets.end(), target) !=
         targets.targets.end();
}

// A target is asked for only when the owner offers it: some owners answer every target with
// what they hold, which would hand markup over as our Markdown or as text.
AnswerRef read_target(const char* target) {
  const GdkAtom atom = gdk_atom_intern(target, FALSE);
  AnswerRef targets = read_targets();
  if (!targets || !listed(*targets, atom)) return nullptr;
  return read_answer([atom](GtkClipboard* c, gpointer handle) {
    gtk_clipboard_request_contents(c, atom, on_contents, handle);
  });
}

// ---- 3 Writers ----------------------------------------------------------------------------

// What one copy offers; GTK owns it from the copy until the clear callback.
struct Copy {
  std::string text;  // UTF-8, for every text target
  std::vector<std::pair<GdkAtom, std::string>> entries;
};
constexpr guint kTextInfo = G_MAXUINT;

}  // namespace

void selection_write_text(GtkSelectionData* data, const std::string& utf8) {
  // GTK would write CR LF into every "text/plain" target; UTF-8 text keeps its line feeds
  // as X11 programs expect. Plain "text/plain" is ASCII, left to GTK's conversion.
  const GdkAtom target = gtk_selection_data_get_target(data);
  if (target == gdk_atom_intern_static_string("UTF8_STRING") ||
      target == gdk_atom_intern_static_string("text/plain;charset=utf-8"))
    gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(utf8.data()),
                           static_cast<gint>(utf8.size()));
  else
    gtk_selection_data_set_text(data, utf8.data(), static_cast<gint>(utf8.size()));
}

namespace {

void on_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer copy_ptr) {
  const auto* copy = static_cast<const Copy*>(copy_ptr);
  if (info == kTextInfo) {
    selection_write_text(data, copy->text);
  } else if (info < copy->entries.size()) {
    const auto& [target, bytes] = copy->entries[info];
    gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(bytes.data()),
                           static_cast<gint>(bytes.size()));
  }
}

void on_clear(GtkClipboard*, gpointer copy) { delete static_cast<Copy*>(copy); }

// Takes the clipboard with the text and the entries, in that order of targets.
bool offer(std::unique_ptr<Copy> copy, bool storable) {
  GtkClipboard* c = clipboard();
  if (!c) return false;
  if (copy->text.size() > INT_MAX) return false;
  for (const auto& entry : copy->entries)
    if (entry.second.size() > INT_MAX) return false;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, kTextInfo);
  for (guint i = 0; i < copy->entries.size(); ++i)
    gtk_target_list_add(list, copy->entries[i].first, 0, i);
  gint count = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  const bool taken = gtk_clipboard_set_with_data(c, table, static_cast<guint>(count), on_get,
                                                 on_clear, copy.get());
  if (taken) {
    copy.release();  // GTK's until on_clear
    if (storable) gtk_clipboard_set_can_store(c, nullptr, 0);
    Offered& o = offered();
    ++o.generation;
    o.targets.clear();
    for (gint i = 0; i < count; ++i) o.targets.push_back(gdk_atom_intern(table[i].target, FALSE));
    o.answered = o.generation;
    refresh_targets(c);
  }
  gtk_target_table_free(table, count);
  return taken;
}

std::optional<ClipboardImage> png_image(std::string bytes) {
  return ClipboardImage{std::move(bytes), kPngTarget};
}

}  // namespace

const char* html_clipboard_format() { return kHtmlTarget; }
const char* markdown_clipboard_format() { return kMarkdownTarget; }
const char* png_clipboard_format() { return kPngTarget; }
const char* rtf_clipboard_format() { return kRtfTarget; }

bool clipboard_copy_rich(const core::exp::SelectionFormats& content, bool exclude) {
  const auto& [text, html, markdown, rtf] = content;  // the renderings, in their order
  auto copy = std::make_unique<Copy>();
  copy->text = to_utf8(text);
  if (!rtf.empty()) copy->entries.emplace_back(gdk_atom_intern(kRtfTarget, FALSE), rtf);
  if (!html.empty()) copy->entries.emplace_back(gdk_atom_intern(kHtmlTarget, FALSE), html);
  copy->entries.emplace_back(gdk_atom_intern(kMarkdownTarget, FALSE), markdown);
  if (exclude)
    copy->entries.emplace_back(gdk_atom_intern(kPasswordHintTarget, FALSE),
                               std::string(kPasswordHint));
  return offer(std::move(copy), !exclude);
}

bool clipboard_set_text(const std::u16string& text, bool exclude) {
  auto copy = std::make_unique<Copy>();
  copy->text = to_utf8(text);
  if (exclude)
    copy->entries.emplace_back(gdk_atom_intern(kPasswordHintTarget, FALSE),
                               std::string(kPasswordHint));
  return offer(std::move(copy), !exclude);
}

// ---- 4 Readers ----------------------------------------------------------------------------

std::optional<std::string> clipboard_bytes(const char* target) {
  AnswerRef answer = read_target(target);
  if (!answer) return std::nullopt;
  return answer->bytes;
}

std::optional<std::string> clipboard_string(const char* target) {
  auto bytes = clipboard_bytes(target);
  if (bytes) bytes->resize(std::min(bytes->size(), bytes->find('\0')));
  return bytes;
}

std::string clipboard_text_bytes() {
  // Asked only of an owner that offers text, as every target is (read_target).
  AnswerRef targets = read_targets();
  if (!targets || !gtk_targets_include_text(targets->targets.data(),
                                            static_cast<gint>(targets->targets.size())))
    return {};
  AnswerRef answer = read_answer([](GtkClipboard* c, gpointer handle) {
    gtk_clipboard_request_text(c, on_text, handle);
  });
  if (!answer || !answer->bytes) return {};
  return std::move(*answer->bytes);
}

std::u16string clipboard_text() { return clipboard_lf(to_utf16(clipboard_text_bytes())); }

namespace {

const char* html_target() {
  return !clipboard_offers(kHtmlTarget) && clipboard_offers(kHtmlUtf8Target) ? kHtmlUtf8Target
                                                                             : kHtmlTarget;
}

}  // namespace

std::optional<std::string> clipboard_html_data() { return clipboard_bytes(html_target()); }

std::optional<std::string> clipboard_html() {
  auto bytes = clipboard_html_data();
  if (!bytes) return std::nullopt;
  return clipboard_html_from_data(*bytes);
}

std::string clipboard_html_page() {
  const auto data = clipboard_bytes(html_target());
  std::optional<std::string> page;
  // Browsers name the page beside the HTML under targets of their own, UTF-16 or UTF-8; only
  // an offered one is asked for, as an owner that never answers costs a second per question.
  for (const char* name : {"text/x-moz-url-priv", "chromium/x-source-url"}) {
    if (!clipboard_offers(name)) continue;
    page = clipboard_bytes(name);
    if (page && !page->empty()) break;
  }
  return clipboard_html_origin(data ? *data : std::string(), page ? *page : std::string());
}

std::optional<std::string> clipboard_markdown() { return clipboard_string(kMarkdownTarget); }

std::optional<ClipboardImage> clipboard_png() {
  AnswerRef listed = read_targets();
  if (!listed) return std::nullopt;
  const GdkAtom png = gdk_atom_intern(kPngTarget, FALSE);
  GdkAtom other = GDK_NONE;
  bool has_png = false;
  for (GdkAtom t : listed->targets) {
    gchar* name = gdk_atom_name(t);
    if (t == png) has_png = true;
    else if (other == GDK_NONE && name && g_str_has_prefix(name, "image/")) other = t;
    g_free(name);
  }
  if (has_png) {
    auto bytes = clipboard_bytes(kPngTarget);
    if (bytes && bytes->size() > 8) return png_image(std::move(*bytes));
  }
  if (other == GDK_NONE) return std::nullopt;
  gchar* name = gdk_atom_name(other);
  auto bytes = clipboard_bytes(name);
  g_free(name);
  std::string out;
  if (!bytes || !image_to_png(*bytes, out) || out.empty()) return std::nullopt;
  return png_image(std::move(out));
}

std::vector<std::u16string> clipboard_files() {
  std::vector<std::u16string> paths;
  AnswerRef answer = read_target(kUriListTarget);
  if (!answer) return paths;
  for (const std::string& uri : answer->uris) {
    std::u16string path = core::att::file_url_to_path(to_utf16(uri));
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

// ---- 5 Tests ------------------------------------------------------------------------------

bool clipboard_offers(const char* target) {
  return clipboard() && offers(gdk_atom_intern(target, FALSE));
}

bool clipboard_has_text() {
  if (!clipboard()) return false;
  auto& t = offered().targets;
  return gtk_targets_include_text(t.data(), static_cast<gint>(t.size()));
}

bool clipboard_has_markdown() { return clipboard_offers(kMarkdownTarget); }
bool clipboard_has_files() { return clipboard_offers(kUriListTarget); }
bool clipboard_has_image() { return clipboard() && offers_any_image(); }

std::size_t clipboard_take_unanswered() { return std::exchange(g_unanswered, 0); }

bool clipboard_offers_unknown() {
  if (!clipboard()) return false;
  Offered& o = offered();
  return o.answered != o.generation;
}

bool clipboard_has_pasteable() {
  return clipboard_has_text() || clipboard_offers(kHtmlTarget) ||
         clipboard_offers(kHtmlUtf8Target) || clipboard_has_markdown() ||
         clipboard_has_files() || clipboard_has_image();
}

namespace clipboard_testing {
void set_read_limit(unsigned milliseconds) {
  g_read_limit_ms = milliseconds ? milliseconds : kReadLimitMs;
}
}  // namespace clipboard_testing

}  // namespace wren
