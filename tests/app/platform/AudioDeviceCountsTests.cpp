#include "app/platform/AudioDeviceCounts.h"

#include <gtest/gtest.h>

namespace orrery::audio_device_counts_tests {
namespace {

// The tests run with SDL's dummy audio driver: no devices, but a working
// audio side.
TEST(AudioDeviceCounts, DummyDriverAnswersForOutputAndCapture) {
  EXPECT_GE(CountAudioDevices(false), 0);
  EXPECT_GE(CountAudioDevices(true), 0);
}

}  // namespace
}  // namespace orrery::audio_device_counts_tests
