/*
 * Runs the GTK dialogs and the print job behind export and printing. A print lays the note out to
 * count its pages, asks through the print dialog, lays it out again if the chosen page differs,
 * draws on the export worker and comes back to the window's thread to send the job. What the print
 * and page-setup dialogs settle is kept as key-file text, with the margins in points beside it,
 * and the next dialog starts from there. Printer objects come from one kept list, which those two
 * dialogs drop when they close. A scripted answer, when set, takes the place of its dialog.
 */
#include "export/desktop.hpp"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <cmath>
#include <functional>
#include <memory>

#include "app/app_window.hpp"
#include "app/shell_ops.hpp"
#include "core/exp/textbundle.hpp"
#include "foundation/file_manager.hpp"
#include "foundation/localisation.hpp"
#include "foundation/serial_queue.hpp"
#include "foundation/text.hpp"
#include "export/print_sheets.hpp"

namespace wren {
namespace {

using core::exp::Format;

// The hooks live in function-local statics, built at first use. An empty function means that the
// real dialog or action runs.
export_testing::SaveAnswer& save_answer() {
  static export_testing::SaveAnswer f;
  return f;
}
std::function<void(GtkWidget*)>& save_hook() {
  static std::function<void(GtkWidget*)> f;
  return f;
}
std::function<void(const std::filesystem::path&)>& reveal_hook() {
  static std::function<void(const std::filesystem::path&)> f;
  return f;
}
std::function<bool(const std::filesystem::path&)>& replace_hook() {
  static std::function<bool(const std::filesystem::path&)> f;
  return f;
}
// The argument is the page count. The objects in a returned choice carry references that
// print_pages releases, just like those from the real dialog.
std::function<std::optional<export_testing::PrintChoice>(std::int32_t)>& print_answer() {
  static std::function<std::optional<export_testing::PrintChoice>(std::int32_t)> f;
  return f;
}
// Called on the export worker, not on the window's thread, since the pages are drawn there.
std::function<void(void*)>& page_hook() {
  static std::function<void(void*)> f;
  return f;
}

// GTK takes UTF-8 while the translations are UTF-16. A c_str() of the result lasts until the end
// of the full expression, which is long enough for a GTK call that copies its text.
std::string utf8(const char16_t* key) { return to_utf8(wtr(key)); }

// ---- Save dialog ----

struct SaveState {
  // The two vectors run in parallel: filters[i] is the chooser's entry for formats[i]. The filters
  // are borrowed from the chooser, so they are compared here but not released.
  std::vector<Format> formats;
  std::vector<GtkFileFilter*> filters;
};

std::optional<Format> format_of_filter(const SaveState& state, GtkFileFilter* filter) {
  for (std::size_t i = 0; i < state.filters.size(); ++i)
    if (state.filters[i] == filter) return state.formats[i];
  // Also the answer when the chooser has no filter selected, since a null pointer matches none of
  // the stored ones.
  return std::nullopt;
}

// Swaps the extension in the name field when the user picks another type, so "Plan.odt" becomes
// "Plan.docx". `data` is the SaveState on the stack of show_export_save_dialog, which disconnects
// this handler before that state goes away.
void filter_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* state = static_cast<SaveState*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(object);
  auto format = format_of_filter(*state, gtk_file_chooser_get_filter(chooser));
  if (!format) return;
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  if (!name) return;
  const std::u16string renamed =
      renamed_for_type(to_utf16(name), core::exp::format_info(*format).extension);
  // The name was copied into `renamed` above, so GTK's string can go before the result is used.
  g_free(name);
  // An empty result means there was no name to change, and the field is left as it is.
  if (!renamed.empty()) gtk_file_chooser_set_current_name(chooser, to_utf8(renamed).c_str());
}

void message_over(GtkWindow* parent, const std::u16string& caption, const std::u16string& text) {
  // The text goes through "%s" because GTK reads this argument as a printf format, and a percent
  // sign in the text would otherwise be taken for a directive.
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_OK, "%s", to_utf8(text).c_str());
  gtk_window_set_title(GTK_WINDOW(box), to_utf8(caption).c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

// ---- Printers ----

// The desktop's printers as last listed. Listing starts every print backend (tens of
// milliseconds), so the list is kept; a name that is not found, or no printer at all, lists
// them again, and so does every print or page-setup dialog, which shows the current printers.
struct Printers {
  // Holds one reference per printer. Pointers handed out from here are borrowed and may dangle
  // after forget(), so a caller that keeps a printer longer takes its own reference.
  std::vector<GtkPrinter*> all;
  bool listed = false;

  // Drops the references and marks the list stale. The next lookup enumerates again.
  void forget() {
    for (GtkPrinter* p : all) g_object_unref(p);
    all.clear();
    listed = false;
  }
};

Printers& printers() {
  static Printers kept;
  return kept;
}

// The printer belongs to the enumeration, so a reference is taken to keep it. Returning FALSE asks
// GTK for the next printer; TRUE would stop the listing early.
gboolean collect_printer(GtkPrinter* printer, gpointer data) {
  static_cast<Printers*>(data)->all.push_back(GTK_PRINTER(g_object_ref(printer)));
  return FALSE;
}

// Returns the kept list, enumerating first when it is stale or when `again` asks for it. A fresh
// listing empties the same vector that earlier callers were given by reference.
const std::vector<GtkPrinter*>& listed_printers(bool again) {
  Printers& p = printers();
  if (again || !p.listed) {
    p.forget();
    // The final TRUE makes GTK block until the backends have reported, so the list is complete
    // when the call returns.
    gtk_enumerate_printers(collect_printer, &p, nullptr, TRUE);
    p.listed = true;
  }
  return p.all;
}

// Looks through the kept list first and lists the printers anew when the name is missing, which
// finds a printer added since. The result is borrowed from the list.
GtkPrinter* find_printer(const std::u16string& name) {
  const std::string wanted = to_utf8(name);
  for (bool again : {false, true}) {
    for (GtkPrinter* p : listed_printers(again))
      if (wanted == gtk_printer_get_name(p)) return p;
  }
  return nullptr;
}

// Prefers the desktop's default printer, then a virtual printer that accepts PDF. The second pass,
// over a fresh list, runs when the first found neither. An empty name means there is no usable
// printer.
std::u16string default_name() {
  for (bool again : {false, true}) {
    const auto& all = listed_printers(again);
    for (GtkPrinter* p : all)
      if (gtk_printer_is_default(p)) return to_utf16(gtk_printer_get_name(p));
    // The file backend's printer stands in for a printer that makes PDF files.
    for (GtkPrinter* p : all)
      if (gtk_printer_is_virtual(p) && gtk_printer_accepts_pdf(p))
        return to_utf16(gtk_printer_get_name(p));
  }
  return {};
}

// The settings and page setup kept in the process's print settings.
void load_kept(const PrintSettings& kept, GtkPrintSettings** settings, GtkPageSetup** setup) {
  *settings = nullptr;
  *setup = nullptr;
  // With nothing kept both results stay null. They can also be null one at a time, when the text
  // holds just one of the two groups, so callers test them separately. Whatever is returned is a
  // new reference for the caller to release.
  if (kept.devmode.empty()) return;
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_data(file, kept.devmode.data(), kept.devmode.size(), G_KEY_FILE_NONE,
                                nullptr)) {
    *settings = gtk_print_settings_new_from_key_file(file, nullptr, nullptr);
    *setup = gtk_page_setup_new_from_key_file(file, nullptr, nullptr);
  }
  g_key_file_free(file);
}

// Stores both objects as one key-file text, the form load_kept reads back. A null object leaves
// its group out, and the whole earlier text is replaced rather than merged.
void keep(PrintSettings& kept, GtkPrintSettings* settings, GtkPageSetup* setup) {
  GKeyFile* file = g_key_file_new();
  if (settings) gtk_print_settings_to_key_file(settings, file, nullptr);
  if (setup) gtk_page_setup_to_key_file(setup, file, nullptr);
  gsize length = 0;
  gchar* text = g_key_file_to_data(file, &length, nullptr);
  // The length from GLib is used instead of a search for the terminator, and a null text becomes
  // an empty one, which load_kept takes as nothing kept.
  kept.devmode.assign(text ? text : "", text ? length : 0);
  g_free(text);
  g_key_file_free(file);
}

double resolution(GtkPrintSettings* settings, bool vertical) {
  const int r = settings ? (vertical ? gtk_print_settings_get_resolution_y(settings)
                                     : gtk_print_settings_get_resolution_x(settings))
                         : 0;
  // Without settings, or with a value of zero or less, 300 dpi is used. The result is therefore
  // above zero, as later divisions by it need.
  return r > 0 ? r : 300;
}

// The printer's page in device dots: dpi from the settings, the sheet from the page setup,
// the unprintable border from the printer.
PrinterCaps caps_of(GtkPrinter* printer, GtkPrintSettings* settings, GtkPageSetup* setup) {
  PrinterCaps caps;
  caps.dpi_x = resolution(settings, false);
  caps.dpi_y = resolution(settings, true);
  double top = 0, bottom = 0, left = 0, right = 0;
  // A printer that does not report its hard margins, or no printer at all, counts as able to print
  // up to the paper's edge.
  if (!printer || !gtk_printer_get_hard_margins(printer, &top, &bottom, &left, &right))
    top = bottom = left = right = 0;
  // Without a page setup there is no paper size, so just the resolution is filled in and the other
  // fields keep their defaults.
  if (!setup) return caps;
  const double w = gtk_page_setup_get_paper_width(setup, GTK_UNIT_POINTS);
  const double h = gtk_page_setup_get_paper_height(setup, GTK_UNIT_POINTS);
  // Points are 1/72 inch, so dots are points / 72 * dpi, rounded to the nearest. At 300 dpi a
  // width of 612 points gives 2550 dots and a border of 18 points gives 75.
  auto dots = [](double points, double dpi) {
    return static_cast<std::int32_t>(std::lround(points / 72 * dpi));
  };
  caps.offset_x = dots(left, caps.dpi_x);
  caps.offset_y = dots(top, caps.dpi_y);
  // The printable area is the sheet less both hard margins: 612 - 18 - 18 = 576 points, which is
  // 2400 dots at 300 dpi.
  caps.printable_width = dots(w - left - right, caps.dpi_x);
  caps.printable_height = dots(h - top - bottom, caps.dpi_y);
  caps.physical_width = dots(w, caps.dpi_x);
  caps.physical_height = dots(h, caps.dpi_y);
  return caps;
}

// Describes the page for the kept settings on the named printer. No value means the printer was
// not found even in a fresh listing.
std::optional<PrinterCaps> caps_by_name(const std::u16string& name, const PrintSettings& kept) {
  GtkPrinter* printer = find_printer(name);
  if (!printer) return std::nullopt;
  GtkPrintSettings* settings = nullptr;
  GtkPageSetup* setup = nullptr;
  load_kept(kept, &settings, &setup);
  // With no kept page setup the printer's own default size serves. GTK hands that over as a new
  // reference, so the release below is right for both sources.
  if (!setup) setup = gtk_printer_get_default_page_size(printer);
  PrinterCaps caps = caps_of(printer, settings, setup);
  if (settings) g_object_unref(settings);
  if (setup) g_object_unref(setup);
  return caps;
}

// ---- Print job ----

// A print job on its way: drawn on the export worker, sent from the window's thread.
struct PrintJob {
  // Owned by this struct and null until print_pages creates it. A cancel or an early failure
  // therefore ends with nothing to release.
  GtkPrintJob* job = nullptr;
  int window = 0;
  // May be empty. end_print calls it when it is set.
  std::function<void()> finished;
  ~PrintJob() {
    if (job) g_object_unref(job);
  }
};

// Tells a failure under "Print", then that the job is over.
void end_print(const PrintJob& print, const std::u16string& error) {
  // An empty text stands for a job that was sent or cancelled, and shows no message. A message is
  // shown before `finished` runs.
  if (!error.empty()) show_message(print.window, u"Print", error, true);
  if (print.finished) print.finished();
}

// Runs when GTK has sent the job or given up. `data` is a heap-held shared_ptr that is read here
// but not deleted; the destroy function passed to gtk_print_job_send does that.
void job_sent(GtkPrintJob*, gpointer data, const GError* error) {
  end_print(**static_cast<std::shared_ptr<PrintJob>*>(data),
            error ? std::u16string(wtr(u"Printing failed: the printer refused the page."))
                  : std::u16string());
}

std::optional<export_testing::PrintChoice> run_print_dialog(NativeWindow owner,
                                                            std::int32_t pages) {
  // The scripted answer returns before any settings are loaded or a dialog is built.
  if (print_answer()) return print_answer()(pages);
  PrintSettings& kept = print_settings();
  GtkPrintSettings* settings = nullptr;
  GtkPageSetup* setup = nullptr;
  load_kept(kept, &settings, &setup);
  if (!settings) settings = gtk_print_settings_new();
  // The kept settings may name another printer than the current one, so the current name is
  // written over it before the dialog reads them.
  gtk_print_settings_set_printer(settings, to_utf8(current_printer_name()).c_str());
  GtkWidget* dialog = gtk_print_unix_dialog_new(utf8(u"Print").c_str(), owner);
  auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_print_unix_dialog_set_settings(unix_dialog, settings);
  if (setup) gtk_print_unix_dialog_set_page_setup(unix_dialog, setup);
  // -1 tells GTK that there is no current page, which turns off that choice in the dialog.
  gtk_print_unix_dialog_set_current_page(unix_dialog, -1);
  gtk_print_unix_dialog_set_support_selection(unix_dialog, FALSE);
  // The dialog holds references of its own, so the local ones can go before it runs.
  g_object_unref(settings);
  if (setup) g_object_unref(setup);
  std::optional<export_testing::PrintChoice> choice;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog);
    if (printer) {
      export_testing::PrintChoice c;
      // The selected printer and the page setup belong to the dialog, which is destroyed below.
      // They need references of their own to outlive it, while the settings already come as a new
      // object.
      c.printer = GTK_PRINTER(g_object_ref(printer));
      c.settings = gtk_print_unix_dialog_get_settings(unix_dialog);  // a new object
      c.page_setup = GTK_PAGE_SETUP(
          g_object_ref(gtk_print_unix_dialog_get_page_setup(unix_dialog)));
      choice = c;
    }
  }
  gtk_widget_destroy(dialog);
  // Makes the next lookup list the printers again. The chosen printer survives this through the
  // reference taken above.
  printers().forget();
  return choice;
}

