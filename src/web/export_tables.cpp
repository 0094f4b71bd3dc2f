/*
 * Links two libraries: the export calls the registered function, which passes HTML and name
 * unchanged to read_table_for_export.
 */
#include "web/export_tables.hpp"

#include "core/exp/flat.hpp"
#include "web/table_content.hpp"

namespace wren::web {

void install_export_table_reader() {
  core::exp::set_table_reader([](const std::u16string& html, const std::u16string& name) {
    return read_table_for_export(html, name);
  });
}

}  // namespace wren::web
