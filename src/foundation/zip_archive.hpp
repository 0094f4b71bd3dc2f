// Zip archives in memory over libzip, for every reader and writer of archives: the scopes that
// own an archive, the reader of one entry, and the entry names exactly as stored. What an
// archive may contain is the caller's business.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"

struct zip;
struct zip_source;

namespace wren::core {

// libzip's text for one of its error codes.
std::string zip_library_text(int code);

// An archive read from bytes that the caller keeps alive; closed when the scope ends.
class ZipReaderScope {
 public:
  ZipReaderScope() = default;
  ZipReaderScope(const ZipReaderScope&) = delete;
  ZipReaderScope& operator=(const ZipReaderScope&) = delete;
  ~ZipReaderScope();

  // "not a zip: " + the library's text. An empty input would open as an empty archive.
  Result<void> start(std::string_view bytes);
  ::zip* archive() const { return archive_; }

 private:
  ::zip* archive_ = nullptr;
};

// An archive being written into memory. Ending the scope discards whatever was started.
class ZipWriterScope {
 public:
  ZipWriterScope() = default;
  ZipWriterScope(const ZipWriterScope&) = delete;
  ZipWriterScope& operator=(const ZipWriterScope&) = delete;
  ~ZipWriterScope();

  // "cannot create the zip: " + the library's text on failure.
  Result<void> start();
  bool started() const { return archive_ != nullptr; }
  // Writes the archive and returns its bytes; "cannot finish the zip: " + text on failure.
  // The scope is spent afterwards.
  Result<std::string> finish();

  ::zip* archive() const { return archive_; }

 private:
  ::zip* archive_ = nullptr;
  ::zip_source* out_ = nullptr;
};

// Receives an entry's data chunk by chunk; false stops the reading.
using ZipChunkSink = std::function<bool(std::string_view chunk)>;

// Streams entry `index`, declared as `size` bytes, into `sink`: read to the end of its data so
// that a CRC mismatch surfaces, and never more than one byte beyond the declared size. Fails
// with "cannot read <name>: <text>", or "cannot write <name>" when the sink stopped it.
Result<void> stream_zip_entry(::zip* archive, std::uint64_t index, const std::string& name,
                              std::uint64_t size, const ZipChunkSink& sink);

// The same into memory. The buffer grows with the data actually delivered, so a declared size
// alone allocates little.
Result<std::string> read_zip_entry(::zip* archive, std::uint64_t index, const std::string& name,
                                   std::uint64_t size);

// The entry names of the central directory exactly as stored. libzip hands out a NUL byte in a
// name as a space, which would let such a name pass a name rule; callers use these raw names
// wherever zip_names_agree says they match libzip's. Empty when the directory cannot be
// walked here (callers then keep libzip's names).
std::vector<std::string_view> raw_zip_entry_names(std::string_view zip, std::uint64_t count);
bool zip_names_agree(std::string_view raw, std::string_view shown);

// Whether a stored name holds a control byte (below 0x20, or 0x7F). A NUL ends the name where
// the system reads it, so "..\0" would reach it as ".."; the others make names that no listing
// shows as they are. Archives from outside are refused for any of them.
bool has_control_byte(std::string_view name);

}  // namespace wren::core
