// GeneratedMaterial (class 185): a material whose textures the generator
// computes from a package. It carries named inputs (numbers, vectors,
// colours, choice lists, images) that scripts and stored data read and
// set, the generated textures it fills, and a reference-counted record of
// the engine handle linked for it.
//
// Every look-up, read or write of an input record holds GeneratedInputLock,
// one process-wide recursive lock, on whichever thread it runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"
#include "core/threads/PlatformMutex.h"
#include "procedural/ProceduralNames.h"
#include "procedural/generator/GeneratorEngine.h"
#include "shader/assets/MaterialAsset.h"
#include "texture/ImageBuffer.h"

namespace orrery {

class GeneratedTexture;
class GeneratorPackageAsset;
class TextureBase;

// Bits of a material's flags.
enum GeneratedMaterialFlags : uint32_t {
  kMaterialFormerLoadBit = 0x1,
  kMaterialAnimated = 0x4,
  kMaterialNeedsTextureCopies = 0x8,
  kMaterialPinnedReservedInputs = 0x20,
  kMaterialGenerationRequested = 0x40,
  kMaterialRuntimeCopy = 0x80,
  kMaterialFailed = 0x800,
};

// Bits of an input's flags.
enum GeneratedInputFlags : uint32_t {
  kInputNoCachingHint = 0x1,
  kInputValueChanged = 0x2,
  kInputKeepCached = 0x4,
  kInputResend = 0x8,
  kInputClamp = 0x10,
};

inline constexpr int32_t kWidgetChoiceList = 7;
inline constexpr int32_t kWidgetImage = 8;
inline constexpr int32_t kKindImage = 5;

// Components of an input kind for clamping and copying (0 for kinds
// without values and for kinds above 10).
uint32_t GeneratedInputComponents(int32_t kind);
// A float turned into an integer toward zero, saturating at the integer
// range, NaN taken as 0.
int32_t SaturatingTruncate(float value);

struct GeneratedInputChoice {
  static constexpr const char* kStoredTypeName = procedural_names::kChoiceTypeName;
  int32_t value = 0;
  LabeledString text{kLabelString};

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(value, procedural_names::kChoiceValueField);
    transfer.Transfer(text, procedural_names::kChoiceTextField);
    transfer.Align();
  }
};

struct GeneratedMaterialInput {
  static constexpr const char* kStoredTypeName = procedural_names::kInputTypeName;
  LabeledString name{kLabelString};
  LabeledString label{kLabelString};
  int32_t widget = 1;
  float value[4] = {0, 0, 0, 0};
  ObjectRef textureRef;
  int32_t kind = 0;
  int32_t engineIndex = 0;
  uint32_t uid = 0;
  uint32_t linkedUid = 0;  // not stored
  float minimum = procedural_names::kDefaultMinimum;
  float maximum = procedural_names::kDefaultMaximum;
  float extra = 0;
  std::vector<GeneratedInputChoice> choices;
  uint32_t inputFlags = kInputResend;
  std::vector<uint32_t> affectedOutputs;  // ascending, no repeats

  bool IsImageSlotInput() const { return widget == kWidgetImage && kind == kKindImage; }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer);
};

// The value of one input change: four floats and the texture an image input
// is bound to (0 for none).
struct GeneratedInputValue {
  float value[4] = {0, 0, 0, 0};
  InstanceId texture = 0;
};

// The engine handle record shared by every material linked in one batch.
struct SharedEngineHandle {
  void* linkedData = nullptr;  // engine memory, 32-byte aligned
  generator::GeneratorHandle* handle = nullptr;
  int32_t workingLevel = 0;
  int32_t idleLevel = 4;
  int32_t users = 0;
};

// Makes a record (engine memory): a copy of `linked` and the handle the
// generator makes of it (null when it refuses). Null on failure, nothing
// kept. For the linking code and tests.
SharedEngineHandle* CreateSharedEngineHandle(const uint8_t* linked, uint32_t size, void* engineContext);
// Releases the engine handle and frees the linked copy and the record.
void DestroySharedEngineHandle(SharedEngineHandle* record);

// One image input's slot: the texture bound to it, the 8-bit image handed
// to the generator, the description exchanged with it and, for the 16-bit
// formats, the 16-bit copy (engine memory).
struct ImageInputSlot {
  TextureBase* boundTexture = nullptr;
  ImageBuffer image;
  generator::EngineImageDesc desc{};
  uint16_t* wideBuffer = nullptr;
};

// The lock of every material's inputs.
PlatformMutex& GeneratedInputLock();

class GeneratedMaterial : public MaterialAsset {
  ORRERY_DECLARE_OBJECT_CLASS(GeneratedMaterial, MaterialAsset, 185)
  ORRERY_DECLARE_TRANSFER(GeneratedMaterial)
 public:
  static constexpr int32_t kStoredVersion = 3;

