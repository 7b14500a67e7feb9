/*
 * Stores property values by id, one container per kind, with matrices packed into a shared float
 * buffer and textures held as owned bindings. Each texture entry also points at two companion
 * vectors, scale/offset and texel size, which normally live among the sheet's own vectors; the
 * texture setters update the binding first and then write those vectors. The Lookup functions
 * resolve an id against the device's built-in values, a given sheet and the global sheet, and end
 * in a constant default, so they return a usable pointer in every case. The global sheet and the
 * default bindings exist between InitializeShaderPropertyGlobals and ReleaseShaderPropertyGlobals.
 */
#include "shader/properties/MaterialPropertySheet.h"

#include <climits>
#include <cstring>
#include <string>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "render/device/BuiltinNameTables.h"
#include "render/device/DeviceAllocationLabels.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/ShaderPropertyServices.h"
#include "shader/properties/TexturePropertyBinding.h"

namespace orrery {

namespace {

// The lookups return pointers, so their fallback values need storage that outlives the call.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float kZeroVector[4] = {0, 0, 0, 0};
constexpr int32_t kZeroHandle = 0;
// Scale x and y, then offset x and y, the order in which FinishTextureSet writes them.
constexpr float kScaleOffsetInitial[4] = {1, 1, 0, 0};
constexpr float kTexelSizeInitial[4] = {1, 1, 1, 1};

// A reference to the shared pointer, so assigning it here changes what other users of sheet_state
// see.
MaterialPropertySheet*& gGlobalSheet = sheet_state::globalSheet;
TexturePropertyBinding* gDefaultBindings[kTextureDimensionCount] = {};
int32_t gMaximumShaderLod = INT_MAX;
void (*gMaterialChangedHook)(MaterialAsset*) = nullptr;

}  // namespace

MaterialPropertySheet::MaterialPropertySheet() : floatBuffer_(kLabelRenderArrays) {}

// Plain values are copied as they are, but texture entries cannot be: their bindings are owned and
// their companion pointers aim into the other sheet's vectors. Each binding is therefore cloned
// and its pointers are linked anew. The reference count and layout version are not taken over.
MaterialPropertySheet::MaterialPropertySheet(const MaterialPropertySheet& other)
    : floats_(other.floats_),
      vectors_(other.vectors_),
      matrices_(other.matrices_),
      floatBuffer_(kLabelRenderArrays),
      colors_(other.colors_),
      buffers_(other.buffers_) {
  if (floatBuffer_.Reserve(other.floatBuffer_.Size())) {
    // Keeping the element order keeps the copied matrix offsets correct.
    for (float value : other.floatBuffer_) floatBuffer_.PushBack(value);
  }
  for (const auto& [id, source] : other.textures_) {
    TextureEntry entry;
    entry.binding = new TexturePropertyBinding(*source.binding);
    entry.binding->owner = this;
    TextureEntry& stored = textures_.emplace(id, entry).first->second;
    // The vectors were copied in the initializer list, so companions stored there are found by
    // name and the new entry is pointed at this sheet's copies.
    EnsureCompanionVectors(id, stored);
    if (source.scaleOffset != nullptr && stored.scaleOffset != nullptr) {
      std::memcpy(stored.scaleOffset, source.scaleOffset, 4 * sizeof(float));
    }
    if (source.texelSize != nullptr && stored.texelSize != nullptr) {
      std::memcpy(stored.texelSize, source.texelSize, 4 * sizeof(float));
    }
  }
}

MaterialPropertySheet::~MaterialPropertySheet() {
  for (auto& [id, entry] : textures_) delete entry.binding;
}

// fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
// acquire-release order makes writes of other former holders visible before the delete. The sheet
// must come from new.
void MaterialPropertySheet::Release() {
  if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// The layout version rises when an id is added, not when an existing value is overwritten.
void MaterialPropertySheet::SetFloat(int32_t id, float value) {
  auto [found, inserted] = floats_.try_emplace(id, value);
  if (inserted) {
    ++layoutVersion_;
  } else {
    found->second = value;
  }
}

void MaterialPropertySheet::SetVector(int32_t id, const float value[4]) {
  auto [found, inserted] = vectors_.try_emplace(id);
  std::memcpy(found->second.v, value, 4 * sizeof(float));
  if (inserted) ++layoutVersion_;
}

void MaterialPropertySheet::SetVectorValues(int32_t id, float x, float y, float z, float w) {
  const float value[4] = {x, y, z, w};
  SetVector(id, value);
}

// A component outside 0-3 is ignored. A missing vector starts at zero, so setting component 2 to 5
// on a new id stores (0, 0, 5, 0).
void MaterialPropertySheet::SetVectorComponent(int32_t id, int32_t component, float value) {
  if (component < 0 || component > 3) return;
  auto found = vectors_.find(id);
  if (found == vectors_.end()) {
    found = vectors_.emplace(id, PropertyVector{{0, 0, 0, 0}}).first;
    ++layoutVersion_;
  }
  found->second.v[component] = value;
}

// Returns the offset of the new slot, or -1 when the buffer could not grow. With 16 floats stored,
// a slot of 16 gets offset 16 and the size becomes 32. Null values fill the slot with zeros.
// Callers keep the offset rather than an address, so a slot survives growth of the buffer.
int32_t MaterialPropertySheet::AppendFloatSlot(int32_t n, const float* values) {
  const int32_t offset = static_cast<int32_t>(floatBuffer_.Size());
  const uint32_t newLength = floatBuffer_.Size() + static_cast<uint32_t>(n);
  if (newLength > floatBuffer_.Capacity() && !floatBuffer_.Reserve(newLength)) return -1;
  for (int32_t i = 0; i < n; ++i) floatBuffer_.PushBack(values != nullptr ? values[i] : 0.0f);
  return offset;
}

// The count is in floats, not matrices, and a negative one is ignored.
void MaterialPropertySheet::SetMatrix(int32_t id, int32_t count, const float* values) {
  if (count < 0) return;
  auto found = matrices_.find(id);
  // A slot is reused when its recorded count is large enough, and that count then shrinks to the
  // new one. After storing 32 floats and then 16, another 32 no longer fits the record and gets a
  // new slot at the end; the old floats stay in the buffer unused.
  if (found != matrices_.end() && found->second.count >= count) {
    if (count > 0) std::memcpy(&floatBuffer_[static_cast<uint32_t>(found->second.offset)], values,
                               static_cast<size_t>(count) * sizeof(float));
    found->second.count = count;
    return;
  }
  const int32_t offset = AppendFloatSlot(count, values);
  // When the buffer cannot grow, an earlier value of the id stays in place.
  if (offset < 0) return;
  matrices_[id] = MatrixSlot{offset, count};
}

void MaterialPropertySheet::SetBuffer(int32_t id, int32_t handle) { buffers_[id] = handle; }
void MaterialPropertySheet::MarkColorProperty(int32_t id) { colors_.insert(id); }

const float* MaterialPropertySheet::FindFloat(int32_t id) const {
  auto found = floats_.find(id);
  return found != floats_.end() ? &found->second : nullptr;
}

const float* MaterialPropertySheet::FindVector(int32_t id) const {
  auto found = vectors_.find(id);
  return found != vectors_.end() ? found->second.v : nullptr;
}

const int32_t* MaterialPropertySheet::FindBuffer(int32_t id) const {
  auto found = buffers_.find(id);
  return found != buffers_.end() ? &found->second : nullptr;
}

// Reads an absent property as 0; FindFloat is the way to tell absent from zero.
float MaterialPropertySheet::GetFloat(int32_t id) const {
  const float* value = FindFloat(id);
  return value != nullptr ? *value : 0.0f;
}

const float* MaterialPropertySheet::GetVector(int32_t id) const {
  const float* value = FindVector(id);
  return value != nullptr ? value : kZeroVector;
}

int32_t MaterialPropertySheet::GetBuffer(int32_t id) const {
  const int32_t* value = FindBuffer(id);
  return value != nullptr ? *value : 0;
}

// The pointer leads into the shared float buffer, so it must not be kept across a SetMatrix call,
// which may grow that buffer.
const float* MaterialPropertySheet::FindMatrix(int32_t id, int32_t* count) const {
  auto found = matrices_.find(id);
  if (found == matrices_.end()) return nullptr;
  if (count != nullptr) *count = found->second.count;
  return floatBuffer_.Data() + found->second.offset;
}

TexturePropertyBinding* MaterialPropertySheet::GetTextureBinding(int32_t id) const {
  auto found = textures_.find(id);
  return found != textures_.end() ? found->second.binding : nullptr;
}

TextureEntry* MaterialPropertySheet::GetTextureEntry(int32_t id) {
  auto found = textures_.find(id);
  return found != textures_.end() ? &found->second : nullptr;
}

const TextureEntry* MaterialPropertySheet::GetTextureEntry(int32_t id) const {
  auto found = textures_.find(id);
  return found != textures_.end() ? &found->second : nullptr;
}

bool MaterialPropertySheet::IsColorProperty(int32_t id) const { return colors_.count(id) != 0; }

// Colour marks are left out: MarkColorProperty labels an id but stores no value for it.
bool MaterialPropertySheet::HasProperty(int32_t id) const {
  return floats_.count(id) != 0 || vectors_.count(id) != 0 || matrices_.count(id) != 0 ||
         textures_.count(id) != 0 || buffers_.count(id) != 0;
}

// Blends floats and vectors only, and walks the ids of the start sheet: an id found only in the
// end sheet is not touched, while one missing from the end sheet blends towards 0. A start value
// of 4 without a counterpart gives 4 * 0.75 + 0 * 0.25 = 3 at t = 0.25. The factor is not clamped,
// so values outside 0-1 extrapolate.
void MaterialPropertySheet::Lerp(const MaterialPropertySheet& start, const MaterialPropertySheet& end, float t) {
  for (const auto& [id, value] : start.floats_) {
    const float* target = end.FindFloat(id);
    floats_[id] = value * (1.0f - t) + (target != nullptr ? *target : 0.0f) * t;
  }
  for (const auto& [id, value] : start.vectors_) {
    const float* target = end.FindVector(id);
    PropertyVector& out = vectors_[id];
    for (int i = 0; i < 4; ++i) out.v[i] = value.v[i] * (1.0f - t) + (target != nullptr ? target[i] : 0.0f) * t;
  }
  // Raised on each call, even when no id was added.
  ++layoutVersion_;
}

// Points the entry at its two companion vectors, whose names are the texture property's name plus
// a suffix, and creates those that do not exist yet. The pointers lead straight into the elements
// of vectors_, so that container must keep its elements in place as it grows.
void MaterialPropertySheet::EnsureCompanionVectors(int32_t id, TextureEntry& entry) {
  const char* name = PropertyNameId::GetName(id);
  auto link = [&](float*& target, const char* suffix, const float* initial) {
    // Existing links are kept; to link an entry anew, its pointers have to be null first, as
    // AddTextureEntry arranges.
    if (target != nullptr) return;
    const std::string companion = std::string(name) + suffix;
    int32_t builtin = 0;
    // A companion whose name is a built-in vector lives in the active device values: the sheet
    // stores no vector for it, and writes through the entry change the device value.
    if (FindBuiltinVector(companion.c_str(), &builtin)) {
      target = GetActiveBuiltinShaderValues().vectors[builtin];
      return;
    }
    const int32_t companionId = MakePropertyNameId(companion.c_str());
    // A companion set before its texture property existed keeps its value; the initial one is only
    // for a new vector.
    auto found = vectors_.find(companionId);
    if (found == vectors_.end()) {
      PropertyVector value;
      std::memcpy(value.v, initial, sizeof(value.v));
      found = vectors_.emplace(companionId, value).first;
      ++layoutVersion_;
    }
    target = found->second.v;
  };
  link(entry.scaleOffset, kScaleOffsetSuffix, kScaleOffsetInitial);
  link(entry.texelSize, kTexelSizeSuffix, kTexelSizeInitial);
}

// Never returns null. A new entry is stored in the map before it is linked, so that the links are
// set on the stored entry and not on the local copy.
TextureEntry* MaterialPropertySheet::FindOrCreateTextureEntry(int32_t id) {
  auto found = textures_.find(id);
  if (found != textures_.end()) return &found->second;
  TextureEntry entry;
  entry.binding = new TexturePropertyBinding;
  entry.binding->owner = this;
  TextureEntry& stored = textures_.emplace(id, entry).first->second;
  EnsureCompanionVectors(id, stored);
  return &stored;
}

// Takes over ownership of the binding. Only the binding is used from the given entry, since its
// companion pointers may lead into another sheet; companion values are passed separately, and a
// null pointer keeps what the companion already holds.
TextureEntry* MaterialPropertySheet::AddTextureEntry(int32_t id, const TextureEntry& entry, const float* scaleOffset,
                                                     const float* texelSize) {
  auto found = textures_.find(id);
  if (found != textures_.end()) {
    // Adding the binding that the entry already holds must not delete it.
    if (found->second.binding != entry.binding) delete found->second.binding;
    // Null companion pointers make EnsureCompanionVectors below link both again.
    found->second = TextureEntry{entry.binding, nullptr, nullptr};
  } else {
    found = textures_.emplace(id, TextureEntry{entry.binding, nullptr, nullptr}).first;
  }
  TextureEntry& stored = found->second;
  if (stored.binding != nullptr) stored.binding->owner = this;
  EnsureCompanionVectors(id, stored);
  if (scaleOffset != nullptr) std::memcpy(stored.scaleOffset, scaleOffset, 4 * sizeof(float));
  if (texelSize != nullptr) std::memcpy(stored.texelSize, texelSize, 4 * sizeof(float));
  return &stored;
}

// Derives the scale/offset vector from the binding. The scale is multiplied by the texture's UV
// scale, the offset is not: scale 2 with UV scale 0.5 and offset 0.25 gives 1 and 0.25.
void MaterialPropertySheet::FinishTextureSet(TextureEntry& entry) {
  const TexturePropertyBinding& binding = *entry.binding;
  entry.scaleOffset[0] = binding.transform[0] * binding.uvScale[0];
  entry.scaleOffset[1] = binding.transform[1] * binding.uvScale[1];
  entry.scaleOffset[2] = binding.transform[2];
  entry.scaleOffset[3] = binding.transform[3];
}

namespace {

// Only reports: the texture stays bound despite the mismatch. A property declared with any
// dimension accepts all of them.
void ReportDeclaredDimensionMismatch(const TexturePropertyBinding& binding, int32_t textureDimension, int32_t id) {
  if (binding.declaredDimension == kTextureDimensionAny || binding.declaredDimension == textureDimension) return;
  ReportErrorString(FormatString("Texture of dimension %d set on property %s declared with dimension %d",
                                 textureDimension, PropertyNameId::GetName(id), binding.declaredDimension),
                    0, __FILE__, __LINE__, kReportError);
}

}  // namespace

TexturePropertyBinding* MaterialPropertySheet::SetTexture(int32_t id, BindableTexture* texture) {
  TextureEntry& entry = *FindOrCreateTextureEntry(id);
  TexturePropertyBinding& binding = *entry.binding;
  if (texture != nullptr) {
    binding.Bind(texture->GetDeviceTextureId(), texture->GetTextureDimension(), texture, entry.scaleOffset);
    texture->GetTexelSizeVector(entry.texelSize);
    ReportDeclaredDimensionMismatch(binding, texture->GetTextureDimension(), id);
  } else {
    // Without a texture the binding gets device id 0 and dimension 0, and the texel size returns
    // to ones, so no size of an earlier texture remains.
    binding.Bind(0, 0, nullptr, entry.scaleOffset);
    std::memcpy(entry.texelSize, kTexelSizeInitial, sizeof(kTexelSizeInitial));
  }
  // Must come after Bind, because it reads the transform and UV scale from the binding.
  FinishTextureSet(entry);
  return &binding;
}

TexturePropertyBinding* MaterialPropertySheet::SetTextureFromDeviceId(int32_t id, int32_t deviceTextureId,
                                                                      int32_t width, int32_t height, float texelWidth,
                                                                      float texelHeight, float uvScaleX,
                                                                      float uvScaleY) {
  // Device id 0 means no texture and takes the same path as a null texture, ignoring the size and
  // scale arguments.
  if (deviceTextureId == 0) return SetTexture(id, nullptr);
  TextureEntry& entry = *FindOrCreateTextureEntry(id);
  TexturePropertyBinding& binding = *entry.binding;
  // There is no texture object to ask, so the dimension is fixed to 2D, and the UV scale and texel
  // size come from the arguments.
  binding.Bind(deviceTextureId, kTextureDimension2D, nullptr, entry.scaleOffset);
  binding.SetUVScale(uvScaleX, uvScaleY);
  entry.texelSize[0] = texelWidth;
  entry.texelSize[1] = texelHeight;
  entry.texelSize[2] = static_cast<float>(width);
  entry.texelSize[3] = static_cast<float>(height);
  FinishTextureSet(entry);
  return &binding;
}

TexturePropertyBinding* MaterialPropertySheet::SetTextureWithTransform(int32_t id, BindableTexture* texture,
                                                                       float scaleX, float scaleY, float offsetX,
                                                                       float offsetY, float pivotX, float pivotY,
                                                                       float rotation) {
  TextureEntry& entry = *FindOrCreateTextureEntry(id);
  TexturePropertyBinding& binding = *entry.binding;
  if (texture != nullptr) {
    binding.Bind(texture->GetDeviceTextureId(), texture->GetTextureDimension(), texture, entry.scaleOffset);
  } else {
    binding.Bind(0, 0, nullptr, entry.scaleOffset);
  }
  // The new transform has to be in the binding before FinishTextureSet below turns it into the
  // scale/offset vector. Pivot and rotation have no place in that vector and go to the binding
  // alone.
  binding.SetOffset(offsetX, offsetY);
  binding.SetScale(scaleX, scaleY);
  binding.SetPivot(pivotX, pivotY);
  binding.SetRotation(rotation);
  if (texture != nullptr) {
    texture->GetTexelSizeVector(entry.texelSize);
    ReportDeclaredDimensionMismatch(binding, texture->GetTextureDimension(), id);
  } else {
    std::memcpy(entry.texelSize, kTexelSizeInitial, sizeof(kTexelSizeInitial));
  }
  FinishTextureSet(entry);
  return &binding;
}

void MaterialPropertySheet::SetTextureOffset(int32_t id, float x, float y) {
  TextureEntry& entry = *FindOrCreateTextureEntry(id);
  entry.binding->SetOffset(x, y);
  // Written directly, so the scale half of the vector stays as it is.
  entry.scaleOffset[2] = x;
  entry.scaleOffset[3] = y;
}

void MaterialPropertySheet::SetTextureScale(int32_t id, float x, float y) {
  TextureEntry& entry = *FindOrCreateTextureEntry(id);
  entry.binding->SetScale(x, y);
  // The vector holds the scale times the UV scale: 3 with a UV scale of 0.5 is stored as 1.5.
  entry.scaleOffset[0] = x * entry.binding->uvScale[0];
  entry.scaleOffset[1] = y * entry.binding->uvScale[1];
}

// Leaves the scale/offset vector alone, since it carries no rotation. Like the other setters, it
// creates the entry when the id has none.
void MaterialPropertySheet::SetTextureRotation(int32_t id, float degrees) {
  FindOrCreateTextureEntry(id)->binding->SetRotation(degrees);
}

void MaterialPropertySheet::SetTextureTransformParam(int32_t id, int32_t index, float value) {
  TextureEntry& entry = *FindOrCreateTextureEntry(id);
  entry.binding->SetTransformParam(index, value);
  // Indices 0 and 1 are the scale and take the UV scale, 2 and 3 are the offset and do not; any
  // other index reaches the binding alone.
  if (index == 0 || index == 1) entry.scaleOffset[index] = value * entry.binding->uvScale[index];
  if (index == 2 || index == 3) entry.scaleOffset[index] = value;
}

// --- Lookups ---

const float* LookupVectorProperty(const MaterialPropertySheet* sheet, int32_t id, PropertySource* source) {
  // Here and in the other lookups, the source tells the caller where the value was found and must
  // not be null.
  if (id == kNoPropertyId) {
    *source = kSourceNoProperty;
    return kZeroVector;
  }
  // Built-in ids are answered by the device values alone; a sheet holding the same id is not
  // consulted.
  if (IsBuiltinPropertyId(id)) {
    const float* value = GetActiveBuiltinShaderValues().FindVector(id);
    if (value != nullptr) {
      *source = kSourceDeviceBuiltin;
      return value;
    }
    *source = kSourceDefault;
    return kZeroVector;
  }
  if (sheet != nullptr) {
    if (const float* value = sheet->FindVector(id)) {
      *source = kSourceSheet;
      return value;
    }
  }
  // The given sheet wins over the global one, which only fills in ids that the sheet lacks.
  if (gGlobalSheet != nullptr) {
    if (const float* value = gGlobalSheet->FindVector(id)) {
      *source = kSourceGlobalSheet;
      return value;
    }
  }
  *source = kSourceDefault;
  return kZeroVector;
}

const float* LookupFloatProperty(const MaterialPropertySheet* sheet, int32_t id, PropertySource* source) {
  // Both cases yield a pointer to four floats, of which a reader of a float property uses the
  // first.
  if (id == kNoPropertyId || IsBuiltinPropertyId(id)) return LookupVectorProperty(sheet, id, source);
  if (sheet != nullptr) {
    if (const float* value = sheet->FindFloat(id)) {
      *source = kSourceSheet;
      return value;
    }
  }
  if (gGlobalSheet != nullptr) {
    if (const float* value = gGlobalSheet->FindFloat(id)) {
      *source = kSourceGlobalSheet;
      return value;
    }
  }
  *source = kSourceDefault;
  return kZeroVector;
}

// Finds at least the wanted number of floats when that is 16 or fewer; for larger requests it
// accepts a shorter value and reports its length in count.
const float* LookupMatrixProperty(const MaterialPropertySheet* sheet, int32_t id, int32_t wanted, int32_t* count,
                                  PropertySource* source) {
  // The identity fallback has only 16 floats, so count must not promise more.
  const int32_t defaultCount = wanted < 16 ? wanted : 16;
  if (id == kNoPropertyId) {
    *source = kSourceNoProperty;
    *count = defaultCount;
    return kIdentity;
  }
  if (IsBuiltinPropertyId(id)) {
    const float* value = GetActiveBuiltinShaderValues().FindMatrix(id);
    *count = defaultCount;
    *source = value != nullptr ? kSourceDeviceBuiltin : kSourceDefault;
    return value != nullptr ? value : kIdentity;
  }
  const MaterialPropertySheet* candidates[2] = {sheet, gGlobalSheet};
  const PropertySource sources[2] = {kSourceSheet, kSourceGlobalSheet};
  for (int i = 0; i < 2; ++i) {
    if (candidates[i] == nullptr) continue;
    int32_t stored = 0;
    const float* value = candidates[i]->FindMatrix(id, &stored);
    // With 16 wanted and 9 stored, the value is passed over and the global sheet is tried next.
    // With 64 wanted and 48 stored, it is taken and count becomes 48.
    if (value != nullptr && (wanted > 16 || stored >= wanted)) {
      *source = sources[i];
      *count = stored < wanted ? stored : wanted;
      return value;
    }
  }
  *source = kSourceDefault;
  *count = defaultCount;
  return kIdentity;
}

const int32_t* LookupBufferProperty(const MaterialPropertySheet* sheet, int32_t id, PropertySource* source) {
  if (id == kNoPropertyId) {
    *source = kSourceNoProperty;
    return &kZeroHandle;
  }
  if (sheet != nullptr) {
    const int32_t* value = sheet->FindBuffer(id);
    // Handle 0 counts as not set, so a zero in the sheet lets the global sheet's buffer through.
    if (value != nullptr && *value != 0) {
      *source = kSourceSheet;
      return value;
    }
  }
  if (gGlobalSheet != nullptr) {
    const int32_t* value = gGlobalSheet->FindBuffer(id);
    if (value != nullptr && *value != 0) {
      *source = kSourceGlobalSheet;
      return value;
    }
  }
  *source = kSourceDefault;
  return &kZeroHandle;
}

// --- Globals ---


TexturePropertyBinding* GetDefaultTextureBinding(int32_t dimension) {
  // Null for a dimension out of range, and also before the globals are initialized or after their
  // release.
  if (dimension < 0 || dimension >= kTextureDimensionCount) return nullptr;
  return gDefaultBindings[dimension];
}



void InitializeShaderPropertyGlobals() {
  // Runs on every call, before the check that keeps a repeated call from replacing the existing
  // sheet and bindings.
  InstallShaderPropertyServices();
  if (gGlobalSheet != nullptr) return;
  gMaximumShaderLod = INT_MAX;
  gGlobalSheet = new MaterialPropertySheet;
  for (int32_t dimension = 0; dimension < kTextureDimensionCount; ++dimension) {
    // Each default binding sits at the index of its own dimension, which GetDefaultTextureBinding
    // relies on.
    TexturePropertyBinding* binding = new TexturePropertyBinding;
    binding->dimension = dimension;
    binding->declaredDimension = dimension;
    gDefaultBindings[dimension] = binding;
  }
}

void ReleaseShaderPropertyGlobals() {
  // Drops one reference only: a sheet still held elsewhere lives on, though lookups no longer
  // reach it.
  if (gGlobalSheet != nullptr) gGlobalSheet->Release();
  gGlobalSheet = nullptr;
  for (TexturePropertyBinding*& binding : gDefaultBindings) {
    delete binding;
    // Cleared so that a repeated release deletes nothing twice and GetDefaultTextureBinding
    // returns null.
    binding = nullptr;
  }
}

int32_t GetGlobalMaximumShaderLod() { return gMaximumShaderLod; }
void SetGlobalMaximumShaderLod(int32_t lod) { gMaximumShaderLod = lod; }

void SetMaterialChangedHook(void (*hook)(MaterialAsset*)) { gMaterialChangedHook = hook; }
void NotifyMaterialChanged(MaterialAsset* material) {
  // Does nothing without a hook or a material, so the hook never receives null.
  if (gMaterialChangedHook != nullptr && material != nullptr) gMaterialChangedHook(material);
}

}  // namespace orrery
