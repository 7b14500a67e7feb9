// What the terrain tests share: the object model (every class of the
// player, a recording listener component among them), terrains made at run
// time, and user entities whose listener records each change flag heard.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/ObjectTransfer.h"
#include "core/objects/ProduceObject.h"
#include "gfx/gl/gles/EglWindowContext.h"
#include "render/device/GraphicsCapabilities.h"
#include "terrain/TerrainDataAsset.h"

namespace orrery::terrain_test {

// Installs the OpenGL ES devices' window for the pixel tests: one of no
// window system, so that a device opens a surfaceless pbuffer context of
// the given size. Returns the service it replaced, which the test puts
// back.
const GlesWindowService* InstallOffscreenGlesWindow(int32_t width, int32_t height);

// What a listener heard: the entity that holds it and the flag.
struct HeardChange {
  InstanceId entity;
  int32_t flags;
  // The sending terrain's grid width while the message was handled.
  int32_t widthSeen;
  // The watched terrain's detail patches whose dirty flag was set then.
  std::vector<int32_t> dirtyPatchesSeen = {};
};

inline std::vector<HeardChange>& HeardChanges() {
  static std::vector<HeardChange> heard;
  return heard;
}
// The terrain the listeners read while they handle a message (may be null).
inline TerrainDataAsset*& WatchedTerrain() {
  static TerrainDataAsset* terrain = nullptr;
  return terrain;
}

class TerrainChangeListener : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(TerrainChangeListener, ComponentBase, 179)
  ORRERY_DECLARE_TRANSFER(TerrainChangeListener)
 public:
  TerrainChangeListener(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  static void InitClass() {
    RegisterMessageHandler(kClassId, kTerrainChangedMessage, &OnTerrainChanged, kMessageArgumentInt);
  }
  static int32_t OnTerrainChanged(ObjectBase* receiver, int32_t, MessageArgument* argument) {
    auto* self = static_cast<TerrainChangeListener*>(receiver);
    TerrainDataAsset* watched = WatchedTerrain();
    std::vector<int32_t> dirty;
    if (watched != nullptr) {
      const TerrainDetailGrid& grid = watched->GetDetailGridConst();
      for (int32_t py = 0; py < grid.patchesPerSide; ++py)
        for (int32_t px = 0; px < grid.patchesPerSide; ++px)
          if (grid.IsPatchDirty(px, py)) dirty.push_back(py * grid.patchesPerSide + px);
    }
    HeardChanges().push_back(HeardChange{GetComponentEntityInstanceId(self), argument->GetInt(),
                                         watched != nullptr ? watched->GetHeightfield().GetWidth() : -1,
                                         std::move(dirty)});
    return 1;
  }
};

template <class TransferFunction>
void TerrainChangeListener::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
}

bool AddListenerClassEntry();

inline void EnsureTerrainObjectModel() {
  static bool started = false;
  if (started) return;
  started = true;
  AddListenerClassEntry();
  EnsureContentObjectModel();
  if (!GetMessageHandlerTable().ClassHandlesBit(TerrainChangeListener::kClassId, kTerrainChangedMessage.id))
    BuildMessageDispatchTable();
}

// A terrain made as scripts make one: Reset, a resolution, then awakened.
inline TerrainDataAsset* MakeTerrain(int32_t resolution, bool awaken = true) {
  auto* terrain = ProduceObjectOfClass<TerrainDataAsset>();
  terrain->Reset();
  terrain->GetHeightfield().SetResolution(resolution);
  if (awaken) terrain->AfterLoad(4);
  return terrain;
}

// An entity with one listener component.
inline EntityObject* MakeListeningEntity() {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  auto* listener = ProduceObjectOfClass<TerrainChangeListener>();
  entity->AddComponentEntry(listener);
  return entity;
}

inline void DestroyEntity(EntityObject* entity) {
  std::vector<ObjectBase*> components;
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i) components.push_back(entity->GetComponentAt(i));
  while (entity->GetComponentCount() > 0) entity->RemoveComponentAt(0);
  for (ObjectBase* component : components) DestroyObjectAndFree(component);
  DestroyObjectAndFree(entity);
}

class TerrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureTerrainObjectModel();
    HeardChanges().clear();
    WatchedTerrain() = nullptr;
    savedCaps_ = GetGraphicsCapabilities();
  }
  void TearDown() override {
    WatchedTerrain() = nullptr;
    for (ObjectBase* object : owned_) DestroyObjectAndFree(object);
    for (EntityObject* entity : entities_) DestroyEntity(entity);
    // A device made by a test fills the capabilities and leaves them when it
    // goes: later tests in this process see the ones from before.
    GetGraphicsCapabilities() = savedCaps_;
  }
  TerrainDataAsset* Terrain(int32_t resolution) {
    TerrainDataAsset* terrain = MakeTerrain(resolution);
    owned_.push_back(terrain);
    return terrain;
  }
  EntityObject* Listener() {
    EntityObject* entity = MakeListeningEntity();
    entities_.push_back(entity);
    return entity;
  }
  std::vector<ObjectBase*> owned_;
  std::vector<EntityObject*> entities_;
  GraphicsCapabilities savedCaps_;
};

}  // namespace orrery::terrain_test
