#include "core/store/note_zip.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/store/note_json.hpp"
#include "core/store/package.hpp"
#include "foundation/text.hpp"

namespace wren::core {
namespace {

std::string library_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string library_text(zip_error_t* error) { return zip_error_strerror(error); }

// libzip refuses a name flagged as UTF-8 that is not; member names are bytes, so such a name
// is written raw, without the flag.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = 0;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

Result<void> add_entry(ZipWriterScope& writer, std::string_view name, std::string_view bytes,
                       ZipMemberTime time, bool stored) {
  if (auto checked = check_member_name(name); !checked.ok()) return checked;
  const std::string name_text(name);
  if (!writer.started())
    return make_error_result("cannot add " + name_text +
                             " to the zip: " + library_text(ZIP_ER_INVAL));
  zip_t* za = writer.archive();
  auto failure = [&] {
    return make_error_result("cannot add " + name_text + " to the zip: " + zip_strerror(za));
  };
  zip_source_t* source = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
  if (source == nullptr) return failure();
  const zip_flags_t encoding = is_valid_utf8(name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_GUESS;
  const zip_int64_t index = zip_file_add(za, name_text.c_str(), source, encoding);
  if (index < 0) {
    zip_source_free(source);
    return failure();
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(za, i, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 9) < 0 ||
      zip_file_set_dostime(za, i, time.dos_time, time.dos_date, 0) < 0)
    return failure();
  return {};
}

// Reads one member of exactly `size` bytes, to the end of its data so that a CRC mismatch
// surfaces, and never more than one byte beyond the declared size. The buffer grows with the
// data actually delivered, so a declared size alone allocates nothing.
Result<std::string> read_member(zip_t* za, zip_uint64_t index, const std::string& name,
                                zip_uint64_t size) {
  auto failure = [&](const std::string& text) {
    return make_error_result("cannot read " + name + ": " + text);
  };
  zip_file_t* file = zip_fopen_index(za, index, 0);
  if (file == nullptr) return failure(zip_strerror(za));
  constexpr zip_uint64_t kFirstChunk = 1 << 20;
  std::string data(std::min(size, kFirstChunk), '\0');
  zip_uint64_t got = 0;
  char beyond = 0;
  std::string error;
  for (;;) {
    if (got == data.size() && got < size) data.resize(std::min(size, 2 * got));
    char* into = got < size ? data.data() + got : &beyond;
    const zip_uint64_t want = got < size ? data.size() - got : 1;
    const zip_int64_t n = zip_fread(file, into, want);
    if (n < 0) {
      error = zip_file_strerror(file);
      break;
    }
    if (n == 0) break;
    got += static_cast<zip_uint64_t>(n);
    if (got > size) break;
  }
  zip_fclose(file);
  if (!error.empty()) return failure(error);
  if (got != size) return failure(library_text(ZIP_ER_INCONS));
  return make_value_result(std::move(data));
}

std::uint64_t little_endian(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The entry names of the central directory exactly as stored. libzip hands out a NUL byte in
// a name as a space, which would let such a name pass the member-name rule; these raw names
// are used instead wherever they agree with libzip's. Empty when the directory cannot be
// walked here (the reader then keeps libzip's names).
std::vector<std::string_view> raw_entry_names(std::string_view zip, std::uint64_t count) {
  constexpr std::size_t kEnd = 22, kLocator = 20, kEnd64 = 56, kHeader = 46;
  if (zip.size() < kEnd) return {};
  const std::size_t lowest = zip.size() > kEnd + 0xFFFF ? zip.size() - kEnd - 0xFFFF : 0;
  std::size_t end = zip.size() - kEnd;
  while (zip.compare(end, 4, "PK\5\6") != 0) {
    if (end == lowest) return {};
    --end;
  }
  std::uint64_t entries = little_endian(zip, end + 10, 2);
  std::uint64_t offset = little_endian(zip, end + 16, 4);
  if ((entries == 0xFFFF || offset == 0xFFFFFFFF) && end >= kLocator &&
      zip.compare(end - kLocator, 4, "PK\6\7") == 0) {
    const std::uint64_t at = little_endian(zip, end - kLocator + 8, 8);
    if (zip.size() < kEnd64 || at > zip.size() - kEnd64 || zip.compare(at, 4, "PK\6\6") != 0)
      return {};
    entries = little_endian(zip, at + 32, 8);
    offset = little_endian(zip, at + 48, 8);
  }
  if (entries != count) return {};
  std::vector<std::string_view> names;
  names.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (zip.size() < kHeader || offset > zip.size() - kHeader ||
        zip.compare(offset, 4, "PK\1\2") != 0)
      return {};
    const std::uint64_t name = little_endian(zip, offset + 28, 2);
    const std::uint64_t rest =
        name + little_endian(zip, offset + 30, 2) + little_endian(zip, offset + 32, 2);
    if (rest > zip.size() - offset - kHeader) return {};
    names.push_back(zip.substr(offset + kHeader, name));
    offset += kHeader + rest;
  }
  return names;
}

bool same_but_nul(std::string_view raw, std::string_view shown) {
  if (raw.size() != shown.size()) return false;
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (raw[i] != shown[i] && !(raw[i] == '\0' && shown[i] == ' ')) return false;
  return true;
}

class ZipReaderScope {
 public:
  ZipReaderScope() = default;
  ZipReaderScope(const ZipReaderScope&) = delete;
  ZipReaderScope& operator=(const ZipReaderScope&) = delete;
  ~ZipReaderScope() {
    if (archive_ != nullptr) zip_discard(archive_);
  }

  // "not a zip: " + the library's text. An empty input would open as an empty archive.
  Result<void> start(std::string_view bytes) {
    if (bytes.empty()) return make_error_result("not a zip: " + library_text(ZIP_ER_NOZIP));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source != nullptr) {
      archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
      if (archive_ == nullptr) zip_source_free(source);
    }
    if (archive_ == nullptr) {
      std::string text = "not a zip: " + library_text(&error);
      zip_error_fini(&error);
      return make_error_result(std::move(text));
    }
    zip_error_fini(&error);
    return {};
  }

  zip_t* archive() const { return archive_; }

 private:
  zip_t* archive_ = nullptr;
};

}  // namespace

ZipMemberTime zip_member_time() { return {0x0000, 0x0021}; }

std::string lower_extension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos) return {};
  return ascii_lower(segment.substr(dot + 1));
}

