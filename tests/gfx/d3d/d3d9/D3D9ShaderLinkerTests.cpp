// The fragment linker of the Direct3D 9 device's generated vertex shaders,
// with a small fragment library made here.
#include <gtest/gtest.h>

#include <string>

#include "gfx/d3d/d3d9/D3D9ShaderLinker.h"

using namespace orrery::d3d9;

namespace {

// These values index kFragments and also serve as bit positions in a fragment's mask of needed
// fragments, so this order and the order of the table must change together.
enum : int32_t { kPosition, kOutput, kColour, kTint, kUnitCoordinates, kKeep, kFragmentCount };
// The bit number of an input is also its index in kDeclarations and the digit after %I: bit 2 goes
// with "dcl_color " and %I2.
constexpr uint32_t kInputPosition = 1u << 0;
constexpr uint32_t kInputColour = 1u << 2;
constexpr uint32_t kInputCoordinates = 1u << 3;

const D3D9ShaderFragment kFragments[kFragmentCount] = {
    {"dp4 @pos.x, %I0, c0\ndp4 @pos.y, %I0, c1\ndp4 @pos.z, %I0, c2\ndp4 @pos.w, %I0, c3\n", kInputPosition, "pos",
     "", 0, 0},
    {"mov oPos, @pos\n", 0, "", "pos", 1u << kPosition, 0},
    {"mov @col, %I2\n", kInputColour, "col", "", 0, 0},
    {"mul @tinted, @$1, c4\nmov %TMP0, @tinted\nmov oD0, %TMP0\n", 0, "tinted", "$1", 0, 0},
    {"dp4 oT%UNIT_.x, %I3, %UNITCON0\ndp4 oT%UNIT_.y, %I3, %UNITCON1\n", kInputCoordinates, "", "", 0,
     kFragmentPerUnitConstants},
    {"mov @$1, c5\n", 0, "", "", 0, 0},
};
const char* const kDeclarations[kLinkerInputKinds] = {"dcl_position ", "dcl_normal ", "dcl_color ", "dcl_texcoord0 ",
                                                      "dcl_texcoord1 "};
const D3D9FragmentLibrary kLibrary{kFragments, kFragmentCount, kDeclarations};

}  // namespace

TEST(D3D9ShaderLinker, AddsNeededFragmentsFirstAndAnEqualEntryNeverTwice) {
  D3D9FragmentList list(kLibrary);
  // One call adds two entries: kOutput has bit kPosition in its needs, and that fragment must come
  // first because it writes the pos that kOutput reads.
  ASSERT_TRUE(list.Add(kOutput));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Entry(0).fragment, kPosition);
  EXPECT_EQ(list.Entry(1).fragment, kOutput);
  ASSERT_TRUE(list.Add(kPosition));
  ASSERT_TRUE(list.Add(kOutput));
  EXPECT_EQ(list.Count(), 2);
  // Another key or parameter text is another entry.
  ASSERT_TRUE(list.Add(kUnitCoordinates, nullptr, 0));
  ASSERT_TRUE(list.Add(kUnitCoordinates, nullptr, 1));
  ASSERT_TRUE(list.Add(kUnitCoordinates, nullptr, 1));
  EXPECT_EQ(list.Count(), 4);
  // Valid fragments run from 0 to kFragmentCount - 1, so the count itself is the first value
  // refused.
  EXPECT_FALSE(list.Add(kFragmentCount));
}

TEST(D3D9ShaderLinker, TakesAtMost32Entries) {
  D3D9FragmentList list(kLibrary);
  // Every entry needs a different key; equal ones would be merged and the list would never fill
  // up.
  for (int32_t key = 0; key < 32; ++key) ASSERT_TRUE(list.Add(kUnitCoordinates, nullptr, key)) << key;
  EXPECT_FALSE(list.Add(kUnitCoordinates, nullptr, 32));
  EXPECT_EQ(list.Count(), 32);
}

