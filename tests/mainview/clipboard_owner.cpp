// Another program that copied: it owns the clipboard with exactly the targets it is given, each
// answered with the bytes of a file, says "ready" on standard output once it owns it, and ends
// when another owner takes the clipboard over. Requests for targets it does not offer are
// refused, as a toolkit's owner refuses them.
// Usage: clipboard_owner TARGET=FILE... (the file name after the last "=")
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Offer {
  std::string target;
  std::string bytes;
};
std::vector<Offer> offers;

void on_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
  if (info >= offers.size()) return;
  const std::string& bytes = offers[info].bytes;
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                         reinterpret_cast<const guchar*>(bytes.data()),
                         static_cast<gint>(bytes.size()));
}

void on_clear(GtkClipboard*, gpointer) { gtk_main_quit(); }

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 2;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.rfind('=');  // targets may hold one ("charset=utf-8")
    if (eq == std::string::npos) return 2;
    std::ifstream in(arg.substr(eq + 1), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) return 2;
    offers.push_back({arg.substr(0, eq), bytes.str()});
  }
  std::vector<GtkTargetEntry> entries;
  for (guint i = 0; i < offers.size(); ++i)
    entries.push_back({const_cast<gchar*>(offers[i].target.c_str()), 0, i});
  if (!gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), entries.data(),
                                   static_cast<guint>(entries.size()), on_get, on_clear, nullptr))
    return 1;
  std::puts("ready");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
