// The id that names a network-synchronised object identically on every
// peer, and the allocator of the blocks of allocated ids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrery::net {
class NetBitStream;
}

namespace orrery {

struct NetworkId {
  uint32_t prefix = 0;
  uint32_t number = 0;
  int32_t isSceneId = 0;

  // Appends the compact wire form; false (and nothing appended, with one
  // report) for an id outside the wire form's ranges, which the caller must
  // treat as a message that cannot be sent.
  bool Write(net::NetBitStream& stream) const;
  // Reads the compact wire form. The id is zeroed first; a short stream and
  // the 64-bit marker (which no writer of ours writes) fail.
  bool Read(net::NetBitStream& stream);
  std::string ToText() const;

  bool IsEmpty() const { return prefix == 0 && number == 0 && isSceneId == 0; }
  bool operator==(const NetworkId& other) const = default;
};

NetworkId MakeSceneId(uint32_t number);
NetworkId MakeAllocatedId(uint32_t number);

class ViewIdAllocator {
 public:
  struct FreeRange {
    int32_t next = 0;
    int32_t count = 0;
  };

  ViewIdAllocator() { Reset(50, 100, 0, -1); }

  void Reset(int32_t blockSize, int32_t minimumFree, int32_t sceneIdOwner, int32_t ownPlayerId);
  int32_t BlocksNeeded() const;
  // The new block's number, or -1 (one report) when its numbers would leave
  // the allocated ids' 29-bit range.
  int32_t NewBlock(int32_t ownerPlayerId);
  void AddOwnBlock(int32_t block);
  void AddLocalBlock(int32_t block);
  // The next free id, or the empty id (one report) when none is left.
  NetworkId TakeId();
  int32_t OwnerOf(const NetworkId& id) const;
  // The blocks handed to that player (server side).
  int32_t BlocksOwnedBy(int32_t playerId) const;

  void SetPendingBlocks(int32_t count) { pendingBlocks_ = count; }
  int32_t PendingBlocks() const { return pendingBlocks_; }
  int32_t BlockSize() const { return blockSize_; }
  const std::vector<FreeRange>& FreeRanges() const { return freeRanges_; }

 private:
  bool BlockInRange(int32_t block) const;

  std::vector<int32_t> blockOwners_;
  std::vector<int32_t> ownBlocks_;
  std::vector<FreeRange> freeRanges_;
  int32_t blockSize_ = 50;
  int32_t minimumFree_ = 100;
  int32_t pendingBlocks_ = 0;
  int32_t ownPlayerId_ = -1;
  int32_t sceneIdOwner_ = 0;
};

}  // namespace orrery
