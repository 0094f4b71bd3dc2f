// The members of a written document package: names in archive order and bytes by name.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/note_zip.hpp"

namespace wren::testing {

struct ZipMembers {
  std::vector<std::string> names;  // in archive order
  wren::core::MemberMap bytes;
};

inline ZipMembers zip_members(const std::string& zip) {
  ZipMembers m;
  auto read = wren::core::read_package_zip(zip);
  EXPECT_TRUE(read.ok()) << read.error();
  if (!read.ok()) return m;
  m.bytes = std::move(read).value();
  for (std::string_view name : wren::core::raw_zip_entry_names(zip, m.bytes.size()))
    m.names.emplace_back(name);
  return m;
}

}  // namespace wren::testing
