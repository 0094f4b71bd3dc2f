/*
 * Holds the attachments of one note in memory: the members of its package, the records added since
 * the load, and the image sizes, decoded images and web snapshots derived from them. Loading
 * replaces the contents, add() lays a newer record over them, and lookups go through member(),
 * which prefers the newer record. image() answers at once from its cache and leaves decoding to a
 * background queue, whose result comes back through notes::post_to_ui to finish_decode(). The maps
 * have no lock, so the queue works on its own copy of the bytes. A generation number per path
 * tells whether a result is still current.
 */
#include "mainview/note_attachments.hpp"

#include <algorithm>
#include <cstring>

#include "core/dialect/png_density.hpp"
#include "core/store/note_lock.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/localisation.hpp"
#include "foundation/serial_queue.hpp"
#include "foundation/text.hpp"
#include "gfx/image.hpp"
#include "notes/notes_service.hpp"
#include "web/host.hpp"

namespace wren {

core::SerialQueue& image_decode_queue() {
  // Never deleted: decodes may still be queued while the process ends.
  static core::SerialQueue* queue =
      new core::SerialQueue([] { core::set_thread_name("Wrenfolio images"); }, nullptr);
  return *queue;
}

// `alive` is used only for its lifetime. Background jobs keep a weak pointer to it, which expires
// with this object.
NoteAttachments::NoteAttachments(std::function<void()> change)
    : on_change(std::move(change)), alive(std::make_shared<std::int32_t>(0)) {}

NoteAttachments::~NoteAttachments() {
  if (is_protected) wipe();
}

// Takes the last path segment up to its first dot, so "a/b/pic.tar.gz" gives "pic". A name with
// neither slash nor dot is its own id.
std::string NoteAttachments::id_of(const std::string& name) {
  std::size_t slash = name.rfind('/');
  std::string rest = slash == std::string::npos ? name : name.substr(slash + 1);
  return rest.substr(0, rest.find('.'));
}

void NoteAttachments::load(const core::NotePackage& package) {
  reset_to(package.files, package.meta);
}

// Moves the member bytes instead of copying them, so the caller's package has no usable files
// afterwards. The metadata is still copied.
void NoteAttachments::load(core::NotePackage&& package) {
  reset_to(std::move(package.files), package.meta);
}

void NoteAttachments::reset_to(core::MemberMap members, const core::NoteMeta& meta) {
  // Must come before the assignments: they would release the old contents without overwriting them
  // first.
  if (is_protected) wipe();
  files = std::move(members);
  entries = meta.attachments;
  heights = meta.heights;
  added.clear();
  sizes.clear();
  images.clear();
  snapshots.clear();
  modified = false;
}

void NoteAttachments::add(const core::att::New& a) { add(core::att::New(a)); }

void NoteAttachments::add(core::att::New&& a) {
  // The path and the id are copied out before `a` is moved from, since both are needed after the
  // move.
  const std::string path = a.entry.file;
  entries[a.id] = a.entry;
  const std::string id = a.id;
  added[id] = std::make_shared<core::att::New>(std::move(a));
  sizes.erase(path);
  images.erase(path);
  // A decode of the old bytes may still be running. If it started at generation 0, finish_decode()
  // now sees 1 and drops its result.
  ++generations_[path];
  modified = true;
}

void NoteAttachments::set_protected(bool value) {
  is_protected = value;
  // Snapshots are not kept for a protected note; web_snapshot() and set_web_snapshot() refuse them
  // as long as the flag is set.
  if (value) snapshots.clear();
}

void NoteAttachments::wipe() {
  for (auto& [path, content] : files) core::crypto::wipe_string(content);
  for (auto& [id, record] : added) {
    // A record a save job still holds is that job's to read; it is let go, not wiped under it.
    if (record.use_count() != 1) continue;
    core::crypto::wipe_string(record->bytes);
    for (auto& [member, content] : record->extra_files) core::crypto::wipe_string(content);
  }
  // Clearing comes after the overwriting loops, because it frees the strings they have to reach.
  // Entries and heights stay.
  files.clear();
  added.clear();
  images.clear();
  snapshots.clear();
}

// The pointer leads into this object's own storage, so it holds only until the contents are
// replaced or wiped. Extra files of a new record, which are looked up by their full path, are
// found here too.
const std::string* NoteAttachments::member(const std::string& path) const {
  // An attachment added since the load replaces the package's member of the same path.
  if (auto a = added.find(id_of(path)); a != added.end()) {
    if (a->second->entry.file == path) return &a->second->bytes;
    if (auto it = a->second->extra_files.find(path); it != a->second->extra_files.end())
      return &it->second;
  }
  auto it = files.find(path);
  return it == files.end() ? nullptr : &it->second;
}

const std::string* NoteAttachments::bytes(const std::string& key) const {
  if (const std::string* found = member(key)) return found;
  // When no member has this exact path, the key is reduced to its id and the entry names the real
  // file. So "pic" finds an attachment stored as "pic.png".
  auto entry = entries.find(id_of(key));
  return entry == entries.end() ? nullptr : member(entry->second.file);
}

const std::string* NoteAttachments::data(const std::u16string& name) const {
  return bytes(core::narrow(name));
}

std::optional<core::AttachmentEntry> NoteAttachments::find(const std::u16string& name) const {
  auto it = entries.find(id_of(core::narrow(name)));
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

bool NoteAttachments::is_drawing(const std::u16string& name) const {
  auto entry = find(name);
  return entry && entry->kind == core::AttachmentKind::drawing;
}

std::optional<std::string> NoteAttachments::drawing_state(const std::u16string& name) const {
  auto entry = find(name);
  if (!entry || entry->kind != core::AttachmentKind::drawing || !entry->state) return std::nullopt;
  // The entry's state is itself the path of a member. It is read through member(), so a drawing
  // changed since the load gives its new state.
  const std::string* state = member(*entry->state);
  if (!state) return std::nullopt;
  return *state;
}

std::vector<NoteAttachments::ExportItem> NoteAttachments::list_for_export() const {
  std::vector<ExportItem> out;
  for (const auto& [id, entry] : entries) {
    const std::string* content = member(entry.file);
    // An entry whose bytes are not present is left out of the list and does not fail the export.
    if (!content) continue;
    std::string name = entry.name;
    // An attachment without a name of its own takes the last segment of its file path.
    if (name.empty()) {
      std::size_t slash = entry.file.rfind('/');
      name = slash == std::string::npos ? entry.file : entry.file.substr(slash + 1);
    }
    out.push_back({core::widen(name), content});
  }
  return out;
}

std::optional<std::uint64_t> NoteAttachments::byte_size(const std::u16string& name) {
  const std::string* b = data(name);
  if (!b) return std::nullopt;
  return b->size();
}

std::optional<double> NoteAttachments::web_height(const std::string& key) {
  auto it = heights.find(key);
  // A stored height of zero or less counts as not known.
  if (it == heights.end() || it->second <= 0) return std::nullopt;
  return static_cast<double>(it->second);
}

// Returns true only when the stored value changed: setting 300 twice gives true and then false.
// `modified` is not touched, so the caller has to act on the result.
bool NoteAttachments::set_web_height(const std::string& key, std::int64_t height) {
  if (height < 1) return false;
  auto [it, inserted] = heights.try_emplace(key, height);
  if (!inserted) {
    if (it->second == height) return false;
    it->second = height;
  }
  return true;
}

std::shared_ptr<const gfx::Image> NoteAttachments::web_snapshot(const std::string& key) {
  if (is_protected) return nullptr;
  auto it = snapshots.find(key);
  return it == snapshots.end() ? nullptr : it->second;
}

bool NoteAttachments::set_web_look(const WebLook& look) {
  if (look == look_) return false;
  look_ = look;
  // The pictures were drawn in the former look and would be wrong in the new one.
  snapshots.clear();
  return true;
}

void NoteAttachments::set_web_snapshot(const std::string& key,
                                       std::shared_ptr<const gfx::Image> image,
                                       const WebLook& drawn_in) {
  // A picture ordered before a change of look may arrive after it; it must not enter the freshly
  // emptied cache.
  if (drawn_in != look_) return;
  set_web_snapshot(key, std::move(image));
}

void NoteAttachments::set_web_snapshot(const std::string& key,
                                       std::shared_ptr<const gfx::Image> image) {
  if (is_protected) return;
  if (image)
    snapshots[key] = std::move(image);
  else
    snapshots.erase(key);
}

bool NoteAttachments::web_block_live(const std::string& key) { return live_blocks.count(key) > 0; }

std::u16string NoteAttachments::web_unavailable() {
  return web::runtime_status() == 3 ? tr_wstring(web::runtime_message()) : std::u16string();
}

std::optional<NoteAttachments::Size> NoteAttachments::image_size(const std::u16string& name) {
  std::string key = core::narrow(name);
  if (auto it = sizes.find(key); it != sizes.end()) return it->second;
  std::optional<Size> size;
  std::int32_t w = 0, h = 0;
  // The global function needs its `wren::` prefix, because the method of the same name hides it.
  if (const std::string* b = bytes(key); b && wren::image_size(*b, w, h) && w > 0 && h > 0) {
    double factor = 1.0;
    // Scales pixels to 72 per inch: an 800 by 600 image at 144 dpi gets the factor 0.5 and the
    // size 400 by 300.
    if (auto dpi = core::png_read_dpi(*b); dpi && *dpi > 0 && *dpi != 72) factor = 72.0 / *dpi;
    size = Size{w * factor, h * factor};
  }
  // Failures are stored as well, so unreadable bytes are not examined again at each call. add()
  // removes the entry for its path and a load removes all.
  sizes[key] = size;
  return size;
}

namespace {

// A cached image serves a request at most a third larger in each direction; the products are
// taken in 64 bits so that large requests cannot wrap.
bool serves(const NoteAttachments::CachedImage& cached, std::int32_t width, std::int32_t height) {
  // A cached width of 300 serves a request for 400 (1200 against 1200) but not for 401 (1200
  // against 1203). Both directions must pass.
  return std::int64_t{cached.width} * 4 >= std::int64_t{width} * 3 &&
         std::int64_t{cached.height} * 4 >= std::int64_t{height} * 3;
}

std::shared_ptr<const gfx::Image> decode_fitted(const std::string& bytes, std::int32_t width,
                                                std::int32_t height, bool wipe_after) {
  std::int32_t w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
  bool has_alpha = false;
  std::shared_ptr<const gfx::Image> decoded;
  // The row length is widened before it is multiplied by the four bytes of a pixel, so it cannot
  // overflow 32 bits. A failed decode gives null.
  if (decode_image_fit(bytes, width, height, w, h, pixels, has_alpha) && w > 0 && h > 0)
    decoded = gfx::Image::from_bgra(pixels.data(), w, h, static_cast<std::size_t>(w) * 4,
                                    gfx::AlphaType::unpremul);
  if (wipe_after) std::memset(pixels.data(), 0, pixels.size());
  return decoded;
}

}  // namespace

// Decodes on the calling thread, so a following image() call of the same size finds the result. On
// failure the cache stays as it was.
bool NoteAttachments::decode_now(const std::u16string& name, std::int32_t width,
                                 std::int32_t height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  const std::string key = core::narrow(name);
  if (auto it = images.find(key);
      it != images.end() && it->second.image && serves(it->second, width, height))
    return true;
  const std::string* b = bytes(key);
  if (!b) return false;
  auto decoded = decode_fitted(*b, width, height, is_protected);
  if (!decoded) return false;
  // A background decode still running for this key finds a newer generation and is dropped.
  ++generations_[key];
  // Stores the requested size, not the decoded one. An image smaller than the request would
  // otherwise fail serves() and be decoded again and again.
  images[key] = {std::move(decoded), width, height};
  return true;
}

std::shared_ptr<const gfx::Image> NoteAttachments::image(const std::u16string& name,
                                                         std::int32_t width, std::int32_t height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  std::string key = core::narrow(name);
  std::shared_ptr<const gfx::Image> result;
  if (auto it = images.find(key); it != images.end()) {
    // An image that is too small is still returned while a larger one is being decoded, so there
    // is something to paint.
    result = it->second.image;
    if (serves(it->second, width, height)) return result;
  }
  // One decode per key at a time. A request for another size is met by the repaint that follows
  // the running one.
  if (decoding.count(key)) return result;
  const std::string* b = bytes(key);
  if (!b) return result;
  decoding.insert(key);
  // The job needs its own copy, because the stored string may be replaced or wiped while the queue
  // still reads it.
  auto shared = std::make_shared<std::string>(*b);
  std::weak_ptr<std::int32_t> weak = alive;
  const bool wipe_after = is_protected;
  auto g = generations_.find(key);
  // No counter means generation 0; finish_decode() reads a missing one the same way.
  const std::uint64_t generation = g == generations_.end() ? 0 : g->second;
  image_decode_queue().post([this, weak, shared, key, width, height, wipe_after, generation] {
    std::shared_ptr<const gfx::Image> decoded = decode_fitted(*shared, width, height, wipe_after);
    if (wipe_after) core::crypto::wipe_string(*shared);
    notes::post_to_ui([this, weak, key, generation, decoded, width, height] {
      // `this` may be used only after this check. For the check to hold, the object must be
      // destroyed on the thread that runs these posted calls.
      if (weak.expired()) return;
      finish_decode(key, generation, decoded, width, height);
    });
  });
  return result;
}

void NoteAttachments::finish_decode(const std::string& key, std::uint64_t generation,
                                    std::shared_ptr<const gfx::Image> decoded, std::int32_t width,
                                    std::int32_t height) {
  // Must come before on_change(), which may lead to a new image() call that would be turned away
  // while the key is still listed.
  decoding.erase(key);
  auto g = generations_.find(key);
  if ((g == generations_.end() ? 0 : g->second) != generation) {
    // The bytes were replaced while this decode ran: drop it and let the next paint decode
    // the new ones.
    if (on_change) on_change();
    return;
  }
  // No notice on failure: a repaint would ask for the image again, fail again and so never come to
  // rest.
  if (!decoded) return;
  images[key] = {std::move(decoded), width, height};
  if (on_change) on_change();
}

}  // namespace wren
