// Feeds arbitrary bytes to the object-store reader as a whole file and
// brings every stored material, shader asset, shader name registry and
// program text asset in it to life the way a content load does: the object
// is read through ObjectStoreFile::ReadObject (the object store's reader,
// with the stored layout when there is one), then given its after-load call
// (a shader compiles its text, a material drops its sheet), and then used:
// a material builds its property sheet from its shader and its saved
// values and applies its passes on the null device, a registry answers
// lookups of the names it holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "FuzzContentSupport.h"
#include "content/ContentToolStartup.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/objects/InstanceIdTable.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ProgramTextDataAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/runtime/ShaderObject.h"

using namespace orrery;

namespace {

constexpr size_t kMaxObjectsPerInput = 64;
constexpr int32_t kMaxPassesTried = 8;

bool Start() {
  // Damaged files are reported; the reports are not the point here.
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  SetRenderDevice(CreateNullRenderDevice());
  InitializeShaderPropertyGlobals();
  GetDefaultShader();
  return true;
}

bool IsOfInterest(int32_t classId) {
  return classId == MaterialAsset::kClassId || classId == ShaderAsset::kClassId ||
         classId == ShaderNameRegistry::kClassId || classId == ProgramTextDataAsset::kClassId;
}

void Use(ObjectBase* object) {
  object->AfterLoad(kAfterLoadDefault);
  switch (object->GetClassId()) {
    case MaterialAsset::kClassId: {
      MaterialAsset* material = static_cast<MaterialAsset*>(object);
      material->GetRenderQueue();
      const int32_t passes = material->GetPassCount();
      const ShaderObject* compiled = material->GetShader()->GetCompiled();
      const int32_t subShader = compiled != nullptr ? compiled->activeSubShader : 0;
      for (int32_t pass = 0; pass < passes && pass < kMaxPassesTried; ++pass) material->ApplyPass(pass, subShader, true);
      material->ApplyShadowCasterPass();
      for (const auto& [id, value] : material->SavedProperties().colors) {
        float color[4];
        material->GetColor(id, color);
      }
      break;
    }
    case ShaderAsset::kClassId: {
      ShaderAsset* shader = static_cast<ShaderAsset*>(object);
      MaterialAsset* material = MaterialAsset::CreateForShader(shader, 0);
      if (material != nullptr) {
        material->ApplyPass(0, 0, true);
        DestroyObjectAndFree(material);
      }
      break;
    }
    case ShaderNameRegistry::kClassId: {
      ShaderNameRegistry* registry = static_cast<ShaderNameRegistry*>(object);
      for (const auto& [id, name] : registry->Entries()) registry->FindShader(name.c_str());
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  ObjectStoreFile file;
  if (!fuzz::OpenFuzzedFile(file, data, size)) return 0;
  const std::vector<ObjectTableEntry> table = file.ObjectTable();
  for (size_t i = 0; i < table.size() && i < kMaxObjectsPerInput; ++i) {
    if (!IsOfInterest(table[i].classId)) continue;
    ObjectBase* object = nullptr;
    const FieldLayoutNode* layout = nullptr;
    bool converted = false;
    if (!file.ReadObject(table[i].localId, 0, false, true, layout, converted, object) || object == nullptr) continue;
    Use(object);
    DestroyObjectAndFree(object);
  }
  return 0;
}
