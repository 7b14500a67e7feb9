/*
 * Converts an object's fields between JSON and their stored bytes by walking a tree of layout
 * nodes, and can also reverse the byte order of stored bytes in place. The encoder appends to a
 * caller's buffer, while the decoder and the swapper move a position through the given bytes. The
 * three walks sort nodes with the same shape test and apply the same two closing steps, fixed size
 * and then alignment, so a change to how one of them treats a node must be carried to the others.
 * The decoder and the swapper also spend a step budget, since their array counts come from the
 * data itself.
 */
#include "StoredValueCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <nlohmann/json.hpp>

#include "core/text/FormatString.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/StoredNames.h"
#include "core/archive/TransferTraits.h"
#include "ContentLayoutJson.h"

namespace orrery {

namespace {

// How a node is walked: as plain bytes, as a count followed by elements, as a file index and local
// id pair, or child by child.
enum class NodeShape { kLeaf, kArray, kReference, kRecord };
// How a leaf's bytes read as a number; kNone leaves travel as hex text.
enum class NumberKind { kNone, kFloat, kSigned, kUnsigned, kBool };

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A negative size means the length varies. A node with alignment inside it is also treated as
// varying, because its padding depends on where it starts.
bool HasFixedSize(const FieldLayoutNode& node) {
  return node.byteSize >= 0 && (node.metaFlags & kMetaContainsAlign) == 0;
}

// The type name alone is not enough: the two children must be childless 4-byte fields with the
// expected names, because a reference is read and written as exactly two 32-bit words.
bool IsReferenceNode(const FieldLayoutNode& node) {
  return StartsWith(node.typeName.View(), kReferenceTypePrefix) && node.ChildCount() == 2 &&
         node.Child(0).fieldName == kReferenceFileIndexFieldName && node.Child(0).byteSize == 4 &&
         node.Child(0).ChildCount() == 0 && node.Child(1).fieldName == kReferenceLocalIdFieldName &&
         node.Child(1).byteSize == 4 && node.Child(1).ChildCount() == 0;
}

// The array test comes first, so an array node is never taken for a record. An array node without
// children has no element layout and falls through to a leaf.
NodeShape ShapeOf(const FieldLayoutNode& node) {
  if (node.isArray != 0 && node.ChildCount() > 0) return NodeShape::kArray;
  if (node.ChildCount() == 0) return NodeShape::kLeaf;
  if (IsReferenceNode(node)) return NodeShape::kReference;
  return NodeShape::kRecord;
}

// A container field: one child, the array node, in the shape every vector
// and string has; its JSON is the array's.
bool IsContainerWrapper(const FieldLayoutNode& node) {
  if (node.ChildCount() != 1) return false;
  const FieldLayoutNode& child = node.Child(0);
  return child.isArray != 0 && child.ChildCount() > 0 && child.fieldName == kArrayFieldName &&
         child.typeName == kArrayTypeName;
}

// A known type name counts only if its width matches the node's size. A 4-byte type name on a
// 2-byte node gives kNone, so its bytes are kept as hex instead of being misread. Whatever is not
// matched by name below is signed.
NumberKind KindOf(const FieldLayoutNode& node) {
  const std::string_view type = node.typeName.View();
  const int32_t width = PrimitiveTypeWidth(type);
  if (width == 0 || width != node.byteSize) return NumberKind::kNone;
  if (type == kFloat32TypeName || type == kFloat64TypeName) return NumberKind::kFloat;
  if (type == kBoolTypeName) return NumberKind::kBool;
  if (type == kUInt32TypeName || type == kUnsignedInt32TypeName || type == kUInt64TypeName ||
      type == kUInt16TypeName || type == kUInt8TypeName) {
    return NumberKind::kUnsigned;
  }
  return NumberKind::kSigned;
}

bool IsCharArray(const FieldLayoutNode& element) {
  return element.ChildCount() == 0 && element.byteSize == 1 && element.typeName == kCharTypeName;
}

bool IsHexArray(const FieldLayoutNode& element) {
  return element.ChildCount() == 0 && element.byteSize == 1 &&
         (element.typeName == kUInt8TypeName || element.typeName == kInt8TypeName);
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
uint64_t AlignUp(uint64_t value) { return (value + 3) & ~uint64_t{3}; }

// Copies instead of casting the pointer, because stored fields need not lie at an address aligned
// for T.
template <class T>
T FromBytes(const uint8_t* bytes, bool swapped) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  if (swapped) ByteSwapInPlace(value);
  return value;
}

// JSON numbers cannot express these values, so they become the three texts that EncodeLeaf accepts
// for a float field.
ContentJson FloatToJson(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

}  // namespace

std::string BytesToHex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 15]);
  }
  return text;
}

