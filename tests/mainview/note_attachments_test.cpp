#include "mainview/note_attachments.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <random>
#include <thread>

#include "app/shell_ops.hpp"
#include "core/dialect/png_density.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/serial_queue.hpp"
#include "mainview/drawing_render.hpp"
#include "notes/notes_service.hpp"
#include "support/fake_shell.hpp"
#include "support/main_loop.hpp"
#include "support/notes_fixture.hpp"
#include "support/seed.hpp"

namespace wren {
namespace {

using namespace std::chrono_literals;

// A PNG of w × h pixels of `bgra`, with a pHYs chunk when dpi is given.
std::string png(int w, int h, std::uint32_t bgra = 0xFF2040C0, std::optional<int> dpi = {}) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) std::memcpy(&px[i], &bgra, 4);
  std::string out;
  EXPECT_TRUE(encode_png(px, w, h, out));
  return dpi ? core::png_write_dpi(out, *dpi) : out;
}

core::att::New attachment(const std::string& id, std::string bytes) {
  core::att::New a;
  a.id = id;
  a.entry.kind = core::AttachmentKind::image;
  a.entry.file = "attachments/" + id + ".png";
  a.entry.name = id + ".png";
  a.entry.type = "image/png";
  a.bytes = std::move(bytes);
  return a;
}

using wren::testing::loop_until;

// Waits until every decode queued so far has run and its finish step is done.
void drain() {
  std::promise<void> reached;
  image_decode_queue().post([&] { notes::post_to_ui([&] { reached.set_value(); }); });
  auto f = reached.get_future();
  ASSERT_TRUE(loop_until([&] { return f.wait_for(0s) == std::future_status::ready; }));
}

// Holds the decode queue until released, so that requests pile up behind it.
class Latch {
 public:
  Latch() {
    image_decode_queue().post([f = open_.get_future().share()] { f.wait(); });
  }
  ~Latch() { release(); }
  void release() {
    if (!released_) open_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> open_;
  bool released_ = false;
};

class NoteAttachmentsTest : public testing::NotesServiceTest {
 protected:
  NoteAttachmentsTest() : NotesServiceTest(/*fake_reconcile=*/true) {}
  void SetUp() override {
    NotesServiceTest::SetUp();
    app_internal::set_shell(&shell);
    start_notes();
    ASSERT_EQ(notes::status(), notes::status_open);
  }
  void TearDown() override {
    drain();
    NotesServiceTest::TearDown();
    app_internal::set_shell(nullptr);
  }

  wren::testing::FakeShellOps shell;
};

TEST(NoteAttachmentIds, CutAfterTheLastSlashBeforeTheFirstDot) {
  EXPECT_EQ(NoteAttachments::id_of("photo.2024.png"), "photo");
  EXPECT_EQ(NoteAttachments::id_of("attachments/a.b/c.png"), "c");
  EXPECT_EQ(NoteAttachments::id_of("plain"), "plain");
  EXPECT_EQ(NoteAttachments::id_of("dir/"), "");
}

TEST(NoteAttachmentLookups, KeysResolveByPathThenById) {
  NoteAttachments store(nullptr);
  core::NotePackage package;
  package.files["attachments/a.png"] = png(200, 100, 0xFF2040C0, 144);
  package.files["attachments/f.bin"] = "not an image";
  package.files["attachments/d.json"] = "{}";
  auto entry = [](core::AttachmentKind kind, std::string file, std::string name) {
    core::AttachmentEntry e;
    e.kind = kind;
    e.file = std::move(file);
    e.name = std::move(name);
    return e;
  };
  package.meta.attachments["a"] = entry(core::AttachmentKind::image, "attachments/a.png", "");
  package.meta.attachments["f"] = entry(core::AttachmentKind::file, "attachments/f.bin", "f.bin");
  package.meta.attachments["d"] = entry(core::AttachmentKind::drawing, "attachments/d.png", "S");
  package.meta.attachments["d"].state = "attachments/d.json";
  package.meta.heights["web1"] = 40;
  store.load(package);

  const std::string* direct = store.bytes("attachments/a.png");
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(store.bytes("a.png"), direct);
  EXPECT_EQ(store.bytes("folder/a.jpeg"), direct);
  EXPECT_EQ(store.bytes("zzz.png"), nullptr);

  // 144 dpi lays out at half size; a file has no size and that answer is remembered.
  auto size = store.image_size(u"attachments/a.png");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 100);
  EXPECT_EQ(size->height, 50);
  EXPECT_FALSE(store.image_size(u"attachments/f.bin"));
  EXPECT_TRUE(store.sizes.count("attachments/f.bin"));
  EXPECT_EQ(store.byte_size(u"f.bin"), 12u);
  EXPECT_FALSE(store.byte_size(u"missing.bin"));

