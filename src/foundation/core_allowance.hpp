// The core allowance of the processes this one starts. The pages' processes may hold a
// protected note's words, and one started before the note was unlocked is still showing pages
// after it, so every process starts with none: it inherits the limit from its first
// instruction, which nothing set later can match. This process keeps its own allowance for a
// crash of its own (the crash reporter gives it back before the default action).
#pragma once

#include <sys/resource.h>

namespace wren::core {

// From now on, every process started from this one begins with no core allowance (its soft
// limit 0; the hard limit stays, so this process can take its own back). Idempotent.
void start_children_without_cores();

// The allowance this process was given, as it was before the call above.
rlimit own_core_allowance();

// While one lives, a program started for the person (a browser, a file manager, a mail
// program) is given the allowance this process was given: they are not ours to limit. For the
// window's thread, which is where programs and pages are started.
class OutsideProgramCores {
 public:
  OutsideProgramCores();
  ~OutsideProgramCores();
  OutsideProgramCores(const OutsideProgramCores&) = delete;
  OutsideProgramCores& operator=(const OutsideProgramCores&) = delete;

 private:
  bool lowered_ = false;
};

}  // namespace wren::core
