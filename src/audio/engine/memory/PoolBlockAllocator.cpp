/*
 * Manages one caller-supplied block as adjoining chunks whose headers tell whether they and their
 * predecessor are in use. A free chunk sits in exactly one place: a small bin, a size trie, the
 * victim (the preferred remainder to carve from) or the top (the untouched tail). Allocation
 * searches these places and splits what it finds; freeing merges with free neighbours at once, so
 * two free chunks never stay side by side. A separate bitmap records which chunks are handed out
 * and is consulted before any header is believed. Nothing here locks, so callers must serialise
 * access.
 */
#include "audio/engine/memory/PoolBlockAllocator.h"

#include <cstring>
#include <new>

#include "core/log/Log.h"

namespace orrery {

namespace {

constexpr size_t kPinuse = 1;  // the previous chunk is in use
constexpr size_t kCinuse = 2;  // this chunk is in use
constexpr size_t kInuseBits = kPinuse | kCinuse;
// Chunk sizes are multiples of the alignment, which leaves the low bits of head free for flags.
constexpr size_t kFlagBits = 7;
constexpr int kSmallBinCount = 32;
constexpr int kTreeBinCount = 32;
constexpr int kTreeBinShift = 8;
constexpr int kSizeBits = static_cast<int>(sizeof(size_t) * 8);
// Requests below this take the smallest chunk.
constexpr size_t kMinRequest = kPoolMinChunkSize - kPoolChunkOverhead - 1;

// While a chunk is in use, its user memory covers fd and bk and runs on into the next chunk's
// prevFoot. That is why prevFoot may be read only when kPinuse is clear.
struct Chunk {
  size_t prevFoot;  // size of the previous chunk, valid only when it is free
  size_t head;      // size | kPinuse | kCinuse
  Chunk* fd;        // links, only in free chunks
  Chunk* bk;
};

// The leading four fields match Chunk, so a chunk can be viewed as either type.
struct TreeChunk {
  size_t prevFoot;
  size_t head;
  TreeChunk* fd;
  TreeChunk* bk;
  TreeChunk* child[2];
  TreeChunk* parent;  // null for chunks in a same-size ring below a tree node
  uint32_t index;
};

static_assert(sizeof(Chunk) == kPoolMinChunkSize);
// Every chunk stored in a trie is at least the small limit in size, so this guarantees room for
// the extra links.
static_assert(sizeof(TreeChunk) <= kPoolSmallChunkLimit);

}  // namespace

// Sits at the start of the managed block. A set bit in smallMap or treeMap means that the bin of
// that number is not empty; the victim and the top appear in neither map.
struct PoolAllocatorState {
  uint32_t smallMap = 0;
  uint32_t treeMap = 0;
  size_t dvSize = 0;
  size_t topSize = 0;
  Chunk* dv = nullptr;
  Chunk* top = nullptr;
  char* firstChunk = nullptr;  // the lowest address ever handed out
  char* blockEnd = nullptr;
  uint8_t* inUseMap = nullptr;  // one bit per 16-byte unit from firstChunk
  Chunk smallBins[kSmallBinCount];
  TreeChunk* treeBins[kTreeBinCount] = {};
  TreeChunk rootMarker;  // the parent of every trie root
  size_t footprint = 0;
  PoolAllocatorStats stats;
};

namespace {

inline size_t ChunkSize(const Chunk* p) { return p->head & ~kFlagBits; }
inline bool Cinuse(const Chunk* p) { return (p->head & kCinuse) != 0; }
inline bool Pinuse(const Chunk* p) { return (p->head & kPinuse) != 0; }
inline Chunk* ChunkAt(void* address) { return static_cast<Chunk*>(address); }
inline Chunk* Offset(Chunk* p, size_t bytes) { return ChunkAt(reinterpret_cast<char*>(p) + bytes); }
inline Chunk* Before(Chunk* p, size_t bytes) { return ChunkAt(reinterpret_cast<char*>(p) - bytes); }
inline void* ChunkToMemory(Chunk* p) { return reinterpret_cast<char*>(p) + 2 * sizeof(size_t); }
inline Chunk* MemoryToChunk(const void* m) {
  return ChunkAt(const_cast<char*>(static_cast<const char*>(m)) - 2 * sizeof(size_t));
}
inline size_t PadRequest(size_t n) {
  // With 8 bytes of overhead and 16-byte alignment, 100 bytes become (100 + 23) & ~15 = 112.
  return (n + kPoolChunkOverhead + kPoolChunkAlignment - 1) & ~(kPoolChunkAlignment - 1);
}
inline size_t RequestToSize(size_t n) { return n < kMinRequest ? kPoolMinChunkSize : PadRequest(n); }
inline bool IsSmall(size_t size) { return size < kPoolSmallChunkLimit; }
inline int SmallIndex(size_t size) { return static_cast<int>(size >> 3); }

// In-use record.
inline size_t UnitOf(const PoolAllocatorState* m, const Chunk* p) {
  return static_cast<size_t>(reinterpret_cast<const char*>(p) - m->firstChunk) / kPoolChunkAlignment;
}
inline void MarkInUse(PoolAllocatorState* m, Chunk* p) {
  const size_t unit = UnitOf(m, p);
  m->inUseMap[unit >> 3] = static_cast<uint8_t>(m->inUseMap[unit >> 3] | (1u << (unit & 7)));
}
inline void MarkFree(PoolAllocatorState* m, Chunk* p) {
  const size_t unit = UnitOf(m, p);
  m->inUseMap[unit >> 3] = static_cast<uint8_t>(m->inUseMap[unit >> 3] & ~(1u << (unit & 7)));
}
// True only for the start of a chunk this allocator handed out and has not
// taken back.
bool IsInUseChunk(const PoolAllocatorState* m, const void* memory) {
  const char* address = static_cast<const char*>(memory);
  // The range checks come first so that the bitmap index stays within the map; handed-out chunks
  // all lie below the top. No chunk header is read, so even a foreign pointer can be tested.
  if (address < m->firstChunk + 2 * sizeof(size_t)) return false;
  const Chunk* p = MemoryToChunk(memory);
  if (reinterpret_cast<const char*>(p) >= reinterpret_cast<const char*>(m->top)) return false;
  const size_t offset = static_cast<size_t>(reinterpret_cast<const char*>(p) - m->firstChunk);
  if (offset % kPoolChunkAlignment != 0) return false;
  const size_t unit = offset / kPoolChunkAlignment;
  return (m->inUseMap[unit >> 3] & (1u << (unit & 7))) != 0;
}

void ReportRejectedFree(PoolAllocatorState* m, const char* what) {
  // Refused resizes are counted here as well.
  ++m->stats.rejectedFrees;
  ReportError(what, 0, __FILE__, __LINE__, kReportError);
}

// Header writers.
inline void SetFreeWithPinuse(Chunk* p, size_t size, Chunk* next) {
  // The following chunk is in use, so it must learn that its predecessor is now free and where
  // that one starts.
  next->head &= ~kPinuse;
  p->head = size | kPinuse;
  Offset(p, size)->prevFoot = size;
}
inline void SetSizeAndPinuseOfFree(Chunk* p, size_t size) {
  // Leaves the next header's flag alone, so it fits only where that chunk already has kPinuse
  // clear.
  p->head = size | kPinuse;
  Offset(p, size)->prevFoot = size;
}
inline void SetInuse(Chunk* p, size_t size) {
  // Keeps the chunk's own kPinuse, because a resized chunk may have a free predecessor.
  p->head = (p->head & kPinuse) | size | kCinuse;
  Offset(p, size)->head |= kPinuse;
}
inline void SetInuseAndPinuse(Chunk* p, size_t size) {
  p->head = size | kPinuse | kCinuse;
  Offset(p, size)->head |= kPinuse;
}
// Does not touch the chunk behind it; the caller must write the header of the remainder there.
inline void SetSizeAndPinuseOfInuse(Chunk* p, size_t size) { p->head = size | kPinuse | kCinuse; }

// Tries.
int TreeIndex(size_t size) {
  // Each power of two is split into two bins: 256 gives bin 0, 384 bin 1, 512 bin 2 and 768 bin 3.
  // The last bin takes everything from 2^24 up.
  const size_t x = size >> kTreeBinShift;
  if (x == 0) return 0;
  if (x > 0xFFFF) return kTreeBinCount - 1;
  const int k = 31 - __builtin_clz(static_cast<unsigned>(x));
  return (k << 1) + static_cast<int>((size >> (k + (kTreeBinShift - 1))) & 1);
}
inline int LeftShiftForTreeIndex(int i) {
  // Brings the first bit that varies within a bin to the top of the word. Bin 2 holds 512 to 767,
  // which first differ in bit 7, so on 64 bits the shift is 56.
  return i == kTreeBinCount - 1 ? 0 : (kSizeBits - 1) - ((i >> 1) + kTreeBinShift - 2);
}
// The left child holds the smaller sizes, so following this link leads towards the smallest chunk
// of a subtree.
inline TreeChunk* LeftmostChild(TreeChunk* t) { return t->child[0] != nullptr ? t->child[0] : t->child[1]; }
// For a single bit, yields all higher ones: 4 gives 0xFFFFFFF8, and the top bit gives 0.
inline uint32_t LeftBits(uint32_t x) { return (x << 1) | (~(x << 1) + 1); }

// Bins are rings through a sentinel that points to itself when empty, so neither linking nor
// unlinking needs a null check.
void InsertSmall(PoolAllocatorState* m, Chunk* p, size_t size) {
  const int i = SmallIndex(size);
  Chunk* head = &m->smallBins[i];
  Chunk* first = head->fd;
  m->smallMap |= 1u << i;
  head->fd = p;
  first->bk = p;
  p->fd = first;
  p->bk = head;
}

void UnlinkSmall(PoolAllocatorState* m, Chunk* p, size_t size) {
  Chunk* f = p->fd;
  Chunk* b = p->bk;
  f->bk = b;
  b->fd = f;
  const int i = SmallIndex(size);
  // The size must be the one the chunk was inserted with, or the wrong map bit would be cleared.
  if (m->smallBins[i].fd == &m->smallBins[i]) m->smallMap &= ~(1u << i);
}

void InsertLarge(PoolAllocatorState* m, TreeChunk* x, size_t size) {
  const int i = TreeIndex(size);
  TreeChunk** root = &m->treeBins[i];
  x->index = static_cast<uint32_t>(i);
  x->child[0] = x->child[1] = nullptr;
  if ((m->treeMap & (1u << i)) == 0) {
    m->treeMap |= 1u << i;
    *root = x;
    // A non-null parent separates a root from the ring members, whose parent is null.
    x->parent = &m->rootMarker;
    x->fd = x->bk = x;
    return;
  }
  TreeChunk* t = *root;
  size_t k = size << LeftShiftForTreeIndex(i);
  for (;;) {
    if (ChunkSize(reinterpret_cast<Chunk*>(t)) != size) {
      // Each level consumes one more size bit, so all chunks below a node share the bits that led
      // to it.
      TreeChunk** c = &t->child[(k >> (kSizeBits - 1)) & 1];
      k <<= 1;
      if (*c != nullptr) {
        t = *c;
      } else {
        *c = x;
        x->parent = t;
        x->fd = x->bk = x;
        return;
      }
    } else {
      // An equal size joins the ring of the node and stays out of the tree itself.
      TreeChunk* f = t->fd;
      t->fd = f->bk = x;
      x->fd = f;
      x->bk = t;
      x->parent = nullptr;
      return;
    }
  }
}

void UnlinkLarge(PoolAllocatorState* m, TreeChunk* x) {
  TreeChunk* xp = x->parent;
  TreeChunk* r;
  // Another chunk of the same size can take over the node's place without any search.
  if (x->bk != x) {
    TreeChunk* f = x->fd;
    r = x->bk;
    f->bk = r;
    r->fd = f;
  } else {
    TreeChunk** rp = &x->child[1];
    r = *rp;
    if (r == nullptr) {
      rp = &x->child[0];
      r = *rp;
    }
    if (r != nullptr) {
      // The rightmost-deepest leaf below x takes x's place.
      for (;;) {
        // Any leaf below x may replace it, since a node's place depends only on the size bits its
        // whole subtree shares. A leaf is chosen because it leaves no children behind.
        TreeChunk** cp = &r->child[1];
        if (*cp == nullptr) cp = &r->child[0];
        if (*cp == nullptr) break;
        rp = cp;
        r = *cp;
      }
      *rp = nullptr;
    }
  }
  if (xp == nullptr) return;  // a ring member below the tree node
  TreeChunk** root = &m->treeBins[x->index];
  if (x == *root) {
    *root = r;
    if (r == nullptr) m->treeMap &= ~(1u << x->index);
  } else if (xp->child[0] == x) {
    xp->child[0] = r;
  } else {
    xp->child[1] = r;
  }
  // The replacement inherits the parent and children of x. It was cut from its old place first, so
  // it cannot become its own child.
  if (r != nullptr) {
    r->parent = xp;
    if (TreeChunk* c0 = x->child[0]) {
      r->child[0] = c0;
      c0->parent = r;
    }
    if (TreeChunk* c1 = x->child[1]) {
      r->child[1] = c1;
      c1->parent = r;
    }
  }
}

void InsertChunk(PoolAllocatorState* m, Chunk* p, size_t size) {
  if (IsSmall(size)) {
    InsertSmall(m, p, size);
  } else {
    InsertLarge(m, reinterpret_cast<TreeChunk*>(p), size);
  }
}

void UnlinkChunk(PoolAllocatorState* m, Chunk* p, size_t size) {
  if (IsSmall(size)) {
    UnlinkSmall(m, p, size);
  } else {
    UnlinkLarge(m, reinterpret_cast<TreeChunk*>(p));
  }
}

// The old victim goes to the bins; the remainder becomes the victim.
void ReplaceVictim(PoolAllocatorState* m, Chunk* p, size_t size) {
  // The victim is in no bin, so without this insertion its bytes would be lost when it is
  // replaced.
  if (m->dvSize != 0) InsertChunk(m, m->dv, m->dvSize);
  m->dv = p;
  m->dvSize = size;
}

// Takes nb bytes from the chunk v of the tries (already unlinked).
void* CarveTreeChunk(PoolAllocatorState* m, TreeChunk* v, size_t nb, size_t rsize, bool remainderToVictim) {
  Chunk* p = reinterpret_cast<Chunk*>(v);
  // A remainder too small to hold a free chunk's links stays with the allocation, which then gets
  // more than it asked for.
  if (rsize < kPoolMinChunkSize) {
    SetInuseAndPinuse(p, rsize + nb);
  } else {
    SetSizeAndPinuseOfInuse(p, nb);
    Chunk* r = Offset(p, nb);
    SetSizeAndPinuseOfFree(r, rsize);
    if (remainderToVictim) {
      ReplaceVictim(m, r, rsize);
    } else {
      InsertChunk(m, r, rsize);
    }
  }
  MarkInUse(m, p);
  return ChunkToMemory(p);
}

// The smallest trie chunk (the small-request path).
void* TrieAllocateSmall(PoolAllocatorState* m, size_t nb) {
  // The lowest non-empty bin holds the smallest trie chunks, and each of them exceeds a small
  // request, so the subtractions below cannot wrap.
  const int i = __builtin_ctz(m->treeMap);
  TreeChunk* v = m->treeBins[i];
  TreeChunk* t = v;
  size_t rsize = ChunkSize(reinterpret_cast<Chunk*>(t)) - nb;
  while ((t = LeftmostChild(t)) != nullptr) {
    const size_t trem = ChunkSize(reinterpret_cast<Chunk*>(t)) - nb;
    if (trem < rsize) {
      rsize = trem;
      v = t;
    }
  }
  UnlinkLarge(m, v);
  return CarveTreeChunk(m, v, nb, rsize, true);
}

// The best fit among the trie chunks, unless the victim fits closer.
void* TrieAllocateLarge(PoolAllocatorState* m, size_t nb) {
  TreeChunk* v = nullptr;
  // This is 2^N - nb in unsigned arithmetic. A chunk smaller than nb wraps to at least that value
  // and so never counts as a fit: with nb 1024, a chunk of 1008 gives 2^N - 16.
  size_t rsize = ~nb + 1;  // as large as can be
  const int idx = TreeIndex(nb);
  TreeChunk* t = m->treeBins[idx];
  if (t != nullptr) {
    size_t sizeBits = nb << LeftShiftForTreeIndex(idx);
    TreeChunk* rst = nullptr;  // the deepest untaken right subtree
    for (;;) {
      const size_t trem = ChunkSize(reinterpret_cast<Chunk*>(t)) - nb;
      if (trem < rsize) {
        v = t;
        rsize = trem;
        if (rsize == 0) break;
      }
      TreeChunk* rt = t->child[1];
      t = t->child[(sizeBits >> (kSizeBits - 1)) & 1];
      // Subtrees to the right of the path hold larger sizes than nb, and the deepest one holds the
      // closest of them.
      if (rt != nullptr && rt != t) rst = rt;
      if (t == nullptr) {
        t = rst;
        break;
      }
      sizeBits <<= 1;
    }
  }
  if (t == nullptr && v == nullptr) {
    // Nothing in the request's own bin fits, so the next non-empty bin above is used, where every
    // chunk is large enough.
    const uint32_t leftBits = LeftBits(1u << idx) & m->treeMap;
    if (leftBits != 0) t = m->treeBins[__builtin_ctz(leftBits)];
  }
  while (t != nullptr) {
    const size_t trem = ChunkSize(reinterpret_cast<Chunk*>(t)) - nb;
    if (trem < rsize) {
      rsize = trem;
      v = t;
    }
    t = LeftmostChild(t);
  }
  // With nb 1024 and a victim of 1056, a trie remainder of 48 loses to the victim's 32. A victim
  // smaller than nb wraps to a huge value and loses.
  if (v == nullptr || rsize >= m->dvSize - nb) return nullptr;
  UnlinkLarge(m, v);
  return CarveTreeChunk(m, v, nb, rsize, false);
}

}  // namespace

size_t PoolChunkSizeFor(size_t request) { return RequestToSize(request); }

// Lays out the state, then the in-use map, then the chunks, all inside the block. Returns null
// when the block is null, its range wraps or too little is left for chunks.
PoolAllocatorState* PoolCreate(void* block, size_t size) {
  if (block == nullptr) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t end = start + size;
  if (end < start) return nullptr;
  start = (start + alignof(std::max_align_t) - 1) & ~uintptr_t{alignof(std::max_align_t) - 1};
  const uintptr_t afterState = start + sizeof(PoolAllocatorState);
  if (afterState >= end) return nullptr;
  // One in-use bit per 16 bytes of what follows the state.
  const size_t units = (end - afterState) / kPoolChunkAlignment;
  const size_t mapBytes = (units + 7) / 8;
  uintptr_t first = (afterState + mapBytes + kPoolChunkAlignment - 1) & ~uintptr_t{kPoolChunkAlignment - 1};
  // The user memory of a chunk starts 16 bytes in, so chunks sit on 16.
  if (first >= end || end - first < 2 * kPoolMinChunkSize) return nullptr;
  PoolAllocatorState* m = new (reinterpret_cast<void*>(start)) PoolAllocatorState();
  for (Chunk& bin : m->smallBins) bin.fd = bin.bk = &bin;
  m->inUseMap = reinterpret_cast<uint8_t*>(afterState);
  // The caller's block may hold old data, and a stray bit would pass for an allocated chunk.
  std::memset(m->inUseMap, 0, mapBytes);
  m->firstChunk = reinterpret_cast<char*>(first);
  m->blockEnd = reinterpret_cast<char*>(end);
  // The top keeps its size word inside the block, and a chunk's user memory
  // may run 8 bytes into the next chunk: keep one unit spare at the end.
  const size_t topSize = ((end - first) & ~uintptr_t{kPoolChunkAlignment - 1}) - kPoolChunkAlignment;
  m->top = ChunkAt(m->firstChunk);
  m->topSize = topSize;
  m->top->prevFoot = 0;
  // Nothing precedes the first chunk, so its predecessor is declared in use and PoolFree never
  // merges backwards out of the block.
  m->top->head = topSize | kPinuse;
  m->footprint = size;
  return m;
}

// Small requests try a matching bin, then the victim; when the victim is too small, larger bins
// and the tries come before it. Large requests start with the tries. The top is the last resort
// for both, and 0 bytes still yield a smallest chunk.
void* PoolAllocate(PoolAllocatorState* m, size_t n) {
  if (m == nullptr) return nullptr;
  size_t nb;
  if (n <= kPoolMaxSmallRequest) {
    nb = RequestToSize(n);
    int idx = SmallIndex(nb);
    const uint32_t smallBits = m->smallMap >> idx;
    if ((smallBits & 3u) != 0) {
      // An exact fit, or the bin just above (too small a rest to split).
      idx += static_cast<int>(~smallBits & 1u);
      Chunk* p = m->smallBins[idx].fd;
      const size_t size = ChunkSize(p);
      UnlinkSmall(m, p, size);
      SetInuseAndPinuse(p, size);
      MarkInUse(m, p);
      ++m->stats.fromSmallBins;
      return ChunkToMemory(p);
    }
    if (nb > m->dvSize) {
      if (smallBits != 0) {
        // Shifting back restores the bin numbers. For nb 32 (bin 4) with only bin 8 filled, a
        // 64-byte chunk is split and its 32-byte rest becomes the victim.
        const uint32_t leftBits = (smallBits << idx) & LeftBits(1u << idx);
        const int i = __builtin_ctz(leftBits);
        Chunk* p = m->smallBins[i].fd;
        const size_t size = ChunkSize(p);
        UnlinkSmall(m, p, size);
        const size_t rsize = size - nb;
        if (rsize < kPoolMinChunkSize) {
          SetInuseAndPinuse(p, size);
        } else {
          SetSizeAndPinuseOfInuse(p, nb);
          Chunk* r = Offset(p, nb);
          SetSizeAndPinuseOfFree(r, rsize);
          ReplaceVictim(m, r, rsize);
        }
        MarkInUse(m, p);
        ++m->stats.fromSmallBins;
        return ChunkToMemory(p);
      }
      if (m->treeMap != 0) {
        ++m->stats.fromTrees;
        return TrieAllocateSmall(m, nb);
      }
    }
  } else if (n >= kPoolMaxRequest) {
    // Refusing such sizes here keeps the rounding in PadRequest from wrapping.
    ++m->stats.failures;
    return nullptr;
  } else {
    nb = PadRequest(n);
    if (m->treeMap != 0) {
      if (void* memory = TrieAllocateLarge(m, nb)) {
        ++m->stats.fromTrees;
        return memory;
      }
    }
  }

  if (nb <= m->dvSize) {
    const size_t rsize = m->dvSize - nb;
    Chunk* p = m->dv;
    if (rsize >= kPoolMinChunkSize) {
      Chunk* r = Offset(p, nb);
      m->dv = r;
      m->dvSize = rsize;
      SetSizeAndPinuseOfFree(r, rsize);
      SetSizeAndPinuseOfInuse(p, nb);
    } else {
      const size_t size = m->dvSize;
      m->dvSize = 0;
      m->dv = nullptr;
      SetInuseAndPinuse(p, size);
    }
    MarkInUse(m, p);
    ++m->stats.fromVictim;
    return ChunkToMemory(p);
  }

  // The strict comparison keeps the top from becoming empty: its header must exist, and
  // IsInUseChunk uses its address as the upper bound.
  if (nb < m->topSize) {
    const size_t rsize = m->topSize - nb;
    Chunk* p = m->top;
    Chunk* r = Offset(p, nb);
    m->top = r;
    m->topSize = rsize;
    r->head = rsize | kPinuse;
    SetSizeAndPinuseOfInuse(p, nb);
    MarkInUse(m, p);
    ++m->stats.fromTop;
    return ChunkToMemory(p);
  }

  ++m->stats.failures;
  return nullptr;
}

void PoolFree(PoolAllocatorState* m, void* memory) {
  if (m == nullptr || memory == nullptr) return;
  if (!IsInUseChunk(m, memory)) {
    ReportRejectedFree(m, "audio block allocator: free of a pointer that is not an allocated block (ignored)");
    return;
  }
  Chunk* p = MemoryToChunk(memory);
  // Clearing the bit at once makes a second free of the same pointer fail the check above.
  MarkFree(m, p);
  size_t psize = ChunkSize(p);
  Chunk* next = Offset(p, psize);
  p->head &= ~kCinuse;
  if (!Pinuse(p)) {
    const size_t prevSize = p->prevFoot;
    Chunk* prev = Before(p, prevSize);
    psize += prevSize;
    p = prev;
    // The victim is in no bin, so it must not be unlinked. If the next chunk is in use, the victim
    // simply grows; otherwise p stays the victim while the merge goes on.
    if (p != m->dv) {
      UnlinkChunk(m, p, prevSize);
    } else if ((next->head & kInuseBits) == kInuseBits) {
      m->dvSize = psize;
      SetFreeWithPinuse(p, psize, next);
      return;
    }
  }
  if (!Cinuse(next)) {
    if (next == m->top) {
      m->topSize += psize;
      m->top = p;
      p->head = m->topSize | kPinuse;
      // The top has swallowed the victim, so the victim must be forgotten or its bytes could be
      // handed out twice.
      if (p == m->dv) {
        m->dv = nullptr;
        m->dvSize = 0;
      }
      return;
    }
    if (next == m->dv) {
      m->dvSize += psize;
      m->dv = p;
      SetSizeAndPinuseOfFree(p, m->dvSize);
      return;
    }
    const size_t nextSize = ChunkSize(next);
    psize += nextSize;
    UnlinkChunk(m, next, nextSize);
    // The chunk beyond already has kPinuse clear, because it followed a free chunk before the
    // merge.
    SetSizeAndPinuseOfFree(p, psize);
    if (p == m->dv) {
      m->dvSize = psize;
      return;
    }
  } else {
    SetFreeWithPinuse(p, psize, next);
  }
  InsertChunk(m, p, psize);
}

void* PoolReallocate(PoolAllocatorState* m, void* memory, size_t n) {
  if (m == nullptr) return nullptr;
  if (memory == nullptr) return PoolAllocate(m, n);
  if (n >= kPoolMaxRequest) {
    ++m->stats.failures;
    return nullptr;
  }
  if (!IsInUseChunk(m, memory)) {
    ReportRejectedFree(m, "audio block allocator: resize of a pointer that is not an allocated block (refused)");
    return nullptr;
  }
  Chunk* p = MemoryToChunk(memory);
  const size_t nb = RequestToSize(n);
  const size_t oldSize = ChunkSize(p);
  Chunk* next = Offset(p, oldSize);
  if (oldSize >= nb) {
    const size_t rsize = oldSize - nb;
    if (rsize >= kPoolMinChunkSize) {
      Chunk* r = Offset(p, nb);
      // The tail is dressed up as an allocated chunk, bitmap bit included, so that PoolFree
      // accepts it and merges it with whatever follows.
      SetInuse(p, nb);
      SetInuseAndPinuse(r, rsize);
      MarkInUse(m, r);
      PoolFree(m, ChunkToMemory(r));
    }
    return memory;
  }
  // Growing from 112 to 224 with a top of 400 leaves a top of 288. Other free neighbours are not
  // used for growth.
  if (next == m->top && oldSize + m->topSize > nb) {
    const size_t newTopSize = oldSize + m->topSize - nb;
    Chunk* newTop = Offset(p, nb);
    SetInuse(p, nb);
    newTop->head = newTopSize | kPinuse;
    m->top = newTop;
    m->topSize = newTopSize;
    ++m->stats.inPlaceGrowths;
    return memory;
  }
  void* moved = PoolAllocate(m, n);
  if (moved == nullptr) return nullptr;
  // The old chunk's usable bytes bound the copy, and the old block is freed only afterwards, so a
  // failed allocation leaves it intact.
  const size_t keep = oldSize - kPoolChunkOverhead;
  std::memcpy(moved, memory, keep < n ? keep : n);
  PoolFree(m, memory);
  return moved;
}

// Zero marks a null or unknown pointer. For a live block the result may exceed the size that was
// requested.
size_t PoolUsableSize(const PoolAllocatorState* m, const void* memory) {
  if (m == nullptr || memory == nullptr || !IsInUseChunk(m, memory)) return 0;
  return ChunkSize(MemoryToChunk(memory)) - kPoolChunkOverhead;
}

const PoolAllocatorStats& PoolGetStats(const PoolAllocatorState* m) { return m->stats; }

size_t PoolTopSize(const PoolAllocatorState* m) { return m->topSize; }

// Adds up whole chunks, headers included, so not all of this total can be handed out as user
// memory.
size_t PoolFreeBytes(const PoolAllocatorState* m) {
  size_t total = m->topSize + m->dvSize;
  for (int i = 0; i < kSmallBinCount; ++i) {
    const Chunk* head = &m->smallBins[i];
    for (const Chunk* p = head->fd; p != head; p = p->fd) total += ChunkSize(p);
  }
  // The tries, walked with an explicit stack (bounded by the trie depth).
  TreeChunk* stack[kSizeBits * 2 + 2];
  for (int i = 0; i < kTreeBinCount; ++i) {
    int depth = 0;
    if (m->treeBins[i] != nullptr) stack[depth++] = m->treeBins[i];
    while (depth > 0) {
      TreeChunk* t = stack[--depth];
      const TreeChunk* ring = t;
      // A ring holds at least the node itself, and its other members are nobody's children, so
      // each chunk is counted once.
      do {
        total += ChunkSize(reinterpret_cast<const Chunk*>(ring));
        ring = ring->fd;
      } while (ring != t);
      for (TreeChunk* c : t->child) {
        if (c != nullptr && depth < static_cast<int>(sizeof(stack) / sizeof(stack[0]))) stack[depth++] = c;
      }
    }
  }
  return total;
}

}  // namespace orrery
