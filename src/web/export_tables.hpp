// Word-processor exports read a table embed through a hook of the export library, which
// cannot see the table editor's reader; this installs it.
#pragma once

namespace wren::web {

// Installs `read_table_for_export` as the export's table reader. Call once at start-up, before
// other threads run.
void install_export_table_reader();

}  // namespace wren::web
