/*
 * Stores and mixes the typed values of the rig runtime, which are found by hashed name. A table
 * entry gives an id, a type code and an index into the value array of that type, so each access
 * goes from id to entry to array element, with ParameterEntryInSet guarding the last step. Value
 * sets are sized from a table when made, then copied, blended, interpolated or added to through
 * such entries. The built-in name ids are the one state shared between callers, and are filled on
 * first use.
 */
#include "animation/rig/RigParameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/archive/Crc32.h"

namespace orrery {

namespace {

// Human slots (body, then the fingers of each hand), the goals and values
// the rig reports, then the reserved curve and the channel names.
constexpr const char* kRigNames[kRigNameCount] = {
    "Hips", "LeftUpperLeg", "RightUpperLeg", "LeftLowerLeg", "RightLowerLeg", "LeftFoot", "RightFoot", "Spine",
    "Chest", "Neck", "Head", "LeftShoulder", "RightShoulder", "LeftUpperArm", "RightUpperArm", "LeftLowerArm",
    "RightLowerArm", "LeftHand", "RightHand", "LeftToes", "RightToes", "LeftEye", "RightEye", "Jaw",
    "LeftThumbProximal", "LeftThumbIntermediate", "LeftThumbDistal", "LeftIndexProximal", "LeftIndexIntermediate",
    "LeftIndexDistal", "LeftMiddleProximal", "LeftMiddleIntermediate", "LeftMiddleDistal", "LeftRingProximal",
    "LeftRingIntermediate", "LeftRingDistal", "LeftLittleProximal", "LeftLittleIntermediate", "LeftLittleDistal",
    "BodyPosition", "BodyOrientation", "GravityWeight", "PivotWeight", "ClipMotionCurve", "LeftFootGoalPosition",
    "LeftFootGoalOrientation", "RightFootGoalPosition", "RightFootGoalOrientation", "LeftHandGoalPosition",
    "LeftHandGoalOrientation", "RightHandGoalPosition", "RightHandGoalOrientation", "LookAtPosition", "LookAtWeight",
    "RightThumbProximal", "RightThumbIntermediate", "RightThumbDistal", "RightIndexProximal",
    "RightIndexIntermediate", "RightIndexDistal", "RightMiddleProximal", "RightMiddleIntermediate",
    "RightMiddleDistal", "RightRingProximal", "RightRingIntermediate", "RightRingDistal", "RightLittleProximal",
    "RightLittleIntermediate", "RightLittleDistal", "LeftFootGoalWeight", "RightFootGoalWeight",
    "LeftHandGoalWeight", "RightHandGoalWeight", "LeftFootGoalTurn", "RightFootGoalTurn", "LeftHandGoalTurn",
    "RightHandGoalTurn", "BodyLinearSpeed", "BodyAngularSpeed", "LeftGoalLinearSpeed", "LeftGoalAngularSpeed",
    "RightGoalLinearSpeed", "RightGoalAngularSpeed", "LeftFootHeight", "RightFootHeight", "BodyTwist", "LayerWeight",
    "StateTime", "StateSpeed", "TransitionWeight", "MirrorFlag", "CycleOffset",
    "position.x", "position.y", "position.z", "orientation.x", "orientation.y", "orientation.z", "orientation.w",
    "size.x", "size.y", "size.z"};

// Pairs a built-in name with its precomputed id, so that RigNameId needs no hashing per call.
struct NameEntry {
  uint32_t id;
  const char* name;
};
// Written only by BuildNameTable, under gNameTableBuilt; read it only after that call_once has
// returned.
NameEntry gNameTable[kRigNameCount];
std::once_flag gNameTableBuilt;

void BuildNameTable() {
  std::memset(gNameTable, 0, sizeof(gNameTable));
  for (uint32_t i = 0; i < kRigNameCount; ++i) gNameTable[i] = {NameCrc32(kRigNames[i]), kRigNames[i]};
}

// Count and reference are cleared before the allocation, so a failure leaves an empty array that
// can still be freed. A count of 0 is a success without a block; it has to return early because
// RigArrayCreate gives null for it, which would read as a failure here.
template <class T>
bool AllocateTyped(ParameterArray<T>& array, uint32_t n, RigAllocator& allocator, size_t alignment) {
  array.count = 0;
  array.elements.Set(nullptr);
  if (n == 0) return true;
  T* data = RigArrayCreate<T>(allocator, n, alignment);
  if (data == nullptr) return false;
  std::memset(static_cast<void*>(data), 0, sizeof(T) * n);
  array.count = n;
  array.elements.Set(data);
  return true;
}

// Copies by position. Destination elements beyond the shorter count keep their values, and memmove
// keeps the copy valid when both arrays are the same memory.
template <class T>
void CopyTyped(const ParameterArray<T>& source, ParameterArray<T>& destination) {
  const uint32_t n = std::min(source.count, destination.count);
  if (n != 0 && source.Data() != nullptr && destination.Data() != nullptr) {
    std::memmove(static_cast<void*>(destination.Data()), source.Data(), sizeof(T) * n);
  }
}

// The float at an entry of a float type, or null when the entry is not a
// float or lies outside the set.
float* FloatAt(const ParameterEntry& entry, const ParameterValueSet& set) {
  if (entry.valueType != kParameterFloat || !ParameterEntryInSet(entry, set)) return nullptr;
  return set.floats.Data() + entry.index;
}

}  // namespace

// Null and empty text return 0 before strlen, which must not be given a null pointer.
uint32_t NameCrc32(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  return Crc32Finish(Crc32Update(0xFFFFFFFFu, text, std::strlen(text)));
}

// Every call passes through call_once, so threads that race on the first use all wait until the
// table is complete before reading it.
uint32_t RigNameId(uint32_t index) {
  std::call_once(gNameTableBuilt, BuildNameTable);
  return index < kRigNameCount ? gNameTable[index].id : 0;
}

const char* RigName(uint32_t index) { return index < kRigNameCount ? kRigNames[index] : ""; }

// A linear scan in which the first match wins, so a later entry with a duplicate id cannot be
// reached by id. Ids are stored signed and compared as unsigned words.
int32_t FindParameterIndex(const ParameterTable* table, uint32_t id) {
  if (table == nullptr || table->descriptors.Data() == nullptr) return -1;
  const ParameterEntry* entries = table->descriptors.Data();
  for (uint32_t i = 0; i < table->descriptors.count; ++i) {
    if (static_cast<uint32_t>(entries[i].id) == id) return static_cast<int32_t>(i);
  }
  return -1;
}

// Counts the entries of each type, then makes one array per type. Entries of types float, bool,
// float give two floats and one bool, with no ints or vectors. The indices stored in the entries
// are not checked here; ParameterEntryInSet does that on access.
ParameterValueSet* ParameterValueSetCreate(const ParameterTable* table, RigAllocator& allocator) {
  uint32_t counts[5] = {};  // vector, float, -, int, bool
  if (table != nullptr && table->descriptors.Data() != nullptr) {
    const ParameterEntry* entries = table->descriptors.Data();
    for (uint32_t i = 0; i < table->descriptors.count; ++i) {
      const int32_t type = entries[i].valueType;
      // The type code comes from the table and indexes counts, so only the four known codes may
      // pass; an entry with another code gets no storage.
      if (type == kParameterVector || type == kParameterFloat || type == kParameterInt || type == kParameterBool) {
        counts[type]++;
      }
    }
  }
  ParameterValueSet* set = RigArrayCreate<ParameterValueSet>(allocator, 1, 8);
  if (set == nullptr) return nullptr;
  // The chain stops at the first failure. Arrays not yet reached still hold their default null
  // references, so freeing the partly built set releases just what was allocated.
  if (!AllocateTyped(set->bools, counts[kParameterBool], allocator, 1) ||
      !AllocateTyped(set->ints, counts[kParameterInt], allocator, 4) ||
      !AllocateTyped(set->floats, counts[kParameterFloat], allocator, 4) ||
      !AllocateTyped(set->vectors, counts[kParameterVector], allocator, 16)) {
    ParameterValueSetFree(set, allocator);
    return nullptr;
  }
  return set;
}

void ParameterValueSetFree(ParameterValueSet* set, RigAllocator& allocator) {
  if (set == nullptr) return;
  // The array references live inside the set's own block, so they must be read before that block
  // is freed.
  RigFree(allocator, set->bools.Data());
  RigFree(allocator, set->ints.Data());
  RigFree(allocator, set->floats.Data());
  RigFree(allocator, set->vectors.Data());
  allocator.Free(set);
}

// Matches values by position, not by id, so it suits two sets laid out by the same table;
// CopyParametersById handles differing tables.
void ParameterValueSetCopy(const ParameterValueSet& source, ParameterValueSet& destination) {
  CopyTyped(source.bools, destination.bools);
  CopyTyped(source.ints, destination.ints);
  CopyTyped(source.floats, destination.floats);
  CopyTyped(source.vectors, destination.vectors);
}

// With three floats, indices 0 to 2 pass while 3 and -1 fail. An unknown type code fails too, so
// callers may index the array directly after a true result.
bool ParameterEntryInSet(const ParameterEntry& entry, const ParameterValueSet& set) {
  if (entry.index < 0) return false;
  const uint32_t i = static_cast<uint32_t>(entry.index);
  switch (entry.valueType) {
    case kParameterVector: return set.vectors.Data() != nullptr && i < set.vectors.count;
    case kParameterFloat: return set.floats.Data() != nullptr && i < set.floats.count;
    case kParameterInt: return set.ints.Data() != nullptr && i < set.ints.count;
    case kParameterBool: return set.bools.Data() != nullptr && i < set.bools.count;
    default: return false;
  }
}

// Each source entry is looked up by id in the destination table. If several listed sources share
// an id, the last one copied wins.
void CopyParametersById(const ParameterTable& sourceTable, const ParameterValueSet& source, const int32_t* list,
                        uint32_t count, const ParameterTable& destinationTable, ParameterValueSet& destination,
                        float* foundWeights) {
  const ParameterEntry* sourceEntries = sourceTable.descriptors.Data();
  const ParameterEntry* destinationEntries = destinationTable.descriptors.Data();
  const uint32_t destinationCount = destinationEntries != nullptr ? destinationTable.descriptors.count : 0;
  // Cleared before the early return below, so the weights are valid even when the source table is
  // empty.
  if (foundWeights != nullptr) std::fill(foundWeights, foundWeights + destinationCount, 0.0f);
  if (sourceEntries == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t s = list != nullptr ? list[i] : static_cast<int32_t>(i);
    // A negative or too large list entry is skipped, as is a count running past the table's end.
    if (s < 0 || static_cast<uint32_t>(s) >= sourceTable.descriptors.count) continue;
    const ParameterEntry& from = sourceEntries[s];
    const int32_t d = FindParameterIndex(&destinationTable, static_cast<uint32_t>(from.id));
    if (d < 0) continue;
    const ParameterEntry& to = destinationEntries[d];
    // A type mismatch also leaves the found weight at 0.
    if (to.valueType != from.valueType) continue;
    if (ParameterEntryInSet(from, source) && ParameterEntryInSet(to, destination)) {
      switch (from.valueType) {
        case kParameterVector: destination.vectors.Data()[to.index] = source.vectors.Data()[from.index]; break;
        case kParameterFloat: destination.floats.Data()[to.index] = source.floats.Data()[from.index]; break;
        case kParameterInt: destination.ints.Data()[to.index] = source.ints.Data()[from.index]; break;
        case kParameterBool: destination.bools.Data()[to.index] = source.bools.Data()[from.index]; break;
        default: break;
      }
    }
    // Reports that id and type matched, even if the copy was skipped because an index lay outside
    // its set.
    if (foundWeights != nullptr) foundWeights[d] = 1.0f;
  }
}

// The weights are not normalised; weightSums lets the caller do that. Values 4 and 2 with weights
// 0.25 and 0.5 give 2 with a weight sum of 0.75. The destination is cleared first, so it must not
// also be a source or the defaults. Without destination entries, weightSums is left unwritten.
void BlendFloatParameters(const ParameterTable* const* sourceTables, const ParameterValueSet* const* sources,
                          const float* weights, uint32_t n, const ParameterTable& destinationTable,
                          const ParameterValueSet& defaults, ParameterValueSet& destination, float* weightSums) {
  const ParameterEntry* entries = destinationTable.descriptors.Data();
  if (entries == nullptr) return;
  const uint32_t count = destinationTable.descriptors.count;
  for (uint32_t e = 0; e < count; ++e) {
    // Entries that are not usable floats keep this 0, since the second pass skips them.
    weightSums[e] = 0.0f;
    if (float* value = FloatAt(entries[e], destination)) *value = 0.0f;
  }
  for (uint32_t e = 0; e < count; ++e) {
    float* value = FloatAt(entries[e], destination);
    if (value == nullptr) continue;
    float sum = *value;
    for (uint32_t j = 0; j < n; ++j) {
      float sourceValue = 0.0f;
      // Each source has its own table, so the same id may sit at a different index in each.
      const int32_t s = FindParameterIndex(sourceTables[j], static_cast<uint32_t>(entries[e].id));
      // Null covers a missing id, a source entry that is not a float and an index outside the set;
      // all three fall back to the default, or to 0 if that is unusable as well.
      const float* found = s >= 0 ? FloatAt(sourceTables[j]->descriptors.Data()[s], *sources[j]) : nullptr;
      if (found != nullptr) {
        sourceValue = *found;
      } else if (const float* fallback = FloatAt(entries[e], defaults)) {
        sourceValue = *fallback;
      }
      sum += sourceValue * weights[j];
      // The weight counts even when the default or 0 stood in for the source's value.
      weightSums[e] += weights[j];
    }
    *value = sum;
  }
}

// One table describes both sets, and mask and entryWeights are indexed by table entry, not by
// value index. The factor is not clamped: destination 2, source 6, x 0.5 and entry weight 0.5 give
// a factor of 0.25 and a result of 3.
void LerpFloatParameters(const ParameterTable& table, ParameterValueSet& destination, const ParameterValueSet& source,
                         float x, const float* entryWeights, const uint8_t* mask) {
  const ParameterEntry* entries = table.descriptors.Data();
  if (entries == nullptr) return;
  for (uint32_t i = 0; i < table.descriptors.count; ++i) {
    if (mask != nullptr && mask[i] == 0) continue;
    float* to = FloatAt(entries[i], destination);
    const float* from = FloatAt(entries[i], source);
    if (to == nullptr || from == nullptr) continue;
    const float f = x * (entryWeights != nullptr ? entryWeights[i] : 1.0f);
    *to = (1.0f - f) * *to + f * *from;
  }
}

// The destination keeps its full value and the scaled source goes on top: 1 plus a source of 2 at
// x 0.5 and entry weight 0.5 gives 1.5.
void AddFloatParameters(const ParameterTable& table, ParameterValueSet& destination, const ParameterValueSet& source,
                        float x, const float* entryWeights, const uint8_t* mask) {
  const ParameterEntry* entries = table.descriptors.Data();
  if (entries == nullptr) return;
  for (uint32_t i = 0; i < table.descriptors.count; ++i) {
    if (mask != nullptr && mask[i] == 0) continue;
    float* to = FloatAt(entries[i], destination);
    const float* from = FloatAt(entries[i], source);
    if (to == nullptr || from == nullptr) continue;
    *to = *to + (entryWeights != nullptr ? entryWeights[i] : 1.0f) * (x * *from);
  }
}

// The step is a fraction below 1 of the remaining distance, so a long frame does not overshoot.
// From 0 towards 10 with damping 0.3 and a time step of 0.1, the value moves by 10 * 0.1 / 0.4 to
// 2.5.
void DampedValueUpdate(DampedValue& damped, float target, float deltaTime) {
  const float e = std::fabs(deltaTime);
  // A damping time above 0 also keeps the divisor above 0 when the time step is 0; the value then
  // stays put.
  if (damped.dampingTime > 0.0f) {
    damped.value = damped.value + (target - damped.value) * e / (damped.dampingTime + e);
  } else {
    damped.value = target;
  }
}

}  // namespace orrery