  EXPECT_TRUE(store.is_drawing(u"d.png"));
  EXPECT_EQ(store.drawing_state(u"d.png"), "{}");
  EXPECT_FALSE(store.drawing_state(u"a.png"));

  // Id order, the file's own name when the entry has none; a missing file is left out.
  auto items = store.list_for_export();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, u"a.png");
  EXPECT_EQ(items[1].name, u"f.bin");

  EXPECT_EQ(store.web_height("web1"), 40);
  EXPECT_FALSE(store.set_web_height("web2", 0));
  EXPECT_TRUE(store.set_web_height("web2", 30));
  EXPECT_FALSE(store.set_web_height("web2", 30));
}

// The bytes of an opened note and of an added file are the ones handed over, not copies; an
// added file replaces the loaded member of its path, and a sketch brings its state.
TEST(NoteAttachmentLookups, AddedAndLoadedBytesAreReadInPlace) {
  NoteAttachments store(nullptr);
  core::NotePackage package;
  package.files["attachments/a.png"] = png(4, 4);
  package.meta.attachments["a"].file = "attachments/a.png";
  const char* loaded = package.files["attachments/a.png"].data();
  store.load(std::move(package));
  EXPECT_EQ(store.bytes("a.png")->data(), loaded);

  core::att::New again = attachment("a", png(8, 8));
  const std::string replaced = again.bytes;
  store.add(std::move(again));
  ASSERT_NE(store.bytes("attachments/a.png"), nullptr);
  EXPECT_EQ(store.bytes("attachments/a.png"), &store.added.at("a")->bytes);
  EXPECT_EQ(*store.bytes("a.png"), replaced);

  core::att::New sketch = core::att::make_sketch(png(2, 2), "{\"s\":1}", "s", u"S");
  const std::string state = *sketch.entry.state;
  store.add(std::move(sketch));
  EXPECT_EQ(store.drawing_state(u"s.png"), "{\"s\":1}");
  EXPECT_EQ(store.member(state), &store.added.at("s")->extra_files.at(state));
  ASSERT_EQ(store.list_for_export().size(), 2u);
  EXPECT_EQ(store.list_for_export()[0].bytes, &store.added.at("a")->bytes);
}

// A block's picture shows only in the look it was drawn in: whatever order looks change and
// pictures arrive in (one asked for before a change comes after it), the store holds a picture
// exactly when the last one given in the current look came after the last change.
TEST(NoteAttachmentLookups, APictureShowsOnlyInTheLookItWasDrawnIn) {
  const unsigned seed = testing::test_seed(5132);
  std::mt19937 draw(seed);
  const NoteAttachments::WebLook looks[] = {
      {false, "yellow"}, {true, "yellow"}, {false, "blue"}, {true, "blue"}};
  auto snap = gfx::Image::from_bgra("\xFF\xFF\xFF\xFF", 1, 1, 4, gfx::AlphaType::opaque);
  for (int round = 0; round < 50; ++round) {
    NoteAttachments store(nullptr);
    store.set_web_look(looks[0]);
    std::size_t current = 0;
    bool held = false;  // what the store should hold for "k"
    for (int step = 0; step < 12; ++step) {
      const std::size_t look = std::uniform_int_distribution<std::size_t>(0, 3)(draw);
      SCOPED_TRACE(::testing::Message() << "WREN_TEST_SEED=" << seed << " round " << round
                                        << " step " << step << " look " << look);
      if (std::uniform_int_distribution<int>(0, 1)(draw)) {
        EXPECT_EQ(store.set_web_look(looks[look]), look != current);
        if (look != current) held = false;
        current = look;
      } else {
        store.set_web_snapshot("k", snap, looks[look]);
        if (look == current) held = true;
      }
      EXPECT_EQ(store.web_snapshot("k") != nullptr, held);
      EXPECT_EQ(store.web_look(), looks[current]);
    }
  }
}

TEST(NoteAttachmentLookups, ProtectionDropsSnapshotsAndWipes) {
  NoteAttachments store(nullptr);
  auto snap = gfx::Image::from_bgra("\xFF\xFF\xFF\xFF", 1, 1, 4, gfx::AlphaType::opaque);
  store.set_web_snapshot("k", snap);
  EXPECT_EQ(store.web_snapshot("k"), snap);
  store.set_protected(true);
  EXPECT_EQ(store.web_snapshot("k"), nullptr);
  store.set_web_snapshot("k", snap);
  EXPECT_TRUE(store.snapshots.empty());

  store.add(attachment("a", png(2, 2)));
  EXPECT_TRUE(store.modified);
  store.load({});  // wipes the decrypted files first
  EXPECT_TRUE(store.files.empty());
  EXPECT_TRUE(store.added.empty());
  EXPECT_EQ(store.bytes("attachments/a.png"), nullptr);
  EXPECT_FALSE(store.modified);
}

