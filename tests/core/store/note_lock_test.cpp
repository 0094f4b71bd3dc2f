/*
 * Locks notes with a password and opens them again, with wrong passwords, altered bytes, saves cut
 * part way and a crash along the way. lock_note moves the content into content_enc and fills a
 * LockInfo; unlock returns the package together with the note key and the lock, which
 * encrypt_package_with takes to save again without the password. The folder tests add save_package
 * and load_package and provoke failures through switches in detail that are turned off again
 * before loading. Apart from one test with the real iteration count and the committed folder, the
 * locks made here use a small count to stay quick.
 */
#include "core/store/note_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "core/store/index_text.hpp"
#include "core/store/package.hpp"
#include "feedback/crash_reporter.hpp"
#include "foundation/files.hpp"
#include "support/temp_folder.hpp"

namespace wren::core::crypto {
namespace {

namespace fs = std::filesystem;
using wren::testing::read_bytes;
using wren::testing::TempFolder;

constexpr std::int64_t kFast = 1000;  // iterations: real locks use kDefaultIterations

// The committed locked folder is compared with this note's markdown, files and derived title, so
// changing those here breaks that test. The odd word in the text is there to be searched for in
// the encrypted bytes.
NotePackage plain_note() {
  NotePackage p;
  p.meta.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  p.meta.color = "blue";
  p.meta.starred = true;
  p.meta.revision = 7;
  p.meta.heights["chart-1"] = 240;
  p.markdown = "# Trip plans\n\nBring the zanzibarite map. #travel\n";
  // The length is explicit because the bytes contain a NUL, which must survive the inner archive.
  p.files["attachments/a.png"] = std::string("\x89PNG\0\x01", 6);
  p.files["attachments/sub/b.txt"] = "notes";
  AttachmentEntry e;
  e.kind = AttachmentKind::image;
  e.file = "attachments/a.png";
  e.type = "image/png";
  p.meta.attachments["a"] = e;
  p.thumbnail = "thumb";
  return p;
}

// The default password "pass word" is the one the tests below open with. The space inside it
// counts, unlike space around it.
NotePackage locked(const NotePackage& p = plain_note(), std::u16string_view pw = u"pass word") {
  auto r = lock_note(p, pw, kFast);
  EXPECT_TRUE(r.ok()) << r.error();
  return std::move(r).value();
}

// Flips a single bit, so the byte surely changes while the length stays the same.
void flip(std::string& bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
}

TEST(LockNote, HidesEverythingTheNoteSaysAndRoundTrips) {
  const NotePackage plain = plain_note();
  // Title and tags are worked out from the text, as plain_note sets neither. Asserting that they
  // are not empty gives the later checks for empty fields a meaning.
  const NotePackage derived = derive_index_fields(plain);
  ASSERT_FALSE(derived.meta.title.empty());
  ASSERT_FALSE(derived.meta.tags.empty());

  const NotePackage lp = locked(plain);
  EXPECT_TRUE(check_package(lp).ok());
  ASSERT_TRUE(lp.meta.lock);
  EXPECT_EQ(lp.meta.lock->iterations, kFast);
  EXPECT_EQ(lp.meta.lock->salt.size(), kSaltBytes);
  EXPECT_EQ(lp.meta.lock->key.size(), kWrappedKeyBytes);
  EXPECT_EQ(lp.meta.lock->nonce.size(), kNonceBytes);
  // A new lock stores no aad; the note's own id takes that part, as the test with the copied
  // folder shows.
  EXPECT_FALSE(lp.meta.lock->aad);
  EXPECT_TRUE(lp.meta.title.empty() && lp.meta.snippet.empty() && lp.meta.tags.empty() &&
              lp.meta.attachments.empty() && lp.meta.heights.empty());
  EXPECT_FALSE(lp.markdown || lp.thumbnail);
  EXPECT_TRUE(lp.files.empty());
  // Colour, star and revision stay readable outside the encrypted content.
  EXPECT_EQ(lp.meta.color, "blue");
  EXPECT_TRUE(lp.meta.starred);
  EXPECT_EQ(lp.meta.revision, 7);
  EXPECT_EQ(lp.content_enc->find("zanzibarite"), std::string::npos);

  // White space around the password is not part of it.
  auto u = unlock(lp, u"  pass word\r\n");
  ASSERT_TRUE(u.ok()) << u.error();
  const NotePackage& back = u.value().package;
  EXPECT_FALSE(back.meta.lock);
  EXPECT_EQ(back.markdown, plain.markdown);
  EXPECT_EQ(back.files, plain.files);
  // Title and tags come back as derived values although the package passed in had none.
  EXPECT_EQ(back.meta.title, derived.meta.title);
  EXPECT_EQ(back.meta.tags, derived.meta.tags);
  EXPECT_EQ(back.meta.attachments, plain.meta.attachments);
  EXPECT_EQ(back.meta.heights, plain.meta.heights);
  // Snippet and thumbnail are not restored by unlocking.
  EXPECT_TRUE(back.meta.snippet.empty());
  EXPECT_FALSE(back.thumbnail);
  EXPECT_EQ(u.value().key.size(), kNoteKeyBytes);
  EXPECT_EQ(u.value().lock, *lp.meta.lock);
}

TEST(LockNote, EmptyBodyAndAlreadyLockedOrNotLocked) {
  NotePackage empty;
  empty.meta.id = "E";
  // The markdown was never set, and after the round trip it is an empty text.
  auto u = unlock(locked(empty, u"x"), u"x");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u.value().package.markdown, "");

