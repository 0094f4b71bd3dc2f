// The program log: one line per event from every part of the program, each caller adding its
// own short prefix ("notes: ", "[feedback] ", …). A line goes to standard error as
// "[Wrenfolio canvas] " + line + LF, and to <data folder>/logs/wrenfolio.log as one record:
// local time "YYYY-MM-DD hh:mm:ss", two blanks, the line's bytes unchanged, CR LF.
//
// The file is opened for appending, written with one write call per record and closed again,
// so the user may move or delete it at any time; the next line creates it anew (0600, in a
// 0700 folder). Without a data folder only standard error is written. Failures are silent:
// the record is lost and the caller never learns of it.
#pragma once

#include <string>

namespace wrenwin {

// Any thread. Records of concurrent callers never mix and none is lost to another.
void app_log(const std::string& line);

}  // namespace wrenwin