TEST(D3D9ShaderLinker, NumbersInputsOnFirstUseAndFitsNamesIntoTheLowestFreeTemporaries) {
  D3D9FragmentList list(kLibrary);
  ASSERT_TRUE(list.Add(kColour));
  ASSERT_TRUE(list.Add(kOutput));
  // "col" takes the place of $1, both in the text and in the list of names read, which ties this
  // entry to the value kColour wrote two additions earlier.
  ASSERT_TRUE(list.Add(kTint, "col"));
  // Key 2 selects the unit: it turns %UNIT_ into 2, giving oT2, and picks c20 and c21 for the
  // unit's constants.
  ASSERT_TRUE(list.Add(kUnitCoordinates, nullptr, 2));
  const D3D9LinkedShader linked = LinkFragments(list);
  ASSERT_TRUE(linked.linked) << linked.error;
  EXPECT_EQ(linked.inputs, kInputPosition | kInputColour | kInputCoordinates);
  // Colour was asked for first: v0; then position, then coordinates.
  EXPECT_EQ(linked.inputRegisters[2], 0);
  EXPECT_EQ(linked.inputRegisters[0], 1);
  EXPECT_EQ(linked.inputRegisters[3], 2);
  // col lives from entry 0 to entry 3 (r0); pos from 1 to 2 (r1); tinted
  // at 3 takes r1 again; the scratch of entry 3 the lowest free there (r2).
  EXPECT_EQ(linked.text,
            "vs_2_0\n"
            "dcl_color v0\n"
            "dcl_position v1\n"
            "dcl_texcoord0 v2\n"
            "mov r0, v0\n"
            "dp4 r1.x, v1, c0\ndp4 r1.y, v1, c1\ndp4 r1.z, v1, c2\ndp4 r1.w, v1, c3\n"
            "mov oPos, r1\n"
            "mul r1, r0, c4\nmov r2, r1\nmov oD0, r2\n"
            "dp4 oT2.x, v2, c20\ndp4 oT2.y, v2, c21\n");
}

TEST(D3D9ShaderLinker, RefusesReadsOfUnwrittenNamesAndMoreThanTwelveLiveNames) {
  D3D9FragmentList unread(kLibrary);
  ASSERT_TRUE(unread.Add(kTint, "nothing"));
  // Adding succeeds, since the list does not look at names; only linking finds that no earlier
  // entry writes this one.
  EXPECT_FALSE(LinkFragments(unread).linked);
  // Thirteen values written and all read at the end.
  static D3D9ShaderFragment many[2] = {
      {"", 0, "a b c d e f g h i j k l m", "", 0, 0},
      {"", 0, "", "a b c d e f g h i j k l m", 0, 0},
  };
  // All thirteen names are written by the first entry and read by the last, so their lifetimes
  // overlap and none can reuse another's register. A 2.0 vertex shader has only r0 to r11.
  const D3D9FragmentLibrary crowded{many, 2, kDeclarations};
  D3D9FragmentList list(crowded);
  ASSERT_TRUE(list.Add(0));
  ASSERT_TRUE(list.Add(1));
  const D3D9LinkedShader linked = LinkFragments(list);
  EXPECT_FALSE(linked.linked);
  EXPECT_NE(linked.error.find("12 temporaries"), std::string::npos);
  // Twelve fit.
  static D3D9ShaderFragment twelve[2] = {
      {"mov @l, c0\n", 0, "a b c d e f g h i j k l", "", 0, 0},
      {"", 0, "", "a b c d e f g h i j k l", 0, 0},
  };
  const D3D9FragmentLibrary full{twelve, 2, kDeclarations};
  D3D9FragmentList fits(full);
  ASSERT_TRUE(fits.Add(0));
  ASSERT_TRUE(fits.Add(1));
  const D3D9LinkedShader ok = LinkFragments(fits);
  ASSERT_TRUE(ok.linked) << ok.error;
  // Names take registers in the order they are listed, so l, the twelfth, gets r11. The second
  // fragment has an empty text and adds no line.
  EXPECT_EQ(ok.text, "vs_2_0\nmov r11, c0\n");
}