  const NotePackage lp = locked();
  EXPECT_EQ(lock_note(lp, u"x", kFast).error(), "the note is already locked");
  EXPECT_EQ(unlock(plain_note(), u"x").error(), "the note is not locked");
  // A made-up key of the right length is enough, because the missing lock or content is noticed
  // before the key matters.
  EXPECT_EQ(decrypt_package(plain_note(), std::string(32, 'k')).error(),
            "the note is not locked");
  NotePackage no_content = lp;
  no_content.content_enc.reset();
  EXPECT_EQ(decrypt_package(no_content, std::string(32, 'k')).error(), "missing content.enc");
}

// A changed salt derives another key, and a changed wrapped key no longer unwraps. Neither can be
// told apart from a mistyped password, so the message is the same.
TEST(Unlock, WrongPasswordOrAlteredKeyMaterialSaysWrongPassword) {
  const NotePackage lp = locked();
  const NotePackage before = lp;
  EXPECT_EQ(unlock(lp, u"pass words").error(), kWrongPassword);
  EXPECT_EQ(lp, before);
  // A pointer to member lets one loop alter both fields, at byte 0 and byte 15.
  for (std::string LockInfo::*field : {&LockInfo::salt, &LockInfo::key}) {
    for (std::size_t at : {std::size_t{0}, std::size_t{15}}) {
      NotePackage bad = lp;
      flip((*bad.meta.lock).*field, at);
      EXPECT_EQ(unlock(bad, u"pass word").error(), kWrongPassword) << at;
    }
  }
}

TEST(Unlock, AlteredNonceTagOrCiphertextCannotBeDecrypted) {
  const NotePackage lp = locked();
  const std::size_t n = lp.content_enc->size();
  // Covers the first byte, the middle and both sides of the boundary to the 16-byte tag: n - 17 is
  // the last byte of ciphertext and n - 16 the first of the tag.
  for (std::size_t at : {std::size_t{0}, n / 2, n - 17, n - 16, n - 1}) {
    NotePackage bad = lp;
    flip(*bad.content_enc, at);
    EXPECT_EQ(unlock(bad, u"pass word").error(), kCannotDecrypt) << at;
  }
  NotePackage bad = lp;
  // The password is still accepted here, since this nonce belongs to the content and not to the
  // wrapped key. That is why the error differs from the one for a wrong password.
  flip(bad.meta.lock->nonce, 11);
  EXPECT_EQ(unlock(bad, u"pass word").error(), kCannotDecrypt);
}

TEST(Unlock, FolderCopiedToAnotherIdOpensOnlyWithTheOldIdentity) {
  NotePackage copy = locked();
  copy.meta.id = "11111111-2222-3333-4444-555555555555";
  // The id is bound to the wrapped key, so the same bytes under another id look like a wrong
  // password. Storing the old id as aad makes them open again, and the note keeps its new id.
  EXPECT_EQ(unlock(copy, u"pass word").error(), kWrongPassword);
  copy.meta.lock->aad = plain_note().meta.id;
  auto u = unlock(copy, u"pass word");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u.value().package.meta.id, copy.meta.id);
  // A lock that carries an aad keeps using it when saved again.
  auto again = encrypt_package_with(u.value().package, u.value().lock, u.value().key);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value().meta.lock->aad, plain_note().meta.id);
  EXPECT_TRUE(unlock(again.value(), u"pass word").ok());
}

