// The text of one layout item shaped, wrapped and hit-tested with Pango, and the process's font
// set-up it runs on.
//
// - FontContext owns a private fontconfig configuration (the system fonts plus the Nunito Sans
//   files of a fonts folder) and a Pango font map over it; the default configuration, which
//   other threads read, never changes under it.
// - TextLayout keeps Pango's line breaks and x positions but places every line itself: line i's
//   top is i·line_height and its baseline glyph_size below that, whatever heights Pango reports.
//   Offsets are UTF-16 units; Pango's text is UTF-8, so the layout keeps the byte index of each
//   offset and the inverse. Lone surrogates and U+0000 reach Pango as U+FFFD (Pango ends its
//   text at a NUL byte, and notes may hold NULs).
// - A link gets room for its icon from a U+2060 word joiner put after it in Pango's text only,
//   shaped to the icon's width; an attachment's U+FFFC is shaped to a 16-wide box.
// - A layout stores no colours: each range carries one of four ink roles, resolved to colours
//   when drawing.
#pragma once

#include <pango/pango.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "editor/records.hpp"

typedef struct _FcConfig FcConfig;

namespace wren::editor {

class FontContext {
 public:
  // A context over the system fonts plus "NunitoSans.ttf" and "NunitoSans-Italic.ttf" (and the
  // other subsets beside them) of `fonts_folder`, when they exist.
  static std::unique_ptr<FontContext> create(const std::string& fonts_folder);
  ~FontContext();
  FontContext(const FontContext&) = delete;
  FontContext& operator=(const FontContext&) = delete;

  PangoFontMap* font_map() const { return font_map_; }
  PangoContext* context() const { return context_; }
  // "Nunito Sans" when its files loaded and the font map finds the family, else "Segoe UI".
  const std::u16string& default_family() const { return default_family_; }
  const std::string& regular_font_path() const { return regular_path_; }
  const std::string& italic_font_path() const { return italic_path_; }

 private:
  FontContext() = default;
  FcConfig* config_ = nullptr;
  PangoFontMap* font_map_ = nullptr;
  PangoContext* context_ = nullptr;
  std::u16string default_family_;
  std::string regular_path_;
  std::string italic_path_;
};

// The process's context over the fonts folder beside the program; made on first use, kept.
// Within a FontContextScope, that scope's context.
FontContext& font_context();
// A context of its own over the same fonts: Pango's fonts and layouts are not safe beside
// another thread's use of them, so layouts drawn on another thread are made over one of these.
std::unique_ptr<FontContext> own_font_context();

// While one lives, layouts made on this thread use `context` in place of the process's. Scopes
// nest.
class FontContextScope {
 public:
  explicit FontContextScope(FontContext& context);
  ~FontContextScope();
  FontContextScope(const FontContextScope&) = delete;
  FontContextScope& operator=(const FontContextScope&) = delete;

 private:
  FontContext* outer_;
};
// Tests only: drops the process's context so LeakSanitizer sees fontconfig torn down.
void release_font_context();

const std::u16string& default_family();
// The italic or the upright Nunito Sans file; empty when it is missing.
std::string font_file_path(bool italic);
// Empty → the default family; exactly "System" → "Segoe UI"; anything else unchanged.
std::u16string resolve_family(const std::u16string& name);

// The ink role of a range: what colour it is drawn in, chosen when drawing.
enum class Ink : int { body = 0, link = 1, tag = 2, code = 3 };
// The role a Pango run carries; body when it carries none.
Ink ink_of(const PangoItem* item);

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

class TextLayout {
 public:
  // Always returns a layout; one over the process's context unless `fonts` is given.
  static std::unique_ptr<TextLayout> create(const LayoutItem& item, double width,
                                            const ItemFont& font, const Theme& theme,
                                            const FontContext* fonts = nullptr);
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  void set_width(double width);
  void refresh_metrics();

