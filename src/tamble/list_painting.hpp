// Painting of the two list panes: the note list header, the note rows with their scroll knob,
// the sidebar, the load spinner and the drag badge; the typefaces of these panes, the sidebar's
// text measuring and the text helpers (ellipsis, word wrap, symbols). The painters keep no
// state: they read the models at their presented values every frame. Lengths are DIPs (the
// caller scales the canvas); colours 0xAARRGGBB.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/canvas.hpp"
#include "gfx/font.hpp"
#include "gfx/image.hpp"
#include "tamble/detail_animations.hpp"
#include "tamble/note_list.hpp"
#include "tamble/sidebar.hpp"

namespace wren {
// The folder of the running program; the fonts lie in its "fonts" folder.
std::string fonts_folder();
}  // namespace wren

namespace wren::tamble {

// The faces of the list panes. Without a font manager every face is null and text measures 0.
struct UiFonts {
  gfx::TypefacePtr regular;   // 400
  gfx::TypefacePtr medium;    // 500
  gfx::TypefacePtr semibold;  // 600
  gfx::TypefacePtr fallback;  // the system's sans-serif at normal weight
  bool file_loaded = false;
};

// Built once per process from the font file beside the program.
const UiFonts& ui_fonts();
UiFonts load_ui_fonts(const std::string& font_path, gfx::FontManager* manager);
// The file's bytes, null when it cannot be read (or is unreasonably large).
std::shared_ptr<const std::string> read_font_file(const std::string& path);
// The typeface with its "wght" axis at `weight`; the typeface itself when that fails.
gfx::TypefacePtr with_weight(const gfx::TypefacePtr& typeface, int weight);

gfx::Font ui_font(const gfx::TypefacePtr& typeface, double size);
double measure_text(const gfx::TypefacePtr& typeface, double size, std::string_view utf8);
// The advance width; 0 for a font without a typeface.
double text_width(const gfx::Font& font, std::string_view utf8);
// Descent − ascent + leading; 0 for a font without a typeface.
double line_height(const gfx::Font& font);

std::size_t code_point_count(std::string_view utf8);
// The text cut at whole code points and ended by "…" so that it fits `width`.
std::string ellipsize(const gfx::Font& font, std::string_view utf8, double width);
// At most `max_lines` lines of words wrapped to `width`, the last one ellipsized.
std::vector<std::string> wrap_text_lines(const gfx::Font& font, std::string_view utf8, double width,
                                         int max_lines);
// Draws the text with its line box centred in the band top..top + height.
void draw_text_centered(gfx::Canvas& canvas, const gfx::Font& font, std::string_view utf8, double x,
                        double top, double height, gfx::Color color);

// Channels clamped to 0..1, alpha times `factor`, to 0..255 rounded half away from zero.
gfx::Color to_argb(const anim::Values& rgba, double factor);
gfx::Color to_argb(const Rgba& rgba, double factor);

gfx::Paint stroke_paint(gfx::Color color, double width);
gfx::Path star_path(double x, double y, double s);
void draw_symbol(gfx::Canvas& canvas, std::string_view name, double x, double y, double box,
                 double size, gfx::Color color);

// Measures with the medium face.
class SkiaSidebarMetrics : public SidebarTextMetrics {
 public:
  double text_width(std::string_view utf8, double size) const override;
  double line_height(double size) const override;
};

struct NotesHeaderLayout {
  double title_left = 16;
  double title_right = 0;
  double new_note_x = 0;
  double search_x = 0;
  double buttons_y = 26;
  double field_left = 12;
  double field_right = 0;
  double field_top = 10;
  double field_bottom = 42;
  double clear_x = 0;
  double text_left = 45;
  double text_right = 0;
};

enum class HeaderButton : std::int32_t { none = 0, new_note = 1, search = 2 };

struct NotesHeaderInfo {
  bool dark = false;
  HeaderButton hovered = HeaderButton::none;
  HeaderButton pressed = HeaderButton::none;
  bool focused = false;
  std::int32_t caret = 0;  // UTF-16 index into the search text
  bool caret_shown = false;
  std::u16string placeholder = u"Search";
};

std::array<Rgba, 7> notes_header_palette(bool dark);
NotesHeaderLayout notes_header_layout(const NotesHeaderState& header, double width);
// The caret index in the search text nearest to x.
std::int32_t notes_header_hit(const NotesHeaderState& header, double width, double x);
// Where the chevron's box starts (the title drawn ellipsized before it).
double notes_header_chevron_x(const NotesHeaderState& header, double width);

void paint_notes_header(gfx::Canvas& canvas, const NotesHeaderState& header, double x, double y,
                        double width, const NotesHeaderInfo& info);

// A list without the keyboard draws its selection at this share of the selection colour's
// alpha, so the pane that has the keys is told apart at a glance (the desktop's convention).
inline constexpr double kUnfocusedSelection = 0.45;

// The pane with the keyboard also rings the row the keys act on, in the desktop's focus blue:
// at least 3:1 against the pane, the selection fill beneath it and the unfocused look.
inline constexpr float kFocusRingWidth = 2;
gfx::Color focus_ring_color(bool dark);
// The ring's colour against an opaque `beneath`: the focus blue, or a deep blue where a light
// fill (a selected row in dark colours) would swallow it.
gfx::Color focus_ring_color(bool dark, gfx::Color beneath);
// The contrast ratio of two opaque colours, 1 to 21.
double contrast_ratio(gfx::Color a, gfx::Color b);

using ThumbnailFunction = std::function<std::shared_ptr<const gfx::Image>(const NoteItem&)>;
// `focused`: the list has the keyboard; otherwise its selection is drawn muted.
void paint_note_row(gfx::Canvas& canvas, NoteListController& list, double x, double y, double width,
                    double height, bool dark, const ThumbnailFunction& thumbnail,
                    bool focused = true);

// `focused`: the sidebar has the keyboard; otherwise its selected row is drawn muted (a drop
// target's highlight never is).
void paint_sidebar_row(gfx::Canvas& canvas, const Sidebar& sidebar, double x, double y,
                       double width, double height, double scroll_offset,
                       const SidebarPalette& palette, bool focused = true);

// Sweep start and length in degrees at `phase` seconds.
std::pair<double, double> spinner_arc(double phase);
void paint_spinner(gfx::Canvas& canvas, double cx, double cy, double phase, bool dark);

gfx::Rect drag_badge_rect(double x, double y, std::int64_t count);
void paint_drag_badge(gfx::Canvas& canvas, double x, double y, std::int64_t count, bool dark);

}  // namespace wren::tamble
