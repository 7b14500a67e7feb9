// ShaderAsset (class 48): the stored form of a shader, its definition text
// and the shaders that text names, compiled on load for the current device
// into a ShaderObject. A text that does not compile, or that leaves nothing
// the device can run, is replaced by the one shared fallback object, so a
// shader always has something to draw with. Also: the default shader, the
// clear-quad shader, the global maximum level of detail and the reload of
// every shader after a device change.
#pragma once

#include <cstdint>
#include <vector>

#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/objects/TextDataAssetBase.h"
#include "objectstore/IntrusiveList.h"
#include "shader/assets/ShaderAssetNames.h"

namespace orrery {

class MaterialAsset;
class MaterialPropertySheet;
class ShaderObject;
class ShaderPass;
struct VertexBatchLayout;

// A material's membership in its shader's list of users.
struct MaterialUserNode : IntrusiveListNode {
  MaterialAsset* material = nullptr;
};

class ShaderAsset : public TextDataAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(ShaderAsset, TextDataAssetBase, 48)
  ORRERY_DECLARE_TRANSFER(ShaderAsset)
 public:
  ShaderAsset(AllocationLabel label, ObjectCreationMode mode);
  ~ShaderAsset() override;

  void AfterLoad(int32_t mode) override;

  // Compiles the text (replacing the compiled object).
  void Compile(const char* text, int32_t length);
  // Stores the text, compiles it, caches the passes; true when the shader
  // compiled to its own object.
  bool SetTextAndCompile(const char* text);
  void CachePasses();
  void RecompileIfNeeded();
  ShaderObject* ReleaseIfFallback();
  // Takes ownership of a shader object made by code (it replaces the
  // compiled object, which is destroyed unless it is the fallback).
  void AdoptCompiled(ShaderObject* shader);

  bool IsSupported() const;
  ShaderObject* GetCompiled() const { return compiled_; }
  const LabeledString& GetShaderName() const { return shaderName_; }
  const char* GetShaderNameText() const { return shaderName_.CStr(); }
  void SetShaderName(std::string_view name) { shaderName_.Assign(name); }
  MaterialPropertySheet* CreatePropertySheet() const;
  void AddUser(MaterialUserNode& node) { users_.PushBack(node); }
  int32_t CountUsers();
  template <class Function>
  void ForEachUser(Function function) {
    for (IntrusiveListNode* node = users_.Head().next; node != &users_.Head();) {
      IntrusiveListNode* next = node->next;
      function(static_cast<MaterialUserNode*>(node)->material);
      node = next;
    }
  }

  const VertexBatchLayout* ApplyPass(int32_t subShader, int32_t pass, const MaterialPropertySheet* sheet);
  const VertexBatchLayout* ApplyLightMode8Pass(const MaterialPropertySheet* sheet);
  const VertexBatchLayout* ApplyLightMode9Pass(const MaterialPropertySheet* sheet);
  ShaderPass* GetLightMode8Pass() const { return lightMode8Pass_; }
  ShaderPass* GetLightMode9Pass() const { return lightMode9Pass_; }
  bool IsScreenCopyPass(int32_t subShader, int32_t pass) const;
  int32_t FindSubShaderWithTag(int32_t tagId, int32_t valueId) const;
  ShaderAsset* FindDependencyShader(const char* name);
  int32_t GetMaximumLod() const;
  void SetMaximumLod(int32_t lod);

  std::vector<ObjectRef>& Dependencies() { return dependencies_; }
  bool ResolvesFromDependencies() const { return resolveFromDependencies_ != 0; }
  void SetResolveFromDependencies(bool value) { resolveFromDependencies_ = value ? 1 : 0; }
  bool NeedsCompile() const { return needsCompile_ != 0; }
  // Destroys the compiled object (unless it is the fallback) and marks the
  // shader for compiling again.
  void Unload();

 private:
  ShaderObject* compiled_ = nullptr;
  ShaderPass* lightMode8Pass_ = nullptr;
  ShaderPass* lightMode9Pass_ = nullptr;
  IntrusiveList users_;
  LabeledString shaderName_{kLabelString};
  std::vector<ObjectRef> dependencies_;
  uint8_t resolveFromDependencies_ = 0;
  uint8_t needsCompile_ = 0;
  // Set while this shader compiles, so that a fallback chain that comes back
  // to it does not compile it again.
  uint8_t compiling_ = 0;
};

template <class TransferFunction>
void ShaderAsset::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(dependencies_, shader_asset_names::kShaderDependenciesField);
  transfer.Transfer(resolveFromDependencies_, shader_asset_names::kShaderResolveFromDependenciesField);
  transfer.Align();
}

// The first pass whose light-mode tag names light mode `index` (ASCII case
// ignored), walking sub-shaders and passes in order; null when none.
ShaderPass* FindPassOfLightMode(const ShaderObject* shader, int32_t index);

// The shared fallback object, compiled once from the built-in source.
void EnsureFallbackShaderObject();
ShaderObject* GetFallbackShaderObject();
// The shader of materials without one (created once; object flags 13).
ShaderAsset* GetDefaultShader();
// The shader named in a text, through the dependencies or the name registry
// (ShaderNameRegistry.h).
ShaderAsset* ResolveShaderReference(const char* name, std::vector<ObjectRef>& dependencies,
                                    bool resolveFromDependencies);
void InitializeDefaultShaders();
ShaderAsset* GetClearQuadShader();
// Applies pass (pass & 3) of a clear shader with no sheet: the state a
// device's clear by a drawn quad uses. False (nothing applied) unless the
// shader's active sub-shader has exactly four passes.
bool ApplyClearQuadShaderPass(const ShaderAsset* shader, int32_t pass);
// Stores the global maximum level of detail and reselects every shader's
// sub-shader; following materials take the new queues.
void ChangeGlobalMaximumShaderLod(int32_t lod);
void UnloadAllShaders(std::vector<InstanceId>& ids);
void CompileShaderList(const std::vector<InstanceId>& ids);
void ReloadAllShaders();
void ShutdownShaderGlobals();

}  // namespace orrery
