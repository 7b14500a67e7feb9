#include "visibility/LevelVisibilityManager.h"

#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ObjectLookups.h"
#include "render/RendererBase.h"
#include "render/RendererScene.h"
#include "render/camera/VisibilityAreaBox.h"
#include "core/text/FormatString.h"
#include "visibility/LevelVisibilityBinding.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(LevelVisibilityManager)

void LevelVisibilityManager::RegisterClass() { RegisterConcreteClass<LevelVisibilityManager>(); }

LevelVisibilityManager::LevelVisibilityManager(AllocationLabel label, ObjectCreationMode mode)
    : LevelManagerBase(label, mode) {}

LevelVisibilityManager::~LevelVisibilityManager() {
  // No camera may cull against data that is about to go.
  GetLevelVisibilityBinding().ForgetManager(this);
  DestroyData();
}

void LevelVisibilityManager::DestroyData() {
  DestroyBakedVisibilityData(data_, nullptr);
  data_ = nullptr;
}

bool LevelVisibilityManager::SetDataBytes(const uint8_t* bytes, size_t count) {
  GetLevelVisibilityBinding().ForgetManager(this);
  DestroyData();
  if (count == 0) return true;
  const char* reason = nullptr;
  data_ = CreateBakedVisibilityData(bytes, count, nullptr, &reason);
  if (data_ != nullptr) return true;
  // A refusal that said nothing would look like a level without data.
  ReportErrorString(FormatString(kBakedDataRefusedText, GetName(), reason != nullptr ? reason : "unknown"), 0,
                    __FILE__, __LINE__, kReportError, GetInstanceId());
  return false;
}

void LevelVisibilityManager::AfterLoad(int32_t mode) {
  LevelManagerBase::AfterLoad(mode);
  ReportUnboundReferences();
  GetLevelVisibilityBinding().RequestRebind();
}

void LevelVisibilityManager::ReportUnboundReferences() const {
  if (data_ == nullptr) return;
  // A reference to an object not loaded (yet) is not counted: its renderer
  // may join the level later.
  auto ofOtherClass = [](const ObjectRef& reference, int32_t classId) {
    ObjectBase* object = FindLoadedObject(reference.instanceId);
    return object != nullptr && !IsObjectOfClass(object, classId);
  };
  const auto renderers = static_cast<uint32_t>(rendererRefs_.size());
  int32_t objects = 0;
  for (int32_t i = 0; i < GetObjectCount(static_cast<const BakedVisibilityData*>(data_)); ++i) {
    const auto k = static_cast<uint32_t>(GetObjectUserIndex(data_, i));
    if (k >= renderers || ofOtherClass(rendererRefs_[k], RendererBase::kClassId)) ++objects;
  }
  int32_t gates = 0;
  for (int32_t g = 0; g < GetGateCount(data_); ++g) {
    // A user index below the renderer count wraps far above every list.
    const uint32_t j = static_cast<uint32_t>(GetGateUserIndex(data_, g)) - renderers;
    if (j >= gateRefs_.size() || ofOtherClass(gateRefs_[j], VisibilityAreaBox::kClassId)) ++gates;
  }
  if (objects == 0 && gates == 0) return;
  ReportErrorString(FormatString(kBakedReferenceUnboundText, GetName(), objects, gates), 0, __FILE__, __LINE__,
                    kReportWarning, GetInstanceId());
}

LevelVisibilityManager* GetLevelVisibilityManager() {
  return static_cast<LevelVisibilityManager*>(
      GetManagerByIndexOfExactClass(kManagerSlotLevelVisibility, LevelVisibilityManager::kClassId));
}

namespace {

// The renderer scene lives from the classes' start to their clean-up: it is
// made before any level can load and goes after every object (the managers
// among them, which unbind the scene from their data as they go).
void MakeRendererScene() { GetRendererScene(); }

void DestroyRendererSceneAtCleanup() {
  if (RendererScene* scene = FindRendererScene()) scene->SetBakedVisibilityProvider(nullptr);
  DestroyRendererScene();
}

}  // namespace

bool GetLevelVisibilityManagerClassEntry(ClassInitEntry& entry) {
  entry = ClassInitEntry{&LevelVisibilityManager::RegisterClass, &MakeRendererScene, nullptr,
                         &DestroyRendererSceneAtCleanup};
  return true;
}

}  // namespace orrery
