// Paper, printer settings and the print layout of a shown note, and the note as PDF. Printing
// and PDF both draw through the editor's page layout; this holds what they share that needs no
// window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "editor/print_layout.hpp"
#include "editor/text_layout.hpp"

namespace wren {

namespace editor {
class Editor;
}

// The process's remembered print settings; never saved, so every start has the default printer
// and 10-point margins.
struct PrintSettings {
  std::u16string printer;  // chosen last in a dialog; empty: the default printer
  std::string devmode;     // that printer's driver settings, as the printing layer keeps them
  double margin_left = 10;
  double margin_top = 10;
  double margin_right = 10;
  double margin_bottom = 10;
};

PrintSettings& print_settings();

// What a printer reports of its page, in device dots.
struct PrinterCaps {
  double dpi_x = 0;
  double dpi_y = 0;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  std::int32_t printable_width = 0;
  std::int32_t printable_height = 0;
  std::int32_t physical_width = 0;
  std::int32_t physical_height = 0;
};

struct PageMetrics {
  double dpi_x = 72;
  double dpi_y = 72;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  std::int32_t printable_width = 0;
  std::int32_t printable_height = 0;
  double page_width = 595;  // points
  double page_height = 842;
};

PageMetrics page_metrics(const PrinterCaps& caps);

// The printing layer installs these once; without them there is no printer.
struct PrinterHooks {
  std::function<std::u16string()> default_printer_name;
  std::function<std::optional<PrinterCaps>(const std::u16string& name,
                                           const PrintSettings& settings)>
      printer_caps;
};
void set_printer_hooks(PrinterHooks hooks);

std::u16string default_printer_name();
std::u16string current_printer_name();

// The locale's measurement system: 1 metric, 2 U.S. units, none when unknown. Tests replace
// the locale's answer with `set_measurement_override`.
std::optional<int> locale_measurement();
void set_measurement_override(std::optional<std::optional<int>> value);

// A4 (595 × 842 points), Letter (612 × 792) under U.S. units, or the current printer's
// physical paper when it reports more than 72 points a side.
void paper_size(double& width, double& height);
// paper_size with all margins 0: what PDF output uses.
editor::PageSetup default_page_setup();

// What the print layout needs of the note a main view shows.
struct PrintSlot {
  editor::Editor* editor = nullptr;
  bool locked = false;
  bool decrypted = false;  // a password-protected note open in memory
  std::string color_name;
  editor::AttachmentSource* attachments = nullptr;
  // Its web blocks drawn light at the page's width; the screen's pictures stand in for those
  // missing.
  editor::PaperPictures paper;
};

// The slot's note laid out on `setup`, light with the note's accent; null without an editor or
// when locked. A PDF of a decrypted note gets no attachments: its files stay in the app.
std::unique_ptr<editor::PrintLayout> print_layout_for(const PrintSlot& slot,
                                                      const editor::PageSetup& setup, bool for_pdf);

// Every page of `layout` on white; empty bytes on any failure.
std::string render_pdf(editor::PrintLayout& layout, const std::u16string& title);

// The note as its PDF export: the default page setup, its PDF layout, render_pdf. Empty when
// there is no layout or the PDF failed; the caller then shows "Cannot generate pdf".
std::string note_pdf(const PrintSlot& slot, const std::u16string& title);

// A PDF's pages made on the window's thread to be drawn on another: its layout over a font
// context no other thread uses, its pictures copied out of the slot. Made by `pdf_pages`.
struct PdfPages {
  std::unique_ptr<editor::FontContext> fonts;
  std::unique_ptr<editor::PrintLayout> layout;  // null when there was none
  // The file names of the pictures that cannot be read; none drawn then.
  std::vector<std::u16string> unreadable;
  PdfPages();
  ~PdfPages();  // the layout first; its font context is kept for the next PDF
  PdfPages(const PdfPages&) = delete;
  PdfPages& operator=(const PdfPages&) = delete;
};

// Calls `make_layout` with this thread's layouts made over a font context of their own, decodes
// the layout's pictures for PDF and detaches it from the slot's attachments.
std::unique_ptr<PdfPages> pdf_pages(
    const std::function<std::unique_ptr<editor::PrintLayout>()>& make_layout);

// What became of a PDF drawn and written off the window's thread.
struct PdfWritten {
  bool drawn = false;  // false: no layout, an unreadable picture, or render_pdf failed
  int error = 0;       // the system's error number when the file could not be written
};

// Runs `job` on the worker that writes every export's file, after the jobs posted before it:
// files are written one at a time, in the order asked, never on the window's thread.
void export_later(std::function<void()> job);

// On the export worker: render_pdf of the pages, written atomically to `target` (nothing is
// written when it fails), then `done` with the outcome, on that worker.
void write_pdf_later(std::unique_ptr<PdfPages> pages, std::u16string title,
                     std::filesystem::path target, std::function<void(PdfWritten)> done);

namespace pdf_testing {
// Called on the export worker before each job (a PDF drawn, any other file written); null for
// none.
void on_writer(std::function<void()> hook);
}  // namespace pdf_testing

}  // namespace wren
