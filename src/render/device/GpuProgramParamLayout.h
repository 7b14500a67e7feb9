// Where each parameter of a GPU program goes and how its value is fetched
// from a property sheet, and the resolution of those values into the block
// that a device's SetResolvedGpuPrograms reads.
//
// Resolved value block, in order: each value parameter of the own list and
// then of each constant buffer (a float or vector in 16 bytes; a matrix or
// array as a 4-byte count of usable floats followed by those floats, 68
// bytes reserved); one 80-byte DeviceTextureRecord per texture binding; one
// 4-byte value per integer parameter.
#pragma once

#include <cstdint>
#include <vector>

#include "core/memory/GrowableArray.h"
#include "render/device/BuiltinShaderValues.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class MaterialPropertySheet;

struct GpuValueParam {
  int32_t id;
  int32_t registerIndex;
  int32_t arraySize;
  uint8_t rows;
  uint8_t columns;
  uint8_t padding[2];
};
static_assert(sizeof(GpuValueParam) == 16);

struct GpuTextureParam {
  int32_t id;
  int32_t textureUnit;
  int32_t samplerUnit;
  int32_t dimension;
};

struct GpuIntegerParam {
  int32_t id;
  int32_t bindPoint;
};

struct GpuParamLookupEntry {
  int32_t id;
  int16_t bufferIndex;  // -1 = the layout's own list
  int16_t paramIndex;
};

// A value that may change after resolution: the property, where its value
// lives now (null for a default) and where it went in the output.
struct ResolvedValueRef {
  int32_t id;
  const void* storage;
  int32_t offset;
  int32_t wanted = 16;  // matrices: the floats the parameter asked for
};

// A texture binding whose texture or matrix may change after resolution.
// Restated for 64-bit: the binding is a pointer, so the record is wider than
// 24 bytes.
struct ResolvedTextureRef {
  int32_t id;
  int32_t dimension;
  int32_t matrixId;
  const void* binding;
  int32_t offset;
  int32_t flags;  // bit 0 binding late-bound, bit 1 matrix late-bound, bit 2 a matrix id was given
};

struct ResolvedValueRefLists {
  GrowableArray<ResolvedValueRef> floats{44};
  GrowableArray<ResolvedValueRef> vectors{44};
  GrowableArray<ResolvedValueRef> matrices{44};
  GrowableArray<ResolvedValueRef> integers{44};
  GrowableArray<ResolvedTextureRef> textures{44};

  // Empties all five, keeping their storage.
  void Clear();
};

inline constexpr int32_t kLookupChanged = 1;
inline constexpr int32_t kLookupBuilt = 2;
inline constexpr int32_t kResolvedVectorBytes = 16;
inline constexpr int32_t kResolvedMatrixBytes = 68;
inline constexpr int32_t kResolvedTextureBytes = 80;
inline constexpr int32_t kResolvedIntegerBytes = 4;

class GpuProgramParamLayout {
 public:
  // A constant buffer of the program: its name id, its size in bytes
  // (0 when not declared) and the slot it is bound to (-1 when none is
  // declared); on Direct3D 11 its parameters' registers are byte offsets
  // into it.
  struct ConstantBuffer {
    int32_t nameId;
    std::vector<GpuValueParam> params;
    int32_t byteSize = 0;
    int32_t bindIndex = -1;
  };

  GpuProgramParamLayout();

  // A vector parameter; the built-in vector parameter's name fills binding
  // entry 15 instead.
  void AddVectorParam(const char* name, int32_t registerIndex, int32_t dimension, int32_t constantBuffer);
  // A matrix parameter; built-in matrix parameter names fill their binding
  // entries instead. Adds 68 bytes whatever its shape.
  void AddMatrixParam(const char* name, int32_t registerIndex, int32_t rows, int32_t columns, int32_t constantBuffer);
  void AddIntegerParam(int32_t bindPoint, const char* name);
  void AddTextureParam(int32_t nameId, int32_t textureUnit, int32_t samplerUnit, int32_t dimension);
  // The same by property name (made an id on first use). Marks nothing
  // stale: the lookup covers value parameters only.
  void AddTextureParam(int32_t textureUnit, int32_t samplerUnit, const char* propertyName, int32_t dimension);
  // A new constant buffer; returns its index.
  int32_t AddConstantBuffer(const char* name, int32_t byteSize = 0, int32_t bindIndex = -1);