// The messages show which step refuses: a bad key length counts as a wrong password, a bad nonce
// length as content that cannot be decrypted, and a bad iteration count as a key that cannot be
// derived.
TEST(Unlock, StoredLockValuesAreCheckedBeforeTheyReachTheCipher) {
  const NotePackage lp = locked();
  struct Case {
    const char* what;
    void (*spoil)(LockInfo&);
    std::string_view error;
  };
  const Case cases[] = {
      {"cipher", [](LockInfo& l) { l.cipher = "AES-128-GCM"; }, "unknown cipher: AES-128-GCM"},
      {"kdf", [](LockInfo& l) { l.kdf = "scrypt"; }, "unknown key derivation: scrypt"},
      {"short key", [](LockInfo& l) { l.key.pop_back(); }, kWrongPassword},
      {"long key", [](LockInfo& l) { l.key += l.key; }, kWrongPassword},
      {"empty key", [](LockInfo& l) { l.key.clear(); }, kWrongPassword},
      {"short nonce", [](LockInfo& l) { l.nonce.pop_back(); }, kCannotDecrypt},
      {"long nonce", [](LockInfo& l) { l.nonce += '\0'; }, kCannotDecrypt},
      {"zero iterations", [](LockInfo& l) { l.iterations = 0; }, kCannotDerive},
      {"negative iterations", [](LockInfo& l) { l.iterations = -600000; }, kCannotDerive},
      {"too many iterations", [](LockInfo& l) { l.iterations = kMaxIterations + 1; },
       kCannotDerive},
      // Would pass as 1000 once cut to 32 bits.
      {"wrapping iterations", [](LockInfo& l) { l.iterations = (std::int64_t{1} << 32) + kFast; },
       kCannotDerive},
  };
  for (const Case& c : cases) {
    // Each case spoils a new copy, so a single value is wrong at a time. The lambdas capture
    // nothing and therefore convert to the plain function pointer in Case.
    NotePackage bad = lp;
    c.spoil(*bad.meta.lock);
    EXPECT_EQ(unlock(bad, u"pass word").error(), c.error) << c.what;
  }
  // The count is also checked when locking, so a lock that could not be opened is not made.
  EXPECT_EQ(lock_note(plain_note(), u"x", 0).error(), kCannotDerive);
}

TEST(ChangePassword, KeepsContentAndNonceAndSwapsThePassword) {
  const NotePackage lp = locked();
  // The count is one higher than before so that the check below can tell the new value from the
  // old. The new password is given with spaces around it and later opens without them.
  auto changed = change_password(lp, u"pass word", u" new one ", kFast + 1);
  ASSERT_TRUE(changed.ok()) << changed.error();
  const LockInfo& a = *lp.meta.lock;
  const LockInfo& b = *changed.value().meta.lock;
  // Only the wrapping of the note key is renewed. The content stays encrypted under the same key
  // and nonce, so it need not be written anew, while a new salt and wrapped key shut out the old
  // password.
  EXPECT_EQ(changed.value().content_enc, lp.content_enc);
  EXPECT_EQ(b.nonce, a.nonce);
  EXPECT_NE(b.salt, a.salt);
  EXPECT_NE(b.key, a.key);
  EXPECT_EQ(b.iterations, kFast + 1);
  EXPECT_EQ(unlock(changed.value(), u"pass word").error(), kWrongPassword);
  auto u = unlock(changed.value(), u"new one");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u.value().package.markdown, plain_note().markdown);

  EXPECT_EQ(change_password(lp, u"nope", u"new", kFast).error(), kWrongPassword);
  EXPECT_EQ(change_password(lp, u"pass word", u"new", 0).error(), kCannotDerive);
}

