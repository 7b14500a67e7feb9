// The binary form shared by BinaryObjectReader (native byte order) and
// SwappedBinaryObjectReader (every 2-, 4- and 8-byte value reversed):
// values in their in-memory width; strings and arrays as a uint32 count and
// their elements, byte arrays and strings padded to 4; references as two
// 32-bit words. Every count read here is checked against the bytes that
// remain before it sizes anything.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/archive/ArchiveFlags.h"
#include "core/archive/ArchiveReadStream.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ReferenceAccess.h"
#include "core/archive/TransferTraits.h"

namespace orrery {

template <class Derived, bool kSwappedForm>
class BinaryReaderBase {
 public:
  static constexpr bool kIsReading = true;
  static constexpr bool kIsWriting = false;
  static constexpr bool kIsRemapping = false;
  static constexpr bool kIsBuildingLayout = false;
  static constexpr bool kIsNamedReading = false;
  static constexpr bool kIsSwapped = kSwappedForm;

  explicit BinaryReaderBase(uint32_t flags = 0) : flags_(flags) {}
  BinaryReaderBase(const BinaryReaderBase&) = delete;
  BinaryReaderBase& operator=(const BinaryReaderBase&) = delete;

  // Opens the stream over [start, start + size) of the source.
  void Open(ArchivePageSource& source, uint32_t start, uint32_t size) { stream_.Open(source, start, size); }
  // The absolute position after the read (see ArchiveReadStream::Close).
  uint32_t Close() { return stream_.Close(); }
  ArchiveReadStream& Stream() { return stream_; }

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

  void Align() { stream_.Align(); }
  void SetVersion(int32_t version) { (void)version; }
  void AddCurrentMetaFlags(uint32_t metaFlags) { (void)metaFlags; }

  // A raw block's byte count; 0 (with the stream marked damaged) when it
  // exceeds the bytes that remain, so the caller never allocates for it.
  void TransferRawByteCount(uint32_t& count, const char* name = kRawBytesFieldName) {
    (void)name;
    ReadNumber(count);
    if (!stream_.CheckCount(count, 1)) count = 0;
  }
  // Count 0: nothing. A null buffer skips the bytes. Then aligns.
  void TransferRawBytes(uint32_t count, void* buffer, const char* name = kRawBytesFieldName,
                        uint32_t metaFlags = 0) {
    (void)name;
    (void)metaFlags;
    if (count == 0) return;
    if (buffer == nullptr) {
      stream_.Skip(count);
    } else {
      stream_.ReadBytes(buffer, count);
    }
    stream_.Align();
  }

  template <class T>
  void TransferValue(T& value) {
    constexpr TransferCategory category = CategoryOf<T, Derived>();
    if constexpr (category == TransferCategory::kPrimitive) {
      ReadPrimitive(value);
    } else if constexpr (category == TransferCategory::kEnum) {
      std::underlying_type_t<T> number{};
      ReadPrimitive(number);
      value = static_cast<T>(number);
    } else if constexpr (category == TransferCategory::kString) {
      ReadString(value);
    } else if constexpr (category == TransferCategory::kVector) {
      ReadVector(value);
    } else if constexpr (category == TransferCategory::kStaticArray) {
      ReadStaticArray(value);
    } else if constexpr (category == TransferCategory::kObjectRef) {
      value.instanceId = ReadReference();
    } else if constexpr (category == TransferCategory::kCachedObjectRef) {
      StoreCachedObjectRefId(value, ReadReference());
    } else if constexpr (category == TransferCategory::kRecord) {
      value.Transfer(static_cast<Derived&>(*this));
    } else {
      static_assert(kDependentFalse<T>, "this type cannot be transferred");
    }
  }

  // A region of image `image` in the data-image form (byte count, then byte
  // offset into the image) for data that stays in its file: the region and
  // the image's path. False, with the two words read, when the image is not
  // attached. The region is not checked here: its user checks it against
  // the file it opens.
  bool ReadImageRegion(int32_t image, CompanionDataReference& region) {
    uint32_t size = 0;
    uint32_t offset = 0;
    ReadNumber(size);
    ReadNumber(offset);
    stream_.SelectDataImage(image);
    const bool found = stream_.ActiveImage() != nullptr && stream_.ActiveImageReference(offset, size, region);
    stream_.ClearDataImage();
    return found;
  }

  // One number in the archive's byte order.
  template <class T>
  void ReadNumber(T& value) {
    stream_.ReadValue(value);
    if constexpr (kSwappedForm) ByteSwapInPlace(value);
  }

 private:
  template <class T>
  void ReadPrimitive(T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      // Any stored byte other than 0 reads as true; a raw copy of another
      // byte value into a bool would not be a valid bool.
      uint8_t byte = 0;
      stream_.ReadValue(byte);
      value = byte != 0;
    } else {
      ReadNumber(value);
    }
  }

