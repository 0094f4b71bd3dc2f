// The desktop side of export, share and print: the export save dialog, showing a written file
// in the file manager, the print dialog and job, Page Setup and the printers behind the paper
// size. Kept apart from the window-free pages library so PDF output never links the toolkit.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/native_window.hpp"
#include "core/exp/formats.hpp"
#include "editor/print_layout.hpp"
#include "export/export_files.hpp"

struct _GtkWidget;
struct _GtkPrinter;
struct _GtkPrintSettings;
struct _GtkPageSetup;

namespace wren {

// The save dialog of an export: one type per format, the default selected, the safe title as
// the name. True with the path as typed (the chooser adds no extension) when the user accepted
// a file-system path; `chosen` then holds the format of the selected type.
bool show_export_save_dialog(NativeWindow owner, const std::u16string& title,
                             const std::vector<core::exp::Format>& formats,
                             core::exp::Format default_format, std::filesystem::path& path,
                             core::exp::Format& chosen);

// Shows the written file selected in the desktop's file manager; never blocks.
void reveal_in_file_manager(const std::filesystem::path& path);

// A question over the owner with "Replace" and "Cancel": true to replace `path`.
bool confirm_replace(NativeWindow owner, const std::filesystem::path& path);

using LayoutFactory =
    std::function<std::unique_ptr<editor::PrintLayout>(const editor::PageSetup& setup)>;

// The print dialog for the window, then the chosen pages to the chosen printer: laid out here
// (the factory reads the note), drawn on the export worker, sent from this thread. Problems are
// reported under "Print"; a cancel prints and shows nothing. `finished` runs on this thread once
// the job is sent, failed or cancelled.
void print_pages(int window, const std::u16string& name, const LayoutFactory& factory,
                 std::function<void()> finished = {});

// The "page-setup" command: paper and margins for the window, remembered for the process.
void show_page_setup(int window);

// Lets the paper size and the print dialog find the desktop's printers.
void install_printer_hooks();

namespace export_testing {
// While set, the save dialog is not shown: `answer` gets the formats and the default and
// returns what the user would have chosen.
using SaveAnswer = std::function<bool(const std::vector<core::exp::Format>& formats,
                                      core::exp::Format default_format,
                                      const std::u16string& name, std::filesystem::path& path,
                                      core::exp::Format& chosen)>;
void script_save_dialog(SaveAnswer answer);
// Called with the real dialog once it is built, before it runs, so a test can answer it.
void on_save_dialog(std::function<void(_GtkWidget* dialog)> hook);
// Replaces the file manager and the replace question.
void script_reveal(std::function<void(const std::filesystem::path&)> reveal);
void script_replace(std::function<bool(const std::filesystem::path&)> answer);

// What the print dialog answers; the objects are the caller's references, taken over.
struct PrintChoice {
  _GtkPrinter* printer = nullptr;
  _GtkPrintSettings* settings = nullptr;
  _GtkPageSetup* page_setup = nullptr;
};
// While set, the print dialog is not shown: `answer` gets the page count and returns the
// choice, or none for a cancel.
void script_print_dialog(std::function<std::optional<PrintChoice>(std::int32_t pages)> answer);
// Runs before each page is drawn, with the job's cairo context; for failure tests.
void on_print_page(std::function<void(void* cairo)> hook);
}  // namespace export_testing

}  // namespace wren
