/*
 * Runs a mark and sweep over the live objects. SurveyLiveObjects clears the marks and gathers the
 * roots; Scan then works off a stack, where TransferRemap of each popped object hands the ids it
 * refers to back to MarkObjectForUnusedScan, which pushes what is not queued yet.
 * UnloadUnusedObjects scans a second time from objects held by scripts, then sweeps entities,
 * ownerless script behaviours, behaviours to be read again and finally the rest. The marks carry
 * the results from one phase to the next, and gWorkStack ties the callback to the running scan.
 */
#include "objectstore/UnusedObjects.h"

#include <chrono>
#include <set>

#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ObjectBase.h"
#include "core/text/FormatString.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/ObjectStoreManager.h"
#include "objectstore/SceneScriptHooks.h"
#include "core/archive/ReferenceRemapper.h"

namespace orrery {

namespace {

constexpr int32_t kBundleAssetClassId = 142;
constexpr int32_t kScriptBehaviourClassId = 114;
// The archive flags of the scan's remapper.
constexpr uint32_t kUnusedScanArchiveFlags = 0x2002000;

// The marks live in bits 4-11 of the object-flag word; ObjectBase keeps
// them as a byte shifted down by 4.
bool HasMark(const ObjectBase* object, uint32_t mark) {
  // The shift turns a flag-word mark into its bit of the byte, so 0x20 is tested as 0x02. For
  // combined marks one set bit is enough.
  return (static_cast<uint32_t>(object->GetObjectMarks()) & (mark >> 4)) != 0;
}
void AddMark(ObjectBase* object, uint32_t mark) {
  object->SetObjectMarks(static_cast<uint8_t>(object->GetObjectMarks() | (mark >> 4)));
}

bool IsEntity(const ObjectBase* object) { return IsClassDerivedFrom(object->GetClassId(), kEntityClassId); }
bool IsKept(const ObjectBase* object) { return object->HasAnyObjectFlags(kKeepOnLevelLoad); }
bool IsBoundToScript(const ObjectBase* object) { return object->GetScriptHandle() != 0; }

// The work stack of the scan that is running (main thread only).
std::vector<ObjectBase*>* gWorkStack = nullptr;

class ScanFunctor final : public ReferenceRemapFunctor {
 public:
  // Hands the id back unchanged, so the transfer only visits the references and rewrites none of
  // them.
  InstanceId Remap(InstanceId id, uint32_t flags) override {
    (void)flags;
    MarkObjectForUnusedScan(id);
    return id;
  }
};

// The queued mark is set on the first visit, so cycles and objects named from several places are
// pushed once.
void MarkObject(ObjectBase* object) {
  if (object == nullptr || HasMark(object, kMarkQueued)) return;
  // A leaf has no references to follow and counts as reached at once, without a transfer.
  if (object->IsReferenceLeaf()) {
    AddMark(object, kMarkQueued | kMarkReached);
    return;
  }
  AddMark(object, kMarkQueued);
  if (gWorkStack != nullptr) gWorkStack->push_back(object);
}

// Marks add up over calls: a second scan follows only what the first one left unqueued. With
// entityComponentsToo, non-persistent entities are expanded here instead of being transferred.
void Scan(const std::vector<ObjectBase*>& roots, bool entityComponentsToo) {
  std::vector<ObjectBase*> stack;
  // The outer stack is put back at the end, so the pointer never outlives the local vector it
  // names.
  std::vector<ObjectBase*>* previous = gWorkStack;
  gWorkStack = &stack;
  for (ObjectBase* root : roots) {
    if (root == nullptr) continue;
    if (entityComponentsToo && IsEntity(root) && !root->IsPersistent()) {
      AddMark(root, kMarkQueued | kMarkReached);
      auto* entity = ObjectCast<EntityObject>(root);
      for (int32_t i = 0; i < entity->GetComponentCount(); ++i) {
        ComponentBase* component = entity->GetComponentAt(i);
        if (component == nullptr) continue;
        // The transform's references are the hierarchy, whose entities are
        // roots of their own.
        if (component->GetClassId() == kTransformClassId) {
          AddMark(component, kMarkQueued | kMarkReached);
        } else {
          MarkObject(component);
        }
      }
      continue;
    }
    MarkObject(root);
  }
  ScanFunctor functor;
  ReferenceRemapper remapper(kUnusedScanArchiveFlags, false);
  remapper.SetFunctor(&functor);
  while (!stack.empty()) {
    ObjectBase* current = stack.back();
    stack.pop_back();
    current->TransferRemap(remapper);
    // Reached is set only after the transfer; until then the queued mark keeps a reference to
    // itself from pushing the object again.
    AddMark(current, kMarkQueued | kMarkReached);
  }
  gWorkStack = previous;
}

struct LiveObjectSurvey {
  std::vector<ObjectBase*> roots;
  std::vector<ObjectBase*> entities;
  std::vector<ObjectBase*> scriptBound;
};

// One pass over the live objects: marks cleared, roots, entities and objects
// bound to script objects listed; then the managers.
LiveObjectSurvey SurveyLiveObjects(size_t& liveCount) {
  LiveObjectSurvey survey;
  std::vector<ObjectBase*> objects;
  FindObjectsOfClass(kObjectBaseClassId, &objects, true);
  liveCount = objects.size();
  for (ObjectBase* object : objects) {
    object->SetObjectMarks(0);
    if (IsEntity(object)) {
      survey.entities.push_back(object);
      // A persistent entity is a root only when it is kept. Otherwise some reference has to lead
      // to it, or it is destroyed below.
      if (!object->IsPersistent() || IsKept(object)) survey.roots.push_back(object);
    } else if (object->GetClassId() == kBundleAssetClassId || IsKept(object)) {
      survey.roots.push_back(object);
    }
    if (IsBoundToScript(object)) survey.scriptBound.push_back(object);
  }
  for (int32_t slot = 0; slot < kManagerSlotCount; ++slot)
    if (ManagerBase* manager = GetManagerByIndex(slot)) survey.roots.push_back(manager);
  return survey;
}

bool IsMarkedScriptBehaviour(const ObjectBase* object) {
  return object->GetClassId() == kScriptBehaviourClassId && HasMark(object, kMarkReached);
}

}  // namespace

void MarkObjectForUnusedScan(InstanceId id) {
  if (id == 0) return;
  MarkObject(FindObjectByIdLocked(id));
}

UnloadUnusedResult UnloadUnusedObjects(bool keepScriptHeld) {
  const auto start = std::chrono::steady_clock::now();
  size_t liveBefore = 0;
  LiveObjectSurvey survey = SurveyLiveObjects(liveBefore);
  Scan(survey.roots, true);

  // Objects only the script runtime holds: weak references, a collection,
  // and the survivors become roots when asked.
  const SceneScriptHooks& scripts = GetSceneScriptHooks();
  // Marked script behaviours keep their strong reference. All other bound objects, marked ones of
  // other classes included, leave it to the collection whether their script object survives.
  for (ObjectBase* object : survey.scriptBound)
    if (!IsMarkedScriptBehaviour(object)) object->MakeScriptReferenceWeak();
  if (scripts.collectGarbage != nullptr) scripts.collectGarbage();
  std::vector<ObjectBase*> scriptRoots;
  for (ObjectBase* object : survey.scriptBound) {
    // The same test as before the collection, so the references made weak are the ones made strong
    // again.
    if (IsMarkedScriptBehaviour(object)) continue;
    const bool alive = object->MakeScriptReferenceStrong();
    // Objects the first scan queued need no second visit. Without keepScriptHeld, a surviving
    // script object does not save its object.
    if (alive && keepScriptHeld && !HasMark(object, kMarkQueued)) scriptRoots.push_back(object);
    // The behaviour may still be reached by the second scan or have an owner; this mark then tells
    // the sweep to read it again.
    if (!alive && object->GetClassId() == kScriptBehaviourClassId) AddMark(object, kMarkScriptLost);
  }
  Scan(scriptRoots, false);

  // The entities about to go stop the calls other threads make into their
  // components before the locks are taken (such a call may wait for the
  // table). Only this thread destroys, so the survey's pointers still hold.
  for (ObjectBase* entity : survey.entities) {
    if (HasMark(entity, kMarkReached)) continue;
    if (FindObjectByIdLocked(entity->GetInstanceId()) != entity) continue;
    StopCallsFromOtherThreadsOfEntity(ObjectCast<EntityObject>(entity));
  }

  // The store lock is taken before the table lock and released after it; both stay held for the
  // whole sweep.
  ObjectStoreManager* store = GetObjectStoreManager();
  if (store != nullptr) store->Lock();
  LockInstanceIdTable();

  // Pointers of the entities freed here: a component that names one of them
  // as its owner (without being listed by it) must not follow the pointer.
  std::set<const ObjectBase*> freedEntities;
  for (ObjectBase* entity : survey.entities) {
    const InstanceId id = entity->GetInstanceId();
    if (FindObjectByIdLocked(id) != entity || HasMark(entity, kMarkReached)) continue;
    freedEntities.insert(entity);
    DestroyEntityRaw(ObjectCast<EntityObject>(entity));
  }
  // Peek yields the owner's address for comparison with the freed set; GetEntity is called only
  // when the address is not in it. Objects that are no components have no owner.
  auto ownerOf = [&](ObjectBase* object) -> EntityObject* {
    auto* component = ObjectCast<ComponentBase>(object);
    if (component == nullptr) return nullptr;
    ObjectBase* peeked = component->OwnerReference().Peek();
    if (peeked != nullptr && freedEntities.count(peeked) != 0) return nullptr;
    return component->GetEntity();
  };

  std::vector<InstanceId> rereadIds;
  std::vector<InstanceId> orphanIds;
  std::vector<InstanceId> unusedIds;
  std::vector<ObjectBase*> remaining;
  // Listed afresh, because destroying the entities has changed the set of live objects.
  FindObjectsOfClass(kObjectBaseClassId, &remaining, true);
  for (ObjectBase* object : remaining) {
    const bool reached = HasMark(object, kMarkReached);
    if (object->GetClassId() == kScriptBehaviourClassId) {
      auto* behaviour = ObjectCast<ComponentBase>(object);
      EntityObject* owner = ownerOf(object);
      // An owner or a reached mark is enough to keep a script behaviour, so an unmarked one with a
      // living owner stays. One with neither is an orphan.
      if (owner != nullptr || reached) {
        if (HasMark(object, kMarkScriptLost)) {
          if (owner != nullptr && scripts.rebindScriptObject != nullptr) scripts.rebindScriptObject(behaviour);
          rereadIds.push_back(object->GetInstanceId());
        }
      } else {
        orphanIds.push_back(object->GetInstanceId());
      }
      continue;
    }
    if (reached) continue;
    if (IsEntity(object)) {
      // Unmarked entities were dealt with above, so one found here is reported and left alive.
      ReportErrorString(FormatString("The entity \"%s\" was left unmarked by the unused-object scan",
                                     object->GetName()),
                        0, __FILE__, __LINE__, kReportError, object->GetInstanceId());
      continue;
    }
    unusedIds.push_back(object->GetInstanceId());
  }

  // The lists hold ids, not pointers: one deletion may take other listed objects along, and the
  // lookup then gives null.
  for (InstanceId id : orphanIds) {
    ObjectBase* object = FindObjectByIdLocked(id);
    if (object == nullptr) continue;
    // A destroy callback that returns false keeps the object from being deleted here.
    if (scripts.runDestroyCallbacks == nullptr || scripts.runDestroyCallbacks(ObjectCast<ComponentBase>(object)))
      DestroyObjectUnlocked(object);
  }
  for (InstanceId id : rereadIds) {
    ObjectBase* object = FindObjectByIdLocked(id);
    if (object == nullptr) continue;
    // A behaviour that was reached but has no owner is deleted rather than read again. The owner
    // is looked up anew because the orphans have been destroyed since.
    if (ownerOf(object) == nullptr) {
      DestroyObjectUnlocked(object);
    } else if (store != nullptr) {
      // Reading it again also gives it a new script object.
      store->RereadObject(object);
    }
  }
  for (InstanceId id : unusedIds) {
    ObjectBase* object = FindObjectByIdLocked(id);
    // Marks and keep flag are read again at the moment of deletion, after the callbacks and
    // rereads have run.
    if (object == nullptr || HasMark(object, kMarkReached) || IsKept(object)) continue;
    DestroyObjectUnlocked(object);
  }

  if (store != nullptr) store->CloseUnusedFiles();
  UnlockInstanceIdTable();
  if (store != nullptr) store->Unlock();

  UnloadUnusedResult result;
  const size_t liveAfter = static_cast<size_t>(FindObjectsOfClass(kObjectBaseClassId, nullptr, false));
  result.alive = static_cast<int32_t>(liveAfter);
  // The net change in the number of objects, held at 0 so the unsigned difference cannot wrap: 100
  // before and 90 after give 10, while 100 and 103 give 0.
  result.unloaded = liveBefore > liveAfter ? static_cast<int32_t>(liveBefore - liveAfter) : 0;
  result.milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  LogPrintf("Unloaded %d unused objects; %d objects remain (%.3f ms)\n", result.unloaded, result.alive,
            result.milliseconds);
  return result;
}

}  // namespace orrery
