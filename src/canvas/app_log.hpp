// The program log: one line per event from every part of the program, each caller adding its
// own short prefix ("notes: ", "[feedback] ", …). A line goes to standard error as
// "[Wrenfolio canvas] " + line + LF, and to <data folder>/logs/wrenfolio.log as one record:
// local time "YYYY-MM-DD hh:mm:ss", two blanks, the line, CR LF. Control characters of the
// line (line breaks, escapes, C1 controls, line separators, bidirectional overrides) are
// written escaped, so no text can start a record of its own or dress one up; a line beyond
// 10,000 characters is cut, its length said. At 5 MB the file is renamed "wrenfolio.log.1"
// (replacing the one before) and a new one begun.
//
// The file is opened for appending, written with one write call per record and closed again,
// so the user may move or delete it at any time; the next line creates it anew (0600, in a
// 0700 folder). Without a data folder only standard error is written. Failures are silent:
// the record is lost and the caller never learns of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wrenwin {

// Any thread. Records of concurrent callers never mix and none is lost to another.
void app_log(const std::string& line);

// A value from outside (a link's text, a file name, a note's title) made fit for a log line:
// control characters escaped as in the log and at most `cap` characters kept, followed by
// "… (N characters)" when cut.
std::string log_value(std::string_view value, std::size_t cap = 1000);

}  // namespace wrenwin
