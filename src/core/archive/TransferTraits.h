// How the archive kinds see the types handed to Transfer: which routine a
// type takes, the type name a field layout stores for it, the fewest bytes
// its binary form can take (to check counts read from files), and byte
// reversal for the swapped reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <concepts>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/CoreTypes.h"
#include "core/memory/GrowableArray.h"
#include "core/text/LabeledString.h"
#include "core/archive/StoredNames.h"

namespace orrery {

// Declared by the object model (core/objects/ObjectRef.h); the archive kinds
// recognise them by type and transfer them out of line.
struct ObjectRef;
class CachedObjectRef;

// For static_assert in the last branch of an if constexpr chain.
template <class T>
inline constexpr bool kDependentFalse = false;

enum class TransferCategory {
  kPrimitive,        // bool, integers, float, double
  kEnum,             // stored as its underlying integer
  kString,           // LabeledString
  kVector,           // std::vector and vector-like containers
  kStaticArray,      // T[N] and std::array
  kObjectRef,
  kCachedObjectRef,
  kRecord,           // has template <class A> void Transfer(A&)
  kUnsupported,
};

template <class T>
struct IsStaticArray : std::false_type {};
template <class T, size_t N>
struct IsStaticArray<T[N]> : std::true_type {};
template <class T, size_t N>
struct IsStaticArray<std::array<T, N>> : std::true_type {};

// Vector-like containers: the project's labelled vectors as well as
// std::vector (resize, size, element access and a value type).
template <class T>
concept VectorLikeContainer = requires(T& container, const T& constContainer) {
  typename T::value_type;
  { constContainer.size() } -> std::convertible_to<size_t>;
  container.resize(size_t{0});
  container[size_t{0}];
} && !std::is_same_v<T, LabeledString>;

template <class T>
struct IsGrowableArray : std::false_type {};
template <class T>
struct IsGrowableArray<GrowableArray<T>> : std::true_type {};

// The containers the archive kinds store as arrays: vector-like containers
// and GrowableArray. The helpers below give them one interface.
template <class C>
struct ContainerTraits {
  using Element = typename C::value_type;
};
template <class T>
struct ContainerTraits<GrowableArray<T>> {
  using Element = T;
};
template <class C>
using ContainerElement = typename ContainerTraits<C>::Element;

template <class C>
size_t ContainerSize(const C& container) {
  if constexpr (IsGrowableArray<C>::value) {
    return container.Size();
  } else {
    return container.size();
  }
}

// Resizes to `count` elements; new elements are value-initialised. False
// when no storage could be had (the container is then empty).
template <class C>
bool ContainerResize(C& container, size_t count) {
  if constexpr (IsGrowableArray<C>::value) {
    using Element = ContainerElement<C>;
    const uint32_t old = container.Size();
    if (count > old && !container.Reserve(static_cast<uint32_t>(count))) {
      container.Release();
      return count == 0;
    }
    container.Resize(static_cast<uint32_t>(count));
    for (size_t i = old; i < count; ++i) container[static_cast<uint32_t>(i)] = Element{};
    return true;
  } else {
    container.resize(count);
    return true;
  }
}

// Containers whose elements lie one after another in memory.
template <class C>
concept ContiguousContainer = IsGrowableArray<C>::value || requires(C& container) {
  { container.data() } -> std::same_as<typename C::value_type*>;
};

template <class C>
auto* ContainerData(C& container) {
  if constexpr (IsGrowableArray<C>::value) {
    return container.Data();
  } else {
    return container.data();
  }
}

template <class T, class Archive>
concept TransferableRecord = requires(T& value, Archive& archive) { value.Transfer(archive); };

template <class T, class Archive>
constexpr TransferCategory CategoryOf() {
  if constexpr (std::is_same_v<T, ObjectRef>) {
    return TransferCategory::kObjectRef;
  } else if constexpr (std::is_same_v<T, CachedObjectRef>) {
    return TransferCategory::kCachedObjectRef;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return TransferCategory::kPrimitive;
  } else if constexpr (std::is_enum_v<T>) {
    return TransferCategory::kEnum;
  } else if constexpr (std::is_same_v<T, LabeledString>) {
    return TransferCategory::kString;
  } else if constexpr (IsStaticArray<T>::value) {
    return TransferCategory::kStaticArray;
  } else if constexpr (TransferableRecord<T, Archive>) {
    return TransferCategory::kRecord;
  } else if constexpr (VectorLikeContainer<T> || IsGrowableArray<T>::value) {
    return TransferCategory::kVector;
  } else {
    return TransferCategory::kUnsupported;
  }
}

template <class T>
struct StaticArrayTraits;
template <class T, size_t N>
struct StaticArrayTraits<T[N]> {
  using Element = T;
  static constexpr size_t kCount = N;
};
template <class T, size_t N>
struct StaticArrayTraits<std::array<T, N>> {
  using Element = T;
  static constexpr size_t kCount = N;
};

// Type name of a primitive value.
template <class T>
constexpr const char* PrimitiveTypeName() {
  static_assert(std::is_arithmetic_v<T>);
  if constexpr (std::is_same_v<T, bool>) {
    return kBoolTypeName;
  } else if constexpr (std::is_same_v<T, char>) {
    return kCharTypeName;
  } else if constexpr (std::is_floating_point_v<T>) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "only 32- and 64-bit floats are stored");
    return sizeof(T) == 4 ? kFloat32TypeName : kFloat64TypeName;
  } else if constexpr (sizeof(T) == 1) {
    return std::is_signed_v<T> ? kInt8TypeName : kUInt8TypeName;
  } else if constexpr (sizeof(T) == 2) {
    return std::is_signed_v<T> ? kInt16TypeName : kUInt16TypeName;
  } else if constexpr (sizeof(T) == 4) {
    return std::is_signed_v<T> ? kInt32TypeName : kUInt32TypeName;
  } else {
    static_assert(sizeof(T) == 8, "integers are stored with 1, 2, 4 or 8 bytes");
    return std::is_signed_v<T> ? kInt64TypeName : kUInt64TypeName;
  }
}

