/*
 * Layout trees are built by running a record's Transfer, then checked for sizes, names, flags and
 * numbering. The record tests write such trees to bytes and parse them back, in both byte orders
 * and in an older format. Others feed the parser records that are too deep, too wide or cut short,
 * and expect a distinct result for each. The structs are small so that every size and index can be
 * worked out by hand.
 */
#include <gtest/gtest.h>

#include "core/archive/ArchiveKinds.h"
#include "core/archive/FieldLayoutRecord.h"
#include "core/transform/PoseFields.h"

namespace orrery::field_layout_tests {
namespace {

struct TwoInts {
  int32_t first = 0;
  uint32_t second = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(first, "first");
    transfer.Transfer(second, "second");
  }
};

struct TwoIntsAndText : TwoInts {
  LabeledString text;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TwoInts::Transfer(transfer);
    transfer.Transfer(text, "text");
  }
};

// The type name in the layout comes from kStoredTypeName, and SetVersion applies to the node of
// this struct, not to `flag`. The Align after the only field leaves its mark on `flag`.
struct Inner {
  static constexpr const char* kStoredTypeName = "Inner";
  uint8_t flag = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.SetVersion(3);
    transfer.Transfer(flag, "flag", 0x100);
    transfer.Align();
  }
};

struct Outer {
  Inner inner;
  float value = 0;
  int16_t hidden = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(inner, "inner", 0x1);
    transfer.Transfer(value, "value");
    // The unnumbered mark takes effect only when the layout is built with kArchiveSkipUnnumbered;
    // otherwise the field is numbered like the others.
    transfer.Transfer(hidden, "hidden", kMetaUnnumbered);
  }
};

TEST(FieldLayoutBuilder, FixedFieldsAddUpAndAStringMakesTheSizeVariable) {
  TwoInts two;
  FieldLayoutNode root;
  BuildFieldLayoutOf(two, "TwoInts", root, 0);
  EXPECT_EQ(root.byteSize, 8);
  EXPECT_EQ(root.fieldName, kRootFieldName);
  EXPECT_EQ(root.typeName, "TwoInts");
  ASSERT_EQ(root.ChildCount(), 2u);
  EXPECT_EQ(root.Child(1).typeName, kUInt32TypeName);
  // The offset is the field's place in the C++ object, here 4.
  EXPECT_EQ(root.Child(1).byteOffset, static_cast<int32_t>(offsetof(TwoInts, second)));

  TwoIntsAndText withText;
  // Building into a root that already holds a tree replaces it. One field of variable size is
  // enough to make the root's size -1, although the two integers still have fixed sizes.
  BuildFieldLayoutOf(withText, "TwoIntsAndText", root, 0);
  EXPECT_EQ(root.byteSize, -1);
  // A string: the container node, its array node with size and element.
  const FieldLayoutNode* text = root.FindByPath("text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->typeName, kStringTypeName);
  ASSERT_EQ(text->ChildCount(), 1u);
  const FieldLayoutNode& array = text->Child(0);
  EXPECT_EQ(array.isArray, 1);
  EXPECT_EQ(array.byteSize, -1);
  EXPECT_NE(array.metaFlags & kMetaAlignAfter, 0u);
  ASSERT_EQ(array.ChildCount(), 2u);
  EXPECT_EQ(array.Child(0).fieldName, kArraySizeFieldName);
  EXPECT_EQ(array.Child(0).byteSize, 4);
  EXPECT_EQ(array.Child(1).typeName, kCharTypeName);
  EXPECT_EQ(array.Child(1).byteSize, 1);
}

TEST(FieldLayoutBuilder, AlignMarksTheFieldAndEveryAncestorCarriesTheMark) {
  Outer outer;
  FieldLayoutNode root;
  BuildFieldLayoutOf(outer, "Outer", root, 0);
  const FieldLayoutNode* inner = root.FindByPath("inner");
  const FieldLayoutNode* flag = root.FindByPath("inner.flag");
  ASSERT_NE(flag, nullptr);
  // The padding after the byte is not counted: both `flag` and `inner` stay at size 1, and the
  // need for alignment is carried by the flags alone.
  EXPECT_EQ(flag->byteSize, 1);
  EXPECT_NE(flag->metaFlags & kMetaAlignAfter, 0u);
  EXPECT_EQ(inner->byteSize, 1);
  EXPECT_NE(inner->metaFlags & kMetaContainsAlign, 0u);
  EXPECT_NE(root.metaFlags & kMetaContainsAlign, 0u);
  EXPECT_EQ(inner->version, 3);
  EXPECT_EQ(inner->typeName, "Inner");
  // The child inherits its parent's meta flags, never the parent's 0x8000.
  EXPECT_EQ(flag->metaFlags & 0x1u, 0x1u);
  EXPECT_EQ(flag->metaFlags & 0x100u, 0x100u);
  // The mark goes up to ancestors only, so a sibling of `inner` does not get it.
  EXPECT_EQ(root.FindByPath("value")->metaFlags & kMetaContainsAlign, 0u);
}

struct PoseAndBlock {
  Vector3Field position;
  QuaternionField rotation;
  float plain = 0;
  uint8_t block[4] = {};
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(position, "position");
    transfer.Transfer(rotation, "rotation");
    transfer.Transfer(plain, "plain");
    uint32_t count = 4;
    transfer.TransferRawBytes(count, block, "block", 0x800);
  }
};

