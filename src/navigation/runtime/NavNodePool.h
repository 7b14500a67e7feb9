// The search nodes of graph searches over polygons: a fixed pool addressed
// by polygon reference, and the open list, a binary min-heap on the node's
// estimated total cost.
#pragma once

#include <cstdint>

namespace orrery::nav {

using NavPolyRef = uint32_t;

inline constexpr uint32_t NodeOpen = 0x40000000u;
inline constexpr uint32_t NodeClosed = 0x80000000u;
inline constexpr uint32_t kNodeParentMask = 0x3FFFFFFFu;
inline constexpr uint16_t kNodeChainEnd = 0xFFFFu;

struct NavNode {
  float pos[3];
  float cost;
  float total;
  // Parent index (1-based, 0 = none) in the low 30 bits, NodeOpen and
  // NodeClosed in the top two.
  uint32_t parentAndFlags;
  NavPolyRef id;

  uint32_t GetParentIndex() const { return parentAndFlags & kNodeParentMask; }
  void SetParentIndex(uint32_t index) { parentAndFlags = (parentAndFlags & ~kNodeParentMask) | (index & kNodeParentMask); }
  uint32_t GetFlags() const { return parentAndFlags & ~kNodeParentMask; }
  void SetFlags(uint32_t flags) { parentAndFlags = (parentAndFlags & kNodeParentMask) | (flags & ~kNodeParentMask); }
};

class NavNodePool {
 public:
  // maxNodes is at most 65535 and hashSize a power of two; a pool whose
  // arrays could not be allocated holds no node.
  NavNodePool(int maxNodes, int hashSize);
  ~NavNodePool();
  NavNodePool(const NavNodePool&) = delete;
  NavNodePool& operator=(const NavNodePool&) = delete;

  void Clear();
  NavNode* FindNode(NavPolyRef id);
  NavNode* GetNode(NavPolyRef id);
  uint32_t GetNodeIndex(const NavNode* node) const;
  NavNode* GetNodeAtIndex(uint32_t index);
  int GetMaxNodes() const { return maxNodes_; }
  int GetHashSize() const { return hashSize_; }
  int GetNodeCount() const { return nodeCount_; }

 private:
  uint32_t Bucket(NavPolyRef id) const;

  NavNode* nodes_ = nullptr;
  uint16_t* first_ = nullptr;
  uint16_t* next_ = nullptr;
  int maxNodes_ = 0;
  int hashSize_ = 0;
  int nodeCount_ = 0;
};

// The reference hash of the node pool (32-bit wrap-around arithmetic).
uint32_t HashPolyRef(NavPolyRef id);

class NavNodeQueue {
 public:
  explicit NavNodeQueue(int capacity);
  ~NavNodeQueue();
  NavNodeQueue(const NavNodeQueue&) = delete;
  NavNodeQueue& operator=(const NavNodeQueue&) = delete;

  void Clear() { size_ = 0; }
  NavNode* Top() const { return size_ > 0 ? heap_[0] : nullptr; }
  NavNode* Pop();
  // Pushes beyond the capacity are dropped: the heap never writes past its
  // array.
  void Push(NavNode* node);
  // Re-sorts after the node's total decreased; nothing when it is not in
  // the heap.
  void Modify(NavNode* node);
  bool Empty() const { return size_ == 0; }
  int GetSize() const { return size_; }
  int GetCapacity() const { return capacity_; }
  NavNode* GetAt(int index) const { return heap_[index]; }

 private:
  void BubbleUp(int i, NavNode* node);
  void TrickleDown(int i, NavNode* node);

  NavNode** heap_ = nullptr;
  int capacity_ = 0;
  int size_ = 0;
};

}  // namespace orrery::nav
