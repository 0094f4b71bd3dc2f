// The one executable: the desktop shell decides the mode and runs the application.
#include "shell/process_entry.hpp"

int main(int argc, char** argv) { return wrenshell::shell_main(argc, argv); }
