/*
 * Checks the way of a file into a feedback message: attach_file takes it, refuses it or leaves it
 * to convert_image or zip_attachment, and check_attachments judges a whole set by count, type and
 * size. The inputs are built around the byte limits, with random data that hardly compresses and
 * flat pictures stored uncompressed. Expected messages are compared as text, so those tests fix
 * the language to English first. The last tests cover thumbnails, scaling and the lookups by
 * extension and type.
 */
#include "feedback/attachment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "feedback/chat_history.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/localisation.hpp"
#include "gfx/canvas.hpp"
#include "gfx/image.hpp"
#include "support/images.hpp"
#include "support/temp_folder.hpp"

namespace {

using wrenfeedback::Attachment;
using wrenfeedback::Bitmap;
using wren::testing::TempFolder;

// The fixed seed gives the same bytes on each run. Random bytes barely shrink when zipped, so a
// test can tell the archive's size from the input's.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

// An RGB PNG whose image data is stored without compression, so a flat picture is large.
std::string stored_png(std::uint32_t width, std::uint32_t height, std::uint32_t colour) {
  std::string raw;
  // Each row is a filter byte followed by three bytes per pixel. At 1530 × 1530 that makes 4591 ×
  // 1530 = 7024230 bytes before any zlib framing.
  raw.reserve((width * 3 + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw += '\0';
    for (std::uint32_t x = 0; x < width; ++x) {
      // The casts keep the low eight bits, so 0x3366AA is written as 33, 66, AA, the red, green,
      // blue order PNG expects.
      raw += static_cast<char>(colour >> 16);
      raw += static_cast<char>(colour >> 8);
      raw += static_cast<char>(colour);
    }
  }
  // compressBound gives the worst case for the buffer. compress2 then replaces packed_size with
  // the length it really wrote, and the resize below cuts the unused tail, which would otherwise
  // end up inside the IDAT chunk.
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 0);
  packed.resize(packed_size);
  std::string ihdr;
  wren::testing::put32(ihdr, width, false);
  wren::testing::put32(ihdr, height, false);
  // The explicit length is needed because the literal contains zero bytes, at which construction
  // from a plain C string would stop.
  ihdr += std::string("\x08\x02\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1A\n", 8) + wren::testing::png_chunk("IHDR", ihdr) +
         wren::testing::png_chunk("IDAT", packed) + wren::testing::png_chunk("IEND", "");
}

// One generator word supplies the three colour bytes of a pixel. Alpha has to be 255 throughout
// because the image is declared opaque.
Bitmap noise_bitmap(int width, int height, unsigned seed) {
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(
      static_cast<std::size_t>(width) * height * 4);
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const std::uint32_t r = rng();
    pixels[i] = static_cast<std::uint8_t>(r);
    pixels[i + 1] = static_cast<std::uint8_t>(r >> 8);
    pixels[i + 2] = static_cast<std::uint8_t>(r >> 16);
    pixels[i + 3] = 255;
  }
  return wren::gfx::Image::adopt_bgra(std::move(pixels), width, height,
                                      wren::gfx::AlphaType::opaque);
}

// Measures the JPEG size of a picture at one scale, so that a test can predict which scale will
// fit. The scaled image is drawn at its own size, so nearest sampling changes no pixel; the
// surface is there because encode_jpeg takes a pixmap. Returns 0 if scaling fails.
std::size_t jpeg_size_at(const wren::gfx::Image& image, double scale) {
  Bitmap scaled;
  if (!wrenfeedback::scale_bitmap(image, scale, true, scaled)) return 0;
  auto surface = wren::gfx::Surface::make(scaled->width(), scaled->height());
  surface->canvas().draw_image(*scaled, 0, 0, wren::gfx::Sampling::nearest);
  return wren::gfx::encode_jpeg(surface->pixmap(), 80).size();
}

class Attachments : public ::testing::Test {
 protected:
  void SetUp() override { wren::set_ui_language("en"); }

  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = folder_ / name;
    wren::testing::write_bytes(path, bytes);
    return path.string();
  }

  TempFolder folder_;
};

// The composer's road for a file: attach it, else convert it, else zip it.
struct Offer {
  // What attach_file returned: 1 for attached, 0 for not attached but still open to conversion or
  // zipping, -1 for refused outright.
  int attached = 0;
  Attachment attachment;
  std::string bytes, error;
};

// Each call starts from a fresh Offer, so no bytes or error text of an earlier file can be
// mistaken for this one's.
Offer offer(const std::string& path) {
  Offer o;
  o.attached = wrenfeedback::attach_file(path, o.attachment, o.bytes, o.error);
  return o;
}

