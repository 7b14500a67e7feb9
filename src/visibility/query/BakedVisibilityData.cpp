#include "visibility/query/BakedVisibilityData.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "visibility/VisibilityNames.h"
#include "visibility/query/VisibilityDataConstants.h"

namespace orrery {

namespace {

uint32_t LoadWord(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

int32_t LoadInt(const uint8_t* at) {
  int32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

uint32_t SwapWord(uint32_t v) { return __builtin_bswap32(v); }

// `words` 32-bit words from `from` to the 16-byte aligned `to` (which may be
// `from` itself), each byte-swapped: four words at a time with SSE2 (bytes
// swapped within 16-bit lanes, then the lanes within each word).
void CopySwappingWords(uint8_t* to, const uint8_t* from, size_t words) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= words; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * 4));
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    _mm_store_si128(reinterpret_cast<__m128i*>(to + i * 4), v);
  }
#endif
  for (; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, from + i * 4, 4);
    w = SwapWord(w);
    std::memcpy(to + i * 4, &w, 4);
  }
}

void SetReason(const char** reason, const char* text) {
  if (reason != nullptr) *reason = text;
}

// An allocation of size + kBlockSlackBytes; the block starts at the first
// 16-byte boundary that leaves room for the back-offset word before it, so
// it ends at most 19 bytes after the allocation's start plus its size.
uint8_t* AllocateBlock(size_t size, VisibilityDataAllocator* allocator) {
  if (size > SIZE_MAX - kBlockSlackBytes) return nullptr;
  const size_t total = size + kBlockSlackBytes;
  void* raw = allocator != nullptr ? allocator->Allocate(total) : std::malloc(total);
  if (raw == nullptr) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t block = (start + 4 + (kBlockAlignment - 1)) & ~uintptr_t{kBlockAlignment - 1};
  const uint32_t backOffset = static_cast<uint32_t>(block - start);
  std::memcpy(reinterpret_cast<uint8_t*>(block) - 4, &backOffset, 4);
  return reinterpret_cast<uint8_t*>(block);
}

void FreeBlock(uint8_t* block, VisibilityDataAllocator* allocator) {
  if (block == nullptr) return;
  const uint32_t backOffset = LoadWord(block - 4);
  void* raw = block - backOffset;
  if (allocator != nullptr)
    allocator->Free(raw);
  else
    std::free(raw);
}

// Step 2 of the header examination: the magic and version of word 0.
// Answers 1 for our byte order, 2 for the other, 0 when refused.
int ExamineHeaderWord(uint32_t word0, const char** reason) {
  if ((word0 & kContainerMagicMask) != kContainerMagic) {
    if ((word0 & 0xFFFFu) == kContainerSwappedMagicLow) return 2;
    SetReason(reason, kBakedDataNotVisibilityDataText);
    return 0;
  }
  const uint32_t version = word0 & 0xFFFFu;
  if (version > kNewestContainerVersion) {
    SetReason(reason, kBakedDataTooNewText);
    return 0;
  }
  if (version < kOldestContainerVersion) {
    SetReason(reason, kBakedDataTooOldText);
    return 0;
  }
  return 1;
}

}  // namespace

bool ValidateBakedContainer(uint8_t* block, size_t byteCount, const char** reason) {
  if (block == nullptr || byteCount < 8) {
    SetReason(reason, kBakedDataTooShortText);
    return false;
  }
  if ((reinterpret_cast<uintptr_t>(block) & (kBlockAlignment - 1)) != 0) {
    SetReason(reason, kBakedDataMisalignedText);
    return false;
  }
  int order = ExamineHeaderWord(LoadWord(block), reason);
  if (order == 0) return false;
  if (order == 2) {
    // Word 1 read swapped says how many bytes the container holds; only
    // those are swapped, once, whole words only.
    const uint32_t swappedSize = SwapWord(LoadWord(block + 4));
    if (byteCount < swappedSize) {
      SetReason(reason, kBakedDataTruncatedText);
      return false;
    }
    const size_t words = swappedSize / 4;
    // The block is 16-byte aligned (checked above).
    CopySwappingWords(block, block, words);
    if (words < 2) {
      SetReason(reason, kBakedDataTooShortText);
      return false;
    }
    const int again = ExamineHeaderWord(LoadWord(block), reason);
    if (again != 1) {
      if (again == 2) SetReason(reason, kBakedDataNotVisibilityDataText);
      return false;
    }
  }
  const uint32_t totalSize = LoadWord(block + 4);
  if (byteCount < totalSize) {
    SetReason(reason, kBakedDataTruncatedText);
    return false;
  }
  return CheckBakedContainerStructure(block, totalSize, reason);
}

