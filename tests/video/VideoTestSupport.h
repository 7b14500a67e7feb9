// What the video tests share: a clock the test drives, a recording device,
// video textures made through the class factory, and the sound manager on
// the engine's WAV writer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MovieFixtures.h"
#include "audio/SoundAsset.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/codec/CodecHarness.h"
#include "audio/engine/output/WavFileReaders.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/time/RealtimeClock.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/TextureTestSupport.h"
#include "texture/video/VideoTexture.h"

namespace orrery::video_test {

// Real time as the test sets it.
class DrivenClock {
 public:
  // The record holds a pointer to this object, so the object must stay in place while its clock is
  // installed.
  DrivenClock() {
    record_.elapsedSeconds = &Read;
    record_.context = this;
    SetRealtimeClock(&record_);
  }
  ~DrivenClock() { SetRealtimeClock(nullptr); }
  void Advance(double seconds) { now_ += seconds; }
  double Now() const { return now_; }

 private:
  static double Read(void* context) { return static_cast<DrivenClock*>(context)->now_; }
  RealtimeClock record_;
  double now_ = 1000.0;
};

// Counts the frame uploads.
class VideoDevice : public texture_test::TextureRecordingDevice {
 public:
  // Only the number of calls is kept, so pixel checks have to read the texture's own frame buffer.
  void UpdateTexture2DRegion(int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t) override {
    ++regionUpdates;
  }
  size_t regionUpdates = 0;
};

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    device_ = new VideoDevice;
    SetRenderDevice(device_);
  }
  void TearDown() override {
    // Looking objects up by id skips those a test has already destroyed. This runs while the
    // render device is still set.
    for (InstanceId id : owned_) {
      if (ObjectBase* object = FindObjectByIdLocked(id)) DestroyObjectAndFree(object);
    }
    owned_.clear();
    StopSound();
    // The device is detached before it is deleted, so the engine is not left with a dangling
    // pointer.
    SetRenderDevice(nullptr);
    delete device_;
  }
  VideoTexture* MakeTexture(const char* name, const Bytes& movie) {
    VideoTexture* texture = ProduceObjectOfClass<VideoTexture>();
    EXPECT_NE(texture, nullptr);
    texture->SetName(name);
    texture->SetMovieData(movie.data(), movie.size());
    owned_.push_back(texture->GetInstanceId());
    return texture;
  }
  SoundAsset* MakeClip() {
    SoundAsset* clip = ProduceObjectOfClass<SoundAsset>();
    clip->is3D = 0;
    owned_.push_back(clip->GetInstanceId());
    return clip;
  }
  // The output choice is set before the manager starts the engine in AfterLoad. A failed assertion
  // leaves only this function, not the calling test.
  void StartSound() {
    folder_ = TestFolder("video_sound");
    output_ = (folder_ / "mix.wav").string();
    SoundOutputChoice choice;
    choice.outputType = kOutputTypeWavWriter;
    choice.driverData = output_;
    choice.initFlags = kAudioInitStreamsInUpdate;
    SoundSystemManager::SetOutputChoice(choice);
    manager_ = ProduceObjectOfClass<SoundSystemManager>();
    SetManagerByIndex(kManagerSlotSoundSystem, manager_);
    manager_->AfterLoad(0);
    ASSERT_NE(manager_->GetSystem(), nullptr);
  }
  // A test may call this itself; the cleared pointer makes the later call from TearDown return at
  // once.
  void StopSound() {
    if (manager_ == nullptr) return;
    // Clips release their sounds before the engine goes.
    for (InstanceId id : owned_) {
      if (auto* clip = dynamic_cast<SoundAsset*>(FindObjectByIdLocked(id))) clip->ReleaseSounds();
    }
    manager_->ShutdownEngine();
    SetManagerByIndex(kManagerSlotSoundSystem, nullptr);
    DestroyObjectAndFree(manager_);
    manager_ = nullptr;
    // Puts a default choice back so the next test does not inherit the WAV writer and its removed
    // folder.
    SoundOutputChoice none;
    SoundSystemManager::SetOutputChoice(none);
    std::filesystem::remove_all(folder_);
  }
  // The red byte of the buffer's pixel (x, y), picture row y from the top.
  static int32_t RedAt(const StreamingTexture& t, int32_t x, int32_t y) {
    // Buffer rows run from the bottom up, four bytes a pixel with red in byte 1. With data height
    // 32 and buffer width 49, pixel (0, 0) is in row 31, at byte (31 * 49) * 4 + 1 = 6077.
    const int32_t row = t.GetDataHeight() - 1 - y;
    return t.GetFrameBuffer()[(static_cast<int64_t>(row) * t.GetBufferWidth() + x) * 4 + 1];
  }

  VideoDevice* device_ = nullptr;
  SoundSystemManager* manager_ = nullptr;
  std::filesystem::path folder_;
  std::string output_;
  // Ids of the textures and clips made here, which TearDown destroys; tests must not free them
  // through a stale pointer.
  std::vector<InstanceId> owned_;
};

}  // namespace orrery::video_test
