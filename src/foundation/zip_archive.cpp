/*
 * Opens and builds zip archives in memory through libzip, and walks the central directory by hand
 * to get names as stored. Both scopes need a successful start() before their archive is used;
 * finish() then turns what was added to the writer into bytes. read_zip_entry gathers into a
 * string the chunks that stream_zip_entry hands to its sink. Library failures travel as text,
 * copied out of libzip's error object before that object is released.
 */
#include "foundation/zip_archive.hpp"

#include <zip.h>

#include <algorithm>
#include <array>

namespace wren::core {
namespace {

// Builds the value from the last byte down, so the bytes 0x34 0x12 with width 2 give 0x1234. The
// cast stops a byte above 0x7F from sign-extending over the higher bits. The caller must have
// checked that at + width lies within the view.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

}  // namespace

std::string zip_library_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

ZipReaderScope::~ZipReaderScope() {
  if (archive_ != nullptr) zip_discard(archive_);
}

Result<void> ZipReaderScope::start(std::string_view bytes) {
  if (bytes.empty()) return make_error_result("not a zip: " + zip_library_text(ZIP_ER_NOZIP));
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which stays the caller's. A successful open hands
  // the source over to the archive; after a failed one it is still ours to free.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source != nullptr) {
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive_ == nullptr) zip_source_free(source);
  }
  if (archive_ == nullptr) {
    std::string text = std::string("not a zip: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return make_error_result(std::move(text));
  }
  zip_error_fini(&error);
  return {};
}

ZipWriterScope::~ZipWriterScope() {
  // The archive goes first and drops its own reference to the source; the one kept by start() goes
  // after it.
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
    std::string text = std::string("cannot create the zip: ") + zip_error_strerror(&error);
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
    return make_error_result("cannot finish the zip: " + zip_library_text(ZIP_ER_INVAL));
  // libzip removes an archive without entries instead of writing one: write the bare end
  // record of an empty archive.
  if (zip_get_num_entries(archive_, 0) == 0)
    return make_value_result(std::string("PK\5\6", 4) + std::string(18, '\0'));
  // A failed close leaves the archive open, so archive_ stays set and the destructor discards it.
  // A successful one frees it, hence the reset below, which keeps the destructor off it.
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
  // One read may deliver less than was asked for. An error or an early end leaves the loop with
  // got short of the size, which the check after the close turns into a failure.
  while (got < st.size) {
    const zip_int64_t n = zip_source_read(out_, bytes.data() + got, st.size - got);
    if (n <= 0) break;
    got += static_cast<zip_uint64_t>(n);
  }
  zip_source_close(out_);
  if (got != st.size) return failure();
  return make_value_result(std::move(bytes));
}

Result<void> stream_zip_entry(zip_t* za, std::uint64_t index, const std::string& name,
                              std::uint64_t size, const ZipChunkSink& sink) {
  auto failure = [&](const std::string& text) {
    return make_error_result("cannot read " + name + ": " + text);
  };
  zip_file_t* file = zip_fopen_index(za, index, 0);
  if (file == nullptr) return failure(zip_strerror(za));
  constexpr std::size_t kChunk = 256 * 1024;
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, kChunk)), '\0');
  std::uint64_t got = 0;
  std::string error;
  bool stopped = false;
  for (;;) {
    // One byte past the declared size is asked for, so that an entry longer than it shows.
    const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), size + 1 - got);
    const zip_int64_t n = zip_fread(file, buffer.data(), want);
    if (n < 0) {
      error = zip_file_strerror(file);
      break;
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
    // Leaves before the sink sees the chunk that overruns. Earlier chunks have been delivered by
    // then, so a caller must drop what it received when the result is a failure.
    if (got > size) break;
    if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      stopped = true;
      break;
    }
  }
  zip_fclose(file);
  if (stopped) return make_error_result("cannot write " + name);
  if (!error.empty()) return failure(error);
  if (got != size) return failure(zip_library_text(ZIP_ER_INCONS));
  return {};
}

Result<std::string> read_zip_entry(zip_t* za, std::uint64_t index, const std::string& name,
                                   std::uint64_t size) {
  std::string data;
  auto streamed = stream_zip_entry(za, index, name, size, [&](std::string_view chunk) {
    data.append(chunk);
    return true;
  });
  if (!streamed.ok()) return make_error_result(std::move(streamed.error));
  return make_value_result(std::move(data));
}

std::vector<std::string_view> raw_zip_entry_names(std::string_view zip, std::uint64_t count) {
  constexpr std::size_t kEnd = 22, kLocator = 20, kEnd64 = 56, kHeader = 46;
  if (zip.size() < kEnd) return {};
  // The end record is 22 bytes plus a comment of at most 0xFFFF, so the search runs backwards over
  // that span: in 100000 bytes, from 99978 down to 34443.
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
    // The offset is read from the file and may be huge. Comparing it with the size minus 56 avoids
    // the wrap that at + 56 could suffer.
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
    // An entry is a 46-byte header, then name, extra field and comment: lengths 5, 0 and 0 move
    // the offset on by 51. The names are views into zip and last as long as its bytes.
    const std::uint64_t rest =
        name + little_endian(zip, offset + 30, 2) + little_endian(zip, offset + 32, 2);
    if (rest > zip.size() - offset - kHeader) return {};
    names.push_back(zip.substr(offset + kHeader, name));
    offset += kHeader + rest;
  }
  return names;
}

bool zip_names_agree(std::string_view raw, std::string_view shown) {
  if (raw.size() != shown.size()) return false;
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (raw[i] != shown[i] && !(raw[i] == '\0' && shown[i] == ' ')) return false;
  return true;
}

bool has_control_byte(std::string_view name) {
  // Seen as signed chars, UTF-8 bytes from 0x80 up would be negative and count as below 0x20.
  return std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace wren::core
