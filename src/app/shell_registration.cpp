/*
 * Registers the program with the desktop in the user's data and configuration folders, by a
 * desktop entry, a MIME package, icons and default-application settings. Each file's content is
 * built in memory and written only when it differs, and only a changed MIME package or note icon
 * starts update-mime-database. register_app_identity registers everything when the entry names
 * another program and then brings the entry up to date, refresh_shell_registration registers
 * everything regardless, and update_jump_list touches the entry alone. All three stop before
 * writing when a folder is unknown or the program's path is unsuitable. The help address is built
 * here as well.
 */
#include "app/shell_registration.hpp"

#include <glib.h>

#include <cstdlib>
#include <memory>

#include "app/recent_files.hpp"
#include "canvas/app_log.hpp"
#include "foundation/file_manager.hpp"
#include "foundation/files.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mcp/mailbox.hpp"

#ifndef WREN_HELP_URL
#define WREN_HELP_URL "https://wrenfolio.example/help/"
#endif

namespace wren {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHelpBase = WREN_HELP_URL;
// help_url puts the language folder directly behind the base, so without the slash the two would
// run together.
static_assert(!kHelpBase.empty() && kHelpBase.back() == '/', "the help address ends with /");

constexpr const char* kEntryGroup = "Desktop Entry";
constexpr const char* kDefaults = "Default Applications";
constexpr const char* kSchemeType = "x-scheme-handler/wrenfolio";
constexpr const char* kProgramKey = "X-Wrenfolio-Exe";
constexpr std::uint64_t kSmallFileCap = 4 << 20;

void (*mime_update_listener)(bool) = nullptr;

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

std::string take_data(GKeyFile* file) {
  gsize size = 0;
  gchar* data = g_key_file_to_data(file, &size, nullptr);
  std::string bytes = data ? std::string(data, size) : std::string();
  g_free(data);
  return bytes;
}

std::optional<std::string> read_small(const fs::path& path) {
  core::Result<std::string> bytes = core::read_file(path, kSmallFileCap);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

// True when the file now holds `bytes` and had to be written for it.
bool write_if_changed(const fs::path& path, const std::string& bytes) {
  // An absent or unreadable file gives nullopt, which equals no string, so the write is tried.
  // False therefore means either that the content was already right or that writing failed.
  if (read_small(path) == bytes) return false;
  if (core::create_private_directories(path.parent_path())) return false;
  return core::write_file_atomic(path, bytes).ok();
}

// A display name on one line of the entry: control characters become blanks.
std::string one_line(std::string text) {
  // Bytes from 0x80 up stay as they are, so UTF-8 sequences survive; the cast keeps a signed char
  // from making them look smaller than 0x20.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

// The program named by the desktop entry now, empty when there is none.
std::string registered_program(const registration::Folders& where) {
  KeyFile file(g_key_file_new());
  const std::string path = (where.data_home / "applications" / registration::kDesktopFile).string();
  // A missing or unparsable entry gives an empty name. That differs from every path
  // registrable_program accepts, so register_app_identity then registers everything.
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return {};
  gchar* value = g_key_file_get_string(file.get(), kEntryGroup, kProgramKey, nullptr);
  std::string program = value ? value : "";
  g_free(value);
  return program;
}

// The icon is looked for beside the program: /opt/w/wren gives /opt/w/icons/wrenfolio.svg. An
// empty path makes register_into leave the icons out.
fs::path icon_file() {
  const std::string program = program_path();
  if (program.empty()) return {};
  return fs::path(program).parent_path() / "icons" / "wrenfolio.svg";
}

void mime_update_ended(GPid pid, gint status, gpointer) {
  g_spawn_close_pid(pid);
  const bool ok = g_spawn_check_wait_status(status, nullptr);
  if (mime_update_listener) mime_update_listener(ok);
}

// Never awaited here: the child is reaped by a watch on the main loop.
bool start_mime_update(const fs::path& mime_folder) {
  std::string folder = mime_folder.string();
  gchar* argv[] = {const_cast<gchar*>("update-mime-database"), folder.data(), nullptr};
  GPid pid = 0;
  // The child watch below needs G_SPAWN_DO_NOT_REAP_CHILD, or GLib would reap the child itself and
  // its exit status would be lost.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL);
  // True says only that the child started; whether it succeeded is known later, in
  // mime_update_ended.
  if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, nullptr)) return false;
  g_child_watch_add(pid, mime_update_ended, nullptr);
  return true;
}

bool rewrite_entry(const registration::Folders& where, const std::string& program) {
  return write_if_changed(where.data_home / "applications" / registration::kDesktopFile,
                          registration::desktop_entry(program, jump_note_list()));
}

}  // namespace

