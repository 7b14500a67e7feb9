/*
 * Turns shader names into shader objects. A name found in a shader's text goes through
 * ResolveShaderReference, which searches either the caller's dependency list or the registry and
 * brings the shader it finds up to date. The registry keeps a map from instance id to name and a
 * multimap derived from it. Lookups by name read only the multimap, so a change to the map has to
 * be followed by a rebuild.
 */
#include "shader/assets/ShaderNameRegistry.h"

#include <algorithm>

#include "shader/assets/CheckedReference.h"
#include <cstring>

#include "core/objects/BuiltinObjectFlags.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ManagerTable.h"
#include "objectstore/content/BuiltinResources.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderRenames.h"
#include "shader/language/ShaderParseEntry.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(ShaderNameRegistry)

void ShaderNameRegistry::RegisterClass() { RegisterConcreteClass<ShaderNameRegistry>(); }

void ShaderNameRegistry::RebuildNameIndex() {
  nameIndex_.clear();
  // Shaders that share a name all stay in the index, and FindByName picks among them.
  for (const auto& [id, name] : shaders_) nameIndex_.emplace(name, id);
}

void ShaderNameRegistry::SetEntry(InstanceId shader, const char* name) {
  // A std::string cannot be built from a null pointer, so null becomes empty text.
  shaders_[shader] = name != nullptr ? name : "";
  RebuildNameIndex();
}

ShaderAsset* ShaderNameRegistry::FindByName(const char* name) {
  if (name == nullptr) return nullptr;
  ShaderAsset* result = nullptr;
  auto range = nameIndex_.equal_range(name);
  // Collected first: resolving may load objects and so change the registry.
  std::vector<InstanceId> ids;
  for (auto it = range.first; it != range.second; ++it) ids.push_back(it->second);
  for (InstanceId id : ids) {
    ObjectRef reference(id);
    ShaderAsset* shader = ResolveReferenceAs<ShaderAsset>(reference);
    if (shader == nullptr) continue;
    // An unflagged shader replaces whatever is held; a flagged one is taken only while nothing is.
    // Flagged A, plain B, flagged C, plain D gives A, B, B, D in turn.
    if (!shader->HasAllObjectFlags(kHiddenBuiltinFlags) || result == nullptr) result = shader;
  }
  return result;
}

ShaderAsset* ShaderNameRegistry::FindShader(const char* name) {
  if (ShaderAsset* shader = FindByName(name)) return shader;
  // The registry is tried under both names before the built-in resources are, so a listed shader
  // wins over a built-in one. "Shaded/Matte" misses when only "Lit/Matte" is listed, and the
  // second try finds it.
  const char* renamed = LookUpRenamedShader(name);
  if (renamed != nullptr)
    if (ShaderAsset* shader = FindByName(renamed)) return shader;
  // A built-in shader is always there to be found by its name, listed or
  // not: a built-in shader's named dependency (the vegetation shaders'
  // atlas passes) must not hang on whether a level's list names it too.
  if (ShaderAsset* shader = GetBuiltinResources().FindOfClass<ShaderAsset>(name)) return shader;
  return renamed != nullptr ? GetBuiltinResources().FindOfClass<ShaderAsset>(renamed) : nullptr;
}

const char* LookUpRenamedShader(const char* name) {
  if (name == nullptr) return nullptr;
  for (const shader_renames::ShaderRename& rename : shader_renames::kShaderRenames) {
    if (std::strcmp(rename.oldName, name) == 0) return rename.newName;
  }
  return nullptr;
}

ShaderNameRegistry* GetShaderNameRegistry() {
  ManagerBase* manager = GetManagerByIndex(kManagerSlotShaderNames);
  // The class is checked before the cast, so another kind of manager in the slot gives null.
  if (manager == nullptr || !IsClassDerivedFrom(manager->GetClassId(), ShaderNameRegistry::kClassId)) return nullptr;
  return static_cast<ShaderNameRegistry*>(manager);
}

ShaderAsset* ResolveShaderReference(const char* name, std::vector<ObjectRef>& dependencies,
                                    bool resolveFromDependencies) {
  if (name == nullptr) return nullptr;
  // Kept as a copy because the resolving and recompiling below can parse other shaders and
  // overwrite the last parsed name. It is put back after the search and again after the recompile.
  const LabeledString saved = LastParsedShaderName();
  ShaderAsset* result = nullptr;
  if (resolveFromDependencies) {
    const char* renamed = LookUpRenamedShader(name);
    // Copied: a nested compile may not touch the caller's list, but the
    // references themselves may be dropped when they name another class.
    for (ObjectRef& reference : dependencies) {
      ShaderAsset* shader = ResolveReferenceAs<ShaderAsset>(reference);
      if (shader == nullptr) continue;
      // Comes before the name is read, so the comparison sees the name left by a pending compile.
      shader->RecompileIfNeeded();
      const std::string_view shaderName = shader->GetShaderName().View();
      if (shaderName == name || (renamed != nullptr && shaderName == renamed)) {
        result = shader;
        break;
      }
    }
  } else if (ShaderNameRegistry* registry = GetShaderNameRegistry()) {
    result = registry->FindShader(name);
  }
  SetLastParsedShaderName(saved);
  if (result != nullptr) {
    result->RecompileIfNeeded();
    SetLastParsedShaderName(saved);
    if (!resolveFromDependencies) {
      const ObjectRef reference(result->GetInstanceId());
      // A shader found through the registry joins the caller's list once, however often the text
      // names it.
      if (std::find(dependencies.begin(), dependencies.end(), reference) == dependencies.end())
        dependencies.push_back(reference);
    }
  }
  return result;
}

}  // namespace orrery
