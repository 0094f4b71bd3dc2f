#include "updater/package_contents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundation/files.hpp"
#include "foundation/zip_archive.hpp"

namespace wrenupdate {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; false when the close reported an error.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

struct Entry {
  std::uint64_t index = 0;
  std::string name;  // as stored, then without the common folder, with "/" only
  std::uint64_t size = 0;
  bool folder = false;
  mode_t mode = 0644;
};

// Opens the folder `relative` below `root` one component at a time, never through a link,
// making the missing ones when asked. Empty and "." components are skipped.
Fd open_below(int root, std::string_view relative, bool create) {
  Fd at(::dup(root));
  while (at.get() >= 0 && !relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string part(relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (create) ::mkdirat(at.get(), part.c_str(), 0755);
    at = Fd(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return at;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The folder that holds the files being written; consecutive entries of one folder reuse it.
struct OpenFolder {
  std::string path;
  Fd fd;
};

// Writes one file entry below `root`: a fresh file (whatever stood at the name is unlinked
// first, so an existing hard link is never written through). Empty on success.
std::string write_entry(zip_t* archive, int root, const Entry& entry, OpenFolder& parent) {
  const std::size_t slash = entry.name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : entry.name.substr(0, slash);
  const std::string base = entry.name.substr(slash == std::string::npos ? 0 : slash + 1);
  if (parent.fd.get() < 0 || parent.path != folder) {
    parent.fd = open_below(root, folder, true);
    parent.path = parent.fd.get() < 0 ? std::string() : folder;
  }
  if (parent.fd.get() < 0) return "could not write " + entry.name;
  ::unlinkat(parent.fd.get(), base.c_str(), 0);
  Fd out(::openat(parent.fd.get(), base.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode));
  if (out.get() < 0) return "could not write " + entry.name;
  const std::string failed = "could not extract " + entry.name;
  if (::fchmod(out.get(), entry.mode) != 0) return failed;
  auto streamed = wren::core::stream_zip_entry(
      archive, entry.index, entry.name, entry.size,
      [&](std::string_view chunk) { return write_all(out.get(), chunk); });
  if (!streamed.ok() || !out.close()) return failed;
  return {};
}

// The entries of an archive with their names, kinds and modes, or why they cannot be had.
std::string list_entries(zip_t* archive, std::string_view bytes, std::vector<Entry>& entries) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  const auto raw_names = wren::core::raw_zip_entry_names(bytes, static_cast<std::uint64_t>(count));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &st) < 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0 ||
        zip_file_get_external_attributes(archive, i, 0, &system, &attributes) < 0)
      return "a zip entry could not be read";
    Entry entry;
    entry.index = i;
    entry.name = st.name;
    if (i < raw_names.size() && wren::core::zip_names_agree(raw_names[i], entry.name))
      entry.name = std::string(raw_names[i]);
    if (!is_safe_zip_path(entry.name))
      return "the package contains an unsafe path: " + entry.name;
    entry.size = st.size;
    const bool unix_mode = system == ZIP_OPSYS_UNIX;
    const mode_t mode = unix_mode ? static_cast<mode_t>(attributes >> 16) : 0;
    entry.folder = is_separator(entry.name.back()) || (attributes & 0x10) != 0 ||
                   (unix_mode && S_ISDIR(mode));
    // Links become plain files holding their target; only a runnable file stays runnable.
    entry.mode = unix_mode && S_ISREG(mode) && (mode & 0111) != 0 ? 0755 : 0644;
    entries.push_back(std::move(entry));
  }
  return {};
}

// Every name without the common folder and with "/" only; a name that then starts with a
// separator (the folder was followed by two) is refused like any unsafe one.
std::string strip_root(std::vector<Entry>& entries, const std::string& root) {
  for (Entry& entry : entries) {
    if (!root.empty())
      entry.name = entry.name.size() > root.size() ? entry.name.substr(root.size() + 1) : "";
    if (!entry.name.empty() && is_separator(entry.name.front()))
      return "the package contains an unsafe path: " + entry.name;
    for (char& c : entry.name)
      if (c == '\\') c = '/';
  }
  return {};
}

std::string unpack(std::string_view bytes, const std::string& staging, ExtractResult& result) {
  wren::core::ZipReaderScope reader;
  if (!reader.start(bytes).ok()) return "the package is not a zip archive";
  zip_t* archive = reader.archive();
  if (zip_get_num_entries(archive, 0) <= 0) return "the package is empty";

  // Every name is judged before anything is written.
  std::vector<Entry> entries;
  if (std::string error = list_entries(archive, bytes, entries); !error.empty()) return error;
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const Entry& entry : entries) names.push_back(entry.name);
  result.root = common_root(names);
  if (std::string error = strip_root(entries, result.root); !error.empty()) return error;

