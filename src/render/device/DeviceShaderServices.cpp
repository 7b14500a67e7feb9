/*
 * Keeps the currently installed service table behind an atomic pointer and supplies the defaults
 * used until one is installed. The default lookups ignore the sheet: they answer from the
 * process-wide built-in values for tagged ids and otherwise from constant zeros or the identity
 * matrix. Callers thus get a usable pointer and a source code in either state.
 */
#include "render/device/DeviceShaderServices.h"

#include <atomic>
#include <cstring>

#include "core/log/Log.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float kZero[4] = {0, 0, 0, 0};
constexpr int32_t kZeroInteger = 0;

const float* DefaultLookupVector(const MaterialPropertySheet*, int32_t id, PropertySource* source) {
  if (id == kNoPropertyId) {
    *source = kSourceNoProperty;
    return kZero;
  }
  if (IsBuiltinPropertyId(id)) {
    // This points into the live table, so the value behind it can change after the lookup.
    const float* value = GetActiveBuiltinShaderValues().FindVector(id);
    if (value != nullptr) {
      *source = kSourceDeviceBuiltin;
      return value;
    }
  }
  *source = kSourceDefault;
  return kZero;
}

// The count is capped at the 16 floats a matrix holds and is set on every path: 20 wanted gives
// 16, 3 gives 3.
const float* DefaultLookupMatrix(const MaterialPropertySheet*, int32_t id, int32_t wanted, int32_t* count,
                                 PropertySource* source) {
  *count = wanted < 16 ? wanted : 16;
  if (id == kNoPropertyId) {
    *source = kSourceNoProperty;
    return kIdentity;
  }
  if (IsBuiltinPropertyId(id)) {
    const float* value = GetActiveBuiltinShaderValues().FindMatrix(id);
    if (value != nullptr) {
      *source = kSourceDeviceBuiltin;
      return value;
    }
  }
  *source = kSourceDefault;
  return kIdentity;
}

const int32_t* DefaultLookupInteger(const MaterialPropertySheet*, int32_t id, PropertySource* source) {
  *source = id == kNoPropertyId ? kSourceNoProperty : kSourceDefault;
  return &kZeroInteger;
}

PropertySource DefaultWriteTextureRecord(const MaterialPropertySheet*, int32_t id, int32_t dimension,
                                         DeviceTextureRecord* record) {
  std::memset(record, 0, sizeof(*record));
  record->propertyId = id;
  // Dimensions 0 and 5 are recorded as 2, others keep their low four bits. With the identity bit
  // added below, 0 gives flags 0x102 and 3 gives 0x103.
  record->flags = static_cast<uint32_t>(dimension == 5 || dimension == 0 ? 2 : dimension) & 15u;
  record->flags |= kTextureRecordIdentityBit;
  std::memcpy(record->matrix, kIdentity, sizeof(kIdentity));
  return kSourceDefault;
}

int32_t DefaultMakePropertyId(const char*) { return kNoPropertyId; }
// Serves as both the create and the destroy hook, so the texture pointers stay as they are.
void DefaultBuiltinTextures(BuiltinShaderValues&) {}
void DefaultAddCompileError(ShaderCompileErrorList*, const char* message) { ORRERY_ERROR(message); }
bool DefaultApplyClearShaderPass(int32_t) { return false; }

// The order must match the members of DeviceShaderServices. Some neighbours share a signature, so
// the compiler would not notice if they were swapped.
const DeviceShaderServices kDefaultServices = {
    DefaultLookupVector,  // a float is the first component of the vector answer
    DefaultLookupVector,    DefaultLookupMatrix,        DefaultLookupInteger,   DefaultWriteTextureRecord,
    DefaultMakePropertyId,  DefaultBuiltinTextures,     DefaultBuiltinTextures, DefaultAddCompileError,
    DefaultApplyClearShaderPass,
};

std::atomic<const DeviceShaderServices*> gServices{&kDefaultServices};


}  // namespace

// Only the pointer is kept, so the table must outlive its installation. Null is replaced here,
// which lets the getter dereference without a check.
void SetDeviceShaderServices(const DeviceShaderServices* services) {
  gServices.store(services != nullptr ? services : &kDefaultServices, std::memory_order_release);
}

const DeviceShaderServices& GetDeviceShaderServices() { return *gServices.load(std::memory_order_acquire); }
const DeviceShaderServices& GetDefaultDeviceShaderServices() { return kDefaultServices; }

BuiltinShaderValues& GetActiveBuiltinShaderValues() { return ProcessBuiltinShaderValues(); }

const float* DefaultIdentityMatrix() { return kIdentity; }
const float* DefaultZeroVector() { return kZero; }

}  // namespace orrery
