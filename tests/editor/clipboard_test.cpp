// The clipboard on a virtual X display, with xclip standing in for every other program: it
// reads our copies target by target and offers what browsers and image programs offer.
#include "editor/clipboard.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "editor/editor.hpp"
#include "font_environment.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/text.hpp"
#include "support/images.hpp"
#include "support/main_loop.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus: nothing here reads it
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
  }
  // Hands our last copy back, so GTK frees it.
  void TearDown() override {
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};
[[maybe_unused]] auto* const g_display = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Runs the main loop until `done` holds; false when 5 s pass first.
bool iterate_until(const std::function<bool()>& done) {
  return wren::testing::loop_until(done, std::chrono::seconds(5));
}

// Starts a program with its output piped; null on failure.
GSubprocess* start(std::vector<const char*> argv, GSubprocessFlags flags) {
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(argv.data(), flags, &error);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return process;
}

// What another program reads for a target of the clipboard we own (we answer it from the main
// loop meanwhile); none when the target is not offered.
std::optional<std::string> xclip_out(const char* target) {
  GSubprocess* xclip = start({"xclip", "-o", "-selection", "clipboard", "-t", target},
                             static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                           G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  if (!xclip) return std::nullopt;
  struct Read {
    bool done = false;
    GBytes* out = nullptr;
  } read;
  g_subprocess_communicate_async(
      xclip, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Read*>(data);
        g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &r->out, nullptr, nullptr);
        r->done = true;
      },
      &read);
  EXPECT_TRUE(iterate_until([&] { return read.done; }));
  g_subprocess_wait(xclip, nullptr, nullptr);
  std::optional<std::string> text;
  if (read.out && g_subprocess_get_exit_status(xclip) == 0) {
    gsize size = 0;
    const char* bytes = static_cast<const char*>(g_bytes_get_data(read.out, &size));
    text.emplace(bytes ? bytes : "", size);
  }
  if (read.out) g_bytes_unref(read.out);
  g_object_unref(xclip);
  return text;
}

std::vector<std::string> offered_targets() {
  std::vector<std::string> targets;
  std::string list = xclip_out("TARGETS").value_or("");
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    targets.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return targets;
}

std::ptrdiff_t position(const std::vector<std::string>& targets, const std::string& target) {
  auto it = std::find(targets.begin(), targets.end(), target);
  return it == targets.end() ? -1 : it - targets.begin();
}

class ClipboardTest : public ::testing::Test {
 protected:
  // Another program takes the clipboard with `bytes` as its only target; returns once we see
  // the new owner's target. A placeholder owner comes first, so that a target the previous
  // owner offered too is not mistaken for the new owner's.
  void xclip_in(const char* target, const std::string& bytes) {
    static const GtkTargetEntry placeholder = {const_cast<gchar*>("x-wren-test-placeholder"), 0, 0};
    ASSERT_TRUE(gtk_clipboard_set_with_data(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &placeholder, 1,
        [](GtkClipboard*, GtkSelectionData*, guint, gpointer) {}, nullptr, nullptr));
    ASSERT_TRUE(iterate_until([] { return clipboard_offers("x-wren-test-placeholder"); }));
    const auto file = folder_ / "in";
    testing::write_bytes(file, bytes);
    const std::string command = "xclip -selection clipboard -t '"s + target + "' -i '" +
                                file.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(iterate_until([&] { return clipboard_offers(target); })) << target;
  }

  testing::TempFolder folder_;
};

const std::u16string kRichText = u"line one\nline two \U0001F600";
// Text, HTML, Markdown, RTF.
const core::exp::SelectionFormats kRich = {
    kRichText, "<p>line one</p><p>line two &#x1F600;</p>",
    "line one\nline two \xF0\x9F\x98\x80\n", "{\\rtf1 line one\\par line two}"};