  GeneratedMaterial(AllocationLabel label, ObjectCreationMode mode) : MaterialAsset(label, mode) {}
  ~GeneratedMaterial() override;

  // The material's own property access stays reachable beside the inputs'.
  using MaterialAsset::GetColor;
  using MaterialAsset::GetFloat;
  using MaterialAsset::GetTexture;
  using MaterialAsset::SetColor;
  using MaterialAsset::SetFloat;
  using MaterialAsset::SetTexture;

  // Script-facing input access (names compared by length and bytes).
  bool HasInput(std::string_view name);
  bool GetBool(std::string_view name);
  float GetFloat(std::string_view name);
  void GetVector(std::string_view name, float out[4]);
  void GetColor(std::string_view name, float out[4]) { GetVector(name, out); }
  int32_t GetChoiceIndex(std::string_view name);
  ObjectBase* GetTexture(std::string_view name);
  void SetVector(std::string_view name, const float value[4]);
  void SetColor(std::string_view name, const float value[4]) { SetVector(name, value); }
  void SetFloat(std::string_view name, float value);
  void SetBool(std::string_view name, bool value);
  void SetChoiceIndex(std::string_view name, int32_t index);
  void SetTexture(std::string_view name, TextureBase* texture);
  bool IsInputCached(std::string_view name);
  void SetInputCached(std::string_view name, bool cached);
  void ClearInputCaching();
  int32_t GetCacheLevel();
  void SetCacheLevel(int32_t level);
  int32_t GetUpdateRate() const { return updateRate_; }
  void SetUpdateRate(int32_t rate) { updateRate_ = rate; }
  bool IsProcessing();

  // Life cycle.
  void AfterLoad(int32_t mode) override;
  // The loader's hook: resolution with the any-thread lookup, then
  // registration for linking unless the load behaviour is 2 or 3.
  void AfterLoadOnLoaderThread() override { PrepareAfterRead(); }
  void PrepareAfterRead();
  void RebuildTextures();
  bool RebuildTexturesNow();
  void MakeTextureCopies();
  // A run-time copy of this material (the material part is the caller's):
  // package, sizes, texture references and inputs; the flags without the
  // pinned reserved inputs, with NeedsTextureCopies and RuntimeCopy; the
  // default update rate.
  GeneratedMaterial* CreateRuntimeCopy();
  void UpdateTimeInput(float time);
  float LastTime() const { return lastTime_; }
  void SetLastTime(float time) { lastTime_ = time; }

  // The generation pass (the worker): true when the generator ran.
  bool Generate();
  void SendInputs(bool& changed, int32_t phase, std::set<uint32_t>& outputs);
  void QueueOutputs(bool& changed, bool first, std::set<uint32_t>& outputs);
  // The generator's request for an image input (engine index `index`).
  void ProvideImageInput(uint32_t index, generator::EngineImageDesc& request);

  // Internal operations.
  void SetInputValue(std::string_view name, const GeneratedInputValue& value);
  void ClampInputValue(const GeneratedMaterialInput& input, float value[4]) const;
  void ReleaseEngineHandle();
  // The shared engine handle alone, the inputs left as they are.
  void ReleaseEngineHandleRecord();
  generator::GeneratorHandle* GetEngineHandle() const {
    SharedEngineHandle* record = engineHandle_.load(std::memory_order_acquire);
    return record != nullptr ? record->handle : nullptr;
  }
  SharedEngineHandle* GetEngineHandleRecord() const { return engineHandle_.load(std::memory_order_acquire); }
  void SetEngineHandleRecord(SharedEngineHandle* record) { engineHandle_.store(record, std::memory_order_release); }

  // Resolves the package, the image inputs' textures (into their slots) and
  // the generated textures, each with the class it must have; a reference
  // of another class counts as missing and is reported with the file, the
  // object and the field. No textures, no package (unless the load
  // behaviour is 3) or a texture that does not resolve marks the material
  // Failed. anyThread: the any-thread lookup (the loader thread).
  void ResolveTextures(bool anyThread);
  GeneratorPackageAsset* Package() const { return package_; }
  const std::vector<GeneratedTexture*>& Textures() const { return textures_; }

  // Reports, once, every input that is shown as an image without being an
  // image input or the other way round (they take no image slot).
  void ReportImageInputMismatches();

