// Reads an object whose stored layout differs from the layout its class
// declares today: the class's walk asks for each field by name and expected
// type; the reader finds it in the stored layout, works out where its bytes
// lie, and reads them directly, converts them through a registered
// converter, or leaves the field at the default that Reset gave it.
//
// Everything here comes from a file: stored layouts and counts are checked
// before they size an allocation or drive a loop, and the total work of one
// reader is bounded by a budget proportional to the object's stored size.
#pragma once

#include <algorithm>

#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/archive/ArchiveFlags.h"
#include "core/archive/ArchiveReadStream.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ReferenceAccess.h"
#include "core/archive/TransferTraits.h"

namespace orrery {

// The equivalent type-name pairs RegisterPrimitiveConverters registers.
inline constexpr size_t kEquivalentTypeNamePairCount = 26;

class NamedFieldReader;

// Reads the current field in its stored type and writes it to `destination`
// in the expected type.
using StoredValueConverter = bool (*)(void* destination, NamedFieldReader& reader);

struct NamedFieldFrame {
  const FieldLayoutNode* storedNode = nullptr;
  std::string_view expectedType;
  uint32_t bytePosition = 0;
  int32_t expectedVersion = 1;
  // Where the last search among this node's children ended.
  uint32_t cachedChildPosition = 0;
  uint32_t cachedChildIndex = 0;
};

struct NamedArrayPosition {
  int32_t nextIndex = 0;
  // The last element located by stepping (variable-size elements), so that
  // reading elements in order never rescans the array.
  int32_t cachedElementIndex = 2147483647;
  uint32_t cachedElementPosition = 0;
};

namespace named_field_detail {

// The reader's stacks of open fields and arrays: a reader is made for every
// object read by name, and most objects nest only a few fields deep, so the
// first kInline entries live in the reader itself (making and dropping a
// reader takes nothing from the heap); deeper ones go to a deque made when
// first needed. An entry stays where it is while it is on the stack (the
// reader keeps pointers to the top ones).
template <class T, size_t kInline>
class OpenFieldStack {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "entries are copied in and dropped without destructors");

 public:
  OpenFieldStack() = default;
  OpenFieldStack(const OpenFieldStack&) = delete;
  OpenFieldStack& operator=(const OpenFieldStack&) = delete;

  bool empty() const { return size_ == 0; }
  void clear() {
    size_ = 0;
    if (deeper_ != nullptr) deeper_->clear();
  }
  void push_back(const T& entry) {
    if (size_ < kInline) {
      new (&slots_[size_ * sizeof(T)]) T(entry);
    } else {
      if (deeper_ == nullptr) deeper_ = std::make_unique<std::deque<T>>();
      deeper_->push_back(entry);
    }
    ++size_;
  }
  void pop_back() {
    if (size_ == 0) return;
    --size_;
    if (size_ >= kInline) deeper_->pop_back();
  }
  T& back() { return size_ <= kInline ? *Slot(size_ - 1) : deeper_->back(); }

 private:
  T* Slot(size_t index) { return std::launder(reinterpret_cast<T*>(&slots_[index * sizeof(T)])); }

  alignas(T) unsigned char slots_[kInline * sizeof(T)];
  size_t size_ = 0;
  std::unique_ptr<std::deque<T>> deeper_;
};

}  // namespace named_field_detail

class NamedFieldReader final {
 public:
  static constexpr bool kIsReading = true;
  static constexpr bool kIsWriting = false;
  static constexpr bool kIsRemapping = false;
  static constexpr bool kIsBuildingLayout = false;
  static constexpr bool kIsNamedReading = true;
  static constexpr bool kIsSwapped = false;

  // BeginField results.
  static constexpr int32_t kFieldAbsent = 0;
  static constexpr int32_t kFieldVariableSize = 1;
  static constexpr int32_t kFieldFixedSize = 2;
  static constexpr int32_t kFieldConverted = -1;

  NamedFieldReader() = default;
  NamedFieldReader(const NamedFieldReader&) = delete;
  NamedFieldReader& operator=(const NamedFieldReader&) = delete;

  // The stored layout of the object's class (may be null: nothing is found)
  // and where its bytes lie; then Open the stream over that window.
  void Init(const FieldLayoutNode* storedRoot, uint32_t dataStart, uint32_t dataSize, uint32_t flags);
  void Open(ArchivePageSource& source);
  // Work: every node stepped over and every name compared costs one step.
  // Init grants a budget in proportion to the object's bytes; the owner of
  // several reads (an object-store file) may lower it to what its own budget
  // has left and take back what the read did not use.
  static uint64_t BudgetForBytes(uint64_t bytes);
  void LimitBudget(uint64_t steps) { budget_ = std::min(budget_, steps); }
  uint64_t RemainingBudget() const { return budget_; }
  bool IsBudgetExhausted() const { return budgetExhausted_; }
  uint32_t Close() { return stream_.Close(); }
  // A reader over the outer reader's current field: that node is its root,
  // its data runs from the field's position to the end of the outer data.
  void ConstructSubReader(NamedFieldReader& outer);
  ArchiveReadStream& Stream() { return stream_; }

