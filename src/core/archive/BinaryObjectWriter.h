// Writes the binary form of objects in the machine's byte order (see
// BinaryReaderBase.h for the form).
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/archive/ArchiveFlags.h"
#include "core/archive/ArchiveWriteStream.h"
#include "core/archive/BinaryReaderBase.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ReferenceAccess.h"
#include "core/archive/TransferTraits.h"

namespace orrery {

// Turns a transfer walk into a flat run of bytes: Transfer drops the field name and hands the
// value to TransferValue, which picks the stored form from the type at compile time. Records call
// back into this object field by field, and containers do so element by element unless their
// storage can be copied as one block. Neither names nor versions are stored, so a reader has to
// make the same calls in the same order. Open must come before the first value, and Close reports
// whether a block failed to map along the way.
class BinaryObjectWriter final {
 public:
  static constexpr bool kIsReading = false;
  static constexpr bool kIsWriting = true;
  static constexpr bool kIsRemapping = false;
  static constexpr bool kIsBuildingLayout = false;
  static constexpr bool kIsNamedReading = false;
  static constexpr bool kIsSwapped = false;

  explicit BinaryObjectWriter(uint32_t flags = 0) : flags_(flags) {}
  BinaryObjectWriter(const BinaryObjectWriter&) = delete;
  BinaryObjectWriter& operator=(const BinaryObjectWriter&) = delete;

  bool Open(ArchivePageSink& sink) { return stream_.Open(sink); }
  // The sink's Finish(written byte count); false when any block failed.
  bool Close() { return stream_.Close(); }
  ArchiveWriteStream& Stream() { return stream_; }
  uint32_t Position() const { return stream_.Position(); }

  uint32_t GetFlags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  void* GetUserData() const { return userData_; }
  void SetUserData(void* userData) { userData_ = userData; }

  template <class T>
  void Transfer(T& value, const char* name, uint32_t metaFlags = 0) {
    (void)name;
    (void)metaFlags;
    TransferValue(value);
  }

  void Align() { stream_.AlignWithZeros(); }
  // Versions and meta flags have no place in the byte form. The calls are accepted so that a walk
  // that declares them to FieldLayoutBuilder also runs here.
  void SetVersion(int32_t version) { (void)version; }
  void AddCurrentMetaFlags(uint32_t metaFlags) { (void)metaFlags; }

  // Writes just the four-byte count. TransferRawBytes stores no count of its own, so this call has
  // to come before it for the reader to know the block's length.
  void TransferRawByteCount(uint32_t& count, const char* name = kRawBytesFieldName) {
    (void)name;
    stream_.WriteValue(count);
  }
  void TransferRawBytes(uint32_t count, void* buffer, const char* name = kRawBytesFieldName,
                        uint32_t metaFlags = 0) {
    (void)name;
    (void)metaFlags;
    if (count != 0 && buffer != nullptr) stream_.WriteBytes(buffer, count);
    stream_.AlignWithZeros();
  }

  template <class T>
  void TransferValue(T& value) {
    constexpr TransferCategory category = CategoryOf<T, BinaryObjectWriter>();
    if constexpr (category == TransferCategory::kPrimitive) {
      WritePrimitive(value);
    } else if constexpr (category == TransferCategory::kEnum) {
      // The enum's declared width is what gets stored: one based on uint8_t takes a single byte,
      // with no padding after it.
      const auto number = static_cast<std::underlying_type_t<T>>(value);
      stream_.WriteValue(number);
    } else if constexpr (category == TransferCategory::kString) {
      // Starting at a multiple of 4, a 5-byte string takes 12 bytes: 4 for the count, 5 for the
      // characters and 3 zeros.
      const uint32_t count = static_cast<uint32_t>(value.Size());
      stream_.WriteValue(count);
      if (count != 0) stream_.WriteBytes(value.Data(), count);
      stream_.AlignWithZeros();
    } else if constexpr (category == TransferCategory::kVector) {
      WriteVector(value);
    } else if constexpr (category == TransferCategory::kStaticArray) {
      using Element = typename StaticArrayTraits<T>::Element;
      // The count is stored although the type fixes it, because ReadStaticArray uses it to cope
      // with an array whose size has since changed.
      const uint32_t count = static_cast<uint32_t>(StaticArrayTraits<T>::kCount);
      stream_.WriteValue(count);
      for (uint32_t i = 0; i < count; ++i) TransferValue(value[i]);
      if constexpr (sizeof(Element) == 1 && std::is_arithmetic_v<Element>) stream_.AlignWithZeros();
    } else if constexpr (category == TransferCategory::kObjectRef) {
      WriteReference(value.instanceId);
    } else if constexpr (category == TransferCategory::kCachedObjectRef) {
      WriteReference(CachedObjectRefId(value));
    } else if constexpr (category == TransferCategory::kRecord) {
      // A record adds no header or padding of its own; its bytes are just those its Transfer sends
      // back through this writer.
      value.Transfer(*this);
    } else {
      static_assert(kDependentFalse<T>, "this type cannot be transferred");
    }
  }

 private:
  template <class T>
  void WritePrimitive(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      // Stores exactly 1 or 0 in one byte, whatever the width of bool in memory.
      const uint8_t byte = value ? 1 : 0;
      stream_.WriteValue(byte);
    } else {
      stream_.WriteValue(value);
    }
  }

  void WriteReference(InstanceId id) {
    // A reference takes two 32-bit words in either mode, so its size does not depend on the flags.
    // Without kArchiveFileReferences, id 42 is stored as 42 and 0; with it, the words are the
    // translated file index and local id. The reader needs the same flag setting, since nothing
    // stored tells the two apart.
    int32_t first = id;
    int32_t second = 0;
    if ((flags_ & kArchiveFileReferences) != 0) {
      const FileReference reference = TranslateInstanceIdForWrite(id);
      first = reference.fileIndex;
      second = reference.localId;
    }
    stream_.WriteValue(first);
    stream_.WriteValue(second);
  }

  template <class Container>
  void WriteVector(Container& container) {
    using Element = ContainerElement<Container>;
    const uint32_t count = static_cast<uint32_t>(ContainerSize(container));
    stream_.WriteValue(count);
    // Plain numbers and word-block types in contiguous storage go out in one copy: three floats
    // give a count of 3 and then 12 bytes. Bool is kept out so that each element passes through
    // WritePrimitive.
    if constexpr (((std::is_arithmetic_v<Element> && !std::is_same_v<Element, bool>) || StoredAsWordBlock<Element>) &&
                  ContiguousContainer<Container>) {
      if (count != 0) stream_.WriteBytes(ContainerData(container), static_cast<uint32_t>(count * sizeof(Element)));
    } else {
      for (uint32_t i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<Element, bool>) {  // std::vector<bool> hands out proxies
          bool element = container[i];
          TransferValue(element);
        } else {
          TransferValue(container[i]);
        }
      }
    }
    // This condition must match the one in ReadVector, or the fields after the array would be read
    // from the wrong position.
    if constexpr (sizeof(Element) == 1 && std::is_arithmetic_v<Element>) stream_.AlignWithZeros();
  }

  ArchiveWriteStream stream_;
  uint32_t flags_ = 0;
  void* userData_ = nullptr;
};

}  // namespace orrery