std::string program_path() {
  std::string path = mcp::exe_path_utf8();
  // Linux adds this suffix to the target of /proc/self/exe when the running file has been
  // unlinked, for instance replaced by an update. Without it, "/opt/w/wren (deleted)" is again the
  // path "/opt/w/wren".
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted)) {
    path.resize(path.size() - deleted.size());
  }
  return path;
}

std::u16string exe_path() { return to_utf16(program_path()); }

namespace registration {

std::optional<Folders> folders() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A relative value counts as unset, as the XDG rules ask, and HOME is tried instead. Both
  // folders must be found, or the caller gets none.
  const auto absolute = [](const char* value) { return value && value[0] == '/'; };
  Folders where;
  if (absolute(data)) {
    where.data_home = data;
  } else if (absolute(home)) {
    where.data_home = fs::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  if (absolute(config)) {
    where.config_home = config;
  } else if (absolute(home)) {
    where.config_home = fs::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return where;
}

// Quotes for the Exec key: four characters get a backslash, and a percent sign is doubled because
// a single one starts a field code. So a$b% becomes "a\$b%%" with its quotes. The key file's own
// escaping of backslashes is added later by g_key_file_set_string.
std::string exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::string exec_program(std::string_view program) {
  // Quotes are used only when one of these occurs: /opt/wren/wren stays bare, while /opt/my
  // wren/wren is quoted whole.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  if (program.find_first_of(kReserved) != std::string_view::npos) return exec_argument(program);
  std::string out;
  for (char c : program) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string note_link(std::string_view note_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "wrenfolio://note?id=";
  for (char c : note_id) {
    const auto byte = static_cast<unsigned char>(c);
    // These characters may stand unescaped in a URI; each other byte becomes a percent sign and
    // two hex digits, so "a b" turns into "a%20b". exec_argument doubles that sign afterwards,
    // giving "a%%20b" in the Exec line.
    if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      // The unsigned copy matters for bytes from 0x80 up: 0xC3 gives 12 and 3, hence "C3", where a
      // negative char would index before the table.
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

bool registrable_program(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // Key files hold UTF-8, so a path in other bytes couldn't be stored and read back unchanged for
  // the comparison in register_app_identity.
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return false;
  for (char c : path) {
    if (c == '%' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string desktop_entry(const std::string& program,
                          const std::vector<std::pair<std::string, std::u16string>>& notes) {
  KeyFile file(g_key_file_new());
  GKeyFile* f = file.get();
  const std::string exec = exec_program(program);
  g_key_file_set_string(f, kEntryGroup, "Type", "Application");
  g_key_file_set_string(f, kEntryGroup, "Name", "Wrenfolio");
  g_key_file_set_string(f, kEntryGroup, "Comment", one_line(tr("Markdown notes.")).c_str());
  g_key_file_set_string(f, kEntryGroup, "Exec", (exec + " %U").c_str());
  g_key_file_set_string(f, kEntryGroup, "Icon", "wrenfolio");
  g_key_file_set_string(f, kEntryGroup, "Terminal", "false");
  g_key_file_set_string(f, kEntryGroup, "StartupWMClass", "Wrenfolio");
  g_key_file_set_string(f, kEntryGroup, "Categories", "Office;");
  g_key_file_set_string(
      f, kEntryGroup, "MimeType",
      (std::string(kNoteType) + ";text/markdown;text/plain;" + kSchemeType + ";").c_str());
  std::string actions;
  std::vector<std::pair<std::string, std::string>> groups;  // action name, Exec
  // Runs parallel to `groups`: names[i] is the label of groups[i], so each addition to one needs
  // its partner in the other.
  std::vector<std::string> names;
  for (const auto& [id, title] : notes) {
    // At most ten notes, in the order given, become the actions note0 to note9. The action for a
    // new note is added after the loop and so is there even when the list is full.
    if (groups.size() == 10) break;
    const std::string action = "note" + std::to_string(groups.size());
    groups.emplace_back(action, exec + " " + exec_argument(note_link(id)));
    names.push_back(one_line(title.empty() ? tr("This note has no title") : to_utf8(title)));
  }
  groups.emplace_back("new-note", exec + " --new-note");
  names.push_back(one_line(tr("New Note")));
  // Each action named here needs its own group below. Two notes give "note0;note1;new-note;".
  for (const auto& group : groups) actions += group.first + ";";
  g_key_file_set_string(f, kEntryGroup, "Actions", actions.c_str());
  // The path is stored unquoted, for registered_program to compare byte by byte; the Exec line may
  // hold it quoted.
  g_key_file_set_string(f, kEntryGroup, kProgramKey, program.c_str());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string group = "Desktop Action " + groups[i].first;
    g_key_file_set_string(f, group.c_str(), "Name", names[i].c_str());
    g_key_file_set_string(f, group.c_str(), "Exec", groups[i].second.c_str());
  }
  return take_data(f);
}

std::string mime_package() {
  // The translated text goes into XML, where a bare "&" or "<" would make the package unreadable.
  gchar* comment = g_markup_escape_text(tr("Wrenfolio Note"), -1);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <mime-type type=\"" + std::string(kNoteType) + "\">\n"
      "    <comment>" + std::string(comment) + "</comment>\n"
      "    <sub-class-of type=\"application/zip\"/>\n"
      "    <glob pattern=\"*.wrenfolio\"/>\n"
      "  </mime-type>\n"
      "</mime-info>\n";
  g_free(comment);
  return xml;
}

std::optional<std::string> mime_apps(const std::optional<std::string>& existing) {
  KeyFile file(g_key_file_new());
  GKeyFile* f = file.get();
  if (existing && !existing->empty() &&
      !g_key_file_load_from_data(
          f, existing->data(), existing->size(),
          static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
          nullptr)) {
    // A file that can't be parsed gives no result, so that register_into leaves it untouched
    // instead of replacing the user's settings. An absent or empty one starts a new list.
    return std::nullopt;
  }
  const std::string ours = std::string(kDesktopFile) + ";";
  const auto first_is_ours = [&](const char* type) {
    gchar* value = g_key_file_get_string(f, kDefaults, type, nullptr);
    const std::string text = value ? value : "";
    g_free(value);
    // The first value tells that no default is set, the second that this program comes first.
    // Comparing with the semicolon included keeps a longer file name with the same beginning from
    // matching.
    return std::pair<bool, bool>(text.empty(), text == kDesktopFile || text.starts_with(ours));
  };
  const auto [note_unset, note_ours] = first_is_ours(kNoteType);
  // The two types differ: a default already set for notes is respected, even when it is another
  // program, while the link scheme is set to this program whenever it isn't first there.
  if (note_unset) g_key_file_set_string(f, kDefaults, kNoteType, ours.c_str());
  (void)note_ours;
  if (!first_is_ours(kSchemeType).second) g_key_file_set_string(f, kDefaults, kSchemeType, ours.c_str());
  return take_data(f);
}

bool register_into(const Folders& where, const std::string& program, const fs::path& icon) {
  if (!registrable_program(program)) return false;
  rewrite_entry(where, program);
  const fs::path mime = where.data_home / "mime";
  bool changed = write_if_changed(mime / "packages" / "wrenfolio.xml", mime_package());
  if (std::optional<std::string> svg = icon.empty() ? std::nullopt : read_small(icon)) {
    const fs::path hicolor = where.data_home / "icons" / "hicolor" / "scalable";
    write_if_changed(hicolor / "apps" / "wrenfolio.svg", *svg);
    // Both the package and this icon feed `changed`. The call stands on the right of |=, so the
    // icon is written even when the package has already set it.
    changed |= write_if_changed(
        hicolor / "mimetypes" / "application-vnd.tallowby.wrenfolio+zip.svg", *svg);
  }
  fs::path apps_list = where.config_home / "mimeapps.list";
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(apps_list, ec))) {
    // A link kept by a dotfile manager stays a link: its target is the file to change.
    std::error_code resolved;
    // Fails for a link whose target is missing, so a dangling link ends in the log line below and
    // nothing is created behind it.
    const fs::path target = fs::canonical(apps_list, resolved);
    if (!resolved && fs::is_regular_file(fs::symlink_status(target, resolved))) {
      apps_list = target;
    } else {
      wrenwin::app_log("registration: " + wrenwin::log_value(apps_list.string()) +
                       " links to no regular file; the defaults were not written");
      apps_list.clear();
    }
  }
  std::optional<std::string> existing = apps_list.empty() ? std::nullopt : read_small(apps_list);
  // A missing `existing` can mean no file or an unreadable one. Only when nothing has that name is
  // a new file made; writing over an unreadable one would lose the user's other defaults.
  if (existing || (!apps_list.empty() && !fs::exists(fs::symlink_status(apps_list, ec)))) {
    if (std::optional<std::string> updated = mime_apps(existing)) write_if_changed(apps_list, *updated);
  }
  // The result tells whether the database update was started, not whether the registration worked:
  // a second call with nothing changed returns false.
  return changed && start_mime_update(mime);
}

}  // namespace registration

void register_app_identity() {
  const std::optional<registration::Folders> where = registration::folders();
  const std::string program = program_path();
  if (!where || !registration::registrable_program(program)) return;
  // Exact bytes: a program moved to a path differing only in case is another program.
  if (registered_program(*where) != program) registration::register_into(*where, program, icon_file());
  // Brings in notes and translated texts that changed since the entry was written. Directly after
  // a full registration the bytes are the same, and nothing is written.
  update_jump_list();
}

// Doesn't ask which program the entry names, so it also restores icons or MIME files that went
// missing while the entry stayed right.
void refresh_shell_registration() {
  const std::optional<registration::Folders> where = registration::folders();
  const std::string program = program_path();
  if (!where || !registration::registrable_program(program)) return;
  registration::register_into(*where, program, icon_file());
}

void update_jump_list() {
  const std::optional<registration::Folders> where = registration::folders();
  const std::string program = program_path();
  if (!where || !registration::registrable_program(program)) return;
  rewrite_entry(*where, program);
}

std::u16string help_language_folder() {
  // Indexed by language_index, so the order here must follow the order of the languages there. An
  // index outside the table falls back to "en".
  static const char* const kFolders[] = {"en", "de", "es", "fr", "it", "nl",
                                         "pt-br", "ru", "ja", "ko", "zh-hans", "zh-hant"};
  const int index = language_index(active_language());
  const bool known = index >= 0 && index < static_cast<int>(std::size(kFolders));
  return to_utf16(known ? kFolders[index] : "en");
}

// With language index 1 and the page index.html, "de/index.html" follows the base address.
std::u16string help_url(const std::u16string& page) {
  return to_utf16(std::string(kHelpBase)) + help_language_folder() + u"/" + page;
}

void open_help() { launch_default_for_uri(to_utf8(help_url(u"index.html"))); }

namespace app_internal {
void set_mime_update_listener(void (*listener)(bool ok)) { mime_update_listener = listener; }
}  // namespace app_internal

}  // namespace wren