  uint32_t GetFlags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  void* GetUserData() const { return userData_; }
  void SetUserData(void* userData) { userData_ = userData; }

  // See the result constants. For every non-zero result the caller calls
  // EndField. `converter` (may be null) receives the converter for -1, null
  // when none is registered.
  int32_t BeginField(const char* name, const char* expectedType, StoredValueConverter* converter);
  void EndField();
  // Whether the current field's children, from the first one named as
  // `expected`'s first child after where the last search ended, are stored
  // exactly as `expected`'s children are (the same names, types, byte
  // sizes, versions, array marks and alignment, in the same order; children
  // after them may follow): then every field a walk in `expected`'s order
  // asks for is found where that order puts it, and a reader of that order
  // can read from `start` directly, without a search per field, and stop
  // after expected's last child (`end` is the end of the field's data).
  // The children stepped over and the nodes compared are paid from the
  // budget.
  bool FindChildrenStoredAs(const std::shared_ptr<const FieldLayoutNode>& expected, uint32_t& start,
                            uint32_t& end);
  // When FindChildrenStoredAs finds the current field's children not stored
  // as `expected`'s (a field added, retired or moved among the first ones):
  // the longest run of expected's last children stored alike (compared as
  // FindChildrenStoredAs compares) at consecutive stored children. True with
  // the index among expected's children of the run's first (0: all of them,
  // found elsewhere than a search by name looks) and the stored child
  // holding it; false when not even expected's last child is stored so.
  // Kept in the layout match, so that the search is made once for the
  // objects of one stored layout.
  bool FindTailStoredAs(const std::shared_ptr<const FieldLayoutNode>& expected, size_t& firstExpected,
                        size_t& firstStored);
  // Where the run FindTailStoredAs found can be read from in expected's
  // order: true when a search by name for `name` (the run's first field,
  // from where the last search ended, as BeginField searches) finds the
  // stored child `storedChild`, with `start` its position and `end` the
  // end of the field's data. The stepping is paid from the budget.
  bool LocateStoredChild(const char* name, size_t storedChild, uint32_t& start, uint32_t& end);
  // The comparisons kept for the stored layout this reader follows (none:
  // every call compares); Init forgets it.
  void SetLayoutMatch(StoredLayoutMatch* match) { layoutMatch_ = match; }
  // Opens an array node: reads its count (checked against the bytes that
  // remain) and pushes an element position. False when absent.
  bool BeginArray(const char* name, const char* expectedType, uint32_t& count);
  void EndArray();

  // Direct reads at the current field's position, byte-swapped under 0x200.
  template <class T>
  T ReadAt(uint32_t position) {
    T value{};
    stream_.Seek(position);
    stream_.ReadValue(value);
    if ((flags_ & kArchiveSwapped) != 0) ByteSwapInPlace(value);
    return value;
  }
  int16_t ReadInt16At() { return ReadAt<int16_t>(CurrentPosition()); }
  int32_t ReadInt32At() { return ReadAt<int32_t>(CurrentPosition()); }
  int64_t ReadInt64At() { return ReadAt<int64_t>(CurrentPosition()); }
  float ReadFloatAt() { return ReadAt<float>(CurrentPosition()); }
  double ReadDoubleAt() { return ReadAt<double>(CurrentPosition()); }
  uint8_t ReadByteAt() { return ReadAt<uint8_t>(CurrentPosition()); }
  // A named 1-byte field, direct or converted.
  void TransferByteField(void* destination, const char* name, const char* expectedType);

  // The current frame (null before the root field is begun) and its data.
  const NamedFieldFrame* CurrentFrame() const { return current_; }
  const FieldLayoutNode* CurrentNode() const { return current_ != nullptr ? current_->storedNode : nullptr; }
  uint32_t CurrentPosition() const { return current_ != nullptr ? current_->bytePosition : dataStart_; }

  // Version queries on the current frame.
  void SetCurrentVersion(int32_t version);
  bool StoredVersionIsCurrent() const;
  bool StoredVersionEquals(int32_t version) const;
  bool StoredVersionAtMost(int32_t version) const;
  void SetCurrentExpectedType(std::string_view typeName);

