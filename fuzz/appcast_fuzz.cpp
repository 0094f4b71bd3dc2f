// The update feed: any bytes scan to items without a crash, and the version order that
// chooses among them is a consistent order.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "updater/appcast.hpp"

// Parses the input as a feed and checks each item found, then splits the same bytes into two raw
// version strings, so the comparison runs even when no item parses.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wrenupdate;
  const auto feed = wren::fuzz::as_bytes(data, size);
  std::vector<AppcastItem> items;
  wren::fuzz::check(parse_appcast(feed, items) == !items.empty(), "found means not empty");
  for (const auto& item : items) {
    wren::fuzz::check(compare_versions(item.version, item.version) == 0, "a version equals itself");
    // The results must be exact negatives, not just opposite in sign: 2 one way and -1 the other
    // stops the run.
    wren::fuzz::check(compare_versions(item.version, item.short_version) ==
                          -compare_versions(item.short_version, item.version),
                      "the version order is antisymmetric");
    const std::string name = file_name_from_url(item.enclosure_url);
    wren::fuzz::check(!name.empty() && name != "." && name != ".." &&
                          name.find('/') == std::string::npos,
                      "a file name never leaves its folder");
  }
  // The choice is discarded; the call only has to return, also for an empty list.
  choose_item(items, "2", "1.0", "x64", false);
  // Five bytes split into two and three; an empty input compares two empty strings.
  const std::size_t half = feed.size() / 2;
  wren::fuzz::check(compare_versions(feed.substr(0, half), feed.substr(half)) ==
                        -compare_versions(feed.substr(half), feed.substr(0, half)),
                    "the version order is antisymmetric");
  return 0;
}