  // Stored members.
  int32_t OutputWidth() const { return outputWidth_; }
  int32_t OutputHeight() const { return outputHeight_; }
  void SetOutputSize(int32_t width, int32_t height) {
    outputWidth_ = width;
    outputHeight_ = height;
  }
  std::vector<ObjectRef>& TextureRefs() { return textureRefs_; }
  // The flags are read and changed by the worker and the main thread: every
  // access outside the stored transfer is atomic.
  uint32_t Flags() const { return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(flags_)).load(); }
  void SetFlags(uint32_t flags) { std::atomic_ref<uint32_t>(flags_).store(flags); }
  void SetFlagBits(uint32_t bits) { std::atomic_ref<uint32_t>(flags_).fetch_or(bits); }
  void ClearFlagBits(uint32_t bits) { std::atomic_ref<uint32_t>(flags_).fetch_and(~bits); }
  bool IsFailed() const { return (Flags() & kMaterialFailed) != 0; }
  int32_t LoadBehaviour() const { return loadBehaviour_; }
  void SetLoadBehaviour(int32_t behaviour) { loadBehaviour_ = behaviour; }
  ObjectRef& PackageRef() { return packageRef_; }
  // The inputs; callers hold GeneratedInputLock.
  std::vector<GeneratedMaterialInput>& Inputs() { return inputs_; }
  std::vector<ImageInputSlot>& ImageSlots() { return imageSlots_; }

 private:
  // The first input of that name; callers hold the lock.
  GeneratedMaterialInput* FindInput(std::string_view name);
  void AfterRead();

  ObjectRef packageRef_;
  GeneratorPackageAsset* package_ = nullptr;
  std::atomic<SharedEngineHandle*> engineHandle_{nullptr};
  int32_t outputWidth_ = 9;
  int32_t outputHeight_ = 9;
  std::vector<ObjectRef> textureRefs_;
  std::vector<GeneratedTexture*> textures_;
  std::vector<GeneratedMaterialInput> inputs_;
  std::vector<ImageInputSlot> imageSlots_;
  int32_t updateRate_ = 42;
  float lastTime_ = 0.0f;
  uint32_t flags_ = 0;
  int32_t loadBehaviour_ = 1;
};

// Stored form of an input; engineIndex is stored under the unsigned type.
template <class TransferFunction>
void GeneratedMaterialInput::Transfer(TransferFunction& transfer) {
  using namespace procedural_names;
  transfer.Transfer(name, kInputNameField);
  transfer.Align();
  transfer.Transfer(label, kInputLabelField);
  transfer.Align();
  transfer.Transfer(widget, kInputWidgetField);
  for (int k = 0; k < 4; ++k) transfer.Transfer(value[k], kInputValueFields[k]);
  transfer.Transfer(textureRef, kInputTextureField);
  transfer.Transfer(kind, kInputKindField);
  uint32_t index = static_cast<uint32_t>(engineIndex);
  transfer.Transfer(index, kInputEngineIndexField);
  engineIndex = static_cast<int32_t>(index);
  transfer.Transfer(uid, kInputUidField);
  transfer.Transfer(minimum, kInputMinimumField);
  transfer.Transfer(maximum, kInputMaximumField);
  transfer.Transfer(extra, kInputExtraField);
  if constexpr (TransferFunction::kIsWriting) {
    std::sort(affectedOutputs.begin(), affectedOutputs.end());
    affectedOutputs.erase(std::unique(affectedOutputs.begin(), affectedOutputs.end()), affectedOutputs.end());
  }
  transfer.Transfer(inputFlags, kInputFlagsField);
  transfer.Transfer(affectedOutputs, kInputAffectedField);
  transfer.Transfer(choices, kInputChoicesField);
  if constexpr (TransferFunction::kIsReading) {
    inputFlags = (inputFlags & ~uint32_t{kInputKeepCached}) | kInputResend;
    std::sort(affectedOutputs.begin(), affectedOutputs.end());
    affectedOutputs.erase(std::unique(affectedOutputs.begin(), affectedOutputs.end()), affectedOutputs.end());
  }
}

template <class TransferFunction>
void GeneratedMaterial::Transfer(TransferFunction& transfer) {
  using namespace procedural_names;
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  bool oldLayout = false;
  if constexpr (requires { transfer.StoredVersionAtMost(2); }) oldLayout = transfer.StoredVersionAtMost(2);
  if (oldLayout) {
    int32_t size = outputWidth_;
    transfer.Transfer(size, kOldOutputSizeField);
    outputWidth_ = outputHeight_ = size;
  } else {
    transfer.Transfer(outputWidth_, kOutputWidthField);
    transfer.Transfer(outputHeight_, kOutputHeightField);
  }
  transfer.Transfer(textureRefs_, kTextureRefsField);
  transfer.Transfer(flags_, kFlagsField);
  if constexpr (TransferFunction::kIsReading) flags_ &= ~uint32_t{kMaterialFormerLoadBit};
  transfer.Transfer(loadBehaviour_, kLoadBehaviourField);
  transfer.Transfer(packageRef_, kPackageRefField);
  {
    PlatformMutexLock hold(GeneratedInputLock());
    transfer.Transfer(inputs_, kInputsField);
  }
  transfer.Transfer(updateRate_, kUpdateRateField);
  if constexpr (TransferFunction::kIsReading) AfterRead();
}

}  // namespace orrery
