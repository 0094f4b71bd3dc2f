// A note as a minimal OpenDocument text (.odt, ODF 1.2): five members written as text from the
// flat paragraphs and zipped, "mimetype" first and stored. One font and colour, six heading
// styles, list, quote and code paragraph styles, and one automatic text style per distinct
// run style; no lists, tables, images, page layout or settings.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/exp/flat.hpp"
#include "core/exp/formats.hpp"

namespace wren::core::exp {

// The automatic text styles of a document: property text (each attribute with its leading
// space) to style name, "T1", "T2", ... in order of first use.
using OdtStyleTable = std::map<std::string, std::string>;

// What odt_text needs to know of the paragraph written so far. ODF readers drop a plain space
// at the start of a paragraph and one that follows another plain space, across spans too, so
// such spaces are written as text:s.
struct OdtTextState {
  bool space_would_collapse = true;  // nothing yet, or the last thing written is a plain space
};

// The zip bytes; empty when the archive could not be made.
std::string write_odt(const Source& source);

// "content.xml": the automatic styles in byte order of their property text, then the body.
std::string odt_content_xml(const std::vector<FlatBlock>& paragraphs, const std::string& accent);
// The name of the run's automatic style, added to `styles` on first use; empty when the run
// has no style.
std::string odt_span_style(const FlatRun& run, bool checked, OdtStyleTable& styles,
                           const std::string& accent);
// The run's text content: tabs, LFs and runs of spaces as their elements. A run of n spaces is
// a plain space and a text:s for the other n - 1, or one text:s for all n where `state` says a
// plain space would be lost.
std::string odt_text(const FlatRun& run, OdtTextState& state);
// "styles.xml".
std::string odt_styles_xml();

}  // namespace wren::core::exp
