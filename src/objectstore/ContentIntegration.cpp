/*
 * Turns the queue of a finished load into live objects in a fixed order: register, rebind the
 * managers when the load replaces the scene, close the file, awake. The additive path leaves the
 * managers alone and goes through the same queue again at the end to merge lightmaps. Other engine
 * systems are reached through a table of hooks, each tested for null first, so an absent hook
 * skips its step. Clearing a level works from instance ids and manager slots looked up afresh,
 * because destroying one object can take others with it.
 */
#include "objectstore/ContentIntegration.h"

#include <vector>

#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/TimerScheduler.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/LoadedObjectAwakening.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/ObjectStoreManager.h"
#include "objectstore/ObjectWorldHooks.h"
#include "objectstore/ObjectWorldNames.h"
#include "objectstore/ObjectWorldStartup.h"
#include "objectstore/UnusedObjects.h"
#include "objectstore/content/BuiltinResources.h"

namespace orrery {

// Script behaviours hear it by their method of this name: their class's
// default handler answers only messages that carry its flag.
MessageIdentifier kLightmapIndicesOffsetMessage("OnLightmapIndicesOffset", kMessageFlagDefaultHandler,
                                                kMessageArgumentInt);

namespace {

// The scheduled calls that run after a content load.
constexpr int32_t kTimerStageAfterContentLoad = 16;

// Indexed by the mode number, so the order is the mapping; the bound of 3 in LightmapModeName has
// to follow the table's length.
constexpr const char* kLightmapModeNames[] = {"single lightmaps", "dual lightmaps", "directional lightmaps"};

const char* LightmapModeName(int32_t mode) {
  return mode >= 0 && mode < 3 ? kLightmapModeNames[mode] : "unknown lightmaps";
}

// Tests the object's own flag only; HasKeptAncestor covers a flag set higher up in the hierarchy.
bool IsKept(const ObjectBase& object) { return object.HasAnyObjectFlags(kKeepOnLevelLoadFlag); }

// Destroys the per-level managers that the table points at.
void DestroyLevelManagers() {
  // Each slot is read just before its use, so no manager pointer is held across a destruction.
  for (int32_t slot = 0; slot < kManagerSlotCount; ++slot) {
    ManagerBase* manager = GetManagerByIndex(slot);
    if (manager != nullptr && IsClassDerivedFrom(manager->GetClassId(), kLevelManagerBaseClassId))
      DestroyObjectNow(manager, false);
  }
}

void CloseUnlessOpenedExplicitly(const LabeledString& path) {
  ObjectStoreManager* store = GetObjectStoreManager();
  // A file that the store reports as loaded stays open.
  if (store != nullptr && !store->IsFileLoaded(path)) store->CloseFile(path);
}

// Physics AfterLoad(0), the scheduled calls of stage 16, the quality level
// again: the last steps of every scene-replacing integration.
void FinishSceneIntegration() {
  const ObjectWorldHooks& hooks = GetObjectWorldHooks();
  // Each system is optional: when one is null its step is skipped and the later ones still run.
  if (ManagerBase* physics = GetManagerByIndex(kManagerSlotPhysics)) physics->AfterLoad(kAfterLoadDefault);
  if (TimerScheduler* timers = GetTimerScheduler()) timers->Fire(kTimerStageAfterContentLoad);
  if (hooks.reapplyQualityLevel != nullptr) hooks.reapplyQualityLevel();
}

ComponentBase* TransformOf(EntityObject& entity) { return entity.FindComponentExactClass(kTransformClassId); }

// Null for an entity whose transform has no parent, which DestroySceneObjects takes as the sign of
// a root.
EntityObject* ParentEntityOf(EntityObject& entity) {
  auto* transform = ObjectCast<TransformComponent>(TransformOf(entity));
  TransformComponent* parent = transform != nullptr ? transform->GetParent() : nullptr;
  return parent != nullptr ? parent->GetEntity() : nullptr;
}

// Whether an entity above this one carries the keep flag: a kept hierarchy
// stays whole even where its children were not marked themselves.
bool HasKeptAncestor(EntityObject& entity) {
  int32_t depth = 0;
  // The walk starts at the parent, so the entity's own flag does not count. The depth limit ends
  // the loop should the parent links ever form a ring; the answer is then false.
  for (EntityObject* parent = ParentEntityOf(entity); parent != nullptr && depth < 100000;
       parent = ParentEntityOf(*parent), ++depth) {
    if (IsKept(*parent)) return true;
  }
  return false;
}

}  // namespace

void IntegrateFirstContent(LoadedObjectQueue& queue) {
  const ObjectWorldHooks& hooks = GetObjectWorldHooks();
  if (hooks.resetAllInputState != nullptr) hooks.resetAllInputState();
  // Has to come before the rebinding: run afterwards, the sweep through the table would destroy
  // the level managers this load has just brought.
  DestroyLevelManagers();
  RegisterQueuedObjects(queue);
  // Rebinding precedes awaking, so that an object asking for a manager by slot while it wakes gets
  // the rebound one.
  RebindManagerTable(queue);
  CloseUnlessOpenedExplicitly(kGlobalManagersFileName);
  AwakeQueuedObjects(queue);
  FinishSceneIntegration();
}

// The old level managers are not destroyed here because DestroySceneObjects does that before the
// load. FinishSceneIntegration is reached through PostLevelLoadCleanup, so calling it here as well
// would run the scheduled calls twice.
void IntegrateLevelContent(const LabeledString& path, LoadedObjectQueue& queue) {
  const ObjectWorldHooks& hooks = GetObjectWorldHooks();
  if (hooks.resetAllInputState != nullptr) hooks.resetAllInputState();
  RegisterQueuedObjects(queue);
  RebindManagerTable(queue);
  CloseUnlessOpenedExplicitly(path);
  AwakeQueuedObjects(queue);
  PostLevelLoadCleanup();
}

// Without rebinding, the lightmap slot still holds the current set, and the loaded set can be
// found only through the queue. MergeAdditiveLightmaps relies on this to tell the two apart.
void IntegrateAdditiveContent(const LabeledString& path, LoadedObjectQueue& queue) {
  RegisterQueuedObjects(queue);
  CloseUnlessOpenedExplicitly(path);
  AwakeQueuedObjects(queue);
  MergeAdditiveLightmaps(queue);
}

void PostLevelLoadCleanup() {
  const ObjectWorldHooks& hooks = GetObjectWorldHooks();
  UnloadUnusedObjects(true);
  if (hooks.clearTextLayoutCache != nullptr) hooks.clearTextLayoutCache();
  if (hooks.releaseAllRenderTargetTextures != nullptr) hooks.releaseAllRenderTargetTextures();
  if (hooks.forgetDeviceCachedState != nullptr) hooks.forgetDeviceCachedState();
  if (hooks.collectScriptGarbage != nullptr) hooks.collectScriptGarbage();
  if (hooks.runParticlePostLoad != nullptr) hooks.runParticlePostLoad();
  if (hooks.updatePendingRenderers != nullptr) hooks.updatePendingRenderers();
  // Comes last, so that physics and the scheduled calls run after the caches have been reset.
  FinishSceneIntegration();
}

void DestroySceneObjects() {
  const ObjectWorldHooks& hooks = GetObjectWorldHooks();
  if (hooks.clearAllCullResults != nullptr) hooks.clearAllCullResults();
  // Ids are kept instead of pointers: destroying a root also destroys its children, whose pointers
  // would then dangle, while a lookup by id gives null for them.
  std::vector<InstanceId> ids;
  {
    std::vector<ObjectBase*> entities;
    FindObjectsOfClass(kEntityClassId, &entities, true);
    for (ObjectBase* entity : entities)
      if (!entity->IsPersistent() && !IsKept(*entity)) ids.push_back(entity->GetInstanceId());
  }
  // Roots first: their hierarchies go with them.
  for (InstanceId id : ids) {
    auto* entity = ObjectCast<EntityObject>(FindObjectByIdLocked(id));
    if (entity != nullptr && ParentEntityOf(*entity) == nullptr) DestroyObjectNow(entity, false);
  }
  // Handles what still has a parent. With a kept root A and an unmarked child B, B is in the list,
  // the first pass skips it as no root, and this pass spares it because of A's flag. An unmarked
  // child of a persistent, unmarked parent is destroyed here.
  for (InstanceId id : ids) {
    auto* entity = ObjectCast<EntityObject>(FindObjectByIdLocked(id));
    if (entity != nullptr && !HasKeptAncestor(*entity)) DestroyObjectNow(entity, false);
  }
  // The managers go after the entities, which can therefore still reach them while being
  // destroyed.
  DestroyLevelManagers();
  if (hooks.notifyPhysicsLevelChange != nullptr) hooks.notifyPhysicsLevelChange();
}

void MergeAdditiveLightmaps(LoadedObjectQueue& queue) {
  const ObjectWorldHooks& hooks = GetObjectWorldHooks();
  ObjectBase* loaded = nullptr;
  for (const LoadedObjectEntry& entry : queue.Group(0)) {
    ObjectBase* object = FindObjectByIdLocked(entry.instanceId);
    if (object != nullptr && IsClassDerivedFrom(object->GetClassId(), kLightmapSetManagerClassId)) {
      loaded = object;
      break;
    }
  }
  if (loaded == nullptr) return;
  ObjectBase* current = GetManagerByIndex(kManagerSlotLightmaps);
  // Without the hook the count is 0: nothing is merged, but the loaded set is still destroyed
  // below.
  const int32_t entries = hooks.getLightmapEntryCount != nullptr ? hooks.getLightmapEntryCount(loaded) : 0;
  if (entries > 0 && current != nullptr && current != loaded) {
    if (hooks.getLightmapMode != nullptr) {
      const int32_t loadedMode = hooks.getLightmapMode(loaded);
      const int32_t currentMode = hooks.getLightmapMode(current);
      // Differing modes only cause a warning; the merge goes ahead.
      if (loadedMode != currentMode) {
        ReportErrorString(FormatString("The additively loaded level uses %s, the current level %s",
                                       LightmapModeName(loadedMode), LightmapModeName(currentMode)),
                          0, __FILE__, __LINE__, kReportWarning);
      }
    }
    // Must run before the append, since the offset is the current set's entry count. With 3
    // current and 2 loaded entries, a loaded renderer's index 1 becomes 4, the place its entry
    // takes in the joined list 0 to 4. After the append the count would be 5 and the index 6, past
    // the end.
    OffsetLightmapIndices(queue);
    if (hooks.appendLightmaps != nullptr) hooks.appendLightmaps(current, loaded);
  }
  // The comparison protects a set that already occupies the manager slot.
  if (loaded != current) DestroyObjectNow(loaded, false);
}

void OffsetLightmapIndices(LoadedObjectQueue& queue) {
  const ObjectWorldHooks& hooks = GetObjectWorldHooks();
  ObjectBase* current = GetManagerByIndex(kManagerSlotLightmaps);
  if (current == nullptr || hooks.getLightmapEntryCount == nullptr) return;
  const int32_t offset = hooks.getLightmapEntryCount(current);
  // With no current entries the loaded indices are already right, so no behaviour is messaged
  // either.
  if (offset == 0) return;
  if (hooks.getRendererLightmapIndex != nullptr && hooks.setRendererLightmapIndex != nullptr) {
    for (const LoadedObjectEntry& entry : queue.Group(3)) {
      ObjectBase* object = FindObjectByIdLocked(entry.instanceId);
      if (object == nullptr || !IsClassDerivedFrom(object->GetClassId(), kRendererBaseClassId)) continue;
      const int32_t index = hooks.getRendererLightmapIndex(object);
      // These two values are markers, not positions; adding the offset would turn them into
      // ordinary indices.
      if (index == kNoLightmapIndex || index == kRealtimeLightmapIndex) continue;
      hooks.setRendererLightmapIndex(object, index + offset);
    }
  }
  ObjectBase* script = GetBuiltinResources().Find(kScriptAssetClassId, kLightmapAwareScriptName);
  if (script == nullptr || hooks.getBehaviourScript == nullptr) return;
  for (const LoadedObjectEntry& entry : queue.Group(5)) {
    ObjectBase* behaviour = FindObjectByIdLocked(entry.instanceId);
    // Compared by identity, so a behaviour using a different script object of the same name is not
    // told.
    if (behaviour == nullptr || hooks.getBehaviourScript(behaviour) != script) continue;
    // Made anew for each behaviour, because the dispatch receives it by pointer.
    MessageArgument argument = MessageArgument::Int(offset);
    DispatchMessageToObject(behaviour, kLightmapIndicesOffsetMessage, &argument);
  }
}

}  // namespace orrery
