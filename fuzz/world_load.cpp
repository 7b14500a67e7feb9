// The whole object world on arbitrary content: the first byte of the input
// chooses the file the rest becomes (even: the global-managers file, odd: the
// first content file) of a small data folder whose other file is a sound
// one; then the player's own start-up pieces run on it: content start-up
// (the object store, the early managers), engine start-up on the null device
// (every global manager), the first content load (read through the object
// store, integrated, repaired and awoken), a few frames, and the teardown of
// every object and of the store. The core
// runtime and the device start once per process; everything the content made
// goes with each input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "HostileContent.h"
#include "app/ApplicationMain.h"
#include "app/levels/BackgroundLoader.h"
#include "app/levels/ContentLoadOperation.h"
#include "app/FrameTick.h"
#include "app/levels/LevelLoadState.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/time/FrameTimeManager.h"
#include "objectstore/ContentIntegration.h"
#include "objectstore/ObjectStoreManager.h"
#include "app/settings/QualityLevelManager.h"
#include "app/settings/SettingsManagerNames.h"
#include "objectstore/ObjectWorldStartup.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/RuntimePlayState.h"
#include "objectstore/ObjectWorldNames.h"
#include "objectstore/ObjectWorldShutdown.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "render/device/RenderDeviceFrontEnd.h"

using namespace orrery;

namespace {

constexpr int kFramesPerInput = 3;

struct WorldFolder {
  std::string path;
  std::vector<uint8_t> managers;  // the sound global-managers file
  std::vector<uint8_t> content;   // the sound first content file
};

WorldFolder& Folder() {
  static WorldFolder folder;
  return folder;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  if (size != 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

bool Start() {
  // Every damaged file is reported; the reports are not the point here.
  std::freopen("/dev/null", "w", stdout);
  WorldFolder& folder = Folder();
  // In memory where the system offers it: every input writes its files, and
  // the per-user settings (kept here too, away from the user's own) are
  // written with a flush at the first frame.
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
  folder.path = (base / ("orrery-world-fuzz-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(folder.path + "/user");
  for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    ::setenv(variable, (folder.path + "/user").c_str(), 1);
  InstallStartupServices();
  ForceRendererKind(kRendererNull);
  // The player's core runtime first (once per process); the content tool
  // then builds the sound files with the player's classes.
  CoreRuntimeInit();
  folder.managers = hostile::Build(nlohmann::ordered_json::array(
      {hostile::Entity(200, "Root", {{4, 201}}), hostile::Transform(201, 200, 0, {211}),
       hostile::Entity(210, "Child", {{4, 211}}), hostile::Transform(211, 210, 201, {})}));
  LabeledString error;
  BuildObjectStoreBytesFromText(
      R"({"objects": [{"localId": 1, "class": "PreloadListAsset", "fields": {"name": "preload"}}]})",
      ContentBuildOverrides{}, folder.content, error);
  return !folder.managers.empty();
}

// The first content load as LoadFirstLevel and its load operation do it,
// with the operation's reading done here instead of on the loader's thread
// (whose start, polls and stop would cost more than the load of a small
// file): the preload list's file and then the scene through the object
// store, the first content's integration, the clock reset.
void LoadFirstContentHere() {
  ClearKeptAcrossLevelLoads();
  SetCurrentLevelIndex(0);
  {
    LoadedObjectQueue empty;
    RebindManagerTable(empty);
    empty.Release();
  }
  ObjectStoreManager* store = GetObjectStoreManager();
  const LabeledString scene(kGlobalManagersFileName);
  std::vector<int32_t> sceneIds = CollectContentObjectIds(scene, kContentLoadFirstContent);
  store->LoadFileObjects(LabeledString(kFirstContentFileName), nullptr, nullptr, -1, false, nullptr);
  store->IntegratePendingObjects();
  LoadedObjectQueue loaded;
  store->Lock();
  store->LoadFileObjects(scene, sceneIds.data(), nullptr, static_cast<int32_t>(sceneIds.size()), true, nullptr);
  store->MovePendingToQueue(loaded);
  store->Unlock();
  IntegrateFirstContent(loaded);
  loaded.Release();
  if (FrameTimeManager* time = GetFrameTimeManager()) time->ResetTime();
}

void RunWorld() {
  const LabeledString dataFolder(std::string_view(Folder().path));
  // A refused start-up may have made the store and some managers already:
  // the teardown below runs whatever happened, so every input starts from
  // nothing.
  if (ContentStartup(dataFolder, dataFolder) && EngineStartup(0)) {
    // Frames as fast as they go: no vertical sync, no target rate.
    if (QualityLevelManager* levels = GetQualityLevels()) levels->SetVSyncCount(0);
    SetTargetFrameRate(-1);
    SetRuntimePlaying(true);
    LoadFirstContentHere();
    // The content's quality level was applied again as it loaded.
    if (QualityLevelManager* levels = GetQualityLevels()) levels->SetVSyncCount(0);
    for (int frame = 0; frame < kFramesPerInput; ++frame) FrameTick(true);
  }
  // The quit sequence without the class tables' clean-up (they serve the
  // next input): the loader, every object, the manager slots, the store.
  DestroyBackgroundLoader();
  DestroyAllObjects();
  for (int32_t slot = 0; slot < kManagerSlotCount; ++slot) SetManagerByIndex(slot, nullptr);
  if (GetObjectStoreManager() != nullptr) DestroyObjectStore();
  SetRuntimePlaying(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  if (!started || size == 0) return 0;
  WorldFolder& folder = Folder();
  const bool asManagers = (data[0] & 1) == 0;
  const std::string managersPath = folder.path + "/" + kGlobalManagersFileName;
  const std::string contentPath = folder.path + "/" + kFirstContentFileName;
  if (asManagers) {
    WriteFile(managersPath, data + 1, size - 1);
    WriteFile(contentPath, folder.content.data(), folder.content.size());
  } else {
    WriteFile(managersPath, folder.managers.data(), folder.managers.size());
    WriteFile(contentPath, data + 1, size - 1);
  }
  RunWorld();
  // Every input must leave nothing behind for the next.
  if (GetObjectStoreManager() != nullptr || GetManagerByIndex(kManagerSlotAppSettings) != nullptr) __builtin_trap();
  return 0;
}
