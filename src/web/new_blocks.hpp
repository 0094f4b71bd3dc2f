// The content of a new table, chart or formula block, and the samples a page shows for a chart
// or formula block without content of its own.
#pragma once

#include <string>
#include <string_view>

#include "core/dialect/document.hpp"
#include "web/page_files.hpp"

namespace wren::web {

// Three lines, each ended by a line feed: the months (the first one is the unseen corner cell)
// and two data sets of six values.
inline constexpr std::u16string_view kSampleChartData =
    u"January,February,March,April,May,June,July\n"
    u"Expectations,6,2,7,1,10,11\n"
    u"Growth,12,19,3,5,2,3\n";
inline constexpr std::u16string_view kSampleChartType = u"bar";
inline constexpr std::u16string_view kSampleFormula =
    u"When \\(a \\ne 0\\), there are two solutions to \\(ax^2 + bx + c = 0\\) and they are "
    u"$$x = {-b \\pm \\sqrt{b^2-4ac} \\over 2a}.$$";

// A table: the default editor table read back (normally a Markdown table with the headers
// "Header 1" to "Header 3" over three empty rows); a chart: the sample data with the type
// "bar"; a formula: the sample formula; any other kind: an empty block.
core::dialect::Block default_block_content(PageKind kind, std::u16string_view name);

}  // namespace wren::web
