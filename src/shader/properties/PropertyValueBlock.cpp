/*
 * Stores property values as entries that index into one shared float array. AddValues checks the
 * sizes, records the entry, then makes room for its floats and appends them. CopyFrom empties the
 * block and appends the other block's entries and floats in their order.
 */
#include "shader/properties/PropertyValueBlock.h"

#include "render/device/DeviceAllocationLabels.h"

namespace orrery {

PropertyValueBlock::PropertyValueBlock() : entries_(kLabelRenderArrays), floats_(kLabelRenderArrays) {}

PropertyValueBlock::PropertyValueBlock(PropertyValueEntry* entries, uint32_t entryCount, float* floats,
                                       uint32_t floatCount)
    : entries_(kLabelRenderArrays), floats_(kLabelRenderArrays) {
  entries_.AssignExternal(entries, entryCount);
  floats_.AssignExternal(floats, floatCount);
}

void PropertyValueBlock::Clear() {
  entries_.Clear();
  floats_.Clear();
}

bool PropertyValueBlock::AddValues(const PropertyNameId& id, const float* values, uint8_t rows, uint8_t columns,
                                   int32_t count) {
  if (rows == 0 || columns == 0 || count <= 0 || values == nullptr) return false;
  // Worked out in 64 bits: a 4 x 4 matrix with count 268435456 needs 4294967296 floats, which
  // would wrap to 0 in 32 bits and pass the limit check.
  const uint64_t size = static_cast<uint64_t>(rows) * columns * static_cast<uint64_t>(count);
  const uint64_t newFloatCount = floats_.Size() + size;
  if (newFloatCount >= GrowableArray<float>::kNotOwnedBit) return false;
  PropertyValueEntry entry;
  entry.id = id.index;
  entry.rows = rows;
  entry.columns = columns;
  entry.count = count;
  entry.first = static_cast<int32_t>(floats_.Size());
  if (!entries_.PushBack(entry)) return false;
  if (newFloatCount > floats_.Capacity() || !floats_.OwnsStorage()) {
    // Grow by doubling, so that a block filled one value at a time copies
    // each float a bounded number of times however long it gets.
    uint64_t grown = static_cast<uint64_t>(floats_.Capacity()) * 2;
    // With capacity 8 full, one more float grows to 16, but a 4 x 4 matrix needs 24 and gets
    // exactly that.
    if (grown < newFloatCount) grown = newFloatCount;
    if (grown >= GrowableArray<float>::kNotOwnedBit) grown = GrowableArray<float>::kNotOwnedBit - 1;
    if (!floats_.Reserve(static_cast<uint32_t>(grown))) {
      // Takes back the entry just pushed, so that none points at floats that were never stored.
      entries_.Resize(entries_.Size() - 1);
      return false;
    }
  }
  for (uint64_t i = 0; i < size; ++i) floats_.PushBack(values[i]);
  return true;
}

void PropertyValueBlock::CopyFrom(const PropertyValueBlock& other) {
  // Clear would empty the source before it is read.
  if (&other == this) return;
  Clear();
  if (entries_.Reserve(other.entries_.Size())) {
    for (const PropertyValueEntry& entry : other.entries_) entries_.PushBack(entry);
  }
  if (floats_.Reserve(other.floats_.Size())) {
    for (float value : other.floats_) floats_.PushBack(value);
  }
}

}  // namespace orrery
