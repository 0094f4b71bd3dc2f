// Text is tested by geometry (advances, ink present or absent), never by glyph pixels.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gfx/canvas.hpp"
#include "gfx/font.hpp"
#include "pixels.hpp"

namespace {

using namespace wren::gfx;
using wren::testing::ink;

// Null when the font is not installed; the first test asserts on that with a hint.
TypefacePtr inter() { return FontManager::shared().match("Inter", 400, false); }

// Ink of `text` drawn at (10, 40) on a 400 × 60 surface.
long ink_of(const std::string& text, const Font& font) {
  auto s = Surface::make(400, 60);
  s->canvas().draw_simple_text(text, 10, 40, font, Paint(0xFF000000));
  return ink(*s, 0, 0, 400, 60);
}

TEST(GfxFont, MatchFindsInstalledFamiliesOnly) {
  ASSERT_TRUE(inter()) << "fonts-inter-variable is needed";
  EXPECT_EQ(inter()->family(), "Inter");
  // Family names match whatever their case, and the face reports its own spelling.
  EXPECT_EQ(FontManager::shared().match("inter", 400, false)->family(), "Inter");
  // An unknown family gives null, not a substitute, so that a caller can tell the two apart.
  EXPECT_EQ(FontManager::shared().match("Segoe UI Nowhere", 400, false), nullptr);
  EXPECT_TRUE(FontManager::shared().default_typeface(700, false));
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  TypefacePtr file = FontManager::shared().from_file(dejavu, 0);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->family(), "DejaVu Sans");
  std::ifstream in(dejavu, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TypefacePtr data = FontManager::shared().from_data(bytes, 0);
  ASSERT_TRUE(data);
  // The same font loaded by path and from memory has to measure exactly alike.
  EXPECT_EQ(Font(data, 20).measure_text("Wrenfolio"), Font(file, 20).measure_text("Wrenfolio"));
  EXPECT_EQ(FontManager::shared().from_file(dejavu, 7), nullptr);  // no such face
  EXPECT_EQ(FontManager::shared().from_file("/nonexistent/font.ttf", 0), nullptr);
  EXPECT_EQ(FontManager::shared().from_data("not a font", 0), nullptr);
  EXPECT_FALSE(FontManager::shared().add_font_file("/nonexistent/font.ttf"));
}

TEST(GfxFont, AdvancesAreFractionalAndScaleWithSize) {
  Font f(inter(), 10);
  float ten = f.measure_text("Wrenfolio notes");
  // The size is a plain field that may change between calls, so no measurement may be kept in the
  // font without regard to it.
  f.size = 20;
  // Advances rounded to whole pixels would miss this tolerance.
  EXPECT_NEAR(f.measure_text("Wrenfolio notes"), 2 * ten, 1e-3);
  EXPECT_NEAR(f.measure_text("ab"), f.measure_text("a") + f.measure_text("b"), 1e-4);
  EXPECT_EQ(f.measure_text(""), 0);
  // A zoom through many sizes: old scaled faces are dropped, nothing changes for their users.
  const float at_20 = f.measure_text("Wrenfolio notes");
  // Goes through 200 sizes from 8 to 57.75, enough to push the face scaled for size 20 out of a
  // bounded cache.
  for (int i = 0; i < 200; ++i) Font(inter(), 8 + i * 0.25f).measure_text("zoom");
  EXPECT_EQ(f.measure_text("Wrenfolio notes"), at_20);
  FontMetrics m = f.metrics();
  // Negative because y grows downwards and the ascent is measured from the baseline.
  EXPECT_LT(m.ascent, -10);
  EXPECT_GT(m.descent, 2);
  EXPECT_GE(m.leading, 0);
  // The default typeface stands in for none.
  Font plain;
  plain.size = 20;
  EXPECT_GT(plain.measure_text("abc"), 10);
}

// Covers the ways a face can be altered: a variable weight changes both advances and ink, while
// emboldening and skewing change the drawing and leave the advances alone, so a layout stays
// valid.
TEST(GfxFont, VariationsEmboldeningAndSkew) {
  Font light(inter()->with_variations({FontVariation("wght", 100)}), 40);
  Font black(inter()->with_variations({FontVariation("wght", 900)}), 40);
  EXPECT_GT(black.measure_text("Wrenfolio"), light.measure_text("Wrenfolio") + 5);
  EXPECT_GT(ink_of("Wrenfolio", black), ink_of("Wrenfolio", light) * 2);
  EXPECT_EQ(FontManager::shared().match("Inter", 900, false)->family(), "Inter");
  EXPECT_GT(Font(FontManager::shared().match("Inter", 900, false), 40).measure_text("Wrenfolio"),
            Font(inter(), 40).measure_text("Wrenfolio"));

  Font regular(inter(), 30);
  Font bold = regular;
  bold.embolden = true;
  EXPECT_EQ(bold.measure_text("Hello"), regular.measure_text("Hello"));
  // Asks for over 10 % more ink, in integer arithmetic.
  EXPECT_GT(ink_of("Hello", bold), ink_of("Hello", regular) * 11 / 10);

  // A skewed "l" leans right: its ink near the top lies right of its ink near the baseline.
  Font skewed = regular;
  skewed.skew_x = -0.25f;
  auto s = Surface::make(100, 60);
  s->canvas().draw_simple_text("l", 20, 50, skewed, Paint(0xFF000000));
  // The average x of a pixel row, weighted by alpha, which sits in the top eight bits. A row
  // without ink gives 0 instead of a division by zero.
  auto centre = [&](int y) {
    long sum = 0, weight = 0;
    for (int x = 0; x < 100; ++x) {
      long a = wren::testing::pixel(*s, x, y) >> 24;
      sum += a * x, weight += a;
    }
    return weight ? static_cast<double>(sum) / weight : 0.0;
  };
  // The baseline is at 50. A skew of a quarter moves row 30, 20 px above it, by 5 px and row 48 by
  // half a pixel, a difference of 4.5, so asking for 3 leaves room for antialiasing.
  EXPECT_GT(centre(30), centre(48) + 3);
  EXPECT_EQ(skewed.measure_text("l"), regular.measure_text("l"));
}

TEST(GfxFont, MissingCharactersFallBackWithInk) {
  Font f(inter(), 30);
  // Glyph 0 means that the face lacks the character. Measuring and drawing still work below,
  // because the font goes on to a fallback face.
  EXPECT_EQ(inter()->glyph_for(U'\u05D0'), 0u);  // Inter has no Hebrew
  EXPECT_GT(f.measure_text("\xD7\x90"), 5);       // alef
  EXPECT_GT(ink_of("\xD7\x90", f), 1000);
  EXPECT_TRUE(FontManager::shared().fallback_for(U'\u05D0'));
  EXPECT_EQ(FontManager::shared().fallback_for(0x10FFFD), nullptr);  // private use: nobody
}

// Decoding here is more lenient than widen(): an encoded surrogate such as ED A0 80 becomes one
// U+FFFD, not three. An overlong C0 80 still gives one per byte.
TEST(GfxFont, IllFormedUtf8DrawsReplacementCharacters) {
  struct Case {
    const char* bytes;
    std::u32string decoded;
  } cases[] = {
      {"a\xC3", U"a\uFFFD"},                      // cut sequence
      {"\xED\xA0\x80", U"\uFFFD"},                // an encoded surrogate, one character
      {"\xED\xA0\x80\xED\xB0\x80", U"\uFFFD\uFFFD"},
      {"\xC0\x80", U"\uFFFD\uFFFD"},              // overlong
      {"\xF0\x9F\x98", U"\uFFFD"},                // cut four-byte sequence
      {"\xF0\x9F\x98\x80z", U"\U0001F600z"},
      {"\xFF\xE2\x82\xAC", U"\uFFFD\u20AC"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_utf8_lenient(c.bytes), c.decoded) << c.bytes;

  Font f(inter(), 30);
  // The ill-formed bytes must be as wide as a genuine U+FFFD, given here as valid UTF-8.
  EXPECT_EQ(f.measure_text("\xED\xA0\x80"), f.measure_text("\xEF\xBF\xBD"));
  EXPECT_GT(f.measure_text("\xED\xA0\x80"), 5);
  EXPECT_GT(ink_of("\xED\xA0\x80", f), 1000);
}

TEST(GfxFont, TextSitsOnItsBaseline) {
  Font f(inter(), 30);
  auto s = Surface::make(300, 80);
  s->canvas().draw_simple_text("HHHH", 20.5f, 50, f, Paint(0xFF000000));
  // The rectangle is given as left, top, right, bottom. Starting at 52 and not 50 leaves room for
  // antialiased edges.
  EXPECT_EQ(ink(*s, 0, 52, 300, 80), 0);  // nothing below the baseline for capitals
  // The ascent is negative, so this band reaches from a little below the top of the line down to
  // the baseline.
  EXPECT_GT(ink(*s, 0, 50 + static_cast<int>(f.metrics().ascent) + 4, 300, 50), 1000);
  EXPECT_EQ(ink(*s, 0, 0, 19, 80), 0);
  // The pen ends at the start plus the advance; two more pixels allow for rounding and soft edges.
  int right = static_cast<int>(20.5f + f.measure_text("HHHH")) + 2;
  EXPECT_EQ(ink(*s, right, 0, 300, 80), 0);
}

TEST(GfxFont, TypefacesAreSharedAcrossThreads) {
  // Thumbnails draw on the store's worker while the window draws: same faces, same caches.
  TypefacePtr face = inter();
  // Taken before the threads start, as the value each of them has to reproduce. The alef is
  // missing from Inter, so the fallback lookup is shared between the threads too.
  const float expected = Font(face, 18).measure_text("Wrenfolio \xD7\x90 \xE2\x82\xAC");
  std::vector<std::thread> threads;
  // One counter per thread and no resizing, so the threads write to separate elements and need no
  // lock. They are read only after the joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto s = Surface::make(200, 40);
      for (int i = 0; i < 50; ++i) {
        Font f(face, 18);
        // Alternates between two kinds of glyphs from the same face. The advances must not differ,
        // so `expected` holds for both.
        f.embolden = i % 2;
        if (f.measure_text("Wrenfolio \xD7\x90 \xE2\x82\xAC") != expected) ++wrong[t];
        s->canvas().draw_simple_text("Wrenfolio \xD7\x90", 5, 30, f, Paint(0xFF000000));
        // Each thread asks for a weight of its own, 300 to 600, so that new variations are made
        // while the others use the shared face.
        Font other(face->with_variations({FontVariation("wght", 300.0f + 100 * t)}), 18);
        other.measure_text("notes");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(GfxFont, PangoFontsDrawWithTheirOwnScaledFont) {
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  // "20px" is an absolute size; in points the result would depend on the resolution.
  PangoFontDescription* desc = pango_font_description_from_string("Inter 20px");
  PangoFont* pf = pango_font_map_load_font(map, context, desc);
  ASSERT_TRUE(pf);
  Font f = Font::from_pango_font(pf);
  EXPECT_NEAR(f.size, 20, 0.5);
  EXPECT_LT(f.metrics().ascent, -10);
  EXPECT_GT(f.measure_text("Wrenfolio"), 40);
  auto s = Surface::make(200, 40);
  PangoGlyphString* glyphs = pango_glyph_string_new();
  // Zeroed except for the font, which is all that shaping these two Latin letters is given.
  PangoAnalysis analysis{};
  analysis.font = pf;
  pango_shape("Hi", 2, &analysis, glyphs);
  std::vector<std::uint32_t> ids;
  std::vector<Point> at;
  float x = 10;
  for (int i = 0; i < glyphs->num_glyphs; ++i) {
    ids.push_back(glyphs->glyphs[i].glyph);
    at.push_back({x, 30});
    // Pango measures in units of 1/PANGO_SCALE pixel, while the canvas takes pixels.
    x += glyphs->glyphs[i].geometry.width / static_cast<float>(PANGO_SCALE);
  }
  s->canvas().draw_glyphs(f, ids, at, Paint(0xFF000000));
  EXPECT_GT(ink(*s, 0, 0, 200, 40), 1000);
  pango_glyph_string_free(glyphs);
  g_object_unref(pf);
  pango_font_description_free(desc);
  g_object_unref(context);
  g_object_unref(map);
  // A null font is accepted and gives a usable font that does not count as coming from Pango.
  Font none = Font::from_pango_font(nullptr);  // the default font
  EXPECT_FALSE(none.from_pango());
  EXPECT_GT(none.measure_text("Wrenfolio"), 40);
}

}  // namespace
