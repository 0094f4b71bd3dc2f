// An attachment source for the editor's tests: images, sizes, byte counts, web heights,
// snapshots and live pages set by the test, with every image request recorded.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "editor/layout_engine.hpp"
#include "gfx/image.hpp"

namespace wren::testing {

// Each lookup goes to a public container that the test fills, and a key that is absent gives
// nullopt or null. The containers are independent of each other, so a path may have a size but no
// image, or a key a height but no snapshot.
class TestAttachments : public editor::AttachmentSource {
 public:
  struct Request {
    std::u16string path;
    std::int32_t width, height;
  };
  std::map<std::u16string, Size> sizes;
  std::map<std::u16string, std::shared_ptr<const gfx::Image>> images;
  std::map<std::u16string, std::uint64_t> bytes;
  std::map<std::string, double> web_heights;
  std::map<std::string, std::shared_ptr<const gfx::Image>> snapshots;
  std::vector<std::string> live;
  std::u16string unavailable;  // why web blocks show no page
  // Grows in call order and is not emptied here; a test that looks at one step only has to clear
  // it first.
  std::vector<Request> requests;

  std::optional<Size> image_size(const std::u16string& path) override {
    auto it = sizes.find(path);
    return it == sizes.end() ? std::nullopt : std::optional<Size>(it->second);
  }
  std::shared_ptr<const gfx::Image> image(const std::u16string& path, std::int32_t width,
                                          std::int32_t height) override {
    // Recorded before the lookup, so requests for images that do not exist are kept too. The size
    // asked for does not change which image comes back.
    requests.push_back({path, width, height});
    auto it = images.find(path);
    return it == images.end() ? nullptr : it->second;
  }
  std::optional<std::uint64_t> byte_size(const std::u16string& path) override {
    auto it = bytes.find(path);
    return it == bytes.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
  }
  std::optional<double> web_height(const std::string& key) override {
    auto it = web_heights.find(key);
    return it == web_heights.end() ? std::nullopt : std::optional<double>(it->second);
  }
  std::shared_ptr<const gfx::Image> web_snapshot(const std::string& key) override {
    auto it = snapshots.find(key);
    return it == snapshots.end() ? nullptr : it->second;
  }
  std::u16string web_unavailable() override { return unavailable; }
  bool web_block_live(const std::string& key) override {
    for (const auto& k : live)
      if (k == key) return true;
    return false;
  }
};

// A solid image of one opaque colour.
inline std::shared_ptr<const gfx::Image> solid_image(int width, int height, gfx::Color color) {
  // The cast makes the whole product std::size_t, so it is not computed in int. Each pixel takes
  // four bytes.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    // The bytes go in blue, green, red, alpha order, as adopt_bgra expects. Alpha is 0xFF whatever
    // the colour's own alpha is, which keeps the promise of AlphaType::opaque below.
    px[i] = gfx::color_blue(color);
    px[i + 1] = gfx::color_green(color);
    px[i + 2] = gfx::color_red(color);
    px[i + 3] = 0xFF;
  }
  return gfx::Image::adopt_bgra(std::move(px), width, height, gfx::AlphaType::opaque);
}

}  // namespace wren::testing
