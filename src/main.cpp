// The one executable. The console modes of the tool server run here and end the process; the
// application itself starts from here once it exists.
#include "foundation/heap.hpp"
#include "mcp/console.hpp"

int main(int argc, char** argv) {
  wren::core::set_heap_thresholds();
  int exit_code = 0;
  if (wren::mcp::run_command_line(argc, argv, exit_code)) return exit_code;
  return 1;
}
