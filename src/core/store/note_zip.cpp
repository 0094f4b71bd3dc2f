/*
 * Turns zip archives held in memory into note packages and back, using libzip through scoped
 * reader and writer objects. On import, an archive becomes a map of checked members, then
 * note.json is parsed from that map and both are combined into a package. Both writing paths add
 * entries through one helper and get the archive's bytes from the writer's finish call. Entry data
 * is only referenced until then, so the buffers behind it must outlive that call. The first
 * failing step ends the operation with an error result, and no partial archive or map is returned.
 */
#include "core/store/note_zip.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/store/note_json.hpp"
#include "core/store/package.hpp"
#include "foundation/zip_archive.hpp"
#include "foundation/text.hpp"

namespace wren::core {
namespace {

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
    // Lead bytes C0 and C1 could only start overlong two-byte forms, so leaving them out here
    // means that only three- and four-byte sequences need a minimum check below. Example: E2 82 AC
    // gives n = 2 and cp = 2, then 0x82, then 0x20AC.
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
    // i + n is the index of the sequence's last byte, so equality with the size already means a
    // truncated sequence.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects what the bit patterns alone let through: E0 80 80 decodes to 0 (overlong), ED A0 80
    // to the surrogate 0xD800, and F4 90 80 80 to 0x110000, beyond Unicode.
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
  // Must come before the failure helper is used: that helper asks the archive for its error text,
  // and a writer that was not started has none to ask.
  if (!writer.started())
    return make_error_result("cannot add " + name_text +
                             " to the zip: " + zip_library_text(ZIP_ER_INVAL));
  zip_t* za = writer.archive();
  auto failure = [&] {
    return make_error_result("cannot add " + name_text + " to the zip: " + zip_strerror(za));
  };
  // The final 0 tells libzip not to free the buffer; it keeps the pointer and reads the data when
  // the archive is written.
  zip_source_t* source = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
  if (source == nullptr) return failure();
  const zip_flags_t encoding = is_valid_utf8(name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_GUESS;
  // Without ZIP_FL_OVERWRITE, a name already in the archive makes this fail instead of replacing
  // the earlier entry.
  const zip_int64_t index = zip_file_add(za, name_text.c_str(), source, encoding);
  // libzip takes ownership of the source only when the add succeeds, so it is freed here on
  // failure and must not be freed after this point.
  if (index < 0) {
    zip_source_free(source);
    return failure();
  }
  const auto i = static_cast<zip_uint64_t>(index);
  // The DOS fields are set directly because a time_t would be converted through the local time
  // zone, making the bytes depend on the machine.
  if (zip_set_file_compression(za, i, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 9) < 0 ||
      zip_file_set_dostime(za, i, time.dos_time, time.dos_date, 0) < 0)
    return failure();
  return {};
}

}  // namespace

// The date packs years since 1980, month and day as year << 9 | month << 5 | day, so 0x0021 is 0,
// 1, 1.
ZipMemberTime zip_member_time() { return {0x0000, 0x0021}; }

std::string lower_extension(std::string_view name) {
  // Cutting at the last slash first keeps a dot in a folder name from counting: "a.b/c" has no
  // extension, while "a/B.PNG" gives "png".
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
  // With note.json present the limit is one higher, so 4097 entries pass with it and fail without
  // it.
  const bool has_note_json =
      zip_name_locate(za, std::string(note_json_member).c_str(), ZIP_FL_ENC_RAW) >= 0;
  if (static_cast<zip_uint64_t>(count) > kMaxPackageMembers + (has_note_json ? 1 : 0))
    return make_error_result("too many members");

  const auto raw_names = raw_zip_entry_names(bytes, static_cast<std::uint64_t>(count));
  MemberMap members;
  std::uint64_t total = 0;  // file data besides note.json
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, ZIP_FL_ENC_RAW, &st) < 0 || (st.valid & ZIP_STAT_NAME) == 0)
      return make_error_result(std::string("bad zip entry: ") + zip_strerror(za));
    std::string name = st.name;
    // libzip's name is a C string and ends at the first NUL, so the name taken from the archive's
    // own bytes is preferred when there is one for this index and the two agree. All later checks
    // and the map key use the chosen name.
    if (i < raw_names.size() && zip_names_agree(raw_names[i], name)) name = raw_names[i];

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) < 0)
      return make_error_result(std::string("bad zip entry: ") + zip_strerror(za));
    // 0x10 is the DOS directory attribute. Folder entries leave the loop here, so they add nothing
    // to the total or the map, though they did count towards the entry limit.
    if (name.ends_with('/') || (attributes & 0x10) != 0) continue;  // folder

    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
      return make_error_result("encrypted zip entry");
    if (auto checked = check_member_name(name); !checked.ok())
      return make_error_result(std::move(checked.error));
    if (members.contains(name)) return make_error_result("duplicate member: " + name);

    const bool is_note_json = name == note_json_member;
    const std::uint64_t size = st.size;
    const std::uint64_t used = is_note_json ? 0 : total;
    // Total never exceeds the limit, so the subtraction cannot wrap, whereas adding a huge
    // declared size could. With 500 MiB used, a 13 MiB attachment fails, but a 13 MiB note.json
    // passes because its used amount is 0.
    if (size > kMaxPackageBytes - used) return make_error_result("zip too large");

    std::string data;
    // An empty entry is kept as an empty member without being opened, so its compression method
    // does not matter.
    if (size > 0) {
      if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
        return make_error_result("cannot read " + name + ": " + zip_library_text(ZIP_ER_COMPNOTSUPP));
      auto read = read_zip_entry(za, i, name, size);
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
  // Parsed before the map is moved away below, since the iterator refers to text inside it.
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
    // Only the whole name counts: "mimetype" is stored, "x/mimetype" is deflated. Entries keep the
    // caller's order, so a format that needs this one first relies on the caller to put it there.
    const bool stored = is_precompressed(name) || name == "mimetype";
    if (auto r = add_entry(writer, name, bytes, time, stored); !r.ok())
      return make_error_result(std::move(r.error));
  }
  return writer.finish();
}

}  // namespace wren::core
