/*
 * Keeps a generated material's named inputs and its link to the generator engine. Getters read the
 * inputs directly, while setters hand a change to JobManager; SetInputValue is where a value is
 * clamped, stored and flagged as changed. The inputs of all materials are guarded by one
 * process-wide lock. The engine handle lives in a counted record that several materials may share,
 * and dropping it marks the inputs for sending again. ResolveTextures turns stored instance ids
 * into object pointers and flags the material as failed when a required one is missing.
 */
#include "procedural/GeneratedMaterial.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectLookups.h"
#include "core/text/FormatString.h"
#include "procedural/GeneratorEntryPoints.h"
#include "procedural/JobManager.h"
#include "objectstore/ObjectStoreManager.h"
#include "procedural/GeneratedTexture.h"
#include "procedural/GeneratorPackageAsset.h"
#include "texture/ImageTexture.h"
#include "texture/TextureBase.h"

namespace orrery {

using namespace procedural_names;

ORRERY_IMPLEMENT_TRANSFER(GeneratedMaterial)

void GeneratedMaterial::RegisterClass() {
  RegisterConcreteClass<GeneratedMaterial>();
  // MaterialAsset gets a function to call, so it needs no knowledge of this class. The cast is
  // unchecked: the hook must only be given a source that really is a GeneratedMaterial.
  MaterialAsset::SetGeneratedMaterialCopyHook(
      [](MaterialAsset* source) -> MaterialAsset* { return static_cast<GeneratedMaterial*>(source)->CreateRuntimeCopy(); });
}

// One lock serves every material, created at its first use. It has to stay recursive:
// SetChoiceIndex holds it while SetFloat leads to SetVector, which takes it again, and
// SetInputValue holds it across ReleaseEngineHandle.
PlatformMutex& GeneratedInputLock() {
  static PlatformMutex lock;
  return lock;
}

// How many of an input's four floats its kind uses. The table holds the count minus one, with 4
// meaning no floats: kind 2 has entry 2 and gives 3, kind 8 has entry 1 and gives 2, kind 5 has
// entry 4 and gives 0. Kinds outside 0 to 10 also give 0, so loops over the components do nothing.
uint32_t GeneratedInputComponents(int32_t kind) {
  static constexpr uint8_t kTable[11] = {0, 1, 2, 3, 0, 4, 4, 4, 1, 2, 3};
  if (kind < 0 || kind > 10) return 0;
  const uint8_t entry = kTable[kind];
  return entry == 4 ? 0 : entry + 1u;
}

// Converts towards zero without the undefined behaviour a plain cast has for NaN or out-of-range
// values: 2.9 gives 2, -2.9 gives -2, NaN gives 0.
int32_t SaturatingTruncate(float value) {
  if (std::isnan(value)) return 0;
  // The bound is 2^31 because the largest int32 has no exact float; the comparison must include
  // equality, as 2^31 itself no longer fits.
  if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Builds a record around a private copy of the linked data, so the caller keeps ownership of its
// own buffer. Null comes back for missing arguments, a failed allocation or a refused handle, with
// whatever was allocated freed again.
SharedEngineHandle* CreateSharedEngineHandle(const uint8_t* linked, uint32_t size, void* engineContext) {
  if (linked == nullptr || engineContext == nullptr) return nullptr;
  void* recordMemory = ORRERY_ALLOC_ALIGNED(sizeof(SharedEngineHandle), 32, kLabelGeneratorEngine);
  // An empty block still asks for one byte, so that a null result can only mean that the
  // allocation failed.
  void* copy = ORRERY_ALLOC_ALIGNED(size == 0 ? 1 : size, 32, kLabelGeneratorEngine);
  if (recordMemory == nullptr || copy == nullptr) {
    if (recordMemory) LabeledFree(recordMemory, kLabelGeneratorEngine);
    if (copy) LabeledFree(copy, kLabelGeneratorEngine);
    return nullptr;
  }
  std::memcpy(copy, linked, size);
  auto* record = new (recordMemory) SharedEngineHandle;
  // The engine handle is created over this copy, so the record owns it for as long as the handle
  // exists.
  record->linkedData = copy;
  if (Generator().handleCreate(&record->handle, static_cast<generator::GeneratorContext*>(engineContext), copy, size,
                               0) != 0) {
    LabeledFree(copy, kLabelGeneratorEngine);
    record->~SharedEngineHandle();
    LabeledFree(recordMemory, kLabelGeneratorEngine);
    return nullptr;
  }
  return record;
}

void DestroySharedEngineHandle(SharedEngineHandle* record) {
  if (record == nullptr) return;
  // The handle goes before the data it was created over; the record itself goes last, since both
  // pointers are read from it.
  if (record->handle != nullptr) Generator().handleRelease(record->handle);
  LabeledFree(record->linkedData, kLabelGeneratorEngine);
  record->~SharedEngineHandle();
  LabeledFree(record, kLabelGeneratorEngine);
}

GeneratedMaterial::~GeneratedMaterial() {
  // The manager forgets the material first (waiting while the worker
  // generates a material sharing its handle).
  JobManager::RemoveMaterial(this);
  // Only the handle: the inputs are not marked for sending again, since
  // nothing sends them any more, and their lock is not taken while the
  // object table's lock is held (lookups take the two the other way round).
  ReleaseEngineHandleRecord();
  for (ImageInputSlot& slot : imageSlots_) {
    if (slot.wideBuffer != nullptr) LabeledFree(slot.wideBuffer, kLabelGeneratorEngine);
    slot.wideBuffer = nullptr;
  }
}

// Call with the input lock held and keep it while using the result, which points into inputs_.
// With duplicate names the first one wins.
GeneratedMaterialInput* GeneratedMaterial::FindInput(std::string_view name) {
  for (GeneratedMaterialInput& input : inputs_) {
    if (input.name.View() == name) return &input;
  }
  return nullptr;
}

bool GeneratedMaterial::HasInput(std::string_view name) {
  PlatformMutexLock hold(GeneratedInputLock());
  return FindInput(name) != nullptr;
}

bool GeneratedMaterial::GetBool(std::string_view name) {
  PlatformMutexLock hold(GeneratedInputLock());
  const GeneratedMaterialInput* input = FindInput(name);
  return input != nullptr && input->value[0] > kBoolThreshold;
}

float GeneratedMaterial::GetFloat(std::string_view name) {
  PlatformMutexLock hold(GeneratedInputLock());
  const GeneratedMaterialInput* input = FindInput(name);
  return input != nullptr ? input->value[0] : 0.0f;
}

// All four floats are written whatever the input's kind, and an unknown name gives four zeros, so
// out is never left unset.
void GeneratedMaterial::GetVector(std::string_view name, float out[4]) {
  PlatformMutexLock hold(GeneratedInputLock());
  const GeneratedMaterialInput* input = FindInput(name);
  for (int k = 0; k < 4; ++k) out[k] = input != nullptr ? input->value[k] : 0.0f;
}

// Maps the stored number back to a position in the choice list. With choice values 10, 20 and 40,
// a stored 40.0 gives 2; a stored 30.0 matches nothing and gives -1, as does an unknown name.
int32_t GeneratedMaterial::GetChoiceIndex(std::string_view name) {
  PlatformMutexLock hold(GeneratedInputLock());
  const GeneratedMaterialInput* input = FindInput(name);
  if (input == nullptr) return -1;
  const int32_t wanted = SaturatingTruncate(input->value[0]);
  for (size_t i = 0; i < input->choices.size(); ++i) {
    if (input->choices[i].value == wanted) return static_cast<int32_t>(i);
  }
  return -1;
}

ObjectBase* GeneratedMaterial::GetTexture(std::string_view name) {
  int32_t id = 0;
  {
    PlatformMutexLock hold(GeneratedInputLock());
    const GeneratedMaterialInput* input = FindInput(name);
    if (input == nullptr || input->kind != kKindImage) return nullptr;
    id = input->textureRef.instanceId;
  }
  // Looked up outside the inputs' lock: destroying a material takes the
  // object table's lock and then this one, so the opposite order could
  // deadlock against a destruction on another thread.
  return id != 0 ? FindLoadedObject(id) : nullptr;
}

// Only queues the change: the input itself is not written here, so a getter called right after may
// still return the old value. An unknown name is dropped before it reaches the queue.
void GeneratedMaterial::SetVector(std::string_view name, const float value[4]) {
  PlatformMutexLock hold(GeneratedInputLock());
  if (FindInput(name) == nullptr) return;
  GeneratedInputValue change;
  std::memcpy(change.value, value, sizeof change.value);
  JobManager::QueueInputChange(this, name, change);
}

void GeneratedMaterial::SetFloat(std::string_view name, float value) {
  const float v[4] = {value, 0, 0, 0};
  SetVector(name, v);
}

void GeneratedMaterial::SetBool(std::string_view name, bool value) { SetFloat(name, value ? 1.0f : 0.0f); }

// Takes a position in the list but sends that choice's own value: with values 10, 20 and 40, index
// 2 sends 40.0. An index outside the list changes nothing.
void GeneratedMaterial::SetChoiceIndex(std::string_view name, int32_t index) {
  PlatformMutexLock hold(GeneratedInputLock());
  const GeneratedMaterialInput* input = FindInput(name);
  if (input == nullptr || index < 0 || static_cast<size_t>(index) >= input->choices.size()) return;
  SetFloat(name, static_cast<float>(input->choices[static_cast<size_t>(index)].value));
}

void GeneratedMaterial::SetTexture(std::string_view name, TextureBase* texture) {
  PlatformMutexLock hold(GeneratedInputLock());
  // The image slots count the inputs that are both shown as images and of
  // the image kind; so does this walk, so that a texture lands in its own
  // input's slot.
  size_t position = 0;
  // For inputs image, float, image, the third is reached with position 1, since the float does not
  // advance it. ResolveTextures fills the slots by the same count, so the two walks must keep the
  // same condition.
  for (GeneratedMaterialInput& input : inputs_) {
    if (input.name.View() == name) {
      if (!input.IsImageSlotInput() || position >= imageSlots_.size()) return;
      // The slot takes the pointer at once, while the input's instance id travels with the queued
      // change; a null texture clears the slot and queues id 0.
      imageSlots_[position].boundTexture = texture;
      GeneratedInputValue change;
      change.texture = texture != nullptr ? texture->GetInstanceId() : 0;
      JobManager::QueueInputChange(this, name, change);
      return;
    }
    if (input.IsImageSlotInput()) ++position;
  }
}

bool GeneratedMaterial::IsInputCached(std::string_view name) {
  PlatformMutexLock hold(GeneratedInputLock());
  const GeneratedMaterialInput* input = FindInput(name);
  return input != nullptr && (input->inputFlags & kInputKeepCached) != 0;
}

void GeneratedMaterial::SetInputCached(std::string_view name, bool cached) {
  PlatformMutexLock hold(GeneratedInputLock());
  GeneratedMaterialInput* input = FindInput(name);
  if (input == nullptr) return;
  if (cached) {
    input->inputFlags |= kInputKeepCached;
  } else {
    input->inputFlags &= ~uint32_t{kInputKeepCached};
  }
}

// The inner block gives the input lock back before JobManager is asked for the generation and
// trim.
void GeneratedMaterial::ClearInputCaching() {
  {
    PlatformMutexLock hold(GeneratedInputLock());
    for (GeneratedMaterialInput& input : inputs_) input.inputFlags &= ~uint32_t{kInputKeepCached};
  }
  JobManager::RequestGenerationAndTrim(this);
}

// Reads the working level, which SetCacheLevel derives from its argument instead of copying it;
// without an engine handle the result is 4.
int32_t GeneratedMaterial::GetCacheLevel() {
  SharedEngineHandle* record = GetEngineHandleRecord();
  return record != nullptr ? record->workingLevel : 4;
}

// The idle level keeps the argument as given and the working level is chosen from it: 0 gives 1, 1
// gives 2, both 2 and 3 give 3, and other values give 0. The record may be shared, so the change
// reaches every material using the same handle. Without a handle the call has no effect.
void GeneratedMaterial::SetCacheLevel(int32_t level) {
  SharedEngineHandle* record = GetEngineHandleRecord();
  if (record == nullptr) return;
  record->idleLevel = level;
  switch (level) {
    case 0: record->workingLevel = 1; break;
    case 1: record->workingLevel = 2; break;
    case 2:
    case 3: record->workingLevel = 3; break;
    default: record->workingLevel = 0; break;
  }
}

bool GeneratedMaterial::IsProcessing() { return JobManager::IsMaterialBusy(this); }

// Adjusts value in place. A non-empty choice list decides alone, and the range is not looked at;
// otherwise the range applies only to inputs flagged for clamping.
void GeneratedMaterial::ClampInputValue(const GeneratedMaterialInput& input, float value[4]) const {
  if (input.widget == kWidgetChoiceList && !input.choices.empty()) {
    const int32_t wanted = SaturatingTruncate(value[0]);
    for (const GeneratedInputChoice& choice : input.choices) {
      // A match leaves the float untouched, fraction included: 2.7 is accepted for choice 2 and
      // stays 2.7. GetChoiceIndex truncates in the same way, so it still finds that choice.
      if (choice.value == wanted) return;
    }
    value[0] = static_cast<float>(input.choices[0].value);
    return;
  }
  if ((input.inputFlags & kInputClamp) == 0) return;
  const uint32_t components = GeneratedInputComponents(input.kind);
  const bool integer = input.kind == 4 || (input.kind >= 8 && input.kind <= 10);
  for (uint32_t k = 0; k < components; ++k) {
    if (integer) {
      // Integer kinds are made whole before the comparison, and the limits are truncated too, so
      // the stored result is a whole number even when a limit has a fraction: a maximum of 7.5
      // caps at 7.
      int32_t whole = SaturatingTruncate(value[k] + kRoundingOffset);
      const int32_t low = SaturatingTruncate(input.minimum), high = SaturatingTruncate(input.maximum);
      if (whole < low) {
        whole = low;
      } else if (whole > high) {
        whole = high;
      }
      value[k] = static_cast<float>(whole);
    } else if (value[k] < input.minimum) {
      value[k] = input.minimum;
    } else if (value[k] > input.maximum) {
      value[k] = input.maximum;
    }
  }
}

// Applies one change to the input itself. The floats are copied first because clamping edits them
// and the caller's value is const. An image widget takes only the texture id; other widgets take
// as many floats as their kind has and leave the rest alone.
void GeneratedMaterial::SetInputValue(std::string_view name, const GeneratedInputValue& value) {
  PlatformMutexLock hold(GeneratedInputLock());
  GeneratedMaterialInput* input = FindInput(name);
  if (input == nullptr) return;
  float floats[4];
  std::memcpy(floats, value.value, sizeof floats);
  ClampInputValue(*input, floats);
  if (input->widget == kWidgetImage) {
    input->textureRef.instanceId = value.texture;
  } else {
    const uint32_t components = GeneratedInputComponents(input->kind);
    for (uint32_t k = 0; k < components; ++k) input->value[k] = floats[k];
  }
  input->inputFlags |= kInputValueChanged;
  if ((Flags() & kMaterialPinnedReservedInputs) != 0 &&
      (input->name.View() == kReservedInputSeed || input->name.View() == kReservedInputSize)) {
    // Re-linked alone by the worker at the start of its next turn (a link
    // here, with the input lock held, could deadlock against a batch that
    // holds the batch lock and waits for the input lock). Until then the
    // material has no handle: its changes apply at once.
    ClearFlagBits(kMaterialPinnedReservedInputs);
    ReleaseEngineHandle();
    JobManager::QueueRelink(this);
  }
}

void GeneratedMaterial::ReleaseEngineHandleRecord() {
  // The exchange empties the member in the same step that reads it, so this material gives up its
  // share only once, even when called again. With three users the count drops to two and the
  // record lives on; the last user destroys it.
  if (SharedEngineHandle* record = engineHandle_.exchange(nullptr)) {
    if (record->users <= 1) {
      DestroySharedEngineHandle(record);
    } else {
      --record->users;
    }
  }
}

// Every input is marked, not just changed ones, because the next handle will have received none of
// the values sent to this one.
void GeneratedMaterial::ReleaseEngineHandle() {
  ReleaseEngineHandleRecord();
  PlatformMutexLock hold(GeneratedInputLock());
  for (GeneratedMaterialInput& input : inputs_) input.inputFlags |= kInputResend;
}

namespace {

// The object of `id` when it is of class `classId` (or derived); another
// class is reported with the file, the object and the field and taken as
// missing.
ObjectBase* ResolveChecked(const GeneratedMaterial& owner, InstanceId id, int32_t classId, const char* field,
                           bool anyThread) {
  if (id == 0) return nullptr;
  ObjectBase* object = anyThread ? ResolveHandleAnyThread(id) : ResolveHandle(id);
  // Only the call that is not for any thread may load a missing object; the other variant makes do
  // with what its lookup returns.
  if (object == nullptr && !anyThread) object = LoadObjectByInstanceId(id);
  if (object == nullptr || IsKindOf(object, classId)) return object;
  LabeledString file;
  if (ObjectStoreManager* manager = GetObjectStoreManager()) file = manager->DescribeObjectFile(owner.GetInstanceId());
  ReportErrorString(FormatString(kReportWrongClass, file.CStr(), owner.GetName(), field, object->GetClassId()), 0,
                    __FILE__, __LINE__, kReportError, owner.GetInstanceId());
  return nullptr;
}

}  // namespace

// Can run more than once. Optional references that do not resolve are set to 0, while a missing
// output texture, or a missing package unless the load behaviour is 3, fails the material and ends
// the pass early.
void GeneratedMaterial::ResolveTextures(bool anyThread) {
  if (textureRefs_.empty()) {
    SetFlagBits(kMaterialFailed);
    return;
  }
  // A second resolution (the main thread's after the loader's) writes only
  // what changed: the worker may be linking the material meanwhile.
  auto* package = static_cast<GeneratorPackageAsset*>(
      ResolveChecked(*this, packageRef_.instanceId, GeneratorPackageAsset::kClassId, kPackageRefField, anyThread));
  if (package_ != package) package_ = package;
  if (package_ == nullptr && packageRef_.instanceId != 0) packageRef_.instanceId = 0;
  if (package_ == nullptr && loadBehaviour_ != 3) {
    SetFlagBits(kMaterialFailed);
    return;
  }
  {
    PlatformMutexLock hold(GeneratedInputLock());
    size_t slot = 0;
    for (GeneratedMaterialInput& input : inputs_) {
      if (!input.IsImageSlotInput()) continue;
      // Slots are added as inputs need them, in input order, which gives the nth image input the
      // nth slot.
      if (slot >= imageSlots_.size()) imageSlots_.emplace_back();
      ObjectBase* texture =
          ResolveChecked(*this, input.textureRef.instanceId, ImageTexture::kClassId, kInputTextureField, anyThread);
      if (texture == nullptr && input.textureRef.instanceId != 0) input.textureRef.instanceId = 0;
      if (imageSlots_[slot].boundTexture != texture) imageSlots_[slot].boundTexture = static_cast<TextureBase*>(texture);
      ++slot;
    }
  }
  // Sized before the loop so each texture sits at the index of its reference; added entries start
  // as null.
  if (textures_.size() != textureRefs_.size()) textures_.resize(textureRefs_.size(), nullptr);
  for (size_t i = 0; i < textureRefs_.size(); ++i) {
    ObjectBase* object =
        ResolveChecked(*this, textureRefs_[i].instanceId, GeneratedTexture::kClassId, kTextureRefsField, anyThread);
    if (object == nullptr) {
      textureRefs_[i].instanceId = 0;
      SetFlagBits(kMaterialFailed);
      return;
    }
    auto* texture = static_cast<GeneratedTexture*>(object);
    if (textures_[i] != texture) textures_[i] = texture;
    // A texture that already has a material keeps it, so resolving another material that lists the
    // same texture does not take it over.
    if (texture->Material() == nullptr) texture->SetMaterial(this);
  }
}

void GeneratedMaterial::AfterRead() { ReportImageInputMismatches(); }

// Only reports; the input stays as it was read. A mismatch matters because SetInputValue stores by
// the widget while GetTexture checks the kind: an image widget on another kind stores a texture id
// that GetTexture never returns.
void GeneratedMaterial::ReportImageInputMismatches() {
  PlatformMutexLock hold(GeneratedInputLock());
  for (const GeneratedMaterialInput& input : inputs_) {
    if ((input.widget == kWidgetImage) != (input.kind == kKindImage)) {
      ORRERY_ERROR_OBJECT(FormatString(kReportWidgetWithoutImage, GetName(), input.name.CStr()).CStr(), GetInstanceId());
    }
  }
}

}  // namespace orrery
