/*
 * Records where a GPU program's parameters go and packs their current values from a property sheet
 * into one block. The Add methods send built-in names to the binding table and all others to
 * lists, and add to valueBlockSize_ the room that ResolveValues will need; a block of that size
 * must hold everything it writes. New value parameters make the lookup stale, and rebuilding it
 * sorts the lists in place, which also settles the order of values in the block. Values that can
 * change later are noted in reference lists with their block offsets.
 */
#include "render/device/GpuProgramParamLayout.h"

#include <algorithm>
#include <cstring>

#include "render/device/BuiltinNameTables.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/RenderDeviceTypes.h"

namespace orrery {

void ResolvedValueRefLists::Clear() {
  floats.Clear();
  vectors.Clear();
  matrices.Clear();
  integers.Clear();
  textures.Clear();
}

GpuProgramParamLayout::GpuProgramParamLayout() { builtinBindings_.Reset(); }

// A negative index means the layout's own list; an index past the last buffer gives null, and the
// Add methods then drop the parameter silently. The pointer must be used at once, since adding a
// constant buffer can move the lists.
std::vector<GpuValueParam>* GpuProgramParamLayout::ListFor(int32_t constantBuffer) {
  if (constantBuffer < 0) return &valueParams_;
  if (constantBuffer >= static_cast<int32_t>(constantBuffers_.size())) return nullptr;
  return &constantBuffers_[constantBuffer].params;
}

// Built-in bindings store the buffer's name id, not its index. The result is -1 both for the own
// list and for an unknown buffer.
int32_t GpuProgramParamLayout::BufferNameId(int32_t constantBuffer) const {
  if (constantBuffer < 0 || constantBuffer >= static_cast<int32_t>(constantBuffers_.size())) return -1;
  return constantBuffers_[constantBuffer].nameId;
}

// The returned index is what the other Add methods take as constantBuffer, so a buffer has to be
// added before its parameters. Names are not compared: adding the same name twice makes two
// buffers.
int32_t GpuProgramParamLayout::AddConstantBuffer(const char* name, int32_t byteSize, int32_t bindIndex) {
  constantBuffers_.push_back({GetDeviceShaderServices().makePropertyId(name), {}, byteSize, bindIndex});
  lookupState_ = kLookupChanged;
  return static_cast<int32_t>(constantBuffers_.size()) - 1;
}

void GpuProgramParamLayout::AddVectorParam(const char* name, int32_t registerIndex, int32_t dimension,
                                           int32_t constantBuffer) {
  // A built-in takes no room in the value block and leaves the lookup valid, because its value
  // does not come from the sheet. A second parameter of the same name overwrites the first
  // binding.
  if (FindBuiltinVectorParam(name, nullptr)) {
    BuiltinParamBinding& entry = builtinBindings_.entries[kBuiltinVectorParamSlot];
    entry.registerIndex = registerIndex;
    entry.rows = static_cast<int16_t>(dimension);
    entry.columns = 0;
    entry.constantBuffer = BufferNameId(constantBuffer);
    return;
  }
  std::vector<GpuValueParam>* list = ListFor(constantBuffer);
  if (list == nullptr) return;
  GpuValueParam param = {};
  param.id = GetDeviceShaderServices().makePropertyId(name);
  param.registerIndex = registerIndex;
  param.arraySize = 1;
  // One row with the dimension as columns is the shape by which ResolveParamList tells the types
  // apart: dimension 1 is read as a float, 2 to 4 as a vector.
  param.rows = 1;
  param.columns = static_cast<uint8_t>(dimension);
  list->push_back(param);
  // The full 16 bytes are reserved even for a single float, matching the step ResolveParamList
  // takes.
  valueBlockSize_ += kResolvedVectorBytes;
  lookupState_ = kLookupChanged;
}

void GpuProgramParamLayout::AddMatrixParam(const char* name, int32_t registerIndex, int32_t rows, int32_t columns,
                                           int32_t constantBuffer) {
  int32_t builtin = -1;
  if (FindBuiltinMatrixParam(name, &builtin)) {
    BuiltinParamBinding& entry = builtinBindings_.entries[builtin];
    entry.registerIndex = registerIndex;
    entry.rows = static_cast<int16_t>(rows);
    entry.columns = static_cast<int16_t>(columns);
    entry.constantBuffer = BufferNameId(constantBuffer);
    return;
  }
  std::vector<GpuValueParam>* list = ListFor(constantBuffer);
  if (list == nullptr) return;
  GpuValueParam param = {};
  param.id = GetDeviceShaderServices().makePropertyId(name);
  param.registerIndex = registerIndex;
  param.arraySize = 1;
  param.rows = static_cast<uint8_t>(rows);
  param.columns = static_cast<uint8_t>(columns);
  list->push_back(param);
  valueBlockSize_ += kResolvedMatrixBytes;
  lookupState_ = kLookupChanged;
}

void GpuProgramParamLayout::AddIntegerParam(int32_t bindPoint, const char* name) {
  integerParams_.push_back({GetDeviceShaderServices().makePropertyId(name), bindPoint});
  // The lookup state is left alone because the lookup holds no integer parameters.
  valueBlockSize_ += kResolvedIntegerBytes;
}

void GpuProgramParamLayout::AddTextureParam(int32_t nameId, int32_t textureUnit, int32_t samplerUnit,
                                            int32_t dimension) {
  textureParams_.push_back({nameId, textureUnit, samplerUnit, dimension});
  valueBlockSize_ += kResolvedTextureBytes;
}

void GpuProgramParamLayout::AddTextureParam(int32_t textureUnit, int32_t samplerUnit, const char* propertyName,
                                            int32_t dimension) {
  AddTextureParam(GetDeviceShaderServices().makePropertyId(propertyName), textureUnit, samplerUnit, dimension);
}

// The sort must come before the loop, as each entry stores the parameter's position in the sorted
// list. Parameters with equal ids keep the order in which they were added. Positions and buffer
// indices are stored in 16 bits, so neither may exceed 32767.
void GpuProgramParamLayout::AppendLookupEntries(std::vector<GpuValueParam>& list, int32_t bufferIndex) {
  std::stable_sort(list.begin(), list.end(),
                   [](const GpuValueParam& a, const GpuValueParam& b) { return a.id < b.id; });
  for (size_t i = 0; i < list.size(); ++i) {
    lookup_.push_back({list[i].id, static_cast<int16_t>(bufferIndex), static_cast<int16_t>(i)});
  }
}

void GpuProgramParamLayout::BuildLookup() {
  if (lookupState_ != kLookupChanged) return;
  lookup_.clear();
  AppendLookupEntries(valueParams_, -1);
  for (size_t i = 0; i < constantBuffers_.size(); ++i) {
    AppendLookupEntries(constantBuffers_[i].params, static_cast<int32_t>(i));
  }
  // Stability lets the own list win for equal ids. With own ids 9 and 4 and a buffer 0 holding id
  // 4, the entries (id, buffer, position) become (4, -1, 0), (4, 0, 0), (9, -1, 1), and a search
  // for 4 finds the own parameter.
  std::stable_sort(lookup_.begin(), lookup_.end(),
                   [](const GpuParamLookupEntry& a, const GpuParamLookupEntry& b) { return a.id < b.id; });
  lookupState_ = kLookupBuilt;
}

const GpuValueParam* GpuProgramParamLayout::FindValueParam(int32_t id, int32_t* bufferIndex) {
  BuildLookup();
  auto it = std::lower_bound(lookup_.begin(), lookup_.end(), id,
                             [](const GpuParamLookupEntry& entry, int32_t value) { return entry.id < value; });
  // The search stops at the first id not below the wanted one, so a larger id here means the
  // wanted one is absent.
  if (it == lookup_.end() || it->id != id) return nullptr;
  if (bufferIndex != nullptr) *bufferIndex = it->bufferIndex;
  const std::vector<GpuValueParam>* list =
      it->bufferIndex < 0 ? &valueParams_ : &constantBuffers_[static_cast<size_t>(it->bufferIndex)].params;
  // Points into the list itself, so adding parameters or the sort of a later rebuild can make it
  // refer to something else.
  return &(*list)[static_cast<size_t>(it->paramIndex)];
}

int32_t GpuProgramParamLayout::ResolveParamList(const std::vector<GpuValueParam>& list,
                                                const MaterialPropertySheet* sheet, uint8_t* output, int32_t start,
                                                ResolvedValueRefLists* refs) const {
  const DeviceShaderServices& services = GetDeviceShaderServices();
  int32_t offset = start;
  for (const GpuValueParam& param : list) {
    PropertySource source = kSourceDefault;
    const void* storage = nullptr;
    GrowableArray<ResolvedValueRef>* refList = nullptr;
    // Anything with several rows or array elements takes the counted matrix form; the rest has
    // exactly one row.
    if (param.rows != 1 || param.arraySize > 1) {
      int32_t elements = param.arraySize * param.columns * param.rows;
      // At least 16 floats are requested: a 3 by 4 matrix has 12 elements but still asks for 16.
      if (elements < 16) elements = 16;
      int32_t count = 0;
      const float* value = services.lookupMatrix(sheet, param.id, elements, &count, &source);
      // The block reserves 16 floats per matrix parameter.
      if (count > 16) count = 16;
      // A negative count would turn into a huge size in the copy below.
      if (count < 0) count = 0;
      std::memcpy(output + offset, &count, sizeof(count));
      std::memcpy(output + offset + 4, value, static_cast<size_t>(count) * sizeof(float));
      storage = value;
      refList = refs != nullptr ? &refs->matrices : nullptr;
      const int32_t valueOffset = offset;
      offset += kResolvedMatrixBytes;
      // The recorded offset is that of the count, so the floats start 4 bytes after it. The
      // reference keeps the requested number of elements, which can be larger than the count
      // stored in the block.
      if (refList != nullptr && IsLateBoundSource(source)) {
        refList->PushBack({param.id, source == kSourceDefault ? nullptr : storage, valueOffset, elements});
      }
      continue;
    }
    float words[4] = {0, 0, 0, 0};
    // Rows are 1 here, so equality means a single column: a float. The other three words stay
    // zero, which leaves no undefined bytes in the block.
    if (param.columns == param.rows) {
      const float* value = services.lookupFloat(sheet, param.id, &source);
      words[0] = value[0];
      storage = value;
      refList = refs != nullptr ? &refs->floats : nullptr;
    } else {
      const float* value = services.lookupVector(sheet, param.id, &source);
      std::memcpy(words, value, sizeof(words));
      storage = value;
      refList = refs != nullptr ? &refs->vectors : nullptr;
    }
    std::memcpy(output + offset, words, sizeof(words));
    if (refList != nullptr && IsLateBoundSource(source)) {
      refList->PushBack({param.id, source == kSourceDefault ? nullptr : storage, offset});
    }
    offset += kResolvedVectorBytes;
  }
  return offset;
}

int32_t GpuProgramParamLayout::ResolveValues(const MaterialPropertySheet* sheet, uint8_t* output,
                                             ResolvedValueRefLists* refs, bool* usedDefaultTexture) {
  // Has to run before any value is written: it sorts the lists, and a value's offset follows from
  // its position. Sorting afterwards would leave the block in an order that no longer matches the
  // lists.
  BuildLookup();
  int32_t offset = ResolveParamList(valueParams_, sheet, output, 0, refs);
  for (const ConstantBuffer& buffer : constantBuffers_) offset = ResolveParamList(buffer.params, sheet, output, offset, refs);
  for (const GpuTextureParam& texture : textureParams_) {
    DeviceTextureRecord record;
    if (refs != nullptr) {
      // The flag is only set here, never cleared, so the caller initialises it and can gather the
      // result over several calls.
      if (!ResolveTextureBindingRef(sheet, texture.id, texture.dimension, offset, &record, refs) &&
          usedDefaultTexture != nullptr) {
        *usedDefaultTexture = true;
      }
    } else {
      GetDeviceShaderServices().writeTextureRecord(sheet, texture.id, texture.dimension, &record);
    }
    // The record is built in a local and copied, because its place in the block need not be
    // aligned: after one vector and one matrix it starts at byte 84.
    std::memcpy(output + offset, &record, sizeof(record));
    offset += kResolvedTextureBytes;
  }
  const DeviceShaderServices& services = GetDeviceShaderServices();
  for (const GpuIntegerParam& integer : integerParams_) {
    PropertySource source = kSourceDefault;
    const int32_t* value = services.lookupInteger(sheet, integer.id, &source);
    std::memcpy(output + offset, value, sizeof(int32_t));
    if (refs != nullptr && IsLateBoundSource(source)) {
      refs->integers.PushBack({integer.id, source == kSourceDefault ? nullptr : value, offset});
    }
    offset += kResolvedIntegerBytes;
  }
  // One vector, one matrix, one texture and one integer end at 16 + 68 + 80 + 4 = 168.
  return offset;
}

float ResolveFloatValueRef(const ShaderValueFloat* value, const MaterialPropertySheet* sheet, int32_t offset,
                           ResolvedValueRefLists* refs) {
  if (value == nullptr) return 0.0f;
  // A literal cannot change later, so it is never listed as a reference.
  if (value->propertyId == kNoPropertyId) return value->literal;
  PropertySource source = kSourceDefault;
  const float* result = GetDeviceShaderServices().lookupFloat(sheet, value->propertyId, &source);
  if (refs != nullptr && IsLateBoundSource(source)) {
    refs->floats.PushBack({value->propertyId, source == kSourceDefault ? nullptr : result, offset});
  }
  return *result;
}

void ResolveVectorValueRef(const ShaderValueVector* value, const MaterialPropertySheet* sheet, int32_t offset,
                           float out[4], ResolvedValueRefLists* refs) {
  if (value == nullptr) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    return;
  }
  if (value->vectorPropertyId == kNoPropertyId) {
    for (int i = 0; i < 4; ++i) {
      // Each component is resolved by itself and may be listed as a float at its own offset: for a
      // vector at 32, component 2 is noted at 40. The offset is only recorded; the values go to
      // out.
      out[i] = ResolveFloatValueRef(&value->components[i], sheet, offset + i * 4, refs);
    }
    return;
  }
  PropertySource source = kSourceDefault;
  const float* result = GetDeviceShaderServices().lookupVector(sheet, value->vectorPropertyId, &source);
  std::memcpy(out, result, 4 * sizeof(float));
  if (refs != nullptr && IsLateBoundSource(source)) {
    refs->vectors.PushBack({value->vectorPropertyId, source == kSourceDefault ? nullptr : result, offset});
  }
}

bool ResolveTextureBindingRef(const MaterialPropertySheet* sheet, int32_t id, int32_t dimension, int32_t offset,
                              DeviceTextureRecord* record, ResolvedValueRefLists* refs) {
  const PropertySource source = GetDeviceShaderServices().writeTextureRecord(sheet, id, dimension, record);
  // A default binding returns before anything is listed, although the record has already been
  // passed to writeTextureRecord.
  if (source == kSourceDefault) return false;
  if (refs != nullptr && IsLateBoundSource(source)) {
    // No matrix is tracked here, hence the matrix id of -1 and only bit 0 set in the flags.
    refs->textures.PushBack({id, dimension, -1, nullptr, offset, 1});
  }
  return true;
}

}  // namespace orrery
