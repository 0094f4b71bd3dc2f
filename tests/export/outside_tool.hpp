// Runs an outside reader (poppler's tools, qpdf, xmllint) on a written file, for the tests that
// judge output from outside.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace wren::testing {

struct Outcome {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string out;  // standard output and error together
};

inline Outcome run(const std::string& command) {
  Outcome r;
  if (FILE* f = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) r.out.append(buf, n);
    int status = ::pclose(f);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

}  // namespace wren::testing
