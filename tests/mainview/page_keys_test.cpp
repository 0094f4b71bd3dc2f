// Where the keyboard goes when a table's page loses its web process, for every end and every
// state of the keys.
#include "mainview/page_keys.hpp"

#include <gtest/gtest.h>

namespace wren {
namespace {

using web::PageEnd;

TEST(PageKeys, EveryEndSendsTheKeysWhereTheyCanLandOrTellsOfThem) {
  // With neither flag set the keys stay where they are, whatever the end. After `ended` and
  // `load_failed` they go to the note, and had_keys outranks awaited in choosing the message:
  // `ended` with both set tells table_closed, not held_keys_back. A remade page will be there
  // again, so the keys wait for it and nothing is told.
  struct Case {
    PageEnd how;
    bool had_keys, awaited;
    KeysGo go;
    KeysTold told;
  } cases[] = {
      {PageEnd::ended, false, false, KeysGo::stay, KeysTold::nothing},
      {PageEnd::ended, true, false, KeysGo::note, KeysTold::table_closed},
      {PageEnd::ended, false, true, KeysGo::note, KeysTold::held_keys_back},
      {PageEnd::ended, true, true, KeysGo::note, KeysTold::table_closed},
      {PageEnd::load_failed, false, false, KeysGo::stay, KeysTold::nothing},
      {PageEnd::load_failed, true, false, KeysGo::note, KeysTold::table_closed},
      {PageEnd::load_failed, false, true, KeysGo::note, KeysTold::held_keys_back},
      {PageEnd::remade, false, false, KeysGo::stay, KeysTold::nothing},
      {PageEnd::remade, true, false, KeysGo::wait_for_page, KeysTold::nothing},
      {PageEnd::remade, false, true, KeysGo::wait_for_page, KeysTold::nothing},
      {PageEnd::remade, true, true, KeysGo::wait_for_page, KeysTold::nothing},
  };
  for (const Case& c : cases) {
    // Names the failing row by the number of its end and its flags, since the checks below print
    // only the outcome.
    SCOPED_TRACE(std::to_string(static_cast<int>(c.how)) +
                 (c.had_keys ? " with the keys" : "") + (c.awaited ? " awaited" : ""));
    const PageKeys keys = keys_after_page_end({c.how, c.had_keys, c.awaited});
    EXPECT_EQ(keys.go, c.go);
    EXPECT_EQ(keys.told, c.told);
  }
}

}  // namespace
}  // namespace wren
