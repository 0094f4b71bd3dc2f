// Every call in the program that writes a note, found in its compiled objects: each goes through
// the one save path (notes/note_saves.cpp), so a failed save is kept, told and retried the same
// way wherever it comes from. A call is found by the function it reaches (the store's save,
// import and heights, a package or note.json written directly), whatever the object it is made
// on is called, and placed by the line tables at the source line that makes it, inlined or not.
// A new writer that bypasses the path fails here by file and line.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace {

// The functions that write a note, as the tools name them.
const char* const kWriters[] = {
    "wren::core::NoteStore::save(",
    "wren::core::NoteStore::import_package(",
    "wren::core::NoteStore::save_heights(",
    "wren::core::save_package(",
    "wren::core::write_note_json_in(",
};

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

// The writer a symbol names, or null.
const char* writer_in(const std::string& symbol) {
  for (const char* writer : kWriters)
    if (symbol.rfind(writer, 0) == 0) return writer;
  return nullptr;
}

// What a tool printed, or a failure.
std::string run(const std::vector<std::string>& argv) {
  wren::testing::ChildProcess tool;
  std::string out, err;
  if (!tool.start(argv) || !tool.communicate("", out, err, std::chrono::seconds(120))) {
    ADD_FAILURE() << argv[0] << " did not run";
    return {};
  }
  if (const int status = tool.wait(); status != 0)
    ADD_FAILURE() << argv[0] << " " << argv.back() << " ended with " << status << ": " << err;
  return out;
}

// A source path as the line tables give it, from its tree's "src/" on ("src/notes/x.cpp"): a
// compiler cache may hand back an object made in another clone.
std::string in_tree(const std::string& path) {
  const std::size_t at = path.rfind("/src/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Each reference the object makes to a writer: "file:line: writer", the line tables' place of
// the code that makes it; a reference from data, which has no place, names the object.
std::vector<std::string> writes_in(const std::string& object) {
  std::vector<std::string> found;
  bool any = false;
  std::istringstream undefined(run({"/usr/bin/nm", "--undefined-only", "-C", object}));
  for (std::string line; std::getline(undefined, line);)
    any = any || writer_in(line.substr(std::min(line.find(" U ") + 3, line.size())));
  if (!any) return found;

  const std::regex place(R"(^(/\S+):(\d+)( \(discriminator \d+\))?$)");
  const std::regex relocation(R"(^\s+[0-9a-f]+: R_X86_64_\w+\s+(.*)$)");
  std::string where = "(no line tables: build with -g1) " + object;
  std::size_t in_code = 0;
  std::istringstream code(
      run({"/usr/bin/objdump", "--disassemble", "--reloc", "--line-numbers", "--demangle",
           "--no-show-raw-insn", object}));
  std::smatch m;
  for (std::string line; std::getline(code, line);) {
    if (line.rfind('/', 0) == 0 && std::regex_match(line, m, place)) {
      where = in_tree(m[1]) + ":" + m[2].str();
    } else if (line.find("R_X86_64_") != std::string::npos && std::regex_match(line, m, relocation)) {
      if (const char* writer = writer_in(m[1])) {
        found.push_back(where + ": " + writer);
        ++in_code;
      }
    }
  }
  std::size_t all = 0;
  std::istringstream relocations(run({"/usr/bin/objdump", "--reloc", "--demangle", object}));
  for (std::string line; std::getline(relocations, line);) {
    const std::size_t at = line.find("R_X86_64_");
    if (at == std::string::npos) continue;
    const std::size_t symbol = line.find_first_not_of(' ', line.find(' ', at));
    if (symbol != std::string::npos && writer_in(line.substr(symbol))) ++all;
  }
  if (all > in_code) found.push_back("(data in " + object + "): a writer's address");
  return found;
}

TEST(NoteWriters, EveryCallThatWritesANoteGoesThroughTheOneSavePath) {
  std::ifstream list(WREN_PROGRAM_OBJECTS);
  ASSERT_TRUE(list) << "no list of the program's objects at " << WREN_PROGRAM_OBJECTS;
  std::set<std::string> found;
  int objects = 0;
  for (std::string object; std::getline(list, object);) {
    if (object.empty()) continue;
    ++objects;
    for (std::string& write : writes_in(object)) found.insert(std::move(write));
  }
  std::string listed, bypassing;
  bool path_found = false;
  for (const std::string& write : found) {
    listed += "  " + write + "\n";
    if (write.rfind("src/notes/note_saves.cpp:", 0) == 0) path_found = true;
    if (!allowed(write)) bypassing += "  " + write + "\n";
  }
  std::printf("calls that write a note, in %d objects:\n%s", objects, listed.c_str());
  EXPECT_TRUE(path_found) << "the scan missed the one save path itself";
  EXPECT_TRUE(bypassing.empty()) << "notes written outside the one save path:\n" << bypassing;
}

}  // namespace
