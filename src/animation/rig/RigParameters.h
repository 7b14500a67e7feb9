// The rig name table, parameter tables and parameter value sets: the typed
// values (booleans, integers, floats, vectors) that graph parameters, blend
// trees and clips carry, keyed by the CRC-32 of their names.
#pragma once

#include <cstdint>

#include "animation/rig/RigPose.h"
#include "animation/rig/RigRecords.h"

namespace orrery {

// The CRC-32 of a NUL-terminated text (zlib's crc32); 0 for an empty one.
uint32_t NameCrc32(const char* text);

// The 102 built-in names of the rig runtime.
inline constexpr uint32_t kRigNameCount = 102;
// The names of the ten joint channels a clip binding can drive start here
// (channels 0, 1, 2, 4, 5, 6, 7, 8, 9, 10 in order).
inline constexpr uint32_t kRigNameFirstChannel = 92;
// The float curve whose sampled value is a clip's reserved value.
inline constexpr uint32_t kRigNameReservedCurve = 43;
// The id of entry index (0 for an index out of range).
uint32_t RigNameId(uint32_t index);
const char* RigName(uint32_t index);
// The channel that entry kRigNameFirstChannel + k names.
inline constexpr uint32_t kRigNameChannels[10] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10};

// A parameter table: entries of (id, a second word, type code, index into
// the values of that type). The rig data's value-descriptor table.
using ParameterTable = RigValueDescriptorTable;
using ParameterEntry = IntQuartet;
inline constexpr int32_t kParameterVector = kRigValueVector;
inline constexpr int32_t kParameterFloat = kRigValueFloat;
inline constexpr int32_t kParameterInt = kRigValueInt;
inline constexpr int32_t kParameterBool = kRigValueBool;

// One typed array of a value set: a count and a relocatable reference.
template <class T>
using ParameterArray = BlobArray<T>;

// Values of the four types, each array sized from a table; relocatable.
// Stored (a graph's default values) as the four arrays in this order.
struct ParameterValueSet {
  static constexpr const char* kStoredTypeName = "ParameterValues";
  static constexpr uint32_t kMinimumStoredBytes = 16;
  ParameterArray<uint8_t> bools;
  ParameterArray<int32_t> ints;
  ParameterArray<float> floats;
  ParameterArray<SimdFloat4> vectors;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    BlobArrayView<uint8_t> b{&bools};
    transfer.Transfer(b, "bools");
    BlobArrayView<int32_t> i{&ints};
    transfer.Transfer(i, "ints");
    BlobArrayView<float> f{&floats};
    transfer.Transfer(f, "floats");
    BlobArrayView<SimdFloat4> v{&vectors};
    transfer.Transfer(v, "vectors");
  }
};

// The index of the first entry with that id, -1 when none (or no table).
int32_t FindParameterIndex(const ParameterTable* table, uint32_t id);
// A zeroed set with as many values of each type as the table has entries
// of that type; null on failure (nothing left allocated).
ParameterValueSet* ParameterValueSetCreate(const ParameterTable* table, RigAllocator& allocator);
void ParameterValueSetFree(ParameterValueSet* set, RigAllocator& allocator);
// Each typed array element by element up to the smaller count.
void ParameterValueSetCopy(const ParameterValueSet& source, ParameterValueSet& destination);

// True when the entry's index lies inside the set's array of its type: the
// tables come from content, so every access through an entry checks it.
bool ParameterEntryInSet(const ParameterEntry& entry, const ParameterValueSet& set);

// Copies the values of matching ids and types (source entries list[i], or
// i without a list, for i < count); found weights (one per destination
// entry, or null) become 1 for every destination entry whose id was found.
void CopyParametersById(const ParameterTable& sourceTable, const ParameterValueSet& source, const int32_t* list,
                        uint32_t count, const ParameterTable& destinationTable, ParameterValueSet& destination,
                        float* foundWeights);
// Each float of the destination becomes the weighted sum over the sources
// of the source's value (or the default set's when the source lacks the
// id); weight sums receive the sum of weights per destination entry.
void BlendFloatParameters(const ParameterTable* const* sourceTables, const ParameterValueSet* const* sources,
                          const float* weights, uint32_t n, const ParameterTable& destinationTable,
                          const ParameterValueSet& defaults, ParameterValueSet& destination, float* weightSums);
// destination = (1 - f) destination + f source, f = x (entry weight or 1),
// for float entries whose mask byte is non-zero (all without a mask).
void LerpFloatParameters(const ParameterTable& table, ParameterValueSet& destination, const ParameterValueSet& source,
                         float x, const float* entryWeights, const uint8_t* mask);
// destination += (entry weight or 1) x source for the same entries.
void AddFloatParameters(const ParameterTable& table, ParameterValueSet& destination, const ParameterValueSet& source,
                        float x, const float* entryWeights, const uint8_t* mask);

// A value smoothed from frame to frame.
struct DampedValue {
  float dampingTime = 0.0f;
  float value = 0.0f;
};
// value += (target - value) |dt| / (damping + |dt|), or value = target
// when the damping time is not above 0.
void DampedValueUpdate(DampedValue& damped, float target, float deltaTime);

}  // namespace orrery
