// Speech through espeak-ng, playing on its own thread. Without an audio device espeak-ng
// still starts (the sound library complains on standard error) and speak answers true:
// nothing here can tell. The engine's library is loaded when speech is first asked for:
// linked, it and the twenty-odd sound libraries it needs would load with every start.
#include <espeak-ng/speak_lib.h>

#include <cstring>

#include "editor/speech_spelling.hpp"
#include "foundation/loaded_library.hpp"
#include "foundation/text.hpp"

namespace wren {
namespace {

struct Speech {
  bool ready = false;  // the engine was made
  bool synchronous = false;
  std::function<void(int)> on_samples;
};

struct Engine {
  decltype(&espeak_Initialize) initialize = nullptr;
  decltype(&espeak_SetSynthCallback) set_synth_callback = nullptr;
  decltype(&espeak_SetVoiceByProperties) set_voice_by_properties = nullptr;
  decltype(&espeak_Synth) synth = nullptr;
  decltype(&espeak_Cancel) cancel = nullptr;
  decltype(&espeak_IsPlaying) is_playing = nullptr;
};

// The engine's calls; null when its library or one of them is missing.
const Engine* engine() {
  static const Engine* calls = []() -> const Engine* {
    static const LoadedLibrary library("libespeak-ng.so.1");
    Engine e;
    if (library && library.find(e.initialize, "espeak_Initialize") &&
        library.find(e.set_synth_callback, "espeak_SetSynthCallback") &&
        library.find(e.set_voice_by_properties, "espeak_SetVoiceByProperties") &&
        library.find(e.synth, "espeak_Synth") && library.find(e.cancel, "espeak_Cancel") &&
        library.find(e.is_playing, "espeak_IsPlaying"))
      return new Engine(e);
    return nullptr;
  }();
  return calls;
}

Speech& speech() {
  static Speech* s = new Speech;  // the engine lives until exit
  return *s;
}

int on_synth(short*, int samples, espeak_EVENT*) {
  if (speech().on_samples) speech().on_samples(samples);
  return 0;
}

bool ensure_engine() {
  Speech& s = speech();
  if (s.ready) return true;
  const Engine* e = engine();
  if (!e) return false;
  const int rate =
      e->initialize(s.synchronous ? AUDIO_OUTPUT_SYNCHRONOUS : AUDIO_OUTPUT_PLAYBACK, 0, nullptr,
                    0);
  if (rate == EE_INTERNAL_ERROR) return false;
  if (s.synchronous) e->set_synth_callback(on_synth);
  std::string language = user_locale_tag();
  for (char& c : language) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  espeak_VOICE wanted;
  std::memset(&wanted, 0, sizeof wanted);
  wanted.languages = language.c_str();
  e->set_voice_by_properties(&wanted);  // not found: the engine's default voice stays
  s.ready = true;
  return true;
}

}  // namespace

bool speak(const std::u16string& text) {
  if (!ensure_engine()) return false;
  if (text.empty()) return true;
  const Engine* e = engine();
  e->cancel();
  const std::string utf8 = to_utf8(text);
  return e->synth(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                  nullptr) == EE_OK;
}

bool is_speaking() { return speech().ready && engine()->is_playing() != 0; }

void stop_speaking() {
  if (speech().ready) engine()->cancel();
}

void speech_testing::render_synchronously(std::function<void(int)> on_samples) {
  speech().synchronous = true;
  speech().on_samples = std::move(on_samples);
}

}  // namespace wren
