// Every call in the program that writes a note, found in its sources: each goes through the one
// save path (notes/note_saves.cpp), so a failed save is kept, told and retried the same way
// wherever it comes from. A new writer that bypasses it fails here by file and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The places allowed to write a note themselves, each with its reason.
const char* const kAllowed[][2] = {
    {"src/notes/note_saves.cpp", "the one save path"},
    {"src/core/store/", "the store itself"},
    {"src/app/open_files.cpp", "a file opened from outside becomes a new note; the file stays"},
    {"src/mainview/main_view_web.cpp", "the measured heights of web blocks: a cache, no words"},
};

bool allowed(const std::string& file) {
  for (const auto& [place, why] : kAllowed)
    if (file.rfind(place, 0) == 0) return true;
  return false;
}

TEST(NoteWriters, EveryCallThatWritesANoteGoesThroughTheOneSavePath) {
  const fs::path root = WREN_SOURCE_ROOT;
  // A store's save (with its mode), import, heights or note.json written directly.
  const std::regex writes(
      R"((\bstore\w*|\bStore\w*|\)|\])\s*(->|\.)\s*(save|import_package|save_heights)\s*\()"
      R"(|\bsave\s*\(\s*std::move\s*\(|\b(write_note_json_in|save_package)\s*\()");
  std::vector<std::string> found, bypassing;
  for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    const std::string file = fs::relative(entry.path(), root).generic_string();
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::size_t code_end = line.find("//");
      const std::string code = line.substr(0, code_end);
      if (code.find("save") == std::string::npos && code.find("import_package") == std::string::npos &&
          code.find("write_note_json_in") == std::string::npos)
        continue;
      if (!std::regex_search(code, writes)) continue;
      const std::string where = file + ":" + std::to_string(number) + ": " + line;
      found.push_back(where);
      if (!allowed(file)) bypassing.push_back(where);
    }
  }
  std::string listed;
  for (const std::string& where : found) listed += "  " + where + "\n";
  std::printf("calls that write a note:\n%s", listed.c_str());
  EXPECT_FALSE(found.empty());  // the scan itself works: the one path is found
  std::string bad;
  for (const std::string& where : bypassing) bad += "  " + where + "\n";
  EXPECT_TRUE(bypassing.empty()) << "notes written outside the one save path:\n" << bad;
}

}  // namespace
