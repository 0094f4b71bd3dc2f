/*
 * Lays out one paragraph of UTF-16 text with its inline runs through Pango, then answers caret,
 * hit-test, range and link-icon queries in UTF-16 offsets. TextLayout::create builds a UTF-8 copy,
 * maps between bytes and offsets, and a list of attribute specs. lay_out then makes either one
 * Pango layout or a chain of pieces shared through a mutex-guarded cache, and refresh_metrics
 * derives from them the lines and caret stops that the queries read. Fonts come from a
 * FontContext: one passed in, the one a scope has set for the thread, or a process-wide one built
 * on first use.
 */
#include "editor/text_layout.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <atomic>
#include <set>
#include <unordered_map>

#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "gfx/font.hpp"

namespace wren::editor {
namespace {

using core::dialect::InlineKind;
using core::dialect::InlineRun;

// Three bytes in UTF-8, and both range_bytes and the icon's shape attribute in create count on
// that length; another character would need both changed.
constexpr char16_t kWordJoiner = u'\u2060';
constexpr double kInlineBoxWidth = 16;
// In pixels, not Pango units: make builds the tab array with its positions-in-pixels flag set to
// TRUE.
constexpr double kTabStop = 28;

// The variable files name their family "Nunito Sans 12pt ExtraLight 12pt" and the like; the
// rule makes them one family "Nunito Sans", as the program asks for it.
constexpr const char* kNunitoScanRule = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="scan">
    <test name="family" compare="contains"><string>Nunito Sans 12pt</string></test>
    <edit name="family" mode="assign" binding="same"><string>Nunito Sans</string></edit>
  </match>
</fontconfig>)";

// Rounds to the nearest Pango unit; with 1,024 units to the pixel, 1.5 px becomes 1,536.
int pango_units(double px) { return static_cast<int>(std::lround(px * PANGO_SCALE)); }
double pixels(int units) { return static_cast<double>(units) / PANGO_SCALE; }

struct PangoAttrs {
  PangoAttrList* list = pango_attr_list_new();
  ~PangoAttrs() { pango_attr_list_unref(list); }
  void add(PangoAttribute* attr, int start, int end) {
    attr->start_index = static_cast<guint>(start);
    attr->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, attr);
  }
};

// A font description of weight `weight` (also its `wght` axis) and the given slant.
PangoFontDescription* weighted(int weight, bool italic) {
  // The caller owns the result: font_attr frees it after making its attribute, while create hands
  // its one to Shaping, whose destructor frees it. No family or size is set here, so an attribute
  // made from it changes only weight and slant and leaves the text's family and size alone.
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_weight(d, static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
  const std::string variations = "wght=" + std::to_string(weight);
  pango_font_description_set_variations(d, variations.c_str());
  pango_font_description_set_style(d, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

PangoAttribute* font_attr(int weight, bool italic) {
  PangoFontDescription* d = weighted(weight, italic);
  PangoAttribute* a = pango_attr_font_desc_new(d);
  pango_font_description_free(d);
  return a;
}

// The ink role rides on the foreground colour's red channel: an attribute that splits runs
// and that the drawing reads back, never shown as a colour.
PangoAttribute* ink_attr(Ink ink) {
  return pango_attr_foreground_new(static_cast<guint16>(ink), 0, 0);
}

// Pango 1.50 scans the rest of an item for a word break on every line it wraps, so a long
// stretch with no white space (100,000 "[") costs the square of its length. An attribute
// boundary ends an item: such a stretch is cut into items of kStretchPiece characters at
// grapheme boundaries (a letter spacing of 0 changes nothing drawn). Shorter words keep their
// shaping whole.
constexpr std::int32_t kLongStretch = 256;
constexpr std::int32_t kStretchPiece = 16;

// Two neighbours of class Other have no rule that joins them, so a cut between them splits no
// grapheme: "[" followed by "[" passes, "e" followed by a combining accent does not. Surrogates
// are refused because one unit alone does not tell the character's class.
bool plain_grapheme_edge(char16_t before, char16_t after) {
  auto other = [](char16_t u) {
    return !(u >= 0xD800 && u <= 0xDFFF) &&
           u_getIntPropertyValue(u, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER;
  };
  return other(before) && other(after);
}

// Images and autolinks count as links too, so all three kinds get a word joiner, an entry in
// link_ends_ and room for the icon.
bool is_link(InlineKind k) {
  return k == InlineKind::link || k == InlineKind::image || k == InlineKind::autolink;
}

// Read and changed only with process_context_mutex held: font_context fills it and
// release_font_context empties it.
std::unique_ptr<FontContext>& process_context() {
  static std::unique_ptr<FontContext> context;
  return context;
}
std::mutex& process_context_mutex() {
  static std::mutex m;
  return m;
}

// The file is Nunito Sans itself: the shared configuration may know the family from another
// folder.
bool names_nunito(const std::string& path) {
  int count = 0;
  // Reads the family names from the file itself, without going through a configuration, so the
  // scan rule has not renamed them. That is why the search below is for a part of the name and not
  // for the whole of it.
  FcPattern* pattern =
      FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &count);
  if (!pattern) return false;
  bool found = false;
  FcChar8* family = nullptr;
  // A face can carry several family names. Each string belongs to the pattern, so it is compared
  // before the pattern is destroyed.
  for (int i = 0; !found && FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch;
       ++i)
    found = std::string_view(reinterpret_cast<const char*>(family)).find("Nunito Sans") !=
            std::string_view::npos;
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace

// ---- FontContext -----------------------------------------------------------------------------

namespace {

// The shared configuration outlives each context: the rule and each file go in once, the rule
// first, as it names the files' faces when they are read.
void add_app_fonts(FcConfig* config, const std::vector<std::string>& files) {
  // Guarded by the font configuration mutex, like the loading below, so two threads that create
  // contexts at once cannot both load the rule into the same configuration.
  static std::set<FcConfig*> ruled;
  std::lock_guard lock(gfx::font_config_mutex());
  if (ruled.insert(config).second)
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kNunitoScanRule),
                                   FcTrue);
  for (const auto& f : files) gfx::add_font_file_once(config, f);
}

}  // namespace

// Hands back an object even when fontconfig or the font map yields nothing. TextLayout::create
// checks context() before it shapes, and without one it returns a layout that has no pieces.
std::unique_ptr<FontContext> FontContext::create(const std::string& fonts_folder) {
  std::unique_ptr<FontContext> fc(new FontContext());
  namespace fs = std::filesystem;
  // The error_code overloads make a missing or unreadable folder end the scan instead of throwing;
  // the context is then built without the folder's files.
  std::error_code ec;
  std::vector<std::string> files;
  if (!fonts_folder.empty()) {
    const fs::path folder(fonts_folder);
    if (fs::exists(folder / "NunitoSans.ttf", ec))
      fc->regular_path_ = (folder / "NunitoSans.ttf").string();
    if (fs::exists(folder / "NunitoSans-Italic.ttf", ec))
      fc->italic_path_ = (folder / "NunitoSans-Italic.ttf").string();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      if (p.extension() == ".ttf" && it->is_regular_file(ec)) files.push_back(p.string());
    }
    // Directory order is unspecified; sorting adds the files in the same order on each run.
    std::sort(files.begin(), files.end());
  }
  // The process's one font configuration, shared with the canvas's fonts and the toolkit's:
  // reading it takes tens of milliseconds each time.
  fc->config_ = FcConfigReference(nullptr);
  if (fc->config_) add_app_fonts(fc->config_, files);
  fc->font_map_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  // Set before the context is created and the family looked up, so that both see the files just
  // added to the shared configuration.
  if (fc->font_map_ && fc->config_)
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fc->font_map_), fc->config_);
  if (fc->font_map_) fc->context_ = pango_font_map_create_context(fc->font_map_);
  fc->default_family_ = u"Segoe UI";
  // Two conditions for the bundled family: the regular file carries the name, and the map can find
  // the family. If either fails, Segoe UI stays the default.
  if (fc->font_map_ && !fc->regular_path_.empty() && names_nunito(fc->regular_path_) &&
      pango_font_map_get_family(fc->font_map_, "Nunito Sans") != nullptr)
    fc->default_family_ = u"Nunito Sans";
  return fc;
}

