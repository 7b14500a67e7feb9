// The fixed-function key of the Direct3D 9 device as a table of bit fields,
// and the kinds of texture-coordinate transforms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gfx/d3d/d3d9/D3D9FixedFunctionKey.h"

using namespace orrery::d3d9;

namespace {

// Each lambda in the table captures nothing, so it converts to the plain function pointer in set;
// it fixes the unit and value and leaves only the key open.
struct KeyCase {
  const char* name;
  uint64_t (*set)(uint64_t);
  uint64_t bits;   // what the field holds in the key
  uint64_t field;  // the field's bits
};

class D3D9FixedFunctionKey : public ::testing::TestWithParam<KeyCase> {};

}  // namespace

TEST_P(D3D9FixedFunctionKey, PutsEachFieldAtItsBits) {
  const KeyCase& c = GetParam();
  // Starting from an empty key shows both place and value. A kind takes two bits per unit, so unit
  // 7 lands at 2 * 7 = 14; a source takes three bits per unit from bit 16, so unit 7 lands at 16 +
  // 3 * 7 = 37.
  EXPECT_EQ(c.set(0), c.bits) << std::hex << c.set(0);
  // Setting a field in a full key leaves every other bit alone and puts the
  // same value into the field.
  const uint64_t full = ~uint64_t{0};
  EXPECT_EQ(c.set(full) & ~c.field, full & ~c.field);
  // A setter that only ORed its value in would pass the check on an empty key and fail here: mode
  // 2 at bits 40-42 would come back as 7 unless the old bits are cleared first.
  EXPECT_EQ(c.set(full) & c.field, c.bits);
}