  // The folder itself is never reached through a link: files would land in its target.
  std::error_code ec;
  const std::filesystem::path folder(staging);
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (!ec && ::mkdir(staging.c_str(), 0755) != 0 && errno != EEXIST)
    ec.assign(errno, std::generic_category());
  Fd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (ec || root.get() < 0) return "the staging folder could not be created";

  OpenFolder parent;
  for (const Entry& entry : entries) {
    if (entry.name.empty()) continue;
    if (entry.folder) {
      open_below(root.get(), entry.name, true);
      continue;
    }
    if (std::string error = write_entry(archive, root.get(), entry, parent); !error.empty())
      return error;
    ++result.files;
  }
  return {};
}

// Opens a regular file for reading and gives its size: a FIFO is never waited on, a link at
// the name never followed.
Fd open_regular(const std::string& path, std::uint64_t& size) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

// Exactly `size` bytes from the start of `fd`; false when the file is shorter.
bool read_exactly(const Fd& fd, std::uint64_t size, std::string& bytes) {
  bytes.assign(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads a package whose size is judged before a byte is read: it must be the length the feed
// item gives, when it gives one, and never above kMaxPackageBytes, whatever the feed says; any
// other size is the verification's length failure (code 5, after the key's own failures). The
// bytes read are the bytes verified, however the file changes meanwhile.
bool read_package(const std::string& path, const AppcastItem& item, std::string_view key,
                  std::string& bytes, SignatureCheck& check) {
  std::uint64_t size = 0;
  const Fd fd = open_regular(path, size);
  if (fd.get() < 0) return false;
  const std::uint64_t expected = item.enclosure_length;
  const bool other_length = expected != 0 && size != expected;
  if (other_length || size > kMaxPackageBytes) {
    check = verify_update_signature({}, 0, {}, key);
    if (check.code != 1 && check.code != 2)
      check = {5, "the package holds " + std::to_string(size) +
                      (other_length || expected == 0
                           ? " bytes, the appcast says " +
                                 (expected != 0 ? std::to_string(expected) : "nothing")
                           : " bytes, more than " + std::to_string(kMaxPackageBytes))};
    return false;
  }
  return read_exactly(fd, size, bytes);
}

}  // namespace

bool extract_update_package(const std::string& package_path, const std::string& staging,
                            const AppcastItem& item, std::string_view key,
                            ExtractResult* out) {
  ExtractResult result;
  std::string bytes;
  if (!read_package(package_path, item, key, bytes, result.signature)) {
    result.error = result.signature.code != 0
                       ? "the package is not verified: " + result.signature.detail
                       : "the package could not be read";
  } else {
    // The bytes unpacked are the very bytes verified: the file is not read a second time.
    result.signature =
        verify_update_signature(bytes, item.enclosure_length, item.ed_signature, key);
    if (result.signature.code != 0)
      result.error = "the package is not verified: " + result.signature.detail;
    else
      result.error = unpack(bytes, staging, result);
  }
  const bool ok = result.error.empty();
  if (out != nullptr) *out = std::move(result);
  return ok;
}

bool read_file_bytes(const std::string& path, std::string& bytes) {
  std::uint64_t size = 0;
  const Fd fd = open_regular(path, size);
  return fd.get() >= 0 && size <= kMaxPackageBytes && read_exactly(fd, size, bytes);
}

bool read_zip_member(const std::string& zip_path, const std::string& member, std::string& bytes,
                     std::string* error) {
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  std::string file;
  if (!read_file_bytes(zip_path, file)) return fail("the package could not be read");
  wren::core::ZipReaderScope reader;
  if (!reader.start(file).ok()) return fail("the package is not a zip archive");
  const zip_int64_t index = zip_name_locate(reader.archive(), member.c_str(), ZIP_FL_ENC_RAW);
  zip_stat_t st;
  zip_stat_init(&st);
  if (index < 0) return fail("the package has no " + member);
  if (zip_stat_index(reader.archive(), static_cast<zip_uint64_t>(index), 0, &st) < 0 ||
      (st.valid & ZIP_STAT_SIZE) == 0)
    return fail("could not extract " + member);
  auto read = wren::core::read_zip_entry(reader.archive(), static_cast<zip_uint64_t>(index),
                                         member, st.size);
  if (!read.ok()) return fail("could not extract " + member);
  bytes = std::move(read).value();
  if (error != nullptr) error->clear();
  return true;
}

bool read_bundle_identity(const std::string& bundle_path, BundleIdentity& identity,
                          std::string* error) {
  std::string manifest;
  if (!read_zip_member(bundle_path, "AppxMetadata/AppxBundleManifest.xml", manifest, error))
    return false;
  constexpr std::string_view kNoIdentity = "the bundle manifest has no Identity";
  auto fail = [&] {
    if (error != nullptr) *error = kNoIdentity;
    return false;
  };
  constexpr std::string_view kTag = "<Identity";
  std::size_t at = 0;
  for (;;) {
    at = manifest.find(kTag, at);
    if (at == std::string::npos) return fail();
    if (at + kTag.size() < manifest.size() && is_space(manifest[at + kTag.size()])) break;
    at += kTag.size();
  }
  const std::size_t end = manifest.find('>', at);
  if (end == std::string::npos) return fail();
  const std::string_view tag = std::string_view(manifest).substr(at, end - at);
  BundleIdentity read{manifest_attribute(tag, "Name"), manifest_attribute(tag, "Publisher"),
                      manifest_attribute(tag, "Version")};
  if (read.name.empty() || read.publisher.empty()) return fail();
  identity = std::move(read);
  if (error != nullptr) error->clear();
  return true;
}

bool is_safe_zip_path(std::string_view name) {
  if (name.empty() || is_separator(name.front()) || (name.size() > 1 && name[1] == ':') ||
      wren::core::has_control_byte(name))
    return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !is_separator(name[i])) continue;
    if (name.substr(start, i - start) == "..") return false;
    start = i + 1;
  }
  return true;
}