FontContext::~FontContext() {
  if (context_) g_object_unref(context_);
  if (font_map_) g_object_unref(font_map_);
  // Drops only the reference taken in create; the configuration itself lives on while others hold
  // it.
  if (config_) FcConfigDestroy(config_);
}

namespace {
// The override for this thread, set and restored by FontContextScope; null means the process-wide
// context is used.
thread_local FontContext* t_context = nullptr;
}  // namespace

// The thread's override is returned without locking. Otherwise the shared context is built on the
// first call, under the mutex. The reference is used after the lock is gone, so
// release_font_context may run only when nobody still holds one.
FontContext& font_context() {
  if (t_context) return *t_context;
  std::lock_guard lock(process_context_mutex());
  auto& context = process_context();
  if (!context) {
    const std::string exe = exe_folder();
    context = FontContext::create(exe.empty() ? std::string() : exe + "/fonts");
  }
  return *context;
}

// Builds a separate context from the same fonts folder, owned by the caller. A FontContextScope
// over it makes it the one that font_context returns on that thread.
std::unique_ptr<FontContext> own_font_context() {
  const std::string exe = exe_folder();
  return FontContext::create(exe.empty() ? std::string() : exe + "/fonts");
}

// Scopes nest by remembering the pointer they replace. They must end on the thread that made them,
// in reverse order, and the context must outlive its scope, because only its address is kept.
FontContextScope::FontContextScope(FontContext& context) : outer_(t_context) {
  t_context = &context;
}

FontContextScope::~FontContextScope() { t_context = outer_; }

// The next font_context call without an override builds a fresh context. Layouts still alive keep
// their own references to the Pango objects they use.
void release_font_context() {
  TextLayout::forget_pieces();  // they hold the context
  std::lock_guard lock(process_context_mutex());
  process_context().reset();
}

const std::u16string& default_family() { return font_context().default_family(); }

std::string font_file_path(bool italic) {
  return italic ? font_context().italic_font_path() : font_context().regular_font_path();
}

// Create applies the same mapping itself, because there the default must come from the context
// given to the layout, which need not be the current one.
std::u16string resolve_family(const std::u16string& name) {
  if (name.empty()) return default_family();
  if (name == u"System") return u"Segoe UI";
  return name;
}

// Pango keeps attributes it does not need for choosing fonts, the foreground among them, in the
// item's extra list. A role above 3 is read as body text, so no value outside the known roles
// reaches the cast.
Ink ink_of(const PangoItem* item) {
  if (!item) return Ink::body;
  for (GSList* l = item->analysis.extra_attrs; l; l = l->next) {
    const auto* attr = static_cast<const PangoAttribute*>(l->data);
    if (attr->klass->type == PANGO_ATTR_FOREGROUND) {
      const guint16 role = reinterpret_cast<const PangoAttrColor*>(attr)->color.red;
      return role <= 3 ? static_cast<Ink>(role) : Ink::body;
    }
  }
  return Ink::body;
}

// ---- TextLayout: creation --------------------------------------------------------------------