TEST(EncryptPackageWith, EverySaveDrawsANewNonce) {
  auto u = unlock(locked(), u"pass word");
  ASSERT_TRUE(u.ok());
  u.value().package.markdown = "# Changed\n";
  auto a = encrypt_package_with(u.value().package, u.value().lock, u.value().key);
  auto b = encrypt_package_with(u.value().package, u.value().lock, u.value().key);
  ASSERT_TRUE(a.ok() && b.ok());
  // Two saves under one key must not share a nonce: with a counter-based cipher such as GCM, a
  // repeated one would reveal how the two texts differ.
  EXPECT_NE(a.value().meta.lock->nonce, b.value().meta.lock->nonce);
  EXPECT_NE(a.value().content_enc, b.value().content_enc);
  // Key and salt are carried over, which is why the unchanged password opens the new save.
  EXPECT_EQ(a.value().meta.lock->key, u.value().lock.key);
  EXPECT_EQ(a.value().meta.lock->salt, u.value().lock.salt);
  auto back = unlock(b.value(), u"pass word");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value().package.markdown, "# Changed\n");
}

TEST(LockNote, RealIterationCountRoundTrips) {
  auto lp = lock_note(plain_note(), u"correct horse", kDefaultIterations);
  ASSERT_TRUE(lp.ok()) << lp.error();
  EXPECT_EQ(lp.value().meta.lock->iterations, 600000);
  auto u = unlock(lp.value(), u"correct horse");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u.value().package.markdown, plain_note().markdown);
}

// Committed with a fixed password: the label of the associated data, the key layout and the
// inner archive must keep opening notes locked by earlier builds.
TEST(Unlock, CommittedLockedFolderKeepsOpening) {
  // The relative path needs the same working folder as the other tests that read data/.
  auto lp = load_package("data/locked_note");
  ASSERT_TRUE(lp.ok()) << lp.error();
  EXPECT_TRUE(lp.value().meta.title.empty());
  auto u = unlock(lp.value(), u"fixture password");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u.value().package.markdown, plain_note().markdown);
  EXPECT_EQ(u.value().package.files, plain_note().files);
  EXPECT_EQ(u.value().package.meta.title, derive_index_fields(plain_note()).meta.title);
  // The password differs only in the capital F, so case matters.
  EXPECT_EQ(unlock(lp.value(), u"Fixture password").error(), kWrongPassword);
}

// A save of an open locked note cut off after each file still opens with the password.
TEST(UnlockInFolder, SaveCutAfterEachFileKeepsTheNoteOpenable) {
  for (int cut = 1; cut <= 3; ++cut) {  // 1 after nothing, 2 after the pending file, 3 after note.json
    SCOPED_TRACE(cut);
    TempFolder tmp;
    const fs::path d = tmp / "N";
    const NotePackage first = locked();
    ASSERT_TRUE(save_package(first, d).ok());
    auto u = unlock(first, u"pass word");
    ASSERT_TRUE(u.ok());
    u.value().package.markdown = "# Second\n";
    auto second = encrypt_package_with(u.value().package, u.value().lock, u.value().key);
    ASSERT_TRUE(second.ok());

    // The first two cuts make a numbered write fail; the third lets the writes through and stops
    // before the pending file is renamed.
    if (cut < 3) detail::inject_write_failure(cut, EIO);
    detail::cut_locked_save_before_rename(cut == 3);
    EXPECT_FALSE(save_package(second.value(), d).ok());
    // The switches must be off again before the folder is opened, because unlock_in_folder may
    // have to finish the cut save.
    detail::inject_write_failure(0, 0);
    detail::cut_locked_save_before_rename(false);

    auto loaded = load_package(d);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    if (cut == 3) {
      // After the third cut note.json already holds the new nonce, but content.enc is still the
      // old one. The note key unwraps and the content then fails.
      EXPECT_EQ(unlock(loaded.value(), u"pass word").error(), kCannotDecrypt);
    }
    // Given the folder, opening can fall back on the pending file. That recovers the second text
    // after cut 3, while the earlier cuts leave the first save intact.
    auto opened = unlock_in_folder(loaded.value(), u"pass word", d);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened.value().package.markdown,
              cut == 3 ? "# Second\n" : *plain_note().markdown);
    // Whatever opened is now what content.enc holds.
    auto reloaded = load_package(d);
    ASSERT_TRUE(reloaded.ok());
    EXPECT_TRUE(unlock(reloaded.value(), u"pass word").ok());
    // Recovery does not blur the messages: a wrong password is still reported as such.
    EXPECT_EQ(unlock_in_folder(reloaded.value(), u"wrong", d).error(), kWrongPassword);
  }
}

