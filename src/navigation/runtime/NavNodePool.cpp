/*
 * Hands out search nodes from one preallocated array and orders them by total cost. The pool finds
 * a node by hashing its polygon reference to a bucket and following 16-bit slot indices through
 * next_; nodes link to their parents by 1-based index. The queue holds pointers into the pool
 * without owning them, so clearing the pool invalidates whatever the queue still holds.
 */
#include "navigation/runtime/NavNodePool.h"

#include <cstring>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavAlloc.h"

namespace orrery::nav {

uint32_t HashPolyRef(NavPolyRef id) {
  uint32_t a = id;
  a += ~(a << 15);
  a ^= (a >> 10);
  a += (a << 3);
  a ^= (a >> 6);
  a += ~(a << 11);
  a ^= (a >> 16);
  return a;
}

NavNodePool::NavNodePool(int maxNodes, int hashSize) {
  // A refused size leaves hashSize_ at 0, which FindNode and GetNode test before they touch an
  // array.
  if (maxNodes <= 0 || maxNodes > kMaxNodePoolNodes || hashSize <= 0 || (hashSize & (hashSize - 1)) != 0) return;
  nodes_ = static_cast<NavNode*>(NavAlloc(sizeof(NavNode) * static_cast<size_t>(maxNodes)));
  next_ = static_cast<uint16_t*>(NavAlloc(sizeof(uint16_t) * static_cast<size_t>(maxNodes)));
  first_ = static_cast<uint16_t*>(NavAlloc(sizeof(uint16_t) * static_cast<size_t>(hashSize)));
  if (nodes_ == nullptr || next_ == nullptr || first_ == nullptr) {
    NavFree(nodes_);
    NavFree(next_);
    NavFree(first_);
    nodes_ = nullptr;
    next_ = first_ = nullptr;
    return;
  }
  maxNodes_ = maxNodes;
  hashSize_ = hashSize;
  // Bytes of 0xFF make each 16-bit entry 0xFFFF, which is kNodeChainEnd: every chain starts empty.
  std::memset(first_, 0xFF, sizeof(uint16_t) * static_cast<size_t>(hashSize));
  std::memset(next_, 0xFF, sizeof(uint16_t) * static_cast<size_t>(maxNodes));
  // The slots are only ever read after GetNode has filled them, apart from
  // pos, which a new node keeps: start it defined.
  std::memset(static_cast<void*>(nodes_), 0, sizeof(NavNode) * static_cast<size_t>(maxNodes));
}

NavNodePool::~NavNodePool() {
  NavFree(nodes_);
  NavFree(next_);
  NavFree(first_);
}

void NavNodePool::Clear() {
  // Only the bucket heads need emptying; GetNode rewrites a slot's next_ entry when it hands that
  // slot out again.
  if (first_ != nullptr) std::memset(first_, 0xFF, sizeof(uint16_t) * static_cast<size_t>(hashSize_));
  nodeCount_ = 0;
}

// The mask equals a modulo only because hashSize_ is a power of two: size 64 gives mask 63.
uint32_t NavNodePool::Bucket(NavPolyRef id) const { return HashPolyRef(id) & static_cast<uint32_t>(hashSize_ - 1); }

NavNode* NavNodePool::FindNode(NavPolyRef id) {
  if (hashSize_ == 0) return nullptr;
  for (uint16_t i = first_[Bucket(id)]; i != kNodeChainEnd; i = next_[i]) {
    if (nodes_[i].id == id) return &nodes_[i];
  }
  return nullptr;
}

// Returns the existing node or takes the next unused slot. Null means the pool is full, though
// references already in it are still found.
NavNode* NavNodePool::GetNode(NavPolyRef id) {
  if (hashSize_ == 0) return nullptr;
  const uint32_t bucket = Bucket(id);
  for (uint16_t i = first_[bucket]; i != kNodeChainEnd; i = next_[i]) {
    if (nodes_[i].id == id) return &nodes_[i];
  }
  if (nodeCount_ >= maxNodes_) return nullptr;
  const uint16_t i = static_cast<uint16_t>(nodeCount_++);
  NavNode* node = &nodes_[i];
  node->parentAndFlags = 0;
  node->cost = 0.0f;
  node->total = 0.0f;
  node->id = id;
  // The new node goes to the front of its chain, so the old head must be saved before it is
  // replaced.
  next_[i] = first_[bucket];
  first_[bucket] = i;
  return node;
}

uint32_t NavNodePool::GetNodeIndex(const NavNode* node) const {
  if (node == nullptr) return 0;
  return static_cast<uint32_t>(node - nodes_) + 1;
}

NavNode* NavNodePool::GetNodeAtIndex(uint32_t index) {
  if (index == 0 || index > static_cast<uint32_t>(maxNodes_)) return nullptr;
  return &nodes_[index - 1];
}

NavNodeQueue::NavNodeQueue(int capacity) {
  if (capacity <= 0) return;
  heap_ = static_cast<NavNode**>(NavAlloc(sizeof(NavNode*) * (static_cast<size_t>(capacity) + 1)));
  if (heap_ != nullptr) capacity_ = capacity;
}

NavNodeQueue::~NavNodeQueue() { NavFree(heap_); }

// Moves larger parents down into the hole at i and writes node once, where the hole ends up.
void NavNodeQueue::BubbleUp(int i, NavNode* node) {
  int parent = (i - 1) / 2;
  while (i > 0 && heap_[parent]->total > node->total) {
    heap_[i] = heap_[parent];
    i = parent;
    parent = (i - 1) / 2;
  }
  heap_[i] = node;
}

// Sinks the hole to a leaf along the cheaper children without comparing node, then lets BubbleUp
// lift node to its proper place.
void NavNodeQueue::TrickleDown(int i, NavNode* node) {
  int child = i * 2 + 1;
  while (child < size_) {
    if (child + 1 < size_ && heap_[child]->total > heap_[child + 1]->total) ++child;
    heap_[i] = heap_[child];
    i = child;
    child = i * 2 + 1;
  }
  BubbleUp(i, node);
}

NavNode* NavNodeQueue::Pop() {
  if (size_ == 0) return nullptr;
  NavNode* result = heap_[0];
  --size_;
  TrickleDown(0, heap_[size_]);
  return result;
}

void NavNodeQueue::Push(NavNode* node) {
  if (size_ >= capacity_ + 1 || heap_ == nullptr) return;
  ++size_;
  BubbleUp(size_ - 1, node);
}

void NavNodeQueue::Modify(NavNode* node) {
  // A linear scan, since nodes don't record their heap position. Only a lowered total is handled:
  // nothing here moves a node down.
  for (int i = 0; i < size_; ++i) {
    if (heap_[i] == node) {
      BubbleUp(i, node);
      return;
    }
  }
}

}  // namespace orrery::nav
