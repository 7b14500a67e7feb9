#include "app/platform/AudioDeviceCounts.h"

#include <gtest/gtest.h>

#include "app/wiring/AudioEngineServices.h"
#include "audio/engine/io/AudioPlatform.h"

namespace orrery {
namespace {

// The tests run with SDL's dummy audio driver: no devices, but a working
// audio side.
TEST(AudioDeviceCounts, DummyDriverAnswersForOutputAndCapture) {
  EXPECT_GE(CountAudioDevices(false), 0);
  EXPECT_GE(CountAudioDevices(true), 0);
}

TEST(AudioDeviceCounts, InstalledProbeServesTheEngineCheck) {
  InstallAudioEngineServices();
  ResetDeviceCountMemory();
  bool changed = true;
  ASSERT_EQ(DeviceCountChanged(&changed), kAudioOk);
  EXPECT_FALSE(changed);  // the first check only records
  ASSERT_EQ(DeviceCountChanged(&changed), kAudioOk);
  EXPECT_FALSE(changed);
  SetAudioDeviceCountProbe(nullptr);
  ResetDeviceCountMemory();
}

}  // namespace
}  // namespace orrery
