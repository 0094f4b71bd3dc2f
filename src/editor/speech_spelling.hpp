// Reading aloud and spell checking with the desktop's own engines: espeak-ng speaks, Enchant
// checks with the dictionaries installed for it. Both are made on first use, for the user's
// language, and kept until the process ends; both are used from the UI thread only.
//
// Enchant reports no corrective action for an error, so no error ever carries a replacement,
// and the "correct automatically" switch is kept but has nothing to apply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct str_enchant_dict EnchantDict;

namespace wren {

// The user's language as a tag ("de-AT"): LC_ALL, LC_MESSAGES or LANG, whichever is set
// first, without codeset and modifier; "en-US" for C, POSIX or none.
std::string user_locale_tag();

// ---- Speech ---------------------------------------------------------------------------------

// Speaks the text in the background, cutting off what is being spoken. Makes the engine on
// first use, with the voice of the user's language when there is one; false when the engine
// cannot be made or refuses the text. An empty text speaks nothing and answers true.
bool speak(const std::u16string& text);
bool is_speaking();
// Silences what is being spoken; nothing without an engine.
void stop_speaking();

namespace speech_testing {
// Before the first speak: the engine renders synchronously, handing the number of samples of
// each buffer to `on_samples`, instead of playing them.
void render_synchronously(std::function<void(int)> on_samples);
}  // namespace speech_testing

// ---- Spelling -------------------------------------------------------------------------------

struct SpellingError {
  std::int32_t start = 0;  // UTF-16 offset in the checked text
  std::int32_t end = 0;    // start + the word's length
  bool has_replacement = false;
  std::u16string replacement;

  bool operator==(const SpellingError&) const = default;
};

// The index in `supported` of the language to check `locale` with: the last tag equal to it
// (ignoring case), else the first tag equal to its language or starting with its language and
// "-"; none when no tag fits.
std::optional<std::size_t> choose_spelling_language(std::u16string_view locale,
                                                    const std::vector<std::u16string>& supported);

// The dictionary of the user's language, looked for once; null when there is none.
EnchantDict* spell_checker();
bool spell_checker_available();
// What spell_checker_available() answered, without asking: nothing while the spelling library
// has not been set up (Enchant's broker and its back-ends, which the asking sets up).
std::optional<bool> spell_checker_known();
// The tag the dictionary was chosen for ("en-US"); empty without one.
const std::u16string& spelling_language();

// The misspelled words of the text, in order; empty without a dictionary.
std::vector<SpellingError> spelling_errors(std::u16string_view text);
// The dictionary's suggestions for the word, best first.
std::vector<std::u16string> spelling_suggestions(const std::u16string& word);
// Accepts the word until the process ends.
void spell_ignore_word(const std::u16string& word);
// Adds the word to the user's own word list; false when it could not be added.
bool spell_add_word(const std::u16string& word);

// The two switches of the Edit menu; both start off and are not stored.
bool check_spelling_while_typing();
void set_check_spelling_while_typing(bool on);
bool correct_spelling_automatically();
void set_correct_spelling_automatically(bool on);

}  // namespace wren