TEST_F(NoteAttachmentsTest, DecodesOncePerKeyAndReusesWithinAThird) {
  int changes = 0;
  NoteAttachments store([&] { ++changes; });
  store.add(attachment("a", png(300, 300)));
  {
    Latch latch;
    EXPECT_EQ(store.image(u"attachments/a.png", 300, 300), nullptr);
    EXPECT_EQ(store.image(u"attachments/a.png", 300, 300), nullptr);  // one job for both
  }
  drain();
  EXPECT_EQ(changes, 1);
  auto cached = store.image(u"attachments/a.png", 400, 400);  // 1200 ≥ 1200: reused
  ASSERT_NE(cached, nullptr);
  EXPECT_TRUE(store.decoding.empty());
  EXPECT_EQ(store.image(u"attachments/a.png", 401, 300), cached);  // decodes again, meanwhile
  EXPECT_EQ(store.decoding.size(), 1u);
  drain();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(store.images["attachments/a.png"].width, 401);

  // Requests clamp to 1 × 1; a bigger request then decodes again.
  store.add(attachment("b", png(50, 50)));
  store.image(u"attachments/b.png", 0, -3);
  drain();
  EXPECT_EQ(store.images["attachments/b.png"].width, 1);
  store.image(u"attachments/b.png", 100, 100);
  EXPECT_EQ(store.decoding.count("attachments/b.png"), 1u);
  drain();

  // Bytes that are no image: nothing cached, retried on the next request.
  store.add(attachment("c", "garbage"));
  store.image(u"attachments/c.png", 10, 10);
  drain();
  EXPECT_FALSE(store.images.count("attachments/c.png"));
  EXPECT_TRUE(store.decoding.empty());
}

TEST(NoteAttachmentImages, ReuseRuleHoldsForHugeRequests) {
  NoteAttachments store(nullptr);
  store.add(attachment("a", png(2, 2)));
  auto cached = gfx::Image::from_bgra("\xFF\xFF\xFF\xFF", 1, 1, 4, gfx::AlphaType::opaque);
  const std::int32_t huge = std::numeric_limits<std::int32_t>::max();
  store.images["attachments/a.png"] = {cached, huge, huge};
  // In 32 bits 4 × huge would wrap and start a decode of a gigantic box.
  EXPECT_EQ(store.image(u"attachments/a.png", huge, huge), cached);
  EXPECT_TRUE(store.decoding.empty());
}

TEST_F(NoteAttachmentsTest, StoreDestroyedMidDecodeHearsNothing) {
  int changes = 0;
  {
    Latch latch;
    auto store = std::make_unique<NoteAttachments>([&] { ++changes; });
    store->add(attachment("a", png(20, 20)));
    store->image(u"attachments/a.png", 20, 20);
    store.reset();
  }
  drain();
  EXPECT_EQ(changes, 0);
}

TEST_F(NoteAttachmentsTest, ReplacedPictureNeverComesBackStale) {
  int changes = 0;
  NoteAttachments store([&] { ++changes; });
  store.add(attachment("a", png(20, 20, 0xFF0000FF)));  // red
  Latch latch;
  store.image(u"attachments/a.png", 20, 20);
  store.add(attachment("a", png(20, 20, 0xFF00FF00)));  // green, same id and path
  latch.release();
  drain();
  // The old decode caches nothing but asks for a redraw, which decodes the new bytes.
  EXPECT_FALSE(store.images.count("attachments/a.png"));
  EXPECT_EQ(changes, 1);
  store.image(u"attachments/a.png", 20, 20);
  drain();
  auto image = store.images["attachments/a.png"].image;
  ASSERT_NE(image, nullptr);
  std::vector<std::uint8_t> px(20 * 20 * 4);
  ASSERT_TRUE(image->read_pixels(px.data(), 20 * 4, gfx::AlphaType::unpremul));
  EXPECT_EQ(px[1], 0xFF);  // green
  EXPECT_EQ(px[2], 0x00);
}

TEST_F(NoteAttachmentsTest, LoadKeepsDecodesInFlight) {
  NoteAttachments store(nullptr);
  store.add(attachment("a", png(20, 20)));
  {
    Latch latch;
    store.image(u"attachments/a.png", 20, 20);
    store.load({});
  }
  drain();
  EXPECT_TRUE(store.images.count("attachments/a.png"));
  EXPECT_TRUE(store.decoding.empty());
}

TEST(DrawingPngSize, LaysOutAtHalfItsPixels) {
  // A 1464² sketch rendering is stored at 144 dpi: it lays out at 732².
  core::drawing::State sheet;
  sheet.width = sheet.height = 1464;
  std::string rendering = render_drawing_png(sheet);
  NoteAttachments store(nullptr);
  store.add(attachment("s", rendering));
  auto size = store.image_size(u"s.png");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 732);
  EXPECT_EQ(size->height, 732);
}

}  // namespace
}  // namespace wren