// Takes digits of either case, and an empty text gives zero bytes. After a failure at a bad digit
// the output still holds the bytes read before it, so callers must look at the result first.
bool HexToBytes(std::string_view text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (text.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Encoder

bool StoredValueEncoder::Fail(const std::string& where, const char* what) {
  // The path in front is built up during the descent, as in "fields.items[3].name". Callers return
  // at once on false, so the innermost message survives.
  error_ = FormatString("%s: %s", where.c_str(), what);
  return false;
}

// Multi-byte numbers are swapped here, just before they are appended; hex bytes and characters are
// inserted directly and keep their order.
template <class T>
void StoredValueEncoder::Put(T value) {
  if (swapped_) ByteSwapInPlace(value);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
  out_->insert(out_->end(), bytes, bytes + sizeof(T));
}

// Appends one object to the buffer, which may already hold other bytes. Null fields encode the
// object with every value absent. On failure the bytes written so far stay in the buffer, so the
// caller has to drop them.
bool StoredValueEncoder::EncodeObject(const FieldLayoutNode& root, const ContentJson& fields,
                                      std::vector<uint8_t>& out) {
  out_ = &out;
  error_.Clear();
  const size_t start = out.size();
  if (!EncodeRecord(root, fields.is_null() ? nullptr : &fields, "fields")) return false;
  // A fixed-size object is filled with zeros up to its declared size: fields that take 10 bytes of
  // a declared 12 get two more. Taking more than declared is an error, since a reader steps by the
  // declared size.
  if (HasFixedSize(root)) {
    const size_t written = out.size() - start;
    if (written > static_cast<size_t>(root.byteSize)) return Fail("fields", "the fields take more bytes than the layout says");
    out.resize(start + static_cast<size_t>(root.byteSize), 0);
  }
  if ((root.metaFlags & kMetaAlignAfter) != 0) out.resize(start + AlignUp(out.size() - start), 0);
  return true;
}

// A JSON null and an absent member mean the same from here on: zero bytes for a leaf, a count of 0
// for an array, two zero words for a reference.
bool StoredValueEncoder::Encode(const FieldLayoutNode& node, const ContentJson* value, const std::string& where) {
  if (value != nullptr && value->is_null()) value = nullptr;
  const size_t start = out_->size();
  bool ok = false;
  switch (ShapeOf(node)) {
    case NodeShape::kLeaf:
      ok = EncodeLeaf(node, value, where);
      break;
    case NodeShape::kArray:
      ok = EncodeArray(node, value, where);
      break;
    case NodeShape::kReference:
      ok = EncodeReference(value, where);
      break;
    case NodeShape::kRecord:
      // A container's JSON is the bare list or text, so the value passes unchanged to the array
      // node and the path gains no extra part.
      ok = IsContainerWrapper(node) ? Encode(node.Child(0), value, where) : EncodeRecord(node, value, where);
      break;
  }
  if (!ok) return false;
  // Must run before the alignment step, because the declared size does not include the padding
  // that follows the node.
  if (HasFixedSize(node)) {
    const size_t written = out_->size() - start;
    if (written > static_cast<size_t>(node.byteSize)) {
      return Fail(where, "the value takes more bytes than its layout node says");
    }
    out_->resize(start + static_cast<size_t>(node.byteSize), 0);
  }
  // Alignment counts from the object's start, which the writer places on a
  // multiple of 4.
  if ((node.metaFlags & kMetaAlignAfter) != 0) out_->resize(AlignUp(out_->size()), 0);
  return true;
}

bool StoredValueEncoder::EncodeLeaf(const FieldLayoutNode& node, const ContentJson* value, const std::string& where) {
  // The decoder shows such a field as null, which is let through here as an absent value; anything
  // else has no bytes to go into.
  if (node.byteSize < 0) {
    if (value != nullptr) return Fail(where, "a field without stored bytes takes no value");
    return true;
  }
  const size_t width = static_cast<size_t>(node.byteSize);
  const NumberKind kind = KindOf(node);
  if (value == nullptr) {
    out_->resize(out_->size() + width, 0);
    return true;
  }
  // The text must give exactly the field's width in bytes, so a 12-byte field needs 24 digits. The
  // bytes are written in the order given, whatever the target byte order, as the decoder reads
  // them.
  if (kind == NumberKind::kNone) {
    std::vector<uint8_t> bytes;
    if (!value->is_string() || !HexToBytes(value->get<std::string>(), bytes) || bytes.size() != width) {
      return Fail(where, "expected a hex text of the field's bytes");
    }
    out_->insert(out_->end(), bytes.begin(), bytes.end());
    return true;
  }
  if (kind == NumberKind::kFloat) {
    double number = 0;
    if (value->is_number()) {
      number = value->get<double>();
    } else if (value->is_string() && value->get<std::string>() == "nan") {
      number = std::numeric_limits<double>::quiet_NaN();
    } else if (value->is_string() && value->get<std::string>() == "inf") {
      number = std::numeric_limits<double>::infinity();
    } else if (value->is_string() && value->get<std::string>() == "-inf") {
      number = -std::numeric_limits<double>::infinity();
    } else {
      return Fail(where, "expected a number");
    }
    if (width == 4) {
      Put(static_cast<float>(number));
    } else {
      Put(number);
    }
    return true;
  }
  // Integers and bools.
  bool negative = false;
  // Sign and size are held apart so that one range check serves both the largest unsigned 64-bit
  // number and the smallest signed one, which no single integer type here can hold.
  uint64_t magnitude = 0;
  if (value->is_boolean()) {
    magnitude = value->get<bool>() ? 1 : 0;
  } else if (value->is_number_unsigned()) {
    magnitude = value->get<uint64_t>();
  } else if (value->is_number_integer()) {
    const int64_t number = value->get<int64_t>();
    negative = number < 0;
    // Adding 1 before negating avoids overflow at the smallest value: -2^63 becomes -(2^63 - 1),
    // is negated to 2^63 - 1, and the final 1 is added as unsigned.
    magnitude = negative ? static_cast<uint64_t>(-(number + 1)) + 1 : static_cast<uint64_t>(number);
  } else {
    return Fail(where, kind == NumberKind::kBool ? "expected true or false" : "expected an integer");
  }
  // Width 8 is a case of its own because shifting a 64-bit value by 64 is undefined. For width 2
  // the limits are 65535 unsigned and 32767 signed; -32768 has magnitude 32768, one above the
  // signed limit, and still fits.
  const uint64_t unsignedMax = width == 8 ? UINT64_MAX : (uint64_t{1} << (8 * width)) - 1;
  const uint64_t signedMax = unsignedMax >> 1;
  bool fits = false;
  if (kind == NumberKind::kSigned) {
    fits = negative ? magnitude <= signedMax + 1 : magnitude <= signedMax;
  } else {
    // Bools come through here too, so a one-byte bool takes numbers up to 255. That lets the odd
    // byte values DecodeLeaf shows as numbers be written back unchanged.
    fits = !negative && magnitude <= unsignedMax;
  }
  if (!fits) return Fail(where, "the number does not fit the field's type");
  // Forms the two's complement by hand; the casts below keep the low bytes. For -2 the low byte is
  // 0xFE.
  const uint64_t bits = negative ? ~magnitude + 1 : magnitude;
  switch (width) {
    case 1:
      Put(static_cast<uint8_t>(bits));
      break;
    case 2:
      Put(static_cast<uint16_t>(bits));
      break;
    case 4:
      Put(static_cast<uint32_t>(bits));
      break;
    default:
      Put(bits);
      break;
  }
  return true;
}

// Writes a 32-bit count and then the elements, whose layout is the node's last child. The count is
// the number of elements, not of bytes.
bool StoredValueEncoder::EncodeArray(const FieldLayoutNode& node, const ContentJson* value, const std::string& where) {
  const FieldLayoutNode& element = *node.LastChild();
  if (value == nullptr) {
    Put(uint32_t{0});
    return true;
  }
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    // Characters are tested before hex, so a text such as "beef" in a character array stores four
    // letters, not two bytes.
    if (IsCharArray(element)) {
      Put(static_cast<uint32_t>(text.size()));
      out_->insert(out_->end(), text.begin(), text.end());
      return true;
    }
    std::vector<uint8_t> bytes;
    if (element.ChildCount() == 0 && element.byteSize == 1 && HexToBytes(text, bytes)) {
      Put(static_cast<uint32_t>(bytes.size()));
      out_->insert(out_->end(), bytes.begin(), bytes.end());
      return true;
    }
    return Fail(where, "expected a list (a text is read only for characters and hex bytes)");
  }
  if (!value->is_array()) return Fail(where, "expected a list");
  if (value->size() > UINT32_MAX) return Fail(where, "the list is too long");
  Put(static_cast<uint32_t>(value->size()));
  for (size_t i = 0; i < value->size(); ++i) {
    if (!Encode(element, &(*value)[i], where + "[" + std::to_string(i) + "]")) return false;
  }
  return true;
}

// Takes null, a bare local id, or an object. A bare id leaves the file index at 0, the form that
// the decoder shows without any file. When both "file" and "fileIndex" are present, the path
// decides.
bool StoredValueEncoder::EncodeReference(const ContentJson* value, const std::string& where) {
  int32_t fileIndex = 0;
  int32_t localId = 0;
  auto readInt32 = [](const ContentJson& number, int32_t& out) {
    if (!number.is_number_integer()) return false;
    // The unsigned form is checked first and as unsigned, so a number above the signed 64-bit
    // range is refused rather than wrapping into a negative id.
    if (number.is_number_unsigned()) {
      if (number.get<uint64_t>() > static_cast<uint64_t>(INT32_MAX)) return false;
      out = static_cast<int32_t>(number.get<uint64_t>());
      return true;
    }
    const int64_t n = number.get<int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) return false;
    out = static_cast<int32_t>(n);
    return true;
  };
  if (value == nullptr) {
    // A null reference.
  } else if (value->is_number_integer()) {
    if (!readInt32(*value, localId)) return Fail(where, "the local id does not fit 32 bits");
  } else if (value->is_object()) {
    auto id = value->find("localId");
    if (id == value->end() || !readInt32(*id, localId)) return Fail(where, "a reference needs a 32-bit \"localId\"");
    auto file = value->find("file");
    auto index = value->find("fileIndex");
    if (file != value->end()) {
      if (!file->is_string()) return Fail(where, "\"file\" must be a path");
      // Without a file table no path can be resolved, so -1 sends this case into the same error as
      // an unknown path.
      fileIndex = files_ != nullptr ? files_->FileIndexOfPath(file->get<std::string>()) : -1;
      if (fileIndex < 0) return Fail(where, "the referenced file cannot be named here");
    } else if (index != value->end()) {
      if (!readInt32(*index, fileIndex)) return Fail(where, "\"fileIndex\" must be a 32-bit integer");
    }
    // A misspelt "file" key would otherwise be ignored and the reference would quietly be written
    // with file index 0.
    for (auto it = value->begin(); it != value->end(); ++it) {
      if (it.key() != "localId" && it.key() != "file" && it.key() != "fileIndex") {
        return Fail(where, "a reference has only \"localId\" and \"file\" or \"fileIndex\"");
      }
    }
  } else {
    return Fail(where, "expected a reference: null, a local id or {\"localId\": n, \"file\": path}");
  }
  Put(fileIndex);
  Put(localId);
  return true;
}

