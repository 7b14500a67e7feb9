// The rig name table, parameter value sets and their copy and blend
// operations.
#include <gtest/gtest.h>

#include <vector>

#include "animation/RigTestAllocator.h"
#include "animation/rig/RigParameters.h"
#include "core/archive/Crc32.h"

namespace orrery::rig_parameter_tests {
namespace {

// A parameter table over entries kept by the test.
struct TestTable {
  std::vector<ParameterEntry> entries;
  ParameterTable table;
  // The table points into the entries vector instead of owning a copy, so the vector must outlive
  // it and not grow. An empty list gives a null pointer with a count of 0.
  explicit TestTable(std::vector<ParameterEntry> e) : entries(std::move(e)) {
    table.descriptors.count = static_cast<uint32_t>(entries.size());
    table.descriptors.elements.Set(entries.empty() ? nullptr : entries.data());
  }
};
ParameterEntry Entry(const char* name, int32_t type, int32_t index) {
  // The id field is signed, so a CRC above 0x7FFFFFFF is stored as a negative number with the same
  // bits. The last field is the slot within the array of the entry's type, not the place in the
  // table.
  return {static_cast<int32_t>(NameCrc32(name)), 0, type, index};
}

TEST(RigNames, IdsAreTheCrc32OfTheNames) {
  EXPECT_EQ(NameCrc32(""), 0u);
  // zlib's crc32 of "123456789".
  EXPECT_EQ(NameCrc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(RigNameId(kRigNameFirstChannel), NameCrc32(RigName(kRigNameFirstChannel)));
  EXPECT_EQ(RigNameId(kRigNameReservedCurve), NameCrc32(RigName(kRigNameReservedCurve)));
  // The count is one past the last valid name index, and such an index yields 0 instead of reading
  // beyond the table.
  EXPECT_EQ(RigNameId(kRigNameCount), 0u);
  // Every name differs, so no two ids collide.
  for (uint32_t i = 0; i < kRigNameCount; ++i) {
    for (uint32_t j = i + 1; j < kRigNameCount; ++j) ASSERT_NE(RigNameId(i), RigNameId(j)) << i << " " << j;
  }
}

TEST(RigParameters, SetsAreSizedPerTypeAndZeroed) {
  RecordingRigAllocator allocator;
  TestTable t({Entry("speed", kParameterFloat, 0), Entry("grounded", kParameterBool, 0),
               Entry("turn", kParameterFloat, 1), Entry("mode", kParameterInt, 0), Entry("aim", kParameterVector, 0),
               Entry("other", 2, 0)});
  ParameterValueSet* set = ParameterValueSetCreate(&t.table, allocator);
  ASSERT_NE(set, nullptr);
  // Each array is sized by how many entries have its type: "speed" and "turn" make two floats.
  // "other" has type 2, which is none of the four, and adds to no array.
  EXPECT_EQ(set->floats.count, 2u);
  EXPECT_EQ(set->bools.count, 1u);
  EXPECT_EQ(set->ints.count, 1u);
  EXPECT_EQ(set->vectors.count, 1u);
  EXPECT_EQ(set->floats.Data()[1], 0.0f);
  // Aligned four-float SIMD loads need a 16-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(set->vectors.Data()) % 16, 0u);
  // The result is the position in the table, where "turn" is third, not its slot 1 among the
  // floats.
  EXPECT_EQ(FindParameterIndex(&t.table, NameCrc32("turn")), 2);
  EXPECT_EQ(FindParameterIndex(&t.table, NameCrc32("none")), -1);
  EXPECT_EQ(FindParameterIndex(nullptr, NameCrc32("turn")), -1);
  ParameterValueSetFree(set, allocator);

  TestTable others({Entry("a", 2, 0), Entry("b", 7, 3)});
  ParameterValueSet* empty = ParameterValueSetCreate(&others.table, allocator);
  // Unknown types alone still give a valid set, only with empty arrays and null element pointers.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->floats.count + empty->bools.count + empty->ints.count + empty->vectors.count, 0u);
  EXPECT_TRUE(empty->floats.elements.IsNull());
  ParameterValueSetFree(empty, allocator);
  EXPECT_EQ(allocator.Live(), 0u);
  EXPECT_EQ(allocator.Unannounced(), 0u);

  // A failure part way leaves nothing behind.
  allocator.FailAfter(allocator.Allocations() + 2);
  EXPECT_EQ(ParameterValueSetCreate(&t.table, allocator), nullptr);
  EXPECT_EQ(allocator.Live(), 0u);
}

TEST(RigParameters, CopyByIdMatchesIdsAndTypesAndMarksFoundEntries) {
  RecordingRigAllocator allocator;
  TestTable from({Entry("speed", kParameterFloat, 0), Entry("mode", kParameterInt, 0), Entry("jump", kParameterBool, 0),
                  Entry("extra", kParameterFloat, 1)});
  // "mode" is a float here: found by id, but not copied.
  TestTable to({Entry("jump", kParameterBool, 0), Entry("mode", kParameterFloat, 0), Entry("speed", kParameterFloat, 1),
                Entry("absent", kParameterFloat, 2)});
  ParameterValueSet* source = ParameterValueSetCreate(&from.table, allocator);
  ParameterValueSet* destination = ParameterValueSetCreate(&to.table, allocator);
  source->floats.Data()[0] = 2.5f;
  source->ints.Data()[0] = 7;
  source->bools.Data()[0] = 1;
  // The nines show that the call writes a 0 for unmatched entries rather than leaving them alone.
  float found[4] = {9, 9, 9, 9};
  // A null list with a count of 4 goes through the source entries 0 to 3.
  CopyParametersById(from.table, *source, nullptr, 4, to.table, *destination, found);
  // Each side uses its own table's slot: "speed" is float 0 in the source and float 1 in the
  // destination.
  EXPECT_EQ(destination->floats.Data()[1], 2.5f);
  EXPECT_EQ(destination->floats.Data()[0], 0.0f);
  EXPECT_EQ(destination->bools.Data()[0], 1);
  EXPECT_EQ(found[0], 1.0f);
  // The marks are ordered like the destination table. "mode" has a matching id but a different
  // type, so it stays 0 like "absent".
  EXPECT_EQ(found[1], 0.0f);
  EXPECT_EQ(found[2], 1.0f);
  EXPECT_EQ(found[3], 0.0f);
  // With a list only the listed entries are looked at.
  destination->floats.Data()[1] = 0.0f;
  // The list holds source positions: 2 is "jump", which is entry 0 of the destination. So found[0]
  // is set, while the mark for "speed" from the previous call is cleared.
  const int32_t list[1] = {2};
  CopyParametersById(from.table, *source, list, 1, to.table, *destination, found);
  EXPECT_EQ(destination->floats.Data()[1], 0.0f);
  EXPECT_EQ(found[0], 1.0f);
  EXPECT_EQ(found[2], 0.0f);
  ParameterValueSetFree(source, allocator);
  ParameterValueSetFree(destination, allocator);
}

TEST(RigParameters, BlendLerpAndAddOfFloats) {
  RecordingRigAllocator allocator;
  TestTable a({Entry("x", kParameterFloat, 0), Entry("y", kParameterFloat, 1)});
  TestTable b({Entry("y", kParameterFloat, 0)});  // lacks "x"
  TestTable out({Entry("x", kParameterFloat, 0), Entry("y", kParameterFloat, 1), Entry("n", kParameterInt, 0)});
  ParameterValueSet* sa = ParameterValueSetCreate(&a.table, allocator);
  ParameterValueSet* sb = ParameterValueSetCreate(&b.table, allocator);
  ParameterValueSet* defaults = ParameterValueSetCreate(&out.table, allocator);
  ParameterValueSet* result = ParameterValueSetCreate(&out.table, allocator);
  sa->floats.Data()[0] = 1.0f;
  sa->floats.Data()[1] = 2.0f;
  sb->floats.Data()[0] = 4.0f;
  defaults->floats.Data()[0] = 10.0f;
  const ParameterTable* tables[2] = {&a.table, &b.table};
  const ParameterValueSet* sets[2] = {sa, sb};
  const float weights[2] = {0.25f, 0.75f};
  float sums[3] = {5, 5, 5};
  BlendFloatParameters(tables, sets, weights, 2, out.table, *defaults, *result, sums);
  // The second set has no "x", so the default of 10 takes its share of the weight: 0.25 + 7.5 =
  // 7.75. Both have "y", giving 0.5 + 3 = 3.5.
  EXPECT_FLOAT_EQ(result->floats.Data()[0], 0.25f * 1.0f + 0.75f * 10.0f);
  EXPECT_FLOAT_EQ(result->floats.Data()[1], 0.25f * 2.0f + 0.75f * 4.0f);
  // The share filled by the default counts too, so the sum is 0.25 + 0.75. The int entry is not
  // blended and its sum is 0.
  EXPECT_FLOAT_EQ(sums[0], 1.0f);
  EXPECT_FLOAT_EQ(sums[2], 0.0f);
  BlendFloatParameters(tables, sets, weights, 0, out.table, *defaults, *result, sums);
  // With no inputs the result is 0, not the default of 10.
  EXPECT_EQ(result->floats.Data()[0], 0.0f);
  EXPECT_EQ(sums[1], 0.0f);

  result->floats.Data()[0] = 1.0f;
  result->floats.Data()[1] = 1.0f;
  defaults->floats.Data()[0] = 3.0f;
  defaults->floats.Data()[1] = 5.0f;
  // The mask has one byte per table entry. "x" moves halfway from 1 to 3, and "y" is masked out
  // and keeps its 1.
  const uint8_t mask[3] = {1, 0, 1};
  LerpFloatParameters(out.table, *result, *defaults, 0.5f, nullptr, mask);
  EXPECT_FLOAT_EQ(result->floats.Data()[0], 2.0f);
  EXPECT_FLOAT_EQ(result->floats.Data()[1], 1.0f);
  const float entryWeights[3] = {0.5f, 2.0f, 1.0f};
  // The overall weight and the entry's weight multiply: "x" becomes 2 + 0.25 * 3 = 2.75. The entry
  // weight of 2 is not clamped, so "y" becomes 1 + 1 * 5 = 6.
  AddFloatParameters(out.table, *result, *defaults, 0.5f, entryWeights, nullptr);
  EXPECT_FLOAT_EQ(result->floats.Data()[0], 2.0f + 0.5f * 0.5f * 3.0f);
  EXPECT_FLOAT_EQ(result->floats.Data()[1], 1.0f + 2.0f * 0.5f * 5.0f);
  for (ParameterValueSet* s : {sa, sb, defaults, result}) ParameterValueSetFree(s, allocator);
  EXPECT_EQ(allocator.Live(), 0u);
}

TEST(RigParameters, EntriesIndexingPastTheirArrayAreIgnored) {
  RecordingRigAllocator allocator;
  // Two float entries size the array at 2, so only slots 0 and 1 exist. One entry points past the
  // end and the other before the start.
  TestTable t({Entry("x", kParameterFloat, 5), Entry("y", kParameterFloat, -1)});
  ParameterValueSet* a = ParameterValueSetCreate(&t.table, allocator);
  ParameterValueSet* b = ParameterValueSetCreate(&t.table, allocator);
  float found[2];
  CopyParametersById(t.table, *a, nullptr, 2, t.table, *b, found);
  LerpFloatParameters(t.table, *b, *a, 1.0f, nullptr, nullptr);
  EXPECT_FALSE(ParameterEntryInSet(t.entries[0], *a));
  ParameterValueSetFree(a, allocator);
  ParameterValueSetFree(b, allocator);
}

TEST(RigParameters, DampedValuesApproachTheTarget) {
  DampedValue damped{0.5f, 0.0f};
  // The step covers half of the remaining gap, from 0 to 0.5 with the target at 1.
  DampedValueUpdate(damped, 1.0f, 0.5f);
  EXPECT_FLOAT_EQ(damped.value, 0.5f);
  // A negative time step acts by its size: the value again covers half the gap, from 0.5 to 0.75,
  // instead of moving away.
  DampedValueUpdate(damped, 1.0f, -0.5f);
  EXPECT_FLOAT_EQ(damped.value, 0.75f);
  DampedValue immediate{0.0f, 3.0f};
  // With a first field of 0 there is no smoothing, and the value lands on the target in one step
  // however short the time.
  DampedValueUpdate(immediate, -2.0f, 0.1f);
  EXPECT_EQ(immediate.value, -2.0f);
}

}  // namespace
}  // namespace orrery::rig_parameter_tests