BakedVisibilityData* CreateBakedVisibilityData(const void* bytes, size_t byteCount,
                                               VisibilityDataAllocator* allocator, const char** reason) {
  SetReason(reason, nullptr);
  const char* why = kBakedDataTooShortText;
  if (bytes == nullptr && byteCount != 0) {
    SetReason(reason, why);
    return nullptr;
  }
  const auto* source = static_cast<const uint8_t*>(bytes);
  if (IsPackedVisibilityStream(source, byteCount)) {
    const size_t size = MeasurePackedExpansion(source, byteCount, &why);
    if (size == 0) {
      SetReason(reason, why);
      return nullptr;
    }
    uint8_t* block = AllocateBlock(size, allocator);
    if (block == nullptr) {
      SetReason(reason, kPackedDataTooLargeText);
      return nullptr;
    }
    // The expansion is checked like stored data, so that the query trusts
    // one form of container whichever way it arrived.
    if (!ExpandPackedVisibilityStream(source, byteCount, block, size, &why) ||
        !CheckBakedContainerStructure(block, static_cast<uint32_t>(size), &why)) {
      FreeBlock(block, allocator);
      SetReason(reason, why);
      return nullptr;
    }
    return reinterpret_cast<BakedVisibilityData*>(block);
  }
  uint8_t* block = AllocateBlock(byteCount, allocator);
  if (block == nullptr) {
    SetReason(reason, kBakedDataTooShortText);
    return nullptr;
  }
  // A container of the other byte order whose header is ours once swapped
  // is swapped while it is copied, one pass over the bytes instead of a copy
  // and a swap in place; the check then finds it in this byte order, exactly
  // as after the swap in place. Anything else is copied as it is and
  // examined (and refused or swapped) by the check.
  const uint32_t word0 = byteCount >= 8 ? LoadWord(source) : 0;
  const uint32_t swappedSize = byteCount >= 8 ? SwapWord(LoadWord(source + 4)) : 0;
  const char* ignored = nullptr;
  if (byteCount >= 8 && (word0 & kContainerMagicMask) != kContainerMagic &&
      (word0 & 0xFFFFu) == kContainerSwappedMagicLow && swappedSize >= 8 && swappedSize <= byteCount &&
      ExamineHeaderWord(SwapWord(word0), &ignored) == 1) {
    const size_t words = swappedSize / 4;
    CopySwappingWords(block, source, words);
    std::memcpy(block + words * 4, source + words * 4, byteCount - words * 4);
  } else if (byteCount != 0) {
    std::memcpy(block, source, byteCount);
  }
  if (!ValidateBakedContainer(block, byteCount, &why)) {
    FreeBlock(block, allocator);
    SetReason(reason, why);
    return nullptr;
  }
  return reinterpret_cast<BakedVisibilityData*>(block);
}

void DestroyBakedVisibilityData(BakedVisibilityData* data, VisibilityDataAllocator* allocator) {
  FreeBlock(reinterpret_cast<uint8_t*>(data), allocator);
}

const uint8_t* ContainerBytes(const BakedVisibilityData* data) { return reinterpret_cast<const uint8_t*>(data); }

uint32_t ContainerSize(const BakedVisibilityData* data) { return LoadWord(ContainerBytes(data) + 4); }

const uint8_t* GetTopSection(const BakedVisibilityData* data) {
  const uint8_t* base = ContainerBytes(data);
  return base + LoadWord(base + 8);
}

int32_t GetObjectCount(const BakedVisibilityData* data) { return LoadInt(GetTopSection(data) + 44); }

int32_t GetGateCount(const BakedVisibilityData* data) { return LoadInt(GetTopSection(data) + 48); }

uint32_t GetGateBitBytes(const BakedVisibilityData* data) {
  return (static_cast<uint32_t>(GetGateCount(data)) + 31) / 32 * 4;
}

int32_t GetObjectUserIndex(const BakedVisibilityData* data, int32_t object) {
  const uint8_t* base = ContainerBytes(data);
  return LoadInt(base + LoadWord(base + 16) + static_cast<size_t>(object) * 4);
}

int32_t GetGateUserIndex(const BakedVisibilityData* data, int32_t gate) {
  const uint8_t* base = ContainerBytes(data);
  return LoadInt(base + LoadWord(base + 20) + static_cast<size_t>(gate) * 4);
}

int32_t MapSlotToTile(const BakedVisibilityData* data, int32_t slot) {
  const uint8_t* top = GetTopSection(data);
  const int32_t slots = LoadInt(top + 36);
  const int32_t tiles = LoadInt(top + 40);
  if (slot < 0 || slot >= slots) return -1;
  const int32_t remap = LoadInt(top + 68);
  if (slots != tiles && remap != 0) return LoadInt(top + remap + static_cast<size_t>(slot) * 4);
  return slot < tiles ? slot : -1;
}

const uint8_t* GetTileRecordOfSlot(const BakedVisibilityData* data, int32_t slot) {
  const int32_t tile = MapSlotToTile(data, slot);
  if (tile < 0) return nullptr;
  const uint8_t* base = ContainerBytes(data);
  const uint32_t offset = LoadWord(base + LoadWord(base + 12) + static_cast<size_t>(tile) * 4);
  return offset == 0 ? nullptr : base + offset;
}

}  // namespace orrery