TEST(FieldLayoutBuilder, VectorRecordsMarkTheirNodeAndRawBlocksKeepTheCallersFlags) {
  PoseAndBlock value;
  FieldLayoutNode root;
  BuildFieldLayoutOf(value, "PoseAndBlock", root, 0);
  // The 3-float vector and the quaternion mark their own node (the parent of
  // their float fields); nothing else carries the mark.
  for (const char* path : {"position", "rotation"}) {
    const FieldLayoutNode* node = root.FindByPath(path);
    ASSERT_NE(node, nullptr) << path;
    EXPECT_EQ(node->metaFlags & kMetaVectorRecord, kMetaVectorRecord) << path;
  }
  // The mark belongs to the record that holds the floats and is not passed up to the root, unlike
  // the mark for contained alignment.
  EXPECT_EQ(root.metaFlags & kMetaVectorRecord, 0u);
  EXPECT_EQ(root.FindByPath("plain")->metaFlags & kMetaVectorRecord, 0u);
  // The raw block's array node and its element carry the declared flags.
  const FieldLayoutNode* block = root.FindByPath("block");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->typeName, kRawBytesTypeName);
  EXPECT_EQ(block->metaFlags & 0x800u, 0x800u);
  // A raw block is laid out as an array: child 0 is the size, child 1 the element.
  ASSERT_EQ(block->ChildCount(), 2u);
  EXPECT_EQ(block->Child(1).metaFlags & 0x800u, 0x800u);
}

TEST(FieldLayoutBuilder, NumbersFieldsInOrderAndSkipsUnnumberedOnRequest) {
  Outer outer;
  FieldLayoutNode root;
  BuildFieldLayoutOf(outer, "Outer", root, 0);
  // Numbers are given depth first, parent before children: root 0, `inner` 1, `flag` 2, `value` 3,
  // `hidden` 4.
  EXPECT_EQ(root.fieldIndex, 0);
  EXPECT_EQ(root.FindByPath("inner")->fieldIndex, 1);
  EXPECT_EQ(root.FindByPath("inner.flag")->fieldIndex, 2);
  EXPECT_EQ(root.FindByPath("hidden")->fieldIndex, 4);
  BuildFieldLayoutOf(outer, "Outer", root, kArchiveSkipUnnumbered);
  EXPECT_EQ(root.FindByPath("hidden")->fieldIndex, -1);
}

