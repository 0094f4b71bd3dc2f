// Where the program's logs are, and opening a folder for the user.
#pragma once

#include <string>

namespace wren {

// The logs folder of the data folder; empty without a data folder.
std::string logs_folder();
// Shows the folder in the desktop's file manager.
void show_in_file_manager(const std::string& folder);

}  // namespace wren
