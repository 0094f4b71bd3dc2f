// The word-processor writers on any note: the DOCX and ODT XML keeps its tags balanced and
// nested and its text free of bare "<", ">" and "&". Zipping is left out: deflating every
// input would take most of the run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/dialect/parse.hpp"
#include "core/exp/docx.hpp"
#include "core/exp/flat.hpp"
#include "core/exp/odt.hpp"
#include "fuzz_support.hpp"

namespace {

void check_xml(const std::string& xml) {
  std::vector<std::string> open;
  std::size_t i = xml.find('\n') + 1;  // after the declaration
  while (i < xml.size()) {
    if (xml[i] == '<') {
      const std::size_t end = xml.find('>', i);
      wren::fuzz::check(end != std::string::npos, "every tag ends");
      const std::string tag = xml.substr(i + 1, end - i - 1);
      wren::fuzz::check(tag.find('<') == std::string::npos, "no '<' inside a tag");
      const bool closing = tag[0] == '/';
      const std::string name = tag.substr(closing, tag.find_first_of(" /", 1) - closing);
      if (closing) {
        wren::fuzz::check(!open.empty() && open.back() == name, "end tags match");
        open.pop_back();
      } else if (tag.back() != '/') {
        open.push_back(name);
      }
      i = end + 1;
      continue;
    }
    wren::fuzz::check(xml[i] != '>', "no bare '>'");
    if (xml[i] == '&') {
      bool entity = false;
      for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;"})
        entity |= xml.compare(i, std::strlen(e), e) == 0;
      wren::fuzz::check(entity, "'&' starts an entity");
    }
    ++i;
  }
  wren::fuzz::check(open.empty(), "every element ends");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wren::core;
  exp::Source source;
  source.blocks = dialect::parse(wren::fuzz::as_utf16(data, size));
  const std::vector<exp::FlatBlock> flat = exp::flatten(source);
  std::vector<std::u16string> links;
  check_xml(exp::docx_document_xml(flat, "F5C400", links));
  check_xml(exp::odt_content_xml(flat, "F5C400"));
  return 0;
}