TEST_F(Attachments, FilesAreKeptRefusedOrUnreadable) {
  const std::string four_mb = wren::testing::png_image(
      1155, 1155, 2, [](int x, int y) { return static_cast<std::uint32_t>(x * 2654435761u ^ y * 40503u); });
  // The mixed coordinates are meant to give a picture that compresses badly. These two checks make
  // sure of it: the PNG must be large, yet under the limit of 5242880 bytes that messages show as
  // 5.2 MB.
  ASSERT_GT(four_mb.size(), 3900000u);
  ASSERT_LT(four_mb.size(), 5242880u);
  const std::string mp4 = random_bytes(1000000, 1);
  const std::string big_mp4 = write("big.mp4", "");
  // Grows the empty file to 9000000 bytes without writing content. Its case expects no bytes back,
  // so the video is turned down without its content being handed over.
  std::filesystem::resize_file(big_mp4, 9000000);
  ::mkfifo((folder_ / "pipe.png").c_str(), 0600);
  // The pipe and this folder both carry an accepted extension, so only their file type can give
  // them away. Opening a pipe that has no writer for plain reading would block, and the test would
  // hang instead of failing.
  std::filesystem::create_directory(folder_ / "folder.png");

  // Sizes in the messages are decimal, so 6000000 bytes reads as 6 MB. An SVG over the limit ends
  // at -1, while an oversized PNG gives 0, since the caller may still re-encode its pixels.
  const struct {
    std::string path;
    int result;
    std::string error;
    // Whether the content must come back in bytes, which is what the convert and zip steps take as
    // input. A refused file can still have been read, as the SVG shows.
    bool read;
  } cases[] = {
      {write("Shot.PNG", four_mb), 1, "", true},
      {write("clip.mp4", mp4), 1, "", true},
      {big_mp4, 0, "“.mp4” could not be converted to MP4", false},
      {write("clip.mov", random_bytes(2000000, 2)), 0, "“.mov” could not be converted to MP4", true},
      {write("vector.svg", std::string(6000000, ' ')), -1,
       "SVG is 6 MB, over the 5.2 MB per-file limit", true},
      {write("huge.png", std::string(6000000, 'x')), 0,
       "is 6 MB, over the 5.2 MB limit, and could not be recompressed", true},
      {write("report.pdf", "%PDF"), 0,
       "“.pdf” is not an image format we can send — attach a PNG, JPEG, SVG or a video such as "
       "MP4 or MOV (or paste a screenshot)",
       true},
      {write("empty.png", ""), -1, "could not be read", false},
      {(folder_ / "missing.png").string(), -1, "could not be read", false},
      {(folder_ / "pipe.png").string(), -1, "could not be read", false},
      {(folder_ / "folder.png").string(), -1, "could not be read", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Offer o = offer(c.path);
    EXPECT_EQ(o.attached, c.result);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(!o.bytes.empty(), c.read);
  }
  // Shot.PNG shows that the extension is matched whatever its case, while the attachment keeps the
  // name as spelled.
  Offer png = offer(cases[0].path);
  EXPECT_EQ(png.attachment.name, "Shot.PNG");
  EXPECT_EQ(png.attachment.mime, "image/png");
  EXPECT_EQ(png.attachment.data, four_mb);
  Offer video = offer(cases[1].path);
  EXPECT_EQ(video.attachment.mime, "video/mp4");
  EXPECT_EQ(video.attachment.data, mp4);
}

TEST_F(Attachments, OversizedImagesAreReencodedUntilTheyFit) {
  const std::string flat = stored_png(1530, 1530, 0x3366AA);
  ASSERT_GT(flat.size(), 7000000u);
  Offer o = offer(write("flat.png", flat));
  ASSERT_EQ(o.attached, 0);
  EXPECT_EQ(o.error, "is 7 MB, over the 5.2 MB limit, and could not be recompressed");

  Attachment converted;
  std::string note, error;
  // A single colour shrinks to very little once it is really compressed, so the picture can stay a
  // PNG at its full width of 1530.
  ASSERT_TRUE(wrenfeedback::convert_image(o.bytes, "flat", "png", true, converted, note, error));
  EXPECT_EQ(converted.name, "flat.png");
  EXPECT_EQ(converted.mime, "image/png");
  EXPECT_EQ(note, "recompressed to fit 5.2 MB");
  Bitmap back;
  ASSERT_TRUE(wrenfeedback::decode_bitmap(converted.data, back));
  EXPECT_EQ(back->width(), 1530);

  // Damaged bytes are refused with a reason, whatever they claim to be.
  const std::string damaged = flat.substr(0, flat.size() / 2);
  // The fourth argument picks the wording of a failure. With true the error speaks of the limit,
  // although half of 7 MB is only 3.5 MB; with false, as in the next call, it names the extension.
  EXPECT_FALSE(wrenfeedback::convert_image(damaged, "flat", "png", true, converted, note, error));
  EXPECT_EQ(error, "is 3.5 MB, over the 5.2 MB limit, and could not be recompressed");
  EXPECT_FALSE(wrenfeedback::convert_image(random_bytes(5000, 3), "odd", "heic", false, converted,
                                           note, error));
  // rfind with position 0 can match only at the start, so this tests the beginning of the message
  // and leaves its ending open.
  EXPECT_EQ(error.rfind("“.heic” is not an image format we can send", 0), 0u) << error;
}

TEST_F(Attachments, NoiseThatFitsOnlyAtHalfScaleIsScaledToHalf) {
  // Noise keeps its size per pixel under scaling; measure it, then size the picture so that
  // 0.75 is too large and 0.5 fits.
  Bitmap probe = noise_bitmap(600, 600, 4);
  // 600 × 0.75 is 450 and 600 × 0.5 is 300, so these two values are JPEG bytes per pixel of the
  // scaled picture.
  const double per75 = jpeg_size_at(*probe, 0.75) / (450.0 * 450.0);
  const double per50 = jpeg_size_at(*probe, 0.5) / (300.0 * 300.0);
  // A picture of area A takes 0.5625 × per75 × A bytes at 0.75 and 0.25 × per50 × A at 0.5.
  // Dividing the limit by the geometric mean of both factors puts the limit between the two sizes.
  // With equal densities the mean factor is 0.375, so the larger result is 1.5 times the limit and
  // the smaller two thirds of it.
  const double area = 5242880.0 / std::sqrt(0.5625 * per75 * 0.25 * per50);
  const int side = static_cast<int>(std::sqrt(area));
  Bitmap noise = noise_bitmap(side, side, 5);
  // The note names the first scale that fitted, so 0.75 did not.
  std::string out, mime, note;
  ASSERT_TRUE(wrenfeedback::encode_to_fit(*noise, out, mime, note));
  EXPECT_EQ(mime, "image/jpeg");
  EXPECT_EQ(note, "scaled to 50% JPEG to fit 5.2 MB");
  EXPECT_LE(out.size(), 5242880u);
  Bitmap back;
  ASSERT_TRUE(wrenfeedback::decode_bitmap(out, back));
  // An odd side rounds up: 2001 × 0.5 is 1000.5 and gives 1001, the same as (2001 + 1) / 2.
  EXPECT_EQ(back->width(), (side + 1) / 2);
}

TEST_F(Attachments, OtherImageFormatsAreConvertedNotZipped) {
  const std::string tif = wren::testing::tiff_image(
      64, 48, 1, [](int x, int y) { return static_cast<std::uint32_t>(x << 16 | y << 8); });
  Offer o = offer(write("photo.tif", tif));
  ASSERT_EQ(o.attached, 0);
  // A 0 from attach_file does not tell a picture from any other file; the extension marks this one
  // as worth converting.
  ASSERT_TRUE(wrenfeedback::is_convertible_image_extension("tif"));
  Attachment converted;
  std::string note, error;
  ASSERT_TRUE(wrenfeedback::convert_image(o.bytes, "photo", "tif", false, converted, note, error));
  EXPECT_EQ(converted.name, "photo.png");
  EXPECT_EQ(converted.mime, "image/png");
  EXPECT_EQ(note, "converted from .tif to PNG");
  Bitmap back;
  ASSERT_TRUE(wrenfeedback::decode_bitmap(converted.data, back));
  EXPECT_EQ(back->width(), 64);
  EXPECT_EQ(back->height(), 48);
}

TEST_F(Attachments, OtherFilesAreZippedWhenTheArchiveFits) {
  // Random bytes stay at about 3 MB in the archive, which leaves it under the limit.
  const std::string pdf = random_bytes(3000000, 6);
  const std::string path = write("x.pdf", pdf);
  Offer o = offer(path);
  ASSERT_EQ(o.attached, 0);
  Attachment zipped;
  std::string note, error;
  ASSERT_TRUE(wrenfeedback::zip_attachment("x.pdf", o.bytes, zipped, note, error));
  EXPECT_EQ(zipped.name, "x.pdf.zip");
  EXPECT_EQ(zipped.mime, "image/png");
  EXPECT_EQ(note, "original sent zipped as “x.pdf.zip” (" +
                      wrenfeedback::size_text(zipped.data.size()) + ")");
  const std::string zip_path = write("out.zip", zipped.data);
  // The archive is read back by the system's unzip program, so the test does not rely on the code
  // that wrote it. The quotes keep a path with spaces in one piece.
  const std::string command = "unzip -p '" + zip_path + "' x.pdf";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string unpacked;
  char buffer[65536];
  // The data may contain zero bytes, so each chunk is appended with its length. Reading to the end
  // lets unzip finish, and pclose then returns its exit status.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) unpacked.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(unpacked, pdf);

  const std::string text = random_bytes(6000000, 7);
  EXPECT_FALSE(wrenfeedback::zip_attachment("notes.txt", text, zipped, note, error));
  EXPECT_EQ(error.rfind("zipped it is 6 MB (from 6 MB), over the 5.2 MB per-attachment limit", 0),
            0u)
      << error;
  // One byte would easily fit, so it is the empty entry name that is refused.
  EXPECT_FALSE(wrenfeedback::zip_attachment("", "x", zipped, note, error));
  EXPECT_EQ(error, "could not be zipped");
}

TEST(CheckAttachments, CountTypeSizeAndTotal) {
  wren::set_ui_language("en");
  // Exactly 5 × 1024 × 1024 bytes, the most an image may have. Ten of them pass, so the limit
  // itself is allowed, and the eleventh fails on the count.
  const std::string five_mib(5242880, 'a');
  std::vector<Attachment> ten(10, Attachment{"a.png", "image/png", five_mib});
  std::string error;
  EXPECT_TRUE(wrenfeedback::check_attachments({}, error));
  EXPECT_TRUE(wrenfeedback::check_attachments(ten, error));
  ten.push_back(ten.front());
  EXPECT_FALSE(wrenfeedback::check_attachments(ten, error));
  EXPECT_EQ(error, "Up to 10 screenshots per report — nothing was added.");

  // Each case breaks one rule. The bitmap is a single byte, so only its type can fail; the PNG has
  // 6 × 1024 × 1024 bytes; the video is one byte over 50 × 1024 × 1024.
  struct {
    Attachment attachment;
    const char* error;
  } refused[] = {
      {{"a.bmp", "image/bmp", "x"}, "attachment rejected: unsupported type or over 5 MB"},
      {{"a.png", "image/png", std::string(6291456, 'a')},
       "attachment rejected: unsupported type or over 5 MB"},
      {{"a.mkv", "video/x-matroska", std::string(52428801, 'a')},
       "attachment rejected: unsupported type or over 50 MB"},
  };
  for (auto& c : refused) {
    std::vector<Attachment> one(1);
    // Moved, not copied, because one payload is over 50 MB; this is why the array is not const.
    one[0] = std::move(c.attachment);
    EXPECT_FALSE(wrenfeedback::check_attachments(one, error)) << one[0].mime;
    EXPECT_EQ(error, c.error);
  }
  // One video of 40 × 1024 × 1024 bytes passes, and its upper-case type is accepted too. Two hold
  // 83886080 bytes, but the message says 111.8 MB: the total is counted a third larger, the growth
  // that Base64 brings.
  std::vector<Attachment> videos(1, Attachment{"a.mp4", "VIDEO/MP4", std::string(41943040, 'v')});
  EXPECT_TRUE(wrenfeedback::check_attachments(videos, error));
  videos.push_back(videos.front());
  EXPECT_FALSE(wrenfeedback::check_attachments(videos, error));
  EXPECT_EQ(error, "the attachments together are 111.8 MB, over the 104.9 MB the server accepts "
                   "per message");
}

TEST(Thumbnail, CoversTheSquareWithTheMiddleOfTheImage) {
  std::vector<std::uint8_t> pixels(400 * 100 * 4);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 400; ++x) {
      std::uint8_t* p = &pixels[(y * 400 + x) * 4];
      // The first channel is constant, the second grows with y and the third with x, so a crop
      // that is off centre or squeezed shows up as wrong colours.
      p[0] = 128;
      p[1] = static_cast<std::uint8_t>(y * 255 / 99);
      p[2] = static_cast<std::uint8_t>(x * 255 / 399);
      p[3] = 255;
    }
  std::string png;
  ASSERT_TRUE(wren::encode_png(pixels, 400, 100, png));
  Bitmap thumb;
  ASSERT_TRUE(wrenfeedback::attachment_thumbnail({"a.png", "image/png", png}, 64, thumb));
  ASSERT_EQ(thumb->width(), 64);
  ASSERT_EQ(thumb->height(), 64);

  auto image = wren::gfx::Image::adopt_bgra(std::move(pixels), 400, 100,
                                            wren::gfx::AlphaType::unpremul);
  auto want = wren::gfx::Surface::make(64, 64);
  // To cover a square, a 400 × 100 picture keeps its full height and the middle 100 columns, from
  // (400 - 100) / 2 = 150 to 250.
  want->canvas().draw_image_rect(*image, wren::gfx::Rect::ltrb(150, 0, 250, 100),
                                 wren::gfx::Rect::xywh(0, 0, 64, 64),
                                 wren::gfx::Sampling::linear_mipmap);
  std::vector<std::uint8_t> got(64 * 64 * 4), expected(64 * 64 * 4);
  ASSERT_TRUE(thumb->read_pixels(got.data(), 64 * 4, wren::gfx::AlphaType::premul));
  ASSERT_TRUE(want->read_pixels(expected.data(), 64 * 4, wren::gfx::AlphaType::premul));
  int worst = 0;
  // The bytes are promoted to int before the subtraction, so a negative difference reaches abs
  // intact. A difference of up to 2 per channel is let through as rounding.
  for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - expected[i]));
  EXPECT_LE(worst, 2);

  EXPECT_FALSE(wrenfeedback::attachment_thumbnail({"a.png", "image/png", png}, 0, thumb));
  EXPECT_FALSE(wrenfeedback::attachment_thumbnail({"a.svg", "image/svg+xml", png}, 64, thumb));
  EXPECT_FALSE(wrenfeedback::attachment_thumbnail({"a.png", "image/png", "\x89PNG"}, 64, thumb));
  // The earlier success had filled thumb, so a failed call must clear it and not leave the old
  // picture behind.
  EXPECT_EQ(thumb, nullptr);
}

