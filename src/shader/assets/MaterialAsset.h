// MaterialAsset (class 21): what a renderer draws with, a shader and the
// values of that shader's properties. The values are kept twice: the stored
// MaterialSavedProperties, and a run-time MaterialPropertySheet built from
// the shader's defaults and the saved values on first use and rebuilt after
// every change of shader or stored values. Applies passes of its shader,
// with a per-pass cache of recorded device calls on devices that record.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "render/loop/RenderLoopServices.h"
#include "shader/assets/MaterialSavedProperties.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderAssetNames.h"

namespace orrery {

class BindableTexture;
class MaterialPropertySheet;
class PassReplay;
class ShaderAsset;
class ShaderPass;
struct StateCaptureRecord;
struct VertexBatchLayout;

// The recorded device state of one pass and the global state it was
// recorded under.
struct PassStateCacheEntry {
  StateCaptureRecord* buffer = nullptr;
  const VertexBatchLayout* result = nullptr;
  uint32_t keywordMaskLow = 0;
  uint32_t keywordMaskHigh = 0;
  int32_t fogMode = 0;
  // On devices that do not record: the pass's device calls kept for
  // replaying (valid under the same keyword mask and fog mode).
  std::shared_ptr<PassReplay> replay;
  bool replayValid = false;
};

class MaterialAsset : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(MaterialAsset, NamedAssetBase, 21)
  ORRERY_DECLARE_TRANSFER(MaterialAsset)
 public:
  // Bit 31 of the render queue: set explicitly, never replaced by the
  // shader's queue.
  static constexpr uint32_t kExplicitQueueBit = 0x80000000u;

  MaterialAsset(AllocationLabel label, ObjectCreationMode mode);
  ~MaterialAsset() override;

  void AfterLoad(int32_t mode) override;
  void Reset() override;
  size_t GetExtraMemoryBytes() const override;

  static MaterialAsset* CreateMaterial(int32_t mode, AllocationLabel label);
  static MaterialAsset* CreateForShader(ShaderAsset* shader, uint32_t objectFlags);
  static MaterialAsset* CreateCopy(MaterialAsset* source, uint32_t objectFlags);
  // A copy of `source` (null = the built-in default material) owned by the
  // renderer; the source itself when it already is that renderer's copy.
  static MaterialAsset* CreateInstanceCopy(MaterialAsset* source, ObjectBase* renderer, bool allowOutsidePlay);
  // The copy of a material of class 185 (generated materials): the
  // procedural subsystem installs its own copy at start-up; null makes a
  // plain material of every source.
  using RuntimeCopyHook = MaterialAsset* (*)(MaterialAsset* source);
  static void SetGeneratedMaterialCopyHook(RuntimeCopyHook hook);
  static MaterialAsset* GetSharedPlaceholder();
  static MaterialAsset* CreateFromShaderText(const char* text, uint32_t objectFlags);
  void CopyPropertiesFrom(MaterialAsset& other);

  // The shader, or the default shader when none is set or it does not
  // resolve.
  ShaderAsset* GetShader() const;
  InstanceId GetShaderRef() const { return shader_.instanceId; }
  void SetShader(ShaderAsset* shader);
  int32_t GetPassCount();
  const char* GetTag(const char* tagName, bool activeOnly, const char* defaultText) const;
  int32_t GetRenderQueue();
  // Sets the queue explicitly (it no longer follows the shader).
  void SetRenderQueue(int32_t queue) {
    renderQueue_ = static_cast<int32_t>(kExplicitQueueBit | (queue & 0x7FFFFFFF));
    NoteMaterialsChanged();
  }
  int32_t GetRawRenderQueue() const { return renderQueue_; }
  void SetRawRenderQueue(int32_t queue) {
    renderQueue_ = queue;
    NoteMaterialsChanged();
  }
  InstanceId GetInstanceOwner() const { return instanceOwner_; }

  void SetFloat(int32_t id, float value);
  void SetColor(int32_t id, const float value[4]);
  void SetColorComponent(int32_t id, int32_t component, float value);
  void SetMatrix(int32_t id, const float values[16]);
  void SetTexture(int32_t id, BindableTexture* texture);
  void SetTextureOffset(int32_t id, const float offset[2]);
  void SetTextureScale(int32_t id, const float scale[2]);
  void SetTextureRotation(int32_t id, float degrees);
  void SetTextureTransformParam(int32_t id, int32_t index, float value);
  void SetBuffer(int32_t id, int32_t handle);

