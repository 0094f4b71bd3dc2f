// The desktop registration in temporary XDG folders, read back through GIO as the desktop
// reads it: Exec lines that survive odd program paths and note ids, the note type after the
// mime database update, the defaults, rewrites only on change, and the help address.
#include <gtest/gtest.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/shell_registration.hpp"
#include "core/store/note_link.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "support/main_loop.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wren;
using wren::testing::loop_until;
using wren::testing::read_bytes;
using wren::testing::TempFolder;
using wren::testing::write_bytes;

// GLib reads the data folders once: they point into this process's own folder before any
// GLib call.
struct DesktopFolders {
  // mkdtemp overwrites the X's in place, so pattern holds the real folder name once it returns.
  // Both XDG variables then point below that root.
  DesktopFolders() {
    std::string pattern = (fs::temp_directory_path() / "wren-desktop-XXXXXX").string();
    if (::mkdtemp(pattern.data())) root = pattern;
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~DesktopFolders() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // These are the same two folders the environment names, so what register_into writes here is
  // what GIO looks up in this process.
  registration::Folders folders() const { return {root / "data", root / "config"}; }
  fs::path root;
};
// Built during static initialisation, before any test body runs, and destroyed at normal process
// exit. Tests that use it therefore share one folder tree.
const DesktopFolders desktop;

// A program that writes each argument it gets on a line of "<its path>.out".
fs::path make_recorder(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path script = folder / "rec";
  // The arguments go to a temporary name that is then renamed. recorded() polls for the final
  // name, and without the rename it could read a half-written list.
  write_bytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.out.tmp\"\n"
                      "mv \"$0.out.tmp\" \"$0.out\"\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// Waits for the recorder's output, because a launch through GIO returns before the program has
// run. The file is removed after reading, so the next launch of the same recorder is waited for
// afresh instead of matching old output. On a timeout the failure is noted and the list comes back
// empty.
std::vector<std::string> recorded(const fs::path& script) {
  const fs::path out = script.string() + ".out";
  EXPECT_TRUE(loop_until([&] { return fs::exists(out); })) << script;
  std::vector<std::string> lines;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  fs::remove(out);
  return lines;
}

// Returns a reference the caller must unref, or null if GLib does not accept the entry. GLib also
// refuses an entry whose Exec program cannot be found, so the recorder script has to exist before
// this is called.
GDesktopAppInfo* load_entry(const fs::path& folder, const std::string& bytes) {
  const fs::path file = folder / "t.desktop";
  write_bytes(file, bytes);
  return g_desktop_app_info_new_from_filename(file.c_str());
}

// Set by the listener with the result of the database update. It outlives a single test, so a test
// that waits on it after another has run must first set it back to false.
bool mime_updated = false;

TEST(Registration, TheNoteTypeIsKnownAfterTheMimeDatabaseUpdate) {
  TempFolder program;
  const fs::path icon = program / "wrenfolio.svg";
  write_bytes(icon, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  // Installed before registering so that the end of the update cannot be missed. A failed update
  // stores false, and the wait below then ends in a timeout.
  app_internal::set_mime_update_listener([](bool ok) { mime_updated = ok; });
  ASSERT_TRUE(registration::register_into(desktop.folders(), "/opt/wren folio/wrenfolio", icon));
  ASSERT_TRUE(loop_until([] { return mime_updated; }, std::chrono::seconds(60)));
  app_internal::set_mime_update_listener(nullptr);

  // Asked in a child process: GIO keeps the mime database it read until the process ends.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code, since gtest failures recorded there would not reach
  // the parent. It leaves by _exit, which skips static destructors; a normal exit would run the
  // one of desktop and delete the folders the parent still reads.
  if (child == 0) {
    // No file content is passed, so the guess rests on the name's extension alone.
    gchar* type = g_content_type_guess("x.wrenfolio", nullptr, 0, nullptr);
    gchar* description = g_content_type_get_description(type);
    const bool ok = std::string(type) == registration::kNoteType &&
                    g_content_type_is_a(type, "application/zip") &&
                    std::string(description) == "Wrenfolio Note";
    ::_exit(ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit, so a child killed by a signal is ruled
  // out first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "x.wrenfolio is not a zip of type " << registration::kNoteType << " named Wrenfolio Note";

  const fs::path data = desktop.folders().data_home;
  // Icon themes name a type's icon after the type with its slash turned into a dash, hence
  // application-vnd in the file name.
  EXPECT_EQ(read_bytes(data / "icons/hicolor/scalable/mimetypes/application-vnd.tallowby.wrenfolio+zip.svg"),
            read_bytes(icon));
  EXPECT_TRUE(fs::exists(data / "icons/hicolor/scalable/apps/wrenfolio.svg"));
  const std::string apps = read_bytes(desktop.folders().config_home / "mimeapps.list");
  EXPECT_NE(apps.find(std::string(registration::kNoteType) + "=wrenfolio.desktop;"), std::string::npos);
  EXPECT_NE(apps.find("x-scheme-handler/wrenfolio=wrenfolio.desktop;"), std::string::npos);

  // A second run with the same program writes nothing and starts no update.
  std::map<fs::path, fs::file_time_type> times;
  for (const auto& entry : fs::recursive_directory_iterator(desktop.root)) {
    if (entry.is_regular_file()) times[entry.path()] = entry.last_write_time();
  }
  // False means that nothing had to change. The write times compared next would also show a file
  // rewritten with identical bytes.
  EXPECT_FALSE(registration::register_into(desktop.folders(), "/opt/wren folio/wrenfolio", icon));
  for (const auto& [path, time] : times) EXPECT_EQ(fs::last_write_time(path), time) << path;

  // A moved program and another language rewrite the entry.
  set_ui_language("de");
  // The path differs from the earlier one just in the capital W. The language is switched before
  // the call because the entry's texts are produced during it, and switched back for the tests
  // that expect English.
  registration::register_into(desktop.folders(), "/opt/Wren folio/wrenfolio", icon);
  set_ui_language("en");
  const std::string entry = read_bytes(data / "applications/wrenfolio.desktop");
  EXPECT_NE(entry.find("X-Wrenfolio-Exe=/opt/Wren folio/wrenfolio\n"), std::string::npos) << entry;
  // The blank in the path forces quotes in Exec, while X-Wrenfolio-Exe above carries the bare
  // path.
  EXPECT_NE(entry.find("Exec=\"/opt/Wren folio/wrenfolio\" %U\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Comment=Markdown-Notizen.\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Name=Neue Notiz\n"), std::string::npos) << entry;
  EXPECT_NE(read_bytes(data / "mime/packages/wrenfolio.xml").find("Wrenfolio-Notiz"), std::string::npos);
}

// Each folder name holds a character that is special inside an Exec line: a blank, a quote, a
// dollar sign, a backslash or a backtick. GIO launches the generated entry for real, so the
// escaping is judged by the program that starts and the arguments it receives, not by comparing
// text.
TEST(Registration, ExecLinesSurviveOddProgramPaths) {
  TempFolder folder;
  write_bytes(folder / "a b.md", "x");
  for (const std::string name : {"a b", "q\"uote", "d$HOME", "back\\slash", "tick`id`"}) {
    const fs::path recorder = make_recorder(folder / name);
    ASSERT_TRUE(registration::registrable_program(recorder.string())) << name;
    GDesktopAppInfo* info = load_entry(folder.path(), registration::desktop_entry(recorder, {}));
    ASSERT_NE(info, nullptr) << name;
    gchar* uri = g_filename_to_uri((folder / "a b.md").c_str(), nullptr, nullptr);
    // The second element is a string literal, so the clean-up frees the list cells and uri
    // separately rather than freeing each element.
    GList* uris = g_list_append(g_list_append(nullptr, uri), const_cast<char*>("wrenfolio://note?id=x"));
    ASSERT_TRUE(g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, nullptr)) << name;
    // GIO hands a local file over as a plain path, with its blank intact in one argument. The note
    // link has no local path and arrives unchanged, and the order of the list is kept.
    EXPECT_EQ(recorded(recorder),
              (std::vector<std::string>{(folder / "a b.md").string(), "wrenfolio://note?id=x"}))
        << name;
    g_list_free(uris);
    g_free(uri);
    g_object_unref(info);
  }
  // What an Exec line cannot name is not registered.
  for (const std::string bad : {"/opt/100%/wrenfolio", "/opt/a\nb", "relative/wrenfolio", "",
                                "/opt/\xFF"}) {
    // Refused here are a percent sign, a line break, a relative path, an empty path and bytes that
    // are not UTF-8. A percent sign is a problem for the program path only: exec_argument doubles
    // it in arguments.
    EXPECT_FALSE(registration::registrable_program(bad)) << bad;
  }
  TempFolder nowhere;
  EXPECT_FALSE(registration::register_into({nowhere / "d", nowhere / "c"}, "/opt/100%/w", {}));
  // The refusal comes before any folder is created, so not even empty data or config directories
  // are left behind.
  EXPECT_TRUE(fs::is_empty(nowhere.path()));
}

// Debian's xdg-open with no desktop named reads the entry itself: it splits Exec at blanks and
// runs the first word as it stands, so the program must be named without quotes.
TEST(Registration, DebiansOpenerRunsTheEntryWithoutADesktop) {
  ASSERT_TRUE(fs::exists("/usr/bin/xdg-open")) << "scripts/deps.sh installs xdg-utils";
  TempFolder root;
  const registration::Folders where{root / "data", root / "config"};
  // The person chose the program for Markdown files; notes and links are its own.
  fs::create_directories(where.config_home);
  write_bytes(where.config_home / "mimeapps.list",
              "[Default Applications]\ntext/markdown=wrenfolio.desktop;\n");
  const fs::path recorder = make_recorder(root / "bin");
  // A path without special characters comes back without quotes, which is the form this opener
  // needs.
  EXPECT_EQ(registration::exec_program(recorder.string()), recorder.string());
  // An earlier test may have left this true, and the wait below would then end before this update
  // had finished.
  mime_updated = false;
  app_internal::set_mime_update_listener([](bool ok) { mime_updated = ok; });
  ASSERT_TRUE(registration::register_into(where, recorder.string(), {}));
  ASSERT_TRUE(loop_until([] { return mime_updated; }, std::chrono::seconds(60)));
  app_internal::set_mime_update_listener(nullptr);

  fs::create_directories(root / "my notes");
  const fs::path note = root / "my notes" / "a note.wrenfolio";
  const fs::path markdown = root / "my notes" / "read me.md";
  write_bytes(note, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  write_bytes(markdown, "# Hello\n");
  // This list replaces the environment of the spawned opener instead of adding to it, so nothing
  // of the real session leaks in. The strings must outlive env, which stores bare pointers into
  // them.
  const std::string session[] = {
      "PATH=/usr/bin:/bin", "HOME=" + root.path().string(),
      "XDG_DATA_HOME=" + where.data_home.string(), "XDG_CONFIG_HOME=" + where.config_home.string(),
      "XDG_DATA_DIRS=/usr/share", "DISPLAY=:wren-none",
      // No session bus: nothing there can name a desktop.
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string()};
  std::vector<gchar*> env;
  for (const std::string& variable : session) env.push_back(const_cast<gchar*>(variable.c_str()));
  env.push_back(nullptr);
  for (const std::string& target : {note.string(), markdown.string(), std::string("wrenfolio://note?id=A-1")}) {
    SCOPED_TRACE(target);
    gchar* argv[] = {const_cast<gchar*>("/usr/bin/xdg-open"), const_cast<gchar*>(target.c_str()),
                     nullptr};
    gchar* err = nullptr;
    gint status = -1;
    // Waits for the opener to exit and captures its standard error in err, which serves as the
    // failure message. Standard output is discarded.
    ASSERT_TRUE(g_spawn_sync(root.path().c_str(), argv, env.data(), G_SPAWN_STDOUT_TO_DEV_NULL,
                             nullptr, nullptr, nullptr, &err, &status, nullptr));
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << err;
    g_free(err);
    // Both paths contain blanks, so a target split on the way would show up as more than one line.
    EXPECT_EQ(recorded(recorder), std::vector<std::string>{target});
  }
}

TEST(Registration, ARecentNoteActionHandsOverItsIdAsOneArgument) {
  TempFolder folder;
  const fs::path recorder = make_recorder(folder / "bin");
  // The id mixes an option-like word, quotes, shell substitutions, a percent sign and a backslash.
  // Passed on carelessly, it could split into several arguments or be expanded.
  const std::string id = "x --run-script c.json \"$(id)\" `id` 100% \\n";
  // The first title has a line break and a control character, each of which becomes a blank: the
  // name reads "Two lines " with a trailing one. The second title is empty and gets the fallback
  // text.
  GDesktopAppInfo* info = load_entry(
      folder.path(), registration::desktop_entry(recorder, {{id, u"Two\nlines\x01"}, {"b", u""}}));
  ASSERT_NE(info, nullptr);
  // The array belongs to info and must not be freed, unlike the action names fetched below.
  gchar** actions = const_cast<gchar**>(g_desktop_app_info_list_actions(info));
  // Two recent notes in the order given, then the new-note action last.
  ASSERT_EQ(g_strv_length(actions), 3u);
  gchar* name = g_desktop_app_info_get_action_name(info, actions[0]);
  EXPECT_STREQ(name, "Two lines ");
  g_free(name);
  name = g_desktop_app_info_get_action_name(info, actions[1]);
  EXPECT_STREQ(name, "This note has no title");
  g_free(name);

  g_desktop_app_info_launch_action(info, actions[0], nullptr);
  const std::vector<std::string> args = recorded(recorder);
  // The id travels percent-encoded inside a note link, which keeps it a single argument. Parsing
  // that link must give back the exact id.
  ASSERT_EQ(args.size(), 1u);
  const auto link = core::NoteLink::parse(args[0]);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->id, id);

  g_desktop_app_info_launch_action(info, actions[2], nullptr);
  EXPECT_EQ(recorded(recorder), std::vector<std::string>{"--new-note"});
  g_object_unref(info);
}

// mime_apps takes the present text of mimeapps.list, or nullopt when there is none, and returns
// the new text. An empty result means the text could not be parsed and nothing should be written.
TEST(Registration, DefaultsAreOursOnlyWhereNobodyElseIs) {
  const auto fresh = registration::mime_apps(std::nullopt);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->find("application/vnd.tallowby.wrenfolio+zip=wrenfolio.desktop;"), std::string::npos);
  const auto kept = registration::mime_apps(
      "# mine\n[Default Applications]\napplication/vnd.tallowby.wrenfolio+zip=other.desktop;\n"
      "x-scheme-handler/wrenfolio=other.desktop;\ntext/markdown=editor.desktop;\n"
      "[Added Associations]\ntext/plain=editor.desktop;\n");
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->find("# mine"), std::string::npos);
  EXPECT_NE(kept->find("zip=other.desktop;"), std::string::npos);
  // The two defaults are treated differently: another program's claim on the note type stays, but
  // the wrenfolio link scheme is taken over even where an entry exists.
  EXPECT_NE(kept->find("x-scheme-handler/wrenfolio=wrenfolio.desktop;"), std::string::npos);
  EXPECT_NE(kept->find("text/markdown=editor.desktop;"), std::string::npos);
  EXPECT_NE(kept->find("text/plain=editor.desktop;"), std::string::npos);
  EXPECT_FALSE(registration::mime_apps("this is [not a key file"));

  // A file that does not parse is left as it is.
  TempFolder where;
  fs::create_directories(where / "config");
  write_bytes(where / "config" / "mimeapps.list", "garbage [");
  registration::register_into({where / "data", where / "config"}, "/opt/w/wrenfolio", {});
  EXPECT_EQ(read_bytes(where / "config" / "mimeapps.list"), "garbage [");
  // A defaults file that cannot be parsed does not stop the rest of the registration: the desktop
  // entry is still written.
  EXPECT_TRUE(fs::exists(where / "data" / "applications" / "wrenfolio.desktop"));
}

TEST(Registration, ALinkedDefaultsFileIsWrittenThroughAndStaysALink) {
  TempFolder where;
  fs::create_directories(where / "config");
  fs::create_directories(where / "dotfiles");
  write_bytes(where / "dotfiles" / "mimeapps.list", "[Default Applications]\ntext/plain=editor.desktop;\n");
  fs::create_symlink(where / "dotfiles" / "mimeapps.list", where / "config" / "mimeapps.list");
  registration::register_into({where / "data", where / "config"}, "/opt/w/wrenfolio", {});
  // symlink_status looks at the link itself rather than its target. Replacing the file by a rename
  // onto the link's path would turn it into a regular file and fail here.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(where / "config" / "mimeapps.list")));
  const std::string through = read_bytes(where / "dotfiles" / "mimeapps.list");
  EXPECT_NE(through.find("text/plain=editor.desktop;"), std::string::npos) << through;
  EXPECT_NE(through.find("x-scheme-handler/wrenfolio=wrenfolio.desktop;"), std::string::npos) << through;

  // A link to nothing is left as it is, and nothing appears at its target.
  fs::remove(where / "config" / "mimeapps.list");
  fs::create_symlink(where / "dotfiles" / "missing.list", where / "config" / "mimeapps.list");
  registration::register_into({where / "data", where / "config"}, "/opt/w/wrenfolio", {});
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(where / "config" / "mimeapps.list")));
  EXPECT_FALSE(fs::exists(where / "dotfiles" / "missing.list"));
}

