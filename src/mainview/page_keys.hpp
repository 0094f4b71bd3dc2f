// Where the keyboard goes when a table's page that had it, or for which keys wait, loses its
// web process: the one rule for every way a page goes (a crash, a kill, the kernel short of
// memory, a page made again on purpose, a document that did not load). Pure; the keyboard's
// owner applies it.
#pragma once

#include "web/host.hpp"

namespace wren {

struct PageKeysFacts {
  web::PageEnd how = web::PageEnd::ended;
  bool had_keys = false;  // the page had the window's keyboard
  bool awaited = false;   // keys typed since a click or Return on its block wait for it
};

enum class KeysGo {
  stay,           // nothing had the page's keys: they stay where they are
  wait_for_page,  // held, and handed to the page made again, at its caret
  note,           // to the note's caret just after the table
};

enum class KeysTold {
  nothing,
  table_closed,       // in the note's bar: the table closed and typing goes to the note
  held_keys_back,     // the keys held for the page went to the note's caret
};

struct PageKeys {
  KeysGo go = KeysGo::stay;
  KeysTold told = KeysTold::nothing;
};

// Keys never go to a page that cannot come, and never move without the person being told,
// except into the page made again where they were typed for.
PageKeys keys_after_page_end(const PageKeysFacts& facts);

}  // namespace wren