TEST_F(ClipboardTest, RichCopyIsReadBackTargetByTarget) {
  ASSERT_TRUE(clipboard_copy_rich(kRich, false));
  // Known at once, without a round trip.
  EXPECT_TRUE(clipboard_has_text());
  EXPECT_TRUE(clipboard_has_markdown());
  EXPECT_TRUE(clipboard_has_pasteable());
  EXPECT_FALSE(clipboard_has_files());
  EXPECT_FALSE(clipboard_has_image());

  const auto targets = offered_targets();
  const auto text = position(targets, "UTF8_STRING"), rtf = position(targets, "text/rtf"),
             html = position(targets, "text/html"),
             markdown = position(targets, "application/x-wrenfolio-markdown");
  EXPECT_TRUE(text >= 0 && text < rtf && rtf < html && html < markdown) << ::testing::PrintToString(targets);
  EXPECT_EQ(position(targets, "x-kde-passwordManagerHint"), -1);
  EXPECT_GE(position(targets, "SAVE_TARGETS"), 0);  // the clipboard manager may keep it

  // Line feeds stay line feeds; no format carries a trailing NUL.
  EXPECT_EQ(xclip_out("UTF8_STRING"), "line one\nline two \xF0\x9F\x98\x80");
  EXPECT_EQ(xclip_out("text/plain;charset=utf-8"), "line one\nline two \xF0\x9F\x98\x80");
  EXPECT_EQ(xclip_out("text/rtf"), kRich.rtf);
  EXPECT_EQ(xclip_out("text/html"), kRich.html);
  EXPECT_EQ(xclip_out("application/x-wrenfolio-markdown"), kRich.markdown);

  EXPECT_EQ(clipboard_text(), kRichText);
  EXPECT_EQ(clipboard_html(), kRich.html);
  EXPECT_EQ(clipboard_markdown(), kRich.markdown);
  EXPECT_TRUE(clipboard_files().empty());
  EXPECT_EQ(clipboard_png(), std::nullopt);
}

