// Multi-page PDF documents drawn through the canvas.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace wren::gfx {

class Canvas;

struct PdfMetadata {
  std::string title;  // UTF-8
  std::string creator;
  std::string producer;
  std::optional<std::time_t> date;  // the creation date; none: now
};

class PdfDocument {
 public:
  explicit PdfDocument(PdfMetadata metadata);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // A page of `width` × `height` points; the canvas lives until end_page. Null after a
  // failure, after close, or for a size that is not finite and positive.
  Canvas* begin_page(float width, float height);
  void end_page();
  // The finished document; empty on any failure or without pages.
  std::string close();

 private:
  static int write(void* closure, const unsigned char* data, unsigned int length);

  PdfMetadata metadata_;
  std::string bytes_;
  cairo_surface_t* surface_ = nullptr;
  std::unique_ptr<Canvas> page_;
  bool failed_ = false;
  bool closed_ = false;
  int pages_ = 0;
};

// Cairo writes its own producer; puts `producer` in its place without moving any byte, so
// the cross-reference table stays valid. False when no producer entry was found.
bool replace_pdf_producer(std::string& pdf, const std::string& producer);

}  // namespace wren::gfx
