// The sound system of a sound script runtime test: a fresh folder of its own
// for the wave writer's mix, the engine started with the writer or with a
// silent output that mixes on its own clock, and everything taken down
// again (the folder with it).
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "audio/SoundSystemManager.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "objectstore/ObjectDestruction.h"

namespace orrery::test {

class TestSoundOutput {
 public:
  // A fresh folder per run, never one shared with runs in other checkouts.
  void MakeFolder(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    output = (folder / "mix.wav").string();
  }
  void Start(bool writer) {
    SoundOutputChoice choice;
    if (writer) {
      choice.outputType = kOutputTypeWavWriter;
      choice.driverData = output;
      choice.initFlags = kAudioInitStreamsInUpdate;
    } else {
      // Its own threads mix (and read streams), at the pace of a clock.
      choice.outputType = kOutputTypeClockedSilent;
    }
    SoundSystemManager::SetOutputChoice(choice);
    manager = ProduceObjectOfClass<SoundSystemManager>();
    SetManagerByIndex(kManagerSlotSoundSystem, manager);
    manager->AfterLoad(0);
    ASSERT_NE(manager->GetSystem(), nullptr);
  }
  void Stop() {
    if (manager != nullptr) {
      manager->ShutdownEngine();
      SetManagerByIndex(kManagerSlotSoundSystem, nullptr);
      DestroyObjectNow(manager, false);
      manager = nullptr;
    }
    SoundSystemManager::SetOutputChoice(SoundOutputChoice{});
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  std::filesystem::path folder;
  std::string output;
  SoundSystemManager* manager = nullptr;
};

}  // namespace orrery::test