namespace {

// An attribute as the layout asks for it, kept so that each piece of a long paragraph gets its
// own share and so that a piece's content, attributes included, can be compared.
struct AttrSpec {
  enum Kind : std::uint8_t { ink, face, size, font, strike, underline, shape };
  AttrSpec(Kind k, int a = 0, int b = 0, int c = 0) : kind(k), a(a), b(b), c(c) {}
  Kind kind = ink;
  // Their meaning depends on kind: ink keeps the role in a; size keeps Pango units in a; font
  // keeps the weight in a and a nonzero b for italic; shape keeps the top, width and height of its
  // box in a, b and c. The other kinds leave them 0.
  int a = 0, b = 0, c = 0;
  int start = 0, end = 0;  // bytes of the whole text
  std::string family;
};

// The start and end are not applied here: the caller sets them relative to its piece and passes
// ownership to an attribute list.
PangoAttribute* make_attr(const AttrSpec& s) {
  switch (s.kind) {
    case AttrSpec::ink: return ink_attr(static_cast<Ink>(s.a));
    case AttrSpec::face: return pango_attr_family_new(s.family.c_str());
    case AttrSpec::size: return pango_attr_size_new_absolute(s.a);
    case AttrSpec::font: return font_attr(s.a, s.b != 0);
    case AttrSpec::strike: return pango_attr_strikethrough_new(TRUE);
    case AttrSpec::underline: return pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    case AttrSpec::shape: {
      // An empty ink rectangle draws nothing, while the logical one takes up room. Its top is
      // measured from the baseline, negative upwards: a top of -14 px and a height of 20 px reach
      // 6 px below the baseline.
      PangoRectangle ink_rect{0, 0, 0, 0};
      PangoRectangle logical{0, s.a, s.b, s.c};
      return pango_attr_shape_new(&ink_rect, &logical);
    }
  }
  return nullptr;
}

// Paragraphs from this length are laid out in pieces. A piece ends at the first line that
// starts past an anchor found by the content around it, at least kMinPiece units on; content
// decides it, so the pieces after an edit start where the same text started before.
constexpr std::int32_t kPiecedFrom = 16384;
constexpr std::int32_t kMinPiece = 2048;
constexpr std::int32_t kMaxPiece = 4096;
constexpr std::int32_t kAnchorWindow = 16;
constexpr std::int32_t kSlack = 512;  // laid out past the anchor to find the next line start
constexpr std::size_t kKeptPieces = 192;

// Atomic because the testing hook may change it while other threads lay out text; lay_out reads it
// each time it runs.
std::atomic<std::int32_t> pieced_from{kPiecedFrom};
std::atomic<std::int64_t> layouts_made{0};

// Returns where the piece starting at from may end. A rest of 4,096 units or less is taken whole.
// Otherwise the first place between 2,048 and 4,095 units on whose preceding 16 units hash to the
// chosen pattern wins, and failing that the place 4,096 units on. The text is longer than that
// here, so no index runs past its end.
std::int32_t anchor_after(const std::u16string& text, std::int32_t from) {
  const auto n = static_cast<std::int32_t>(text.size());
  if (n - from <= kMaxPiece) return n;
  constexpr std::uint32_t kBase = 0x01000193;
  std::uint32_t drop = 1;  // kBase^kAnchorWindow
  for (int i = 0; i < kAnchorWindow; ++i) drop *= kBase;
  std::uint32_t h = 0;
  const std::int32_t first = from + kMinPiece;
  // Fills the window with the 16 units before the first candidate, offsets from + 2,032 to from +
  // 2,047, so that h covers exactly the units before a whenever the loop below tests it.
  for (std::int32_t i = first - kAnchorWindow; i < first; ++i) h = h * kBase + text[i];
  for (std::int32_t a = first; a < from + kMaxPiece; ++a) {
    if (((h * 0x9E3779B1u) >> 22) == 0) return a;  // one place in 1,024
    // Slides the window by one unit: the multiplication raises the oldest unit's factor to
    // kBase^16, which is drop, so subtracting that product removes it. Unsigned arithmetic wraps,
    // so the result equals a hash computed afresh.
    h = h * kBase + text[a] - drop * text[a - kAnchorWindow];
  }
  return from + kMaxPiece;
}

// Laid-out pieces by their content; a piece no layout holds any more is dropped, oldest first,
// once more than kKeptPieces are kept.
struct PieceCache {
  struct Entry {
    // The cache owns one reference of its own, apart from those of the TextLayouts that use the
    // piece.
    PangoLayout* layout = nullptr;
    std::uint64_t used = 0;
  };
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  std::uint64_t clock = 0;

  // Returns null on a miss, otherwise a new reference that the caller must release. The reference
  // is taken under the lock, so keep cannot drop the piece in between.
  PangoLayout* find(const std::string& key) {
    std::lock_guard lock(mutex);
    auto it = entries.find(key);
    if (it == entries.end()) return nullptr;
    it->second.used = ++clock;
    return PANGO_LAYOUT(g_object_ref(it->second.layout));
  }
  void keep(std::string key, PangoLayout* layout) {
    std::lock_guard lock(mutex);
    // Another thread may have stored the same content since the caller's find missed. The first
    // entry then stays, and the caller goes on using its own equal layout.
    auto [it, fresh] = entries.try_emplace(std::move(key));
    if (!fresh) return;
    it->second = {PANGO_LAYOUT(g_object_ref(layout)), ++clock};
    if (entries.size() <= kKeptPieces) return;
    std::vector<std::pair<std::uint64_t, std::string>> unused;
    // A count of 1 means that only the cache holds the layout. The entry just added is held by its
    // caller too, so it survives. Keys are copied because erasing an entry would leave a reference
    // to its key dangling.
    for (const auto& [k, e] : entries)
      if (G_OBJECT(e.layout)->ref_count == 1) unused.emplace_back(e.used, k);
    std::sort(unused.begin(), unused.end());
    // Goes below the limit so that the scan does not run on each new piece: with 193 entries, up
    // to 49 go and 144 stay. Pieces in use are not dropped, so the cache can exceed kKeptPieces.
    for (std::size_t i = 0; i < unused.size() && entries.size() > kKeptPieces * 3 / 4; ++i) {
      auto gone = entries.find(unused[i].second);
      g_object_unref(gone->second.layout);
      entries.erase(gone);
    }
  }
  // Layouts that a TextLayout still uses survive through that layout's own references.
  void clear() {
    std::lock_guard lock(mutex);
    for (auto& [k, e] : entries) g_object_unref(e.layout);
    entries.clear();
  }
};

PieceCache& piece_cache() {
  // Not deleted at exit, so calls made while other static objects are being destroyed still find
  // it alive.
  static PieceCache* cache = new PieceCache();
  return *cache;
}

// Raw bytes of fixed width, so numbers in a key need no separators; the key is only compared
// within the process.
void append_int(std::string& key, int v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); }

}  // namespace