TEST(Registration, NoteLinksAndHelpAddresses) {
  EXPECT_EQ(registration::note_link("a-b._~9"), "wrenfolio://note?id=a-b._~9");
  // The blank becomes %20, the slash %2F, the percent sign %25 and the quote %22, while the
  // letters, digits and the marks - . _ ~ in the line above stay as they are.
  EXPECT_EQ(registration::note_link("x y/%\""), "wrenfolio://note?id=x%20y%2F%25%22");
  // Quote, backtick, dollar sign and backslash each gain a backslash, the percent sign is doubled,
  // and the whole is wrapped in quotes.
  EXPECT_EQ(registration::exec_argument("a\"b`c$d\\e%f"), "\"a\\\"b\\`c\\$d\\\\e%%f\"");
  const std::pair<const char*, std::u16string> languages[] = {
      {"pt-BR", u"https://wrenfolio.example/help/pt-br/index.html"},
      {"zh-Hant", u"https://wrenfolio.example/help/zh-hant/index.html"},
      {"en", u"https://wrenfolio.example/help/en/index.html"},
  };
  for (const auto& [code, url] : languages) {
    set_ui_language(code);
    // The language code appears in lower case in the address, so pt-BR leads to pt-br.
    EXPECT_EQ(help_url(u"index.html"), url) << code;
  }
  // The language is process-wide state, so it is set back for whatever runs next.
  set_ui_language("en");
}

}  // namespace
