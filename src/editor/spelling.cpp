// Spell checking through Enchant. Enchant's own choice of dictionary is never used: asked
// for a tag it has no dictionary for, it answers with a related one ("en_GB" gets en_US),
// which would hide the rule by which the language is chosen. So the installed tags are
// listed, the rule picks one, and exactly that tag is requested.
//
// Words are found by ICU's word breaks over the UTF-16 text, so errors come out in UTF-16
// offsets; only the words themselves are converted for Enchant, into one reused buffer.
//
// Enchant is loaded when the dictionary is first chosen (after the start's first frame), not
// linked: only its header is built against.
#include <enchant.h>
#include <unicode/brkiter.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <pthread.h>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "app/lower_case.hpp"
#include "editor/speech_spelling.hpp"
#include "foundation/loaded_library.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "foundation/thread_start.hpp"

namespace wren {
namespace {

// Whether spelling is available is answered from the installed tags alone; the dictionary,
// which takes long to read, loads on a thread of its own when that answer is first asked for
// (a menu's state), or on the caller's thread when the checker is wanted before.
struct SpellState {
  std::mutex mutex;
  std::condition_variable loaded;
  bool listed = false;     // the installed tags were listed and one chosen
  std::string tag;         // Enchant's spelling of the chosen tag; empty when none fits
  bool exists = false;     // the broker has a dictionary for `tag`
  bool loading = false;    // the loader thread runs
  bool tried = false;  // the dictionary was looked for, found or not
  EnchantBroker* broker = nullptr;
  EnchantDict* checker = nullptr;  // the chosen language's dictionary; null when none
  std::u16string language;         // the tag it was chosen for
  bool check_while_typing = false;
  bool correct_automatically = false;
  std::unique_ptr<icu::BreakIterator> words;  // made with the dictionary, reused per check
  std::string word;                           // the UTF-8 of the word being checked
};

SpellState& spell_state() {
  static SpellState* s = new SpellState;  // kept until exit, with the broker
  return *s;
}

struct Enchant {
  decltype(&enchant_broker_init) broker_init = nullptr;
  decltype(&enchant_broker_list_dicts) list_dicts = nullptr;
  decltype(&enchant_broker_dict_exists) dict_exists = nullptr;
  decltype(&enchant_broker_request_dict) request_dict = nullptr;
  decltype(&enchant_dict_check) check = nullptr;
  decltype(&enchant_dict_suggest) suggest = nullptr;
  decltype(&enchant_dict_free_string_list) free_string_list = nullptr;
  decltype(&enchant_dict_add_to_session) add_to_session = nullptr;
  decltype(&enchant_dict_add) add = nullptr;
};

// Enchant's calls; null when its library or one of them is missing, which leaves spelling
// unavailable as a broker that cannot start does.
const Enchant* enchant() {
  static const Enchant* calls = []() -> const Enchant* {
    static const LoadedLibrary library("libenchant-2.so.2");
    Enchant e;
    if (library && library.find(e.broker_init, "enchant_broker_init") &&
        library.find(e.list_dicts, "enchant_broker_list_dicts") &&
        library.find(e.dict_exists, "enchant_broker_dict_exists") &&
        library.find(e.request_dict, "enchant_broker_request_dict") &&
        library.find(e.check, "enchant_dict_check") &&
        library.find(e.suggest, "enchant_dict_suggest") &&
        library.find(e.free_string_list, "enchant_dict_free_string_list") &&
        library.find(e.add_to_session, "enchant_dict_add_to_session") &&
        library.find(e.add, "enchant_dict_add"))
      return new Enchant(e);
    return nullptr;
  }();
  return calls;
}

void collect_tag(const char* tag, const char*, const char*, const char*, void* tags) {
  if (tag) static_cast<std::vector<std::string>*>(tags)->emplace_back(tag);
}

// The word [start, end) of `text` as UTF-8 in `out`; a lone surrogate becomes U+FFFD.
bool word_to_utf8(std::u16string_view text, std::int32_t start, std::int32_t end,
                  std::string& out) {
  const std::int32_t units = end - start;
  out.resize(static_cast<std::size_t>(units) * 3);
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length,
                     text.data() + start, units, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<std::size_t>(length));
  return true;
}

bool is_word(std::int32_t rule_status) {
  return rule_status >= UBRK_WORD_LETTER && rule_status < UBRK_WORD_IDEO_LIMIT;
}

}  // namespace

std::string user_locale_tag() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string tag = locale_to_code(value);
    return tag.empty() ? "en-US" : tag;
  }
  return "en-US";
}

std::optional<std::size_t> choose_spelling_language(std::u16string_view locale,
                                                    const std::vector<std::u16string>& supported) {
  const std::u16string wanted = lower_case_wide(std::u16string(locale));
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < supported.size(); ++i)
    if (lower_case_wide(supported[i]) == wanted) chosen = i;
  if (chosen) return chosen;
  const std::u16string language = wanted.substr(0, wanted.find(u'-'));
  for (std::size_t i = 0; i < supported.size(); ++i) {
    const std::u16string tag = lower_case_wide(supported[i]);
    if (tag == language || (tag.starts_with(language) && tag.size() > language.size() &&
                            tag[language.size()] == u'-'))
      return i;
  }
  return std::nullopt;
}

