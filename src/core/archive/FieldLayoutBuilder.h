// Builds the field layout of a class by running its transfer walk: every
// field handed over becomes a FieldLayoutNode with its type name, fixed byte
// size, version and meta flags, and every Align call marks the field before
// it (so that named reading steps over stored bytes exactly as the binary
// readers do).
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/archive/ArchiveFlags.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/archive/TransferTraits.h"

namespace orrery {

class FieldLayoutBuilder final {
 public:
  static constexpr bool kIsReading = false;
  static constexpr bool kIsWriting = false;
  static constexpr bool kIsRemapping = false;
  static constexpr bool kIsBuildingLayout = true;
  static constexpr bool kIsNamedReading = false;
  static constexpr bool kIsSwapped = false;

  // The root is filled by the first BeginField. Fields whose address lies in
  // [objectBase, objectBase + objectSize) record their byte offset.
  FieldLayoutBuilder(FieldLayoutNode& root, uint32_t flags, const void* objectBase, uint32_t objectSize);
  FieldLayoutBuilder(const FieldLayoutBuilder&) = delete;
  FieldLayoutBuilder& operator=(const FieldLayoutBuilder&) = delete;

  uint32_t GetFlags() const { return flags_; }
  void* GetUserData() const { return nullptr; }

  // Opens a field node (a child of the current node, or the root) and returns
  // its byte offset inside the object, -1 when it lies outside.
  int32_t BeginField(const char* fieldName, const char* typeName, const void* fieldAddress, uint32_t metaFlags);
  // Closes the current node; returns the new current node (null once the
  // root is closed).
  FieldLayoutNode* EndField();
  // Opens an array node with its size field; the caller declares one element
  // and closes with EndArray.
  void BeginArray(const char* fieldName, const char* typeName, const void* sizeAddress, uint32_t metaFlags);
  void EndArray();
  void SetVersion(int32_t version);
  void Align();
  // Adds meta flags to the node being built (records that mark themselves).
  void AddCurrentMetaFlags(uint32_t metaFlags);
  FieldLayoutNode* CurrentNode() { return current_; }
  FieldLayoutNode& Root() { return root_; }

  // Raw byte blocks are declared once, by TransferRawBytes; the count call
  // declares nothing.
  void TransferRawByteCount(uint32_t& count, const char* name = kRawBytesFieldName) {
    (void)count;
    (void)name;
  }
  // The caller's meta flags go on the block's array node and its element.
  void TransferRawBytes(uint32_t count, void* buffer, const char* name = kRawBytesFieldName,
                        uint32_t metaFlags = 0);

  // A reference declared under the type name of the class it names (the
  // reference prefix, the class name, the suffix); readers take any
  // reference type name for it.
  void TransferReferenceAs(ObjectRef& value, const char* name, const char* typeName, uint32_t metaFlags = 0) {
    BeginField(name, typeName, &value, metaFlags);
    BeginField(kReferenceFileIndexFieldName, kInt32TypeName, &value, kMetaPlain);
    current_->byteSize = 4;
    EndField();
    BeginField(kReferenceLocalIdFieldName, kInt32TypeName, nullptr, kMetaPlain);
    current_->byteSize = 4;
    EndField();
    EndField();
  }

  template <class T>
  void Transfer(T& value, const char* name, uint32_t metaFlags = 0) {
    constexpr TransferCategory category = CategoryOf<T, FieldLayoutBuilder>();
    if constexpr (category == TransferCategory::kPrimitive || category == TransferCategory::kEnum) {
      BeginField(name, StoredTypeNameOf<T, FieldLayoutBuilder>(), &value, metaFlags);
      current_->byteSize = static_cast<int32_t>(sizeof(T));
      EndField();
    } else if constexpr (category == TransferCategory::kString) {
      BeginField(name, kStringTypeName, &value, metaFlags);
      BeginArray(kArrayFieldName, kArrayTypeName, nullptr, kMetaPlain);
      BeginField(kArrayElementFieldName, kCharTypeName, nullptr, 0);
      current_->byteSize = 1;
      EndField();
      EndArray();
      Align();
      EndField();
    } else if constexpr (category == TransferCategory::kVector) {
      using Element = ContainerElement<T>;
      BeginField(name, StoredTypeNameOf<T, FieldLayoutBuilder>(), &value, metaFlags);
      DeclareElements<Element>();
      EndField();
    } else if constexpr (category == TransferCategory::kStaticArray) {
      using Element = typename StaticArrayTraits<T>::Element;
      BeginField(name, kStaticArrayTypeName, &value, metaFlags);
      DeclareElements<Element>();
      EndField();
    } else if constexpr (category == TransferCategory::kObjectRef ||
                         category == TransferCategory::kCachedObjectRef) {
      BeginField(name, kObjectRefTypeName, &value, metaFlags);
      BeginField(kReferenceFileIndexFieldName, kInt32TypeName, &value, kMetaPlain);
      current_->byteSize = 4;
      EndField();
      BeginField(kReferenceLocalIdFieldName, kInt32TypeName, nullptr, kMetaPlain);
      current_->byteSize = 4;
      EndField();
      EndField();
    } else if constexpr (category == TransferCategory::kRecord) {
      BeginField(name, StoredTypeNameOf<T, FieldLayoutBuilder>(), &value, metaFlags);
      value.Transfer(*this);
      EndField();
    } else {
      static_assert(kDependentFalse<T>, "this type cannot be transferred");
    }
  }

 private:
  // The array node of a container: its size field, one element, and the
  // align point after byte elements.
  template <class Element>
  void DeclareElements() {
    BeginArray(kArrayFieldName, kArrayTypeName, nullptr, kMetaPlain);
    Element element{};
    Transfer(element, kArrayElementFieldName, 0);
    EndArray();
    if constexpr (sizeof(Element) == 1 && std::is_arithmetic_v<Element>) Align();
  }

  FieldLayoutNode& root_;
  FieldLayoutNode* current_ = nullptr;
  // Stands in for a node that could not be allocated, so the walk goes on.
  FieldLayoutNode scratch_;
  uint32_t flags_;
  const uint8_t* objectBase_;
  uint32_t objectSize_;
  int32_t nextFieldIndex_ = 0;
};

// The layout of a record or object under the root field name and the given
// type name (tests and tools; objects go through BuildObjectFieldLayout).
template <class T>
void BuildFieldLayoutOf(T& value, const char* typeName, FieldLayoutNode& root, uint32_t flags) {
  root.Reset();
  FieldLayoutBuilder builder(root, flags, &value, static_cast<uint32_t>(sizeof(T)));
  builder.BeginField(kRootFieldName, typeName, &value, 0);
  value.Transfer(builder);
  builder.EndField();
}

}  // namespace orrery
