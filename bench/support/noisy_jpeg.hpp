// A JPEG of random noise, which the encoder cannot shrink: a picture of a known, large size.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <random>
#include <string>

namespace wren::bench {

inline std::string noisy_jpeg(int width, int height, unsigned seed, const char* quality) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  std::mt19937 random(seed);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 3; ++x) pixels[y * stride + x] = static_cast<guchar>(random());
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", quality, nullptr);
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

}  // namespace wren::bench
