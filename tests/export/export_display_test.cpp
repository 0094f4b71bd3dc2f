// Export and printing on a real display: the toolkit's save chooser answered through its own
// API, and a print job sent to the toolkit's file printer, judged by poppler's tools.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/exp/export_note.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/plain_text.hpp"
#include "editor/editor_fixture.hpp"
#include "editor/test_attachments.hpp"
#include "export/desktop.hpp"
#include "export/export_files.hpp"
#include "export/page_setup.hpp"
#include "foundation/text.hpp"
#include "support/file_printer.hpp"
#include "support/main_loop.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {

namespace fs = std::filesystem;
using core::exp::Format;

// Runs a shell command and returns what it printed. Its error output is merged in, so a tool's
// complaint appears in the failure message. The status is the exit code, or -1 when the command
// did not exit normally, and it keeps the caller's value if the command could not be started.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  if (FILE* f = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    const int s = ::pclose(f);
    if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  return out;
}

std::vector<GtkWidget*> mapped_toplevels() {
  std::vector<GtkWidget*> out;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next)
    if (gtk_widget_get_mapped(GTK_WIDGET(l->data))) out.push_back(GTK_WIDGET(l->data));
  // Frees only the list. The windows in it still belong to GTK.
  g_list_free(tops);
  return out;
}

// Finds a type filter by part of its label, such as "(.doc)". The loop runs to the end, so the
// last match wins, and null means that no label matched.
GtkFileFilter* filter_named(GtkFileChooser* chooser, const std::string& part) {
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  GtkFileFilter* found = nullptr;
  for (GSList* l = filters; l; l = l->next) {
    const char* name = gtk_file_filter_get_name(GTK_FILE_FILTER(l->data));
    if (name && std::string(name).find(part) != std::string::npos) found = GTK_FILE_FILTER(l->data);
  }
  g_slist_free(filters);
  return found;
}

