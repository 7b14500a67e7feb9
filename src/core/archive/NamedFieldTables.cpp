// The start-up tables of the named reader: former field names, equivalent
// type names and the converters between stored and expected primitive types.
// They are filled during start-up (class registration and the object-store
// manager's construction) and only read afterwards, so they have no lock.
#include <algorithm>
#include <map>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/archive/NamedFieldReader.h"

namespace orrery {

namespace {

using NamePair = std::pair<LabeledString, LabeledString>;

// Orders name pairs by their texts, kept or looked up as views: a lookup
// (once per field a stored object lacks) makes no copies of the names.
struct NamePairLess {
  using is_transparent = void;
  static std::string_view View(const LabeledString& text) { return text.View(); }
  static std::string_view View(std::string_view text) { return text; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    const int first = View(a.first).compare(View(b.first));
    return first != 0 ? first < 0 : View(a.second) < View(b.second);
  }
};

std::map<NamePair, std::vector<LabeledString>, NamePairLess>& AliasTable() {
  static std::map<NamePair, std::vector<LabeledString>, NamePairLess> table;
  return table;
}

std::multimap<LabeledString, LabeledString>& EquivalentTable() {
  static std::multimap<LabeledString, LabeledString> table;
  return table;
}

std::map<NamePair, StoredValueConverter>& ConverterTable() {
  static std::map<NamePair, StoredValueConverter> table;
  return table;
}

NamePair MakePair(std::string_view first, std::string_view second) {
  return NamePair(LabeledString(first), LabeledString(second));
}

// The primitive types as the converters see them. Bools are read and written
// as bytes (0 or 1 when written).
struct StoredBool {};

template <class T>
struct ConverterValue {
  using Type = T;
};
template <>
struct ConverterValue<StoredBool> {
  using Type = uint8_t;
};

template <class Stored, class Expected>
bool ConvertStoredValue(void* destination, NamedFieldReader& reader) {
  using StoredType = typename ConverterValue<Stored>::Type;
  const StoredType stored = reader.ReadAt<StoredType>(reader.CurrentPosition());
  if constexpr (std::is_same_v<Expected, StoredBool>) {
    *static_cast<bool*>(destination) = stored != 0;
  } else if constexpr (std::is_same_v<Stored, StoredBool>) {
    // Zero-extend the byte into the wider integer (or copy it).
    *static_cast<Expected*>(destination) = static_cast<Expected>(static_cast<uint8_t>(stored));
  } else {
    // Integers: truncation to the low bits, or sign- / zero-extension by the
    // stored type's signedness. Floats: widening, rounding, int to float.
    *static_cast<Expected*>(destination) = static_cast<Expected>(stored);
  }
  return true;
}


template <class Stored>
void RegisterIntegerRow(const char* storedName) {
  NamedFieldReader::RegisterConverter(storedName, kInt64TypeName, &ConvertStoredValue<Stored, int64_t>);
  NamedFieldReader::RegisterConverter(storedName, kInt32TypeName, &ConvertStoredValue<Stored, int32_t>);
  NamedFieldReader::RegisterConverter(storedName, kSignedInt32TypeName, &ConvertStoredValue<Stored, int32_t>);
  NamedFieldReader::RegisterConverter(storedName, kUInt32TypeName, &ConvertStoredValue<Stored, uint32_t>);
  NamedFieldReader::RegisterConverter(storedName, kUnsignedInt32TypeName, &ConvertStoredValue<Stored, uint32_t>);
  NamedFieldReader::RegisterConverter(storedName, kUInt16TypeName, &ConvertStoredValue<Stored, uint16_t>);
  NamedFieldReader::RegisterConverter(storedName, kInt16TypeName, &ConvertStoredValue<Stored, int16_t>);
  NamedFieldReader::RegisterConverter(storedName, kUInt8TypeName, &ConvertStoredValue<Stored, uint8_t>);
  NamedFieldReader::RegisterConverter(storedName, kInt8TypeName, &ConvertStoredValue<Stored, int8_t>);
  NamedFieldReader::RegisterConverter(storedName, kCharTypeName, &ConvertStoredValue<Stored, int8_t>);
  NamedFieldReader::RegisterConverter(storedName, kBoolTypeName, &ConvertStoredValue<Stored, StoredBool>);
}

}  // namespace

void NamedFieldReader::RegisterFieldNameAlias(std::string_view typeName, std::string_view formerName,
                                              std::string_view currentName) {
  std::vector<LabeledString>& names = AliasTable()[MakePair(typeName, currentName)];
  const LabeledString former(formerName);
  if (std::find(names.begin(), names.end(), former) == names.end()) names.push_back(former);
}

const std::vector<LabeledString>* NamedFieldReader::FindFormerFieldNames(std::string_view typeName,
                                                                         std::string_view currentName) {
  const auto& table = AliasTable();
  if (table.empty()) return nullptr;
  const auto it = table.find(std::pair<std::string_view, std::string_view>(typeName, currentName));
  return it != table.end() ? &it->second : nullptr;
}

void NamedFieldReader::RegisterEquivalentTypeNames(std::string_view storedType, std::string_view expectedType) {
  auto& table = EquivalentTable();
  const LabeledString stored(storedType);
  const auto range = table.equal_range(stored);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.View() == expectedType) return;
  }
  table.emplace(stored, LabeledString(expectedType));
}