// What is needed to make layouts again: text, attribute specs, a context reference and the font. A
// pieced paragraph keeps it, because a new width needs new pieces; a paragraph with a single
// layout drops it.
struct TextLayout::Shaping {
  std::string utf8;
  std::vector<AttrSpec> attrs;
  PangoContext* context = nullptr;
  PangoFontDescription* font = nullptr;
  std::string font_name;
  ~Shaping() {
    if (font) pango_font_description_free(font);
    if (context) g_object_unref(context);
  }

  // What decides the layout of units [from, to) at `width` Pango units: the text, its clipped
  // attributes and the fonts.
  std::string key(const TextLayout& tl, std::int32_t from_unit, std::int32_t to_unit,
                  int width) const {
    const int from = tl.byte_of_[static_cast<std::size_t>(from_unit)];
    const int to = tl.byte_of_[static_cast<std::size_t>(to_unit)];
    std::string key;
    key.reserve(static_cast<std::size_t>(to - from) * 2 + font_name.size() + 32);
    // Keeps apart pieces from different contexts. A cached layout holds a reference to its
    // context, so the address cannot be reused by another context while the entry exists.
    key.append(reinterpret_cast<const char*>(&context), sizeof context);
    key.append(font_name).push_back('\0');
    append_int(key, width);
    // With the length in front, text bytes cannot be mistaken for the attributes that follow them.
    append_int(key, to - from);
    key.append(utf8, static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    for (const AttrSpec& spec : attrs) {
      const int s = std::max(spec.start, from), e = std::min(spec.end, to);
      if (s >= e) continue;
      key.push_back(static_cast<char>(spec.kind));
      // Positions count from the piece's start, so the same text elsewhere gives the same key: a
      // spec over bytes 5,010 to 5,020 in a piece that starts at byte 5,000 is stored as 10 and
      // 20.
      for (int v : {spec.a, spec.b, spec.c, s - from, e - from}) append_int(key, v);
      key.append(spec.family).push_back('\0');
    }
    return key;
  }

  // The layout of units [from, to) at `width` Pango units, with the attributes clipped to them.
  PangoLayout* make(const TextLayout& tl, std::int32_t from_unit, std::int32_t to_unit,
                    int width) const {
    const int from = tl.byte_of_[static_cast<std::size_t>(from_unit)];
    const int to = tl.byte_of_[static_cast<std::size_t>(to_unit)];
    PangoAttrList* list = pango_attr_list_new();
    // Takes byte positions of the whole text and shifts them to the piece; the list then owns the
    // attribute.
    auto insert = [&](PangoAttribute* attr, int s, int e) {
      attr->start_index = static_cast<guint>(s - from);
      attr->end_index = static_cast<guint>(e - from);
      pango_attr_list_insert(list, attr);
    };
    for (const AttrSpec& spec : attrs) {
      const int s = std::max(spec.start, from), e = std::min(spec.end, to);
      if (s < e) insert(make_attr(spec), s, e);
    }
    // Counted from where this layout's text starts, so that they follow the text it holds.
    const std::u16string& text = tl.text_;
    // Each turn handles one stretch and steps over the white space that ends it. For 300 "[" the
    // cuts fall at 16, 32 and so on up to 288, and the last 12 units form the final item without
    // an attribute of their own. Where a cut is refused, the piece grows until the next plain
    // edge.
    for (std::int32_t i = from_unit; i < to_unit;) {
      std::int32_t end = i;
      while (end < to_unit && !u_isUWhiteSpace(text[static_cast<std::size_t>(end)])) ++end;
      if (end - i > kLongStretch)
        for (std::int32_t cut = i, k = i + kStretchPiece; k < end; ++k)
          if (k - cut >= kStretchPiece && plain_grapheme_edge(text[static_cast<std::size_t>(k) - 1],
                                                              text[static_cast<std::size_t>(k)])) {
            insert(pango_attr_letter_spacing_new(0), tl.byte_of_[static_cast<std::size_t>(cut)],
                   tl.byte_of_[static_cast<std::size_t>(k)]);
            cut = k;
          }
      i = end + 1;
    }
    // The caller owns the returned reference. Nothing is wrapped yet: Pango does that when the
    // lines are first read.
    PangoLayout* layout = pango_layout_new(context);
    ++layouts_made;
    pango_layout_set_font_description(layout, font);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_width(layout, width);
    PangoTabArray* tabs =
        pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, static_cast<int>(kTabStop));
    pango_layout_set_tabs(layout, tabs);
    pango_tab_array_free(tabs);
    pango_layout_set_text(layout, utf8.data() + from, to - from);
    pango_layout_set_attributes(layout, list);
    pango_attr_list_unref(list);
    return layout;
  }
};

void TextLayout::set_pieced_from_for_testing(std::int32_t units) {
  // Zero or a negative number restores the default. Existing layouts do not change by this call.
  pieced_from = units > 0 ? units : kPiecedFrom;
}
std::int64_t TextLayout::pango_layouts_made_for_testing() { return layouts_made; }
void TextLayout::forget_pieces() { piece_cache().clear(); }

