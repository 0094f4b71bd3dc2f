// The program as it is started: it finishes an update, runs a console mode or hands the command
// line over, and otherwise becomes the application beside it (app_main.cpp).
#include "foundation/heap.hpp"
#include "foundation/version.hpp"
#include "shell/launcher.hpp"

#define WREN_NOTE_TEXT(x) #x
#define WREN_NOTE_NUMBER(x) WREN_NOTE_TEXT(x)
// The program's version note: an updater checks a downloaded copy's numbers before installing it.
asm(".pushsection .note.wrenfolio.version,\"a\",@note\n"
    ".balign 4\n"
    ".long 10, 12, 1\n"
    ".asciz \"Wrenfolio\"\n"
    ".balign 4\n"
    ".long " WREN_NOTE_NUMBER(WREN_VERSION_MAJOR) ", " WREN_NOTE_NUMBER(WREN_VERSION_MINOR) ", "
    WREN_NOTE_NUMBER(WREN_VERSION_BUILD) "\n"
    ".popsection");

int main(int argc, char** argv) {
  // Before anything allocates: a parse or a frame of many megabytes keeps its pages for the next.
  wren::core::set_heap_thresholds();
  return wrenshell::launch_main(argc, argv);
}
