// The program log's lines as a test reads them back, without their time stamps.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "support/data_folder.hpp"

namespace wren::testing {

inline std::vector<std::string> log_lines(const ScopedDataFolder& data) {
  std::string text = read_bytes(data.log_file());
  std::vector<std::string> lines;
  static const std::regex record(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  (.*)\r\n)");
  for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it)
    lines.push_back((*it)[1]);
  return lines;
}

}  // namespace wren::testing