std::unique_ptr<TextLayout> TextLayout::create(const LayoutItem& item, double width,
                                               const ItemFont& font, const Theme& theme,
                                               const FontContext* fonts) {
  std::unique_ptr<TextLayout> tl(new TextLayout());
  tl->text_ = item.text;
  // At least 1, because Pango reads a width of -1 as no wrapping at all.
  tl->max_width_ = std::max(width, 1.0);
  tl->font_size_ = font.size;
  tl->first_indent_ = item.first_indent - item.indent;
  tl->code_line_ = item.code;
  const double f = theme.line_spacing;
  // Spacing above 1 adds whole pixels: a line height of 20 at spacing 1.5 becomes 20 + round(10) =
  // 30. Spacing of 1 or less leaves the height as it is.
  tl->line_height_ =
      f > 1 ? font.line_height + std::round((f - 1) * font.line_height) : font.line_height;
  tl->baseline_ = font.glyph_size;

  const auto n = static_cast<std::int32_t>(tl->text_.size());
  const bool styled = !item.code && n > 0;
  // Runs may reach outside the text; clamping keeps them within the byte map, and the loops skip
  // those left empty.
  auto clamped = [n](const InlineRun& r) {
    return std::pair{std::clamp(r.start, 0, n), std::clamp(r.end, 0, n)};
  };

  // Pango's text: UTF-8, with a word joiner after each link for its icon's room.
  std::set<std::int32_t> joiners;
  if (styled)
    for (const auto& r : item.runs) {
      auto [s, e] = clamped(r);
      if (is_link(r.kind) && s < e) {
        joiners.insert(e);
        tl->link_ends_.push_back(e);
      }
      if (r.kind == InlineKind::code && s < e) tl->code_ranges_.emplace_back(s, e);
    }
  auto shaping = std::make_shared<Shaping>();
  std::string& utf8 = shaping->utf8;
  utf8.reserve(tl->text_.size() + 8);
  tl->byte_of_.assign(static_cast<std::size_t>(n) + 1, 0);
  std::vector<int> joiner_bytes;
  std::set<std::int32_t> placed;  // link ends that got their joiner (none inside a pair)
  for (std::int32_t i = 0; i <= n;) {
    // The joiner goes in before the byte position of i is recorded, so a link's end maps to the
    // byte after it. For a link "ab" at 0 to 2, the joiner takes bytes 2 to 4 and byte_of_[2] is
    // 5; range_bytes takes 3 off again to get 0 to 2.
    if (joiners.count(i)) {
      joiner_bytes.push_back(static_cast<int>(utf8.size()));
      placed.insert(i);
      core::append_utf8(utf8, kWordJoiner);
    }
    tl->byte_of_[static_cast<std::size_t>(i)] = static_cast<int>(utf8.size());
    if (i == n) break;
    const char16_t u = tl->text_[static_cast<std::size_t>(i)];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && tl->text_[i + 1] >= 0xDC00 &&
        tl->text_[i + 1] <= 0xDFFF) {
      // Both halves of a pair map to the first byte of its four-byte character, so a position
      // inside the pair still gives Pango a valid character index.
      tl->byte_of_[static_cast<std::size_t>(i) + 1] = static_cast<int>(utf8.size());
      core::append_utf8(utf8,
                        0x10000 + ((char32_t(u) - 0xD800) << 10) + (tl->text_[i + 1] - 0xDC00));
      i += 2;
      continue;
    }
    // A zero unit would end the text for code that scans up to the terminator, and a lone
    // surrogate has no valid UTF-8 form; both become the replacement character, so offsets still
    // match one unit each.
    core::append_utf8(utf8,
                      (u == 0 || (u >= 0xD800 && u <= 0xDFFF)) ? char32_t{0xFFFD} : char32_t{u});
    ++i;
  }
  // Each byte maps to the offset at or after it: a joiner's bytes belong to its link's end.
  tl->offset_of_byte_.assign(utf8.size() + 1, -1);
  // Where two offsets share a byte, as in a surrogate pair, the lower one is kept.
  for (std::int32_t i = 0; i <= n; ++i) {
    auto& slot = tl->offset_of_byte_[static_cast<std::size_t>(tl->byte_of_[i])];
    if (slot < 0) slot = i;
  }
  // Runs backwards so that bytes left open take the next known offset. In the example of the link
  // "ab", bytes 0 and 1 give offsets 0 and 1, and bytes 2 to 5 all give 2.
  for (std::int32_t b = static_cast<std::int32_t>(utf8.size()), next = n; b >= 0; --b) {
    auto& slot = tl->offset_of_byte_[static_cast<std::size_t>(b)];
    if (slot < 0)
      slot = next;
    else
      next = slot;
  }

  const FontContext* context = fonts ? fonts : &font_context();
  // Without a Pango context the layout stays without pieces, and the queries return 0 or empty
  // results.
  if (!context->context()) return tl;
  shaping->context = PANGO_CONTEXT(g_object_ref(context->context()));

  PangoFontDescription* base = weighted(font.weight, false);
  const std::string family =
      to_utf8(font.family.empty() ? context->default_family()
                                  : (font.family == u"System" ? u"Segoe UI" : font.family));
  pango_font_description_set_family(base, family.c_str());
  pango_font_description_set_absolute_size(base, font.size * PANGO_SCALE);
  shaping->font = base;
  // The text form of the description stands for the base font in the cache keys, where the
  // description's address would say nothing about its content.
  char* font_name = pango_font_description_to_string(base);
  shaping->font_name = font_name;
  g_free(font_name);

  std::vector<AttrSpec>& attrs = shaping->attrs;
  auto add = [&attrs](AttrSpec spec, int start, int end) {
    spec.start = start;
    spec.end = end;
    attrs.push_back(std::move(spec));
  };
  // Added first and over the whole text, so that the code, link and tag inks added later win where
  // they overlap it.
  add({AttrSpec::ink, static_cast<int>(Ink::body)}, 0, static_cast<int>(utf8.size()));
  auto bytes = [&](std::int32_t s, std::int32_t e) {
    return std::pair{tl->byte_of_[s], tl->byte_of_[e]};
  };
  // A link's range stops before its joiner, which is shaped alone.
  auto range_bytes = [&](std::int32_t s, std::int32_t e) {
    auto [bs, be] = bytes(s, e);
    if (placed.count(e)) be -= 3;  // U+2060 is three bytes
    return std::pair{bs, be};
  };

  if (styled) {
    if (theme.has_element_overrides()) {
      for (const auto& r : item.runs) {
        const ElementStyle* style = nullptr;
        if (r.kind == InlineKind::code)
          style = &theme.elements[9];
        else if (r.kind == InlineKind::tag)
          style = &theme.elements[11];
        else if (is_link(r.kind))
          style = &theme.elements[10];
        auto [s, e] = clamped(r);
        if (!style || s >= e) continue;
        auto [bs, be] = range_bytes(s, e);
        if (!style->family.empty()) {
          AttrSpec spec{AttrSpec::face};
          spec.family = to_utf8(style->family == u"System" ? u"Segoe UI" : style->family);
          add(std::move(spec), bs, be);
        }
        if (style->size > 0)
          add({AttrSpec::size, static_cast<int>(std::clamp(style->size, 6.0, 144.0) * PANGO_SCALE)},
              bs, be);
        if (style->weight > 0) add({AttrSpec::font, style->weight, 0}, bs, be);
      }
    }
    // Bold and italic in maximal segments of equal (bold, italic).
    // Counted by run starts and ends: nested runs (40,000 "*") stay linear.
    std::vector<std::int32_t> bold_delta(static_cast<std::size_t>(n) + 1, 0);
    std::vector<std::int32_t> italic_delta(static_cast<std::size_t>(n) + 1, 0);
    for (const auto& r : item.runs) {
      auto [s, e] = clamped(r);
      if (s >= e) continue;
      auto* delta = r.kind == InlineKind::bold     ? &bold_delta
                    : r.kind == InlineKind::italic ? &italic_delta
                                                   : nullptr;
      if (!delta) continue;
      // Each run adds 1 at its start and takes 1 off at its end, so the running sum is the number
      // of open runs: bold over 2 to 6 gives a sum above zero at 2, 3, 4 and 5. The extra element
      // holds the end of a run that reaches n.
      ++(*delta)[static_cast<std::size_t>(s)];
      --(*delta)[static_cast<std::size_t>(e)];
    }
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(n), 0);
    for (std::int32_t i = 0, bold = 0, italic = 0; i < n; ++i) {
      bold += bold_delta[static_cast<std::size_t>(i)];
      italic += italic_delta[static_cast<std::size_t>(i)];
      flags[static_cast<std::size_t>(i)] = (bold > 0 ? 1 : 0) | (italic > 0 ? 2 : 0);
    }
    // One font attribute carries weight and slant together, so overlapping bold and italic runs
    // must be merged first; separate attributes would override each other. Flags 3 give the bold
    // weight with italic, flags 2 the normal weight with italic.
    for (std::int32_t i = 0; i < n;) {
      std::int32_t j = i;
      while (j < n && flags[j] == flags[i]) ++j;
      if (flags[i]) {
        auto [bs, be] = bytes(i, j);
        add({AttrSpec::font, (flags[i] & 1) ? font.bold_weight : font.weight, flags[i] & 2}, bs,
            be);
      }
      i = j;
    }
    for (const auto& r : item.runs) {
      auto [s, e] = clamped(r);
      if (s >= e) continue;
      auto [bs, be] = range_bytes(s, e);
      switch (r.kind) {
        case InlineKind::strikethrough: add({AttrSpec::strike}, bs, be); break;
        case InlineKind::code: add({AttrSpec::ink, static_cast<int>(Ink::code)}, bs, be); break;
        case InlineKind::underline: add({AttrSpec::underline}, bs, be); break;
        case InlineKind::link:
        case InlineKind::image:
        case InlineKind::autolink:
          add({AttrSpec::ink, static_cast<int>(Ink::link)}, bs, be);
          add({AttrSpec::underline}, bs, be);
          break;
        case InlineKind::tag: add({AttrSpec::ink, static_cast<int>(Ink::tag)}, bs, be); break;
        case InlineKind::attachment:
          add({AttrSpec::shape, -pango_units(tl->baseline_), pango_units(kInlineBoxWidth),
               pango_units(tl->line_height_)},
              bs, be);
          break;
        default: break;
      }
    }
    // The link icon's room: a square of side s that begins 3 after the link's last glyph and
    // leaves 2 before the next character.
    const double s = std::round(0.8 * font.size);
    // At font size 16 the icon's side is round(12.8) = 13 and the room 18 wide. link_icon_rect
    // computes the same side and the same gap of 3, so the three must change together.
    for (int b : joiner_bytes)
      add({AttrSpec::shape, -pango_units(tl->baseline_), pango_units(s + 5),
           pango_units(tl->line_height_)},
          b, b + 3);
  }
  // Must be set before lay_out, which does no more than clear the metrics when it finds no shaping
  // data.
  tl->shaping_ = std::move(shaping);
  tl->lay_out();
  return tl;
}

