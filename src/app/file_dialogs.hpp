// The toolkit's side of opening files: file and folder choosers, the two-button question and
// the desktop's recent documents. GTK underneath; user-interface thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wren {

struct CoreHooks;

// A pattern list of the Open dialog ("*.md;*.markdown") as the toolkit matches it: each
// letter of either case ("*.[mM][dD]"), and "*.*" as "*".
std::vector<std::string> chooser_patterns(std::u16string_view patterns);

namespace app_internal {
// The dialogs into the hooks, and the desktop's recent documents as the report of opened files.
void add_dialog_hooks(CoreHooks& hooks);
}  // namespace app_internal

}  // namespace wren