bool is_precompressed(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kinds = {"jpg",  "jpeg", "png", "gif", "webp",
                                                             "heic", "heif", "pdf", "zip", "mp4",
                                                             "mov",  "m4a",  "mp3"};
  const std::string ext = lower_extension(name);
  return std::find(kinds.begin(), kinds.end(), ext) != kinds.end();
}

ZipWriterScope::~ZipWriterScope() {
  if (archive_ != nullptr) zip_discard(archive_);
  if (out_ != nullptr) zip_source_free(out_);
}

Result<void> ZipWriterScope::start() {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (out != nullptr) {
    archive_ = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    if (archive_ == nullptr) zip_source_free(out);
  }
  if (archive_ == nullptr) {
    std::string text = "cannot create the zip: " + library_text(&error);
    zip_error_fini(&error);
    return make_error_result(std::move(text));
  }
  zip_error_fini(&error);
  // The archive releases its reference on close; ours keeps the written bytes.
  zip_source_keep(out);
  out_ = out;
  return {};
}

Result<std::string> ZipWriterScope::finish() {
  if (archive_ == nullptr)
    return make_error_result("cannot finish the zip: " + library_text(ZIP_ER_INVAL));
  // libzip removes an archive without entries instead of writing one: write the bare end
  // record of an empty archive.
  if (zip_get_num_entries(archive_, 0) == 0)
    return make_value_result(std::string("PK\5\6", 4) + std::string(18, '\0'));
  if (zip_close(archive_) < 0)
    return make_error_result(std::string("cannot finish the zip: ") + zip_strerror(archive_));
  archive_ = nullptr;
  auto failure = [&] {
    return make_error_result(std::string("cannot finish the zip: ") +
                             zip_error_strerror(zip_source_error(out_)));
  };
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(out_, &st) < 0 || (st.valid & ZIP_STAT_SIZE) == 0) return failure();
  if (zip_source_open(out_) < 0) return failure();
  std::string bytes(st.size, '\0');
  zip_uint64_t got = 0;
  while (got < st.size) {
    const zip_int64_t n = zip_source_read(out_, bytes.data() + got, st.size - got);
    if (n <= 0) break;
    got += static_cast<zip_uint64_t>(n);
  }
  zip_source_close(out_);
  if (got != st.size) return failure();
  return make_value_result(std::move(bytes));
}

Result<void> add_zip_member(ZipWriterScope& writer, std::string_view name, std::string_view bytes,
                            ZipMemberTime time) {
  return add_entry(writer, name, bytes, time, is_precompressed(name));
}