  void ReadString(LabeledString& value) {
    uint32_t count = 0;
    ReadNumber(count);
    if (!stream_.CheckCount(count, 1)) count = 0;
    value.Resize(count);
    if (value.Size() != count) {  // no storage could be had: skip the bytes
      value.Clear();
      stream_.Skip(count);
    } else if (count != 0) {
      stream_.ReadBytes(value.Data(), count);
    }
    stream_.Align();
  }

  InstanceId ReadReference() {
    int32_t first = 0;
    int32_t second = 0;
    ReadNumber(first);
    ReadNumber(second);
    if ((flags_ & kArchiveFileReferences) != 0) return TranslateFileReferenceForRead(first, second);
    return first;
  }

  template <class Element>
  static constexpr bool kIsPlainNumber = std::is_arithmetic_v<Element> && !std::is_same_v<Element, bool>;

  template <class Element>
  static constexpr bool kIsBlock = kIsPlainNumber<Element> || StoredAsWordBlock<Element>;

  template <class Element>
  static void SwapBlock(Element* elements, uint32_t count) {
    if constexpr (StoredAsWordBlock<Element>) {
      ByteSwapWordBlock(elements, count);
    } else if constexpr (sizeof(Element) > 1) {
      for (uint32_t i = 0; i < count; ++i) ByteSwapInPlace(elements[i]);
    }
  }

  template <class Container>
  void ReadVector(Container& container) {
    using Element = ContainerElement<Container>;
    if constexpr (kIsBlock<Element> && ContiguousContainer<Container>) {
      if (stream_.ActiveImage() != nullptr) {
        ReadVectorFromImage(container);
        return;
      }
    }
    uint32_t count = 0;
    ReadNumber(count);
    if (!stream_.CheckCount(count, MinimumStoredBytes<Element, Derived>())) count = 0;
    if (!ContainerResize(container, count)) {
      stream_.ReportDamage("an array too large for memory:", count, 0);
      return;
    }
    if constexpr (kIsBlock<Element> && ContiguousContainer<Container>) {
      if (count != 0) {
        stream_.ReadBytes(ContainerData(container), static_cast<uint32_t>(count * sizeof(Element)));
        if constexpr (kSwappedForm) SwapBlock(ContainerData(container), count);
      }
    } else {
      for (uint32_t i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<Element, bool>) {  // std::vector<bool> hands out proxies
          bool element = false;
          TransferValue(element);
          container[i] = element;
        } else {
          TransferValue(container[i]);
        }
      }
    }
    if constexpr (sizeof(Element) == 1 && std::is_arithmetic_v<Element>) stream_.Align();
  }

  // Data-image form: element count and byte offset into the active image.
  template <class Container>
  void ReadVectorFromImage(Container& container) {
    using Element = ContainerElement<Container>;
    uint32_t count = 0;
    uint32_t offset = 0;
    ReadNumber(count);
    ReadNumber(offset);
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(Element);
    const uint8_t* data = bytes <= UINT32_MAX ? stream_.FetchImageData(offset, static_cast<uint32_t>(bytes)) : nullptr;
    stream_.ClearDataImage();
    if (data == nullptr) {
      ContainerResize(container, 0);
      return;
    }
    if constexpr (IsGrowableArray<Container>::value && !kSwappedForm) {
      // A growable array refers to the image's bytes without copying them,
      // when they are aligned for its elements.
      if (reinterpret_cast<uintptr_t>(data) % alignof(Element) == 0) {
        container.AssignExternal(reinterpret_cast<Element*>(const_cast<uint8_t*>(data)), count);
        return;
      }
    }
    if (!ContainerResize(container, count)) return;
    if (count != 0) std::memcpy(ContainerData(container), data, static_cast<size_t>(bytes));
    if constexpr (kSwappedForm) SwapBlock(ContainerData(container), count);
  }

  // Stored with its count like a vector; elements beyond the array's size are
  // read and dropped, missing ones keep their values.
  template <class Array>
  void ReadStaticArray(Array& array) {
    using Element = typename StaticArrayTraits<Array>::Element;
    constexpr uint32_t kCount = static_cast<uint32_t>(StaticArrayTraits<Array>::kCount);
    uint32_t count = 0;
    ReadNumber(count);
    if (!stream_.CheckCount(count, MinimumStoredBytes<Element, Derived>())) count = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (i < kCount) {
        TransferValue(array[i]);
      } else {
        Element dropped{};
        TransferValue(dropped);
      }
    }
    if constexpr (sizeof(Element) == 1 && std::is_arithmetic_v<Element>) stream_.Align();
  }

  ArchiveReadStream stream_;
  uint32_t flags_ = 0;
  void* userData_ = nullptr;
};

}  // namespace orrery