// Draws the pages into the job's surface on the export worker, then sends the job from the
// window's thread: a long note's pages never hold the window. The layout is detached, so the
// worker reads nothing of the note. `print` ends the job, told or not.
void send_job(std::shared_ptr<PrintJob> print, GtkPageSetup* page_setup, double scale,
              std::shared_ptr<PdfPages> pages, std::vector<std::int32_t> list) {
  GError* error = nullptr;
  // The surface belongs to the job and is not released here. Asking for it on the window's thread
  // also lets a failure be told before work is queued.
  cairo_surface_t* surface = gtk_print_job_get_surface(print->job, &error);
  if (!surface) {
    if (error) g_error_free(error);
    end_print(*print, wtr(u"Printing failed: the printer could not start the document."));
    return;
  }
  const GtkPageOrientation orientation = gtk_page_setup_get_orientation(page_setup);
  Sheet sheet;
  // GTK's paper width and height already follow the orientation, so the sizes below are those of
  // the turned sheet. The flag passes the turning itself on to the drawing.
  sheet.turned = orientation == GTK_PAGE_ORIENTATION_LANDSCAPE ||
                 orientation == GTK_PAGE_ORIENTATION_REVERSE_LANDSCAPE;
  sheet.width = gtk_page_setup_get_paper_width(page_setup, GTK_UNIT_POINTS);
  sheet.height = gtk_page_setup_get_paper_height(page_setup, GTK_UNIT_POINTS);
  sheet.scale = scale;
  std::function<void(cairo_t*)> before;
  // Whether a hook exists is decided now, but it is looked up again as pages are drawn on the
  // worker. A hook must stay installed until the drawing has ended.
  if (page_hook()) before = [](cairo_t* cr) { page_hook()(cr); };
  // The surface is the job's alone until it is sent: only the worker draws on it meanwhile.
  export_later([print, surface, sheet, pages, list = std::move(list), before]() mutable {
    // Returns the text of a failure, or an empty one when the pages were drawn.
    std::u16string drawn = draw_sheets(surface, sheet, *pages->layout, list, before);
    pages.reset();  // the layout and its pictures go before the job is sent
    // The job's last reference is let go on the window's thread, never here.
    core::post_to_main_loop([print = std::move(print), drawn = std::move(drawn)] {
      // A job whose drawing failed is not sent. Its error is told and `finished` runs.
      if (!drawn.empty()) {
        end_print(*print, drawn);
        return;
      }
      // The job keeps the callback's reference until it has called it.
      gtk_print_job_send(print->job, job_sent, new std::shared_ptr<PrintJob>(print),
                         [](gpointer data) {
                           delete static_cast<std::shared_ptr<PrintJob>*>(data);
                         });
    });
  });
}

}  // namespace

