// Prints what the DPI functions answer in a fresh process (the override is read once):
// "<window_dpi> <998 DIPs> <-1 DIP>". Not part of the product.
#include <cstdio>

#include "shell/base/window_dpi.hpp"

int main() {
  std::printf("%d %d %d\n", wren::window_dpi(nullptr), wren::dips_to_pixels(nullptr, 998),
              wren::dips_to_pixels(nullptr, -1));
  return 0;
}