  // The common transfer surface.
  void Align() {}
  void SetVersion(int32_t version) { SetCurrentVersion(version); }
  void AddCurrentMetaFlags(uint32_t metaFlags) { (void)metaFlags; }
  // The count of the named raw block, 0 when absent (or damaged).
  void TransferRawByteCount(uint32_t& count, const char* name = kRawBytesFieldName);
  // Copies up to `count` bytes of the block whose count was read last.
  void TransferRawBytes(uint32_t count, void* buffer, const char* name = kRawBytesFieldName,
                        uint32_t metaFlags = 0);

  template <class T>
  void Transfer(T& value, const char* name, uint32_t metaFlags = 0) {
    (void)metaFlags;
    constexpr TransferCategory category = CategoryOf<T, NamedFieldReader>();
    if constexpr (category == TransferCategory::kPrimitive) {
      TransferPrimitive(value, name);
    } else if constexpr (category == TransferCategory::kEnum) {
      std::underlying_type_t<T> number = static_cast<std::underlying_type_t<T>>(value);
      TransferPrimitive(number, name);
      value = static_cast<T>(number);
    } else if constexpr (category == TransferCategory::kString) {
      TransferString(value, name);
    } else if constexpr (category == TransferCategory::kVector) {
      TransferVector(value, name, StoredTypeNameOf<T, NamedFieldReader>());
    } else if constexpr (category == TransferCategory::kStaticArray) {
      TransferStaticArray(value, name);
    } else if constexpr (category == TransferCategory::kObjectRef) {
      InstanceId id = value.instanceId;
      if (TransferReference(id, name)) value.instanceId = id;
    } else if constexpr (category == TransferCategory::kCachedObjectRef) {
      InstanceId id = 0;
      if (TransferReference(id, name)) StoreCachedObjectRefId(value, id);
    } else if constexpr (category == TransferCategory::kRecord) {
      const int32_t result = BeginField(name, StoredTypeNameOf<T, NamedFieldReader>(), nullptr);
      if (result > 0) value.Transfer(*this);
      if (result != kFieldAbsent) EndField();
    } else {
      static_assert(kDependentFalse<T>, "this type cannot be transferred");
    }
  }

  // Start-up tables (written once during start-up, read-only afterwards).
  static void RegisterFieldNameAlias(std::string_view typeName, std::string_view formerName,
                                     std::string_view currentName);
  static void RegisterEquivalentTypeNames(std::string_view storedType, std::string_view expectedType);
  static bool AreTypeNamesEquivalent(std::string_view storedType, std::string_view expectedType);
  static void RegisterConverter(std::string_view storedType, std::string_view expectedType,
                                StoredValueConverter converter);
  static StoredValueConverter FindConverter(std::string_view storedType, std::string_view expectedType);
  // The former names registered for (containing type, current name), or null.
  static const std::vector<LabeledString>* FindFormerFieldNames(std::string_view typeName,
                                                                std::string_view currentName);
  // The equivalent pairs and the converters between the primitive types; runs
  // once (later calls do nothing).
  static void RegisterPrimitiveConverters();

 private:
  template <class T>
  void TransferPrimitive(T& value, const char* name) {
    StoredValueConverter converter = nullptr;
    const int32_t result = BeginField(name, PrimitiveTypeName<T>(), &converter);
    if (result > 0) {
      if constexpr (std::is_same_v<T, bool>) {
        value = ReadAt<uint8_t>(current_->bytePosition) != 0;
      } else {
        value = ReadAt<T>(current_->bytePosition);
      }
    } else if (result < 0 && converter != nullptr) {
      converter(&value, *this);
    }
    if (result != kFieldAbsent) EndField();
  }

  void TransferString(LabeledString& value, const char* name);
  bool TransferReference(InstanceId& id, const char* name);

  // Opens the array node below an open container field and probes its
  // element: true with count and the probe result (2 with the element's
  // stored byte size when the elements can be read by index directly).
  bool BeginContainerElements(const char* elementType, uint32_t& count, int32_t& probe, int32_t& elementBytes);
  // Reads `count` numbers of `elementBytes` each starting at the first
  // element's position (after a successful probe).
  void ReadElementsDirect(void* destination, uint32_t count, uint32_t elementBytes);