namespace {

// Caller holds the lock. Loads no dictionary.
void choose_dictionary(SpellState& s) {
  if (s.listed) return;
  s.listed = true;
  if (!enchant()) return;
  s.broker = enchant()->broker_init();
  if (!s.broker) return;
  std::vector<std::string> listed;
  enchant()->list_dicts(s.broker, collect_tag, &listed);
  std::vector<std::u16string> tags;
  for (std::string tag : listed) {
    for (char& c : tag)
      if (c == '_') c = '-';
    tags.push_back(to_utf16(tag));
  }
  const auto chosen = choose_spelling_language(to_utf16(user_locale_tag()), tags);
  if (!chosen) return;
  s.tag = listed[*chosen];
  s.exists = enchant()->dict_exists(s.broker, s.tag.c_str()) != 0;
  if (s.exists) s.language = tags[*chosen];
}

// Caller holds the lock; `dict` was requested for `s.tag`.
void install_dictionary(SpellState& s, EnchantDict* dict) {
  s.checker = dict;
  if (!s.checker) {
    s.language.clear();
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  s.words.reset(icu::BreakIterator::createWordInstance(
      icu::Locale::forLanguageTag(to_utf8(s.language), status), status));
  if (U_FAILURE(status)) s.words.reset();
}

}  // namespace

EnchantDict* spell_checker() {
  SpellState& s = spell_state();
  std::unique_lock lock(s.mutex);
  s.loaded.wait(lock, [&s] { return !s.loading; });
  if (s.tried) return s.checker;
  s.tried = true;
  choose_dictionary(s);
  if (s.exists) install_dictionary(s, enchant()->request_dict(s.broker, s.tag.c_str()));
  return s.checker;
}

std::optional<bool> spell_checker_known() {
  SpellState& s = spell_state();
  std::lock_guard lock(s.mutex);
  if (!s.listed) return std::nullopt;
  return s.exists;
}

bool spell_checker_available() {
  SpellState& s = spell_state();
  std::lock_guard lock(s.mutex);
  choose_dictionary(s);
  if (!s.exists) return false;
  if (!s.tried) {
    s.tried = true;
    s.loading = true;
    // The broker is the loader's alone until `loading` drops: every other user waits for it.
    std::thread([&s] {
      core::run_thread_start_hook();
      pthread_setname_np(pthread_self(), "wren-spelling");
      EnchantDict* dict = enchant()->request_dict(s.broker, s.tag.c_str());
      std::lock_guard done(s.mutex);
      install_dictionary(s, dict);
      s.loading = false;
      s.loaded.notify_all();
    }).detach();
    return true;
  }
  return s.loading || s.checker != nullptr;
}

const std::u16string& spelling_language() {
  spell_checker();
  return spell_state().language;
}

std::vector<SpellingError> spelling_errors(std::u16string_view text) {
  std::vector<SpellingError> errors;
  EnchantDict* dict = spell_checker();
  SpellState& s = spell_state();
  if (!dict || !s.words || text.empty() || text.size() > INT_MAX) return errors;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUChars(nullptr, text.data(), static_cast<std::int64_t>(text.size()),
                               &status);
  s.words->setText(ut, status);
  if (U_FAILURE(status)) {
    utext_close(ut);
    return errors;
  }
  std::int32_t start = s.words->first();
  for (std::int32_t end = s.words->next(); end != icu::BreakIterator::DONE;
       start = end, end = s.words->next()) {
    if (!is_word(s.words->getRuleStatus())) continue;
    if (!word_to_utf8(text, start, end, s.word)) continue;
    if (enchant()->check(dict, s.word.data(), static_cast<ssize_t>(s.word.size())) > 0)
      errors.push_back({start, end, false, {}});
  }
  // The iterator's own copy still points into `text`; the next check sets a new text first.
  utext_close(ut);
  return errors;
}

std::vector<std::u16string> spelling_suggestions(const std::u16string& word) {
  std::vector<std::u16string> suggestions;
  EnchantDict* dict = spell_checker();
  if (!dict || word.empty()) return suggestions;
  const std::string utf8 = to_utf8(word);
  std::size_t count = 0;
  char** list = enchant()->suggest(dict, utf8.data(), static_cast<ssize_t>(utf8.size()), &count);
  if (!list) return suggestions;
  for (std::size_t i = 0; i < count; ++i)
    if (list[i]) suggestions.push_back(to_utf16(list[i]));
  enchant()->free_string_list(dict, list);
  return suggestions;
}

void spell_ignore_word(const std::u16string& word) {
  EnchantDict* dict = spell_checker();
  if (!dict || word.empty()) return;
  const std::string utf8 = to_utf8(word);
  enchant()->add_to_session(dict, utf8.data(), static_cast<ssize_t>(utf8.size()));
}

bool spell_add_word(const std::u16string& word) {
  EnchantDict* dict = spell_checker();
  if (!dict || word.empty()) return false;
  const std::string utf8 = to_utf8(word);
  const auto length = static_cast<ssize_t>(utf8.size());
  enchant()->add(dict, utf8.data(), length);
  // Enchant reports no failure of its own: the word is added when it now passes.
  return enchant()->check(dict, utf8.data(), length) == 0;
}

bool check_spelling_while_typing() { return spell_state().check_while_typing; }
void set_check_spelling_while_typing(bool on) { spell_state().check_while_typing = on; }
bool correct_spelling_automatically() { return spell_state().correct_automatically; }
void set_correct_spelling_automatically(bool on) { spell_state().correct_automatically = on; }

}  // namespace wren