  float GetFloat(int32_t id);
  void GetColor(int32_t id, float out[4]);
  const float* GetMatrix(int32_t id);
  BindableTexture* GetTexture(int32_t id) const;
  void GetTextureOffset(int32_t id, float out[2]);
  void GetTextureScale(int32_t id, float out[2]);
  void GetTexturePivot(int32_t id, float out[2]);
  bool HasProperty(int32_t id);

  const VertexBatchLayout* ApplyPass(int32_t pass, int32_t subShader, bool useCache);
  const VertexBatchLayout* ApplyPassWithShader(int32_t pass, ShaderAsset* shader, int32_t subShader);
  const VertexBatchLayout* ApplyShadowCasterPass();
  void ClearPassCache();
  void BuildPropertySheet();
  // Engine clean-up: no sheet outlives the shaders.
  void ReleaseForShutdown();
  // The shader's compiled object was replaced: the sheet and the pass
  // caches are rebuilt on next use.
  void OnShaderRecompiled();

  MaterialPropertySheet* GetPropertySheet() const { return sheet_; }
  MaterialSavedProperties& SavedProperties() { return saved_; }
  bool IsChanged() const { return isChanged_ != 0; }
  void MarkChanged() { isChanged_ = 1; }
  bool IsShaderUser() const { return userNode_.IsLinked(); }

 private:
  void ReleaseSheet();
  void EnsureSheet() {
    if (sheet_ == nullptr) BuildPropertySheet();
  }
  ShaderAsset* ResolveOwnShader() const;
  // Reports a stored shader reference that does not resolve and saved
  // values of properties the shader does not declare.
  void ReportMismatchWithShader(const ShaderAsset* shader);
  void LeaveShaderUsers() { userNode_.Unlink(); }
  const VertexBatchLayout* ApplyCached(PassStateCacheEntry* entry, bool compareFog, ShaderPass* pass);
  // The cache entry of an existing pass, made on first use.
  PassStateCacheEntry* PassCacheEntry(int32_t subShader, int32_t pass) {
    if (subShader == lastEntrySubShader_ && pass == lastEntryPass_ && lastEntry_ != nullptr) return lastEntry_;
    return FindPassCacheEntry(subShader, pass);
  }
  PassStateCacheEntry* FindPassCacheEntry(int32_t subShader, int32_t pass);
  // Makes the cache entries of every pass of the shader's sub-shaders at
  // once, when the material gets its shader and its cache is still empty:
  // the first frames that draw a material made while they run (a script's
  // instance copy) then take no heap blocks for them.
  void SizePassCache(const ShaderAsset* shader);
  void JoinShaderUsers(ShaderAsset* shader);

  // Mutable: resolving drops a reference that names an object of another
  // class.
  mutable ObjectRef shader_;
  MaterialPropertySheet* sheet_ = nullptr;
  uint8_t isChanged_ = 0;
  uint8_t checkAgainstShader_ = 0;
  std::vector<std::vector<PassStateCacheEntry>> passCache_;
  // The entry PassCacheEntry handed out last: materials usually apply one
  // pass over and over. Entries move only when PassCacheEntry grows their
  // list, and it sets this again then.
  PassStateCacheEntry* lastEntry_ = nullptr;
  int32_t lastEntrySubShader_ = -1;
  int32_t lastEntryPass_ = -1;
  PassStateCacheEntry shadowCasterCache_;
  int32_t renderQueue_ = 2000;
  InstanceId instanceOwner_ = 0;
  MaterialSavedProperties saved_;
  MaterialUserNode userNode_;
  // The own shader while this material is in its list of users (a shader
  // that goes away unlinks its users first).
  ShaderAsset* joinedShader_ = nullptr;
};

template <class TransferFunction>
void MaterialAsset::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(shader_asset_names::kMaterialVersion);
  transfer.Transfer(shader_, shader_asset_names::kMaterialShaderField);
  transfer.Transfer(saved_, shader_asset_names::kMaterialPropertiesField);
  // Reads and reference remapping may give the material another shader.
  NoteMaterialsChanged();
}

// Installs the class-entry source of the shader assets (materials, shaders,
// the shader name registry, program texts) before the classes register.
void InstallShaderAssetClassEntries();

}  // namespace orrery