TEST(ScaleBitmap, RoundsEachSideAndPaintsTheGround) {
  std::vector<std::uint8_t> clear(3 * 3 * 4, 0);
  auto image = wren::gfx::Image::adopt_bgra(std::move(clear), 3, 3, wren::gfx::AlphaType::premul);
  Bitmap scaled;
  // 3 × 0.5 is 1.5 and rounds to 2. The source is fully clear, so the 255 values read below can
  // come only from the painted ground.
  ASSERT_TRUE(wrenfeedback::scale_bitmap(*image, 0.5, true, scaled));
  EXPECT_EQ(scaled->width(), 2);
  std::uint8_t pixel[2 * 2 * 4];
  ASSERT_TRUE(scaled->read_pixels(pixel, 8, wren::gfx::AlphaType::premul));
  EXPECT_EQ(pixel[0], 255);
  EXPECT_EQ(pixel[3], 255);
  // 3 × 0.15 is 0.45, which would round to 0, but a side never drops below 1 here. With no ground
  // asked for, the pixel stays clear.
  ASSERT_TRUE(wrenfeedback::scale_bitmap(*image, 0.15, false, scaled));
  EXPECT_EQ(scaled->width(), 1);
  ASSERT_TRUE(scaled->read_pixels(pixel, 4, wren::gfx::AlphaType::premul));
  EXPECT_EQ(pixel[3], 0);
}