// Unknown keys are refused before anything is written. The fields then follow in layout order
// whatever the order of the JSON keys, and absent ones are still encoded so that later fields keep
// their place.
bool StoredValueEncoder::EncodeRecord(const FieldLayoutNode& node, const ContentJson* value, const std::string& where) {
  if (value != nullptr && !value->is_object()) return Fail(where, "expected an object of fields");
  if (value != nullptr) {
    for (auto it = value->begin(); it != value->end(); ++it) {
      bool known = false;
      for (size_t i = 0; i < node.ChildCount() && !known; ++i) known = node.Child(i).fieldName == it.key();
      if (!known) {
        error_ = FormatString("%s: %s has no field '%s'", where.c_str(), node.typeName.CStr(), it.key().c_str());
        return false;
      }
    }
  }
  for (size_t i = 0; i < node.ChildCount(); ++i) {
    const FieldLayoutNode& child = node.Child(i);
    const ContentJson* member = nullptr;
    if (value != nullptr) {
      auto it = value->find(std::string(child.fieldName.View()));
      if (it != value->end()) member = &*it;
    }
    // A second field of the same name takes no value of its own.
    for (size_t j = 0; j < i && member != nullptr; ++j) {
      if (node.Child(j).fieldName == child.fieldName) member = nullptr;
    }
    if (!Encode(child, member, where + "." + std::string(child.fieldName.View()))) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Decoder

bool StoredValueDecoder::Fail(const char* what) {
  // Keeps the first message, which is the one nearest the cause. The position counts from the
  // start of the object's bytes.
  if (error_.Empty()) error_ = FormatString("at byte %zu of %zu: %s", position_, size_, what);
  return false;
}

// Checks only; the position does not move. Subtracting avoids the overflow that adding a large
// count to the position could cause, and the first test is needed because alignment can carry the
// position past the end.
bool StoredValueDecoder::Take(size_t count, const char* what) {
  if (position_ > size_ || size_ - position_ < count) return Fail(what);
  return true;
}

// Has no bounds check of its own: a successful Take for at least as many bytes must come first.
template <class T>
T StoredValueDecoder::Get() {
  const T value = FromBytes<T>(data_ + position_, swapped_);
  position_ += sizeof(T);
  return value;
}

uint64_t StoredValueDecoder::MinimumBytes(const FieldLayoutNode& node) {
  // A lower bound of what Decode consumes for the node.
  if (HasFixedSize(node) || (node.ChildCount() == 0 && node.isArray == 0)) {
    return node.byteSize > 0 ? static_cast<uint64_t>(node.byteSize) : 0;
  }
  // Records are summed once and remembered by node address, since DecodeArray asks again for each
  // array it meets. A record of a 4-byte integer and a text needs at least 8 bytes: 4, and 4 for
  // the text's count.
  auto it = minimumBytes_.find(&node);
  if (it != minimumBytes_.end()) return it->second;
  uint64_t bytes = 0;
  switch (ShapeOf(node)) {
    case NodeShape::kLeaf:
      bytes = 0;
      break;
    case NodeShape::kArray:
      bytes = 4;
      break;
    case NodeShape::kReference:
      bytes = 8;
      break;
    case NodeShape::kRecord:
      for (size_t i = 0; i < node.ChildCount(); ++i) bytes += MinimumBytes(node.Child(i));
      break;
  }
  minimumBytes_[&node] = bytes;
  return bytes;
}

// On failure the fields decoded so far remain in the output and consumed tells where reading
// stopped.
bool StoredValueDecoder::DecodeObject(const FieldLayoutNode& root, const uint8_t* data, size_t size,
                                      ContentJson& fields, size_t& consumed) {
  data_ = data;
  size_ = size;
  position_ = 0;
  error_.Clear();
  // The table is keyed by node address, so entries from an earlier layout must not outlive it.
  minimumBytes_.clear();
  // Every node visited costs a step; a sound layout takes a few per byte.
  budget_ = 4096 + 16 * static_cast<uint64_t>(size);
  fields = ContentJson::object();
  bool ok = DecodeRecordChildren(root, fields);
  if (ok && HasFixedSize(root)) position_ = static_cast<size_t>(root.byteSize);
  if (ok && (root.metaFlags & kMetaAlignAfter) != 0) position_ = AlignUp(absoluteStart_ + position_) - absoluteStart_;
  consumed = position_;
  return ok;
}

// The budget also ends arrays whose elements take no bytes, where the remaining size cannot limit
// the count.
bool StoredValueDecoder::Decode(const FieldLayoutNode& node, ContentJson& out) {
  if (budget_ == 0) return Fail("the layout takes too long to follow");
  --budget_;
  const size_t start = position_;
  bool ok = false;
  switch (ShapeOf(node)) {
    case NodeShape::kLeaf:
      ok = DecodeLeaf(node, out);
      break;
    case NodeShape::kArray:
      ok = DecodeArray(node, out);
      break;
    case NodeShape::kReference: {
      ok = Take(8, "a reference runs past the end");
      if (!ok) break;
      const int32_t fileIndex = Get<int32_t>();
      const int32_t localId = Get<int32_t>();
      std::string path;
      // Two zero words are the null reference. Index 0 alone gives just the local id, and an index
      // that cannot be turned into a path is kept as a number, so no reference is lost.
      // EncodeReference reads each of these forms.
      if (fileIndex == 0 && localId == 0) {
        out = nullptr;
      } else if (fileIndex == 0) {
        out = ContentJson{{"localId", localId}};
      } else if (files_ != nullptr && files_->PathOfFileIndex(fileIndex, path)) {
        out = ContentJson{{"file", path}, {"localId", localId}};
      } else {
        out = ContentJson{{"fileIndex", fileIndex}, {"localId", localId}};
      }
      break;
    }
    case NodeShape::kRecord:
      if (IsContainerWrapper(node)) {
        ok = Decode(node.Child(0), out);
      } else {
        out = ContentJson::object();
        ok = DecodeRecordChildren(node, out);
      }
      break;
  }
  if (!ok) return false;
  // The declared size decides where the next field starts, even if the children consumed fewer
  // bytes; the skipped bytes are the padding the encoder adds.
  if (HasFixedSize(node)) {
    if (start > size_ || size_ - start < static_cast<size_t>(node.byteSize)) return Fail("a field runs past the end");
    position_ = start + static_cast<size_t>(node.byteSize);
  }
  // Alignment is counted from absoluteStart_, not from the object's first byte. With a start of 2
  // and a position of 5, 7 rounds up to 8 and the position becomes 6.
  if ((node.metaFlags & kMetaAlignAfter) != 0) position_ = AlignUp(absoluteStart_ + position_) - absoluteStart_;
  return true;
}

bool StoredValueDecoder::DecodeRecordChildren(const FieldLayoutNode& node, ContentJson& out) {
  // Keys are appended to the ordered object directly and kept unique with a
  // hash set: the object's own lookups scan its keys, which would make a
  // record of many same-named fields cost the square (or cube) of its size.
  auto& members = static_cast<std::vector<std::pair<const std::string, ContentJson>>&>(
      out.get_ref<ContentJson::object_t&>());
  std::unordered_set<std::string> used;
  used.reserve(members.size() + node.ChildCount());
  for (const auto& member : members) used.insert(member.first);
  // Remembers the next number for each name, so many equal names do not each search again from 2.
  // Three fields named "x" become "x", "x#2" and "x#3"; a number whose key is already taken is
  // passed over.
  std::unordered_map<std::string, int> nextSuffix;
  for (size_t i = 0; i < node.ChildCount(); ++i) {
    const FieldLayoutNode& child = node.Child(i);
    const std::string name(child.fieldName.View());
    std::string key = name;
    // A second field of the same name (not made by this program) is shown
    // under a numbered key.
    if (used.count(key) != 0) {
      int& suffix = nextSuffix.try_emplace(name, 2).first->second;
      do {
        key = name + "#" + std::to_string(suffix++);
      } while (used.count(key) != 0);
    }
    used.insert(key);
    ContentJson value;
    const bool ok = Decode(child, value);
    // Added even when decoding failed, so the partial output shows how far the walk came.
    members.emplace_back(key, std::move(value));
    if (!ok) return false;
  }
  return true;
}

bool StoredValueDecoder::DecodeLeaf(const FieldLayoutNode& node, ContentJson& out) {
  if (node.byteSize < 0) {
    out = nullptr;
    return true;
  }
  const size_t width = static_cast<size_t>(node.byteSize);
  if (!Take(width, "a field runs past the end")) return false;
  const uint8_t* bytes = data_ + position_;
  switch (KindOf(node)) {
    case NumberKind::kNone:
      out = BytesToHex(bytes, width);
      break;
    case NumberKind::kFloat:
      out = width == 4 ? FloatToJson(FromBytes<float>(bytes, swapped_)) : FloatToJson(FromBytes<double>(bytes, swapped_));
      break;
    case NumberKind::kBool:
      // A stored bool should be 0 or 1; another value is kept as a number so that its byte is not
      // lost.
      if (bytes[0] <= 1) {
        out = bytes[0] != 0;
      } else {
        out = bytes[0];
      }
      break;
    case NumberKind::kSigned:
      if (width == 1) out = static_cast<int8_t>(bytes[0]);
      if (width == 2) out = FromBytes<int16_t>(bytes, swapped_);
      if (width == 4) out = FromBytes<int32_t>(bytes, swapped_);
      if (width == 8) out = FromBytes<int64_t>(bytes, swapped_);
      break;
    case NumberKind::kUnsigned:
      if (width == 1) out = bytes[0];
      if (width == 2) out = FromBytes<uint16_t>(bytes, swapped_);
      if (width == 4) out = FromBytes<uint32_t>(bytes, swapped_);
      if (width == 8) out = FromBytes<uint64_t>(bytes, swapped_);
      break;
  }
  position_ += width;
  return true;
}

bool StoredValueDecoder::DecodeArray(const FieldLayoutNode& node, ContentJson& out) {
  if (!Take(4, "an array count runs past the end")) return false;
  const uint32_t count = Get<uint32_t>();
  const FieldLayoutNode& element = *node.LastChild();
  const size_t remaining = size_ - position_;
  const uint64_t each = MinimumBytes(element);
  // Refuses an impossible count before any element is built. With 100 bytes left and at least 8
  // per element, 12 pass and 13 do not. Dividing avoids overflow in the product, and elements with
  // a minimum of 0 are left to the step budget.
  if (each != 0 && count > remaining / each) {
    error_ = FormatString("at byte %zu of %zu: an array claims %u elements of at least %llu bytes, but only %zu "
                          "bytes remain", position_, size_, count, static_cast<unsigned long long>(each), remaining);
    return false;
  }
  if ((IsCharArray(element) || IsHexArray(element)) && count > remaining) {
    return Fail("a text or byte array runs past the end");
  }
  if (IsCharArray(element)) {
    out = std::string(reinterpret_cast<const char*>(data_ + position_), count);
    position_ += count;
    return true;
  }
  if (IsHexArray(element)) {
    out = BytesToHex(data_ + position_, count);
    position_ += count;
    return true;
  }
  out = ContentJson::array();
  for (uint32_t i = 0; i < count; ++i) {
    ContentJson item;
    const bool ok = Decode(element, item);
    out.push_back(std::move(item));
    if (!ok) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Byte-order swapping

namespace {

// Walks the bytes as the decoder does but reverses each number where it lies. native tells whether
// the bytes are in this machine's order before the swap, which decides how array counts are read.
class StoredByteSwapper {
 public:
  StoredByteSwapper(uint8_t* data, size_t size, uint32_t absoluteStart, bool native)
      : data_(data), size_(size), absoluteStart_(absoluteStart), native_(native),
        budget_(4096 + 16 * static_cast<uint64_t>(size)) {}

  bool Swap(const FieldLayoutNode& node) {
    if (budget_ == 0) return false;
    --budget_;
    const size_t start = position_;
    switch (ShapeOf(node)) {
      case NodeShape::kLeaf:
        if (node.byteSize > 0) {
          const size_t width = static_cast<size_t>(node.byteSize);
          if (Remaining() < width) return false;
          // Goes by width alone, whatever the type name says; single bytes and leaves of other
          // widths stay as they are.
          if (width == 2 || width == 4 || width == 8) std::reverse(data_ + position_, data_ + position_ + width);
          position_ += width;
        }
        break;
      case NodeShape::kArray: {
        if (Remaining() < 4) return false;
        // The count must be read before its own bytes are reversed, or the loop would run on the
        // swapped number.
        const uint32_t count = FromBytes<uint32_t>(data_ + position_, !native_);
        std::reverse(data_ + position_, data_ + position_ + 4);
        position_ += 4;
        const FieldLayoutNode& element = *node.LastChild();
        for (uint32_t i = 0; i < count; ++i) {
          const size_t before = position_;
          if (!Swap(element)) return false;
          // One such element proves the rest take nothing either, and going on would use up the
          // budget and fail a large but harmless count.
          if (position_ == before) break;  // elements that take no bytes at all
        }
        break;
      }
      case NodeShape::kReference:
      case NodeShape::kRecord:
        // A byte colour's word holds r, g, b, a in stored order in either
        // byte order of the file.
        if (node.typeName == kColorRGBA32TypeName && node.byteSize == 4) {
          if (Remaining() < 4) return false;
          position_ += 4;
          break;
        }
        for (size_t i = 0; i < node.ChildCount(); ++i) {
          if (!Swap(node.Child(i))) return false;
        }
        break;
    }
    if (HasFixedSize(node)) {
      if (start > size_ || size_ - start < static_cast<size_t>(node.byteSize)) return false;
      position_ = start + static_cast<size_t>(node.byteSize);
    }
    if ((node.metaFlags & kMetaAlignAfter) != 0) position_ = AlignUp(absoluteStart_ + position_) - absoluteStart_;
    // Alignment may have moved the position past the end, which is reported here before a parent
    // reads on.
    return position_ <= size_;
  }

  size_t Position() const { return position_; }

 private:
  size_t Remaining() const { return position_ <= size_ ? size_ - position_ : 0; }

  uint8_t* data_;
  size_t size_;
  uint32_t absoluteStart_;
  bool native_;
  uint64_t budget_;
  size_t position_ = 0;
};

}  // namespace

// Works in place, so after a failure part of the data may already be reversed and the buffer must
// not be used as either byte order.
bool SwapStoredBytes(const FieldLayoutNode& root, uint8_t* data, size_t size, uint32_t absoluteStart, bool native,
                     LabeledString& error) {
  StoredByteSwapper swapper(data, size, absoluteStart, native);
  if (!swapper.Swap(root)) {
    error = FormatString("the object's %zu bytes do not follow its field layout", size);
    return false;
  }
  // Leftover bytes mean that the layout does not describe this object, and they would have kept
  // their old byte order.
  if (swapper.Position() != size) {
    error = FormatString("the object's field layout accounts for %zu of its %zu bytes", swapper.Position(), size);
    return false;
  }
  return true;
}

}  // namespace orrery
