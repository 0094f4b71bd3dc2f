// The application, which the program becomes once no console mode or hand-off took the start:
// the desktop shell decides the mode and runs it.
#include "foundation/heap.hpp"
#include "shell/process_entry.hpp"

int main(int argc, char** argv) {
  // Before anything allocates: a parse or a frame of many megabytes keeps its pages for the next.
  wren::core::set_heap_thresholds();
  return wrenshell::shell_main(argc, argv);
}