template <class T>
concept NamesItsStoredType = requires { { T::kStoredTypeName } -> std::convertible_to<const char*>; };

// The type name that a field of type T stores in layouts. Records name
// themselves with `static constexpr const char* kStoredTypeName`; those that
// do not are stored under the generic record name.
template <class T, class Archive>
const char* StoredTypeNameOf() {
  constexpr TransferCategory category = CategoryOf<T, Archive>();
  if constexpr (category == TransferCategory::kPrimitive) {
    return PrimitiveTypeName<T>();
  } else if constexpr (category == TransferCategory::kEnum) {
    return PrimitiveTypeName<std::underlying_type_t<T>>();
  } else if constexpr (category == TransferCategory::kString) {
    return kStringTypeName;
  } else if constexpr (category == TransferCategory::kStaticArray) {
    return kStaticArrayTypeName;
  } else if constexpr (category == TransferCategory::kObjectRef || category == TransferCategory::kCachedObjectRef) {
    return kObjectRefTypeName;
  } else if constexpr (NamesItsStoredType<T>) {
    return T::kStoredTypeName;
  } else if constexpr (category == TransferCategory::kVector) {
    return kVectorTypeName;
  } else {
    return kRecordTypeName;
  }
}

// A record that knows the fewest bytes its binary form takes declares
// `static constexpr uint32_t kMinimumStoredBytes`.
template <class T>
concept DeclaresMinimumStoredBytes = requires { { T::kMinimumStoredBytes } -> std::convertible_to<uint32_t>; };

// Fewest bytes the binary form of one T takes; used to check element counts
// read from a stream against the bytes that remain. Records count as 1 byte
// (a record with no field at all is the only one that takes less) unless
// they declare their own minimum, which keeps what a count read from a file
// can make the reader allocate in proportion to the file's bytes.
template <class T, class Archive>
constexpr uint32_t MinimumStoredBytes() {
  constexpr TransferCategory category = CategoryOf<T, Archive>();
  if constexpr (category == TransferCategory::kPrimitive) {
    return sizeof(T);
  } else if constexpr (category == TransferCategory::kEnum) {
    return sizeof(std::underlying_type_t<T>);
  } else if constexpr (category == TransferCategory::kString || category == TransferCategory::kVector ||
                       category == TransferCategory::kStaticArray) {
    return 4;
  } else if constexpr (category == TransferCategory::kObjectRef || category == TransferCategory::kCachedObjectRef) {
    return 8;
  } else if constexpr (DeclaresMinimumStoredBytes<T>) {
    return T::kMinimumStoredBytes;
  } else {
    return 1;
  }
}

// Records made only of 32-bit words, with no padding (curve keys), declare
// `static constexpr bool kStoredAsWordBlock = true`: the binary kinds move
// arrays of them as one block, as they move arrays of numbers, and the
// swapped reader reverses each word.
template <class T>
concept StoredAsWordBlock = requires {
  { T::kStoredAsWordBlock } -> std::convertible_to<bool>;
} && T::kStoredAsWordBlock && std::is_trivially_copyable_v<T> && sizeof(T) % 4 == 0;

// Byte reversal of a 1-, 2-, 4- or 8-byte value as a whole.
template <class T>
inline T ByteSwapped(T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  if constexpr (sizeof(T) == 1) {
    return value;
  } else if constexpr (sizeof(T) == 2) {
    uint16_t bits;
    std::memcpy(&bits, &value, 2);
    bits = __builtin_bswap16(bits);
    std::memcpy(&value, &bits, 2);
    return value;
  } else if constexpr (sizeof(T) == 4) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits = __builtin_bswap32(bits);
    std::memcpy(&value, &bits, 4);
    return value;
  } else {
    static_assert(sizeof(T) == 8, "only 1-, 2-, 4- and 8-byte values are swapped");
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    bits = __builtin_bswap64(bits);
    std::memcpy(&value, &bits, 8);
    return value;
  }
}

template <class T>
inline void ByteSwapInPlace(T& value) {
  value = ByteSwapped(value);
}

// Reverses every 32-bit word of `count` word-block records.
template <class T>
inline void ByteSwapWordBlock(T* records, size_t count) {
  static_assert(StoredAsWordBlock<T>);
  auto* bytes = reinterpret_cast<uint8_t*>(records);
  for (size_t offset = 0, end = count * sizeof(T); offset < end; offset += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + offset, 4);
    word = __builtin_bswap32(word);
    std::memcpy(bytes + offset, &word, 4);
  }
}

}  // namespace orrery
