// The shader-system services that the device base and the GPU program
// layouts call. The shader library sits above the render library, so it
// installs these functions at start-up (InstallShaderPropertyServices); until
// then the defaults below answer as if every sheet were empty.
#pragma once

#include <cstdint>

#include "render/device/BuiltinShaderValues.h"

namespace orrery {

class MaterialPropertySheet;
class ShaderCompileErrorList;
struct DeviceTextureRecord;

// Where a property lookup found its value.
enum PropertySource : int32_t {
  kSourceSheet = 0,
  kSourceGlobalSheet = 1,
  kSourceDeviceBuiltin = 2,
  kSourceNoProperty = 3,
  kSourceDefault = 4,
};

// True for the sources whose values can change after a resolution (the
// global sheet, the device built-ins and defaults).
constexpr bool IsLateBoundSource(PropertySource source) {
  return source == kSourceGlobalSheet || source == kSourceDeviceBuiltin || source == kSourceDefault;
}

struct DeviceShaderServices {
  // Property lookups of a sheet in the documented order; never null.
  const float* (*lookupFloat)(const MaterialPropertySheet* sheet, int32_t id, PropertySource* source);
  const float* (*lookupVector)(const MaterialPropertySheet* sheet, int32_t id, PropertySource* source);
  const float* (*lookupMatrix)(const MaterialPropertySheet* sheet, int32_t id, int32_t wanted, int32_t* count,
                               PropertySource* source);
  const int32_t* (*lookupInteger)(const MaterialPropertySheet* sheet, int32_t id, PropertySource* source);
  // Finds the binding of a texture parameter and writes its device record;
  // returns where the binding came from.
  PropertySource (*writeTextureRecord)(const MaterialPropertySheet* sheet, int32_t id, int32_t dimension,
                                       DeviceTextureRecord* record);
  // The id of a property name (made on first use).
  int32_t (*makePropertyId)(const char* name);
  // Make and free the 14 built-in texture bindings of a device.
  void (*createBuiltinTextures)(BuiltinShaderValues& values);
  void (*destroyBuiltinTextures)(BuiltinShaderValues& values);
  // Adds a message to a shader compile-error list (line -1).
  void (*addCompileError)(ShaderCompileErrorList* list, const char* message);
  // Applies pass `pass` of the built-in clear shader with no sheet; false when
  // there is no clear shader with exactly four passes.
  bool (*applyClearShaderPass)(int32_t pass);
};

// Installs the services (null puts the defaults back).
void SetDeviceShaderServices(const DeviceShaderServices* services);
const DeviceShaderServices& GetDeviceShaderServices();
// The answers given while nothing is installed.
const DeviceShaderServices& GetDefaultDeviceShaderServices();

// The built-in values that lookups of tagged ids read: the global device's,
// or a process-wide table with the initial values while there is no device.
BuiltinShaderValues& GetActiveBuiltinShaderValues();

// Identity matrix and zero vector that lookups return as defaults.
const float* DefaultIdentityMatrix();
const float* DefaultZeroVector();

}  // namespace orrery
