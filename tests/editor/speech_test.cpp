#include <gtest/gtest.h>

#include "editor/speech_spelling.hpp"

namespace wren {
namespace {

// The engine renders into a counter instead of the sound card, synchronously.
long g_samples = 0;

class SpeechEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    speech_testing::render_synchronously([](int samples) { g_samples += samples; });
  }
};
[[maybe_unused]] auto* const g_speech_environment =
    ::testing::AddGlobalTestEnvironment(new SpeechEnvironment);

TEST(Speech, EmptyTextMakesTheEngineAndSpeaksNothing) {
  g_samples = 0;
  EXPECT_TRUE(speak(u""));
  EXPECT_EQ(g_samples, 0);
  EXPECT_FALSE(is_speaking());
}

TEST(Speech, SpeaksTheText) {
  g_samples = 0;
  ASSERT_TRUE(speak(u"Hello world, this is a note."));
  // At least half a second at the engine's 22,050 samples a second.
  EXPECT_GT(g_samples, 11025);
  const long one = g_samples;
  g_samples = 0;
  ASSERT_TRUE(speak(u"Hello world, this is a note. And a second sentence \U0001F600 after it."));
  EXPECT_GT(g_samples, one);
  stop_speaking();
  EXPECT_FALSE(is_speaking());
}

TEST(Speech, StoppingWithoutAnEngineDoesNothing) {
  stop_speaking();
  EXPECT_FALSE(is_speaking());
}

}  // namespace
}  // namespace wren
