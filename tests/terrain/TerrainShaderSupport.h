// Shaders for the terrain tests: a shader made from a definition text and
// listed in the shader-name registry under its own name (a registry of the
// test's own when the process has none), removed again by the owner.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"

namespace orrery::terrain_test {

class TestShaders {
 public:
  TestShaders() {
    if (GetShaderNameRegistry() == nullptr) {
      registry_ = ProduceObjectOfClass<ShaderNameRegistry>();
      SetManagerByIndex(kManagerSlotShaderNames, registry_);
    }
  }
  ~TestShaders() {
    for (InstanceId id : shaders_) {
      if (ObjectBase* shader = FindObjectByIdLocked(id)) DestroyObjectAndFree(shader);
    }
    if (registry_ != nullptr) {
      SetManagerByIndex(kManagerSlotShaderNames, nullptr);
      DestroyObjectAndFree(registry_);
    } else if (ShaderNameRegistry* registry = GetShaderNameRegistry()) {
      registry->RebuildNameIndex();
    }
  }
  TestShaders(const TestShaders&) = delete;
  TestShaders& operator=(const TestShaders&) = delete;

  ShaderAsset* Add(const std::string& text, const char* name) {
    auto* shader = ProduceObjectOfClass<ShaderAsset>(0, kLabelStoredObjects);
    shader->Reset();
    shader->SetName(name);
    shader->SetText(text.c_str());
    shader->AfterLoad(kAfterLoadCreatedAtRuntime);
    shaders_.push_back(shader->GetInstanceId());
    GetShaderNameRegistry()->SetEntry(shader->GetInstanceId(), name);
    return shader;
  }

 private:
  ShaderNameRegistry* registry_ = nullptr;
  std::vector<InstanceId> shaders_;
};

}  // namespace orrery::terrain_test
