// The store operations the service runs on its worker beyond opening the store: reconciling
// the index and adding the sample notes. They are held as replaceable steps so the service
// can be exercised with stand-ins; an empty step is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sample_notes.hpp"
#include "foundation/result.hpp"

namespace wren::core {
class NoteStore;
}

namespace wren::notes {

// What a reconciliation did, as the service logs it.
struct ReconcileSummary {
  std::int32_t notes = 0;  // rows of the index afterwards, trashed notes included
  bool index_was_new = false;
  std::int32_t indexed = 0;
  std::int32_t removed = 0;
  std::int32_t unreadable = 0;
};

struct StoreSteps {
  std::function<core::Result<ReconcileSummary>(core::NoteStore&)> reconcile;
  std::function<core::FirstLaunchOutcome(core::NoteStore&, const std::vector<core::SampleNote>&,
                                         std::int64_t now, const core::SampleLog&)>
      first_launch;
  std::function<std::int32_t(core::NoteStore&, const std::vector<core::SampleNote>&,
                             std::string_view source, std::int64_t now, const core::SampleLog&)>
      add_samples;
};

// The steps the program runs.
StoreSteps default_store_steps();

namespace notes_testing {
// Tests only, while the service is stopped: replaces the steps, points the samples folder
// elsewhere (empty: beside the program again) and forgets the first-launch flag and status.
void set_store_steps(StoreSteps steps);
void set_samples_folder(std::u16string folder);
void reset();
}  // namespace notes_testing

}  // namespace wren::notes
