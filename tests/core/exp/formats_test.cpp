/*
 * Checks the table of export formats, the data addresses made from attachments, and the copying of
 * a source that must outlive its store. The table tests tie each row's position to its enum value,
 * its key and its refusal message. The last test reads attachments from a shared Store through
 * callbacks, detaches the source, exports, then changes and frees the store. The detached copy
 * must write the same files as before.
 */
#include "core/exp/formats.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "core/dialect/parse.hpp"
#include "core/exp/export_note.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "support/seed.hpp"
#include "zip_members.hpp"

namespace {

using namespace wren::core::exp;
using wren::core::dialect::AttachmentRef;

TEST(FormatTable, HoldsTheTwelveRowsInOrder) {
  struct Row {
    const char* key;
    const char16_t* extension;
    bool available, package, attachments;
  };
  const Row rows[] = {
      {"text", u"txt", true, false, false},
      {"textbundle-markdown", u"textbundle", true, true, true},
      {"textbundle-html", u"textbundle", true, true, true},
      {"rtf", u"rtf", true, false, false},
      {"rtfd", u"rtfd", false, true, true},
      {"html", u"html", true, false, false},
      {"html-attachments", u"html", true, false, true},
      {"markdown", u"md", true, false, false},
      {"pdf", u"pdf", true, false, false},
      {"doc", u"doc", false, false, false},
      {"docx", u"docx", true, false, false},
      {"odt", u"odt", true, false, false},
  };
  const auto& table = format_table();
  ASSERT_EQ(table.size(), std::size(rows));
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(rows[i].key);
    // A row's position must equal its enum value. The numeric cases in the export tests rely on
    // the same numbering, so a new format goes at the end and not in between.
    EXPECT_EQ(static_cast<std::size_t>(table[i].id), i);
    EXPECT_EQ(table[i].key, rows[i].key);
    EXPECT_EQ(table[i].extension, rows[i].extension);
    EXPECT_EQ(table[i].available, rows[i].available);
    EXPECT_EQ(table[i].package, rows[i].package);
    EXPECT_EQ(table[i].attachments, rows[i].attachments);
    // A row has a refusal message exactly when the format is not available; neither may be set
    // without the other.
    EXPECT_EQ(table[i].unavailable_message.has_value(), !rows[i].available);
    EXPECT_EQ(format_from_key(table[i].key), table[i].id);
    // Compares addresses: format_info must return the row of the table itself and not a copy.
    EXPECT_EQ(&format_info(table[i].id), &table[i]);
  }
  EXPECT_EQ(table[6].label, u"HTML with Attachments");
  EXPECT_EQ(table[10].label, u"Open Docx");
}

// Refusal texts are shown through the string table: each must be one of its keys.
TEST(FormatTable, RefusalTextsAreStringTableKeys) {
  for (const FormatInfo& info : format_table()) {
    if (info.unavailable_message) {
      const std::string message = wren::core::narrow(*info.unavailable_message);
      // A negative index means that the text is not a key.
      EXPECT_GE(wren::l10n::find_string_key(message.c_str()), 0) << info.key;
    }
  }
}

TEST(FormatTable, LooksUpByValueAndKey) {
  // An unknown value falls back to the text format here, whereas export_note refuses the same 12
  // and -1 with a message.
  EXPECT_EQ(format_info(static_cast<Format>(12)).id, Format::text);
  EXPECT_EQ(format_info(static_cast<Format>(-1)).id, Format::text);
  EXPECT_EQ(format_from_key("markdown"), Format::markdown);
  // Keys match as a whole and with case: neither "Markdown" nor "htm", the start of "html", finds
  // a row.
  EXPECT_EQ(format_from_key("Markdown"), std::nullopt);
  EXPECT_EQ(format_from_key(""), std::nullopt);
  EXPECT_EQ(format_from_key("htm"), std::nullopt);
  EXPECT_EQ(format_from_key("html-attachments"), Format::html_attachments);
}

TEST(DataUri, EncodesTheBytesWithTheSourcesType) {
  const AttachmentRef ref = AttachmentRef::image(u"p", u"attachments/p.png");
  // The length is given because the bytes include a zero, at which the constructor taking only a
  // pointer would stop after four.
  const std::string bytes("\x89PNG\0\xff", 6);
  Source source;
  // Without a data callback the result is empty, the same answer as for a path without bytes
  // further down.
  EXPECT_EQ(data_uri(source, ref), u"");
  source.data = [&](const std::u16string& path) -> const std::string* {
    return path == u"attachments/p.png" ? &bytes : nullptr;
  };
  // With no callback for the type the general application/octet-stream is used. A callback that
  // returns an empty type is taken at its word, and the address then begins "data:;base64".
  EXPECT_EQ(data_uri(source, ref), u"data:application/octet-stream;base64,iVBORwD/");
  source.mime_type = [](const std::u16string&) { return std::string("image/png"); };
  EXPECT_EQ(data_uri(source, ref), u"data:image/png;base64,iVBORwD/");
  source.mime_type = [](const std::u16string&) { return std::string(); };
  EXPECT_EQ(data_uri(source, ref), u"data:;base64,iVBORwD/");
  EXPECT_EQ(data_uri(source, AttachmentRef::image(u"q", u"attachments/q.png")), u"");
}

}  // namespace