TEST(FieldLayoutNode, EqualityIgnoresIndexAndOffsetButNotVersionOrAlign) {
  Outer outer;
  FieldLayoutNode a;
  BuildFieldLayoutOf(outer, "Outer", a, 0);
  FieldLayoutNode b(a);
  EXPECT_TRUE(a == b);
  // FindByPath returns a const node. The cast is allowed because `b` itself is not const.
  FieldLayoutNode& bValue = const_cast<FieldLayoutNode&>(*b.FindByPath("value"));
  bValue.fieldIndex = 77;
  bValue.byteOffset = 3;
  // Of the meta flags, the align mark counts for equality but 0x800 does not, since this change
  // must leave the trees equal.
  bValue.metaFlags |= 0x800;
  EXPECT_TRUE(a == b);
  bValue.version = 2;
  EXPECT_FALSE(a == b);
  // Puts the version back to its default of 1, so that the align flag is the only difference left
  // to explain the next result.
  bValue.version = 1;
  bValue.metaFlags |= kMetaAlignAfter;
  EXPECT_FALSE(a == b);
}

TEST(FieldLayoutNode, AssignmentCopiesTheTreeButKeepsOffsetAndAddress) {
  Outer outer;
  FieldLayoutNode source;
  BuildFieldLayoutOf(outer, "Outer", source, 0);
  FieldLayoutNode target;
  target.byteOffset = 12;
  target = source;
  EXPECT_TRUE(target == source);
  // Offset and address tell where a node's own field lies, so assignment leaves them as they were,
  // while copy construction takes over the address as well.
  EXPECT_EQ(target.byteOffset, 12);
  EXPECT_EQ(target.fieldAddress, nullptr);
  // The copied children must point to their new parents. Links left on the source tree would
  // dangle once `source` is gone.
  EXPECT_EQ(target.FindByPath("inner.flag")->parent->parent, &target);
  FieldLayoutNode copy(source);
  EXPECT_EQ(copy.fieldAddress, source.fieldAddress);
}

TEST(FieldLayoutNode, FindByPathFollowsSegmentsAndFailsOnAMissingOne) {
  Outer outer;
  FieldLayoutNode root;
  BuildFieldLayoutOf(outer, "Outer", root, 0);
  EXPECT_NE(root.FindByPath("inner.flag"), nullptr);
  EXPECT_EQ(root.FindByPath("inner.missing"), nullptr);
  EXPECT_EQ(root.FindByPath("flag"), nullptr);  // one segment searches only the root's children
  // Names are compared whole, so a prefix finds nothing.
  EXPECT_EQ(root.FindByPath("inne"), nullptr);
}

TEST(FieldLayoutRecord, WrittenTreeReadsBackEqual) {
  TwoIntsAndText value;
  FieldLayoutNode root;
  BuildFieldLayoutOf(value, "TwoIntsAndText", root, 0);
  for (bool swapped : {false, true}) {
    std::vector<uint8_t> bytes;
    WriteFieldLayoutRecord(root, swapped, bytes);
    // An extra byte behind the record: the cursor must stop exactly on it, which shows that the
    // parser consumes its own record and no more. It is added before data() is taken, because
    // growing the vector may move its bytes.
    bytes.push_back(0xAB);
    const uint8_t* cursor = bytes.data();
    FieldLayoutNode back;
    ASSERT_EQ(ReadFieldLayoutRecord(cursor, bytes.data() + bytes.size(), kFieldLayoutCurrentFormat, swapped, back),
              FieldLayoutParseResult::kOk);
    EXPECT_TRUE(back == root);
    EXPECT_EQ(back.FindByPath("text")->Child(0).isArray, 1);
    EXPECT_EQ(*cursor, 0xAB);
  }
}

// A chain of `depth` nested nodes, or a root with `children` leaves.
std::vector<uint8_t> ChainRecord(int depth) {
  FieldLayoutNode root;
  FieldLayoutNode* node = &root;
  // The root counts as the first level, so a depth of 50 adds 49 nodes below it.
  for (int level = 1; level < depth; ++level) node = node->AddChild();
  std::vector<uint8_t> bytes;
  WriteFieldLayoutRecord(root, false, bytes);
  return bytes;
}

