// Speech through espeak-ng, playing on its own thread. Without an audio device espeak-ng
// still starts (the sound library complains on standard error) and speak answers true:
// nothing here can tell.
#include <espeak-ng/speak_lib.h>

#include <cstring>

#include "editor/speech_spelling.hpp"
#include "foundation/text.hpp"

namespace wren {
namespace {

struct Speech {
  bool ready = false;  // the engine was made
  bool synchronous = false;
  std::function<void(int)> on_samples;
};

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
  const int rate =
      espeak_Initialize(s.synchronous ? AUDIO_OUTPUT_SYNCHRONOUS : AUDIO_OUTPUT_PLAYBACK, 0,
                        nullptr, 0);
  if (rate == EE_INTERNAL_ERROR) return false;
  if (s.synchronous) espeak_SetSynthCallback(on_synth);
  std::string language = user_locale_tag();
  for (char& c : language) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  espeak_VOICE wanted;
  std::memset(&wanted, 0, sizeof wanted);
  wanted.languages = language.c_str();
  espeak_SetVoiceByProperties(&wanted);  // not found: the engine's default voice stays
  s.ready = true;
  return true;
}

}  // namespace

bool speak(const std::u16string& text) {
  if (!ensure_engine()) return false;
  if (text.empty()) return true;
  espeak_Cancel();
  const std::string utf8 = to_utf8(text);
  return espeak_Synth(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                      nullptr, nullptr) == EE_OK;
}

bool is_speaking() { return speech().ready && espeak_IsPlaying() != 0; }

void stop_speaking() {
  if (speech().ready) espeak_Cancel();
}

void speech_testing::render_synchronously(std::function<void(int)> on_samples) {
  speech().synchronous = true;
  speech().on_samples = std::move(on_samples);
}

}  // namespace wren