TEST(AttachmentTypes, ExtensionsNamesAndMimeTypes) {
  EXPECT_EQ(wrenfeedback::file_extension("/home/u/Shot.JPEG"), "jpeg");
  // The dot belongs to a folder name, so it must not count as the start of an extension.
  EXPECT_EQ(wrenfeedback::file_extension("/home/u.d/README"), "");
  EXPECT_EQ(wrenfeedback::file_extension("archive.tar.GZ"), "gz");
  EXPECT_EQ(wrenfeedback::file_name_utf8("/home/u/Fotó.png"), "Fotó.png");
  EXPECT_EQ(wrenfeedback::file_name_utf8("plain"), "plain");
  EXPECT_EQ(wrenfeedback::image_mime_for_extension("jpg"), "image/jpeg");
  EXPECT_EQ(wrenfeedback::image_mime_for_extension("bmp"), "");
  EXPECT_EQ(wrenfeedback::video_mime_for_extension("m4v"), "video/mp4");
  // The lookup by extension takes lower case only, which is what file_extension returns;
  // is_accepted_mime below ignores case.
  EXPECT_EQ(wrenfeedback::video_mime_for_extension("MP4"), "");
  EXPECT_TRUE(wrenfeedback::is_accepted_mime("Image/SVG+XML"));
  EXPECT_FALSE(wrenfeedback::is_accepted_mime("image/tiff"));
}

}  // namespace