bool show_export_save_dialog(NativeWindow owner, const std::u16string& title,
                             const std::vector<Format>& formats, Format default_format,
                             std::filesystem::path& path, Format& chosen) {
  // Past this point formats[index] exists. A default that is not in the list leaves the first
  // format selected.
  if (formats.empty()) return false;
  std::size_t index = 0;
  for (std::size_t i = 0; i < formats.size(); ++i)
    if (formats[i] == default_format) index = i;
  const auto& first = core::exp::format_info(formats[index]);
  const std::u16string name =
      core::exp::safe_file_name(title, wtr(u"Note")) + u"." + first.extension;
  // A scripted answer gets the same default and proposed name as the dialog would show, and fills
  // `path` and `chosen` itself.
  if (save_answer()) {
    return save_answer()(formats, formats[index], name, path, chosen);
  }
  const std::string export_text = utf8(u"Export");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      export_text.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SAVE, utf8(u"Cancel").c_str(),
      GTK_RESPONSE_CANCEL, export_text.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Restricting the chooser to local files means that what it accepts can be given as a
  // file-system path.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  SaveState state;
  state.formats = formats;
  // Unavailable formats are listed too, with a note in their label. Picking one is turned down
  // after the user accepts.
  for (Format f : formats) {
    const auto& row = core::exp::format_info(f);
    std::u16string label = tr_wstring(row.label) + u" (." + row.extension + u")";
    if (!row.available) label += u" — " + std::u16string(wtr(u"not available on Linux"));
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, to_utf8(label).c_str());
    gtk_file_filter_add_pattern(filter, ("*." + to_utf8(row.extension)).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
    state.filters.push_back(filter);
  }
  gtk_file_chooser_set_filter(chooser, state.filters[index]);
  gtk_file_chooser_set_current_name(chooser, to_utf8(name).c_str());
  // Connected after the first filter and name are set, so the setup does not set off a rename.
  // `state` is passed by address and must stay put while the handler is connected.
  g_signal_connect(dialog, "notify::filter", G_CALLBACK(filter_changed), &state);
  if (save_hook()) save_hook()(dialog);
  bool accepted = false;
  // Runs the dialog again until a usable choice is made. Cancelling or closing it ends the loop
  // with `accepted` still false and the caller's `path` and `chosen` untouched.
  while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    const Format format =
        format_of_filter(state, gtk_file_chooser_get_filter(chooser)).value_or(formats[index]);
    const auto& row = core::exp::format_info(format);
    if (!row.available) {
      message_over(GTK_WINDOW(dialog), wtr(u"Export"),
                   tr_wstring(row.unavailable_message.value_or(u"")));
      continue;  // the chooser stays open for another type
    }
    gchar* file = gtk_file_chooser_get_filename(chooser);
    if (!file) continue;
    path = file;
    g_free(file);
    chosen = format;
    accepted = true;
    break;
  }
  // Comes before the destruction, so that no filter change during the teardown reaches `state`.
  g_signal_handlers_disconnect_by_data(dialog, &state);
  gtk_widget_destroy(dialog);
  return accepted;
}

