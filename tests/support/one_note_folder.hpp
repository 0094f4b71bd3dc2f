// A data folder holding one note, beside the same text as a plain file: what a benchmark starts
// the program on, and its reference editor opens.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/store/note_json.hpp"
#include "core/store/note_record.hpp"

namespace wren::testing {

// A new folder under the temporary folder; empty when none could be made.
inline std::filesystem::path make_bench_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wren-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

// <root>/data holds the note `id` with `text`, <root>/note.md the text, <root>/runtime is made.
inline std::filesystem::path make_one_note_folder(const std::string& id, const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path root = make_bench_folder();
  wren::core::NoteMeta meta;
  meta.id = id;
  meta.created = meta.modified = meta.date = 1'700'000'000'000;
  const fs::path folder = root / "data" / "notes" / meta.id;
  fs::create_directories(folder);
  std::ofstream(folder / "note.md", std::ios::binary) << text;
  std::ofstream(folder / "note.json", std::ios::binary) << wren::core::write_note_json(meta);
  std::ofstream(root / "note.md", std::ios::binary) << text;
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);
  return root;
}

}  // namespace wren::testing
