// The thumbnail of a 4000 × 3000 JPEG beside GdkPixbuf doing the same work: decoding at
// natural size, bilinear scaling to the same size and PNG encoding; and, for the price of a
// natural-size decode, GdkPixbuf decoding the JPEG at a reduced scale. Ratios after the runs.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdint>
#include <string>

#include "canvas/thumbnails.hpp"
#include "core/store/thumb_source.hpp"
#include "support/ratio_reporter.hpp"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A photo-like JPEG at quality 90: smooth gradients with some texture, made once.
const std::string& jpeg() {
  // The lambda runs on the first call only. The benchmarks call jpeg() ahead of their loops, so
  // making the picture is never timed, whichever of them runs first.
  static const std::string bytes = [] {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight);
    // Rows may be padded beyond 4000 * 3 bytes, so each row is found through the stride.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    std::uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
      guchar* row = pixels + static_cast<std::size_t>(y) * stride;
      for (int x = 0; x < kWidth; ++x) {
        // The fixed seed gives the same grain on every run; the unsigned arithmetic wraps by
        // definition. The top four bits become a grain of 0 to 15.
        noise = noise * 1664525u + 1013904223u;
        const int grain = static_cast<int>(noise >> 28);
        // The ramp reaches 254 at the right edge, so with grain it can pass 255 and the mask wraps
        // it: 254 + 15 = 269 becomes 13.
        row[x * 3] = static_cast<guchar>((x * 255 / kWidth + grain) & 0xFF);
        row[x * 3 + 1] = static_cast<guchar>((y * 255 / kHeight + grain) & 0xFF);
        // Diagonal bands 32 pixels wide: x + y = 40 gives 40 / 32 = 1, odd, so 200; 70 gives 2, so
        // 60. With grain the most is 215, so no mask is needed.
        row[x * 3 + 2] = static_cast<guchar>(((x + y) / 32 % 2 ? 200 : 60) + grain);
      }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "90", nullptr);
    std::string out(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
  }();
  return bytes;
}

// Frees the encoded bytes itself and returns only their count, which gives the caller a result to
// keep alive. The pixbuf stays the caller's.
std::size_t png_of(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_free(buffer);
  return size;
}

void BM_Thumbnail(benchmark::State& state) {
  const std::string& bytes = jpeg();
  for (auto _ : state) {
    auto png = wrenwin::render_image_thumbnail(bytes);
    if (!png) state.SkipWithError("no thumbnail");
    benchmark::DoNotOptimize(png);
  }
}
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond);

void BM_PixbufDecodeScalePng(benchmark::State& state) {
  const std::string& bytes = jpeg();
  const auto size = wren::core::thumbnail_size(kWidth, kHeight);
  for (auto _ : state) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                            nullptr);
    // Closing tells the loader that no more data follows and lets it finish decoding, so it comes
    // before the pixbuf is fetched.
    gdk_pixbuf_loader_close(loader, nullptr);
    // `full` is borrowed from the loader, so the loader is released only after scaling; `small` is
    // a new object with its own reference to drop.
    GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader);
    GdkPixbuf* small =
        gdk_pixbuf_scale_simple(full, size.width, size.height, GDK_INTERP_BILINEAR);
    benchmark::DoNotOptimize(png_of(small));
    g_object_unref(small);
    g_object_unref(loader);
  }
}
BENCHMARK(BM_PixbufDecodeScalePng)->Unit(benchmark::kMillisecond);

void BM_PixbufDecodeAtScalePng(benchmark::State& state) {
  const std::string& bytes = jpeg();
  const auto size = wren::core::thumbnail_size(kWidth, kHeight);
  for (auto _ : state) {
    // The stream reads `bytes` in place, without a copy or a free function; the static string
    // outlives it.
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(),
                                                               static_cast<gssize>(bytes.size()),
                                                               nullptr);
    // The target size is known before decoding, which lets the JPEG loader decode at a reduced
    // scale. TRUE keeps the proportions, so one side may come out smaller than asked.
    GdkPixbuf* small = gdk_pixbuf_new_from_stream_at_scale(stream, size.width, size.height, TRUE,
                                                           nullptr, nullptr);
    benchmark::DoNotOptimize(png_of(small));
    g_object_unref(small);
    g_object_unref(stream);
  }
}
BENCHMARK(BM_PixbufDecodeAtScalePng)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("thumbnail / GdkPixbuf decode, scale, PNG", "BM_Thumbnail", "BM_PixbufDecodeScalePng",
            2);
    // Has no limit, unlike the ratio above, since the reduced decode does less work than a
    // natural-size one.
    r.ratio("thumbnail / GdkPixbuf decode at scale, PNG (reported)", "BM_Thumbnail",
            "BM_PixbufDecodeAtScalePng");
  });
}
