// Sound components in stored levels: the object model with every player
// class, a sound manager in its global slot started on the engine's WAV
// writer, levels described as the content tool takes them and read object by
// object as a level load does, and the written mix read back as floats.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audio/engine/codec/CodecHarness.h"
#include "audio/engine/output/WavFileReaders.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/system/AudioSystem.h"
#include "content/ContentToolStartup.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/RuntimePlayState.h"
#include "core/transform/TransformComponent.h"
#include "physics/PhysicsLevelSupport.h"

namespace orrery::sound_test {

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

class SoundLevel : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    TransformComponent::InitializeClass();
    SetFileReferenceHooks(&physics_test::ResolveForTest, nullptr);
    wasPlaying_ = IsRuntimePlaying();
    SetRuntimePlaying(true);
    folder_ = TestFolder("sound_level");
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
  void TearDown() override {
    if (manager_ != nullptr) manager_->ShutdownEngine();
    DestroyLevel();
    SetManagerByIndex(kManagerSlotSoundSystem, nullptr);
    if (manager_ != nullptr) DestroyObjectAndFree(manager_);
    SoundSystemManager::SetOutputChoice(SoundOutputChoice{});
    SetFileReferenceHooks(nullptr, nullptr);
    SetRuntimePlaying(wasPlaying_);
    std::filesystem::remove_all(folder_);
  }
  void Load(const physics_test::LevelDescription& level, bool verify = true) {
    physics_test::LoadLevelObjects(level, verify, bytes_, objects_);
  }
  template <class T>
  T* Get(int32_t localId) {
    return dynamic_cast<T*>(FindObjectByIdLocked(physics_test::IdOf(localId)));
  }
  void DestroyLevel() {
    for (int pass = 0; pass < 2; ++pass) {
      for (ObjectBase*& object : objects_) {
        if (object == nullptr || FindObjectByIdLocked(object->GetInstanceId()) != object) continue;
        const bool entity = dynamic_cast<EntityObject*>(object) != nullptr;
        if ((pass == 0 && !entity) || pass == 1) {
          DestroyObjectAndFree(object);
          object = nullptr;
        }
      }
    }
    objects_.clear();
  }
  // Closes the engine (the writer finishes its file) and reads the mix.
  std::vector<float> FinishOutput() {
    manager_->ShutdownEngine();
    const ParsedWav w = ParseWav(output_);
    EXPECT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.channels, 2u);
    EXPECT_EQ(w.bits, 16u);
    std::vector<float> out(w.dataBytes / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      int16_t v;
      std::memcpy(&v, w.data.data() + i * 2, 2);
      out[i] = static_cast<float>(v) / 32768.0f;
    }
    return out;
  }

  std::filesystem::path folder_;
  std::string output_;
  SoundSystemManager* manager_ = nullptr;
  std::vector<uint8_t> bytes_;
  std::vector<ObjectBase*> objects_;
  bool wasPlaying_ = false;
};

}  // namespace orrery::sound_test
