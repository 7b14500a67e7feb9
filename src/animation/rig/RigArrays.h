// The containers of relocatable rig data and their transfer in every
// archive kind:
//
//  - BlobArray<T>: an element count and an OffsetPointer to the elements,
//    which live in the owner's arena. Stored as the count and the elements
//    (a vector in layouts); a reader allocates the elements from the
//    RigAllocator that the archive's user pointer names.
//  - RigPointerArray<T>: a blob array of OffsetPointers, each to one record
//    of its own; stored as the count followed by the records themselves.
//  - RigRecordPointer<T>: one OffsetPointer to a record, stored as the
//    record inline; a reader allocates a default record when it is null.
//  - Fixed arrays are plain C arrays inside the records (the archive's
//    static arrays: the stored count is clamped to the capacity, stored
//    elements beyond it are read and dropped, missing ones keep their
//    values).
//
// Counts come from files: each is checked against the bytes that remain
// before anything is allocated. An allocation that fails leaves the array
// empty (count 0, null pointer) and the elements' bytes are read past, so
// code that walks an array never finds a count without elements.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "animation/rig/OffsetPointer.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/StoredNames.h"
#include "core/archive/TransferTraits.h"
#include "core/memory/RigAllocator.h"

namespace orrery {

// The type name announced with RigAllocator::RecordAllocation.
template <class T>
constexpr const char* RigElementTypeName() {
  if constexpr (std::is_arithmetic_v<T>) {
    return PrimitiveTypeName<T>();
  } else if constexpr (NamesItsStoredType<T>) {
    return T::kStoredTypeName;
  } else {
    return kRecordTypeName;
  }
}

// A default record of type T allocated from the allocator (announced
// first); null when it cannot be had.
template <class T>
T* AllocateRigRecord(RigAllocator* allocator) {
  static_assert(std::is_trivially_destructible_v<T>, "rig data is never destroyed, only released with its arena");
  if (allocator == nullptr) return nullptr;
  allocator->RecordAllocation(sizeof(T), 1, alignof(T), RigElementTypeName<T>());
  void* memory = allocator->Allocate(sizeof(T), alignof(T));
  return memory != nullptr ? new (memory) T() : nullptr;
}

// The rig allocator an archive carries in its user pointer (readers only).
template <class TransferFunction>
RigAllocator* ArchiveRigAllocator(TransferFunction& transfer) {
  return static_cast<RigAllocator*>(transfer.GetUserData());
}

template <class T>
struct BlobArray {
  static_assert(std::is_trivially_destructible_v<T>, "rig data is never destroyed, only released with its arena");

  uint32_t count = 0;
  OffsetPointer<T> elements;

  T* Data() const { return elements.Get(); }
  T& operator[](uint32_t index) const { return elements.Get()[index]; }
  bool Empty() const { return count == 0 || elements.IsNull(); }

  // Stores n, then n default-constructed elements (zeroed when asked) from
  // the allocator, announced first. n = 0 stores a null pointer without
  // calling the allocator; a failed allocation stores count 0 and null.
  bool Allocate(RigAllocator* allocator, uint32_t n, bool zeroFill = false) {
    count = n;
    elements.Set(nullptr);
    if (n == 0) return true;
    const uint64_t bytes = uint64_t{n} * sizeof(T);
    void* memory = nullptr;
    if (allocator != nullptr && bytes <= (uint64_t{1} << 31)) {
      allocator->RecordAllocation(static_cast<size_t>(bytes), n, alignof(T), RigElementTypeName<T>());
      memory = allocator->Allocate(static_cast<size_t>(bytes), alignof(T));
    }
    if (memory == nullptr) {
      count = 0;
      return false;
    }
    T* typed = static_cast<T*>(memory);
    for (uint32_t i = 0; i < n; ++i) new (typed + i) T();
    if (zeroFill) std::memset(memory, 0, static_cast<size_t>(bytes));
    elements.Set(typed);
    return true;
  }
};

namespace rig_detail {

template <class T>
inline constexpr bool kIsWord = std::is_arithmetic_v<T> && sizeof(T) == 4;

// Reads the elements of a blob array of `count` (already checked) into
// `data`, or past them when `data` is null.
template <class T, class Reader>
void ReadElements(Reader& reader, T* data, uint32_t count) {
  if constexpr ((kIsWord<T> || std::is_same_v<T, uint8_t> || std::is_same_v<T, int8_t>) && !Reader::kIsSwapped) {
    if (data != nullptr) {
      reader.Stream().ReadBytes(data, count * static_cast<uint32_t>(sizeof(T)));
    } else {
      reader.Stream().Skip(count * static_cast<uint32_t>(sizeof(T)));
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      if (data != nullptr) {
        reader.Transfer(data[i], kArrayElementFieldName);
      } else {
        T dropped{};
        reader.Transfer(dropped, kArrayElementFieldName);
      }
    }
  }
  if constexpr (sizeof(T) == 1) reader.Align();
}

// The data-image form of an array that never takes the image: two words,
// then the image is cleared and the array keeps its contents.
template <class Reader>
bool SkipDataImageForm(Reader& reader) {
  if (reader.Stream().ActiveImage() == nullptr) return false;
  uint32_t count = 0;
  uint32_t offset = 0;
  reader.ReadNumber(count);
  reader.ReadNumber(offset);
  reader.Stream().ClearDataImage();
  return true;
}

}  // namespace rig_detail

// The transfer of a BlobArray field (a vector in layouts).
template <class T>
struct BlobArrayView {
  static constexpr const char* kStoredTypeName = kVectorTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 4;

