/*
 * Pins the mapping from result codes to text: codes 0 to 95 each have a non-empty text of their
 * own, and codes on either side of that range share one fallback that no known code uses.
 */
#include "audio/engine/AudioResult.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orrery::audio_result_tests {
namespace {

TEST(AudioResultText, EveryKnownCodeHasItsOwnText) {
  std::set<std::string> seen;
  for (AudioResult code = 0; code < kAudioResultCodeCount; ++code) {
    const char* text = AudioResultText(code);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_GT(std::string(text).size(), 0u) << code;
    EXPECT_TRUE(seen.insert(text).second) << "code " << code << " shares its text";
  }
  EXPECT_EQ(seen.size(), 96u);
}

TEST(AudioResultText, CodesOutsideTheTableShareOneText) {
  // 96 is the first code past the table and -1 the last before it, so both bounds are tried.
  const std::string unknown = AudioResultText(96);
  EXPECT_EQ(unknown, AudioResultText(-1));
  EXPECT_EQ(unknown, AudioResultText(1000));
  for (AudioResult code = 0; code < kAudioResultCodeCount; ++code) EXPECT_NE(unknown, AudioResultText(code));
}

// The numbers are spelled out so that renumbering the constants fails here.
TEST(AudioResultText, NamedCodesKeepTheirNumbers) {
  EXPECT_EQ(kAudioFileFailed, 19);
  EXPECT_EQ(kAudioEndOfFile, 22);
  EXPECT_EQ(kAudioFileNotFound, 23);
  EXPECT_EQ(kAudioInvalidHandle, 36);
  EXPECT_EQ(kAudioInvalidArgument, 37);
  EXPECT_EQ(kAudioOutOfMemory, 43);
  EXPECT_EQ(kAudioNotSupported, 80);
  EXPECT_EQ(std::string(AudioResultText(kAudioOutOfMemory)), "out of memory");
}

}  // namespace
}  // namespace orrery::audio_result_tests
