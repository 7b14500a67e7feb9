// Texts that object-store files carry: the type names of stored primitive
// values, the fixed names of the nodes that describe containers and object
// references in a field layout, and the root field name. Readers, writers,
// the content tool and tests all take them from here, so every stored file
// spells them the same way. Changing one of them changes the file format.
#pragma once

#include <cstddef>
#include <string_view>

namespace orrery {

// Type names of the primitive values. Two distinct names exist for signed
// and unsigned 32-bit integers and for signed 8-bit integers; the second
// names are accepted when reading (through the converters) but never
// written by this program's own transfer code, except kCharTypeName, which is
// the character type of strings.
inline constexpr const char* kFloat32TypeName = "Float32";
inline constexpr const char* kFloat64TypeName = "Float64";
inline constexpr const char* kInt32TypeName = "Int32";            // also the type of array sizes
inline constexpr const char* kSignedInt32TypeName = "SignedInt32";
inline constexpr const char* kUInt32TypeName = "UInt32";
inline constexpr const char* kUnsignedInt32TypeName = "UnsignedInt32";
inline constexpr const char* kInt64TypeName = "Int64";
inline constexpr const char* kUInt64TypeName = "UInt64";          // written for uint64_t; no converters
inline constexpr const char* kUInt16TypeName = "UInt16";
inline constexpr const char* kInt16TypeName = "Int16";
inline constexpr const char* kUInt8TypeName = "UInt8";            // element type of byte arrays and raw blocks
inline constexpr const char* kInt8TypeName = "Int8";
inline constexpr const char* kCharTypeName = "Char";              // character type of strings
inline constexpr const char* kBoolTypeName = "Bool";

// Containers. A container field is a node (field name, container type name)
// with one child: the array node (kArrayFieldName, type kArrayTypeName), whose
// first child is the size field (kArraySizeFieldName, kInt32TypeName) and whose
// last child describes one element (kArrayElementFieldName, element type).
inline constexpr const char* kArrayFieldName = "items";
inline constexpr const char* kArrayTypeName = "items";
inline constexpr const char* kArraySizeFieldName = "count";
inline constexpr const char* kArrayElementFieldName = "item";

inline constexpr const char* kStringTypeName = "String";
// The generic container type name: every vector-like container.
inline constexpr const char* kVectorTypeName = "Vector";
// Fixed-size C arrays (stored like vectors, with their count).
inline constexpr const char* kStaticArrayTypeName = "StaticArray";
// Raw byte blocks (opaque data such as image bytes).
inline constexpr const char* kRawBytesTypeName = "RawBytes";
inline constexpr const char* kRawBytesFieldName = "rawBytes";

// Object references. The type name of a reference field is the prefix, the
// referenced class's name and the suffix; any two names that begin with the
// prefix are reference types and read each other without conversion.
inline constexpr std::string_view kReferenceTypePrefix = "Link(";  // 5 characters
inline constexpr std::string_view kReferenceTypeSuffix = ")";      // 1 character
// A reference to the root class: the type name of ObjectRef and
// CachedObjectRef fields.
inline constexpr const char* kObjectRefTypeName = "Link(ObjectBase)";
// The two words of a stored reference.
inline constexpr const char* kReferenceFileIndexFieldName = "fileIndex";
inline constexpr const char* kReferenceLocalIdFieldName = "localId";

// Type names of the math records (their kStoredTypeName).
inline constexpr const char* kVector2TypeName = "Vector2";
inline constexpr const char* kVector3TypeName = "Vector3";
inline constexpr const char* kVector4TypeName = "Vector4";
inline constexpr const char* kQuaternionTypeName = "Quaternion";
inline constexpr const char* kColorRGBATypeName = "ColorRGBA";
inline constexpr const char* kColorRGBA32TypeName = "ColorRGBA32";
inline constexpr const char* kRectTypeName = "Rect";
inline constexpr const char* kMinMaxBoxTypeName = "MinMaxBox";
inline constexpr const char* kCenterExtentBoxTypeName = "CenterExtentBox";
inline constexpr const char* kMatrix4x4TypeName = "Matrix4x4";
// Curve keys (time, value, in-slope, out-slope) and the names of their
// fields, shared by the three key types.
inline constexpr const char* kFloatCurveKeyTypeName = "FloatKey";
inline constexpr const char* kVector3KeyTypeName = "Vector3Key";
inline constexpr const char* kQuaternionKeyTypeName = "RotationKey";
inline constexpr const char* kKeyTimeFieldName = "time";
inline constexpr const char* kKeyValueFieldName = "value";
inline constexpr const char* kKeyInSlopeFieldName = "inSlope";
inline constexpr const char* kKeyOutSlopeFieldName = "outSlope";

// Container type names of typed arrays (float arrays, mesh arrays, byte
// arrays). The program writes every container as kVectorTypeName; these
// names, and the earlier names of some records below, are read as the type
// they share their stored bytes with (the equivalent pairs of the named
// reader).
inline constexpr const char* kByteArrayTypeName = "ByteArray";
inline constexpr const char* kFloatArrayTypeName = "FloatArray";
inline constexpr const char* kIndexArrayTypeName = "IndexArray";
inline constexpr const char* kVertexArrayTypeName = "VertexArray";
inline constexpr const char* kBoneWeightArrayTypeName = "BoneWeightArray";
inline constexpr const char* kBindPoseArrayTypeName = "BindPoseArray";
inline constexpr const char* kEarlierStringTypeName = "Text";
inline constexpr const char* kEarlierCenterExtentBoxTypeName = "BoundingBox";
inline constexpr const char* kEarlierMatrix4x4TypeName = "Matrix44";
inline constexpr const char* kEarlierColorRGBA32TypeName = "ByteColor";

// Records that do not name their own type (no static kStoredTypeName member).
inline constexpr const char* kRecordTypeName = "Record";

// The field name of the root node of an object's layout; its type name is the
// object's class name.
inline constexpr const char* kRootFieldName = "object";

// Object-store files. A file without field layouts can be read only raw, so
// it loads only when its version text says that it was written for this
// program: either exactly kObjectStoreVersionText, or any first line
// followed by a line feed and kObjectStoreVersionTextTail.
inline constexpr const char* kObjectStoreVersionText = "Orrery1";  // 7 characters
inline constexpr const char* kObjectStoreVersionTextTail = "orrery stored objects";

// Companion data files of an object-store file are named after it: its path
// followed by one of these (data images 0, 1 and 2).
inline constexpr const char* kCompanionFileSuffixes[3] = {".image0", ".image1", ".image2"};

// The texts that the memory page providers give as their path in messages.
inline constexpr const char* kMemoryBlockSourcePathText = "<memory>";
inline constexpr const char* kByteArraySourcePathText = "<byte array>";

}  // namespace orrery
