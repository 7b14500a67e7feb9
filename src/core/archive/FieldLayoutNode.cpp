/*
 * Keeps a tree of stored-field descriptions in which a node owns its children through raw
 * pointers. Copy construction and assignment both go through CopyTreeFrom, which clones children
 * with the copy constructor and so recurses down the tree; destruction recurses the same way
 * through DeleteChildren. The parent link is not owned and is set where a child is attached.
 * Lookup, comparison and measuring walk the same child lists in stored order.
 */
#include "core/archive/FieldLayoutNode.h"

#include <algorithm>

#include "core/memory/MemoryManager.h"
#include "core/archive/ArchiveFlags.h"

namespace orrery {

FieldLayoutNode::FieldLayoutNode() : typeName(kLabelFieldLayout), fieldName(kLabelFieldLayout) {}

FieldLayoutNode::FieldLayoutNode(const FieldLayoutNode& other)
    : typeName(kLabelFieldLayout), fieldName(kLabelFieldLayout) {
  CopyTreeFrom(other);
  byteOffset = other.byteOffset;
  fieldAddress = other.fieldAddress;
}

FieldLayoutNode& FieldLayoutNode::operator=(const FieldLayoutNode& other) {
  if (this != &other) CopyTreeFrom(other);
  return *this;
}

FieldLayoutNode::~FieldLayoutNode() { DeleteChildren(); }

void FieldLayoutNode::DeleteChildren() {
  for (FieldLayoutNode* child : children_) ORRERY_DELETE(child, kLabelFieldLayout);
  children_.clear();
}

// The old children are deleted before other is read, so other must not lie below this node. Offset
// and address are left out here, which is why the copy constructor sets them itself.
void FieldLayoutNode::CopyTreeFrom(const FieldLayoutNode& other) {
  DeleteChildren();
  typeName = other.typeName;
  fieldName = other.fieldName;
  byteSize = other.byteSize;
  fieldIndex = other.fieldIndex;
  isArray = other.isArray;
  version = other.version;
  metaFlags = other.metaFlags;
  children_.reserve(other.children_.size());
  for (const FieldLayoutNode* source : other.children_) {
    FieldLayoutNode* child = ORRERY_NEW(FieldLayoutNode, kLabelFieldLayout, *source);
    if (child == nullptr) break;
    child->parent = this;
    children_.push_back(child);
  }
}

void FieldLayoutNode::Reset() {
  DeleteChildren();
  typeName.Clear();
  fieldName.Clear();
  byteSize = -1;
  fieldIndex = -1;
  isArray = 0;
  version = 1;
  metaFlags = 0;
  byteOffset = -1;
  fieldAddress = nullptr;
}

FieldLayoutNode* FieldLayoutNode::AddChild() {
  FieldLayoutNode* child = ORRERY_NEW(FieldLayoutNode, kLabelFieldLayout);
  if (child == nullptr) return nullptr;
  child->parent = this;
  children_.push_back(child);
  return child;
}

// For the path "a.b" the first round looks for "a" among this node's children and the second for
// "b" below it. Among children of the same name the first one wins.
const FieldLayoutNode* FieldLayoutNode::FindByPath(std::string_view path) const {
  const FieldLayoutNode* node = this;
  while (true) {
    const size_t dot = path.find('.');
    const std::string_view segment = path.substr(0, dot);
    const FieldLayoutNode* found = nullptr;
    for (const FieldLayoutNode* child : node->children_) {
      if (child->fieldName.View() == segment) {
        found = child;
        break;
      }
    }
    if (found == nullptr) return nullptr;
    node = found;
    if (dot == std::string_view::npos) return node;
    path.remove_prefix(dot + 1);
  }
}

bool operator==(const FieldLayoutNode& a, const FieldLayoutNode& b) {
  // The XOR leaves the meta bits that differ, and the mask then drops those that do not count.
  // Equal child counts are settled here, so the loop below can index both lists with one counter.
  if (a.byteSize != b.byteSize || a.version != b.version ||
      ((a.metaFlags ^ b.metaFlags) & kMetaAlignAfter) != 0 || a.children_.size() != b.children_.size() ||
      a.fieldName != b.fieldName || a.typeName != b.typeName) {
    return false;
  }
  for (size_t i = 0; i < a.children_.size(); ++i) {
    if (!(*a.children_[i] == *b.children_[i])) return false;
  }
  return true;
}

size_t FieldLayoutNode::CountNodes() const {
  size_t count = 1;
  for (const FieldLayoutNode* child : children_) count += child->CountNodes();
  return count;
}

// A leaf gives 1, and a node with one leaf below it gives 2.
int32_t FieldLayoutNode::Depth() const {
  int32_t deepest = 0;
  for (const FieldLayoutNode* child : children_) deepest = std::max(deepest, child->Depth());
  return deepest + 1;
}

}  // namespace orrery