Result<MemberMap> read_package_zip(std::string_view bytes) {
  ZipReaderScope reader;
  if (auto started = reader.start(bytes); !started.ok())
    return make_error_result(std::move(started.error));
  zip_t* za = reader.archive();

  // note.json is counted apart from the other members, as in package folders.
  const zip_int64_t count = zip_get_num_entries(za, 0);
  const bool has_note_json =
      zip_name_locate(za, std::string(note_json_member).c_str(), ZIP_FL_ENC_RAW) >= 0;
  if (static_cast<zip_uint64_t>(count) > kMaxPackageMembers + (has_note_json ? 1 : 0))
    return make_error_result("too many members");

  const auto raw_names = raw_entry_names(bytes, static_cast<std::uint64_t>(count));
  MemberMap members;
  std::uint64_t total = 0;  // file data besides note.json
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, ZIP_FL_ENC_RAW, &st) < 0 || (st.valid & ZIP_STAT_NAME) == 0)
      return make_error_result(std::string("bad zip entry: ") + zip_strerror(za));
    std::string name = st.name;
    if (i < raw_names.size() && same_but_nul(raw_names[i], name)) name = raw_names[i];

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) < 0)
      return make_error_result(std::string("bad zip entry: ") + zip_strerror(za));
    if (name.ends_with('/') || (attributes & 0x10) != 0) continue;  // folder

    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
      return make_error_result("encrypted zip entry");
    if (auto checked = check_member_name(name); !checked.ok())
      return make_error_result(std::move(checked.error));
    if (members.contains(name)) return make_error_result("duplicate member: " + name);

    const bool is_note_json = name == note_json_member;
    const std::uint64_t size = st.size;
    const std::uint64_t used = is_note_json ? 0 : total;
    if (size > kMaxPackageBytes - used) return make_error_result("zip too large");

    std::string data;
    if (size > 0) {
      if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
        return make_error_result("cannot read " + name + ": " + library_text(ZIP_ER_COMPNOTSUPP));
      auto read = read_member(za, i, name, size);
      if (!read.ok()) return make_error_result(std::string(read.error()));
      data = std::move(read).value();
    }
    if (!is_note_json) total += size;
    members.emplace(name, std::move(data));
  }
  return members;
}

Result<NotePackage> import_package_zip(std::string_view bytes) {
  auto members = read_package_zip(bytes);
  if (!members.ok()) return make_error_result(std::string(members.error()));
  MemberMap& map = members.value();
  const auto json = map.find(note_json_member);
  if (json == map.end()) return make_error_result("missing note.json");
  auto meta = read_note_json(json->second);
  if (!meta.ok()) return make_error_result(std::string(meta.error()));
  return package_from_members(std::move(meta).value(), std::move(map));
}

Result<std::string> write_package_zip(const NotePackage& package) {
  if (auto checked = check_package(package); !checked.ok())
    return make_error_result(std::move(checked.error));
  ZipWriterScope writer;
  if (auto started = writer.start(); !started.ok())
    return make_error_result(std::move(started.error));
  const ZipMemberTime time = zip_member_time();
  const std::string json = write_note_json(package.meta);  // alive until finish

  auto add = [&](std::string_view name, std::string_view bytes) {
    return add_zip_member(writer, name, bytes, time);
  };
  if (auto r = add(note_json_member, json); !r.ok()) return make_error_result(std::move(r.error));
  if (package.markdown)
    if (auto r = add(markdown_member, *package.markdown); !r.ok())
      return make_error_result(std::move(r.error));
  for (const auto& [path, bytes] : package.files)
    if (auto r = add(path, bytes); !r.ok()) return make_error_result(std::move(r.error));
  if (package.thumbnail)
    if (auto r = add(thumbnail_member, *package.thumbnail); !r.ok())
      return make_error_result(std::move(r.error));
  if (package.content_enc)
    if (auto r = add(content_enc_member, *package.content_enc); !r.ok())
      return make_error_result(std::move(r.error));
  return writer.finish();
}

Result<std::string> write_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  ZipWriterScope writer;
  if (auto started = writer.start(); !started.ok())
    return make_error_result(std::move(started.error));
  const ZipMemberTime time = zip_member_time();
  for (const auto& [name, bytes] : entries) {
    const bool stored = is_precompressed(name) || name == "mimetype";
    if (auto r = add_entry(writer, name, bytes, time, stored); !r.ok())
      return make_error_result(std::move(r.error));
  }
  return writer.finish();
}

}  // namespace wren::core