  BlobArray<T>* array;
  bool zeroFill = false;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    if constexpr (TransferFunction::kIsNamedReading) {
      uint32_t count = 0;
      if (!transfer.BeginArray(kArrayFieldName, kArrayTypeName, count)) return;
      array->Allocate(ArchiveRigAllocator(transfer), count, zeroFill);
      for (uint32_t i = 0; i < array->count && !transfer.IsBudgetExhausted(); ++i) {
        transfer.Transfer((*array)[i], kArrayElementFieldName);
      }
      transfer.EndArray();
    } else if constexpr (TransferFunction::kIsReading) {
      if (rig_detail::SkipDataImageForm(transfer)) return;
      uint32_t count = 0;
      transfer.ReadNumber(count);
      if (!transfer.Stream().CheckCount(count, MinimumStoredBytes<T, TransferFunction>())) count = 0;
      array->Allocate(ArchiveRigAllocator(transfer), count, zeroFill);
      rig_detail::ReadElements(transfer, array->Data(), count);
    } else if constexpr (TransferFunction::kIsWriting) {
      uint32_t count = array->Empty() ? 0 : array->count;
      transfer.Transfer(count, kArraySizeFieldName);
      for (uint32_t i = 0; i < count; ++i) transfer.Transfer((*array)[i], kArrayElementFieldName);
      if constexpr (sizeof(T) == 1) transfer.Align();
    } else if constexpr (TransferFunction::kIsBuildingLayout) {
      transfer.BeginArray(kArrayFieldName, kArrayTypeName, nullptr, kMetaPlain);
      T element{};
      transfer.Transfer(element, kArrayElementFieldName);
      transfer.EndArray();
      if constexpr (sizeof(T) == 1) transfer.Align();
    }
    // Remapping: rig data holds no object references.
  }
};

// A relocatable pointer to one record, stored as the record inline.
template <class T>
struct RigRecordPointer {
  static constexpr const char* kStoredTypeName = T::kStoredTypeName;

  OffsetPointer<T>* pointer;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    T* target = pointer->Get();
    if constexpr (TransferFunction::kIsReading) {
      if (target == nullptr) {
        target = AllocateRigRecord<T>(ArchiveRigAllocator(transfer));
        pointer->Set(target);
      }
    }
    if (target != nullptr) {
      target->Transfer(transfer);
    } else if constexpr (!TransferFunction::kIsRemapping) {
      // Nothing allocated: the default record keeps the stream in step.
      T standIn{};
      standIn.Transfer(transfer);
    }
  }
};

// A blob array of pointers, each to a record of its own.
template <class T>
struct RigPointerArray {
  uint32_t count = 0;
  OffsetPointer<OffsetPointer<T>> elements;

  T* At(uint32_t index) const { return elements.Get() != nullptr ? elements.Get()[index].Get() : nullptr; }
};

template <class T>
struct RigPointerArrayView {
  static constexpr const char* kStoredTypeName = kVectorTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 4;

  RigPointerArray<T>* array;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    if constexpr (TransferFunction::kIsNamedReading) {
      uint32_t count = 0;
      if (!transfer.BeginArray(kArrayFieldName, kArrayTypeName, count)) return;
      AllocatePointers(ArchiveRigAllocator(transfer), count);
      for (uint32_t i = 0; i < array->count && !transfer.IsBudgetExhausted(); ++i) {
        RigRecordPointer<T> element{&array->elements.Get()[i]};
        transfer.Transfer(element, kArrayElementFieldName);
      }
      transfer.EndArray();
    } else if constexpr (TransferFunction::kIsReading) {
      if (rig_detail::SkipDataImageForm(transfer)) return;
      uint32_t count = 0;
      transfer.ReadNumber(count);
      if (!transfer.Stream().CheckCount(count, MinimumStoredBytes<T, TransferFunction>())) count = 0;
      AllocatePointers(ArchiveRigAllocator(transfer), count);
      for (uint32_t i = 0; i < count; ++i) {
        if (array->count != 0) {
          RigRecordPointer<T> element{&array->elements.Get()[i]};
          element.Transfer(transfer);
        } else {
          T dropped{};
          dropped.Transfer(transfer);
        }
      }
    } else if constexpr (TransferFunction::kIsWriting) {
      uint32_t count = array->elements.IsNull() ? 0 : array->count;
      transfer.Transfer(count, kArraySizeFieldName);
      for (uint32_t i = 0; i < count; ++i) {
        RigRecordPointer<T> element{&array->elements.Get()[i]};
        element.Transfer(transfer);
      }
    } else if constexpr (TransferFunction::kIsBuildingLayout) {
      transfer.BeginArray(kArrayFieldName, kArrayTypeName, nullptr, kMetaPlain);
      OffsetPointer<T> none;
      RigRecordPointer<T> element{&none};
      transfer.Transfer(element, kArrayElementFieldName);
      transfer.EndArray();
    }
  }

 private:
  // Every element starts null; records are allocated as they are read.
  void AllocatePointers(RigAllocator* allocator, uint32_t count) {
    array->count = count;
    array->elements.Set(nullptr);
    if (count == 0 || allocator == nullptr) {
      array->count = 0;
      return;
    }
    const uint64_t bytes = uint64_t{count} * sizeof(OffsetPointer<T>);
    allocator->RecordAllocation(static_cast<size_t>(bytes), count, alignof(OffsetPointer<T>), "RigPointer");
    void* memory = bytes <= (uint64_t{1} << 31) ? allocator->Allocate(static_cast<size_t>(bytes), 8) : nullptr;
    if (memory == nullptr) {
      array->count = 0;
      return;
    }
    auto* typed = static_cast<OffsetPointer<T>*>(memory);
    for (uint32_t i = 0; i < count; ++i) new (typed + i) OffsetPointer<T>();
    array->elements.Set(typed);
  }
};

}  // namespace orrery
