// Builds zip packages in memory for the updater's tests.
#pragma once

#include <elf.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/zip_archive.hpp"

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

// The smallest ELF64 file that carries a version note: the note and the section names, with a
// section table naming both.
inline std::string elf_with_version(std::uint32_t major, std::uint32_t minor,
                                    std::uint32_t build) {
  std::string note(sizeof(Elf64_Nhdr), '\0');
  const Elf64_Nhdr header{10, 12, 1};
  std::memcpy(note.data(), &header, sizeof header);
  note += std::string("Wrenfolio\0\0\0", 12);
  const std::uint32_t numbers[3] = {major, minor, build};
  note.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
  const std::string names(".shstrtab\0.note.wrenfolio.version\0", 34);
  std::string elf(sizeof(Elf64_Ehdr), '\0');
  const std::uint64_t note_at = elf.size();
  elf += note;
  const std::uint64_t names_at = elf.size();
  elf += '\0' + names;
  elf.resize((elf.size() + 7) & ~std::size_t{7}, '\0');
  Elf64_Ehdr e{};
  std::memcpy(e.e_ident, ELFMAG, SELFMAG);
  e.e_ident[EI_CLASS] = ELFCLASS64;
  e.e_ident[EI_DATA] = ELFDATA2LSB;
  e.e_ident[EI_VERSION] = EV_CURRENT;
  e.e_type = ET_EXEC;
  e.e_machine = EM_X86_64;
  e.e_version = EV_CURRENT;
  e.e_ehsize = sizeof(Elf64_Ehdr);
  e.e_shoff = elf.size();
  e.e_shentsize = sizeof(Elf64_Shdr);
  e.e_shnum = 3;
  e.e_shstrndx = 2;
  std::memcpy(elf.data(), &e, sizeof e);
  Elf64_Shdr sections[3]{};
  sections[1].sh_name = 11;
  sections[1].sh_type = SHT_NOTE;
  sections[1].sh_offset = note_at;
  sections[1].sh_size = note.size();
  sections[2].sh_name = 1;
  sections[2].sh_type = SHT_STRTAB;
  sections[2].sh_offset = names_at;
  sections[2].sh_size = names.size() + 1;
  elf.append(reinterpret_cast<const char*>(sections), sizeof sections);
  return elf;
}

}  // namespace wrenupdate
