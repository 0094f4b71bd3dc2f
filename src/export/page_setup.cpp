/*
 * Works out page sizes from the locale, the printer's report and the remembered settings, and
 * draws a note's layout as PDF bytes. For a PDF made off the window's thread, pdf_pages takes a
 * font context, builds the layout over it, decodes its pictures and detaches it from the slot;
 * write_pdf_later then hands those pages to one serial worker, which draws them and writes the
 * file. The print settings, printer hooks and measurement override are process-wide and have no
 * lock, while the idle font contexts and the writer hook have a mutex each because the worker uses
 * them too.
 */
#include "export/page_setup.hpp"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>

#include "core/store/note_color.hpp"
#include "editor/editor.hpp"
#include "editor/text_styles.hpp"
#include "foundation/files.hpp"
#include "foundation/serial_queue.hpp"
#include "foundation/text.hpp"
#include "gfx/image.hpp"
#include "gfx/pdf.hpp"

namespace wren {
namespace {

PrinterHooks& hooks() {
  static PrinterHooks h;
  return h;
}

// The outer optional says whether an override is set, the inner one is the answer it gives: an
// outer value holding an empty inner one makes locale_measurement report "unknown" without asking
// the locale.
std::optional<std::optional<int>>& measurement_override() {
  static std::optional<std::optional<int>> value;
  return value;
}

// Font contexts of finished PDFs, for the next: each one's fonts are loaded once, and the
// faces drawn from them are remembered once.
struct IdleFonts {
  std::mutex lock;
  std::vector<std::unique_ptr<editor::FontContext>> contexts;
};
IdleFonts& idle_fonts() {
  static IdleFonts* fonts = new IdleFonts();  // the worker may use it while the process ends
  return *fonts;
}

// Takes the context put back last. A new one is made only after the lock is released, so making it
// does not hold up a thread that is giving one back.
std::unique_ptr<editor::FontContext> take_fonts() {
  IdleFonts& idle = idle_fonts();
  {
    std::lock_guard guard(idle.lock);
    if (!idle.contexts.empty()) {
      auto fonts = std::move(idle.contexts.back());
      idle.contexts.pop_back();
      return fonts;
    }
  }
  return editor::own_font_context();
}

core::SerialQueue& export_queue() {
  // Never stopped, as the image decoder's: a file under way when the process ends is lost
  // whole, its temporary file beside the target.
  static core::SerialQueue* queue =
      new core::SerialQueue([] { core::set_thread_name("Wrenfolio export"); }, nullptr);
  return *queue;
}

std::mutex& writer_hook_lock() {
  static std::mutex m;
  return m;
}
std::function<void()>& writer_hook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

PrintSettings& print_settings() {
  static PrintSettings settings;
  return settings;
}

PageMetrics page_metrics(const PrinterCaps& caps) {
  PageMetrics m;
  // A printer reporting 0 dpi would otherwise cause a division by zero below.
  m.dpi_x = std::max(caps.dpi_x, 1.0);
  m.dpi_y = std::max(caps.dpi_y, 1.0);
  m.offset_x = caps.offset_x;
  m.offset_y = caps.offset_y;
  m.printable_width = caps.printable_width;
  m.printable_height = caps.printable_height;
  // Dots become points through the resolution: 2550 dots at 300 dpi are 2550 / 300 * 72 = 612
  // points. If either side is missing, both keep the A4 defaults of PageMetrics, so a size is
  // never half reported.
  if (caps.physical_width > 0 && caps.physical_height > 0) {
    m.page_width = caps.physical_width / m.dpi_x * 72;
    m.page_height = caps.physical_height / m.dpi_y * 72;
  }
  return m;
}

void set_printer_hooks(PrinterHooks h) { hooks() = std::move(h); }

std::u16string default_printer_name() {
  auto& h = hooks();
  return h.default_printer_name ? h.default_printer_name() : std::u16string();
}

std::u16string current_printer_name() {
  const auto& printer = print_settings().printer;
  return printer.empty() ? default_printer_name() : printer;
}

void set_measurement_override(std::optional<std::optional<int>> value) {
  measurement_override() = value;
}

std::optional<int> locale_measurement() {
  if (measurement_override()) return *measurement_override();
  // Loads the measurement category alone into a locale object of its own, leaving the process's
  // global locale as it is.
  locale_t loc = newlocale(LC_MEASUREMENT_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return std::nullopt;  // not generated here
  // The item's first byte is the number itself (1 metric, 2 U.S.), not a digit.
  const char* value = nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, loc);
  // Copied out before freelocale, because `value` points into the locale's own data.
  std::optional<int> result;
  if (value && (value[0] == 1 || value[0] == 2)) result = value[0];
  freelocale(loc);
  return result;
}

void paper_size(double& width, double& height) {
  width = 595;
  height = 842;
  // An unknown system compares unequal to 2, so it gets A4 just as metric does.
  if (locale_measurement() == 2) {
    width = 612;
    height = 792;
  }
  // A printer's own paper overrides the locale's. Each early return from here on leaves the A4 or
  // Letter size already stored in the caller's variables.
  std::u16string name = current_printer_name();
  auto& h = hooks();
  if (name.empty() || !h.printer_caps) return;
  std::optional<PrinterCaps> caps = h.printer_caps(name, print_settings());
  if (!caps) return;
  PageMetrics m = page_metrics(*caps);
  if (m.page_width > 72 && m.page_height > 72) {
    width = m.page_width;
    height = m.page_height;
  }
}

editor::PageSetup default_page_setup() {
  editor::PageSetup setup;
  paper_size(setup.width, setup.height);
  return setup;
}

std::unique_ptr<editor::PrintLayout> print_layout_for(const PrintSlot& slot,
                                                      const editor::PageSetup& setup,
                                                      bool for_pdf) {
  if (!slot.editor || slot.locked) return nullptr;
  // Paper is always light, whatever the window shows.
  editor::Theme theme = editor::make_theme(false, core::NoteColor::named(slot.color_name).argb());
  editor::AttachmentSource* attachments = for_pdf && slot.decrypted ? nullptr : slot.attachments;
  return std::make_unique<editor::PrintLayout>(slot.editor->blocks(), theme, attachments, setup,
                                               slot.paper);
}

std::string render_pdf(editor::PrintLayout& layout, const std::u16string& title) {
  gfx::PdfDocument doc({core::narrow(title), "Wrenfolio", "Wrenfolio", std::nullopt});
  const gfx::KeepInflated keep;
  const auto w = static_cast<float>(layout.setup().width);
  const auto h = static_cast<float>(layout.setup().height);
  for (std::int32_t i = 0; i < layout.page_count(); ++i) {
    gfx::Canvas* canvas = doc.begin_page(w, h);
    // Pages already drawn are dropped with the document, so a caller gets either every page or
    // empty bytes.
    if (!canvas) return {};
    canvas->clear(0xFFFFFFFF);  // white paper even under the dark appearance
    layout.draw_page(canvas, i);
    doc.end_page();
  }
  return doc.close();
}

PdfPages::PdfPages() = default;

PdfPages::~PdfPages() {
  // The layout was made over the font context, so it must be gone before the context enters the
  // idle list, where another thread may take it at once.
  layout.reset();
  if (!fonts) return;
  IdleFonts& idle = idle_fonts();
  std::lock_guard guard(idle.lock);
  // Two idle contexts are kept at most. A further one stays in `fonts` and is destroyed with the
  // other members, after the guard has let go of the lock.
  if (idle.contexts.size() < 2) idle.contexts.push_back(std::move(fonts));
}

std::unique_ptr<PdfPages> pdf_pages(
    const std::function<std::unique_ptr<editor::PrintLayout>()>& make_layout) {
  auto pages = std::make_unique<PdfPages>();
  pages->fonts = take_fonts();
  {
    // The scope covers make_layout alone, so layouts this thread makes afterwards are not built
    // over a context that is about to move to the worker.
    const editor::FontContextScope scope(*pages->fonts);
    pages->layout = make_layout();
  }
  if (!pages->layout) return pages;
  // Pictures the screen has not drawn yet are decoded now: the slot's store is this thread's.
  pages->unreadable = pages->layout->decode_images(1);
  // Must follow the decoding, which still reads from the slot's store; after this the pages can be
  // drawn on another thread.
  pages->layout->detach_source();
  return pages;
}

void export_later(std::function<void()> job) {
  export_queue().post([job = std::move(job)] {
    {
      // The hook runs with its lock held, so on_writer waits for a running hook to end, and a hook
      // must not call on_writer itself. The job runs after the lock is released.
      std::lock_guard guard(writer_hook_lock());
      if (writer_hook()) writer_hook()();
    }
    job();
  });
}

void write_pdf_later(std::unique_ptr<PdfPages> pages, std::u16string title,
                     std::filesystem::path target, std::function<void(PdfWritten)> done) {
  // std::function needs a callable that can be copied, which a lambda holding a unique_ptr is not;
  // hence the shared_ptr.
  std::shared_ptr<PdfPages> shared(std::move(pages));
  export_later([shared, title = std::move(title), target = std::move(target),
                done = std::move(done)]() mutable {
    PdfWritten written;
    std::string bytes;
    if (shared && shared->layout && shared->unreadable.empty())
      bytes = render_pdf(*shared->layout, title);
    shared.reset();  // its memory goes before the file is written
    written.drawn = !bytes.empty();
    if (written.drawn) {
      auto result = core::write_file_atomic(target, bytes);
      // A failure that carries no system code becomes EIO, so when `drawn` is true an `error` of 0
      // means the file was written.
      if (!result.ok()) written.error = result.code != 0 ? result.code : EIO;
    }
    if (done) done(written);
  });
}

namespace pdf_testing {
void on_writer(std::function<void()> hook) {
  std::lock_guard guard(writer_hook_lock());
  writer_hook() = std::move(hook);
}
}  // namespace pdf_testing

// Lays out and draws at once on the calling thread, without the worker or the idle font contexts.
std::string note_pdf(const PrintSlot& slot, const std::u16string& title) {
  auto layout = print_layout_for(slot, default_page_setup(), true);
  if (!layout) return {};
  return render_pdf(*layout, title);
}

}  // namespace wren
