// ShaderNameRegistry (class 94, global manager 4): the one place where a
// shader is found by the name its text declares. Its stored content maps
// shader references to names; a name index derived from it answers lookups,
// so only listed shaders can be found by name. Shaders made at run time are
// not listed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"
#include "shader/assets/MaterialSavedProperties.h"
#include "shader/assets/ShaderAssetNames.h"

namespace orrery {

class ShaderAsset;

struct StoredShaderName {
  static constexpr const char* kStoredTypeName = shader_asset_names::kRegistryPairTypeName;
  ObjectRef shader;
  LabeledString name;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(shader, shader_asset_names::kRegistryShaderField);
    transfer.Transfer(name, shader_asset_names::kRegistryNameField);
    transfer.Align();
  }
};

class ShaderNameRegistry : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(ShaderNameRegistry, GlobalManagerBase, 94)
  ORRERY_DECLARE_TRANSFER(ShaderNameRegistry)
 public:
  ShaderNameRegistry(AllocationLabel label, ObjectCreationMode mode) : GlobalManagerBase(label, mode) {}

  // By name, then by the current name of an old name.
  ShaderAsset* FindShader(const char* name);
  // By name only: the last resolved shader not marked with object flags 13,
  // else the first resolved one; null when none resolves.
  ShaderAsset* FindByName(const char* name);
  void RebuildNameIndex();

  // Adds or renames an entry (content tools and tests).
  void SetEntry(InstanceId shader, const char* name);
  const std::map<InstanceId, std::string>& Entries() const { return shaders_; }

 private:
  std::map<InstanceId, std::string> shaders_;
  std::multimap<std::string, InstanceId> nameIndex_;
};

template <class TransferFunction>
void ShaderNameRegistry::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  std::vector<StoredShaderName> entries;
  if constexpr (!TransferFunction::kIsReading) {
    entries.reserve(shaders_.size());
    for (const auto& [id, name] : shaders_) entries.push_back(StoredShaderName{ObjectRef(id), LabeledString(name)});
  }
  if constexpr (TransferFunction::kIsNamedReading) {
    if (!HasNamedField(transfer, shader_asset_names::kRegistryShadersField)) return;
  }
  transfer.Transfer(entries, shader_asset_names::kRegistryShadersField);
  if constexpr (TransferFunction::kIsReading) {
    shaders_.clear();
    for (const StoredShaderName& entry : entries) shaders_.emplace(entry.shader.instanceId, std::string(entry.name.View()));
    RebuildNameIndex();
  } else if constexpr (TransferFunction::kIsRemapping) {
    std::map<InstanceId, std::string> remapped;
    for (const StoredShaderName& entry : entries) remapped.emplace(entry.shader.instanceId, std::string(entry.name.View()));
    shaders_.swap(remapped);
    RebuildNameIndex();
  }
}

// Manager slot 4, or null when the slot holds no registry.
ShaderNameRegistry* GetShaderNameRegistry();
// The current name of an old shader name, or null.
const char* LookUpRenamedShader(const char* name);

}  // namespace orrery