std::vector<uint8_t> WideRecord(int children) {
  FieldLayoutNode root;
  for (int i = 0; i < children; ++i) root.AddChild()->byteSize = 4;
  std::vector<uint8_t> bytes;
  WriteFieldLayoutRecord(root, false, bytes);
  return bytes;
}

// Returns only the result; the tree and the final cursor are dropped. The input is always read in
// native byte order.
FieldLayoutParseResult Parse(const std::vector<uint8_t>& bytes, int32_t format = kFieldLayoutCurrentFormat) {
  const uint8_t* cursor = bytes.data();
  FieldLayoutNode root;
  return ReadFieldLayoutRecord(cursor, bytes.data() + bytes.size(), format, false, root);
}

TEST(FieldLayoutRecord, NestingAndWidthLimits) {
  // Both limits are inclusive: 50 levels and 5000 children are accepted, one more of either is
  // refused.
  EXPECT_EQ(Parse(ChainRecord(50)), FieldLayoutParseResult::kOk);
  EXPECT_EQ(Parse(ChainRecord(51)), FieldLayoutParseResult::kTooDeep);
  EXPECT_EQ(Parse(WideRecord(5000)), FieldLayoutParseResult::kOk);
  EXPECT_EQ(Parse(WideRecord(5001)), FieldLayoutParseResult::kTooManyChildren);
}

TEST(FieldLayoutRecord, TruncatedRecordsFailAndHugeChildCountsAllocateNothing) {
  std::vector<uint8_t> bytes = WideRecord(3);
  // Cuts at every length from 0 up to one byte short, so a record may end inside a string, a
  // number or between two children and is still reported as truncated.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::vector<uint8_t> shorter(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(Parse(shorter), FieldLayoutParseResult::kTruncated) << cut;
  }
  // A child count of 5000 with no children behind it.
  std::vector<uint8_t> claim = {'T', 0, 'n', 0};
  // The five zero words are the numbers in front of the child count in the current format: the
  // three that format 3 has, plus the field index and the meta flags.
  for (int word = 0; word < 5; ++word) claim.insert(claim.end(), 4, 0);
  // The highest count still accepted, so the parser gets past the width check and must fail on the
  // missing children instead.
  const uint32_t count = 5000;
  claim.insert(claim.end(), reinterpret_cast<const uint8_t*>(&count), reinterpret_cast<const uint8_t*>(&count) + 4);
  EXPECT_EQ(Parse(claim), FieldLayoutParseResult::kTruncated);
}

TEST(FieldLayoutRecord, OlderFormatsDifferInIndexAndMetaFlags) {
  // Format 3: no field index and no meta flags.
  std::vector<uint8_t> bytes = {'T', 0, 'n', 0};
  for (int32_t word : {4, 0, 2}) {  // byte size, is-array, version
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&word), reinterpret_cast<const uint8_t*>(&word) + 4);
  }
  bytes.insert(bytes.end(), 4, 0);  // child count
  const uint8_t* cursor = bytes.data();
  FieldLayoutNode root;
  ASSERT_EQ(ReadFieldLayoutRecord(cursor, bytes.data() + bytes.size(), 3, false, root), FieldLayoutParseResult::kOk);
  // Fields that format 3 does not store get fixed values: -1 for the index and 0 for the flags.
  // The cursor ends after all 20 bytes, 4 of text and four words, so nothing was read in their
  // place.
  EXPECT_EQ(root.fieldIndex, -1);
  EXPECT_EQ(root.version, 2);
  EXPECT_EQ(root.metaFlags, 0u);
  EXPECT_EQ(cursor, bytes.data() + bytes.size());
}

}  // namespace
}  // namespace orrery::field_layout_tests
