/*
 * Provides classes that log their Reset or AfterLoad calls as text, so tests can check which
 * objects were woken, in what order and with which mode. Their registration functions enter the
 * class init table while the program's statics are built, ahead of the object model's start. The
 * log is one list for the whole process, so a test clears it before the part it watches.
 */
#include "ObjectWorldTestClasses.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/InstanceIdTable.h"
#include "ObjectStoreTestClasses.h"

namespace orrery::world_test {

ORRERY_IMPLEMENT_TRANSFER(RecordingManager)
ORRERY_IMPLEMENT_TRANSFER(RecordingComponent)
ORRERY_IMPLEMENT_TRANSFER(RecordingAsset)

std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}

namespace {

// An asset of class 179 with id 20012, woken with mode 3, gives "AfterLoad:179:20012:3".
void Record(const char* event, const ObjectBase& object, int32_t mode) {
  Events().push_back(std::string(event) + ":" + std::to_string(object.GetClassId()) + ":" +
                     std::to_string(object.GetInstanceId()) + ":" + std::to_string(mode));
}

// Entered while the program starts, before any test sets up the object
// model.
const bool kClassesEntered = [] {
  ClassInitTable& table = GetClassInitTable();
  table.Add(kRecordingManagerClassId, &RecordingManager::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(kRecordingComponentClassId, &RecordingComponent::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(kRecordingAssetClassId, &RecordingAsset::RegisterClass, nullptr, nullptr, nullptr);
  return true;
}();

}  // namespace

void RecordingManager::RegisterClass() { RegisterConcreteClass<RecordingManager>(); }
void RecordingComponent::RegisterClass() { RegisterConcreteClass<RecordingComponent>(); }
void RecordingAsset::RegisterClass() { RegisterConcreteClass<RecordingAsset>(); }

// Reset has no mode, so a fixed 0 keeps the four-part form.
void RecordingManager::Reset() { Record("Reset", *this, 0); }
void RecordingManager::AfterLoad(int32_t mode) { Record("AfterLoad", *this, mode); }
void RecordingComponent::AfterLoad(int32_t mode) { Record("AfterLoad", *this, mode); }
void RecordingAsset::AfterLoad(int32_t mode) {
  Record("AfterLoad", *this, mode);
  // Destroys an object in the middle of waking; 0 turns this off. The event is recorded first, so
  // it stands even if the id is this object's own.
  if (destroyOnAfterLoad != 0) DestroyObjectAndFree(FindObjectByIdLocked(destroyOnAfterLoad));
}

void EnsureWorldTestClasses() {
  (void)kClassesEntered;
  store_test::EnsureStoreTestClasses();
}

}  // namespace orrery::world_test
