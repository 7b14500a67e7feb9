// A flat, append-only list of shader property values for one draw: each
// entry names a property and points at a run of floats in one shared float
// buffer. Devices apply one such block per draw and clear it afterwards.
#pragma once

#include <cstdint>

#include "core/memory/GrowableArray.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery {

struct PropertyValueEntry {
  int32_t id;
  uint8_t rows;
  uint8_t columns;
  int32_t count;
  int32_t first;  // index of the first float
};

class PropertyValueBlock {
 public:
  PropertyValueBlock();
  // Over borrowed storage: the arrays take the caller's memory with the given
  // sizes as counts and capacities, marked not owned; a growth copies into
  // owned storage and leaves the borrowed memory untouched.
  PropertyValueBlock(PropertyValueEntry* entries, uint32_t entryCount, float* floats, uint32_t floatCount);
  PropertyValueBlock(const PropertyValueBlock&) = delete;
  PropertyValueBlock& operator=(const PropertyValueBlock&) = delete;

  void Clear();
  // Appends an entry of rows x columns x count floats; false when storage
  // could not be had or the sizes are not positive.
  bool AddValues(const PropertyNameId& id, const float* values, uint8_t rows, uint8_t columns, int32_t count);
  bool AddFloat(const PropertyNameId& id, float value) { return AddValues(id, &value, 1, 1, 1); }
  bool AddVector(const PropertyNameId& id, const float value[4]) { return AddValues(id, value, 1, 4, 1); }
  bool AddMatrix(const PropertyNameId& id, const float value[16]) { return AddValues(id, value, 4, 4, 1); }
  void CopyFrom(const PropertyValueBlock& other);

  uint32_t GetEntryCount() const { return entries_.Size(); }
  uint32_t GetFloatCount() const { return floats_.Size(); }
  const PropertyValueEntry& GetEntry(uint32_t index) const { return entries_[index]; }
  const float* GetValues(const PropertyValueEntry& entry) const { return floats_.Data() + entry.first; }
  const GrowableArray<PropertyValueEntry>& Entries() const { return entries_; }
  const GrowableArray<float>& Floats() const { return floats_; }

 private:
  GrowableArray<PropertyValueEntry> entries_;
  GrowableArray<float> floats_;
};

}  // namespace orrery