namespace {

// A note's attachments as a store holds them: what a source reads while the window's thread
// owns it, and what may change or go before a file written elsewhere is done.
struct Store {
  // All four maps use the attachment's path as key. A path may be absent from any of them.
  std::map<std::u16string, std::string> bytes, names, types;
  std::map<std::u16string, bool> drawings;
};

Source reading(const std::vector<wren::core::dialect::Block>& blocks,
               const std::shared_ptr<Store>& store) {
  Source source;
  source.blocks = blocks;
  source.title = u"Note";
  // Each callback holds its own share of the store, so the store lives as long as the source or
  // any copy of these functions. The pointer handed out leads into the map and shows later changes
  // to the entry.
  source.data = [store](const std::u16string& path) -> const std::string* {
    auto it = store->bytes.find(path);
    return it == store->bytes.end() ? nullptr : &it->second;
  };
  source.file_name = [store](const std::u16string& path) {
    auto it = store->names.find(path);
    return it == store->names.end() ? std::u16string() : wren::core::widen(it->second);
  };
  source.mime_type = [store](const std::u16string& path) {
    auto it = store->types.find(path);
    return it == store->types.end() ? std::string("application/octet-stream") : it->second;
  };
  source.is_drawing = [store](const AttachmentRef& ref) {
    auto it = store->drawings.find(ref.path);
    return it != store->drawings.end() && it->second;
  };
  return source;
}

// A file's members, the packages' read out of their archives (whose times may differ).
std::map<std::string, std::string> members(Format format, const ExportFiles& files) {
  std::map<std::string, std::string> out;
  for (const auto& [name, bytes] : files) {
    // Both formats are zip archives. Comparing them member by member leaves out the archive's own
    // fields, and a difference then shows which part it is in.
    if (format == Format::docx || format == Format::odt) {
      for (const auto& [member, content] : wren::testing::zip_members(bytes).bytes)
        out[name + "/" + member] = content;
    } else {
      out[name] = bytes;
    }
  }
  return out;
}

// A detached source writes, after its store has changed and gone, the very files the source
// wrote while the store stood: every answer the writers need was copied when it was made,
// whatever the note refers to (pictures, sketches, files, missing ones, a path twice).
TEST(Detached, WritesWhatTheSourceWroteAfterTheStoreChangedAndWent) {
  const unsigned seed = wren::testing::test_seed(120);
  std::mt19937 random(seed);
  // Gives a number from 0 to n - 1, so pick(2) is an even choice and pick(4) == 0 holds for one
  // draw in four.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const Format formats[] = {Format::html_attachments, Format::textbundle_markdown,
                            Format::textbundle_html,  Format::markdown,
                            Format::docx,             Format::odt};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(::testing::Message() << "WREN_TEST_SEED=" << seed << " round " << round);
    auto store = std::make_shared<Store>();
    std::u16string markdown = u"Note\n\n";
    // One to five references share four file names, so with five at least one path occurs twice.
    for (int i = 0, n = 1 + pick(5); i < n; ++i) {
      const std::u16string file = u"f" + wren::core::widen(std::to_string(pick(4))) + u".png";
      const std::u16string path = u"attachments/" + file;
      markdown += pick(2) ? u"![p](" + path + u")\n\n"
                          : u"| a | ![p](" + path + u") |\n| --- | --- |\n\n";
      // The reference is already in the Markdown and now points to nothing, unless another draw of
      // the same path fills the entry.
      if (pick(4) == 0) continue;  // its bytes are missing
      store->bytes[path] = "\x89PNG bytes of " + wren::core::narrow(file);
      store->names[path] = "Shown " + wren::core::narrow(file);
      store->types[path] = pick(2) ? "image/png" : "image/jpeg";
      store->drawings[path] = pick(3) == 0;
    }
    const auto blocks = wren::core::dialect::parse(markdown);
    Source source = reading(blocks, store);
    // Must be made while the store still stands, as this is when the answers are copied.
    const Source copy = detached(source);
    std::map<Format, std::map<std::string, std::string>> before;
    for (Format format : formats) {
      auto files = export_note(format, source);
      ASSERT_TRUE(files.ok()) << files.error();
      before[format] = members(format, files.value());
    }
    // The store changes, then goes with its source.
    for (auto& [path, bytes] : store->bytes) bytes = "changed";
    store->drawings.clear();
    // Frees the store only together with the next line: the callbacks in source hold the remaining
    // shares. Memory still used by the copy after that would be read after its release.
    store.reset();
    source = Source{};
    for (Format format : formats) {
      SCOPED_TRACE(format_info(format).key);
      auto files = export_note(format, copy);
      ASSERT_TRUE(files.ok()) << files.error();
      EXPECT_EQ(members(format, files.value()), before[format]);
    }
  }
}

}  // namespace
