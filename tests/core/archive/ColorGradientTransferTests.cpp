// The colour gradient through every archive kind: the 68-byte binary record
// in both byte orders, its 26-field layout, reading by name, and the clamp of
// stored key counts on every read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ArchiveTestSupport.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/FieldLayoutRecord.h"
#include "core/math/ColorGradient.h"
#include "core/math/ColorGradientStoredForm.h"

namespace orrery::color_gradient_transfer_tests {
namespace {

using archive_test::ReadRecord;
using archive_test::VectorPageSource;
using archive_test::WriteRecord;

// Fewer than eight keys of each kind are set, and the two counts differ, so mixing them up would
// show in the tests.
ColorGradient MakeGradient() {
  ColorGradient gradient;
  const GradientColorKey colors[] = {{ColorRGBA(1, 0, 0, 1), 0.0f}, {ColorRGBA(0, 0.5f, 1, 1), 0.4f},
                                     {ColorRGBA(0, 1, 0, 1), 1.0f}};
  const GradientAlphaKey alphas[] = {{1.0f, 0.0f}, {0.25f, 0.7f}};
  gradient.SetKeys(colors, 3, alphas, 2);
  return gradient;
}

// Compares the whole arrays, including the slots beyond the key counts, so unused keys and times
// must survive a round trip as well.
void ExpectSameGradient(const ColorGradient& a, const ColorGradient& b) {
  EXPECT_EQ(std::memcmp(a.keys, b.keys, sizeof(a.keys)), 0);
  EXPECT_EQ(std::memcmp(a.colorTimes, b.colorTimes, sizeof(a.colorTimes)), 0);
  EXPECT_EQ(std::memcmp(a.alphaTimes, b.alphaTimes, sizeof(a.alphaTimes)), 0);
  EXPECT_EQ(a.colorKeyCount, b.colorKeyCount);
  EXPECT_EQ(a.alphaKeyCount, b.alphaKeyCount);
}

TEST(ColorGradientTransfer, BinaryFormIsTheSixtyEightByteRecordInBothByteOrders) {
  ColorGradient gradient = MakeGradient();
  const std::vector<uint8_t> written = WriteRecord(gradient);
  std::vector<uint8_t> record(kColorGradientStoredSize);
  // This record comes from a separate function that does not go through Transfer, so the two
  // descriptions of the format check each other.
  WriteColorGradientRecord(gradient, false, record.data());
  EXPECT_EQ(written, record);

  ColorGradient native;
  EXPECT_EQ(ReadRecord<BinaryObjectReader>(written, native), kColorGradientStoredSize);
  ExpectSameGradient(native, gradient);

  // The big-endian record: times reversed, colour bytes in stored order.
  WriteColorGradientRecord(gradient, true, record.data());
  ColorGradient swapped;
  EXPECT_EQ(ReadRecord<SwappedBinaryObjectReader>(record, swapped, kArchiveSwapped), kColorGradientStoredSize);
  ExpectSameGradient(swapped, gradient);
  // The layout describes a colour as one 32-bit integer, yet its four bytes must not be reversed
  // with the byte order, unlike the 16-bit times.
  EXPECT_EQ(swapped.keys[0].r, 255);
  EXPECT_EQ(swapped.keys[0].g, 0);
}

TEST(ColorGradientTransfer, StoredCountsAboveEightAreClampedAndBelowTwoRaisedOnRead) {
  struct Case {
    uint8_t colorCount, alphaCount;
    uint8_t wantColor, wantAlpha;
  };
  // The cases are both counts above the upper limit (200 and 9 become 8), both below the lower one
  // (0 and 1 become 2), and a valid pair, 3 and 2, that must stay as it is.
  for (const Case& c : {Case{200, 9, 8, 8}, Case{0, 1, 2, 2}, Case{3, 2, 3, 2}}) {
    ColorGradient gradient = MakeGradient();
    std::vector<uint8_t> bytes = WriteRecord(gradient);
    // The counts follow eight 4-byte colours and sixteen 2-byte times, 32 + 32 bytes, which puts
    // them at offsets 64 and 65.
    bytes[64] = c.colorCount;
    bytes[65] = c.alphaCount;
    ColorGradient read;
    ReadRecord<BinaryObjectReader>(bytes, read);
    EXPECT_EQ(read.colorKeyCount, c.wantColor) << int(c.colorCount);
    EXPECT_EQ(read.alphaKeyCount, c.wantAlpha) << int(c.alphaCount);
  }
}

TEST(ColorGradientTransfer, LayoutHasTheTwentySixFieldsWithTheirTypesAndFlags) {
  ColorGradient gradient;
  FieldLayoutNode root;
  BuildFieldLayoutOf(gradient, ColorGradient::kStoredTypeName, root, 0);
  ASSERT_EQ(root.ChildCount(), static_cast<size_t>(kColorGradientStoredFieldCount));
  for (int i = 0; i < kColorGradientStoredFieldCount; ++i) {
    const FieldLayoutNode& field = root.Child(static_cast<size_t>(i));
    EXPECT_EQ(field.fieldName, GetColorGradientFieldName(i));
    EXPECT_EQ(field.metaFlags & kMetaPlain, kMetaPlain) << i;
    // Fields 0 to 7 are colours, each a versioned node around one 32-bit integer; 8 to 23 are the
    // colour and alpha times; 24 and 25 are the two counts.
    if (i < 8) {
      EXPECT_EQ(field.typeName, kColorRGBA32TypeName) << i;
      EXPECT_EQ(field.version, 2) << i;
      ASSERT_EQ(field.ChildCount(), 1u) << i;
      EXPECT_EQ(field.Child(0).typeName, kUInt32TypeName);
      EXPECT_EQ(field.Child(0).byteSize, 4);
    } else if (i < 24) {
      EXPECT_EQ(field.typeName, kUInt16TypeName) << i;
      EXPECT_EQ(field.byteSize, 2) << i;
    } else {
      EXPECT_EQ(field.typeName, kUInt8TypeName) << i;
      EXPECT_EQ(field.byteSize, 1) << i;
    }
  }
  // 66 bytes of fields; the alignment after the counts makes the record 68.
  EXPECT_EQ(root.byteSize, 66);
  // Padding is not part of a node's size. It appears only as the align mark on the last count, so
  // a reader has to use that mark to get from 66 to 68.
  EXPECT_NE(root.Child(25).metaFlags & kMetaAlignAfter, 0u);
}

// Reads `stored` by name (with its own layout) in native or swapped bytes.
void ReadByName(ColorGradient& stored, ColorGradient& read, bool swapped) {
  // The layout is built by running the gradient's own Transfer, which is why `stored` is not
  // const. It describes fields and not byte order, so one layout serves both forms and the order
  // is given to the reader by flag.
  FieldLayoutNode layout;
  BuildFieldLayoutOf(stored, ColorGradient::kStoredTypeName, layout, 0);
  std::vector<uint8_t> bytes(kColorGradientStoredSize);
  WriteColorGradientRecord(stored, swapped, bytes.data());
  // Blocks of 16 bytes spread the 68-byte record over five of them.
  VectorPageSource source(bytes, 16);
  NamedFieldReader reader;
  reader.Init(&layout, 0, static_cast<uint32_t>(bytes.size()), swapped ? kArchiveSwapped : 0);
  reader.Open(source);
  // The root has to be entered before Transfer can look up its fields, and EndField closes it
  // again. A fatal assertion returns from this helper alone, so the caller goes on to its own
  // checks.
  ASSERT_GT(reader.BeginField(kRootFieldName, ColorGradient::kStoredTypeName, nullptr), 0);
  read.Transfer(reader);
  reader.EndField();
  reader.Close();
}

TEST(ColorGradientTransfer, NamedReadFindsEveryFieldInEitherByteOrderAndRepairs) {
  NamedFieldReader::RegisterPrimitiveConverters();
  for (bool swapped : {false, true}) {
    ColorGradient stored = MakeGradient();
    ColorGradient read;
    ReadByName(stored, read, swapped);
    ExpectSameGradient(read, stored);
    // A damaged count is clamped on this path too.
    stored.colorKeyCount = 77;
    ReadByName(stored, read, swapped);
    EXPECT_EQ(read.colorKeyCount, 8) << swapped;
  }
}

}  // namespace
}  // namespace orrery::color_gradient_transfer_tests
