// A generated material's life: after loading (on the loader thread and then
// on the main thread), rebuild requests, texture copies, the time input of
// animated materials, and the pass that regenerates every generated
// material after a global texture change.
#include <algorithm>

#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/RuntimePlayState.h"
#include "procedural/GeneratedMaterial.h"
#include "procedural/GeneratedTexture.h"
#include "procedural/JobManager.h"

namespace orrery {

using namespace procedural_names;

namespace {

// The object of an id: a live one, or loaded on a miss.
ObjectBase* Resolve(InstanceId id) {
  // An id of 0 means no object here and gives null without a lookup or a load.
  if (id == 0) return nullptr;
  ObjectBase* object = ResolveHandle(id);
  return object != nullptr ? object : LoadObjectByInstanceId(id);
}

// Holds a processing mode for its lifetime.
class ScopedProcessingMode {
 public:
  // The mode in force is read before the new one is set, so the destructor can put it back.
  explicit ScopedProcessingMode(int32_t mode) : previous_(JobManager::GetProcessingMode()) {
    JobManager::SetProcessingMode(mode);
  }
  ~ScopedProcessingMode() { JobManager::SetProcessingMode(previous_); }
  ScopedProcessingMode(const ScopedProcessingMode&) = delete;
  ScopedProcessingMode& operator=(const ScopedProcessingMode&) = delete;

 private:
  int32_t previous_;
};

}  // namespace

void GeneratedMaterial::PrepareAfterRead() {
  ResolveTextures(true);
  // Load behaviours 2 and 3 are not queued for linking here; their textures are still resolved
  // above.
  if (loadBehaviour_ != 2 && loadBehaviour_ != 3) JobManager::RegisterForLinking(this);
}

void GeneratedMaterial::AfterLoad(int32_t mode) {
  MaterialAsset::AfterLoad(mode);
  // With bit 0x2 set, the textures are not resolved again and no generation is asked for, but the
  // material is registered either way.
  if ((mode & 0x2) == 0) {
    ResolveTextures(false);
    JobManager::RequestGeneration(this);
  }
  JobManager::RegisterMaterial(this);
}

GeneratedMaterial* GeneratedMaterial::CreateRuntimeCopy() {
  auto* copy = ProduceObjectOfClass<GeneratedMaterial>(0, kLabelStoredObjects);
  if (copy == nullptr) return nullptr;
  copy->Reset();
  // Mode 4 has bit 0x2 clear, so this call also resolves textures and requests generation. It runs
  // while the copy still has no package or texture references from its source, which is why
  // ResolveTextures runs again at the end.
  copy->AfterLoad(4);
  copy->packageRef_ = packageRef_;
  copy->outputWidth_ = outputWidth_;
  copy->outputHeight_ = outputHeight_;
  copy->textureRefs_ = textureRefs_;
  {
    PlatformMutexLock hold(GeneratedInputLock());
    copy->inputs_ = inputs_;
  }
  // The copy still refers to the source's own textures. The needs-copies flag makes its first
  // RebuildTextures replace them with copies before anything is generated for it, and the pinned
  // flag is not carried over.
  copy->SetFlags((Flags() & ~uint32_t{kMaterialPinnedReservedInputs}) | kMaterialNeedsTextureCopies |
                 kMaterialRuntimeCopy);
  copy->loadBehaviour_ = loadBehaviour_;
  copy->ResolveTextures(false);
  return copy;
}

void GeneratedMaterial::RebuildTextures() {
  if ((Flags() & kMaterialNeedsTextureCopies) != 0) {
    MakeTextureCopies();
    return;
  }
  if (IsRuntimePlaying() && loadBehaviour_ == 3) return;
  JobManager::RequestGeneration(this);
}

bool GeneratedMaterial::RebuildTexturesNow() {
  RebuildTextures();
  return JobManager::WaitForMaterial(this);
}

void GeneratedMaterial::MakeTextureCopies() {
  // Cleared ahead of the early return below, so a playing material of behaviour 3 keeps its shared
  // textures and later rebuilds do not come back here.
  ClearFlagBits(kMaterialNeedsTextureCopies);
  if (IsRuntimePlaying() && loadBehaviour_ == 3) return;
  for (ObjectRef& reference : textureRefs_) {
    ObjectBase* object = Resolve(reference.instanceId);
    auto* texture = object != nullptr && IsKindOf(object, GeneratedTexture::kClassId)
                        ? static_cast<GeneratedTexture*>(object)
                        : nullptr;
    GeneratedTexture* copy = texture != nullptr ? GeneratedTexture::CreateCopyFor(texture, this) : nullptr;
    // A reference that does not resolve to a generated texture becomes 0, so the list keeps its
    // length and order.
    reference.instanceId = copy != nullptr ? copy->GetInstanceId() : 0;
  }
  {
    PlatformMutexLock hold(GeneratedInputLock());
    for (GeneratedMaterialInput& input : inputs_) input.inputFlags |= kInputResend;
  }
  ResolveTextures(false);
  // While playing, RequestAfterLink skips behaviour 0 unless this flag is set, so without it the
  // new copies would be linked but not generated.
  if (loadBehaviour_ == 0) SetFlagBits(kMaterialGenerationRequested);
  JobManager::RegisterForLinking(this);
}

void GeneratedMaterial::UpdateTimeInput(float time) {
  if (updateRate_ <= 0) return;
  if (IsRuntimePlaying() && loadBehaviour_ == 3) return;
  const float step = static_cast<float>(updateRate_) / kUpdateRateDivisor;
  // Goes on when time has moved past the step or has run backwards, as after a restart. With
  // lastTime_ 10 and a step of 0.5, 10.3 and 10.5 return, while 10.6 and 9.9 update. A NaN time
  // returns too.
  if (!(time < lastTime_) && !(time > lastTime_ + step)) return;
  lastTime_ = time;
  const float value[4] = {time, 0, 0, 0};
  SetVector(kTimeInputName, value);
  RebuildTextures();
}

void RegenerateAllGeneratedMaterials() {
  std::vector<InstanceId> ids;
  FindObjectIdsOfClass(GeneratedMaterial::kClassId, &ids, true);
  if (ids.empty()) return;
  // Work already under way is finished before the loop makes textures forget their uploads.
  JobManager::WaitUntilIdle(nullptr);
  for (InstanceId id : ids) {
    ObjectBase* object = Resolve(id);
    if (object == nullptr || !IsKindOf(object, GeneratedMaterial::kClassId)) continue;
    auto* material = static_cast<GeneratedMaterial*>(object);
    for (GeneratedTexture* texture : material->Textures()) {
      if (texture != nullptr) texture->ForgetUpload();
    }
    if (material->LoadBehaviour() != 3) {
      if ((material->Flags() & kMaterialNeedsTextureCopies) != 0) {
        material->MakeTextureCopies();
      } else {
        JobManager::RequestGeneration(material);
      }
    } else {
      // Behaviour 3 is not regenerated; its textures are uploaded again from what they hold.
      for (GeneratedTexture* texture : material->Textures()) {
        if (texture != nullptr) texture->Reupload();
      }
    }
  }
  // Declared before the wait and destroyed after it, so mode 3 covers the jobs this wait drains
  // and the earlier mode returns on leaving.
  ScopedProcessingMode allCores(3);
  JobManager::WaitUntilIdle(nullptr);
}

}  // namespace orrery
