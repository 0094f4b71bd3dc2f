#include "mainview/page_keys.hpp"

namespace wren {

PageKeys keys_after_page_end(const PageKeysFacts& facts) {
  if (!facts.had_keys && !facts.awaited) return {};
  if (facts.how == web::PageEnd::remade) return {KeysGo::wait_for_page, KeysTold::nothing};
  // The keys typed from now on go where the person sees them land, and so do the keys held for
  // a page that never took them: to the note's caret, where they were typed from.
  if (facts.had_keys) return {KeysGo::note, KeysTold::table_closed};
  return {KeysGo::note, KeysTold::held_keys_back};
}

}  // namespace wren
