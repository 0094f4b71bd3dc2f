/*
 * Writes exported notes to disk and works out the names, messages, page lists and margins that
 * exporting and printing need. A queued export first checks that the pictures it will embed can be
 * decoded, then builds the files, then writes them; the step that fails supplies the text given to
 * the callback. The writer takes a lone entry without a name as a single file and other results as
 * a folder of named members. The functions share no state of their own and can be called in any
 * order.
 */
#include "export/export_files.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/dialect/attachment_refs.hpp"
#include "foundation/files.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "gfx/image.hpp"

namespace wren {
namespace {

// A member name that stays inside the export folder when joined to it.
bool member_name_ok(std::string_view name) {
  // Names are relative and split at "/". "assets/cat.png" passes, while "/cat.png", "../cat.png",
  // "a//b" and "a/" fail, the last two for an empty segment.
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find('/', start);
    // For the last segment `end` is npos. The count is then larger than what remains, and substr
    // stops at the end of the name.
    const std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// The formats that carry the note's pictures inside them.
bool embeds_pictures(core::exp::Format format) {
  using core::exp::Format;
  return format == Format::html_attachments || format == Format::textbundle_markdown ||
         format == Format::textbundle_html || format == Format::docx || format == Format::odt;
}

}  // namespace

std::vector<std::u16string> unreadable_pictures(const core::exp::Source& source) {
  std::vector<std::u16string> names;
  // When attachments may not be read, no picture is reported as unreadable.
  if (!source.attachments_allowed) return names;
  for (const auto& ref : core::dialect::attachment_refs(source.blocks)) {
    if (ref.kind == core::dialect::AttachmentKind::file) continue;
    // A missing reader and a null result both count as an unreadable picture.
    const std::string* bytes = source.data ? source.data(ref.path) : nullptr;
    std::int32_t w = 0, h = 0;
    std::vector<std::uint8_t> pixels;
    bool alpha = false;
    // Decoding to fit 64 by 64 is enough to learn whether the picture can be read, and keeps the
    // pixel buffer small. The pixels are thrown away.
    if (bytes && decode_image_fit(*bytes, 64, 64, w, h, pixels, alpha) && w > 0 && h > 0) continue;
    // Keeps the last part of the path: "assets/cat.png" gives "cat.png". Without a slash
    // find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole path.
    names.push_back(ref.path.substr(ref.path.find_last_of(u'/') + 1));
  }
  return names;
}

std::u16string unreadable_pictures_text(const std::vector<std::u16string>& names) {
  std::u16string text = wtr(u"These pictures could not be read:");
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? u", " : u" ") + names[i];
  return text;
}

void write_export_later(core::exp::Format format, core::exp::Source source,
                        std::filesystem::path target, std::function<void(std::u16string)> done) {
  // Source and target are moved into the job, so the caller need not keep them. `done` is called
  // inside the job, on the export worker, so a callback that touches widgets has to get back to
  // the window's thread itself.
  export_later([format, source = std::move(source), target = std::move(target),
                done = std::move(done)] {
    std::u16string error;
    const std::vector<std::u16string> unreadable =
        embeds_pictures(format) ? unreadable_pictures(source) : std::vector<std::u16string>();
    if (!unreadable.empty()) {
      error = unreadable_pictures_text(unreadable);
    } else {
      auto files = core::exp::export_note(format, source);
      if (!files.ok())
        error = tr_wstring(core::widen(files.error()));
      else
        write_export_files(files.value(), target, error);
    }
    // An empty text reports success.
    if (done) done(std::move(error));
  });
}

std::u16string not_saved(const std::string& name, int err) {
  return to_utf16(tr_format("“%s” could not be saved: %s.", name.c_str(),
                            to_utf8(core::failure_cause(err)).c_str()));
}

bool write_export_files(const core::exp::ExportFiles& files, const std::filesystem::path& path,
                        std::u16string& error) {
  // One entry with an empty name is a plain file, and `path` is the file itself. Otherwise `path`
  // is a folder.
  if (files.size() == 1 && files.front().first.empty()) {
    auto written = core::write_file_atomic(path, files.front().second);
    if (written.ok()) return true;
    error = not_saved(path.filename().string(), written.code);
    return false;
  }
  for (const auto& [name, bytes] : files) {
    // All names are checked before the first write, so a bad one leaves nothing on disk.
    if (!member_name_ok(name)) {
      error = core::widen("invalid name in export: " + name);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(path, ec);  // a failure shows at the first write
  std::string folder = path.string();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  for (const auto& [name, bytes] : files) {
    const std::filesystem::path target = folder + name;
    // A member such as "assets/cat.png" needs its subfolder first. The error code is not looked at
    // because a missing folder makes the write below fail, and that is reported.
    std::filesystem::create_directories(target.parent_path(), ec);
    auto written = core::write_file_atomic(target, bytes);
    if (!written.ok()) {
      error = not_saved(name, written.code);
      return false;
    }
  }
  return true;
}

// "Plan.odt" with "pdf" gives "Plan.pdf", and a name without a dot gains the extension. A dot in
// first place belongs to the name, so ".plan" becomes ".plan.pdf". An empty name stays empty.
std::u16string renamed_for_type(std::u16string_view name, std::u16string_view extension) {
  std::u16string out(name);
  if (out.empty()) return out;
  const std::size_t dot = out.rfind(u'.');
  if (dot != std::u16string::npos && dot > 0) out.resize(dot);
  if (out.empty()) return out;
  out += u'.';
  out += extension;
  return out;
}

std::filesystem::path with_default_extension(const std::filesystem::path& path,
                                             std::u16string_view extension) {
  const std::string last = path.filename().string();
  // The search starts at the second character: "Plan.txt" is kept as typed, while ".plan" counts
  // as having no extension and gets one.
  if (last.size() > 1 && last.find('.', 1) != std::string::npos) return path;
  if (last.empty()) return path;
  return std::filesystem::path(path.string() + "." + core::narrow(extension));
}

std::filesystem::path export_target(const std::filesystem::path& path,
                                    const core::exp::FormatInfo& format) {
  // A package is a folder, and its name must end in the format's extension. "Plan.txt" gets the
  // suffix added after it, not in place of ".txt". The comparison respects case.
  if (!format.package) return path;
  const std::string suffix = "." + core::narrow(format.extension);
  const std::string text = path.string();
  if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(),
                                                   suffix) == 0)
    return path;
  return std::filesystem::path(text + suffix);
}

std::u16string left_out_message(const std::vector<core::exp::LeftOut>& list) {
  using core::exp::Loss;
  // Indexed by the numeric value of Loss, so the order here must follow that enumeration.
  static const char16_t* const kNames[] = {u"Table", u"Lists",   u"Note",    u"Image", u"Sketch",
                                           u"File",  u"Chart",   u"Formula", u"Code"};
  std::u16string as_text, left;
  for (const core::exp::LeftOut& item : list) {
    const auto kind = static_cast<std::size_t>(item.loss);
    // Entries without a count, and kinds beyond the table, are skipped. This check keeps the index
    // below within bounds.
    if (item.count <= 0 || kind >= std::size(kNames)) continue;
    // The enumerators up to note_as_text are losses written as plain text, and later ones are left
    // out. A new value has to be placed on the right side of that line.
    std::u16string& line = item.loss <= Loss::note_as_text ? as_text : left;
    // Each line opens with a space because it follows a label ending in a colon. A count above 1
    // is added: " Image (2), Code".
    line += (line.empty() ? u" " : u", ") + std::u16string(wtr(kNames[kind]));
    if (item.count > 1) line += u" (" + to_utf16(std::to_string(item.count)) + u")";
  }
  if (as_text.empty() && left.empty()) return {};
  std::u16string text =
      wtr(u"The file is written, but its format cannot hold everything in the note.");
  if (!as_text.empty()) text += u"\n" + std::u16string(wtr(u"Written as plain text:")) + as_text;
  if (!left.empty()) text += u"\n" + std::u16string(wtr(u"Left out:")) + left;
  return text;
}

std::optional<std::string> snapshot_to_png(const std::shared_ptr<const gfx::Image>& image) {
  if (!image || image->width() <= 0 || image->height() <= 0) return std::nullopt;
  const auto w = static_cast<std::size_t>(image->width());
  // Four bytes per pixel with no padding between rows, which matches the w * 4 stride passed to
  // read_pixels.
  std::vector<std::uint8_t> pixels(w * 4 * static_cast<std::size_t>(image->height()));
  if (!image->read_pixels(pixels.data(), w * 4, gfx::AlphaType::unpremul)) return std::nullopt;
  std::string png;
  if (!encode_png(pixels, image->width(), image->height(), png)) return std::nullopt;
  return png;
}

std::vector<std::int32_t> print_page_list(const std::optional<std::vector<PageRange>>& ranges,
                                          std::int32_t page_count) {
  std::vector<std::int32_t> pages;
  // No value means the whole document, while a value holding no ranges gives an empty list. Pages
  // count from 0.
  if (!ranges) {
    for (std::int32_t i = 0; i < page_count; ++i) pages.push_back(i);
    return pages;
  }
  for (const PageRange& range : *ranges) {
    // Cuts the range to the pages there are: 2 to 9 of a 5-page note gives 2, 3 and 4. A range
    // wholly outside gives none. Ranges keep their order, and pages in two of them appear twice.
    const std::int32_t first = std::max(range.first, 0);
    const std::int32_t last = std::min(range.last, page_count - 1);
    for (std::int32_t p = first; p <= last; ++p) pages.push_back(p);
  }
  return pages;
}

editor::PageSetup printing_setup(const PageMetrics& m, const PrintSettings& settings) {
  editor::PageSetup setup;
  setup.width = m.page_width;
  setup.height = m.page_height;
  // The h values are the printer's unprintable borders in points. With 300 dpi, an offset of 300
  // dots and 1800 printable dots on a 612-point page, the left is 72 and the right 612 - 72 - 432
  // = 108.
  const double hl = m.offset_x / m.dpi_x * 72;
  const double ht = m.offset_y / m.dpi_y * 72;
  const double hr = std::max(0.0, m.page_width - hl - m.printable_width / m.dpi_x * 72);
  const double hb = std::max(0.0, m.page_height - ht - m.printable_height / m.dpi_y * 72);
  // The wider of border and chosen margin wins, so text stays out of the area the printer cannot
  // reach: a chosen margin of 50 against a border of 72 gives 72.
  setup.margin_left = std::max(hl, settings.margin_left);
  setup.margin_top = std::max(ht, settings.margin_top);
  setup.margin_right = std::max(hr, settings.margin_right);
  setup.margin_bottom = std::max(hb, settings.margin_bottom);
  return setup;
}

}  // namespace wren
