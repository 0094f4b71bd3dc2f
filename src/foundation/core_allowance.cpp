/*
 * Keeps the process's soft core limit at 0 for its children while remembering the limit it was
 * given. Until lowering succeeds `lowered` stays false, and the guard class then leaves the limit
 * alone.
 */
#include "foundation/core_allowance.hpp"

namespace wren::core {

namespace {
struct Allowance {
  rlimit given{RLIM_INFINITY, RLIM_INFINITY};
  bool lowered = false;
};

Allowance& allowance() {
  static Allowance state;
  return state;
}

rlimit none_for(const rlimit& given) { return rlimit{0, given.rlim_max}; }
}  // namespace

void start_children_without_cores() {
  Allowance& state = allowance();
  // A second pass would read back the lowered limit and record its 0 as the one given.
  if (state.lowered) return;
  if (::getrlimit(RLIMIT_CORE, &state.given) != 0) return;
  const rlimit none = none_for(state.given);
  state.lowered = ::setrlimit(RLIMIT_CORE, &none) == 0;
}

rlimit own_core_allowance() {
  Allowance& state = allowance();
  if (state.lowered) return state.given;
  rlimit now{};
  ::getrlimit(RLIMIT_CORE, &now);
  return now;
}

OutsideProgramCores::OutsideProgramCores() {
  const Allowance& state = allowance();
  lowered_ = state.lowered && ::setrlimit(RLIMIT_CORE, &state.given) == 0;
}

OutsideProgramCores::~OutsideProgramCores() {
  if (!lowered_) return;
  const rlimit none = none_for(allowance().given);
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace wren::core