// The fields lie side by side without overlap: kinds in bits 0-15, sources in 16-39, colour
// material in 40-42, the unit count in 43-46, then single bits 47-49, light types in 50-52 and bit
// 53. The unit count needs four bits because it can be 8, which three bits cannot hold.
INSTANTIATE_TEST_SUITE_P(
    Fields, D3D9FixedFunctionKey,
    ::testing::Values(
        KeyCase{"KindOfUnit0", [](uint64_t k) { return WithTexKind(k, 0, kTexKindProjective); }, 0x3, 0x3},
        KeyCase{"KindOfUnit7TwoComponent", [](uint64_t k) { return WithTexKind(k, 7, kTexKindTwoComponent); },
                uint64_t{1} << 14, uint64_t{3} << 14},
        KeyCase{"SourceOfUnit0SecondSet", [](uint64_t k) { return WithTexSource(k, 0, 1); }, uint64_t{1} << 16, uint64_t{7} << 16},
        KeyCase{"SourceOfUnit7NormalMap", [](uint64_t k) { return WithTexSource(k, 7, 6); }, uint64_t{6} << 37, uint64_t{7} << 37},
        KeyCase{"ColourMaterialMode2", [](uint64_t k) { return WithColorMaterial(k, 2); }, uint64_t{2} << 40, uint64_t{7} << 40},
        KeyCase{"EightUnitsInUse", [](uint64_t k) { return WithUnitsInUse(k, 8); }, uint64_t{8} << 43, uint64_t{15} << 43},
        KeyCase{"VertexColour", [](uint64_t k) { return WithBit(k, kKeyVertexColorBit, true); }, uint64_t{1} << 47, uint64_t{1} << 47},
        KeyCase{"Lighting", [](uint64_t k) { return WithBit(k, kKeyLightingBit, true); }, uint64_t{1} << 48, uint64_t{1} << 48},
        KeyCase{"SeparateSpecular", [](uint64_t k) { return WithBit(k, kKeySeparateSpecularBit, true); },
                uint64_t{1} << 49, uint64_t{1} << 49},
        KeyCase{"AllLightTypes", [](uint64_t k) { return WithLightTypes(k, 7); }, uint64_t{7} << 50, uint64_t{7} << 50},
        KeyCase{"Normalise", [](uint64_t k) { return WithBit(k, kKeyNormalizeBit, true); }, uint64_t{1} << 53, uint64_t{1} << 53}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(D3D9FixedFunctionKeyFields, ReadBackWhatWasSetAndClampTheUnits) {
  uint64_t key = WithTexSource(WithTexKind(0, 3, kTexKindThreeComponent), 3, 4);
  // Twelve would fit into the four-bit count field, so the 8 read back below comes from a clamp in
  // the setter and not from bits cut off by the mask.
  key = WithUnitsInUse(WithColorMaterial(key, 1), 12);
  EXPECT_EQ(TexKind(key, 3), kTexKindThreeComponent);
  EXPECT_EQ(TexSource(key, 3), 4);
  // The neighbour must still be empty: unit 3's kind belongs in bits 6-7 and must not spill into
  // unit 2's bits 4-5.
  EXPECT_EQ(TexKind(key, 2), 0);
  EXPECT_EQ(ColorMaterial(key), 1);
  EXPECT_EQ(UnitsInUse(key), 8);
  // WithBit returns a new key and leaves its argument as it was, so both checks start from the
  // same key, in which the lighting bit is clear.
  EXPECT_EQ(KeyBit(WithBit(key, kKeyLightingBit, true), kKeyLightingBit), true);
  EXPECT_EQ(KeyBit(WithBit(key, kKeyLightingBit, false), kKeyLightingBit), false);
}

namespace {

struct KindCase {
  const char* name;
  int32_t dimension, texGenMode;
  bool identity;
  // With 0, 0, 0 and 1 here the matrix has no projective part. The cases change one element at a
  // time, so each shows which element alone makes the transform projective.
  float m3, m7, m11, m15;  // the projective elements
  bool projectedTextures, noProjectiveTransform;
  int32_t kind;
  bool projective;
  bool translationMoved;  // elements 12-15 copied into 8-11
};
class D3D9TexTransformKinds : public ::testing::TestWithParam<KindCase> {};

}  // namespace

TEST_P(D3D9TexTransformKinds, FollowTheMatrixTheDimensionAndTheCapabilities) {
  const KindCase& c = GetParam();
  // The third row (0.5, 0.25, 1) and the fourth row (7, 8, 9) hold different numbers, so a copy of
  // one over the other shows up in the elements read afterwards.
  float m[16] = {1, 0, 0, c.m3, 0, 1, 0, c.m7, 0.5f, 0.25f, 1, c.m11, 7, 8, 9, c.m15};
  // The matrix is passed as a writable array: besides returning the kind, the call may rewrite the
  // third row, so m is examined only after it.
  const TexTransformChoice choice =
      ChooseTexTransformKind(c.dimension, c.texGenMode, c.identity, m, c.projectedTextures, c.noProjectiveTransform, true);
  EXPECT_EQ(choice.kind, c.kind);
  EXPECT_EQ(choice.projective, c.projective);
  // The fixed-function pipeline extends a two-component coordinate with 1 as its third component,
  // so a translation takes effect only from the third matrix row. That is why the whole fourth
  // row, its last element included, must turn up in elements 8-11.
  if (c.translationMoved) {
    EXPECT_EQ(m[8], 7.0f);
    EXPECT_EQ(m[9], 8.0f);
    EXPECT_EQ(m[10], 9.0f);
    EXPECT_EQ(m[11], c.m15);
  } else {
    // For the other kinds the third row is still the caller's own: a three-component coordinate
    // multiplies it by its real third component, and overwriting it would lose that scale.
    EXPECT_EQ(m[8], 0.5f);
    EXPECT_EQ(m[9], 0.25f);
  }
}

// A projective matrix falls back to three components, not two, when projected textures are missing
// or the vendor flag is set, and its third row then stays in place. The cube case has 0.5 in
// element 11 and is still not projective, so the dimension decides before the matrix does. With
// the same dimension 2, generation mode 1 gives two components and mode 3 gives three.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D9TexTransformKinds,
    ::testing::Values(KindCase{"Identity", 2, 0, true, 0, 0, 0, 1, true, false, kTexKindIdentity, false, false},
                    KindCase{"TwoComponentFindsItsTranslation", 2, 0, false, 0, 0, 0, 1, true, false,
                             kTexKindTwoComponent, false, true},
                    KindCase{"VolumeIsThreeComponent", 3, 0, false, 0, 0, 0, 1, true, false, kTexKindThreeComponent,
                             false, false},
                    KindCase{"CubeIsThreeComponent", 4, 0, false, 0, 0, 0.5f, 1, true, false,
                             kTexKindThreeComponent, false, false},
                    KindCase{"ProjectiveByElement3", 2, 0, false, 1, 0, 0, 1, true, false, kTexKindProjective, true,
                             false},
                    KindCase{"ProjectiveByElement15", 2, 0, false, 0, 0, 0, 2, true, false, kTexKindProjective, true,
                             false},
                    KindCase{"ProjectiveWithoutProjectedTextures", 2, 0, false, 0, 0, 1, 1, false, false,
                             kTexKindThreeComponent, false, false},
                    KindCase{"ProjectiveOnAVendorWithoutIt", 2, 0, false, 0, 1, 0, 1, true, true,
                             kTexKindThreeComponent, false, false},
                    KindCase{"EyeLinearGeneratedIsThreeComponent", 2, 3, false, 0, 0, 0, 1, true, false,
                             kTexKindThreeComponent, false, false},
                    KindCase{"SphereMapIsTwoComponent", 2, 1, false, 0, 0, 0, 1, true, false, kTexKindTwoComponent,
                             false, true}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });
