/*
 * Grows a tree of field nodes from nested begin and end calls, with current_ marking the innermost
 * open node. BeginField moves down and passes meta flags to the child; EndField moves up and folds
 * the child's size and align mark into its parent. Each BeginField therefore needs its EndField,
 * and a size has to be set while its node is still open.
 */
#include "core/archive/FieldLayoutBuilder.h"

namespace orrery {

FieldLayoutBuilder::FieldLayoutBuilder(FieldLayoutNode& root, uint32_t flags, const void* objectBase,
                                       uint32_t objectSize)
    : root_(root), flags_(flags), objectBase_(static_cast<const uint8_t*>(objectBase)), objectSize_(objectSize) {}

int32_t FieldLayoutBuilder::BeginField(const char* fieldName, const char* typeName, const void* fieldAddress,
                                       uint32_t metaFlags) {
  FieldLayoutNode* node = nullptr;
  if (current_ != nullptr) {
    node = current_->AddChild();
    if (node == nullptr) node = &scratch_;  // out of memory: the field is built and dropped
    // Children inherit the parent's flags except the contains-align mark, which travels upward in
    // EndField.
    node->metaFlags = metaFlags | (current_->metaFlags & ~kMetaContainsAlign);
    if (node == &scratch_ && current_ != &scratch_) node->parent = current_;
  } else {
    node = &root_;
    node->parent = nullptr;
    node->metaFlags = metaFlags;
  }
  node->typeName = typeName;
  node->fieldName = fieldName;
  node->byteSize = 0;
  // A skipped field does not use up a number: if the third of four fields is unnumbered, the
  // indices run 0, 1, -1, 2.
  if ((node->metaFlags & kMetaUnnumbered) != 0 && (flags_ & kArchiveSkipUnnumbered) != 0) {
    node->fieldIndex = -1;
  } else {
    node->fieldIndex = nextFieldIndex_++;
  }
  int32_t offset = -1;
  if (fieldAddress != nullptr && objectBase_ != nullptr) {
    const uint8_t* address = static_cast<const uint8_t*>(fieldAddress);
    if (address >= objectBase_ && address < objectBase_ + objectSize_) {
      offset = static_cast<int32_t>(address - objectBase_);
    }
  }
  node->byteOffset = offset;
  node->fieldAddress = fieldAddress;
  current_ = node;
  return offset;
}

FieldLayoutNode* FieldLayoutBuilder::EndField() {
  FieldLayoutNode* child = current_;
  if (child == nullptr) return nullptr;
  FieldLayoutNode* parent = child->parent;
  current_ = parent;
  if (parent != nullptr) {
    // A size of -1 means variable and spreads to every enclosing node. Two 4-byte fields make a
    // parent of 8; adding an array turns it into -1.
    if (child->byteSize == -1 || parent->byteSize == -1) {
      parent->byteSize = -1;
    } else {
      parent->byteSize += child->byteSize;
    }
    if ((child->metaFlags & kMetaContainsAlign) != 0) parent->metaFlags |= kMetaContainsAlign;
  }
  if (child == &scratch_) scratch_.Reset();
  return parent;
}

void FieldLayoutBuilder::BeginArray(const char* fieldName, const char* typeName, const void* sizeAddress,
                                    uint32_t metaFlags) {
  BeginField(fieldName, typeName, nullptr, metaFlags);
  current_->isArray = 1;
  BeginField(kArraySizeFieldName, kInt32TypeName, sizeAddress, 0);
  current_->byteSize = 4;
  EndField();
}

void FieldLayoutBuilder::EndArray() {
  if (current_ == nullptr) return;
  // Overrides the sum gathered from the size field and the one declared element, which says
  // nothing about the real length.
  current_->byteSize = -1;
  EndField();
}

void FieldLayoutBuilder::SetVersion(int32_t version) {
  if (current_ != nullptr) current_->version = version;
}

void FieldLayoutBuilder::Align() {
  if (current_ == nullptr) return;
  // The mark goes on the latest closed child, so Align has to follow that field's EndField.
  FieldLayoutNode* last = current_->LastChild();
  if (last == nullptr) return;
  last->metaFlags |= kMetaAlignAfter;
  current_->metaFlags |= kMetaContainsAlign;
}

void FieldLayoutBuilder::AddCurrentMetaFlags(uint32_t metaFlags) {
  if (current_ != nullptr) current_->metaFlags |= metaFlags;
}

void FieldLayoutBuilder::TransferRawBytes(uint32_t count, void* buffer, const char* name, uint32_t metaFlags) {
  (void)count;
  BeginArray(name, kRawBytesTypeName, nullptr, metaFlags);
  BeginField(kArrayElementFieldName, kUInt8TypeName, buffer, metaFlags);
  current_->byteSize = 1;
  EndField();
  // Closed by hand with the same steps as EndArray; the Align after it then marks the whole block,
  // not its element.
  current_->byteSize = -1;
  EndField();
  Align();
}

}  // namespace orrery
