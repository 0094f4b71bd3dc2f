// The program's console modes, chosen by the first of "--mcp-stdio" and "--run-script" on the
// command line:
// - "--mcp-stdio": an MCP server on standard input and output (one JSON-RPC message a line);
//   replies go to a private duplicate of descriptor 1, and 1 itself is pointed at standard
//   error, so nothing else the process prints can corrupt the reply stream. A line longer than
//   64 MiB is answered with the parse error once it passes that length, and the rest of it is
//   dropped up to its line feed. Exit 0 at the end
//   of input or when a reply cannot be written; 2 when 0 or 1 is closed at start.
// - "--run-script <file>": sends the file's one command to the running application and prints
//   its answer; exit 0 when the answer says "ok": true, 1 otherwise, 2 without a file.
// Both run on the main thread alone, start no windows, no notes service and no thread, and log
// "[wrenfolio-mcp] " lines to standard error. All output goes through write(2), never stdio
// streams.
#pragma once

#include <string>
#include <string_view>

namespace wren::mcp {

// True when a console mode ran, with `exit_code` set; false (nothing done) otherwise.
bool run_command_line(int argc, char** argv, int& exit_code);
int run_stdio_server();
int run_script(const std::string& path);

// "[wrenfolio-mcp] " + message + LF on `fd`, in one write_all; nothing when `fd` is not usable.
void log_line(int fd, std::string_view message);
// Writes every byte, retrying interrupted and would-block writes; false on failure or a write
// of nothing.
bool write_all(int fd, std::string_view bytes);
// Without CR, blanks and tabs at its end and blanks and tabs at its start.
std::string_view trim_line(std::string_view line);
// `text` + LF on `out` when `out_usable`, else logged on `err`.
void print_line(int out, bool out_usable, int err, std::string_view text);
// Whether `fd` is an open descriptor.
bool usable(int fd);

}  // namespace wren::mcp