std::string common_root(const std::vector<std::string>& names) {
  std::string root;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t sep = names[i].find_first_of("/\\");
    if (sep == std::string::npos || sep == 0) return {};
    const std::string_view first = std::string_view(names[i]).substr(0, sep);
    if (i == 0)
      root = first;
    else if (first != root)
      return {};
  }
  return root;
}

std::string manifest_attribute(std::string_view tag, std::string_view name) {
  const std::string wanted = std::string(name) + "=";
  for (std::size_t at = 0;;) {
    const std::size_t hit = tag.find(wanted, at);
    if (hit == std::string_view::npos) return {};
    at = hit + wanted.size();
    if (hit > 0 && !is_space(tag[hit - 1])) continue;
    if (at >= tag.size() || (tag[at] != '"' && tag[at] != '\'')) continue;
    const std::size_t close = tag.find(tag[at], at + 1);
    if (close == std::string_view::npos) return {};
    return decode_basic_entities(tag.substr(at + 1, close - at - 1));
  }
}

std::string decode_basic_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t semi = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    if (semi == std::string_view::npos) {
      out += text[i];
      continue;
    }
    const std::string_view name = text.substr(i + 1, semi - i - 1);
    const char* decoded = name == "amp" ? "&" : name == "lt" ? "<" : name == "gt" ? ">"
                        : name == "quot" ? "\"" : name == "apos" ? "'" : nullptr;
    if (decoded != nullptr) {
      out += decoded;
      i = semi;
    } else {
      out += '&';  // the rest is copied as it stands
    }
  }
  return out;
}

}  // namespace wrenupdate
