/*
 * Brings the object model up in stages and fills the table of manager slots. Class registration in
 * CoreRuntimeInit comes first, because the expected class ids that the later functions compare
 * against belong to that set-up. PreloadEarlyManagers then fills a few slots from the file before
 * a graphics device exists, and LoadGlobalManagers goes over the whole global range after it. Both
 * end up in the same table, which ValidateManagerTable and RebindManagerTable rebuild from the
 * live objects rather than from the file. Loading functions report failure as non-empty text, and
 * a slot whose expected class is -1 gets no manager.
 */
#include "objectstore/ObjectWorldStartup.h"

#include <map>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/ClassList.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/NameLists.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "core/threads/JobQueue.h"
#include "core/threads/PlatformThread.h"
#include "core/threads/ThreadIds.h"
#include "objectstore/LoadedObjectAwakening.h"
#include "objectstore/ObjectStoreManager.h"
#include "objectstore/ObjectWorldHooks.h"
#include "objectstore/content/BuiltinResources.h"

namespace orrery {

namespace {

// Set at the start of CoreRuntimeInit, so a call made from inside one of its hooks returns at once
// instead of registering the classes twice.
bool gCoreRuntimeInitialized = false;
// Set only at the end of GraphicsStartup, so a failed device creation leaves it false and the next
// call starts over.
bool gGraphicsStarted = false;

// The slots that exist before the graphics device, in loading order.
constexpr int32_t kEarlyManagerSlots[] = {kManagerSlotAppSettings, kManagerSlotInputAxes, kManagerSlotBuildList,
                                          kManagerSlotCameras, kManagerSlotQualityLevels};

// The duplicate-manager report: this text, then the class name.
constexpr const char* kDuplicateManagerText = "More than one manager exists of class ";

// Class name for error texts: from the class registry when the slot has an expected class, else
// the slot's own name from the manager table.
const char* SlotClassName(int32_t slot) {
  const int32_t expected = GetManagerTable().expectedClassIds[slot];
  return expected != -1 ? GetClassNameById(expected).CStr() : GetManagerSlotClassName(slot);
}

// The object as the manager of the slot, or null when it is none of the
// slot's class.
ManagerBase* AsSlotManager(ObjectBase* object, int32_t slot) {
  if (object == nullptr) return nullptr;
  const int32_t expected = GetManagerTable().expectedClassIds[slot];
  if (expected == -1 || !IsClassDerivedFrom(object->GetClassId(), expected)) return nullptr;
  return dynamic_cast<ManagerBase*>(object);
}

}  // namespace

bool CoreRuntimeInit() {
  if (gCoreRuntimeInitialized) return true;
  gCoreRuntimeInitialized = true;
  GetMemoryManager().ThreadInitialize(kMainThreadTempAllocatorSize);
  SetMainThreadId(GetCurrentThreadId());
  const ObjectWorldHooks& hooks = GetObjectWorldHooks();
  if (hooks.createDisplayManager != nullptr) hooks.createDisplayManager();
  // Registration and the tables built from it have to precede RunClassInitHooks below, which works
  // through the registered classes.
  RegisterAllClasses();
  BuildObjectModelTables();
  if (hooks.initializeTextureAndGuiTables != nullptr) hooks.initializeTextureAndGuiTables();
  RunClassInitHooks();
  return true;
}

bool IsCoreRuntimeInitialized() { return gCoreRuntimeInitialized; }

bool GraphicsStartup(int32_t reserved) {
  (void)reserved;
  if (gGraphicsStarted) return true;
  const ObjectWorldHooks& hooks = GetObjectWorldHooks();
  LogPrintf("Starting graphics: %s\n", hooks.getVersionText != nullptr ? hooks.getVersionText() : "Orrery player");
  // A missing device service is reported here; a service that fails returns false below without a
  // report from this function. Neither case has started anything yet, so a retry is possible.
  if (hooks.createGraphicsDevice == nullptr) {
    ReportError("No graphics device can be created: no device service is installed", 0, __FILE__, __LINE__,
                kReportError);
    return false;
  }
  if (!hooks.createGraphicsDevice()) return false;
  // A job queue that exists already is kept; a second one is not created over it.
  if (GetJobQueue() == nullptr) CreateJobQueue();
  if (hooks.initializeShaderLanguage != nullptr) hooks.initializeShaderLanguage();
  // The class hooks and the built-in resources come after the device because this is the stage at
  // which they may use it.
  RunClassPostDeviceHooks();
  BuildMessageDispatchTable();
  CreateBuiltinResources();
  if (hooks.findDefaultShader != nullptr) hooks.findDefaultShader();
  gGraphicsStarted = true;
  return true;
}

ManagerBase* CreateDefaultManager(int32_t slot) {
  // The range is tested before the slot indexes the expected-class table. An out-of-range slot and
  // a slot without a class give null silently; only a failed production is reported.
  if (slot < 0 || slot >= kManagerSlotCount) return nullptr;
  const int32_t expected = GetManagerTable().expectedClassIds[slot];
  if (expected == -1) return nullptr;
  ObjectBase* object = ProduceObject(ProduceObjectRequest{expected, 0, kLabelStoredObjects, ObjectCreationMode::kDefault});
  auto* manager = dynamic_cast<ManagerBase*>(object);
  if (manager == nullptr) {
    // An object was produced but is no ManagerBase: it is destroyed here, as nobody else holds it.
    if (object != nullptr) DestroyObjectAndFree(object);
    ReportErrorString(FormatString("No default manager of class %s can be made for manager slot %d",
                                   SlotClassName(slot), slot),
                      0, __FILE__, __LINE__, kReportError);
    return nullptr;
  }
  // No stored data is read for this manager, so Reset supplies its field values before AfterLoad
  // runs on them.
  manager->Reset();
  manager->AfterLoad(kAfterLoadDefault);
  manager->SetName(GetClassNameById(expected).View());
  return manager;
}

// Stops at the first object of a wrong class; slots filled before that keep their managers.
LabeledString PreloadEarlyManagers(const LabeledString& path) {
  ObjectStoreManager* store = GetObjectStoreManager();
  if (store == nullptr) return "The early managers cannot be loaded: the object store does not exist";
  for (int32_t slot : kEarlyManagerSlots) {
    if (GetManagerTable().expectedClassIds[slot] == -1) {
      SetManagerByIndex(slot, nullptr);
      continue;
    }
    // Local ids start at 1 while slots start at 0: slot 11 is read from local id 12.
    const InstanceId id = store->InstanceIdForFileObject(path, slot + 1);
    // An object already in memory under this id is taken as it is; the file is read only when
    // there is none.
    ObjectBase* object = FindObjectByIdLocked(id);
    if (object == nullptr) object = LoadObjectByInstanceId(id);
    // A manager the file lacks is made with its defaults by LoadGlobalManagers.
    if (object == nullptr) continue;
    ManagerBase* manager = AsSlotManager(object, slot);
    if (manager == nullptr) {
      return FormatString("Manager slot %d of '%s' holds an object of class %s where a %s is expected", slot,
                          path.CStr(), GetClassNameById(object->GetClassId()).CStr(), SlotClassName(slot));
    }
    SetManagerByIndex(slot, manager);
  }
  return LabeledString();
}

LabeledString LoadGlobalManagers(const LabeledString& path) {
  ObjectStoreManager* store = GetObjectStoreManager();
  if (store == nullptr) return "The global managers cannot be loaded: the object store does not exist";
  for (int32_t slot = 0; slot < kGlobalManagerSlotCount; ++slot) {
    const int32_t expected = GetManagerTable().expectedClassIds[slot];
    if (expected == -1) {
      SetManagerByIndex(slot, nullptr);
      continue;
    }
    // The stored class is looked up before anything is loaded. A negative answer, an unregistered
    // class or one that is no global manager all lead to a default manager, not to an error.
    const int32_t storedClass = store->GetStoredClassId(path, slot + 1);
    if (storedClass >= 0 && GetClassRegistry().IsClassRegistered(storedClass) &&
        IsClassDerivedFrom(storedClass, kGlobalManagerBaseClassId)) {
      ObjectBase* object = ResolveHandle(store->InstanceIdForFileObject(path, slot + 1));
      ManagerBase* manager = AsSlotManager(object, slot);
      // The file holds a global manager, but it is unreadable or belongs to another slot.
      // Replacing it with a default would hide bad data, so the load ends with an error.
      if (manager == nullptr) {
        return FormatString("Manager slot %d of '%s' holds %s%s where a %s is expected", slot, path.CStr(),
                            object != nullptr ? "an object of class " : "an unreadable object of class ",
                            GetClassNameById(object != nullptr ? object->GetClassId() : storedClass).CStr(),
                            SlotClassName(slot));
      }
      SetManagerByIndex(slot, manager);
    } else {
      // When no default can be made the slot becomes null, and the validation below then counts no
      // manager for it.
      SetManagerByIndex(slot, CreateDefaultManager(slot));
    }
  }
  // This empties and refills the slots set above, so what remains in the table is what the live
  // objects support.
  const LabeledString warning = ValidateManagerTable();
  if (!warning.Empty()) return FormatString("The global managers of '%s' are incomplete:\n%s", path.CStr(), warning.CStr());
  // Reached only without a warning, and after the stored managers have taken their ids, which
  // therefore stay below the reserved limit.
  store->SkipReservedIdRange();
  return LabeledString();
}

LabeledString ValidateManagerTable() {
  LabeledString warning;
  std::vector<ObjectBase*> managers;
  // Collected once, before the slots are cleared, so the search does not depend on the table being
  // rebuilt.
  FindObjectsOfClass(kManagerBaseClassId, &managers, true);
  for (int32_t slot = 0; slot < kManagerSlotCount; ++slot) {
    SetManagerByIndex(slot, nullptr);
    const int32_t expected = GetManagerTable().expectedClassIds[slot];
    if (expected == -1) continue;
    ManagerBase* found = nullptr;
    int32_t count = 0;
    for (ObjectBase* object : managers) {
      // Derived classes count too, so a manager of a subclass can fill the slot or make it
      // ambiguous.
      if (!IsClassDerivedFrom(object->GetClassId(), expected)) continue;
      if (++count == 1) found = dynamic_cast<ManagerBase*>(object);
    }
    // With two candidates the count is 2 and the slot stays null, rather than taking an arbitrary
    // one. Slots past the global range stay empty without a warning line.
    if (count == 1) {
      SetManagerByIndex(slot, found);
    } else if (slot < kGlobalManagerSlotCount) {
      const LabeledString line =
          count == 0 ? FormatString("No manager of class %s exists for slot %d\n", SlotClassName(slot), slot)
                     : FormatString("%d managers of class %s exist for slot %d; one is expected\n", count,
                                    SlotClassName(slot), slot);
      warning = warning + line.View();
    }
  }
  return warning;
}

void RebindManagerTable(LoadedObjectQueue& queue) {
  // The managers are woken before the table is touched, so the slots are pointed at objects that
  // have finished loading.
  AwakeGroupSorted(queue, 0, kAfterLoadIntegratedMode);
  ReleaseQueueGroup(queue, 0);
  std::vector<ObjectBase*> managers;
  FindObjectsOfClass(kManagerBaseClassId, &managers, true);
  // Keyed by the exact class id: unlike in ValidateManagerTable, a manager of a derived class does
  // not match the slot.
  std::map<int32_t, std::vector<ObjectBase*>> byClass;
  for (ObjectBase* object : managers) byClass[object->GetClassId()].push_back(object);
  for (int32_t slot = 0; slot < kManagerSlotCount; ++slot) {
    const int32_t expected = GetManagerTable().expectedClassIds[slot];
    // Tested before the slot is cleared, so a slot without an expected class keeps its present
    // content here.
    if (expected == -1) continue;
    SetManagerByIndex(slot, nullptr);
    auto it = byClass.find(expected);
    if (it == byClass.end() || it->second.empty()) {
      SetManagerByIndex(slot, CreateDefaultManager(slot));
      continue;
    }
    if (it->second.size() > 1) {
      ReportErrorString(LabeledString(kDuplicateManagerText) + GetClassNameById(expected).View(), 0, __FILE__,
                        __LINE__, kReportError);
    }
    SetManagerByIndex(slot, dynamic_cast<ManagerBase*>(it->second.front()));
  }
}

}  // namespace orrery
