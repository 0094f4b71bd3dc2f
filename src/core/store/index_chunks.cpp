#include "core/store/index_chunks.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_set>

#include "core/dialect/parse.hpp"
#include "core/dialect/plain_text.hpp"
#include "foundation/text.hpp"

namespace wren::core {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

// Where the chunk from `from` ends, at most `limit` (a cut or the text's end): just after the
// first empty line at least kChunkBytes in that no fence seems to hold, else at `limit`. The
// fence test is the parser's in the common case; a wrong guess costs the chunks, never their
// correctness, which the fences' reach decides.
std::size_t chunk_end(std::string_view md, std::size_t from, std::size_t limit) {
  if (limit - from <= kChunkBytes) return limit;
  std::size_t fence = 0;            // the backticks of the fence the walk is in; 0 outside one
  std::size_t opened = 0;           // where that fence's opening line begins
  std::size_t unclosed = SIZE_MAX;  // fences of this many backticks or more close nowhere here
  for (std::size_t at = from;;) {
    if (at >= limit) {
      if (fence == 0) return limit;
      // Nothing closes it before `limit`: no fence to the parser either (or one the chunks'
      // check refuses), so the walk goes on after its opening line as after any other. A note
      // being typed into holds such an opening line until its closing one is typed.
      unclosed = fence;
      fence = 0;
      const std::size_t lf = md.find('\n', opened);
      if (lf == std::string_view::npos || lf + 1 >= limit) return limit;
      at = lf + 1;
      continue;
    }
    const std::size_t end = std::min(md.find('\n', at), limit);
    const std::string_view line = md.substr(at, end - at);
    const std::size_t ticks = std::min(line.size(), line.find_first_not_of('`'));
    if (line.empty()) {
      if (fence == 0 && at - from >= kChunkBytes && end < limit) return end + 1;
    } else if (fence != 0) {
      if (ticks >= fence && line.find_first_not_of(" \t", ticks) == std::string_view::npos) fence = 0;
    } else if (ticks >= 3 && ticks < unclosed && line.find('`', ticks) == std::string_view::npos) {
      fence = ticks;
      opened = at;
    }
    at = end + 1;
  }
}

// The Markdown a chunk parses: without the line feed after its empty line, which belongs to the
// cut, not to a line of the chunk.
std::u16string chunk_text(std::string_view md, std::size_t from, std::size_t end) {
  return widen(md.substr(from, (end == md.size() ? end : end - 1) - from));
}

// The title and snippet the first chunk gives, while its blocks are at hand.
struct FirstChunkText {
  std::u16string title, snippet;
  bool complete = false;  // they read nothing after the first chunk
};

IndexChunk read_chunk(std::string_view md, std::size_t from, std::size_t end, std::string& body,
                      std::optional<FirstChunkText>& first) {
  std::u16string text = chunk_text(md, from, end);
  const dialect::Document doc{dialect::parse(text)};
  const dialect::FenceReach reach = dialect::fence_reach(text, doc.blocks);
  // A chunk may be the whole note (a text with no empty line): its wide copy goes before the
  // body is made beside the blocks.
  std::u16string().swap(text);
  IndexChunk p;
  p.hash = index_digest(md.substr(from, end - from));
  p.bytes = end - from;
  p.open_need = reach.open_need;
  p.close_max = reach.close_max;
  p.tags = dialect::collect_tags(doc);
  p.images = thumb_images(doc);
  p.table = std::any_of(doc.blocks.begin(), doc.blocks.end(), is_thumb_table);
  body = fts_body(doc);
  p.body_bytes = body.size();
  // A note of one giant chunk is then never parsed twice.
  if (from == 0)
    first = FirstChunkText{dialect::document_title(doc), dialect::document_snippet(doc),
                           dialect::leading_text_complete(doc)};
  return p;
}

// The title and snippet, from as many chunks as they need.
void read_leading(std::string_view md, IndexChunks& chunks) {
  dialect::Document doc;
  std::size_t from = 0;
  for (std::size_t i = 0; i < chunks.chunks.size(); ++i) {
    const std::size_t end = from + chunks.chunks[i].bytes;
    std::vector<dialect::Block> blocks = dialect::parse(chunk_text(md, from, end));
    std::move(blocks.begin(), blocks.end(), std::back_inserter(doc.blocks));
    from = end;
    if (dialect::leading_text_complete(doc) || i + 1 == chunks.chunks.size()) {
      chunks.title = dialect::document_title(doc);
      chunks.snippet = dialect::document_snippet(doc);
      chunks.leading = i + 1;
      return;
    }
  }
}

// The first image the package holds, else the first chunk's table.
std::optional<ThumbSource> read_thumb(const NotePackage& package, const IndexChunks& chunks) {
  std::vector<std::string> images;
  for (const IndexChunk& p : chunks.chunks) images.insert(images.end(), p.images.begin(), p.images.end());
  if (auto image = present_image(package, images)) return image;
  const std::string_view md = *package.markdown;
  std::size_t from = 0;
  for (const IndexChunk& p : chunks.chunks) {
    if (p.table)
      return thumb_source(package, dialect::Document{dialect::parse(chunk_text(md, from, from + p.bytes))});
    from += p.bytes;
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t index_digest(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

std::optional<IndexChunks> index_chunks(const NotePackage& package, const IndexChunks* old,
                                        std::string_view old_body, bool thumb, IndexText& out) {
  const std::string_view md = *package.markdown;
  // Where each old chunk's part of the old body begins; no old chunks when they do not fit it.
  std::vector<std::size_t> old_at;
  if (old != nullptr) {
    std::size_t at = 0;
    for (const IndexChunk& p : old->chunks) {
      old_at.push_back(at);
      at += p.body_bytes + 1;
    }
    if (old->chunks.empty() || at - 1 != old_body.size()) old = nullptr;
  }

  // The old chunks the Markdown still begins and ends with. A chunk at the back counts only
  // after an empty line, where it begins a block.
  std::size_t front = 0, front_end = 0, back = 0, back_start = md.size();
  if (old != nullptr) {
    const std::vector<IndexChunk>& op = old->chunks;
    while (front < op.size()) {
      const IndexChunk& p = op[front];
      const bool last = front + 1 == op.size();
      if (front_end + p.bytes > md.size() || (last && front_end + p.bytes != md.size()) ||
          index_digest(md.substr(front_end, p.bytes)) != p.hash)
        break;
      front_end += p.bytes;
      ++front;
    }
    std::size_t tail = 0;  // the old Markdown from the chunk on to its end
    while (front + back < op.size()) {
      const IndexChunk& p = op[op.size() - 1 - back];
      tail += p.bytes;
      if (tail > md.size()) break;
      const std::size_t start = md.size() - tail;
      if (start < front_end || start < 2 || md[start - 1] != '\n' || md[start - 2] != '\n' ||
          index_digest(md.substr(start, p.bytes)) != p.hash)
        break;
      back_start = start;
      ++back;
    }
  }

  // The chunks in order: the old front ones, the changed stretch parsed, the old back ones,
  // each with its part of the body.
  IndexChunks made;
  std::deque<std::string> fresh;  // the parsed chunks' parts; a deque keeps them in place
  std::vector<std::string_view> parts;
  std::optional<FirstChunkText> first;
  const auto take_old = [&](std::size_t i) {
    made.chunks.push_back(old->chunks[i]);
    parts.push_back(old_body.substr(old_at[i], old->chunks[i].body_bytes));
  };
  for (std::size_t i = 0; i < front; ++i) take_old(i);
  for (std::size_t from = front_end; from < back_start;) {
    const std::size_t end = chunk_end(md, from, back_start);
    made.chunks.push_back(read_chunk(md, from, end, fresh.emplace_back(), first));
    parts.push_back(fresh.back());
    from = end;
  }
  if (old != nullptr)
    for (std::size_t i = old->chunks.size() - back; i < old->chunks.size(); ++i) take_old(i);

  std::size_t later_close = 0;
  for (auto p = made.chunks.rbegin(); p != made.chunks.rend(); ++p) {
    if (p->open_need <= later_close) return std::nullopt;
    later_close = std::max(later_close, p->close_max);
  }

  std::string body;
  if (parts.size() == 1 && fresh.size() == 1) {
    // A note of one chunk (a big one with no empty line among others): its body as it stands.
    body = std::move(fresh.front());
  } else {
    std::size_t body_size = parts.size();
    for (const std::string_view part : parts) body_size += part.size();
    body.reserve(body_size);
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (k > 0) body += '\n';
      body += parts[k];
    }
  }
  fresh.clear();
  std::vector<std::u16string> tags;
  std::unordered_set<std::u16string> seen;
  for (const IndexChunk& p : made.chunks)
    for (const std::u16string& tag : p.tags)
      if (seen.insert(tag).second) tags.push_back(tag);
  made.body_hash = index_digest(body);
  out.body = std::move(body);
  out.tags = std::move(tags);

  if (old != nullptr && old->leading > 0 && front >= old->leading) {
    made.title = old->title;
    made.snippet = old->snippet;
    made.leading = old->leading;
  } else if (first && (first->complete || made.chunks.size() == 1)) {
    made.title = std::move(first->title);
    made.snippet = std::move(first->snippet);
    made.leading = 1;
  } else {
    read_leading(md, made);
  }
  out.title = made.title;
  out.snippet = made.snippet;
  out.thumb = thumb ? read_thumb(package, made) : std::nullopt;
  return made;
}

}  // namespace wren::core
