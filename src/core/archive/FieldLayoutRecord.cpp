/*
 * Turns a block of bytes into a tree of layout nodes and a tree back into bytes.
 * ReadFieldLayoutRecord checks the range and runs a RecordReader, which reads a node's fields in
 * stored order and then calls itself for the children. Reader and writer must keep the same order
 * of fields, as nothing in the bytes marks where one ends. The reader handles the older formats as
 * well, while the writer produces one form.
 */
#include "core/archive/FieldLayoutRecord.h"

#include <cstring>

#include "core/archive/TransferTraits.h"

namespace orrery {

namespace {

class RecordReader {
 public:
  RecordReader(const uint8_t*& cursor, const uint8_t* end, int32_t format, bool swapped)
      : cursor_(cursor), end_(end), format_(format), swapped_(swapped) {}

  // A text ends at its terminator or at the block end.
  void ReadText(LabeledString& text) {
    const uint8_t* start = cursor_;
    const void* zero = std::memchr(start, 0, static_cast<size_t>(end_ - start));
    // Without a terminator the text takes the rest of the block and the cursor stops at end_, so
    // the next ReadNumber reports the truncation.
    const uint8_t* stop = zero != nullptr ? static_cast<const uint8_t*>(zero) : end_;
    text.Assign(reinterpret_cast<const char*>(start), static_cast<size_t>(stop - start));
    cursor_ = stop == end_ ? end_ : stop + 1;
  }

  template <class T>
  bool ReadNumber(T& value) {
    // The bytes left are compared before the cursor moves, so it stays inside the block, and value
    // keeps its old content on failure. The copy goes through memcpy because numbers follow texts
    // of varying length and may lie unaligned.
    if (static_cast<size_t>(end_ - cursor_) < sizeof(T)) return false;
    std::memcpy(&value, cursor_, sizeof(T));
    cursor_ += sizeof(T);
    if (swapped_) ByteSwapInPlace(value);
    return true;
  }

  FieldLayoutParseResult ReadNode(FieldLayoutNode& node, int32_t level) {
    // The level is checked before the node takes bytes, which bounds the recursion: the root comes
    // in as 1, so a node at level 51 is refused.
    if (level > kFieldLayoutMaxDepth) return FieldLayoutParseResult::kTooDeep;
    ReadText(node.typeName);
    ReadText(node.fieldName);
    if (!ReadNumber(node.byteSize)) return FieldLayoutParseResult::kTruncated;
    if (format_ == 2) {
      // The extra word is read to move the cursor past it; its value is dropped.
      uint32_t skipped = 0;
      if (!ReadNumber(skipped)) return FieldLayoutParseResult::kTruncated;
    }
    if (format_ != 3) {
      if (!ReadNumber(node.fieldIndex)) return FieldLayoutParseResult::kTruncated;
    } else {
      node.fieldIndex = -1;
    }
    if (!ReadNumber(node.isArray)) return FieldLayoutParseResult::kTruncated;
    if (!ReadNumber(node.version)) return FieldLayoutParseResult::kTruncated;
    node.metaFlags = 0;
    if (format_ != 3 && !ReadNumber(node.metaFlags)) return FieldLayoutParseResult::kTruncated;
    uint32_t childCount = 0;
    // Two empty texts and six numbers make the smallest current record 2 + 6 * 4 = 26 bytes;
    // format 3, with four numbers, needs 18.
    if (!ReadNumber(childCount)) return FieldLayoutParseResult::kTruncated;
    if (childCount > kFieldLayoutMaxChildren) return FieldLayoutParseResult::kTooManyChildren;
    for (uint32_t i = 0; i < childCount; ++i) {
      // Every record takes bytes, so a count the block cannot hold fails on
      // the way without allocating for it up front.
      FieldLayoutNode* child = node.AddChild();
      if (child == nullptr) return FieldLayoutParseResult::kTruncated;
      const FieldLayoutParseResult result = ReadNode(*child, level + 1);
      if (result != FieldLayoutParseResult::kOk) return result;
    }
    return FieldLayoutParseResult::kOk;
  }

 private:
  const uint8_t*& cursor_;
  const uint8_t* end_;
  int32_t format_;
  bool swapped_;
};

template <class T>
void AppendNumber(std::vector<uint8_t>& out, T value, bool swapped) {
  if (swapped) ByteSwapInPlace(value);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

void AppendText(std::vector<uint8_t>& out, const LabeledString& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

}  // namespace

FieldLayoutParseResult ReadFieldLayoutRecord(const uint8_t*& cursor, const uint8_t* end, int32_t formatVersion,
                                             bool swapped, FieldLayoutNode& root) {
  root.Reset();
  if (cursor == nullptr || end < cursor) return FieldLayoutParseResult::kTruncated;
  // The reader moves this copy, so the caller's cursor stays where it was when the parse fails.
  // The half-built tree is dropped then too.
  const uint8_t* position = cursor;
  RecordReader reader(position, end, formatVersion, swapped);
  const FieldLayoutParseResult result = reader.ReadNode(root, 1);
  if (result == FieldLayoutParseResult::kOk) {
    cursor = position;
  } else {
    root.Reset();
  }
  return result;
}

const char* DescribeFieldLayoutParseResult(FieldLayoutParseResult result) {
  switch (result) {
    case FieldLayoutParseResult::kOk:
      return "the field layout is well formed";
    case FieldLayoutParseResult::kTruncated:
      return "the field layout ends inside a field";
    case FieldLayoutParseResult::kTooDeep:
      return "the field layout nests deeper than 50 levels";
    case FieldLayoutParseResult::kTooManyChildren:
      return "a field layout node has more than 5000 fields";
  }
  // Reached for a value outside the enumeration. The switch has no default label, so a compiler
  // can warn about a new result without a text. The limits written out above must follow the
  // constants in the header.
  return "the field layout is damaged";
}

void WriteFieldLayoutRecord(const FieldLayoutNode& root, bool swapped, std::vector<uint8_t>& out) {
  AppendText(out, root.typeName);
  AppendText(out, root.fieldName);
  AppendNumber(out, root.byteSize, swapped);
  AppendNumber(out, root.fieldIndex, swapped);
  AppendNumber(out, root.isArray, swapped);
  AppendNumber(out, root.version, swapped);
  AppendNumber(out, root.metaFlags, swapped);
  AppendNumber(out, static_cast<uint32_t>(root.ChildCount()), swapped);
  for (size_t i = 0; i < root.ChildCount(); ++i) WriteFieldLayoutRecord(root.Child(i), swapped, out);
}

}  // namespace orrery
