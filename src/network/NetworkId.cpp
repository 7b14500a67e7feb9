/*
 * Packs network ids into a 16-bit or 32-bit wire form, reads them back, and hands out allocated
 * numbers in blocks. The leading bits that Write emits steer the branches of Read, so the two must
 * change together. In the allocator, AddOwnBlock and AddLocalBlock turn a block into a free range
 * after a range check, and TakeId uses the ranges up from the front. OwnerOf finds a number's
 * block by dividing by the block size, so Reset has to come before blocks are added; it drops
 * those already there.
 */
#include "network/NetworkId.h"

#include <cstdio>

#include "core/log/Log.h"
#include "network/NetworkNames.h"
#include "network/library/NetBitStream.h"

namespace orrery {

namespace {

// The largest number an allocated id's long wire form carries (29 bits).
constexpr uint32_t kMaxAllocatedNumber = 0x1FFFFFFFu;

}  // namespace

// Takes the short form when the values fit. The tag bits are 00 and 100 for scene ids, 01 and 101
// for allocated ones. A scene id with prefix 3 and number 500 takes 2 + 4 + 10 = 16 bits; number
// 2000 needs 3 + 15 + 14 = 32. An allocated id's prefix is not sent and reads back as 0.
bool NetworkId::Write(net::NetBitStream& stream) const {
  if (isSceneId != 0) {
    if (prefix <= 15 && number <= 1023) {
      stream.WriteBits(0, 2);
      stream.WriteBits(prefix, 4);
      stream.WriteBits(number, 10);
      return true;
    }
    if (prefix <= 0x7FFF && number <= 0x3FFF) {
      stream.WriteBits(0b100, 3);
      stream.WriteBits(prefix, 15);
      stream.WriteBits(number, 14);
      return true;
    }
  } else {
    if (number <= 0x3FFF) {
      stream.WriteBits(0b01, 2);
      stream.WriteBits(number, 14);
      return true;
    }
    if (number <= kMaxAllocatedNumber) {
      stream.WriteBits(0b101, 3);
      stream.WriteBits(number, 29);
      return true;
    }
  }
  ORRERY_ERROR(net::kUnwritableIdReport);
  return false;
}

bool NetworkId::Read(net::NetBitStream& stream) {
  *this = NetworkId{};
  if (stream.BitsLeft() < 16) return false;
  bool longForm = false;
  stream.ReadBit(longForm);
  if (longForm) {
    bool marker64 = false;
    stream.ReadBit(marker64);
    // The 64-bit form is never written by us; taking it would leave its bits
    // in the stream and shift every value behind it.
    if (marker64) return false;
    // After the two bits already read, both long forms still hold 30: the kind bit plus 29, or
    // plus 15 + 14.
    if (stream.BitsLeft() < 30) return false;
  }
  bool allocated = false;
  stream.ReadBit(allocated);
  uint32_t readPrefix = 0;
  uint32_t readNumber = 0;
  if (allocated) {
    stream.ReadBits(readNumber, longForm ? 29 : 14);
  } else {
    stream.ReadBits(readPrefix, longForm ? 15 : 4);
    stream.ReadBits(readNumber, longForm ? 14 : 10);
  }
  prefix = readPrefix;
  number = readNumber;
  isSceneId = allocated ? 0 : 1;
  return true;
}

std::string NetworkId::ToText() const {
  char buffer[128];
  if (isSceneId != 0) {
    std::snprintf(buffer, sizeof buffer, net::kSceneIdTextFormat, number, prefix);
  } else {
    std::snprintf(buffer, sizeof buffer, net::kAllocatedIdTextFormat, number);
  }
  return buffer;
}

NetworkId MakeSceneId(uint32_t number) { return NetworkId{0, number, 1}; }
NetworkId MakeAllocatedId(uint32_t number) { return NetworkId{0, number, 0}; }

void ViewIdAllocator::Reset(int32_t blockSize, int32_t minimumFree, int32_t sceneIdOwner, int32_t ownPlayerId) {
  blockOwners_.clear();
  ownBlocks_.clear();
  freeRanges_.clear();
  pendingBlocks_ = 0;
  // BlocksNeeded and OwnerOf divide by the block size, so it must not be 0.
  if (blockSize < 1) {
    ORRERY_ERROR(net::kBadBlockSizeReport);
    blockSize = 1;
  }
  blockSize_ = blockSize;
  minimumFree_ = minimumFree;
  sceneIdOwner_ = sceneIdOwner;
  ownPlayerId_ = ownPlayerId;
}

int32_t ViewIdAllocator::BlocksNeeded() const {
  int64_t free = static_cast<int64_t>(blockSize_) * pendingBlocks_;
  for (const FreeRange& range : freeRanges_) free += range.count;
  if (free >= minimumFree_) return 0;
  // Rounds the shortage up to whole blocks: with size 50, minimum 100 and 30 free, (100 - 30 - 1)
  // / 50 + 1 gives 2.
  return static_cast<int32_t>((minimumFree_ - free - 1) / blockSize_ + 1);
}

bool ViewIdAllocator::BlockInRange(int32_t block) const {
  if (block < 0) return false;
  // The product is taken in 64 bits because a large block number would overflow 32; a block that
  // passes also has a first number that fits an int32_t.
  const int64_t last = static_cast<int64_t>(block) * blockSize_ + blockSize_ - 1;
  return last <= static_cast<int64_t>(kMaxAllocatedNumber);
}

int32_t ViewIdAllocator::NewBlock(int32_t ownerPlayerId) {
  const int32_t block = static_cast<int32_t>(blockOwners_.size());
  if (!BlockInRange(block)) {
    ORRERY_ERROR(net::kViewIdBlockOutOfRangeReport);
    return -1;
  }
  blockOwners_.push_back(ownerPlayerId);
  return block;
}

void ViewIdAllocator::AddOwnBlock(int32_t block) {
  // A block from the server is outside input: one beyond the id range would
  // hand out ids that cannot be written.
  if (!BlockInRange(block)) {
    ORRERY_ERROR(net::kViewIdBlockOutOfRangeReport);
    return;
  }
  ownBlocks_.push_back(block);
  freeRanges_.push_back({block * blockSize_, blockSize_});
}

void ViewIdAllocator::AddLocalBlock(int32_t block) {
  if (!BlockInRange(block)) {
    ORRERY_ERROR(net::kViewIdBlockOutOfRangeReport);
    return;
  }
  if (block == 0) {
    // Number 0 is the empty id and is never handed out.
    if (blockSize_ > 1) freeRanges_.push_back({1, blockSize_ - 1});
  } else {
    freeRanges_.push_back({block * blockSize_, blockSize_});
  }
}

NetworkId ViewIdAllocator::TakeId() {
  if (freeRanges_.empty()) {
    ORRERY_ERROR(net::kOutOfViewIdsReport);
    return NetworkId{};
  }
  FreeRange& range = freeRanges_.front();
  const NetworkId id = MakeAllocatedId(static_cast<uint32_t>(range.next));
  ++range.next;
  // The erase invalidates range, so the id is built before it. A range {50, 50} yields 50 to 99
  // and is then gone.
  if (--range.count <= 0) freeRanges_.erase(freeRanges_.begin());
  return id;
}

int32_t ViewIdAllocator::BlocksOwnedBy(int32_t playerId) const {
  int32_t count = 0;
  for (int32_t owner : blockOwners_) count += owner == playerId;
  return count;
}

int32_t ViewIdAllocator::OwnerOf(const NetworkId& id) const {
  if (id.isSceneId != 0) return sceneIdOwner_;
  const uint64_t block = id.number / static_cast<uint32_t>(blockSize_);
  // Without own blocks the table filled by NewBlock decides: number 125 at size 50 lies in block
  // 2, and a block not in the table gives -1. With own blocks, a number outside them is credited
  // to sceneIdOwner_.
  if (ownBlocks_.empty()) {
    return block < blockOwners_.size() ? blockOwners_[block] : -1;
  }
  for (int32_t own : ownBlocks_) {
    if (static_cast<uint64_t>(own) == block) return ownPlayerId_;
  }
  return sceneIdOwner_;
}

}  // namespace orrery