  // Sorts the list by id and appends one lookup entry per parameter.
  void AppendLookupEntries(std::vector<GpuValueParam>& list, int32_t bufferIndex);
  // When changed, rebuilds the sorted lookup and marks it built.
  void BuildLookup();
  // Builds the lookup when it is stale.
  void EnsureLookup() { BuildLookup(); }
  // The first entry of the sorted lookup with the id (the global list's
  // entries sort before a constant buffer's of the same id); null when
  // absent. `bufferIndex` (may be null) receives -1 for the global list or
  // the constant buffer's index.
  const GpuValueParam* FindValueParam(int32_t id, int32_t* bufferIndex = nullptr);

  // Resolves one value list into output + start; returns the end offset.
  int32_t ResolveParamList(const std::vector<GpuValueParam>& list, const MaterialPropertySheet* sheet,
                           uint8_t* output, int32_t start, ResolvedValueRefLists* refs) const;
  // Resolves every value into a block of GetValueBlockSize bytes, in the
  // order global values, constant buffers in order, textures, integer
  // parameters; returns the end offset. flag is set when a texture binding
  // fell back to its default.
  int32_t ResolveValues(const MaterialPropertySheet* sheet, uint8_t* output, ResolvedValueRefLists* refs,
                        bool* usedDefaultTexture);
  // The parameter block a device consumes when the program is bound with
  // the sheet: ResolveValues with the patch lists (null for none); the
  // changed flag is set when a texture value cannot be prepared yet.
  // Returns the position after the last written byte.
  uint8_t* WriteParamBlock(const MaterialPropertySheet* sheet, uint8_t* destination, ResolvedValueRefLists* patches,
                           bool* changed) {
    return destination + ResolveValues(sheet, destination, patches, changed);
  }

  int32_t GetValueBlockSize() const { return valueBlockSize_; }
  int32_t GetLookupState() const { return lookupState_; }
  BuiltinParamBindingTable& GetBuiltinBindings() { return builtinBindings_; }
  const std::vector<GpuValueParam>& GetValueParams() const { return valueParams_; }
  const std::vector<GpuTextureParam>& GetTextureParams() const { return textureParams_; }
  const std::vector<GpuIntegerParam>& GetIntegerParams() const { return integerParams_; }
  const std::vector<ConstantBuffer>& GetConstantBuffers() const { return constantBuffers_; }

 private:
  std::vector<GpuValueParam>* ListFor(int32_t constantBuffer);
  int32_t BufferNameId(int32_t constantBuffer) const;

  std::vector<GpuValueParam> valueParams_;
  BuiltinParamBindingTable builtinBindings_;
  std::vector<GpuTextureParam> textureParams_;
  std::vector<GpuIntegerParam> integerParams_;
  std::vector<ConstantBuffer> constantBuffers_;
  std::vector<GpuParamLookupEntry> lookup_;
  int32_t valueBlockSize_ = 0;
  int32_t lookupState_ = kLookupChanged;
};

// Evaluation with late-bound references (the queued device records the
// references of sources 1, 2 and 4 so that it can refresh them at replay).
float ResolveFloatValueRef(const ShaderValueFloat* value, const MaterialPropertySheet* sheet, int32_t offset,
                           ResolvedValueRefLists* refs);
void ResolveVectorValueRef(const ShaderValueVector* value, const MaterialPropertySheet* sheet, int32_t offset,
                           float out[4], ResolvedValueRefLists* refs);
// Writes the texture property's device record; false when the binding is
// the default one (source 4).
bool ResolveTextureBindingRef(const MaterialPropertySheet* sheet, int32_t id, int32_t dimension, int32_t offset,
                              DeviceTextureRecord* record, ResolvedValueRefLists* refs);

}  // namespace orrery
