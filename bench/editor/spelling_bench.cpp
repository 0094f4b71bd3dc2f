// Checking 5,000 words of mixed text (letters outside the BMP, emoji, CJK, numbers) beside a
// bare loop of ICU word breaks and Enchant checks over the same words: the words cost
// Enchant's time, the UTF-16 offsets should cost next to nothing.
#include <benchmark/benchmark.h>
#include <enchant.h>
#include <stdlib.h>
#include <unicode/brkiter.h>
#include <unicode/ustring.h>

#include <filesystem>
#include <memory>
#include <string>

#include "editor/speech_spelling.hpp"
#include "support/ratio_reporter.hpp"

namespace {

std::u16string mixed_text(int words) {
  static const char16_t* const kWords[] = {
      u"the", u"note", u"teh", u"keeps", u"\U0001D4B3ylophone", u"recieve", u"Markdown",
      u"garden", u"\U0001F600", u"table", u"\u65E5\u672C\u8A9E", u"quickly", u"42",
      u"colour", u"wrenish", u"and", u"caf\u00E9", u"don't", u"lists", u"of"};
  std::u16string text;
  for (int i = 0; i < words; ++i) {
    text += kWords[(i * 7 + i / 20) % std::size(kWords)];
    text += (i % 11 == 10) ? u". " : u" ";
  }
  return text;
}

const std::u16string& text() {
  static const std::u16string t = mixed_text(5000);
  return t;
}

void BM_SpellingErrors(benchmark::State& state) {
  if (!wren::spell_checker_available()) return state.SkipWithError("no en_US dictionary");
  for (auto _ : state) benchmark::DoNotOptimize(wren::spelling_errors(text()));
}
BENCHMARK(BM_SpellingErrors)->Unit(benchmark::kMillisecond);

void BM_BareBreaksAndChecks(benchmark::State& state) {
  EnchantDict* dict = wren::spell_checker();
  if (!dict) return state.SkipWithError("no en_US dictionary");
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> words(
      icu::BreakIterator::createWordInstance(icu::Locale::forLanguageTag("en-US", status), status));
  const icu::UnicodeString unicode(false, text().data(), static_cast<int32_t>(text().size()));
  std::string utf8;
  for (auto _ : state) {
    int misspelled = 0;
    words->setText(unicode);
    int32_t start = words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE;
         start = end, end = words->next()) {
      const int32_t rule = words->getRuleStatus();
      if (rule < UBRK_WORD_LETTER || rule >= UBRK_WORD_IDEO_LIMIT) continue;
      utf8.resize(static_cast<std::size_t>(end - start) * 3);
      int32_t length = 0;
      status = U_ZERO_ERROR;
      u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &length, text().data() + start,
                  end - start, &status);
      misspelled += enchant_dict_check(dict, utf8.data(), length) > 0;
    }
    benchmark::DoNotOptimize(misspelled);
  }
}
BENCHMARK(BM_BareBreaksAndChecks)->Unit(benchmark::kMillisecond);

void print_ratios(const wren::bench::RatioReporter& r) {
  r.ratio("spelling_errors, 5,000 words, against bare breaks + checks (goal 1.2x)",
          "BM_SpellingErrors", "BM_BareBreaksAndChecks", 1.2);
}

}  // namespace

int main(int argc, char** argv) {
  // The US English dictionary by the locale, and a word list of the user's that is empty.
  char config[] = "/tmp/wren-spelling-bench-XXXXXX";
  if (mkdtemp(config)) setenv("ENCHANT_CONFIG_DIR", config, 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "en_US.UTF-8", 1);
  wren::bench::warm_heap();
  // One untimed check first: the dictionary's and ICU's lazy set-up (the CJK break engine
  // among them) would otherwise land in whichever benchmark runs first.
  wren::spelling_errors(text());
  const int result = wren::bench::run_with_ratios(argc, argv, print_ratios);
  std::error_code ignored;
  std::filesystem::remove_all(config, ignored);
  return result;
}