TEST_F(ClipboardTest, OnlyALockedNotesCopyCarriesThePasswordManagerHint) {
  core::exp::SelectionFormats plain = kRich;
  plain.rtf.clear();
  plain.html.clear();
  plain.markdown.clear();
  ASSERT_TRUE(clipboard_copy_rich(plain, true));
  auto targets = offered_targets();
  EXPECT_EQ(position(targets, "text/rtf"), -1);
  EXPECT_EQ(position(targets, "text/html"), -1);
  EXPECT_GE(position(targets, "application/x-wrenfolio-markdown"), 0);  // always, even empty
  EXPECT_EQ(position(targets, "SAVE_TARGETS"), -1);
  EXPECT_EQ(xclip_out("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(clipboard_markdown(), "");

  ASSERT_TRUE(clipboard_copy_rich(kRich, false));
  targets = offered_targets();
  EXPECT_EQ(position(targets, "x-kde-passwordManagerHint"), -1);
  EXPECT_EQ(xclip_out("x-kde-passwordManagerHint"), std::nullopt);

  ASSERT_TRUE(clipboard_set_text(u"a protected note's words", true));
  targets = offered_targets();
  EXPECT_EQ(position(targets, "SAVE_TARGETS"), -1);
  EXPECT_EQ(xclip_out("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(clipboard_text(), u"a protected note's words");

  ASSERT_TRUE(clipboard_set_text(u"only\ntext"));
  EXPECT_FALSE(clipboard_has_markdown());
  EXPECT_EQ(position(offered_targets(), "application/x-wrenfolio-markdown"), -1);
  EXPECT_EQ(clipboard_text(), u"only\ntext");
}

TEST_F(ClipboardTest, ReadsWhatOtherProgramsOffer) {
  // Text with Windows and old Mac line ends.
  xclip_in("UTF8_STRING", "a\r\nb\rc\xC3\xA9\n");
  EXPECT_TRUE(clipboard_has_text());
  EXPECT_FALSE(clipboard_has_markdown());
  EXPECT_EQ(clipboard_text(), u"a\nb\nc\u00E9\n");

  // HTML as UTF-16LE with a byte-order mark.
  std::string utf16 = "\xFF\xFE"s;
  for (char16_t unit : u"<b>Gr\u00FC\u00DFe</b>"s) utf16 += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  xclip_in("text/html", utf16);
  EXPECT_TRUE(clipboard_has_pasteable());
  EXPECT_EQ(clipboard_html(), "<b>Gr\xC3\xBC\xC3\x9F" "e</b>");

  // HTML as CF_HTML text.
  xclip_in("text/html", clipboard_set_html("<html><body><i>x</i></body></html>"));
  EXPECT_EQ(clipboard_html(), "<i>x</i>");

  // The private Markdown up to a NUL.
  xclip_in("application/x-wrenfolio-markdown", "# Title\n\0junk"s);
  EXPECT_EQ(clipboard_markdown(), "# Title\n");

  // The page HTML was copied from, as either browser family names it beside the HTML.
  xclip_in("chromium/x-source-url", "https://e.example/c");
  EXPECT_EQ(clipboard_html_page(), "https://e.example/c");
  std::string page16;
  for (char c : "https://e.example/f\nTitle"s) page16 += {c, '\0'};
  xclip_in("text/x-moz-url-priv", page16);
  EXPECT_EQ(clipboard_html_page(), "https://e.example/f");

  // A file and a web address: only the file.
  xclip_in("text/uri-list", "file:///tmp/a%20b.txt\r\nhttps://example.com/x\r\nfile://other/y\r\n");
  EXPECT_TRUE(clipboard_has_files());
  EXPECT_EQ(clipboard_files(), std::vector<std::u16string>{u"/tmp/a b.txt"});
}

TEST_F(ClipboardTest, ImagesOfOtherFormatsArriveAsPng) {
  GdkPixbuf* pixbuf = testing::make_pixbuf(3, 2, [](int x, int) { return x ? 0xFF0000u : 0x0000FFu; });
  const std::string bmp = testing::save_pixbuf(pixbuf, "bmp");
  const std::string png = testing::save_pixbuf(pixbuf, "png");
  g_object_unref(pixbuf);
  ASSERT_FALSE(bmp.empty());

  xclip_in("image/bmp", bmp);
  EXPECT_TRUE(clipboard_has_image());
  auto image = clipboard_png();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->mime_type, "image/png");
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  bool alpha = false;
  ASSERT_TRUE(decode_image(image->bytes, width, height, pixels, alpha));
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(pixels[2], 0);  // blue first pixel as B, G, R, A
  EXPECT_EQ(pixels[0], 0xFF);

  xclip_in("image/png", png);
  image = clipboard_png();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bytes, png);

  xclip_in("image/bmp", "BM not an image");
  EXPECT_EQ(clipboard_png(), std::nullopt);
}

// What the editor copies from a note arrives in another note byte for byte: text with its
// line feeds, and the Markdown; the HTML whole for other programs.
TEST_F(ClipboardTest, AnEditorsCopyArrivesUnchanged) {
  anim::Animator animator{[] { return anim::Nanos{0}; }};
  editor::Editor from{&animator};
  from.set_markdown(u"# Groceries\n\n[ ] milk **fresh**\n[x] bread\n\n> See [the list](https://"
                    u"example.com) #shopping \U0001F600\n\n1. one\n2. `two`\n",
                    false);
  from.select_all();
  const core::exp::SelectionFormats formats = from.selection_formats();
  const auto& [text, html, markdown, rtf] = formats;
  ASSERT_TRUE(clipboard_copy_rich(formats, false));
  EXPECT_EQ(clipboard_markdown(), markdown);
  EXPECT_EQ(clipboard_text(), text);
  // Other programs read the whole page; a paste takes what is inside its body.
  EXPECT_EQ(xclip_out("text/html"), html.empty() ? std::nullopt : std::optional(html));
  EXPECT_EQ(clipboard_html(),
            html.empty() ? std::nullopt : std::optional(std::string(html_fragment(html))));
  EXPECT_EQ(xclip_out("text/rtf"), rtf.empty() ? std::nullopt : std::optional(rtf));
}

// An owner that takes the clipboard and then never answers: the read gives up at its limit
// (shortened here) and says so, as does a paste started meanwhile, without waiting.
TEST_F(ClipboardTest, AnOwnerThatNeverAnswersIsGivenUpOnAndCounted) {
  clipboard_testing::set_read_limit(1000);
  struct Restore {
    ~Restore() { clipboard_testing::set_read_limit(0); }
  } restore;
  clipboard_take_unanswered();
  // Our own last copy offers text/html too: give it up first, so the wait below sees xclip's.
  gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_TRUE(iterate_until([] { return !clipboard_offers("text/html"); }));
  const auto file = folder_ / "in";
  testing::write_bytes(file, "stuck");
  GSubprocess* xclip = start({"xclip", "-quiet", "-selection", "clipboard", "-t", "text/html",
                              "-i", file.c_str()},
                             static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                           G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  ASSERT_TRUE(xclip);
  ASSERT_TRUE(iterate_until([] { return clipboard_offers("text/html"); }));
  const pid_t pid = std::atoi(g_subprocess_get_identifier(xclip));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);

  // A paste started while the first one waits answers nothing at once.
  struct Nested {
    std::optional<std::u16string> text;
    Clock::duration took{};
  } nested;
  const guint nested_paste = g_timeout_add(
      100,
      [](gpointer data) {
        auto* n = static_cast<Nested*>(data);
        const auto started = Clock::now();
        n->text = clipboard_text();
        n->took = Clock::now() - started;
        return G_SOURCE_REMOVE;
      },
      &nested);

  const auto started = Clock::now();
  EXPECT_EQ(clipboard_html(), std::nullopt);
  const auto took = Clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  if (!nested.text) g_source_remove(nested_paste);
  ASSERT_TRUE(nested.text);
  EXPECT_EQ(*nested.text, u"");
  EXPECT_LT(nested.took, std::chrono::milliseconds(100));
  EXPECT_EQ(clipboard_take_unanswered(), 2u);
  EXPECT_EQ(clipboard_take_unanswered(), 0u);

  // The next paste, once the window is idle again, asks the owner anew and gets its answer.
  ::kill(pid, SIGCONT);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(clipboard_bytes("text/html"), "stuck");
  EXPECT_EQ(clipboard_take_unanswered(), 0u);

  g_subprocess_force_exit(xclip);
  g_subprocess_wait(xclip, nullptr, nullptr);
  g_object_unref(xclip);
}

// An owner on a busy machine that answers after more than a second: the paste gets its text.
TEST_F(ClipboardTest, AnOwnerThatAnswersLateIsWaitedFor) {
  const auto file = folder_ / "in";
  testing::write_bytes(file, "late words");
  GSubprocess* xclip = start({"xclip", "-quiet", "-selection", "clipboard", "-i", file.c_str()},
                             static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                           G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  ASSERT_TRUE(xclip);
  ASSERT_TRUE(iterate_until([] { return clipboard_offers("UTF8_STRING"); }));
  const pid_t pid = std::atoi(g_subprocess_get_identifier(xclip));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  // The owner wakes 2.5 s after the paste asked, from the main loop the paste iterates.
  const guint wake = g_timeout_add(
      2500,
      [](gpointer data) {
        ::kill(GPOINTER_TO_INT(data), SIGCONT);
        return G_SOURCE_REMOVE;
      },
      GINT_TO_POINTER(pid));
  clipboard_take_unanswered();
  EXPECT_EQ(clipboard_text(), u"late words");
  EXPECT_EQ(clipboard_take_unanswered(), 0u);

  if (g_main_context_find_source_by_id(nullptr, wake)) g_source_remove(wake);
  ::kill(pid, SIGCONT);
  g_subprocess_force_exit(xclip);
  g_subprocess_wait(xclip, nullptr, nullptr);
  g_object_unref(xclip);
}

// A program that takes the clipboard and is then busy for 3 s before it answers anything, as
// one starting on a busy machine: until its targets come, what it offers is unknown (so a paste
// is offered), and a paste meanwhile waits for it and gets its text.
TEST_F(ClipboardTest, APasteBeforeASlowOwnersTargetsCameGetsItsText) {
  constexpr const char* kOwner =
      "import sys, time, gi\n"
      "gi.require_version('Gtk', '3.0')\n"
      "from gi.repository import Gtk, Gdk\n"
      "Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text('early words', -1)\n"
      "Gdk.Display.get_default().sync()\n"
      "print('owned', flush=True)\n"
      "time.sleep(3)\n"
      "Gtk.main()\n";
  GSubprocess* owner = start({"/usr/bin/python3", "-c", kOwner},
                             static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE));
  ASSERT_TRUE(owner);
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(owner));
  gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
  EXPECT_STREQ(line, "owned");
  g_free(line);
  g_object_unref(out);

  EXPECT_TRUE(iterate_until([] { return clipboard_offers_unknown(); }));
  clipboard_take_unanswered();
  EXPECT_EQ(clipboard_text(), u"early words");
  EXPECT_EQ(clipboard_take_unanswered(), 0u);
  EXPECT_TRUE(iterate_until([] { return !clipboard_offers_unknown() && clipboard_has_text(); }));

  g_subprocess_force_exit(owner);
  g_subprocess_wait(owner, nullptr, nullptr);
  g_object_unref(owner);
}

}  // namespace
}  // namespace wren
