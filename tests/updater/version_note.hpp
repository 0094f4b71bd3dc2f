// A minimal program file carrying a version note, for the updater's tests and benchmarks.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace wrenupdate {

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
