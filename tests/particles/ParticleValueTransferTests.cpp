// Curves and gradients through every archive kind: the same values back
// from native, byte-swapped and named reads, the remap walk leaving them
// alone, the shared value-kind name, the alignment, fast forms rebuilt on
// every read, named reads converting other stored types, and the repair of
// damaged stored values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ParticleTestSupport.h"
#include "core/math/ColorGradientStoredForm.h"
#include "particles/ParticleCurve.h"
#include "particles/ParticleGradient.h"

namespace orrery::particle_value_transfer_tests {
namespace {

using particle_test::kAllReadKinds;
using particle_test::ReadBack;
using particle_test::ReadKind;
using particle_test::ReadKindName;
using particle_test::ReadNamedRecord;
using particle_test::ReadRecord;
using particle_test::RemapRecord;
using particle_test::WriteRecord;

// Builds the two-curve record that the transfer and damage tests start from. The factor is
// negative, the curves differ in key count and values, and each has a different wrap end set, so a
// transfer that mixed up two fields would show. ClearKeys comes first so that the key counts are 3
// and 2 whatever a default curve holds.
ParticleCurve ThreeKeyCurve() {
  ParticleCurve curve;
  curve.valueKind = kValueTwoCurves;
  curve.multiplier = -2.25f;
  curve.maxCurve.ClearKeys();
  curve.maxCurve.AddKey(FloatCurveKey{0.0f, 1.0f, 0.0f, 2.0f});
  curve.maxCurve.AddKey(FloatCurveKey{0.4f, 3.0f, -1.0f, 0.5f});
  curve.maxCurve.AddKey(FloatCurveKey{1.0f, 0.5f, 4.0f, 0.0f});
  curve.maxCurve.SetPreWrap(kCurveWrapRepeat);
  curve.minCurve.ClearKeys();
  curve.minCurve.AddKey(FloatCurveKey{0.0f, -1.0f, 0.0f, 0.0f});
  curve.minCurve.AddKey(FloatCurveKey{1.0f, 2.0f, 0.0f, 0.0f});
  curve.minCurve.SetPostWrap(kCurveWrapPingPong);
  return curve;
}

// The same record with a fourth upper key. The tests expect fastFormValid to be true after reading
// three upper keys and false after four, so here the evaluation has to work from the keys.
ParticleCurve FourKeyCurve() {
  ParticleCurve curve = ThreeKeyCurve();
  curve.maxCurve.AddKey(FloatCurveKey{0.7f, 8.0f, 0.0f, 0.0f});
  return curve;
}

// Compares the keys by their bytes, so a value that is merely close fails. fastFormValid and
// storedRepairs are left out, because the callers check them on their own.
void ExpectSameCurve(const ParticleCurve& a, const ParticleCurve& b) {
  EXPECT_EQ(a.multiplier, b.multiplier);
  EXPECT_EQ(a.valueKind, b.valueKind);
  for (const auto& [x, y] : {std::pair{&a.maxCurve, &b.maxCurve}, std::pair{&a.minCurve, &b.minCurve}}) {
    // Stops the helper before memcmp could read past the shorter key array. It leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(x->KeyCount(), y->KeyCount());
    EXPECT_EQ(std::memcmp(x->Keys(), y->Keys(), x->KeyCount() * sizeof(FloatCurveKey)), 0);
    EXPECT_EQ(x->GetPreWrap(), y->GetPreWrap());
    EXPECT_EQ(x->GetPostWrap(), y->GetPostWrap());
  }
}

// Each channel of the two colours has its own byte value, so exchanged or reversed channels cannot
// compare equal. The kind is one of plain constants, yet both gradients are filled, since the
// transfer has to carry every field whatever the kind.
ParticleGradient SomeGradient() {
  ParticleGradient gradient;
  gradient.valueKind = kValueTwoConstants;
  gradient.minColor = ColorRGBA32(10, 20, 30, 40);
  gradient.maxColor = ColorRGBA32(200, 150, 100, 50);
  const GradientColorKey colors[] = {{ColorRGBA(1, 0, 0, 1), 0.0f}, {ColorRGBA(0, 1, 0.5f, 1), 0.3f},
                                     {ColorRGBA(0, 0, 1, 1), 1.0f}};
  const GradientAlphaKey alphas[] = {{1.0f, 0.0f}, {0.2f, 1.0f}};
  gradient.maxGradient.SetKeys(colors, 3, alphas, 2);
  gradient.minGradient.SetKeys(colors + 1, 2, alphas, 2);
  return gradient;
}

void ExpectSameGradient(const ParticleGradient& a, const ParticleGradient& b) {
  EXPECT_EQ(std::memcmp(&a.maxGradient, &b.maxGradient, sizeof(ColorGradient)), 0);
  EXPECT_EQ(std::memcmp(&a.minGradient, &b.minGradient, sizeof(ColorGradient)), 0);
  EXPECT_EQ(std::memcmp(&a.minColor, &b.minColor, 4), 0);
  EXPECT_EQ(std::memcmp(&a.maxColor, &b.maxColor, 4), 0);
  EXPECT_EQ(a.valueKind, b.valueKind);
}

// Parameterised by archive kind. googletest registers these cases under the suite name
// Kinds/CurveTransfer, so the plain TEST cases further down can use the name CurveTransfer without
// this fixture.
class CurveTransfer : public ::testing::TestWithParam<ReadKind> {};

TEST_P(CurveTransfer, ReadsBackTheValuesAndRebuildsTheFastForms) {
  for (bool fourKeys : {false, true}) {
    ParticleCurve stored = fourKeys ? FourKeyCurve() : ThreeKeyCurve();
    ParticleCurve read;
    // Starts as the opposite of the expected result: false for three keys, which must become true,
    // and true for four, which must become false. A read that left the flag alone would fail both
    // times.
    read.fastFormValid = fourKeys;  // the read sets it, whatever it was
    const uint32_t consumed = ReadBack(stored, read, GetParam());
    ExpectSameCurve(read, stored);
    EXPECT_EQ(read.fastFormValid, !fourKeys);
    EXPECT_EQ(read.storedRepairs, kRepairedNothing);
    if (GetParam() != ReadKind::kNamed) {
      EXPECT_EQ(consumed % 4, 0u);
    }
    for (float t : {0.0f, 0.2f, 0.55f, 1.0f}) EXPECT_NEAR(read.Evaluate(t, 0.3f), stored.Evaluate(t, 0.3f), 1e-5f);
  }
}

TEST_P(CurveTransfer, GradientReadsBackItsValuesWithColourBytesInOrder) {
  ParticleGradient stored = SomeGradient();
  ParticleGradient read;
  const uint32_t consumed = ReadBack(stored, read, GetParam());
  ExpectSameGradient(read, stored);
  // A swapped read must treat a colour as four separate bytes. Turned as one 32-bit word, 10, 20,
  // 30, 40 would come back as 40, 30, 20, 10, and minColor.r would be 40.
  EXPECT_EQ(read.minColor.r, 10);
  EXPECT_EQ(read.maxColor.a, 50);
  if (GetParam() != ReadKind::kNamed) {
    // Two gradients, two 4-byte colours, and the int16 kind with 2 bytes of padding after it.
    EXPECT_EQ(consumed, 2 * kColorGradientStoredSize + 4 + 4 + 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CurveTransfer, ::testing::ValuesIn(kAllReadKinds),
                         [](const auto& info) { return std::string(ReadKindName(info.param)); });

// Written, remapped and written again, then read and written: the same
// bytes every time.
template <class T>
void ExpectStableBytes(T value) {
  const std::vector<uint8_t> first = WriteRecord(value);
  RemapRecord(value);
  EXPECT_EQ(WriteRecord(value), first);
  T read;
  ReadRecord<BinaryObjectReader>(first, read);
  EXPECT_EQ(WriteRecord(read), first);
}

TEST(CurveTransfer, WriteReadWriteIsBitIdenticalAndRemapChangesNothing) {
  ExpectStableBytes(ThreeKeyCurve());
  ExpectStableBytes(FourKeyCurve());
  ExpectStableBytes(SomeGradient());
}

TEST(CurveTransfer, LayoutsShareTheValueKindNameAndAlignAfterIt) {
  ParticleCurve curve;
  ParticleGradient gradient;
  FieldLayoutNode curveLayout, gradientLayout;
  BuildFieldLayoutOf(curve, ParticleCurve::kStoredTypeName, curveLayout, 0);
  BuildFieldLayoutOf(gradient, ParticleGradient::kStoredTypeName, gradientLayout, 0);
  ASSERT_EQ(curveLayout.ChildCount(), 4u);
  ASSERT_EQ(gradientLayout.ChildCount(), 5u);
  const FieldLayoutNode& curveKind = curveLayout.Child(3);
  const FieldLayoutNode& gradientKind = gradientLayout.Child(4);
  EXPECT_EQ(curveKind.fieldName, kValueKindField);
  EXPECT_EQ(gradientKind.fieldName, kValueKindField);
  EXPECT_EQ(curveKind.typeName, kInt16TypeName);
  EXPECT_EQ(gradientKind.typeName, kInt16TypeName);
  // The int16 takes 2 bytes, and this flag asks for padding after it. Without the padding the end
  // of the record would sit 2 bytes off the 4-byte boundary.
  EXPECT_NE(curveKind.metaFlags & kMetaAlignAfter, 0u);
  EXPECT_NE(gradientKind.metaFlags & kMetaAlignAfter, 0u);
  EXPECT_EQ(curveLayout.Child(0).typeName, kFloat32TypeName);
  EXPECT_EQ(gradientLayout.Child(0).typeName, ColorGradient::kStoredTypeName);
  // The binary forms end on a 4-byte boundary.
  EXPECT_EQ(WriteRecord(curve).size() % 4, 0u);
  EXPECT_EQ(WriteRecord(gradient).size(), 2 * kColorGradientStoredSize + 12);
}

// A curve as an older layout stored it: the factor as a double, the kind
// as an int32.
struct CurveWithIntegerFields {
  double factor = 3.0;
  KeyframeCurve upper{kLabelParticles};
  KeyframeCurve lower{kLabelParticles};
  int32_t kind = kValueCurve;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    // The names are the ones ParticleCurve asks for, and only the types of the factor and the kind
    // differ, since a named read finds a field by its name and then converts from the stored type.
    transfer.Transfer(factor, kCurveFactorField);
    transfer.Transfer(upper, kCurveUpperField);
    transfer.Transfer(lower, kCurveLowerField);
    transfer.Transfer(kind, kValueKindField);
  }
};

TEST(CurveTransfer, NamedReadConvertsFieldsStoredInAnotherType) {
  CurveWithIntegerFields stored;
  stored.upper.AddKey(FloatCurveKey{0.0f, 2.0f, 0.0f, 0.0f});
  stored.upper.AddKey(FloatCurveKey{1.0f, 4.0f, 0.0f, 0.0f});
  ParticleCurve read;
  // The bytes are laid out by CurveWithIntegerFields but described under ParticleCurve's type
  // name, so only the types of the fields inside differ from what the target expects.
  ReadNamedRecord(stored, ParticleCurve::kStoredTypeName, WriteRecord(stored), read);
  EXPECT_EQ(read.multiplier, 3.0f);
  EXPECT_EQ(read.valueKind, kValueCurve);
  EXPECT_TRUE(read.fastFormValid);
  // Halfway between 2 and 4 with flat slopes is 3, and the factor 3 makes it 9.
  EXPECT_FLOAT_EQ(read.Evaluate(0.5f, 0.0f), 9.0f);
  EXPECT_EQ(read.minCurve.KeyCount(), 0u);
}

// --- Damaged stored values ---

struct DamageCase {
  const char* name;
  // Applied to the record before it is written, so the bad value passes through the ordinary
  // writer and layout in every kind.
  std::function<void(ParticleCurve&)> damage;
  // The exact mask expected in storedRepairs; an extra bit fails as surely as a missing one.
  uint8_t repairs;
  std::function<void(const ParticleCurve&)> check;
};

class DamagedCurve : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedCurve, IsRepairedInEveryKind) {
  for (ReadKind kind : kAllReadKinds) {
    ParticleCurve stored = ThreeKeyCurve();
    GetParam().damage(stored);
    ParticleCurve read;
    ReadBack(stored, read, kind);
    EXPECT_EQ(read.storedRepairs, GetParam().repairs) << ReadKindName(kind);
    GetParam().check(read);
    for (float t : {0.0f, 0.5f, 1.0f})
      for (float r : {0.0f, 1.0f}) EXPECT_TRUE(std::isfinite(read.Evaluate(t, r))) << ReadKindName(kind);
  }
}

// The rules the table holds: a factor that is NaN or infinite becomes 1, a kind outside the known
// range becomes kValueConstant, and a NaN in a key's value or slope becomes 0 while the key itself
// stays.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedCurve,
    ::testing::Values(
        DamageCase{"NanFactor", [](ParticleCurve& c) { c.multiplier = NAN; }, kRepairedFactor,
                   [](const ParticleCurve& c) { EXPECT_EQ(c.multiplier, 1.0f); }},
        DamageCase{"InfiniteFactor", [](ParticleCurve& c) { c.multiplier = -INFINITY; }, kRepairedFactor,
                   [](const ParticleCurve& c) { EXPECT_EQ(c.multiplier, 1.0f); }},
        DamageCase{"KindOutOfRange", [](ParticleCurve& c) { c.valueKind = 7; }, kRepairedValueKind,
                   [](const ParticleCurve& c) { EXPECT_EQ(c.valueKind, kValueConstant); }},
        DamageCase{"NegativeKind", [](ParticleCurve& c) { c.valueKind = -1; }, kRepairedValueKind,
                   [](const ParticleCurve& c) { EXPECT_EQ(c.valueKind, kValueConstant); }},
        DamageCase{"NanKeyValueAndSlope",
                   [](ParticleCurve& c) {
                     FloatCurveKey key = c.maxCurve.KeyAt(1);
                     key.value = NAN;
                     key.outSlope = NAN;
                     c.maxCurve.SetKeyAt(1, key);
                   },
                   kRepairedKeys,
                   [](const ParticleCurve& c) {
                     EXPECT_EQ(c.maxCurve.KeyAt(1).value, 0.0f);
                     EXPECT_EQ(c.maxCurve.KeyAt(1).outSlope, 0.0f);
                   }},
        DamageCase{"SteppedSlopeIsKept",
                   [](ParticleCurve& c) {
                     FloatCurveKey key = c.minCurve.KeyAt(0);
                     // An infinite slope marks a step between keys and is a legal stored value, so
                     // it must come back as it is with no repair recorded.
                     key.outSlope = INFINITY;
                     c.minCurve.SetKeyAt(0, key);
                   },
                   kRepairedNothing, [](const ParticleCurve& c) { EXPECT_EQ(c.minCurve.KeyAt(0).outSlope, INFINITY); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedCurve, KeyCountBeyondTheRemainingBytesReadsNoKeysAndIsReported) {
  ParticleCurve stored = ThreeKeyCurve();
  std::vector<uint8_t> bytes = WriteRecord(stored);
  // The upper curve's key count follows the 4-byte factor.
  const uint32_t huge = 0x10000000u;
  // The count is 2 to the 28th. At the four floats of a key, 16 bytes, that asks for 2 to the 32nd
  // bytes, which is 0 in 32-bit arithmetic, so a product taken in 32 bits would not show it as too
  // large.
  std::memcpy(bytes.data() + 4, &huge, 4);
  // Made before the read, because the capture clears its list when built and hears reports only
  // while it lives.
  particle_test::ReportCapture reports;
  ParticleCurve read;
  ReadRecord<BinaryObjectReader>(bytes, read);
  EXPECT_EQ(read.maxCurve.KeyCount(), 0u);
  EXPECT_EQ(reports.CountContaining("damaged"), 1u);
  for (float t : {0.0f, 1.0f}) EXPECT_TRUE(std::isfinite(read.Evaluate(t, 0.5f)));
}

TEST(DamagedGradient, KeyCountsAboveEightAndKindsOutOfRangeAreRepairedInEveryKind) {
  for (ReadKind kind : kAllReadKinds) {
    ParticleGradient stored = SomeGradient();
    // 200 and 9 are both cut to 8, one on a colour count and one on an alpha count. They sit in
    // different gradients yet set the same repair bit.
    stored.maxGradient.colorKeyCount = 200;
    stored.minGradient.alphaKeyCount = 9;
    stored.valueKind = 12;
    ParticleGradient read;
    ReadBack(stored, read, kind);
    EXPECT_EQ(read.maxGradient.colorKeyCount, 8) << ReadKindName(kind);
    EXPECT_EQ(read.minGradient.alphaKeyCount, 8) << ReadKindName(kind);
    EXPECT_EQ(read.valueKind, kValueConstant);
    EXPECT_EQ(read.storedRepairs, kRepairedKeyCounts | kRepairedValueKind) << ReadKindName(kind);
  }
  // The undamaged gradient must record nothing, which shows that the repair bits come from the
  // damage and not from the read itself.
  ParticleGradient sound = SomeGradient();
  ParticleGradient read;
  ReadBack(sound, read, ReadKind::kNative);
  EXPECT_EQ(read.storedRepairs, kRepairedNothing);
}

// A colour pass samples the upper gradient's table, and the lower one's
// only in the two-gradient kind.
TEST(GradientTables, ThePreparedTablesAreTheGradientsBakesAsTheKindAsks) {
  ParticleGradient gradient;
  const GradientColorKey upperKeys[] = {{ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f), 0.0f},
                                        {ColorRGBA(0.0f, 0.0f, 1.0f, 1.0f), 0.6f}};
  const GradientAlphaKey upperAlpha[] = {{1.0f, 0.0f}, {0.2f, 0.3f}, {0.5f, 1.0f}};
  gradient.maxGradient.SetKeys(upperKeys, 2, upperAlpha, 3);
  const GradientColorKey lowerKeys[] = {{ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f), 0.0f},
                                        {ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f), 1.0f}};
  const GradientAlphaKey lowerAlpha[] = {{0.0f, 0.0f}, {1.0f, 1.0f}};
  gradient.minGradient.SetKeys(lowerKeys, 2, lowerAlpha, 2);
  // Filled alike first: a bake need not write the entries past its count.
  BakedColorGradient expectedUpper;
  BakedColorGradient expectedLower;
  std::memset(static_cast<void*>(&expectedUpper), 0xAB, sizeof(expectedUpper));
  std::memset(static_cast<void*>(&expectedLower), 0xAB, sizeof(expectedLower));
  gradient.maxGradient.Bake(expectedUpper);
  gradient.minGradient.Bake(expectedLower);
  for (int16_t kind : {kGradientFixedColor, kGradientOverTime, kGradientTwoColors, kGradientTwoGradients}) {
    gradient.valueKind = kind;
    BakedColorGradient upper;
    BakedColorGradient lower;
    std::memset(static_cast<void*>(&upper), 0xAB, sizeof(upper));
    std::memset(static_cast<void*>(&lower), 0xAB, sizeof(lower));
    BakedColorGradient untouched;
    std::memset(static_cast<void*>(&untouched), 0xAB, sizeof(untouched));
    // Fills the upper table for every kind in the list, even those that use plain colours.
    gradient.PrepareTables(upper, lower);
    EXPECT_EQ(std::memcmp(&upper, &expectedUpper, sizeof(upper)), 0) << "kind " << kind;
    if (kind == kGradientTwoGradients) {
      EXPECT_EQ(std::memcmp(&lower, &expectedLower, sizeof(lower)), 0);
    } else {
      // For these kinds the lower table keeps whatever the caller had in it, here the 0xAB
      // filling, so code that uses the tables must check the kind before it reads the lower one.
      EXPECT_EQ(std::memcmp(&lower, &untouched, sizeof(lower)), 0) << "kind " << kind;
    }
  }
}

}  // namespace
}  // namespace orrery::particle_value_transfer_tests
