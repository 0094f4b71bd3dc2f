// A big note's index text kept in chunks, so that a save parses again only the chunks its
// change touched. The Markdown is cut after empty lines, about every kChunkBytes: a block never
// spans an empty line unless a fence holds it, so each chunk parses alone as it does within
// the whole note, and the whole's plain text is the chunks' joined by line feeds. When a fence
// one chunk opens is closed by a later chunk, the chunks do not stand alone and the caller
// parses the note whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/index_text.hpp"
#include "core/store/note_record.hpp"

namespace wren::core {

struct IndexChunk {
  std::uint64_t hash = 0;  // of its Markdown bytes
  // Its Markdown bytes; all but the last chunk's end with the line feed of the empty line
  // they are cut after.
  std::size_t bytes = 0;
  std::size_t body_bytes = 0;  // its part of the full-text body, without the joining line feed
  std::size_t open_need = SIZE_MAX, close_max = 0;  // see dialect::FenceReach
  std::vector<std::u16string> tags;                 // distinct, in order
  std::vector<std::string> images;                  // the image attachments' paths, in order
  bool table = false;                               // a table a thumbnail could show
};

struct IndexChunks {
  std::vector<IndexChunk> chunks;
  std::uint64_t body_hash = 0;
  std::u16string title, snippet;
  std::size_t leading = 0;  // the chunks the title and snippet were read from
};

// Notes below this size are parsed whole.
inline constexpr std::size_t kChunksFrom = 1 << 20;

// The digest the chunks keep of Markdown and full-text bodies.
std::uint64_t index_digest(std::string_view bytes);

// The index text of the unlocked `package`'s Markdown into `out`, and its chunks. The chunks
// of `old` that the Markdown still holds unchanged are taken over with their part of
// `old_body`, the full-text body stored for them (whose digest the caller checked); the rest
// is parsed. None when the chunks cannot stand alone: `out` is then unspecified.
std::optional<IndexChunks> index_chunks(const NotePackage& package, const IndexChunks* old,
                                        std::string_view old_body, bool thumb, IndexText& out);

}  // namespace wren::core
