// A field layout: a tree that names every stored field of a class with its
// type name, its fixed byte size (-1 when it varies), its layout version and
// its meta flags. Containers have the fixed shape described in StoredNames.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/text/LabeledString.h"

namespace orrery {

class FieldLayoutNode {
 public:
  FieldLayoutNode();
  // Deep copy of children, both names, byte size, field index, is-array,
  // version, meta flags, byte offset and field address.
  FieldLayoutNode(const FieldLayoutNode& other);
  // Deep copy with the children re-parented; byte offset and field address
  // keep this node's values (a layout assigned from another does not point
  // into the other's object).
  FieldLayoutNode& operator=(const FieldLayoutNode& other);
  ~FieldLayoutNode();

  // Back to a new node's state: no children, empty names, byte size -1, field
  // index -1, is-array 0, version 1, meta flags 0, offset -1, no address. The
  // parent link stays.
  void Reset();

  size_t ChildCount() const { return children_.size(); }
  FieldLayoutNode& Child(size_t index) { return *children_[index]; }
  const FieldLayoutNode& Child(size_t index) const { return *children_[index]; }
  FieldLayoutNode* FirstChild() { return children_.empty() ? nullptr : children_.front(); }
  FieldLayoutNode* LastChild() { return children_.empty() ? nullptr : children_.back(); }
  const FieldLayoutNode* LastChild() const { return children_.empty() ? nullptr : children_.back(); }
  // Appends a new node (parent set to this). Null when no memory could be had.
  FieldLayoutNode* AddChild();
  void ReserveChildren(size_t count) { children_.reserve(count); }

  // The node at a dotted path of field names below this one (each segment
  // names a child of the node before), or null.
  const FieldLayoutNode* FindByPath(std::string_view path) const;

  // Same byte size, field name, type name, version, align-after bit and child
  // count, and equal children in order. Field index, is-array, byte offset,
  // field address and the other meta bits do not count.
  friend bool operator==(const FieldLayoutNode& a, const FieldLayoutNode& b);

  // Number of nodes in this tree and how deep it goes (the root is level 1).
  size_t CountNodes() const;
  int32_t Depth() const;

  FieldLayoutNode* parent = nullptr;
  LabeledString typeName;
  LabeledString fieldName;
  int32_t byteSize = -1;
  int32_t fieldIndex = -1;
  int32_t isArray = 0;
  int32_t version = 1;
  uint32_t metaFlags = 0;
  int32_t byteOffset = -1;
  const void* fieldAddress = nullptr;

 private:
  void CopyTreeFrom(const FieldLayoutNode& other);
  void DeleteChildren();

  std::vector<FieldLayoutNode*> children_;
};

// Whether the children of one stored node, from some child on, are stored
// as a given layout's children (NamedFieldReader::FindChildrenStoredAs).
// The owner of a stored layout that many objects share (an object-store
// file's record of one stored type) keeps one, so that the comparison is
// made once for them all; it holds the layout compared with, whose address
// then stays its own.
struct StoredLayoutMatch {
  const FieldLayoutNode* storedNode = nullptr;
  std::shared_ptr<const FieldLayoutNode> expected;
  // The stored child compared with expected's first.
  size_t firstChild = 0;
  bool alike = false;
  // When they are not all stored so: the longest run of expected's last
  // children stored alike at consecutive stored children
  // (NamedFieldReader::FindTailStoredAs), sought once for the stored node
  // and expected layout named here. tailLength 0: not even the last one.
  const FieldLayoutNode* tailStoredNode = nullptr;
  std::shared_ptr<const FieldLayoutNode> tailExpected;
  size_t tailFirstExpected = 0;
  size_t tailFirstStored = 0;
  size_t tailLength = 0;
};

}  // namespace orrery
