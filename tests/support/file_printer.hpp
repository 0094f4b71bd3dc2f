// The toolkit's file printer as the print dialog's answer, for the tests and benchmarks that
// print without showing the dialog.
#pragma once

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "export/desktop.hpp"

namespace wren::testing {

// The toolkit's file printer: virtual and taking PDF. A new reference, or null.
inline GtkPrinter* file_printer() {
  GtkPrinter* found = nullptr;
  gtk_enumerate_printers(
      [](GtkPrinter* p, gpointer data) -> gboolean {
        auto** f = static_cast<GtkPrinter**>(data);
        if (!*f && gtk_printer_is_virtual(p) && gtk_printer_accepts_pdf(p))
          *f = GTK_PRINTER(g_object_ref(p));
        return FALSE;
      },
      &found, nullptr, TRUE);
  return found;
}

// How the file printer is asked to print.
struct FilePrint {
  const char* format = "pdf";        // the output file format: "pdf", "ps" or "svg"
  const char* paper = nullptr;       // a paper name; null: the toolkit's default page
  GtkPageOrientation orientation = GTK_PAGE_ORIENTATION_PORTRAIT;
  double scale = 100;                // the dialog's Scale, in percent
};

// The print dialog's answer: the file printer writing the pages to `path`.
inline std::optional<export_testing::PrintChoice> print_to_file(const std::filesystem::path& path,
                                                                const FilePrint& how = {}) {
  export_testing::PrintChoice choice;
  choice.printer = file_printer();
  choice.settings = gtk_print_settings_new();
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  gtk_print_settings_set(choice.settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_settings_set(choice.settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, how.format);
  gtk_print_settings_set_scale(choice.settings, how.scale);
  choice.page_setup = gtk_page_setup_new();
  if (how.paper) {
    GtkPaperSize* size = gtk_paper_size_new(how.paper);
    gtk_page_setup_set_paper_size(choice.page_setup, size);
    gtk_paper_size_free(size);
  }
  gtk_page_setup_set_orientation(choice.page_setup, how.orientation);
  return choice;
}

// Whether the file printer's PDF at `path` is whole: the printer writes it as the job is sent,
// and its end marker last.
inline bool printed_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 16) return false;
  std::string tail(16, '\0');
  in.seekg(size - 16);
  in.read(tail.data(), 16);
  return tail.find("%%EOF") != std::string::npos;
}

}  // namespace wren::testing