bool NamedFieldReader::AreTypeNamesEquivalent(std::string_view storedType, std::string_view expectedType) {
  const auto& table = EquivalentTable();
  if (!table.empty()) {
    const auto range = table.equal_range(LabeledString(storedType));
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second.View() == expectedType) return true;
    }
  }
  // Any two reference types read each other: what a reference points at is
  // checked when it is resolved, not when it is read.
  return storedType.starts_with(kReferenceTypePrefix) && expectedType.starts_with(kReferenceTypePrefix);
}

void NamedFieldReader::RegisterConverter(std::string_view storedType, std::string_view expectedType,
                                         StoredValueConverter converter) {
  ConverterTable()[MakePair(storedType, expectedType)] = converter;
}

StoredValueConverter NamedFieldReader::FindConverter(std::string_view storedType, std::string_view expectedType) {
  const auto& table = ConverterTable();
  const auto it = table.find(MakePair(storedType, expectedType));
  return it != table.end() ? it->second : nullptr;
}

void NamedFieldReader::RegisterPrimitiveConverters() {
  static bool registered = false;
  if (registered) return;
  registered = true;

  // Types that were renamed or that share one stored shape (stored type,
  // type that reads it). One step only: a raw byte block reads as a byte
  // array, a byte array as a vector, but a raw block not as a vector.
  static const char* const kEquivalentPairs[][2] = {
      // Typed containers read as the generic container.
      {kStaticArrayTypeName, kVectorTypeName},
      {kByteArrayTypeName, kVectorTypeName},
      {kFloatArrayTypeName, kVectorTypeName},
      {kIndexArrayTypeName, kVectorTypeName},
      {kVertexArrayTypeName, kVectorTypeName},
      {kBoneWeightArrayTypeName, kVectorTypeName},
      {kBindPoseArrayTypeName, kVectorTypeName},
      // The generic container read as the typed ones.
      {kVectorTypeName, kStaticArrayTypeName},
      {kVectorTypeName, kByteArrayTypeName},
      {kVectorTypeName, kFloatArrayTypeName},
      {kRawBytesTypeName, kByteArrayTypeName},
      // Float records of the same shape.
      {kVector3TypeName, kVector4TypeName},
      {kVector3TypeName, kVector2TypeName},
      {kVector2TypeName, kVector3TypeName},
      {kVector4TypeName, kQuaternionTypeName},
      {kVector4TypeName, kColorRGBATypeName},
      {kQuaternionTypeName, kVector4TypeName},
      {kRectTypeName, kVector4TypeName},
      // Earlier names of records, both ways.
      {kEarlierStringTypeName, kStringTypeName},
      {kStringTypeName, kEarlierStringTypeName},
      {kEarlierCenterExtentBoxTypeName, kCenterExtentBoxTypeName},
      {kCenterExtentBoxTypeName, kEarlierCenterExtentBoxTypeName},
      {kEarlierMatrix4x4TypeName, kMatrix4x4TypeName},
      {kMatrix4x4TypeName, kEarlierMatrix4x4TypeName},
      {kEarlierColorRGBA32TypeName, kColorRGBA32TypeName},
      {kColorRGBA32TypeName, kEarlierColorRGBA32TypeName},
  };
  static_assert(sizeof(kEquivalentPairs) / sizeof(kEquivalentPairs[0]) == kEquivalentTypeNamePairCount);
  for (const auto& pair : kEquivalentPairs) RegisterEquivalentTypeNames(pair[0], pair[1]);

  RegisterConverter(kFloat32TypeName, kFloat64TypeName, &ConvertStoredValue<float, double>);
  RegisterConverter(kFloat64TypeName, kFloat32TypeName, &ConvertStoredValue<double, float>);
  RegisterConverter(kSignedInt32TypeName, kFloat32TypeName, &ConvertStoredValue<int32_t, float>);
  // The other signed 32-bit name is what a script's int field is stored as:
  // a field that became a float keeps its stored number.
  RegisterConverter(kInt32TypeName, kFloat32TypeName, &ConvertStoredValue<int32_t, float>);

  RegisterIntegerRow<int32_t>(kInt32TypeName);
  RegisterIntegerRow<int32_t>(kSignedInt32TypeName);
  RegisterIntegerRow<uint32_t>(kUInt32TypeName);
  RegisterIntegerRow<uint32_t>(kUnsignedInt32TypeName);
  RegisterIntegerRow<int64_t>(kInt64TypeName);
  RegisterIntegerRow<uint16_t>(kUInt16TypeName);
  RegisterIntegerRow<int16_t>(kInt16TypeName);
  RegisterIntegerRow<uint8_t>(kUInt8TypeName);
  RegisterIntegerRow<int8_t>(kInt8TypeName);
  RegisterIntegerRow<int8_t>(kCharTypeName);
  RegisterIntegerRow<StoredBool>(kBoolTypeName);
}

}  // namespace orrery
