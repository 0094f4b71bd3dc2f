// A data folder holding one note, stored as the program stores it, for a test that starts the
// program on that folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "core/store/note_lock.hpp"
#include "core/store/note_store.hpp"

namespace wren::testing {

// Opens the store in `data` (made with its system labels) and saves the note `id` with
// `markdown`, protected by `password` when one is given; says why when the store does not open
// or the note is not saved.
inline ::testing::AssertionResult store_one_note(const std::filesystem::path& data,
                                                 const std::string& id,
                                                 const std::string& markdown,
                                                 const char16_t* password = nullptr) {
  core::NoteStore::Options options;
  options.data_folder = data;
  auto store = core::NoteStore::open(options);
  if (!store.ok()) return ::testing::AssertionFailure() << store.error();
  if (auto labels = store.value()->ensure_system_labels(); !labels.ok())
    return ::testing::AssertionFailure() << labels.error;
  core::NotePackage note;
  note.meta.id = id;
  note.meta.created = note.meta.modified = note.meta.date = 1'700'000'000'000;
  note.markdown = markdown;
  if (password) {
    auto locked = core::crypto::lock_note(note, password, 1000);
    if (!locked.ok()) return ::testing::AssertionFailure() << locked.error();
    note = std::move(locked).value();
  }
  auto saved = store.value()->save(std::move(note), 0);
  if (!saved.ok()) return ::testing::AssertionFailure() << saved.error();
  return ::testing::AssertionSuccess();
}

}  // namespace wren::testing