TEST(UnlockInFolder, FirstLockCutBeforeCleanUpOpensWithoutItsLeftovers) {
  TempFolder tmp;
  const fs::path d = tmp / "N";
  ASSERT_TRUE(save_package(plain_note(), d).ok());
  detail::cut_locked_save_before_rename(true);
  EXPECT_FALSE(save_package(locked(), d).ok());
  detail::cut_locked_save_before_rename(false);
  // Makes sure that the cut really left readable files behind; otherwise the next checks would
  // prove nothing.
  EXPECT_FALSE(plain_leftovers(d).empty());
  auto loaded = load_package(d);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // Once note.json says locked, loading must not pick up the old markdown that still lies in the
  // folder.
  EXPECT_FALSE(loaded.value().markdown);
  auto u = unlock_in_folder(loaded.value(), u"pass word", d);
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u.value().package.markdown, plain_note().markdown);
}

// A word made while the program runs, so that no file of the program holds it whole.
std::string secret_word() { return std::string("quokka") + "quill" + std::to_string(40 + 2) + "penumbra"; }

// Volatile, so the compiler has to read the address at run time and cannot see that it is null and
// drop the write.
volatile std::uintptr_t g_nowhere = 0;

// Faults for real: the sanitizers are kept out, or they would catch the fault first.
__attribute__((noinline, noipa, no_sanitize("address", "undefined"))) void write_nowhere(int value) {
  *reinterpret_cast<volatile int*>(g_nowhere) = value;
}

// Runs only in the child of the death test and never returns. The exit codes 3 to 6 tell which
// step failed, and each of them fails the test, which accepts nothing but SIGSEGV.
[[noreturn]] void crash_holding_an_open_note(const fs::path& folder) {
  // Core files are written where the program runs, as large as they come.
  if (::chdir(folder.c_str()) != 0) std::_Exit(3);
  // With the usual limit of zero no core file would appear, and the search for the secret would
  // pass without proving anything.
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  ::setrlimit(RLIMIT_CORE, &unlimited);
  ::setenv("WREN_CRASH_DIR", folder.c_str(), 1);
  // Installed after the report folder is set and before the note is opened, so both are in place
  // when the fault comes.
  install_crash_handlers();
  NotePackage note = plain_note();
  note.markdown = "# Diary\n\n" + secret_word() + "\n";
  auto locked = lock_note(note, u"pw", kFast);
  if (!locked.ok()) std::_Exit(4);
  auto opened = unlock(locked.value(), u"pw");
  if (!opened.ok()) std::_Exit(5);
  // Static storage keeps a copy of the text in memory at the moment of the fault, so a full dump
  // would contain it.
  static std::string held;
  held = *opened.value().package.markdown;
  write_nowhere(static_cast<int>(held.size()));
  std::_Exit(6);
}

// A crash while a protected note is open leaves no core file that holds its words, and the
// crash report is written all the same.
TEST(UnlockDeathTest, ACrashWithAnOpenNoteDumpsNoneOfItsWords) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs the test again from its start: the folder is named by the parent's id.
  const bool in_child = !GTEST_FLAG_GET(internal_run_death_test).empty();
  const fs::path folder = fs::temp_directory_path() /
                          ("wren-open-note-crash-" + std::to_string(in_child ? ::getppid() : ::getpid()));
  std::error_code ec;
  // Only the parent clears the folder.
  if (!in_child) fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  // Removes the folder when the test ends, also after a failure. In the child the destructor does
  // not run, because that process ends by the signal or by _Exit, so the files remain for the
  // parent to inspect.
  struct Remove {
    fs::path folder;
    ~Remove() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } remove{folder};
  // The crash handler may write its report but must still let the process die of SIGSEGV, not exit
  // normally.
  EXPECT_EXIT(crash_holding_an_open_note(folder), ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_NE(read_bytes(folder / "wrenfolio-pending-crash.txt").find("SIGSEGV"), std::string::npos);
  // Looks through the regular files below the folder, the crash report as well as a core file. The
  // form with an error code ends the walk on a failure instead of throwing.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) {
      EXPECT_EQ(read_bytes(it->path()).find(secret_word()), std::string::npos) << it->path();
    }
  }
}

}  // namespace
}  // namespace wren::core::crypto
