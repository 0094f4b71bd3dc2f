// The program's entry: the mode of the process, the single-instance hand-off, the toolkit's
// start, the launch inside the main loop and the shutdown in order.
#pragma once

namespace wrenshell {

// Returns the process's exit code.
int shell_main(int argc, char** argv);

}  // namespace wrenshell
