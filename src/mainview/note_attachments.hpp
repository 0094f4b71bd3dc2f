// The attachment store of one open note: the package's member files and attachment entries,
// what was added since it was loaded, and the caches the editor reads while it lays out and
// paints (image sizes, decoded images, web-block heights and snapshots). Images decode on one
// process-wide background queue; the result comes back on the UI thread and `on_change` asks
// the owner to redraw. Everything but the decode itself runs on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/store/attachment_intake.hpp"
#include "core/store/note_record.hpp"
#include "editor/layout_engine.hpp"

namespace wren {

namespace core {
class SerialQueue;
}

// The queue every note's image decodes run on, one at a time; made on first use, never ended.
core::SerialQueue& image_decode_queue();

class NoteAttachments : public editor::AttachmentSource {
 public:
  struct CachedImage {
    std::shared_ptr<const gfx::Image> image;
    std::int32_t width = 0;  // the size asked for, not the size it came out at
    std::int32_t height = 0;
  };
  struct ExportItem {
    std::u16string name;
    const std::string* bytes = nullptr;
  };
  // What a web block's picture is drawn in: the appearance and the note's colour name.
  struct WebLook {
    bool dark = false;
    std::string color;
    bool operator==(const WebLook&) const = default;
  };

  explicit NoteAttachments(std::function<void()> on_change);
  ~NoteAttachments() override;
  NoteAttachments(const NoteAttachments&) = delete;
  NoteAttachments& operator=(const NoteAttachments&) = delete;

  std::optional<Size> image_size(const std::u16string& name) override;
  std::shared_ptr<const gfx::Image> image(const std::u16string& name, std::int32_t width,
                                          std::int32_t height) override;
  bool decode_now(const std::u16string& name, std::int32_t width, std::int32_t height) override;
  std::optional<std::uint64_t> byte_size(const std::u16string& name) override;
  std::optional<double> web_height(const std::string& key) override;
  std::shared_ptr<const gfx::Image> web_snapshot(const std::string& key) override;
  bool web_block_live(const std::string& key) override;
  std::u16string web_unavailable() override;

  void load(const core::NotePackage& package);
  // Takes the package's member files over instead of copying them.
  void load(core::NotePackage&& package);
  void add(const core::att::New& attachment);
  // Keeps the record itself, whose bytes are read from there: a big file is not copied.
  void add(core::att::New&& attachment);
  void set_protected(bool value);
  void wipe();

  // The bytes of the member file at `path`, or null.
  const std::string* member(const std::string& path) const;
  const std::string* bytes(const std::string& key) const;
  const std::string* data(const std::u16string& name) const;
  std::optional<core::AttachmentEntry> find(const std::u16string& name) const;
  bool is_drawing(const std::u16string& name) const;
  std::optional<std::string> drawing_state(const std::u16string& name) const;
  std::vector<ExportItem> list_for_export() const;

  bool set_web_height(const std::string& key, std::int64_t height);
  // The blocks' pictures are all of the look the note shows in: a new look drops them, and a
  // picture drawn in another (one asked for before the change) is refused.
  // True when the look changed.
  bool set_web_look(const WebLook& look);
  const WebLook& web_look() const { return look_; }
  void set_web_snapshot(const std::string& key, std::shared_ptr<const gfx::Image> image,
                        const WebLook& drawn_in);
  // A picture of the current look, or none to drop the block's.
  void set_web_snapshot(const std::string& key, std::shared_ptr<const gfx::Image> image);
  void clear_snapshots() { snapshots.clear(); }
  void set_live_blocks(const std::set<std::string>& keys) { live_blocks = keys; }

  // The attachment id of a name or path: after the last '/', before the first '.'.
  static std::string id_of(const std::string& name);

  std::function<void()> on_change;
  std::shared_ptr<std::int32_t> alive;
  bool is_protected = false;
  bool modified = false;
  core::MemberMap files;  // the loaded package's; those added since are read from `added`
  core::AttachmentMap entries;
  // Shared with the save jobs that carry them to the store: a big file is not copied per save.
  std::map<std::string, std::shared_ptr<core::att::New>> added;
  // The ids among `added` that a save has written.
  std::set<std::string> stored;
  std::map<std::string, std::optional<Size>> sizes;
  std::map<std::string, CachedImage> images;
  std::set<std::string> decoding;
  core::IntMap heights;
  std::map<std::string, std::shared_ptr<const gfx::Image>> snapshots;
  std::set<std::string> live_blocks;

 private:
  void reset_to(core::MemberMap members, const core::NoteMeta& meta);
  void finish_decode(const std::string& key, std::uint64_t generation,
                     std::shared_ptr<const gfx::Image> image, std::int32_t width,
                     std::int32_t height);

  WebLook look_;
  // Bumped by `add` for the path it replaces: a decode of the older bytes that finishes later
  // must not cache the old picture.
  std::map<std::string, std::uint64_t> generations_;
};

}  // namespace wren
