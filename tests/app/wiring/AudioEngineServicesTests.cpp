/*
 * Checks that, once InstallAudioEngineServices has run, the audio engine's device-count check and
 * its Os file calls work on the real system. Each test has its own temporary folder, and the
 * teardown removes the installed functions so that later tests start without them.
 */
#include "app/wiring/AudioEngineServices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "audio/engine/io/AudioFileAccess.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/plugin/BuiltinPlugins.h"

namespace orrery::audio_engine_services_tests {
namespace {

class AudioEngineServices : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallAudioEngineServices();
    // Forgets any earlier count, so that the first check in a test has nothing to compare with.
    ResetDeviceCountMemory();
    std::random_device random;
    // Random numbers in the name keep test processes running side by side out of each other's
    // folder.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("audio-services-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    SetAudioDeviceCountProbe(nullptr);
    SetAudioFileFunctions(nullptr);
    SetPlatformOutputDescriptions(nullptr, nullptr);
    ResetDeviceCountMemory();
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
};

TEST_F(AudioEngineServices, DeviceProbeServesTheEngineCheck) {
  bool changed = true;
  ASSERT_EQ(DeviceCountChanged(&changed), kAudioOk);
  EXPECT_FALSE(changed);  // the first check only records
  ASSERT_EQ(DeviceCountChanged(&changed), kAudioOk);
  EXPECT_FALSE(changed);
}

TEST_F(AudioEngineServices, EngineFilesGoThroughThePlatformLayer) {
  const std::string path = (folder_ / "voice.raw").string();
  std::ofstream(path, std::ios::binary) << "0123456789";
  AudioFileHandle file = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(OsFileOpen(path.c_str(), "rb", false, &size, &file), kAudioOk);
  EXPECT_EQ(size, 10u);
  char buffer[16] = {};
  uint32_t read = 0;
  EXPECT_EQ(OsFileSeek(file, 6), kAudioOk);
  EXPECT_EQ(OsFileRead(file, buffer, 2, &read), kAudioOk);
  EXPECT_EQ(std::string(buffer, 2), "67");
  // The position is 8 after the last read, so only 2 of the 5 bytes asked for are left: the short
  // read still delivers "89" and reports the end of file.
  EXPECT_EQ(OsFileRead(file, buffer, 5, &read), kAudioEndOfFile);
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(std::string(buffer, 2), "89");
  // Offsets count from the start, and seeking works again after the end was reached.
  EXPECT_EQ(OsFileSeek(file, 1), kAudioOk);
  EXPECT_EQ(OsFileRead(file, buffer, 3, &read), kAudioOk);
  EXPECT_EQ(std::string(buffer, 3), "123");
  EXPECT_EQ(OsFileClose(file), kAudioOk);

  const std::string missing = (folder_ / "missing.wav").string();
  EXPECT_EQ(OsFileOpen(missing.c_str(), "rb", false, &size, &file), kAudioFileNotFound);
  // `file` still held the closed handle, so a failed open must overwrite it with null.
  EXPECT_EQ(file, nullptr);
  // A folder exists but cannot be opened as a file, which gives a different error from a missing
  // path.
  EXPECT_EQ(OsFileOpen(folder_.string().c_str(), "rb", false, &size, &file), kAudioFileFailed);
  EXPECT_EQ(file, nullptr);
}

}  // namespace
}  // namespace orrery::audio_engine_services_tests