TextLayout::~TextLayout() { release_pieces(); }

// Each piece owns one reference to its layout. Pieces that are also cached live on there for later
// layouts.
void TextLayout::release_pieces() {
  for (const Piece& piece : pieces_) g_object_unref(piece.layout);
  pieces_.clear();
}

void TextLayout::lay_out() {
  release_pieces();
  if (!shaping_ || !shaping_->context) return refresh_metrics();
  if (static_cast<std::int32_t>(text_.size()) >= pieced_from) return lay_out_pieces();
  // The line count of 0 is a placeholder: refresh_metrics reads all lines of the last piece and
  // then stores their number.
  pieces_.push_back(
      {shaping_->make(*this, 0, static_cast<std::int32_t>(text_.size()), pango_units(max_width_)),
       0, 0});
  shaping_.reset();  // one layout rewraps itself at a new width
  refresh_metrics();
}

// Each turn lays out the text from one line start to a little past the next anchor, keeps the
// lines before a chosen line, and starts the next piece at that line. Lines beyond it are laid out
// twice but used only from the next piece.
void TextLayout::lay_out_pieces() {
  const auto n = static_cast<std::int32_t>(text_.size());
  const int width = pango_units(max_width_);
  for (std::int32_t from = 0;;) {
    const std::int32_t anchor = anchor_after(text_, from);
    bool last = anchor >= n;
    PangoLayout* layout = nullptr;
    int kept = 0;
    std::int32_t next = n;
    for (;;) {
      const std::int32_t end = last ? n : std::min(n, anchor + kSlack);
      // The width is part of the key, so a resize finds cached pieces only for a width already
      // laid out.
      std::string key = shaping_->key(*this, from, end, width);
      layout = piece_cache().find(key);
      if (!layout) {
        layout = shaping_->make(*this, from, end, width);
        // Wrapped before it is shared: Pango wraps on first use, and a layout found in the
        // cache is only read.
        int count = 0;
        pango_layout_get_log_attrs_readonly(layout, &count);
        piece_cache().keep(std::move(key), layout);
      }
      if (last) break;
      // The piece ends at the first line past the anchor that is followed by another: the
      // layout's last line ends where the piece was cut, not where the paragraph wraps.
      const int base = byte_of_[static_cast<std::size_t>(from)];
      int index = 0;
      for (GSList* l = pango_layout_get_lines_readonly(layout); l && l->next; l = l->next, ++index) {
        const auto* line = static_cast<const PangoLayoutLine*>(l->data);
        const std::int32_t start = offset_of_byte(base + line->start_index);
        // With an anchor at 3,000 and lines starting at 2,950, 3,040 and 3,130, the piece ends
        // before the line at 3,040 and the next piece starts there. Asking for an index above 0
        // makes the piece keep at least one line, because a count of 0 means that no end was
        // found.
        if (index > 0 && start >= anchor) {
          kept = index;
          next = start;
          break;
        }
      }
      if (kept > 0) break;
      g_object_unref(layout);  // no line starts past the anchor: the rest is one piece
      last = true;
    }
    pieces_.push_back({layout, byte_of_[static_cast<std::size_t>(from)], kept});
    if (last) break;
    from = next;
  }
  refresh_metrics();
}

