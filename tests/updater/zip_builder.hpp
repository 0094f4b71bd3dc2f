// Builds zip packages in memory for the updater's tests.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/zip_archive.hpp"
#include "updater/version_note.hpp"

namespace wrenupdate {

struct ZipEntry {
  std::string name;
  std::string data;
  // Unix mode bits for the external attributes; 0 leaves libzip's defaults.
  std::uint32_t mode = 0;
  bool dos = false;  // made on a DOS system: no Unix mode at all
  bool stored = false;
};

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  wren::core::ZipWriterScope writer;
  EXPECT_TRUE(writer.start().ok());
  zip_t* za = writer.archive();
  for (const auto& e : entries) {
    zip_source_t* source = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    const zip_int64_t index = zip_file_add(za, e.name.c_str(), source, ZIP_FL_ENC_RAW);
    EXPECT_GE(index, 0) << e.name << ": " << zip_strerror(za);
    if (index < 0) {
      zip_source_free(source);
      continue;
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (e.stored) zip_set_file_compression(za, i, ZIP_CM_STORE, 0);
    if (e.dos)
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_DOS, e.mode);
    else if (e.mode != 0)
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, e.mode << 16);
  }
  auto bytes = writer.finish();
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? bytes.value() : std::string();
}

}  // namespace wrenupdate
