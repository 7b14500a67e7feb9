/*
 * Connects the device layer to the property sheets through a table of function pointers.
 * MakeServices copies the default table and replaces the entries for property lookups, texture
 * records, name ids, built-in textures, compile errors and the clear pass.
 * InstallShaderPropertyServices then hands that table to the device layer, which calls back
 * through it. Two of the adapters pass the work to the default table when they have no binding or
 * no error list to work with.
 */
#include "shader/properties/ShaderPropertyServices.h"

#include "render/device/DeviceShaderServices.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/TexturePropertyBinding.h"

namespace orrery {

namespace {

const float* LookupFloat(const MaterialPropertySheet* sheet, int32_t id, PropertySource* source) {
  return LookupFloatProperty(sheet, id, source);
}

PropertySource WriteTextureRecord(const MaterialPropertySheet* sheet, int32_t id, int32_t dimension,
                                  DeviceTextureRecord* record) {
  PropertySource source = kSourceDefault;
  TexturePropertyBinding* binding = FindTextureBinding(sheet, id, dimension, &source);
  // Only the matrix lookup swaps a null sheet for the global one; the binding search above was
  // given the null as it came.
  const MaterialPropertySheet* matrixSheet = sheet != nullptr ? sheet : GetGlobalPropertySheet();
  if (binding != nullptr) {
    binding->WriteDeviceRecord(id, matrixSheet, record);
  } else {
    GetDefaultDeviceShaderServices().writeTextureRecord(sheet, id, dimension, record);
  }
  return source;
}

void CreateBuiltinTextures(BuiltinShaderValues& values) {
  for (TexturePropertyBinding*& binding : values.textures) {
    // Slots that already hold a binding are kept, so a repeated call allocates nothing and loses
    // nothing.
    if (binding == nullptr) binding = new TexturePropertyBinding;
  }
}

void DestroyBuiltinTextures(BuiltinShaderValues& values) {
  for (int32_t i = kBuiltinTextureCount - 1; i >= 0; --i) {
    delete values.textures[i];
    // Cleared so that a second destroy deletes null and a later create fills the slot again.
    values.textures[i] = nullptr;
  }
}

// Messages of the device's program compiler carry the line they name.
void AddCompileError(ShaderCompileErrorList* list, const char* message) {
  if (list == nullptr) {
    GetDefaultDeviceShaderServices().addCompileError(list, message);
    return;
  }
  // A string_view must not be built from a null pointer, so null becomes empty text.
  const std::string_view text = message != nullptr ? message : "";
  AddShaderCompileError(list, text, DeviceCompilerMessageLine(text), false, false);
}

// The clear by a drawn quad (a viewport that covers part of the target)
// takes its state from the built-in clear shader; without it the device
// base draws nothing.
bool ApplyClearShaderPass(int32_t pass) { return ApplyClearQuadShaderPass(GetClearQuadShader(), pass); }

DeviceShaderServices MakeServices() {
  // Entries not assigned below keep their default functions.
  DeviceShaderServices services = GetDefaultDeviceShaderServices();
  services.lookupFloat = LookupFloat;
  services.lookupVector = LookupVectorProperty;
  services.lookupMatrix = LookupMatrixProperty;
  services.lookupInteger = LookupBufferProperty;
  services.writeTextureRecord = WriteTextureRecord;
  services.makePropertyId = MakePropertyNameId;
  services.createBuiltinTextures = CreateBuiltinTextures;
  services.destroyBuiltinTextures = DestroyBuiltinTextures;
  services.addCompileError = AddCompileError;
  services.applyClearShaderPass = ApplyClearShaderPass;
  return services;
}

}  // namespace

void InstallShaderPropertyServices() {
  // Static because the device layer is handed its address; later calls install the same table
  // again.
  static const DeviceShaderServices services = MakeServices();
  SetDeviceShaderServices(&services);
}

}  // namespace orrery