  double height() const { return line_height_ * line_count(); }
  int line_count() const { return lines_.empty() ? 1 : static_cast<int>(lines_.size()); }
  double line_height() const { return line_height_; }
  double baseline() const { return baseline_; }
  double first_line_indent() const { return first_indent_; }
  int line_of(std::int32_t pos) const;
  std::int32_t line_start(int line) const;
  std::int32_t line_end(int line) const;
  double caret_x(std::int32_t pos) const;
  std::int32_t offset_at(double x, double y) const;
  std::vector<Rect> range_rects(std::int32_t from, std::int32_t to) const;
  std::int32_t next_boundary(std::int32_t pos) const;
  std::int32_t previous_boundary(std::int32_t pos) const;
  Rect link_icon_rect(std::int32_t link_end) const;

  const std::u16string& text() const { return text_; }
  const std::vector<std::int32_t>& link_ends() const { return link_ends_; }
  const std::vector<std::pair<std::int32_t, std::int32_t>>& code_ranges() const {
    return code_ranges_;
  }
  bool code_line() const { return code_line_; }
  // The Pango layout of the first piece, which is the whole text unless the paragraph is very
  // long; null without fonts.
  PangoLayout* pango() const { return pieces_.empty() ? nullptr : pieces_.front().layout; }
  int piece_count() const { return static_cast<int>(pieces_.size()); }
  // Lines first through last in order, each with its Pango line and the text of the Pango
  // layout it belongs to.
  template <typename F>
  void for_each_line(int first, int last, F&& f) const {
    last = std::min(last, static_cast<int>(lines_.size()) - 1);
    for (int i = std::max(first, 0); i <= last; ++i)
      f(i, pango_line(i), pango_layout_get_text(pieces_[lines_[i].piece].layout));
  }
  // The byte of Pango's text where `pos` lies.
  int byte_of(std::int32_t pos) const;

  // Tests only: paragraphs from `units` long are laid out in pieces (0 restores the default);
  // the number of Pango layouts made so far; and the pieces kept for reuse dropped.
  static void set_pieced_from_for_testing(std::int32_t units);
  static std::int64_t pango_layouts_made_for_testing();
  static void forget_pieces();

 private:
  struct Line {
    std::int32_t start = 0;
    std::int32_t length = 0;    // next line's start − this start
    std::int32_t trailing = 0;  // final white-space units
    std::int32_t piece = 0;
    std::int32_t local = 0;     // the line's index in its piece
  };
  // A very long paragraph is laid out as pieces that each end at a line start, so that an edit
  // lays out again only the piece it falls in: the others come back from a cache by content.
  struct Piece {
    PangoLayout* layout = nullptr;
    int byte_start = 0;  // in the whole text's bytes
    int lines = 0;       // lines kept; the rest of the piece's layout lies in the next piece
  };
  struct Shaping;
  TextLayout() = default;
  std::int32_t clamp(std::int32_t pos) const;
  std::int32_t offset_of_byte(int byte) const;
  PangoLayoutLine* pango_line(int line) const;
  int line_base(int line) const { return pieces_[lines_[line].piece].byte_start; }
  void lay_out();
  void lay_out_pieces();
  void release_pieces();

  std::vector<Piece> pieces_;
  std::shared_ptr<const Shaping> shaping_;
  std::u16string text_;
  std::vector<int> byte_of_;                  // text length + 1 entries
  std::vector<std::int32_t> offset_of_byte_;  // Pango text's bytes + 1 entries
  double max_width_ = 1;
  double line_height_ = 23;
  double baseline_ = 17;
  double font_size_ = 17;
  double first_indent_ = 0;
  std::vector<Line> lines_;
  std::vector<std::int32_t> stops_;  // cursor positions, ascending, from 0 to the text length
  std::vector<std::int32_t> link_ends_;
  std::vector<std::pair<std::int32_t, std::int32_t>> code_ranges_;
  bool code_line_ = false;
};

}  // namespace wren::editor
