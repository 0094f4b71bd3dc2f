// What a page is sent to show a block: the chart configuration built from a chart block's
// comma-delimited data and the note's colour, and the script that loads any of the three pages.
// Also the fixed list of chart types the chart editor offers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/store/note_color.hpp"
#include "web/page_files.hpp"

namespace wren::web {

// (English label, Chart.js type) in the order the chart editor shows them; built once.
const std::vector<std::pair<std::u16string, std::u16string>>& chart_types();

// Rows of cells: commas split cells, line feeds end rows (carriage returns are skipped), double
// quotes enclose cells that hold commas, line breaks or doubled quotes. Empty lines make no
// row; cells are not trimmed.
std::vector<std::vector<std::u16string>> parse_csv(std::u16string_view text);

// {"labels":[…],"datasets":[{"label":…,"data":[…],"backgroundColor":…,"borderColor":…,
// "borderWidth":1},…],"type":…,"darkmode":…} without white space. The data sets share the
// note colour's hue, ever paler, then grey, by their index.
std::string chart_json(std::u16string_view data, std::u16string_view type,
                       const core::NoteColor& color, bool dark);

// "rgba(r,g,b,a)": each component from 0 to 1 scaled to 0…255 and floored, the alpha with one
// decimal, in every locale.
std::string rgba_text(double red, double green, double blue, double alpha);

// The script that loads `block` into a page of `kind`: "setCodeHtml" with the table HTML or the
// TeX source, "setData" with the chart configuration; empty when there is nothing to run.
std::string content_script(PageKind kind, const core::dialect::Block& block,
                           const core::NoteColor& color, bool dark);

}  // namespace wren::web
