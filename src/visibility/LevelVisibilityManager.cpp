#include "visibility/LevelVisibilityManager.h"

#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ManagerTable.h"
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
  GetLevelVisibilityBinding().RequestRebind();
}

LevelVisibilityManager* GetLevelVisibilityManager() {
  return static_cast<LevelVisibilityManager*>(
      GetManagerByIndexOfExactClass(kManagerSlotLevelVisibility, LevelVisibilityManager::kClassId));
}

bool GetLevelVisibilityManagerClassEntry(ClassInitEntry& entry) {
  entry = ClassInitEntry{&LevelVisibilityManager::RegisterClass, nullptr, nullptr, nullptr};
  return true;
}

}  // namespace orrery
