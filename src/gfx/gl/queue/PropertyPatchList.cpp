/*
 * Keeps, per value kind, a list of places in recorded bytes and refreshes them in two steps.
 * WriteCurrentValues looks up each value and packs them into one block; StoreValues later copies
 * that block out to the recorded offsets. The block carries no ids or offsets, so both steps,
 * ValueBytes and AddPlayedValues depend on the same walk: kinds in enum order, patches in
 * insertion order. The list must not change between writing and storing.
 */
#include "gfx/gl/queue/PropertyPatchList.h"

#include <cstring>

#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuProgramParamLayout.h"

namespace orrery {

namespace {

// Indexed by PropertyPatchKind, so the entries must stay in enum order.
constexpr uint32_t kValueSizes[kPatchKindCount] = {4, 16, static_cast<uint32_t>(kResolvedMatrixBytes),
                                                    static_cast<uint32_t>(kResolvedTextureBytes), 4};

void AddRefs(std::vector<PropertyPatch>& list, const GrowableArray<ResolvedValueRef>& refs, uint32_t base) {
  for (const ResolvedValueRef& ref : refs) {
    // The sheet stays null here, as these kinds are looked up without one.
    list.push_back({ref.id, ref.wanted, base + static_cast<uint32_t>(ref.offset)});
  }
}

// The current value of one patch, looked up by id with no material sheet:
// the device's built-in values for a built-in id, else the global sheet,
// else the default. Textures resolve through the sheet they were found
// through.
void WriteCurrentValue(PropertyPatchKind kind, const PropertyPatch& patch, uint8_t* out) {
  const DeviceShaderServices& services = GetDeviceShaderServices();
  PropertySource source = kSourceDefault;
  switch (kind) {
    case kPatchFloat: std::memcpy(out, services.lookupFloat(nullptr, patch.id, &source), 4); break;
    case kPatchVector: std::memcpy(out, services.lookupVector(nullptr, patch.id, &source), 16); break;
    case kPatchMatrix: {
      int32_t count = 0;
      const float* value = services.lookupMatrix(nullptr, patch.id, patch.argument, &count, &source);
      // The slot has room for 16 floats, so a larger count must be cut before the copy.
      if (count > 16) count = 16;
      if (count < 0 || value == nullptr) count = 0;
      // Zeroing first gives unused floats a fixed value: with a count of 12, the last four stay 0.
      std::memset(out, 0, kResolvedMatrixBytes);
      std::memcpy(out, &count, sizeof(count));
      std::memcpy(out + 4, value, static_cast<size_t>(count) * sizeof(float));
      break;
    }
    case kPatchTexture: {
      DeviceTextureRecord record;
      std::memset(static_cast<void*>(&record), 0, sizeof(record));
      services.writeTextureRecord(patch.sheet, patch.id, patch.argument, &record);
      std::memcpy(out, &record, sizeof(record));
      break;
    }
    case kPatchInteger: std::memcpy(out, services.lookupInteger(nullptr, patch.id, &source), 4); break;
    case kPatchKindCount: break;
  }
}

}  // namespace

uint32_t PropertyPatchList::ValueSize(PropertyPatchKind kind) { return kValueSizes[kind]; }

void PropertyPatchList::AddResolved(const ResolvedValueRefLists& refs, uint32_t base) {
  AddRefs(lists_[kPatchFloat], refs.floats, base);
  AddRefs(lists_[kPatchVector], refs.vectors, base);
  AddRefs(lists_[kPatchMatrix], refs.matrices, base);
  AddRefs(lists_[kPatchInteger], refs.integers, base);
}

// Rebuilds each value's position by repeating the packing order. With valuesOffset 100, two floats
// and a vector land at 100, 104 and 108.
void PropertyPatchList::AddPlayedValues(const PropertyPatchList& played, uint32_t valuesOffset) {
  uint32_t position = valuesOffset;
  for (int32_t kind = 0; kind < kPatchKindCount; ++kind) {
    for (const PropertyPatch& patch : played.lists_[kind]) {
      lists_[kind].push_back({patch.id, patch.argument, position, patch.sheet});
      position += kValueSizes[kind];
    }
  }
}

bool PropertyPatchList::IsEmpty() const { return Count() == 0; }

size_t PropertyPatchList::Count() const {
  size_t count = 0;
  for (const auto& list : lists_) count += list.size();
  return count;
}

uint32_t PropertyPatchList::ValueBytes() const {
  uint64_t bytes = 0;
  for (int32_t kind = 0; kind < kPatchKindCount; ++kind) bytes += lists_[kind].size() * uint64_t{kValueSizes[kind]};
  // The sum is kept in 64 bits and capped, so a huge list cannot wrap round to a small size.
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

void PropertyPatchList::Clear() {
  for (auto& list : lists_) list.clear();
}

void PropertyPatchList::WriteCurrentValues(uint8_t* out) const {
  for (int32_t kind = 0; kind < kPatchKindCount; ++kind) {
    for (const PropertyPatch& patch : lists_[kind]) {
      WriteCurrentValue(static_cast<PropertyPatchKind>(kind), patch, out);
      out += kValueSizes[kind];
    }
  }
}

bool PropertyPatchList::StoreValues(const uint8_t* values, uint32_t valueBytes, uint8_t* bytes, uint32_t size) const {
  if (valueBytes != ValueBytes()) return false;
  for (int32_t kind = 0; kind < kPatchKindCount; ++kind) {
    const uint32_t length = kValueSizes[kind];
    for (const PropertyPatch& patch : lists_[kind]) {
      // Subtracting from size avoids overflow in offset + length. With size 100, offset 90 and
      // length 16, only 10 bytes remain, so the value is skipped.
      if (patch.offset <= size && length <= size - patch.offset) std::memcpy(bytes + patch.offset, values, length);
      // Advances even past a skipped value, otherwise every later patch would read the wrong
      // bytes.
      values += length;
    }
  }
  return true;
}

}  // namespace orrery
