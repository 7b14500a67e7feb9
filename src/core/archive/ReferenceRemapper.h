// Visits only the object references of an object: each reference's id is
// passed, with the meta flags of the fields around it, to a functor, whose
// result is stored back when write-back is on. Serves dependency
// collection, object cloning and the scan for unused objects.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/CoreTypes.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ReferenceAccess.h"
#include "core/archive/TransferTraits.h"

namespace orrery {

class ReferenceRemapFunctor {
 public:
  // Maps one referenced id (0 for a null reference) under the current flags.
  virtual InstanceId Remap(InstanceId id, uint32_t flags) = 0;

 protected:
  virtual ~ReferenceRemapFunctor() = default;
};

class ReferenceRemapper final {
 public:
  static constexpr bool kIsReading = false;
  static constexpr bool kIsWriting = false;
  static constexpr bool kIsRemapping = true;
  static constexpr bool kIsBuildingLayout = false;
  static constexpr bool kIsNamedReading = false;
  static constexpr bool kIsSwapped = false;

  // Flag stack [0], current flags 0, no functor (set one before the visit; a
  // visit without one maps every id to itself).
  ReferenceRemapper(uint32_t archiveFlags, bool writeBack);
  ReferenceRemapper(const ReferenceRemapper&) = delete;
  ReferenceRemapper& operator=(const ReferenceRemapper&) = delete;

  void SetFunctor(ReferenceRemapFunctor* functor) { functor_ = functor; }
  ReferenceRemapFunctor* GetFunctor() const { return functor_; }
  bool IsWritingBack() const { return writeBack_; }

  uint32_t GetFlags() const { return archiveFlags_; }
  void* GetUserData() const { return userData_; }
  void SetUserData(void* userData) { userData_ = userData; }

  // Pushes (top | extra).
  void PushFlags(uint32_t extra);
  // Drops the top entry; the bottom entry stays.
  void PopFlags();
  // top |= extra.
  void AddFlags(uint32_t extra);
  uint32_t GetCurrentFlags() const { return currentFlags_; }
  size_t FlagDepth() const { return flagStack_.size(); }

  // One reference: the functor's result (stored when writing back).
  InstanceId RemapId(InstanceId id, uint32_t metaFlags);

  void Align() {}
  void SetVersion(int32_t version) { (void)version; }
  void AddCurrentMetaFlags(uint32_t metaFlags) { (void)metaFlags; }
  void TransferRawByteCount(uint32_t& count, const char* name = kRawBytesFieldName) {
    (void)count;
    (void)name;
  }
  void TransferRawBytes(uint32_t count, void* buffer, const char* name = kRawBytesFieldName,
                        uint32_t metaFlags = 0) {
    (void)metaFlags;
    (void)count;
    (void)buffer;
    (void)name;
  }

  template <class T>
  void Transfer(T& value, const char* name, uint32_t metaFlags = 0) {
    (void)name;
    constexpr TransferCategory category = CategoryOf<T, ReferenceRemapper>();
    if constexpr (category == TransferCategory::kObjectRef) {
      const InstanceId result = RemapId(value.instanceId, metaFlags);
      if (writeBack_) value.instanceId = result;
    } else if constexpr (category == TransferCategory::kCachedObjectRef) {
      const InstanceId result = RemapId(CachedObjectRefId(value), metaFlags);
      if (writeBack_) StoreCachedObjectRefId(value, result);
    } else if constexpr (category == TransferCategory::kVector) {
      using Element = ContainerElement<T>;
      if constexpr (MayHoldReferences<Element>()) {
        PushFlags(metaFlags);
        for (size_t i = 0, count = ContainerSize(value); i < count; ++i) {
          Transfer(value[static_cast<uint32_t>(i)], kArrayElementFieldName);
        }
        PopFlags();
      }
    } else if constexpr (category == TransferCategory::kStaticArray) {
      using Element = typename StaticArrayTraits<T>::Element;
      if constexpr (MayHoldReferences<Element>()) {
        PushFlags(metaFlags);
        for (size_t i = 0; i < StaticArrayTraits<T>::kCount; ++i) Transfer(value[i], kArrayElementFieldName);
        PopFlags();
      }
    } else if constexpr (category == TransferCategory::kRecord) {
      PushFlags(metaFlags);
      value.Transfer(*this);
      PopFlags();
    } else if constexpr (category == TransferCategory::kUnsupported) {
      static_assert(kDependentFalse<T>, "this type cannot be transferred");
    }
    // Primitives, enums and strings hold no references.
  }

 private:
  template <class T>
  static constexpr bool MayHoldReferences() {
    constexpr TransferCategory category = CategoryOf<T, ReferenceRemapper>();
    return category == TransferCategory::kObjectRef || category == TransferCategory::kCachedObjectRef ||
           category == TransferCategory::kVector || category == TransferCategory::kStaticArray ||
           category == TransferCategory::kRecord;
  }

  ReferenceRemapFunctor* functor_ = nullptr;
  std::vector<uint32_t> flagStack_;
  uint32_t currentFlags_ = 0;
  uint32_t archiveFlags_;
  bool writeBack_;
  void* userData_ = nullptr;
};

}  // namespace orrery
