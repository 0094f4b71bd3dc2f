// The program's first image: what a start does before the application is loaded. An update
// left half-applied is finished, a console mode runs, a second start hands its command line to
// the running copy; only a start that found nothing of that to do becomes the application
// ("wrenfolio-app" beside the program), keeping the instance lock it took. None of this maps
// the toolkit, so a second start and the console modes cost little more than a bare process.
#pragma once

#include <string>
#include <vector>

#include "app/hand_off.hpp"

namespace wrenshell {

// Runs a console mode when the command line names one; true with `exit_code` set when the
// process should end.
bool run_command_line_modes(int argc, char** argv, int* exit_code);

// A second start whose command line the running copy did not answer for: says, on standard
// error and, given a display, in a dialog, what was not opened, or what will open once the busy
// copy answers. Returns the exit code: 1 when nothing was taken, 0 when the copy holds it.
int report_unfinished_hand_off(const wren::UnfinishedHandOff& hand_off);

// Returns the process's exit code; replaces the process with the application when it goes on.
int launch_main(int argc, char** argv);

}  // namespace wrenshell
