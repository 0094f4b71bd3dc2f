// The note store benchmarks' corpus: 10,000 note folders (1,000 in a brief run) of about 2 KB
// each (300 words of a made-up vocabulary, three of 20 tags), written once per process with
// plain writes into a temporary data folder.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/store/index_text.hpp"
#include "core/store/note_json.hpp"
#include "core/store/note_store.hpp"
#include "foundation/ids.hpp"
#include "support/brief.hpp"

namespace wren::bench {

inline const int kNotes = full_or_brief(10'000, 1'000);
constexpr int kWords = 300;

// The note folders, written once per process with plain writes (no flushing).
struct Corpus {
  using NotePackage = core::NotePackage;
  std::filesystem::path root;
  std::vector<NotePackage> packages;  // derived, as the index sees them

  // The first `starred` notes are starred; `thumbnails` gives every tenth note a thumb.png.
  explicit Corpus(int starred = 0, bool thumbnails = false) {
    char pattern[] = "/tmp/wren-store-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    std::filesystem::create_directories(root / "data" / "notes");
    std::mt19937 rng(11);
    std::vector<std::string> vocabulary;
    const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa",
                               "ti", "vo", "ze", "pa", "qu", "de"};
    for (int i = 0; i < 3000; ++i) {
      std::string w;
      for (int n = 2 + static_cast<int>(rng() % 3); n > 0; --n) w += syllables[rng() % 12];
      vocabulary.push_back(std::move(w));
    }
    const char* colors[] = {"yellow", "blue", "red", "green"};
    const auto written = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < kNotes; ++i) {
      NotePackage p;
      p.meta.id = core::new_uuid();
      p.meta.created = 1'600'000'000'000 + static_cast<std::int64_t>(rng() % 100'000'000);
      p.meta.modified = p.meta.date = p.meta.created + 1000;
      p.meta.color = colors[rng() % 4];
      p.meta.starred = i < starred;
      std::string body = vocabulary[rng() % 3000] + " " + vocabulary[rng() % 3000] + "\n";
      for (int w = 0; w < kWords; ++w) {
        body += vocabulary[rng() % vocabulary.size()];
        body += (w % 15 == 14) ? '\n' : ' ';
      }
      for (int t = 0; t < 3; ++t) body += " #tag" + std::to_string(rng() % 20);
      p.markdown = body;
      p = core::derive_index_fields(std::move(p));
      const std::filesystem::path folder = root / "data" / "notes" / p.meta.id;
      std::filesystem::create_directory(folder);
      std::ofstream(folder / "note.md", std::ios::binary) << *p.markdown;
      std::ofstream(folder / "note.json", std::ios::binary) << core::write_note_json(p.meta);
      // Written an hour ago, as a person's notes were: not within the moments the index
      // confirms by content.
      std::filesystem::last_write_time(folder / "note.json", written);
      if (thumbnails && i % 10 == 0)
        std::ofstream(folder / "thumb.png", std::ios::binary) << "\x89PNG";
      packages.push_back(std::move(p));
    }
  }
  ~Corpus() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  std::filesystem::path data() const { return root / "data"; }
  void drop_index() const {
    for (const char* name : {"index.sqlite", "index.sqlite-wal", "index.sqlite-shm"})
      std::filesystem::remove(data() / name);
  }
};

inline const Corpus& corpus() {
  static const Corpus c;
  return c;
}

}  // namespace wren::bench