// ---- TextLayout: metrics ---------------------------------------------------------------------

void TextLayout::refresh_metrics() {
  lines_.clear();
  stops_.clear();
  if (pieces_.empty()) return;
  const auto n = static_cast<std::int32_t>(text_.size());
  for (std::size_t k = 0; k < pieces_.size(); ++k) {
    Piece& piece = pieces_[k];
    const bool last_piece = k + 1 == pieces_.size();
    int local = 0;
    for (GSList* l = pango_layout_get_lines_readonly(piece.layout);
         l && (last_piece || local < piece.lines); l = l->next, ++local) {
      const auto* line = static_cast<const PangoLayoutLine*>(l->data);
      // Length and trailing are filled in by the next loop, once the start of the following line
      // is known, which may lie in another piece.
      lines_.push_back({offset_of_byte(piece.byte_start + line->start_index), 0, 0,
                        static_cast<std::int32_t>(k), local});
    }
    piece.lines = local;
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    Line& line = lines_[i];
    const std::int32_t next = i + 1 < lines_.size() ? lines_[i + 1].start : n;
    line.length = std::max(0, next - line.start);
    std::int32_t k = line.start + line.length;
    while (k > line.start && u_isUWhiteSpace(text_[static_cast<std::size_t>(k) - 1])) --k;
    line.trailing = line.start + line.length - k;
  }
  for (std::size_t k = 0; k < pieces_.size(); ++k) {
    const Piece& piece = pieces_[k];
    // In bytes of this piece: the text past it was laid out only to find the line break, and the
    // next piece reports its stops. The last piece has no such limit, marked by -1.
    const int end = k + 1 < pieces_.size() ? pieces_[k + 1].byte_start - piece.byte_start : -1;
    int count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(piece.layout, &count);
    const char* text = pango_layout_get_text(piece.layout);
    const char* p = text;
    // Pango gives one entry per character and one more for the end of the text, so p steps by
    // characters along with c.
    for (int c = 0; c < count; ++c) {
      if (end >= 0 && p - text >= end) break;
      if (attrs[c].is_cursor_position) {
        const std::int32_t offset = offset_of_byte(piece.byte_start + static_cast<int>(p - text));
        // Only growing offsets are added. The positions before and after a link's joiner map to
        // the same offset, so the joiner makes no extra caret stop.
        if (stops_.empty() || stops_.back() < offset) stops_.push_back(offset);
      }
      if (*p == 0) break;
      p = g_utf8_next_char(p);
    }
  }
  // Both ends of the text are stops in any case; for empty text they are the single stop 0.
  if (stops_.empty() || stops_.front() != 0) stops_.insert(stops_.begin(), 0);
  if (stops_.back() != n) stops_.push_back(n);
}

void TextLayout::set_width(double width) {
  max_width_ = std::max(width, 1.0);
  // Shaping data is still there only for a pieced paragraph, whose piece boundaries depend on the
  // width. A single layout just gets the new width and wraps again when refresh_metrics reads its
  // lines.
  if (shaping_) return lay_out();
  if (!pieces_.empty()) pango_layout_set_width(pieces_.front().layout, pango_units(max_width_));
  refresh_metrics();
}

std::int32_t TextLayout::clamp(std::int32_t pos) const {
  return std::clamp(pos, 0, static_cast<std::int32_t>(text_.size()));
}

int TextLayout::byte_of(std::int32_t pos) const {
  return byte_of_[static_cast<std::size_t>(clamp(pos))];
}

std::int32_t TextLayout::offset_of_byte(int byte) const {
  const int last = static_cast<int>(offset_of_byte_.size()) - 1;
  return offset_of_byte_[static_cast<std::size_t>(std::clamp(byte, 0, last))];
}

// Null for a line out of range. The returned line belongs to its layout, so it is valid only until
// the pieces are released or wrapped anew.
PangoLayoutLine* TextLayout::pango_line(int line) const {
  if (line < 0 || line >= static_cast<int>(lines_.size())) return nullptr;
  const Line& l = lines_[static_cast<std::size_t>(line)];
  return pango_layout_get_line_readonly(pieces_[static_cast<std::size_t>(l.piece)].layout, l.local);
}

int TextLayout::line_of(std::int32_t pos) const {
  if (lines_.empty()) return 0;
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].start + lines_[i].length > pos) return static_cast<int>(i);
  return static_cast<int>(lines_.size()) - 1;
}