std::string current_name(GtkFileChooser* chooser) {
  // GTK hands over a copy that the caller must free. A null name becomes an empty string.
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

class ExportDisplay : public editor::testing::EditorFixture {
 protected:
  static void SetUpTestSuite() {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("FONTCONFIG_FILE", WREN_EDITOR_TEST_FONTS_CONF, 1);
    // The two variables are set before this call because GTK and Fontconfig read their environment
    // as they start up.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  // The hooks outlive a single test and capture its local variables by reference, so they are
  // cleared before the next test can trigger them.
  void TearDown() override {
    export_testing::on_save_dialog(nullptr);
    export_testing::script_print_dialog(nullptr);
    set_printer_hooks({});
    set_measurement_override(std::nullopt);
  }
  testing::TempFolder dir;
};

// The chooser's steps, run from a timer inside its own loop.
struct ChooserScript {
  GtkWidget* dialog = nullptr;
  fs::path folder;
  // 0 sets the folder and an unavailable type, 1 waits for the folder and accepts, 2 waits for the
  // refusal, 3 waits for the message to go and picks another type, 4 waits for the chooser to
  // close.
  int step = 0;
  // Counts timer calls, and so serves both as the time limit and as the pace for repeated accepts.
  int ticks = 0;
  std::vector<std::string> names;  // the name field after each type change
  std::string message;             // the refusal shown over the chooser
  bool chooser_stayed = false;
};

// False as well while the chooser reports no folder yet.
bool in_folder(GtkFileChooser* chooser, const fs::path& folder) {
  gchar* current = gtk_file_chooser_get_current_folder(chooser);
  const bool same = current && folder == current;
  g_free(current);
  return same;
}

// The chooser swallows an accept while it is still busy with its folder: an unanswered accept
// is sent again.
gboolean chooser_tick(gpointer data) {
  auto* s = static_cast<ChooserScript*>(data);
  auto* chooser = GTK_FILE_CHOOSER(s->dialog);
  if (++s->ticks > 1500) {  // thirty seconds: end it so the test fails instead of hanging
    gtk_dialog_response(GTK_DIALOG(s->dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
  }
  // Nothing can be answered before the chooser is on screen or once it has closed, but the ticks
  // still count towards the limit.
  if (!gtk_widget_get_mapped(s->dialog)) return G_SOURCE_CONTINUE;
  // The refusal is a separate window, so it is looked for among the windows now on screen.
  GtkWidget* message = nullptr;
  for (GtkWidget* top : mapped_toplevels())
    if (GTK_IS_MESSAGE_DIALOG(top)) message = top;
  // True on every 25th tick, which at 20 ms a tick is about every half second.
  const bool again = s->ticks % 25 == 0;
  if (s->step == 0) {
    // The chooser loads a folder in the background, so the accept has to wait for step 1 to see
    // the new folder.
    gtk_file_chooser_set_current_folder(chooser, s->folder.c_str());
    gtk_file_chooser_set_filter(chooser, filter_named(chooser, "(.doc)"));
    // Read straight after the filter change, so the new extension must already be in the name
    // field.
    s->names.push_back(current_name(chooser));
    s->step = 1;
  } else if (s->step == 1 && in_folder(chooser, s->folder)) {
    gtk_dialog_response(GTK_DIALOG(s->dialog), GTK_RESPONSE_ACCEPT);
    s->step = 2;
  } else if (s->step == 2 && message) {
    gchar* text = nullptr;
    // A string property is returned as a copy, which is freed below.
    g_object_get(message, "text", &text, nullptr);
    s->message = text ? text : "";
    g_free(text);
    // Taken while the message is still open. Once it is answered this would no longer show that
    // the refusal left the chooser up.
    s->chooser_stayed = gtk_widget_get_mapped(s->dialog);
    gtk_dialog_response(GTK_DIALOG(message), GTK_RESPONSE_OK);
    s->step = 3;
  } else if (s->step == 2 && again) {
    gtk_dialog_response(GTK_DIALOG(s->dialog), GTK_RESPONSE_ACCEPT);
  } else if (s->step == 3 && !message) {
    // Runs only when the message has gone, so this accept reaches the chooser and not a refusal
    // still on screen.
    gtk_file_chooser_set_filter(chooser, filter_named(chooser, "(.md)"));
    s->names.push_back(current_name(chooser));
    gtk_dialog_response(GTK_DIALOG(s->dialog), GTK_RESPONSE_ACCEPT);
    s->step = 4;
  } else if (s->step == 4 && again) {
    gtk_dialog_response(GTK_DIALOG(s->dialog), GTK_RESPONSE_ACCEPT);
  }
  return G_SOURCE_CONTINUE;
}

TEST_F(ExportDisplay, TheChooserRefusesAnUnavailableTypeAndStaysOpen) {
  ChooserScript script;
  script.folder = dir.path();
  guint timer = 0;
  // The hook gets the chooser before it is answered. It checks the opening state and then starts
  // the timer, which does the rest while show_export_save_dialog waits.
  export_testing::on_save_dialog([&](GtkWidget* dialog) {
    script.dialog = dialog;
    EXPECT_EQ(current_name(GTK_FILE_CHOOSER(dialog)), "Note.txt");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Export");
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog)));
    EXPECT_STREQ(gtk_file_filter_get_name(gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog))),
                 "Text (.txt)");
    // A type that cannot be written here is still listed, with the reason in its label.
    EXPECT_TRUE(filter_named(GTK_FILE_CHOOSER(dialog), "(.rtfd) — not available on Linux"));
    timer = g_timeout_add(20, chooser_tick, &script);
  });
  std::vector<Format> formats;
  for (const auto& row : core::exp::format_table()) formats.push_back(row.id);
  fs::path path;
  Format chosen = Format::text;
  const bool accepted = show_export_save_dialog(nullptr, u"", formats, Format::text, path, chosen);
  // After the time limit the callback has already removed its own timer by returning
  // G_SOURCE_REMOVE, and removing an id that is gone makes GLib complain.
  if (timer && script.ticks <= 1500) g_source_remove(timer);
  ASSERT_TRUE(accepted) << "step " << script.step << " after " << script.ticks << " ticks";
  // One name for each type change. The document has no name, so "Note" stands in, and only its
  // extension follows the type.
  EXPECT_EQ(script.names, (std::vector<std::string>{"Note.doc", "Note.md"}));
  EXPECT_FALSE(script.message.empty());
  EXPECT_TRUE(script.chooser_stayed);
  // Both results come from the second, accepted choice. Nothing of the refused one remains.
  EXPECT_EQ(chosen, Format::markdown);
  EXPECT_EQ(path, dir / "Note.md");

  core::exp::Source source;
  source.blocks = core::dialect::parse(u"| a | b |\n| --- | --- |\n| 1 | 2 |\n");
  auto files = core::exp::export_note(chosen, source);
  ASSERT_TRUE(files.ok());
  std::u16string error;
  ASSERT_TRUE(write_export_files(files.value(), path, error));
  EXPECT_NE(testing::read_bytes(path).find("| 1 | 2 |"), std::string::npos);
  // Markdown without attachments is a single file, so the bytes on disk must equal the first entry
  // exactly.
  EXPECT_EQ(testing::read_bytes(path), files.value()[0].second);
}

// The text of one page, counted from 1: first and last page are the same number, and the final
// dash sends the text to standard output.
std::string page_text(const fs::path& pdf, int page) {
  const std::string p = std::to_string(page);
  return run("pdftotext -enc UTF-8 -f " + p + " -l " + p + " '" + pdf.string() + "' -");
}