void reveal_in_file_manager(const std::filesystem::path& path) {
  if (reveal_hook()) {
    reveal_hook()(path);
    return;
  }
  show_in_file_manager(path.string(), true, nullptr);
}

bool confirm_replace(NativeWindow owner, const std::filesystem::path& path) {
  if (replace_hook()) return replace_hook()(path);
  const std::string question =
      tr_format("“%s” already exists. Replace it?", path.filename().string().c_str());
  // "%s" matters here because the question holds a file name, which may contain percent signs.
  GtkWidget* box = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_window_set_title(GTK_WINDOW(box), utf8(u"Export").c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(box), utf8(u"Cancel").c_str(), GTK_RESPONSE_CANCEL,
                         utf8(u"Replace").c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  // Closing the box by other means gives another response and counts as a refusal, so the file is
  // replaced on an explicit yes alone.
  const bool replace = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(box);
  return replace;
}

// Every way out either ends the job through end_print or hands it to send_job, which does so in
// turn; that is how `finished` gets to run. The layouts are built on the calling thread because
// the factory reads the note.
void print_pages(int window, const std::u16string& name, const LayoutFactory& factory,
                 std::function<void()> finished) {
  ShellOps* ops = shell();
  NativeWindow owner = ops ? ops->hwnd(window) : nullptr;
  auto print = std::make_shared<PrintJob>();
  print->window = window;
  print->finished = std::move(finished);
  if (current_printer_name().empty()) {
    end_print(*print, wtr(u"No printer is available. To set up a printer, open the printer "
                          u"settings of your desktop."));
    return;
  }
  PrintSettings& kept = print_settings();
  // The page before the dialog is known: the current paper with the kept margins. Its layout
  // supplies the page count that the dialog is given.
  editor::PageSetup counting;
  paper_size(counting.width, counting.height);
  counting.margin_left = kept.margin_left;
  counting.margin_top = kept.margin_top;
  counting.margin_right = kept.margin_right;
  counting.margin_bottom = kept.margin_bottom;
  std::int32_t count = 1;
  // Laid out here, where the note is read, over fonts of its own, to be drawn on the worker.
  std::unique_ptr<PdfPages> counted = pdf_pages([&] { return factory(counting); });
  // Without a layout, or with one of no pages, the count stays 1.
  if (counted->layout) count = std::max(counted->layout->page_count(), 1);

  auto choice = run_print_dialog(owner, count);
  if (!choice) {
    end_print(*print, {});
    return;
  }
  // From here this function holds the three references of the choice and releases them at its end.
  GtkPrinter* printer = choice->printer;
  GtkPrintSettings* settings = choice->settings;
  GtkPageSetup* page_setup = choice->page_setup;
  if (!page_setup) page_setup = gtk_page_setup_new();
  kept.printer = to_utf16(gtk_printer_get_name(printer));
  // The choice is remembered before anything is drawn, so it is kept even if the job then fails.
  keep(kept, settings, page_setup);

  const PageMetrics metrics = page_metrics(caps_of(printer, settings, page_setup));
  // The dialog's Scale grows or shrinks the note between the paper's margins.
  const double scale = print_scale(gtk_print_settings_get_scale(settings));
  const editor::PageSetup setup = scaled_setup(printing_setup(metrics, kept), scale);
  // Laying a long note out is most of a print's work: the counted pages serve again when the
  // printer's page turned out to be the one they were counted on.
  const bool same_page = counted->layout && setup.width == counting.width &&
                         setup.height == counting.height &&
                         setup.margin_left == counting.margin_left &&
                         setup.margin_top == counting.margin_top &&
                         setup.margin_right == counting.margin_right &&
                         setup.margin_bottom == counting.margin_bottom;
  std::shared_ptr<PdfPages> pages(
      same_page ? std::move(counted) : pdf_pages([&] { return factory(setup); }));
  // Frees the counting layout when it was not reused. After the move above this does nothing.
  counted.reset();
  if (pages->layout) {
    std::optional<std::vector<PageRange>> ranges;
    // For the other choices `ranges` stays without a value, which print_page_list reads as all
    // pages. An empty list of ranges would instead select none.
    if (gtk_print_settings_get_print_pages(settings) == GTK_PRINT_PAGES_RANGES) {
      gint n = 0;
      GtkPageRange* r = gtk_print_settings_get_page_ranges(settings, &n);
      ranges.emplace();
      // GTK's ranges count from 0 and include both ends: pages 2-4 in the dialog arrive as start
      // 1, end 3.
      for (gint i = 0; i < n; ++i) ranges->push_back({r[i].start, r[i].end});
      g_free(r);
    }
    std::vector<std::int32_t> list = print_page_list(ranges, pages->layout->page_count());
    const std::string job_name = name.empty() ? std::string("Wrenfolio") : to_utf8(name);
    print->job = gtk_print_job_new(job_name.c_str(), printer, settings, page_setup);
    // The worker's copy of `print` keeps the job alive after this function returns.
    send_job(print, page_setup, scale, std::move(pages), std::move(list));
  } else {
    end_print(*print, {});
  }
  // The print job holds references of its own, and send_job has read the page setup by now, so
  // these can go while the worker still draws.
  g_object_unref(printer);
  g_object_unref(settings);
  g_object_unref(page_setup);
}

void show_page_setup(int window) {
  ShellOps* ops = shell();
  NativeWindow owner = ops ? ops->hwnd(window) : nullptr;
  const std::u16string name = current_printer_name();
  if (name.empty()) {
    show_message(window, u"Page Setup",
                 wtr(u"No printer is available. To set up a printer, open the printer settings "
                     u"of your desktop."),
                 true);
    return;
  }
  PrintSettings& kept = print_settings();
  GtkPrintSettings* settings = nullptr;
  GtkPageSetup* setup = nullptr;
  load_kept(kept, &settings, &setup);
  if (!settings) settings = gtk_print_settings_new();
  if (!setup) setup = gtk_page_setup_new();
  gtk_print_settings_set_printer(settings, to_utf8(name).c_str());
  // The margins kept in points override those in the saved page setup, so the dialog opens with
  // the values that printing uses.
  gtk_page_setup_set_left_margin(setup, kept.margin_left, GTK_UNIT_POINTS);
  gtk_page_setup_set_top_margin(setup, kept.margin_top, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(setup, kept.margin_right, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(setup, kept.margin_bottom, GTK_UNIT_POINTS);
  GtkWidget* dialog = gtk_page_setup_unix_dialog_new(utf8(u"Page Setup").c_str(), owner);
  auto* ps = GTK_PAGE_SETUP_UNIX_DIALOG(dialog);
  gtk_page_setup_unix_dialog_set_print_settings(ps, settings);
  gtk_page_setup_unix_dialog_set_page_setup(ps, setup);
  g_object_unref(settings);
  g_object_unref(setup);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    GtkPageSetup* chosen = gtk_page_setup_unix_dialog_get_page_setup(ps);
    GtkPrintSettings* chosen_settings = gtk_page_setup_unix_dialog_get_print_settings(ps);
    // The chosen objects are borrowed from the dialog, so everything is read from them before it
    // is destroyed.
    const gchar* printer = chosen_settings ? gtk_print_settings_get_printer(chosen_settings)
                                           : nullptr;
    // With no printer named in the dialog the kept one stays.
    if (printer && *printer) kept.printer = to_utf16(printer);
    keep(kept, chosen_settings, chosen);
    // Read back in points, the unit they were set in, so that the fields and the key-file text
    // agree.
    kept.margin_left = gtk_page_setup_get_left_margin(chosen, GTK_UNIT_POINTS);
    kept.margin_top = gtk_page_setup_get_top_margin(chosen, GTK_UNIT_POINTS);
    kept.margin_right = gtk_page_setup_get_right_margin(chosen, GTK_UNIT_POINTS);
    kept.margin_bottom = gtk_page_setup_get_bottom_margin(chosen, GTK_UNIT_POINTS);
  }
  gtk_widget_destroy(dialog);
  printers().forget();
}

// Passes the two lookups to the code that works out the paper size, which thus needs no GTK of its
// own.
void install_printer_hooks() {
  PrinterHooks hooks;
  hooks.default_printer_name = default_name;
  hooks.printer_caps = caps_by_name;
  set_printer_hooks(std::move(hooks));
}

namespace export_testing {
// Each setter replaces the earlier hook. Passing an empty function brings the real behaviour back.
void script_save_dialog(SaveAnswer answer) { save_answer() = std::move(answer); }
void on_save_dialog(std::function<void(GtkWidget*)> hook) { save_hook() = std::move(hook); }
void script_reveal(std::function<void(const std::filesystem::path&)> reveal) {
  reveal_hook() = std::move(reveal);
}
void script_replace(std::function<bool(const std::filesystem::path&)> answer) {
  replace_hook() = std::move(answer);
}
void script_print_dialog(std::function<std::optional<PrintChoice>(std::int32_t)> answer) {
  print_answer() = std::move(answer);
}
void on_print_page(std::function<void(void*)> hook) { page_hook() = std::move(hook); }
}  // namespace export_testing

}  // namespace wren