std::int32_t TextLayout::line_start(int line) const {
  if (line <= 0 || lines_.empty()) return 0;
  const auto n = static_cast<std::int32_t>(text_.size());
  if (line >= static_cast<int>(lines_.size())) return n;
  return std::min(lines_[static_cast<std::size_t>(line)].start, n);
}

std::int32_t TextLayout::line_end(int line) const {
  const auto n = static_cast<std::int32_t>(text_.size());
  if (lines_.empty()) return n;
  const int last = static_cast<int>(lines_.size()) - 1;
  line = std::clamp(line, 0, last);
  // On the last line the caret may stand after trailing white space; on the others the end lies
  // before it, so that the position stays on this line.
  if (line == last) return n;
  const Line& l = lines_[static_cast<std::size_t>(line)];
  return l.start + l.length - l.trailing;
}

// ---- TextLayout: hit tests -------------------------------------------------------------------

double TextLayout::caret_x(std::int32_t pos) const {
  if (pieces_.empty()) return 0;
  pos = clamp(pos);
  const int line = line_of(pos);
  PangoLayoutLine* pl = pango_line(line);
  if (!pl) return 0;
  int x = 0;
  // Pango wants an index within the piece's own text. At a link's end the byte lies after the
  // joiner, so the caret stands beyond the icon's room.
  pango_layout_line_index_to_x(pl, byte_of(pos) - line_base(line), FALSE, &x);
  return pixels(x) + (line == 0 ? first_indent_ : 0);
}

std::int32_t TextLayout::offset_at(double x, double y) const {
  if (pieces_.empty()) return 0;
  const int last = line_count() - 1;
  // Points above the text count as the first line and points below it as the last.
  const int line = std::clamp(static_cast<int>(std::floor(y / line_height_)), 0, last);
  if (line == 0) x -= first_indent_;
  PangoLayoutLine* pl = pango_line(line);
  if (!pl) return 0;
  int index = 0, trailing = 0;
  pango_layout_line_x_to_index(pl, pango_units(x), &index, &trailing);
  // Pango's trailing counts characters of the grapheme; step them in its own text.
  const char* text = pango_layout_get_text(pieces_[lines_[line].piece].layout);
  const char* p = text + index;
  for (int i = 0; i < trailing && *p; ++i) p = g_utf8_next_char(p);
  std::int32_t pos = offset_of_byte(line_base(line) + static_cast<int>(p - text));
  // Without this limit a point right of a wrapped line could give the offset where the next line
  // starts, and the caret would jump down.
  if (line < last) pos = std::min(pos, line_end(line));
  return clamp(pos);
}

std::vector<Rect> TextLayout::range_rects(std::int32_t from, std::int32_t to) const {
  std::vector<Rect> rects;
  if (pieces_.empty() || to <= from) return rects;
  const std::int32_t start = clamp(from);
  const std::int32_t end = std::min(to, static_cast<std::int32_t>(text_.size()));
  for (int i = 0; i < static_cast<int>(lines_.size()); ++i) {
    const Line& l = lines_[static_cast<std::size_t>(i)];
    const std::int32_t a = std::max(start, l.start);
    // Uses the full length with trailing white space, so a range over several lines also covers
    // the spaces at the wraps.
    const std::int32_t b = std::min(end, l.start + l.length);
    if (a >= b) continue;
    PangoLayoutLine* pl = pango_line(i);
    if (!pl) continue;
    // Pango widens a range that reaches past the line to the layout's edge: stop at the line.
    const int line_end_byte = pl->start_index + pl->length;
    const int ba = std::min(byte_of(a) - line_base(i), line_end_byte);
    const int bb = std::min(byte_of(b) - line_base(i), line_end_byte);
    int* ranges = nullptr;
    int count = 0;
    // Text of mixed direction can give several separate stretches for one range. Pango returns
    // them as pairs of start and end in an array that must be freed here.
    pango_layout_line_get_x_ranges(pl, ba, bb, &ranges, &count);
    for (int k = 0; k < count; ++k) {
      const double x0 = pixels(ranges[2 * k]), x1 = pixels(ranges[2 * k + 1]);
      rects.push_back({x0 + (i == 0 ? first_indent_ : 0), i * line_height_, x1 - x0, line_height_});
    }
    g_free(ranges);
  }
  return rects;
}

std::int32_t TextLayout::next_boundary(std::int32_t pos) const {
  const auto n = static_cast<std::int32_t>(text_.size());
  // With stops 0, 1 and 3, the next stop from 1 is 3, so a character of two units is passed in one
  // step. A layout without stops moves by single units up to the end.
  const auto it = std::upper_bound(stops_.begin(), stops_.end(), pos);
  if (it != stops_.end()) return *it;
  return std::min(pos + 1, n);
}

std::int32_t TextLayout::previous_boundary(std::int32_t pos) const {
  const auto n = static_cast<std::int32_t>(text_.size());
  if (stops_.empty() || pos > n) return std::max(pos - 1, 0);
  // Finds the last stop strictly before pos: with stops 0, 1 and 3, both 3 and 2 go to 1.
  const auto it = std::lower_bound(stops_.begin(), stops_.end(), pos);
  return it == stops_.begin() ? 0 : *std::prev(it);
}

Rect TextLayout::link_icon_rect(std::int32_t link_end) const {
  if (pieces_.empty() || link_end <= 0) return {};
  link_end = clamp(link_end);
  if (link_end <= 0) return {};
  const double s = std::round(0.8 * font_size_);
  const int line = line_of(link_end - 1);
  PangoLayoutLine* pl = pango_line(line);
  if (!pl) return {};
  int x0 = 0;
  // Asks for the trailing edge of the link's last character. The position of link_end itself would
  // lie after the joiner, on the far side of the room that the icon is to fill.
  pango_layout_line_index_to_x(pl, byte_of(link_end - 1) - line_base(line), TRUE, &x0);
  return {pixels(x0) + 3 + (line == 0 ? first_indent_ : 0),
          line * line_height_ + (line_height_ - s) / 2, s, s};
}

}  // namespace wren::editor
