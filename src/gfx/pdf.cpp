/*
 * Writes a PDF page by page through cairo into a string in memory, then replaces the producer name
 * cairo put there. Beginning a page ends the one before it, and the first page creates the surface
 * and sets the metadata. Closing finishes the surface, which delivers the last bytes, and only
 * then takes the string. A cairo failure is remembered, so no further page begins and closing
 * returns nothing.
 */
#include "gfx/pdf.hpp"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gfx/canvas.hpp"

namespace wren::gfx {
namespace {

std::string iso_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];
  // `tm_year` counts from 1900 and `tm_mon` from 0; the time is UTC, hence the Z.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// A PDF literal string of printable ASCII, escaped; other bytes become '?'.
std::string pdf_literal(const std::string& s) {
  std::string out = "(";
  for (unsigned char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return out + ")";
}

// The end of the literal string that starts at `open` (a '('), or npos.
std::size_t literal_end(const std::string& pdf, std::size_t open) {
  // Balanced parentheses may stand unescaped inside a PDF string, so the depth is tracked; for
  // (a(b)c) the last one is the end.
  int depth = 0;
  for (std::size_t i = open; i < pdf.size(); ++i) {
    char c = pdf[i];
    if (c == '\\') {
      // Skips the escaped character, so \) does not close anything.
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return std::string::npos;
}

}  // namespace

// Goes from the last trailer to the number of the info object, then to the producer string inside
// it, and overwrites that in place. On false the text is unchanged.
bool replace_pdf_producer(std::string& pdf, const std::string& producer) {
  std::size_t trailer = pdf.rfind("trailer");
  if (trailer == std::string::npos) return false;
  std::size_t info = pdf.find("/Info", trailer);
  if (info == std::string::npos) return false;
  unsigned long number = 0;
  if (std::sscanf(pdf.c_str() + info + 5, " %lu 0 R", &number) != 1) return false;
  // The leading line break keeps object 5 from matching within "15 0 obj".
  std::string head = "\n" + std::to_string(number) + " 0 obj";
  std::size_t obj = pdf.find(head);
  if (obj == std::string::npos) return false;
  std::size_t end = pdf.find("endobj", obj);
  std::size_t key = pdf.find("/Producer", obj);
  if (key == std::string::npos || key > end) return false;
  std::size_t open = pdf.find_first_not_of(" \r\n\t", key + 9);
  if (open == std::string::npos || pdf[open] != '(') return false;
  std::size_t close = literal_end(pdf, open);
  if (close == std::string::npos || close > end) return false;
  // The length must not change, as the cross-reference table holds byte offsets: a 10-byte literal
  // replaced by (xyz) gets five spaces after it, and a longer value is refused.
  std::size_t room = close + 1 - open;
  std::string value = pdf_literal(producer);
  if (value.size() > room) return false;
  value.append(room - value.size(), ' ');  // white space between tokens: offsets stay
  pdf.replace(open, room, value);
  return true;
}

PdfDocument::PdfDocument(PdfMetadata metadata) : metadata_(std::move(metadata)) {}

PdfDocument::~PdfDocument() {
  // The canvas is released before its surface. Destroying an unfinished surface can still call
  // write(), and `bytes_` exists until this body ends.
  page_.reset();
  if (surface_) cairo_surface_destroy(surface_);
}

int PdfDocument::write(void* closure, const unsigned char* data, unsigned int length) {
  auto* self = static_cast<PdfDocument*>(closure);
  try {
    self->bytes_.append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

Canvas* PdfDocument::begin_page(float width, float height) {
  if (failed_ || closed_) return nullptr;
  // Cairo takes any size without an error and writes a box that readers misread.
  if (!(std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0)) return nullptr;
  if (page_) end_page();
  if (!surface_) {
    // Cairo keeps `this` for its writes, so the document must stay at the same address while the
    // surface exists.
    surface_ = cairo_pdf_surface_create_for_stream(
        [](void* c, const unsigned char* d, unsigned int n) {
          return static_cast<cairo_status_t>(write(c, d, n));
        },
        this, width, height);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
      failed_ = true;
      return nullptr;
    }
    // Parts cairo has to rasterise get one pixel per point.
    cairo_surface_set_fallback_resolution(surface_, 72, 72);
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, metadata_.title.c_str());
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR,
                                   metadata_.creator.c_str());
    std::string date = iso_date(metadata_.date.value_or(std::time(nullptr)));
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
  } else {
    // The size applies to the page about to start, so it is set before anything is drawn on it.
    cairo_pdf_surface_set_size(surface_, width, height);
  }
  cairo_t* cr = cairo_create(surface_);
  page_ = std::make_unique<Canvas>(cr);
  cairo_destroy(cr);
  return page_.get();
}

void PdfDocument::end_page() {
  if (!page_) return;
  cairo_show_page(page_->cairo());
  // The context's error has to be read before the canvas is released.
  if (cairo_status(page_->cairo()) != CAIRO_STATUS_SUCCESS) failed_ = true;
  page_.reset();
  ++pages_;
}

std::string PdfDocument::close() {
  if (closed_) return {};
  end_page();
  closed_ = true;
  if (!surface_) return {};
  // Finishing writes the trailer through write(), so `bytes_` is complete only after this.
  cairo_surface_finish(surface_);
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) failed_ = true;
  cairo_surface_destroy(surface_);
  surface_ = nullptr;
  std::string out = std::move(bytes_);
  // A producer longer than the room cairo's own left also makes the result empty.
  if (failed_ || pages_ == 0 || !replace_pdf_producer(out, metadata_.producer)) return {};
  return out;
}

}  // namespace wren::gfx
