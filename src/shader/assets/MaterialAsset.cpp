/*
 * Turns a shader reference and a set of saved values into applied device passes. The sheet is
 * built lazily, so code that reads or writes it calls EnsureSheet first. Property setters write
 * the sheet, and the saved value where saved_ has an entry, then raise isChanged_; the next
 * ApplyPass or ApplyShadowCasterPass sees the flag and drops the recordings before it uses one.
 * While the material is linked into its shader's list of users, joinedShader_ stands in for
 * resolving the reference, so code that changes shader_ has to unlink before the shader is
 * resolved again.
 */
#include "shader/assets/MaterialAsset.h"

#include <cstring>

#include "core/objects/BuiltinObjectFlags.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "shader/assets/CheckedReference.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/RuntimePlayState.h"
#include "objectstore/content/BuiltinResources.h"
#include "render/GlobalFogMode.h"
#include "render/device/ColorSpaceConversion.h"
#include "render/device/RecordedPassBuffers.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/TextureObjectServices.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "shader/language/ShaderTagIds.h"
#include "shader/runtime/PassReplay.h"
#include "shader/runtime/ShaderKeywords.h"
#include "shader/runtime/ShaderObject.h"

namespace orrery {

namespace names = shader_asset_names;

namespace {

// The allocation label of materials and shaders made at run time.
constexpr AllocationLabel kRuntimeObjectLabel = kLabelStoredObjects;
constexpr int32_t kRecordAndPlay = 1;

// The estimate of a sheet's memory: its own size and its entries.
size_t EstimateSheetBytes(const MaterialPropertySheet& sheet) {
  // Textures count twice, once as map entries and once for their bindings. With 3 floats, 2
  // vectors, 1 matrix and 2 textures the map part is 48 * 8 = 384 bytes, to which the sheet
  // itself, its float buffer and two bindings are added.
  constexpr size_t kMapEntryBytes = 48;
  return sizeof(MaterialPropertySheet) +
         kMapEntryBytes * (sheet.Floats().size() + sheet.Vectors().size() + sheet.Matrices().size() +
                           sheet.Textures().size()) +
         sizeof(float) * sheet.FloatBuffer().Size() + sizeof(TexturePropertyBinding) * sheet.Textures().size();
}

void MarkMaterialChanged(MaterialAsset* material) {
  if (material != nullptr) material->MarkChanged();
}

// Gives null when the shader has no compiled object, or the sub-shader or pass does not exist. The
// shader itself must not be null.
ShaderPass* FindPass(ShaderAsset* shader, int32_t subShader, int32_t pass) {
  const ShaderObject* compiled = shader->GetCompiled();
  const SubShader* sub = compiled != nullptr ? compiled->GetSubShader(subShader) : nullptr;
  return sub != nullptr ? sub->GetPass(pass) : nullptr;
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(MaterialAsset)

void MaterialAsset::RegisterClass() {
  RegisterConcreteClass<MaterialAsset>();
  SetMaterialChangedHook(&MarkMaterialChanged);
}

MaterialAsset::MaterialAsset(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {
  userNode_.material = this;
  // A reference may resolve to the new material.
  NoteMaterialsChanged();
}

// The cache entries hold plain pointers to recordings, which destroying the entries would not
// release, so ClearPassCache has to run here.
MaterialAsset::~MaterialAsset() {
  ReleaseSheet();
  ClearPassCache();
  LeaveShaderUsers();
}

void MaterialAsset::ReleaseSheet() {
  // Every change of the shader, and of the queue that follows it, releases
  // the sheet first (a new shader, a recompile, a load, destruction).
  NoteMaterialsChanged();
  if (sheet_ != nullptr) {
    // The owner is cleared before the release, so a sheet that is still held elsewhere does not
    // point back at this material.
    sheet_->SetOwner(nullptr);
    sheet_->Release();
  }
  sheet_ = nullptr;
}

void MaterialAsset::AfterLoad(int32_t mode) {
  ReleaseSheet();
  isChanged_ = 1;
  // The load may have stored another shader reference. While the node stays linked,
  // ResolveOwnShader would go on returning the shader joined before, so the link goes and the next
  // sheet build joins the right one.
  LeaveShaderUsers();
  // Stored content is checked against its shader once, when the sheet is
  // first built.
  checkAgainstShader_ = mode != kAfterLoadCreatedAtRuntime ? 1 : 0;
}

void MaterialAsset::ReportMismatchWithShader(const ShaderAsset* shader) {
  // Cleared before any report, so the check runs once for each load. It needs the finished sheet,
  // because a saved value counts as undeclared when the sheet has no property of that id.
  checkAgainstShader_ = 0;
  if (!shader_.IsNull() && ResolveOwnShader() == nullptr) {
    ReportErrorString(FormatString(names::kMissingShaderFormat, GetName()), 0, __FILE__, __LINE__, kReportError,
                      GetInstanceId());
  }
  if (shader == nullptr || sheet_ == nullptr) return;
  auto report = [&](int32_t id) {
    if (sheet_->HasProperty(id)) return;
    ReportErrorString(FormatString(names::kUndeclaredPropertyFormat, GetName(), PropertyNameId::GetName(id),
                                   shader->GetShaderNameText()),
                      0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
  };
  for (const auto& entry : saved_.textures) report(entry.first);
  for (const auto& entry : saved_.floats) report(entry.first);
  for (const auto& entry : saved_.colors) report(entry.first);
}

void MaterialAsset::Reset() {
  ReleaseSheet();
  isChanged_ = 1;
  LeaveShaderUsers();
  saved_.Clear();
  // Only the material's own shader gives saved values: the default shader's
  // would be stored with the material (the content tool resets a material
  // before it reads the shader reference) and then override the defaults
  // of the shader it draws with.
  ShaderAsset* shader = ResolveOwnShader();
  if (shader != nullptr && shader->GetCompiled() != nullptr && shader->GetCompiled()->GetDefaultProperties() != nullptr)
    saved_.CopyFromShaderDefaults(*shader->GetCompiled()->GetDefaultProperties());
  BuildPropertySheet();
}

size_t MaterialAsset::GetExtraMemoryBytes() const { return sheet_ != nullptr ? EstimateSheetBytes(*sheet_) : 0; }

// joinedShader_ is not cleared on unlinking, so it may be used only while the node is linked.
// Otherwise the reference is resolved in full, with the class test.
ShaderAsset* MaterialAsset::ResolveOwnShader() const {
  if (shader_.IsNull()) return nullptr;
  if (joinedShader_ != nullptr && userNode_.IsLinked()) return joinedShader_;
  return ResolveReferenceAs<ShaderAsset>(shader_);
}

ShaderAsset* MaterialAsset::GetShader() const {
  ShaderAsset* shader = ResolveOwnShader();
  return shader != nullptr ? shader : GetDefaultShader();
}

// Leaves sheet_ set even when there is no shader at all, which the setters and getters rely on
// when they use it right after EnsureSheet.
void MaterialAsset::BuildPropertySheet() {
  ReleaseSheet();
  ShaderAsset* shader = GetShader();
  // Without even a default shader the sheet stays empty: no saved values are applied, and the
  // check against the shader stays pending.
  if (shader == nullptr) {
    sheet_ = new MaterialPropertySheet;
    sheet_->SetOwner(this);
    return;
  }
  // Comes before the compiled object is read, so that the queue, the sheet and the cache sizes
  // below are taken from the recompiled shader.
  shader->RecompileIfNeeded();
  const ShaderObject* compiled = shader->GetCompiled();
  // The shader's queue is taken only while bit 31 is clear, and it is masked so that it cannot set
  // that bit itself. A raw queue of 0x80000BB8 stays at the explicit 3000, while a raw 2000 is
  // replaced by the shader's queue.
  if ((static_cast<uint32_t>(renderQueue_) & kExplicitQueueBit) == 0 && compiled != nullptr)
    renderQueue_ = compiled->GetRenderQueue() & 0x7FFFFFFF;
  sheet_ = shader->CreatePropertySheet();
  sheet_->SetOwner(this);
  // Goes on top of the sheet the shader made, so saved values win over its defaults.
  saved_.ApplyTo(*sheet_);
  // Only the material's own shader is joined. A material drawing with the default shader is in no
  // list through this call.
  if (ShaderAsset* own = ResolveOwnShader()) JoinShaderUsers(own);
  if (checkAgainstShader_ != 0) ReportMismatchWithShader(shader);
  SizePassCache(shader);
}

void MaterialAsset::SetShader(ShaderAsset* shader) {
  // Must come first: while the node is linked, ResolveOwnShader returns the old shader whatever
  // shader_ says, and the sheet would be built from it.
  LeaveShaderUsers();
  if (shader != nullptr) {
    shader_ = ObjectRef(shader->GetInstanceId());
    shader->RecompileIfNeeded();
    if (shader->GetCompiled() != nullptr && shader->GetCompiled()->GetDefaultProperties() != nullptr)
      saved_.CopyFromShaderDefaults(*shader->GetCompiled()->GetDefaultProperties());
  } else {
    shader_ = ObjectRef();
    ShaderAsset* fallback = GetDefaultShader();
    if ((static_cast<uint32_t>(renderQueue_) & kExplicitQueueBit) == 0 && fallback != nullptr &&
        fallback->GetCompiled() != nullptr)
      renderQueue_ = fallback->GetCompiled()->GetRenderQueue() & 0x7FFFFFFF;
  }
  BuildPropertySheet();
  // The recordings were made with the old shader's passes. This also sets isChanged_ back to 0, so
  // the next apply does not clear the cache a second time.
  ClearPassCache();
}

int32_t MaterialAsset::GetPassCount() {
  ShaderAsset* shader = GetShader();
  if (shader == nullptr || shader->GetCompiled() == nullptr) return 0;
  const SubShader* active = shader->GetCompiled()->GetActiveSubShader();
  return active != nullptr ? active->GetPassCount() : 0;
}

// Asks the material's own shader only, never the default one. A negative result from FindTag means
// that the tag was not found.
const char* MaterialAsset::GetTag(const char* tagName, bool activeOnly, const char* defaultText) const {
  ShaderAsset* own = ResolveOwnShader();
  if (own == nullptr || own->GetCompiled() == nullptr) return defaultText;
  const int32_t value = own->GetCompiled()->FindTag(ShaderTagId(tagName), activeOnly);
  return value >= 0 ? ShaderTagText(value) : defaultText;
}

int32_t MaterialAsset::GetRenderQueue() {
  // Building the sheet is what brings the queue up to date with the shader, so it has to happen
  // before the queue is read. The mask hides the explicit bit: 0x80000BB8 is returned as 3000.
  EnsureSheet();
  return renderQueue_ & 0x7FFFFFFF;
}

// ------------------------------------------------------------------ setters

void MaterialAsset::SetFloat(int32_t id, float value) {
  // Only an existing saved entry is updated; none is added. A value without one lives in the sheet
  // alone and is gone once the sheet is rebuilt from the shader and saved_. The other setters that
  // look into saved_ work the same way.
  auto saved = saved_.floats.find(id);
  if (saved != saved_.floats.end()) saved->second = value;
  EnsureSheet();
  isChanged_ = 1;
  sheet_->SetFloat(id, value);
}

void MaterialAsset::SetColor(int32_t id, const float value[4]) {
  auto saved = saved_.colors.find(id);
  if (saved != saved_.colors.end()) std::memcpy(saved->second.v, value, sizeof(saved->second.v));
  EnsureSheet();
  isChanged_ = 1;
  float converted[4];
  // The saved colour keeps the caller's numbers, and only the sheet gets the converted ones.
  // Properties that are not colours, such as plain vectors, go in unchanged.
  if (sheet_->IsColorProperty(id)) {
    ColorToActiveSpace(value, converted);
  } else {
    std::memcpy(converted, value, sizeof(converted));
  }
  sheet_->SetVector(id, converted);
}

void MaterialAsset::SetColorComponent(int32_t id, int32_t component, float value) {
  if (component < 0 || component > 3) return;
  auto saved = saved_.colors.find(id);
  if (saved != saved_.colors.end()) saved->second.v[component] = value;
  EnsureSheet();
  isChanged_ = 1;
  float converted = value;
  // The conversion takes a whole colour, so the value is put into all three colour channels and
  // the first result is used. Component 3 is stored as given.
  if (component < 3 && sheet_->IsColorProperty(id)) {
    const float in[4] = {value, value, value, 1.0f};
    float out[4];
    ColorToActiveSpace(in, out);
    converted = out[0];
  }
  sheet_->SetVectorComponent(id, component, converted);
}

// Matrices have no saved counterpart here, so this value lasts only as long as the sheet. The same
// holds for SetBuffer.
void MaterialAsset::SetMatrix(int32_t id, const float values[16]) {
  EnsureSheet();
  isChanged_ = 1;
  sheet_->SetMatrix(id, 16, values);
}

void MaterialAsset::SetTexture(int32_t id, BindableTexture* texture) {
  auto saved = saved_.textures.find(id);
  if (saved != saved_.textures.end()) saved->second.texture = ObjectRef(GetTextureObjectServices().instanceIdOf(texture));
  EnsureSheet();
  isChanged_ = 1;
  sheet_->SetTexture(id, texture);
}

void MaterialAsset::SetTextureOffset(int32_t id, const float offset[2]) {
  auto saved = saved_.textures.find(id);
  if (saved != saved_.textures.end()) {
    saved->second.offset[0] = offset[0];
    saved->second.offset[1] = offset[1];
  }
  EnsureSheet();
  isChanged_ = 1;
  sheet_->SetTextureOffset(id, offset[0], offset[1]);
}

void MaterialAsset::SetTextureScale(int32_t id, const float scale[2]) {
  auto saved = saved_.textures.find(id);
  if (saved != saved_.textures.end()) {
    saved->second.scale[0] = scale[0];
    saved->second.scale[1] = scale[1];
  }
  EnsureSheet();
  isChanged_ = 1;
  sheet_->SetTextureScale(id, scale[0], scale[1]);
}

void MaterialAsset::SetTextureRotation(int32_t id, float degrees) { SetTextureTransformParam(id, 6, degrees); }

void MaterialAsset::SetTextureTransformParam(int32_t id, int32_t index, float value) {
  if (index < 0 || index > 6) return;
  auto saved = saved_.textures.find(id);
  if (saved != saved_.textures.end()) {
    SavedTextureProperty& p = saved->second;
    // The order is that of the binding's transform array, which the getters below read: 0 and 1
    // scale, 2 and 3 offset, 4 and 5 pivot, 6 rotation. SetTextureRotation depends on the 6.
    float* slots[7] = {&p.scale[0], &p.scale[1], &p.offset[0], &p.offset[1], &p.pivot[0], &p.pivot[1], &p.rotation};
    *slots[index] = value;
  }
  EnsureSheet();
  isChanged_ = 1;
  sheet_->SetTextureTransformParam(id, index, value);
}

void MaterialAsset::SetBuffer(int32_t id, int32_t handle) {
  EnsureSheet();
  isChanged_ = 1;
  sheet_->SetBuffer(id, handle);
}

// ------------------------------------------------------------------ getters

float MaterialAsset::GetFloat(int32_t id) {
  EnsureSheet();
  const float* value = sheet_->FindFloat(id);
  return value != nullptr ? *value : 0.0f;
}

void MaterialAsset::GetColor(int32_t id, float out[4]) {
  EnsureSheet();
  const float* value = sheet_->FindVector(id);
  // A property that is not there reads as zero in all four components, alpha included.
  if (value == nullptr) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    return;
  }
  if (sheet_->IsColorProperty(id)) {
    ColorFromActiveSpace(value, out);
  } else {
    std::memcpy(out, value, 4 * sizeof(float));
  }
}

const float* MaterialAsset::GetMatrix(int32_t id) {
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EnsureSheet();
  int32_t count = 0;
  const float* values = sheet_->FindMatrix(id, &count);
  // A property that is missing, or whose value is not exactly 16 floats, reads as the identity.
  // The caller does not own the array.
  return values != nullptr && count == 16 ? values : kIdentity;
}

// Answers from the saved reference and not from the sheet, so it can be const and never builds
// one. The result is null for an id without a saved texture entry.
BindableTexture* MaterialAsset::GetTexture(int32_t id) const {
  auto saved = saved_.textures.find(id);
  if (saved == saved_.textures.end() || saved->second.texture.IsNull()) return nullptr;
  return GetTextureObjectServices().resolve(saved->second.texture.instanceId);
}

void MaterialAsset::GetTextureOffset(int32_t id, float out[2]) {
  EnsureSheet();
  const TexturePropertyBinding* binding = sheet_->GetTextureBinding(id);
  out[0] = binding != nullptr ? binding->transform[2] : 0.0f;
  out[1] = binding != nullptr ? binding->transform[3] : 0.0f;
}

void MaterialAsset::GetTextureScale(int32_t id, float out[2]) {
  EnsureSheet();
  const TexturePropertyBinding* binding = sheet_->GetTextureBinding(id);
  out[0] = binding != nullptr ? binding->transform[0] : 1.0f;
  out[1] = binding != nullptr ? binding->transform[1] : 1.0f;
}

void MaterialAsset::GetTexturePivot(int32_t id, float out[2]) {
  EnsureSheet();
  const TexturePropertyBinding* binding = sheet_->GetTextureBinding(id);
  out[0] = binding != nullptr ? binding->transform[4] : 0.0f;
  out[1] = binding != nullptr ? binding->transform[5] : 0.0f;
}

bool MaterialAsset::HasProperty(int32_t id) {
  EnsureSheet();
  return sheet_->HasProperty(id);
}

// ------------------------------------------------------------------ drawing

void MaterialAsset::JoinShaderUsers(ShaderAsset* shader) {
  shader->AddUser(userNode_);
  joinedShader_ = shader;
}

// The cache entries themselves stay; only the sheet and what was recorded with the old compiled
// object go.
void MaterialAsset::OnShaderRecompiled() {
  ReleaseSheet();
  isChanged_ = 1;
  ClearPassCache();
  // ClearPassCache has just set the flag to 0, so it is raised again.
  isChanged_ = 1;
}

// Empties the entries without removing them, so the pointer kept in lastEntry_ stays valid.
// Setting isChanged_ to 0 at the end tells the apply methods that nothing recorded is out of date.
void MaterialAsset::ClearPassCache() {
  auto clear = [](PassStateCacheEntry& entry) {
    if (entry.buffer != nullptr) ReleasePassRecording(entry.buffer);
    entry.buffer = nullptr;
    entry.replayValid = false;
  };
  for (auto& entries : passCache_) {
    for (PassStateCacheEntry& entry : entries) clear(entry);
  }
  clear(shadowCasterCache_);
  isChanged_ = 0;
}

// Tries the cheapest way first: play the device recording, then play the kept replay, then apply
// the pass and record it. A null entry applies the pass without any caching, and a null pass gives
// null. Callers must clear the cache of a changed material beforehand, because a device recording
// is played without a look at the sheet.
const VertexBatchLayout* MaterialAsset::ApplyCached(PassStateCacheEntry* entry, bool compareFog, ShaderPass* pass) {
  if (pass == nullptr) return nullptr;
  const ShaderKeywordMask mask = GetGlobalKeywordMask();
  // The 64-bit keyword mask is kept as two halves: 0x0000000100000002 gives low 2 and high 1. Both
  // must match for a recording to be used.
  const uint32_t low = static_cast<uint32_t>(mask);
  const uint32_t high = static_cast<uint32_t>(mask >> 32);
  const int32_t fogMode = GetGlobalFogMode();
  const bool sameKey = entry != nullptr && entry->keywordMaskLow == low && entry->keywordMaskHigh == high &&
                       (!compareFog || entry->fogMode == fogMode);
  if (entry != nullptr && entry->buffer != nullptr) {
    if (sameKey) {
      PlayPassRecording(entry->buffer);
      return entry->result;
    }
    // An entry holds the recording of one global state only. Switching between two keyword masks
    // therefore records again at each switch.
    ReleasePassRecording(entry->buffer);
    entry->buffer = nullptr;
  }
  EnsureSheet();
  // Needs the sheet from the line above, since the replay is compared with the sheet it is about
  // to be played for.
  if (entry != nullptr && entry->replayValid && sameKey && entry->replay->IsCurrent(sheet_)) return entry->replay->Play(sheet_);
  // A pass of this kind is applied afresh each time, with neither a recording nor a replay, and
  // leaves the entry's key as it was.
  const bool screenCopy = pass->kind == kPassScreenCopy;
  RenderDevice* device = GetRenderDevice();
  const bool recording = entry != nullptr && !screenCopy && device != nullptr && device->BeginStateCapture(kRecordAndPlay);
  const VertexBatchLayout* result = nullptr;
  if (recording) {
    result = pass->Apply(sheet_);
    if (EndPassRecording(*device, &entry->buffer)) entry->result = result;
  } else if (entry != nullptr && !screenCopy) {
    // Taken when the device does not begin a capture. The replay object is made once and then
    // reused for later recordings of the same entry.
    if (entry->replay == nullptr) entry->replay = std::make_shared<PassReplay>();
    entry->replayValid = entry->replay->Record(*pass, sheet_, &result);
  } else {
    return pass->Apply(sheet_);
  }
  if (entry != nullptr) {
    // The key is the state read at the start of the call. The fog mode is stored even when the
    // caller does not compare it.
    entry->keywordMaskLow = low;
    entry->keywordMaskHigh = high;
    entry->fogMode = fogMode;
  }
  return result;
}

void MaterialAsset::SizePassCache(const ShaderAsset* shader) {
  // Only a cache that never handed out an entry: a pass being applied holds
  // its entry while the sheet it needs is built, and a list that grew under
  // it would leave it writing into freed storage.
  if (!passCache_.empty()) return;
  const ShaderObject* compiled = shader != nullptr ? shader->GetCompiled() : nullptr;
  if (compiled == nullptr) return;
  const int32_t subShaderCount = compiled->GetSubShaderCount();
  if (subShaderCount <= 0) return;
  passCache_.resize(static_cast<size_t>(subShaderCount));
  for (int32_t sub = 0; sub < subShaderCount; ++sub) {
    const SubShader* subShader = compiled->GetSubShader(sub);
    const int32_t passCount = subShader != nullptr ? subShader->GetPassCount() : 0;
    std::vector<PassStateCacheEntry>& entries = passCache_[static_cast<size_t>(sub)];
    if (passCount > 0) entries.resize(static_cast<size_t>(passCount));
  }
}

PassStateCacheEntry* MaterialAsset::FindPassCacheEntry(int32_t subShader, int32_t pass) {
  const size_t sub = static_cast<size_t>(subShader);
  const size_t index = static_cast<size_t>(pass);
  // The indices must belong to an existing pass, which ApplyPass has checked; a negative one would
  // become a huge size here. Growing the inner list can move its entries, so the remembered entry
  // is set only after both resizes.
  if (passCache_.size() <= sub) passCache_.resize(sub + 1);
  std::vector<PassStateCacheEntry>& entries = passCache_[sub];
  if (entries.size() <= index) entries.resize(index + 1);
  lastEntry_ = &entries[index];
  lastEntrySubShader_ = subShader;
  lastEntryPass_ = pass;
  return lastEntry_;
}

const VertexBatchLayout* MaterialAsset::ApplyPass(int32_t pass, int32_t subShader, bool useCache) {
  ShaderAsset* shader = GetShader();
  if (shader == nullptr) return nullptr;
  // Has to come before the entry is looked at, or a recording made with the old property values
  // would be played.
  if (isChanged_ != 0) ClearPassCache();
  ShaderPass* shaderPass = FindPass(shader, subShader, pass);
  // Only passes that exist get an entry, so content cannot grow the cache.
  if (!useCache || shaderPass == nullptr) return ApplyCached(nullptr, true, shaderPass);
  PassStateCacheEntry* entry = PassCacheEntry(subShader, pass);
  // The replay of an unchanged pass, as ApplyCached would choose it, without
  // its set-up: nothing recorded, the sheet made, the same keywords and fog
  // mode, the same device and sheet entries.
  const ShaderKeywordMask mask = GetGlobalKeywordMask();
  if (entry->buffer == nullptr && entry->replayValid && sheet_ != nullptr &&
      entry->keywordMaskLow == static_cast<uint32_t>(mask) &&
      entry->keywordMaskHigh == static_cast<uint32_t>(mask >> 32) && entry->fogMode == GetGlobalFogMode() &&
      entry->replay->IsCurrent(sheet_))
    return entry->replay->Play(sheet_);
  return ApplyCached(entry, true, shaderPass);
}

const VertexBatchLayout* MaterialAsset::ApplyPassWithShader(int32_t pass, ShaderAsset* shader, int32_t subShader) {
  // Only the material's own shader can use the pass cache, because its entries are keyed by
  // sub-shader and pass and not by shader. Another shader gets this material's sheet and applies
  // the pass itself.
  if (shader != nullptr && shader == ResolveOwnShader()) return ApplyPass(pass, subShader, true);
  if (shader == nullptr) return nullptr;
  EnsureSheet();
  return shader->ApplyPass(subShader, pass, sheet_);
}

const VertexBatchLayout* MaterialAsset::ApplyShadowCasterPass() {
  ShaderAsset* shader = GetShader();
  if (shader == nullptr) return nullptr;
  if (isChanged_ != 0) ClearPassCache();
  // Uses an entry of its own outside passCache_ and leaves the fog mode out of the comparison, so
  // a change of fog alone does not cause a new recording. A shader without this pass gives null.
  return ApplyCached(&shadowCasterCache_, false, shader->GetLightMode8Pass());
}

// Recordings are not released here; the raised flag makes a later apply drop them, and otherwise
// the destructor does.
void MaterialAsset::ReleaseForShutdown() {
  ReleaseSheet();
  isChanged_ = 1;
  LeaveShaderUsers();
}

// ----------------------------------------------------------------- creation

MaterialAsset* MaterialAsset::CreateMaterial(int32_t mode, AllocationLabel label) {
  MaterialAsset* material = ProduceObjectOfClass<MaterialAsset>(0, label);
  if (material == nullptr) return nullptr;
  material->Reset();
  // AfterLoad releases the sheet that Reset has just built, so a new material starts without one
  // and gets it on first use or from the caller's BuildPropertySheet.
  material->AfterLoad(mode);
  return material;
}

MaterialAsset* MaterialAsset::CreateForShader(ShaderAsset* shader, uint32_t objectFlags) {
  MaterialAsset* material = CreateMaterial(kAfterLoadCreatedAtRuntime, kRuntimeObjectLabel);
  if (material == nullptr) return nullptr;
  material->SetObjectFlags(objectFlags);
  if (shader != nullptr) {
    material->SetName(shader->GetName());
    // Set directly and not through SetShader: the new material is in no list of users yet and has
    // no recordings, and the build below does the joining.
    material->shader_ = ObjectRef(shader->GetInstanceId());
    if (shader->GetCompiled() != nullptr && shader->GetCompiled()->GetDefaultProperties() != nullptr)
      material->saved_.CopyFromShaderDefaults(*shader->GetCompiled()->GetDefaultProperties());
  }
  material->BuildPropertySheet();
  return material;
}

MaterialAsset* MaterialAsset::CreateCopy(MaterialAsset* source, uint32_t objectFlags) {
  MaterialAsset* material = CreateMaterial(kAfterLoadCreatedAtRuntime, kRuntimeObjectLabel);
  // Without a source the result is a plain new material, returned before the object flags are set.
  if (material == nullptr || source == nullptr) return material;
  material->SetObjectFlags(objectFlags);
  material->SetName(source->GetName());
  material->shader_ = source->shader_;
  material->saved_.MergeFrom(source->saved_);
  // Builds a new sheet from the merged saved values, where CreateInstanceCopy duplicates the sheet
  // of its source.
  material->BuildPropertySheet();
  return material;
}

void MaterialAsset::CopyPropertiesFrom(MaterialAsset& other) {
  saved_ = other.saved_;
  ReleaseSheet();
  // Ensures that the other material has a sheet to copy. This material keeps its own shader, which
  // is why a queue that is not explicit is read from that shader again below.
  other.EnsureSheet();
  sheet_ = new MaterialPropertySheet(*other.sheet_);
  sheet_->SetOwner(this);
  isChanged_ = 1;
  if ((static_cast<uint32_t>(renderQueue_) & kExplicitQueueBit) == 0) {
    ShaderAsset* shader = GetShader();
    if (shader != nullptr && shader->GetCompiled() != nullptr)
      renderQueue_ = shader->GetCompiled()->GetRenderQueue() & 0x7FFFFFFF;
  }
}

namespace {

// Class 185, the generated material (a higher layer's class).
constexpr int32_t kGeneratedMaterialClassId = 185;
MaterialAsset::RuntimeCopyHook generatedCopyHook = nullptr;

}  // namespace

void MaterialAsset::SetGeneratedMaterialCopyHook(RuntimeCopyHook hook) { generatedCopyHook = hook; }

MaterialAsset* MaterialAsset::CreateInstanceCopy(MaterialAsset* source, ObjectBase* renderer, bool allowOutsidePlay) {
  if (source == nullptr) source = GetBuiltinResources().FindOfClass<MaterialAsset>(names::kDefaultMaterialName);
  if (source == nullptr) return nullptr;
  const InstanceId owner = renderer != nullptr ? renderer->GetInstanceId() : 0;
  // A material that is no instance has owner 0, and so does a call without a renderer, so such a
  // source is returned as it is. For a renderer with id 57, a source whose owner is 57 is returned
  // and one with another owner is copied.
  if (source->instanceOwner_ == owner) return source;
  // Only reports; the copy is still made.
  if (!allowOutsidePlay && !IsRuntimePlaying())
    ReportError(names::kOutsidePlayCopyMessage, 0, __FILE__, __LINE__, kReportError, owner);
  // Generated materials copy themselves through their own class (their
  // inputs, package and textures); the material part follows as for any.
  MaterialAsset* copy = nullptr;
  if (generatedCopyHook != nullptr && source->GetClassId() == kGeneratedMaterialClassId) {
    copy = generatedCopyHook(source);
  } else {
    copy = CreateMaterial(kAfterLoadCreatedAtRuntime, kRuntimeObjectLabel);
  }
  if (copy == nullptr) return nullptr;
  const std::string name = std::string(source->GetName()) + names::kInstanceCopySuffix;
  copy->SetName(name);
  // A copy from the hook may already be linked and have a sheet, so both go before it gets the
  // source's shader.
  copy->LeaveShaderUsers();
  copy->ReleaseSheet();
  copy->shader_ = source->shader_;
  copy->instanceOwner_ = owner;
  // Duplicating the sheet also carries over values that have no saved entry. If the source has no
  // sheet yet, the copy builds its own on first use.
  if (source->sheet_ != nullptr) {
    copy->sheet_ = new MaterialPropertySheet(*source->sheet_);
    copy->sheet_->SetOwner(copy);
  }
  copy->renderQueue_ = source->renderQueue_;
  copy->saved_ = source->saved_;
  // Normally BuildPropertySheet joins the shader and sizes the cache, but a copy with a duplicated
  // sheet does not go through it, so both are done here.
  if (ShaderAsset* shader = copy->ResolveOwnShader()) copy->JoinShaderUsers(shader);
  copy->SizePassCache(copy->GetShader());
  return copy;
}

MaterialAsset* MaterialAsset::GetSharedPlaceholder() {
  // The creation runs once, on the first call, and its result is kept even when it is null.
  static MaterialAsset* placeholder = [] {
    MaterialAsset* material = CreateMaterial(kAfterLoadCreatedAtRuntime, kRuntimeObjectLabel);
    if (material != nullptr) material->SetObjectFlags(kHiddenBuiltinFlags);
    return material;
  }();
  return placeholder;
}

MaterialAsset* MaterialAsset::CreateFromShaderText(const char* text, uint32_t objectFlags) {
  ShaderAsset* shader = ProduceObjectOfClass<ShaderAsset>(0, kRuntimeObjectLabel);
  if (shader == nullptr) return nullptr;
  shader->Reset();
  shader->SetObjectFlags(objectFlags);
  // Null text is treated as empty. Whether the text compiled is not tested here, as
  // CreateForShader and the sheet build both accept a shader without a compiled object.
  shader->SetText(text != nullptr ? text : "");
  shader->AfterLoad(kAfterLoadCreatedAtRuntime);
  return CreateForShader(shader, objectFlags);
}

}  // namespace orrery