// Prints through print_pages and waits for the job's end: its pages are drawn on the export
// worker and sent from this thread's loop.
bool print_and_wait(const std::u16string& name, const LayoutFactory& factory) {
  bool printed = false;
  // Returns before the job is done, so the callback sets a flag and the loop runs until it is
  // seen.
  print_pages(1, name, factory, [&] { printed = true; });
  return testing::loop_until([&] { return printed; });
}

TEST_F(ExportDisplay, PrintToFileSendsTheChosenPagesInOrder) {
  // The words are numbered so that each page carries text of its own and a swapped or repeated
  // page can be recognised.
  std::u16string md = u"Print test\n\n";
  for (int i = 1; i <= 250; ++i) {
    char word[8];
    std::snprintf(word, sizeof word, "w%03d", i);
    md += core::widen(word);
    md += i % 10 == 0 ? u"\n\n" : u" ";
  }
  load(md);
  set_measurement_override(1);
  install_printer_hooks();
  ASSERT_FALSE(current_printer_name().empty());
  PrintSlot slot;
  slot.editor = &editor;
  editor::PageSetup used;
  // GTK's ranges count from 0 and include both ends, while the expected pages count from 1. In a
  // layout of three pages {1, 4} is cut to pages 2 and 3, and {0, 0} given twice prints page 1
  // twice.
  struct Case {
    std::vector<GtkPageRange> ranges;
    std::vector<int> expected;  // reference pages, 1-based
    const char* file;
  } cases[] = {{{{1, 4}}, {2, 3}, "two.pdf"}, {{{0, 0}, {0, 0}}, {1, 1}, "twice.pdf"}};
  int shown_pages = 0;
  for (const Case& c : cases) {
    const fs::path target = dir / c.file;
    export_testing::script_print_dialog([&](std::int32_t pages) {
      shown_pages = pages;
      testing::FilePrint a4;
      a4.paper = GTK_PAPER_NAME_A4;
      auto choice = testing::print_to_file(target, a4);
      gtk_print_settings_set_print_pages(choice->settings, GTK_PRINT_PAGES_RANGES);
      // GTK asks for a pointer to non-const data but only reads the ranges, which it stores as
      // text in the settings.
      gtk_print_settings_set_page_ranges(choice->settings, const_cast<GtkPageRange*>(c.ranges.data()),
                                         static_cast<gint>(c.ranges.size()));
      return choice;
    });
    // Drawn on the export worker, sent from this thread's loop: the window goes on meanwhile.
    auto drawn_here = std::make_shared<std::atomic<int>>(0);
    // May be called from the worker, so the counter is atomic, and the hook shares its ownership
    // instead of pointing at a local variable.
    export_testing::on_print_page([drawn_here, here = std::this_thread::get_id()](void*) {
      if (std::this_thread::get_id() == here) ++*drawn_here;
    });
    ASSERT_TRUE(print_and_wait(u"", [&](const editor::PageSetup& setup) {
      // Keeps the setup that came from the printer, so the reference below is laid out for the
      // very same page.
      used = setup;
      return print_layout_for(slot, setup, false);
    }));
    export_testing::on_print_page(nullptr);
    EXPECT_EQ(*drawn_here, 0) << "pages drawn on the window's thread";
    // The pages as the layout makes them on the printer's page, to compare the printout with.
    auto reference = print_layout_for(slot, used, false);
    ASSERT_TRUE(reference);
    // The ranges above count on three pages: {1, 4} must reach past the end to show that it is
    // cut.
    ASSERT_EQ(reference->page_count(), 3);
    EXPECT_NEAR(used.width, 595.28, 0.1);  // A4 through whole printer dots
    EXPECT_EQ(used.margin_left, 10);  // the file printer has no unprintable border
    const fs::path ref = dir / "reference.pdf";
    testing::write_bytes(ref, render_pdf(*reference, u"Reference"));
    ASSERT_TRUE(fs::exists(target)) << c.file;
    const std::string info = run("pdfinfo '" + target.string() + "'");
    // The spaces match pdfinfo's own column layout, and the line break keeps a count of 2 from
    // matching 20.
    EXPECT_NE(info.find("Pages:           " + std::to_string(c.expected.size()) + "\n"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(page_text(target, static_cast<int>(i) + 1), page_text(ref, c.expected[i]))
          << c.file << " page " << i + 1;
  }
  // If these two pages had the same text, the comparison above could not notice them in the wrong
  // order.
  EXPECT_NE(page_text(dir / "reference.pdf", 2), page_text(dir / "reference.pdf", 3));
}

// Every output format of the file printer, on a note with a table, a chart and a formula drawn
// from their kept (packed) pictures, writes its file; and the dialog's Scale sets how much of
// the note each page holds.
TEST_F(ExportDisplay, EveryFormatOfTheFilePrinterWritesItsFileAtTheChosenScale) {
  std::u16string md = u"Print formats\n\n";
  for (int i = 1; i <= 45; ++i) md += u"row " + core::widen(std::to_string(i)) + u"\n\n";
  md += u"| Item | Cost |\n| --- | --- |\n| tea | 3 |\n\n";
  md += u"```wrenfolio-chart c1\n{}\n```\n\n```wrenfolio-math m1\nx^2\n```\n\nlast words\n";
  load(md);
  testing::TestAttachments source;
  for (const core::dialect::Block& block : core::dialect::parse(md))
    if (auto key = core::dialect::embed_key(block)) {
      // Each embedded block gets a plain coloured picture under its key, in packed form where
      // packing gives one. The print then draws that picture in place of the block.
      auto picture = testing::solid_image(300, 60, 0xFF3366CC);
      source.snapshots[*key] = picture->packed() ? picture->packed() : picture;
    }
  // The table, the chart and the formula must each have given a different key, or some of them
  // would print without a picture.
  ASSERT_EQ(source.snapshots.size(), 3u);
  set_measurement_override(1);
  install_printer_hooks();
  ASSERT_FALSE(current_printer_name().empty());
  PrintSlot slot;
  slot.editor = &editor;
  slot.attachments = &source;
  // Prints through the file printer; the page count of the layout it printed.
  auto print = [&](const char* format, double scale, const fs::path& target) {
    editor::PageSetup used;
    export_testing::script_print_dialog([&](std::int32_t) {
      testing::FilePrint how;
      how.format = format;
      how.paper = GTK_PAPER_NAME_A4;
      how.scale = scale;
      return testing::print_to_file(target, how);
    });
    EXPECT_TRUE(print_and_wait(u"Formats", [&](const editor::PageSetup& setup) {
      used = setup;
      return print_layout_for(slot, setup, false);
    }));
    // Lays the note out again with the setup the print used, which carries the scale, so the count
    // can be compared with the file's. No layout counts as 0 pages.
    auto layout = print_layout_for(slot, used, false);
    return layout ? layout->page_count() : 0;
  };
  auto pdf_pages = [&](const fs::path& pdf) {
    const std::string info = run("pdfinfo '" + pdf.string() + "'");
    const std::size_t at = info.find("Pages:");
    // Skips the six characters of "Pages:", and atoi passes over the padding behind them. Without
    // such a line the result is -1, which no real page count equals.
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
  };

  const struct {
    const char* format;
    const char* start;
  } formats[] = {{"pdf", "%PDF-"}, {"ps", "%!PS-Adobe-3.0"}, {"svg", "<?xml"}};
  for (const auto& f : formats) {
    const fs::path target = dir / (std::string("note.") + f.format);
    const int count = print(f.format, 100, target);
    ASSERT_TRUE(fs::exists(target)) << f.format;
    const std::string bytes = testing::read_bytes(target);
    // Searching backwards from position 0 can match only at the very start, so this checks how the
    // file begins.
    EXPECT_EQ(bytes.rfind(f.start, 0), 0u) << f.format;
    if (std::string(f.format) == "pdf") EXPECT_EQ(pdf_pages(target), count);
    if (std::string(f.format) == "ps")
      EXPECT_NE(bytes.find("%%Pages: " + std::to_string(count) + "\n"), std::string::npos);
    if (std::string(f.format) == "svg") {
      int status = -1;
      // Prints nothing for well-formed XML, so the exit status carries the verdict and the output
      // explains a failure.
      const std::string out = run("xmllint --noout '" + target.string() + "'", &status);
      EXPECT_EQ(status, 0) << out;
      EXPECT_NE(bytes.find("<image"), std::string::npos) << "the last page's pictures";
    }
  }
  int printed[3] = {0, 0, 0};
  // A larger scale leaves less of the note on each page, so the page count has to rise from one to
  // the next.
  const double scales[3] = {50, 100, 200};
  for (int i = 0; i < 3; ++i) {
    const fs::path target = dir / ("scale" + std::to_string(i) + ".pdf");
    const int count = print("pdf", scales[i], target);
    printed[i] = pdf_pages(target);
    EXPECT_EQ(printed[i], count) << scales[i];
  }
  EXPECT_LT(printed[0], printed[1]);
  EXPECT_LT(printed[1], printed[2]);
  // At double scale a page holds at most half as many rows. The last page at 100 may be nearly
  // empty, so n pages are only sure to fill more than n - 1, which gives at least 2n - 1: from 2
  // pages, 3 or more.
  EXPECT_GE(printed[2], 2 * printed[1] - 1);
}

}  // namespace
}  // namespace wren
