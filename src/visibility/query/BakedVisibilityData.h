// A level's baked visibility data as a block the query uses in place: the
// stored bytes copied to a 16-byte boundary, fixed to this byte order, or
// expanded from the packed bit stream, and checked completely before anyone
// reads them, so that the query may follow every offset and index it finds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

// Where a block's memory comes from. Without one (what the player passes)
// the C runtime's malloc and free are used.
class VisibilityDataAllocator {
 public:
  virtual ~VisibilityDataAllocator() = default;
  virtual void* Allocate(size_t size) = 0;
  virtual void Free(void* pointer) = 0;
};

// The block's first byte is the container header.
struct BakedVisibilityData;

// Turns stored bytes into a block, or null when they are neither a valid
// container (either byte order) nor valid packed data. `reason`, when given,
// receives a short text saying why the bytes were refused (nullptr on
// success); the texts are static.
BakedVisibilityData* CreateBakedVisibilityData(const void* bytes, size_t byteCount,
                                               VisibilityDataAllocator* allocator,
                                               const char** reason = nullptr);
// Frees a block made with the same allocator; null does nothing.
void DestroyBakedVisibilityData(BakedVisibilityData* data, VisibilityDataAllocator* allocator);

// Accessors of an accepted block.
const uint8_t* ContainerBytes(const BakedVisibilityData* data);
uint32_t ContainerSize(const BakedVisibilityData* data);
int32_t GetObjectCount(const BakedVisibilityData* data);
int32_t GetGateCount(const BakedVisibilityData* data);
// (gate count + 31) / 32 x 4.
uint32_t GetGateBitBytes(const BakedVisibilityData* data);
int32_t GetObjectUserIndex(const BakedVisibilityData* data, int32_t object);
// Only for data with gates.
int32_t GetGateUserIndex(const BakedVisibilityData* data, int32_t gate);
// The top section, and the tile record a slot maps to (null for none).
const uint8_t* GetTopSection(const BakedVisibilityData* data);
const uint8_t* GetTileRecordOfSlot(const BakedVisibilityData* data, int32_t slot);
// The tile index a slot maps to (through the remap table when the slot count
// differs from the tile count and the table is present), or -1.
int32_t MapSlotToTile(const BakedVisibilityData* data, int32_t slot);

// The in-place checks of the in-memory form, as CreateBakedVisibilityData
// runs them on its copy: the header (alignment, byte order, version, size),
// swapping data of the other byte order once, then the full structural
// check. True when the container may be used; otherwise `reason` says why.
bool ValidateBakedContainer(uint8_t* block, size_t byteCount, const char** reason);
// The structural check alone, of a container already in this byte order.
bool CheckBakedContainerStructure(const uint8_t* block, size_t byteCount, const char** reason);

// Whether the bytes begin with a packed header (magic, version and
// non-negative counts); the expansion of such bytes into a container (null
// with a reason when they are refused).
bool IsPackedVisibilityStream(const uint8_t* bytes, size_t byteCount);
// The expanded size (0 when refused), and the expansion into `out` of that
// size. Both run the same decoder.
size_t MeasurePackedExpansion(const uint8_t* bytes, size_t byteCount, const char** reason);
bool ExpandPackedVisibilityStream(const uint8_t* bytes, size_t byteCount, uint8_t* out, size_t outSize,
                                  const char** reason);

}  // namespace orrery