  template <class Container>
  void TransferVector(Container& container, const char* name, const char* typeName) {
    using Element = ContainerElement<Container>;
    const int32_t result = BeginField(name, typeName, nullptr);
    if (result == kFieldAbsent) return;
    uint32_t count = 0;
    int32_t probe = 0;
    int32_t elementBytes = 0;
    if (BeginContainerElements(StoredTypeNameOf<Element, NamedFieldReader>(), count, probe, elementBytes)) {
      if (!ContainerResize(container, count)) count = 0;
      constexpr bool kPlainNumber = std::is_arithmetic_v<Element> && !std::is_same_v<Element, bool>;
      bool done = false;
      if constexpr (kPlainNumber && ContiguousContainer<Container>) {
        if (probe == kFieldFixedSize && elementBytes == static_cast<int32_t>(sizeof(Element))) {
          ReadElementsDirect(ContainerData(container), count, sizeof(Element));
          if constexpr (sizeof(Element) > 1) {
            if ((flags_ & kArchiveSwapped) != 0) {
              for (uint32_t i = 0; i < count; ++i) ByteSwapInPlace(container[i]);
            }
          }
          done = true;
        }
      }
      if (!done) {
        for (uint32_t i = 0; i < count && !budgetExhausted_; ++i) {
          if constexpr (std::is_same_v<Element, bool>) {  // std::vector<bool> hands out proxies
            bool element = container[i];
            Transfer(element, kArrayElementFieldName);
            container[i] = element;
          } else {
            Transfer(container[i], kArrayElementFieldName);
          }
        }
      }
      EndArray();
    }
    EndField();
  }

  template <class Array>
  void TransferStaticArray(Array& array, const char* name) {
    using Element = typename StaticArrayTraits<Array>::Element;
    constexpr uint32_t kCount = static_cast<uint32_t>(StaticArrayTraits<Array>::kCount);
    const int32_t result = BeginField(name, kStaticArrayTypeName, nullptr);
    if (result == kFieldAbsent) return;
    uint32_t count = 0;
    int32_t probe = 0;
    int32_t elementBytes = 0;
    if (BeginContainerElements(StoredTypeNameOf<Element, NamedFieldReader>(), count, probe, elementBytes)) {
      if (count > kCount) count = kCount;
      for (uint32_t i = 0; i < count && !budgetExhausted_; ++i) Transfer(array[i], kArrayElementFieldName);
      EndArray();
    }
    EndField();
  }

  // Whether the stored node's children from `first` on and everything below
  // them are stored as `expected`'s children are (see FindChildrenStoredAs);
  // one step per pair of nodes compared.
  bool StoredAlike(const FieldLayoutNode& stored, const FieldLayoutNode& expected, size_t first);
  // Pairs of (stored, expected) nodes, compared with everything below them.
  using NodePairs = std::vector<std::pair<const FieldLayoutNode*, const FieldLayoutNode*>>;
  bool PairsStoredAlike(NodePairs& pending);
  // The search BeginField makes among the current node's children for
  // `name`: the child found (the child count when none) and the child and
  // position the stepping to it starts from.
  size_t SearchChild(const char* name, size_t& searchedFrom, uint64_t& position);
  // Step over a stored node at position p (advances p).
  void StepOver(const FieldLayoutNode& node, uint64_t& position);
  // Counts work; false once the budget is spent (reported once). In line:
  // the searches pay a step per child compared.
  bool Spend(uint64_t steps) {
    if (budget_ >= steps && !budgetExhausted_) [[likely]] {
      budget_ -= steps;
      return true;
    }
    return SpendPastBudget();
  }
  bool SpendPastBudget();
  uint64_t DataEnd() const { return static_cast<uint64_t>(dataStart_) + dataSize_; }
  uint32_t ReadCountAt(uint64_t position);
  static uint32_t ClampPosition(uint64_t position);

  ArchiveReadStream stream_;
  ArchivePageSource* source_ = nullptr;
  uint32_t dataStart_ = 0;
  uint32_t dataSize_ = 0;
  const FieldLayoutNode* storedRoot_ = nullptr;
  NamedFieldFrame* current_ = nullptr;
  NamedArrayPosition* currentArray_ = nullptr;
  // Open fields and arrays nest a few deep in almost every object.
  static constexpr size_t kInlineFrames = 12;
  static constexpr size_t kInlineArrays = 4;
  named_field_detail::OpenFieldStack<NamedFieldFrame, kInlineFrames> frames_;
  named_field_detail::OpenFieldStack<NamedArrayPosition, kInlineArrays> arrays_;
  StoredLayoutMatch* layoutMatch_ = nullptr;
  uint32_t flags_ = 0;
  void* userData_ = nullptr;
  // Where the probed first element of the array being read lies.
  uint32_t probePosition_ = 0;
  // The raw block whose count was read last.
  uint32_t rawBlockPosition_ = 0;
  uint32_t rawBlockCount_ = 0;
  uint64_t budget_ = 0;
  bool budgetExhausted_ = false;
};

}  // namespace orrery
