// About and the logs folder: the two commands that tell the user about the running copy.
#pragma once

#include <string>

namespace wren {

// The About text for the window (its canvas names the drawing engine).
std::u16string about_text(int window);
void show_about(int window);
// Opens the logs folder in the file manager, the log file selected when there is one.
void show_logs(int window);
// The data folder's "logs", created when missing; empty without a data folder.
std::u16string logs_folder();

}  // namespace wren
