// A note as a minimal word-processing package (.docx): six parts written as text from the flat
// paragraphs and zipped. It carries paragraph kinds, inline styles, external links, tabs and
// line breaks; no numbering, tables, images or section properties.
//
// Every XML part is one declaration line, then elements with no white space between them:
// readers depend on nothing else, and the bytes of a package depend only on the note.
#pragma once

#include <string>
#include <vector>

#include "core/exp/flat.hpp"
#include "core/exp/formats.hpp"

namespace wren::core::exp {

// The zip bytes; empty when the archive could not be made.
std::string write_docx(const Source& source);

// "word/document.xml". Every linked run gets its own relationship, "rIdLink" + n, n counting
// the links of the document from 1; `links` receives their targets in that order.
std::string docx_document_xml(const std::vector<FlatBlock>& paragraphs, const std::string& accent,
                              std::vector<std::u16string>& links);
// One w:r with its properties: bold, italic, strike, colour (grey for every run of a checked
// item, else the accent for links and labels), underline (also links), inline-code shading.
std::string docx_run(const FlatRun& run, const std::string& accent, bool checked);
// The run's text: tabs and LFs become w:tab and w:br, the rest w:t keeping its spaces.
std::string docx_run_text(const FlatRun& run);
// "word/styles.xml": the document defaults, Normal, six headings, list item, quote and code.
std::string docx_styles_xml();

}  // namespace wren::core::exp
