/*
 * Keeps navigation tiles in a fixed pool of slots and turns 32-bit polygon references into tiles
 * and polygons. Init sizes the pool, the position lookup and the bit fields of a reference, and
 * has to succeed before AddTile can take tiles; InitFromSetImage does both from one image. A slot
 * sits either on the free list or in a lookup bucket, chained through the same next field. AddTile
 * works directly on the tile's image and joins it to the tiles already present. The off-mesh link
 * functions then resolve a reference and read or change state inside that image.
 */
#include "navigation/runtime/NavigationMesh.h"

#include <cmath>
#include <cstring>
#include <new>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavAlloc.h"
#include "navigation/runtime/NavTileValidation.h"

namespace orrery::nav {

namespace {

// Smears the highest set bit of v - 1 downwards and adds one: 5 becomes 4, then 7, then 8.
// Subtracting first keeps exact powers unchanged, and 0 gives 1.
uint32_t NextPowerOfTwo(uint32_t v) {
  if (v == 0) return 1;
  --v;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return v + 1;
}

// Rounds down, and gives 0 for both 0 and 1. Init passes it only powers of two, for which the
// result is exact.
uint32_t Log2(uint32_t v) {
  uint32_t r = 0;
  while (v > 1) {
    v >>= 1;
    ++r;
  }
  return r;
}

bool IsSaneWorldValue(float value) { return std::isfinite(value) && std::fabs(value) <= kMaxWorldCoordinate; }

// Shifts in 64 bits because a 32-bit shift by 32 would be undefined. A field of 3 bits gives 7,
// and one of 0 bits gives 0.
uint32_t FieldMask(uint32_t bits) { return static_cast<uint32_t>((uint64_t{1} << bits) - 1); }

}  // namespace

// Works in unsigned arithmetic, so negative grid positions and overflow wrap in a defined way.
// Callers mask the result down to a bucket, so different positions can share one.
uint32_t ComputeTileHash(int32_t x, int32_t y) {
  const uint32_t h1 = 0x8DA6B343u;
  const uint32_t h2 = 0x27E9C7BFu;
  return h1 * static_cast<uint32_t>(x) - h2 * static_cast<uint32_t>(y);
}

// Memory comes from NavAlloc, so the object has to be released with DestroyNavigationMesh and not
// with delete. Returns null when the allocation fails.
NavigationMesh* CreateNavigationMesh() {
  void* memory = NavAlloc(sizeof(NavigationMesh));
  if (memory == nullptr) return nullptr;
  NavigationMesh* mesh = new (memory) NavigationMesh;
  mesh->Construct();
  return mesh;
}

void DestroyNavigationMesh(NavigationMesh* mesh) {
  if (mesh == nullptr) return;
  mesh->Destruct();
  mesh->~NavigationMesh();
  NavFree(mesh);
}

// A null tiles_ is the mark of a mesh that has not been initialised; Init, AddTile and the lookups
// all go by it or by the null posLookup_ set with it.
void NavigationMesh::Construct() {
  std::memset(&params_, 0, sizeof(params_));
  origin_[0] = origin_[1] = origin_[2] = 0.0f;
  tileWidth_ = tileHeight_ = 0.0f;
  maxTiles_ = tileLutSize_ = tileLutMask_ = loadedTileCount_ = 0;
  posLookup_ = nullptr;
  nextFree_ = nullptr;
  tiles_ = nullptr;
  saltBits_ = tileBits_ = polyBits_ = 0;
  changeCounter_ = 1;
  lastRefusal_ = nullptr;
}

// Tile images are freed only where AddTile was given kTileFreeData; other images still belong to
// whoever supplied them. The index arrays are always the mesh's own. tiles_ must be freed last,
// since the loop reads the slots.
void NavigationMesh::Destruct() {
  for (int32_t i = 0; tiles_ != nullptr && i < maxTiles_; ++i) {
    NavMeshTile& tile = tiles_[i];
    if (tile.header != nullptr && (tile.flags & kTileFreeData) != 0) NavFree(tile.data);
    NavFree(tile.borderEdges);
    NavFree(tile.groundBounds);
  }
  NavFree(posLookup_);
  NavFree(tiles_);
  posLookup_ = nullptr;
  tiles_ = nullptr;
  maxTiles_ = 0;
}

NavStatus NavigationMesh::Init(const NavMeshParams& params, int32_t maxTiles) {
  if (tiles_ != nullptr) return Failure | InvalidParam;
  // Grid values the lookups divide by or turn into integers, and reference
  // widths that must make sense, are checked before anything is kept.
  for (float value : params.origin) {
    if (!IsSaneWorldValue(value)) return Failure | InvalidParam;
  }
  if (!IsSaneWorldValue(params.tileWidth) || !IsSaneWorldValue(params.tileHeight) || !(params.tileWidth > 0.0f) ||
      !(params.tileHeight > 0.0f))
    return Failure | InvalidParam;
  if (params.maxTiles <= 0 || params.maxPolys <= 0 || maxTiles <= 0) return Failure | InvalidParam;

  params_ = params;
  for (int i = 0; i < 3; ++i) origin_[i] = params.origin[i];
  tileWidth_ = params.tileWidth;
  tileHeight_ = params.tileHeight;

  // Each field gets enough bits for its count rounded up to a power of two. For 100 tiles and 1000
  // polygons that is 7 and 10 bits, leaving 15 for the salt.
  const uint32_t tileBits = Log2(NextPowerOfTwo(static_cast<uint32_t>(params.maxTiles)));
  const uint32_t polyBits = Log2(NextPowerOfTwo(static_cast<uint32_t>(params.maxPolys)));
  // Together the tile and polygon fields may take 22 bits, which leaves at least 10 for the salt.
  if (tileBits + polyBits > 22) return Failure | InvalidParam;

  const uint32_t quarter = static_cast<uint32_t>(maxTiles) / 4;
  // About one bucket for every four slots, rounded up to a power of two so that a mask can replace
  // a division: 1000 slots give 250, then 256 buckets.
  const int32_t lutSize = quarter == 0 ? 1 : static_cast<int32_t>(NextPowerOfTwo(quarter));
  tiles_ = static_cast<NavMeshTile*>(NavAlloc(sizeof(NavMeshTile) * static_cast<size_t>(maxTiles)));
  posLookup_ = static_cast<NavMeshTile**>(NavAlloc(sizeof(NavMeshTile*) * static_cast<size_t>(lutSize)));
  if (tiles_ == nullptr || posLookup_ == nullptr) {
    // Either allocation may have succeeded, so both are released and the pointers cleared, which
    // leaves the mesh uninitialised.
    NavFree(tiles_);
    NavFree(posLookup_);
    tiles_ = nullptr;
    posLookup_ = nullptr;
    return Failure | OutOfMemory;
  }
  maxTiles_ = maxTiles;
  tileLutSize_ = lutSize;
  tileLutMask_ = lutSize - 1;
  std::memset(static_cast<void*>(tiles_), 0, sizeof(NavMeshTile) * static_cast<size_t>(maxTiles));
  std::memset(static_cast<void*>(posLookup_), 0, sizeof(NavMeshTile*) * static_cast<size_t>(lutSize));

  nextFree_ = nullptr;
  // Filled from the last slot backwards, so the free list hands out slot 0 first.
  for (int32_t i = maxTiles - 1; i >= 0; --i) {
    // Starting at 1 keeps references of polygon 0 in slot 0 from being 0, the value that means no
    // polygon.
    tiles_[i].salt = 1;
    tiles_[i].freeLinkHead = kNullLink;
    tiles_[i].next = nextFree_;
    tiles_[i].prevFree = nullptr;
    if (nextFree_ != nullptr) nextFree_->prevFree = &tiles_[i];
    nextFree_ = &tiles_[i];
  }

  tileBits_ = tileBits;
  polyBits_ = polyBits;
  saltBits_ = 32 - tileBits - polyBits;
  // Only reached when both other fields are 0 bits wide, as with one tile of one polygon; the salt
  // would otherwise take all 32 bits.
  if (saltBits_ > 31) saltBits_ = 31;
  return Success;
}

// Keeps the pointer, not a copy, so the reason must be a string that outlives the mesh's use of
// it.
NavStatus NavigationMesh::Refuse(const char* reason, NavStatus status) {
  lastRefusal_ = reason;
  return status;
}

// Copies each tile out of the image, so the caller may release the image afterwards. If an entry
// fails, the tiles added before it stay in the mesh and Init will refuse to run on it again.
NavStatus NavigationMesh::InitFromSetImage(const uint8_t* image, size_t length) {
  if (image == nullptr || length < sizeof(NavMeshSetHeader)) return Refuse("set image shorter than its header");
  NavMeshSetHeader header;
  std::memcpy(&header, image, sizeof(header));
  if (header.magic != kSetMagic) return Refuse("not a navigation set image", Failure | WrongMagic);
  if (header.version != kSetVersion) return Refuse("navigation set image of another version", Failure | WrongVersion);
  // An empty set succeeds without calling Init, so there is no slot pool: tile lookups find
  // nothing and AddTile fails.
  if (header.tileCount == 0) {
    loadedTileCount_ = 0;
    return Success;
  }
  // Every entry takes at least its 8 bytes: a count the image cannot hold
  // must not size the tile slots.
  if (header.tileCount < 0 ||
      static_cast<size_t>(header.tileCount) > (length - sizeof(NavMeshSetHeader)) / sizeof(NavMeshSetEntry))
    return Refuse("more tiles than the set image holds");
  NavStatus status = Init(header.params, header.tileCount);
  if (StatusFailed(status)) return Refuse("bad grid or reference widths", status);

  size_t offset = sizeof(NavMeshSetHeader);
  for (int32_t i = 0; i < header.tileCount; ++i) {
    // Offset never exceeds length here, because every step forward was checked against the bytes
    // left, so the unsigned subtraction cannot wrap.
    if (length - offset < sizeof(NavMeshSetEntry)) return Refuse("set entry past the end of the image");
    NavMeshSetEntry entry;
    // Copied out because a tile image of arbitrary size may come before the entry and leave it
    // unaligned.
    std::memcpy(&entry, image + offset, sizeof(entry));
    offset += sizeof(NavMeshSetEntry);
    if (entry.dataSize < 0 || static_cast<size_t>(entry.dataSize) > length - offset)
      return Refuse("tile image past the end of the set image");
    // Entries without a reference or without data are skipped, but offset still moves past their
    // bytes.
    if (entry.tileRef != 0 && entry.dataSize != 0) {
      // Each tile needs a writable buffer of its own: AddTile builds links and moves off-mesh
      // vertices inside the image and, with kTileFreeData, keeps the buffer until Destruct.
      uint8_t* data = static_cast<uint8_t*>(NavAlloc(static_cast<size_t>(entry.dataSize)));
      if (data == nullptr) return Refuse("out of memory", Failure | OutOfMemory);
      std::memcpy(data, image + offset, static_cast<size_t>(entry.dataSize));
      status = AddTile(data, entry.dataSize, kTileFreeData, entry.tileRef, nullptr);
      if (StatusFailed(status)) {
        // AddTile takes the buffer only when it succeeds, so after a failure it still has to be
        // freed here.
        NavFree(data);
        return status;
      }
    }
    offset += static_cast<size_t>(entry.dataSize);
  }
  // Counts the entries of the set, including any that were skipped for having no reference or
  // data.
  loadedTileCount_ = header.tileCount;
  return Success;
}

NavMeshTile* NavigationMesh::FindTileAt(int32_t x, int32_t y, int32_t layer) const {
  if (posLookup_ == nullptr) return nullptr;
  for (NavMeshTile* tile = posLookup_[ComputeTileHash(x, y) & static_cast<uint32_t>(tileLutMask_)]; tile != nullptr;
       tile = tile->next) {
    // The bucket can also hold tiles of other positions, so the header's own coordinates decide.
    if (tile->header != nullptr && tile->header->x == x && tile->header->y == y && tile->header->layer == layer)
      return tile;
  }
  return nullptr;
}

// Gathers the tiles of every layer at one grid position. Tiles beyond maxTiles are dropped without
// notice, and the return value is the number written.
int NavigationMesh::CollectTilesAt(int32_t x, int32_t y, NavMeshTile** tiles, int maxTiles) const {
  if (posLookup_ == nullptr) return 0;
  int n = 0;
  for (NavMeshTile* tile = posLookup_[ComputeTileHash(x, y) & static_cast<uint32_t>(tileLutMask_)]; tile != nullptr;
       tile = tile->next) {
    if (tile->header != nullptr && tile->header->x == x && tile->header->y == y) {
      if (n < maxTiles) tiles[n++] = tile;
    }
  }
  return n;
}

// Takes ownership of data only on success and only with kTileFreeData. A nonzero lastRef asks for
// the slot and salt encoded in it, so references saved with those values resolve again; with 0 the
// next free slot is used. All failures come before the slot leaves the free list, so a failed call
// leaves the list and the lookup as they were.
NavStatus NavigationMesh::AddTile(uint8_t* data, int32_t dataSize, int32_t flags, NavPolyRef lastRef,
                                  NavPolyRef* outRef) {
  if (tiles_ == nullptr) return Failure;
  // The arrays are used in place as floats and 32-bit integers, so the buffer must start on a
  // multiple of four.
  if (data == nullptr || dataSize < static_cast<int32_t>(sizeof(NavTileHeader)) ||
      (reinterpret_cast<uintptr_t>(data) & 3) != 0)
    return Failure | InvalidParam;
  NavTileHeader* header = reinterpret_cast<NavTileHeader*>(data);
  if (header->magic != kTileMagic) return Refuse("not a navigation tile image", Failure | WrongMagic);
  if (header->version != kTileVersion)
    return Refuse("navigation tile image of another version", Failure | WrongVersion);
  // Everything the links and later queries trust is checked before any
  // state of the mesh changes.
  NavStatus status = ValidateTileImage(data, dataSize, uint32_t{1} << polyBits_, &lastRefusal_);
  if (StatusFailed(status)) return status;
  if (FindTileAt(header->x, header->y, header->layer) != nullptr)
    return Refuse("a second tile at the same grid position and layer", Failure);

  NavMeshTile* tile = nullptr;
  if (lastRef != 0) {
    const uint32_t tileIndex = DecodePolyIdTile(lastRef);
    const uint32_t salt = DecodePolyIdSalt(lastRef);
    if (tileIndex >= static_cast<uint32_t>(maxTiles_))
      return Refuse("tile slot beyond the set's tiles", Failure | OutOfMemory);
    // This slot may be anywhere in the free list, which is why that list is linked in both
    // directions.
    tile = &tiles_[tileIndex];
    if (tile->header != nullptr) return Refuse("tile slot taken twice", Failure | OutOfMemory);
    // Salt 0 would let the tile's first polygon have reference 0.
    if (salt == 0) return Refuse("tile reference with salt 0");
  } else {
    tile = nextFree_;
    // The pool may hold more slots than the tile field can number. With a 3-bit field only slots 0
    // to 7 are usable; a higher one would be masked to another tile's number.
    if (tile == nullptr || static_cast<uint32_t>(tile - tiles_) > FieldMask(tileBits_)) return Failure | OutOfMemory;
  }

  // The tile's own search indices are built from the image alone.
  uint8_t* p = data + sizeof(NavTileHeader);
  tile->vertices = reinterpret_cast<float*>(p);
  p += 12 * static_cast<size_t>(header->vertCount);
  tile->polygons = reinterpret_cast<NavPolygon*>(p);
  p += sizeof(NavPolygon) * static_cast<size_t>(header->polyCount);
  tile->links = reinterpret_cast<NavLink*>(p);
  p += sizeof(NavLink) * static_cast<size_t>(header->linkCapacity);
  tile->detailMeshes = reinterpret_cast<NavDetailMesh*>(p);
  p += sizeof(NavDetailMesh) * static_cast<size_t>(header->detailMeshCount);
  tile->detailVerts = reinterpret_cast<float*>(p);
  p += 12 * static_cast<size_t>(header->detailVertCount);
  tile->detailTris = reinterpret_cast<NavDetailTriangle*>(p);
  p += sizeof(NavDetailTriangle) * static_cast<size_t>(header->detailTriCount);
  // A null pointer here makes BuildTileIndices create the ground bounds and QueryPolygonsInTile
  // search them instead of a tree.
  tile->bvNodes = header->bvNodeCount != 0 ? reinterpret_cast<NavBvNode*>(p) : nullptr;
  p += sizeof(NavBvNode) * static_cast<size_t>(header->bvNodeCount);
  tile->offMeshLinks = reinterpret_cast<NavOffMeshLink*>(p);
  // Set before BuildTileIndices, which reads its counts. A header also marks the slot as taken, so
  // the failure path has to clear it again.
  tile->header = header;
  if (!BuildTileIndices(tile)) {
    NavFree(tile->borderEdges);
    NavFree(tile->groundBounds);
    tile->borderEdges = nullptr;
    tile->groundBounds = nullptr;
    tile->header = nullptr;
    return Failure | OutOfMemory;
  }

  // Off the free list.
  if (tile->prevFree != nullptr) tile->prevFree->next = tile->next;
  else nextFree_ = tile->next;
  if (tile->next != nullptr) tile->next->prevFree = tile->prevFree;
  tile->prevFree = nullptr;
  // Must come before any linking, because GetPolyRefBase puts the salt into every reference stored
  // in a link.
  if (lastRef != 0) tile->salt = DecodePolyIdSalt(lastRef);

  const uint32_t bucket = ComputeTileHash(header->x, header->y) & static_cast<uint32_t>(tileLutMask_);
  // The same field linked the free list until now, so the slot had to be taken out of that list
  // first.
  tile->next = posLookup_[bucket];
  posLookup_[bucket] = tile;

  // Chains all link records in rising order, 0 to 1 to 2 and so on, ending in kNullLink. Whatever
  // the image held in these fields is overwritten.
  tile->freeLinkHead = header->linkCapacity > 0 ? 0 : kNullLink;
  for (int32_t i = 0; i < header->linkCapacity; ++i) tile->links[i].next = static_cast<uint32_t>(i + 1);
  if (header->linkCapacity > 0) tile->links[header->linkCapacity - 1].next = kNullLink;

  tile->flags = flags;
  tile->data = data;
  tile->dataSize = dataSize;

  // Has to be the first linking step, as it clears every polygon's link list.
  ConnectInternalLinks(tile);
  AttachOwnOffMeshLinks(tile);

  // Other layers of the same column. The off-mesh part of this pass runs
  // as the format's stitching gives it: with side -1 a link's side byte is
  // compared with (-1 - 4) & 7 = 3, so it attaches the links marked for the
  // (-x, +y) neighbour to the other layers as well; a link between layers
  // of one column carries side 0xFF and is attached in its own tile only.
  NavMeshTile* neighbours[kStitchTilesPerCell];
  int count = CollectTilesAt(header->x, header->y, neighbours, kStitchTilesPerCell);
  for (int i = 0; i < count; ++i) {
    // The tile is already in the lookup, so the search for its own column finds it too.
    if (neighbours[i] == tile) continue;
    ConnectExternalLinks(tile, neighbours[i], -1);
    ConnectExternalLinks(neighbours[i], tile, -1);
    ConnectExternalOffMeshLinks(tile, neighbours[i], -1);
    ConnectExternalOffMeshLinks(neighbours[i], tile, -1);
  }
  // Direction 0 is +x, 2 is +y, 4 is -x and 6 is -y, with the diagonals between them. Opposite
  // directions are four apart, which the (d + 4) % 8 below relies on.
  static const int kOffsetX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
  static const int kOffsetY[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  for (int d = 0; d < 8; ++d) {
    // Grid positions near the int32 limits have no neighbour beyond them.
    const int64_t nx = int64_t{header->x} + kOffsetX[d];
    const int64_t ny = int64_t{header->y} + kOffsetY[d];
    if (nx < INT32_MIN || nx > INT32_MAX || ny < INT32_MIN || ny > INT32_MAX) continue;
    count = CollectTilesAt(static_cast<int32_t>(nx), static_cast<int32_t>(ny), neighbours, kStitchTilesPerCell);
    for (int i = 0; i < count; ++i) {
      // Each call adds links in one direction only, so both orders are needed for paths to cross
      // the border either way. The neighbour sees this tile from the opposite side.
      ConnectExternalLinks(tile, neighbours[i], d);
      ConnectExternalLinks(neighbours[i], tile, (d + 4) % 8);
      ConnectExternalOffMeshLinks(tile, neighbours[i], d);
      ConnectExternalOffMeshLinks(neighbours[i], tile, (d + 4) % 8);
    }
  }
  if (outRef != nullptr) *outRef = GetPolyRefBase(tile);
  return Success;
}

// The grid's y axis follows world z. Rounding down keeps cells the same size on both sides of the
// origin: with origin 0 and width 32, position -1 falls in cell -1 and not 0. Before Init the
// sizes are 0 and every position gives cell 0.
void NavigationMesh::CalcTileLocation(const float* pos, int32_t* outX, int32_t* outY) const {
  auto cell = [](float value, float origin, float size) -> int32_t {
    if (!(size > 0.0f)) return 0;
    const double c = std::floor((double{value} - origin) / size);
    // Positions outside the int32 grid (or not numbers) land on its edge.
    if (!(c >= INT32_MIN)) return INT32_MIN;
    if (c > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(c);
  };
  *outX = cell(pos[0], origin_[0], tileWidth_);
  *outY = cell(pos[2], origin_[2], tileHeight_);
}

const NavMeshTile* NavigationMesh::GetTileAt(int32_t x, int32_t y, int32_t layer) const {
  return FindTileAt(x, y, layer);
}

int NavigationMesh::GetTilesAt(int32_t x, int32_t y, const NavMeshTile** tiles, int maxTiles) const {
  if (posLookup_ == nullptr) return 0;
  int n = 0;
  for (const NavMeshTile* tile = posLookup_[ComputeTileHash(x, y) & static_cast<uint32_t>(tileLutMask_)];
       tile != nullptr; tile = tile->next) {
    if (tile->header != nullptr && tile->header->x == x && tile->header->y == y && n < maxTiles) tiles[n++] = tile;
  }
  return n;
}

const NavMeshTile* NavigationMesh::GetTile(int32_t index) const {
  if (index < 0 || index >= maxTiles_) return nullptr;
  return &tiles_[index];
}

// Salt sits in the highest bits, then the tile, then the polygon. With 10 polygon bits and 7 tile
// bits, salt 1, tile 2 and polygon 3 give 131072 + 2048 + 3 = 133123. Values too large for their
// field lose their upper bits.
NavPolyRef NavigationMesh::EncodePolyId(uint32_t salt, uint32_t tileIndex, uint32_t polyIndex) const {
  const uint64_t ref = (uint64_t{salt & FieldMask(saltBits_)} << (polyBits_ + tileBits_)) |
                       (uint64_t{tileIndex & FieldMask(tileBits_)} << polyBits_) | (polyIndex & FieldMask(polyBits_));
  return static_cast<NavPolyRef>(ref);
}

uint32_t NavigationMesh::DecodePolyIdSalt(NavPolyRef ref) const {
  return static_cast<uint32_t>((uint64_t{ref} >> (polyBits_ + tileBits_)) & FieldMask(saltBits_));
}

uint32_t NavigationMesh::DecodePolyIdTile(NavPolyRef ref) const { return (ref >> polyBits_) & FieldMask(tileBits_); }

uint32_t NavigationMesh::DecodePolyIdPoly(NavPolyRef ref) const { return ref & FieldMask(polyBits_); }

// The polygon field is left at 0, so callers can add a polygon index with a bitwise or.
NavPolyRef NavigationMesh::GetPolyRefBase(const NavMeshTile* tile) const {
  if (tile == nullptr || tiles_ == nullptr) return 0;
  const uint32_t index = static_cast<uint32_t>(tile - tiles_);
  return EncodePolyId(tile->salt, index, 0);
}

// The salt must match the slot's current one, so a reference made under another salt is refused.
// On failure the outputs are left untouched; either output pointer may be null.
NavStatus NavigationMesh::GetTileAndPolyByRef(NavPolyRef ref, const NavMeshTile** outTile,
                                              const NavPolygon** outPoly) const {
  if (ref == 0) return Failure;
  const uint32_t salt = DecodePolyIdSalt(ref);
  const uint32_t tileIndex = DecodePolyIdTile(ref);
  const uint32_t polyIndex = DecodePolyIdPoly(ref);
  if (tileIndex >= static_cast<uint32_t>(maxTiles_)) return Failure | InvalidParam;
  const NavMeshTile& tile = tiles_[tileIndex];
  if (tile.salt != salt || tile.header == nullptr) return Failure | InvalidParam;
  if (polyIndex >= static_cast<uint32_t>(tile.header->polyCount)) return Failure | InvalidParam;
  if (outTile != nullptr) *outTile = &tile;
  if (outPoly != nullptr) *outPoly = &tile.polygons[polyIndex];
  return Success;
}

// Ignores the salt, so it accepts a reference made for an earlier content of the slot. It still
// checks the ranges and writes null for what it cannot find; an empty slot yields a tile without a
// header and a null polygon.
void NavigationMesh::GetTileAndPolyByRefUnchecked(NavPolyRef ref, const NavMeshTile** outTile,
                                                  const NavPolygon** outPoly) const {
  const uint32_t tileIndex = DecodePolyIdTile(ref);
  const uint32_t polyIndex = DecodePolyIdPoly(ref);
  const NavMeshTile* tile = tileIndex < static_cast<uint32_t>(maxTiles_) ? &tiles_[tileIndex] : nullptr;
  const NavPolygon* poly = nullptr;
  if (tile != nullptr && tile->header != nullptr && polyIndex < static_cast<uint32_t>(tile->header->polyCount))
    poly = &tile->polygons[polyIndex];
  if (outTile != nullptr) *outTile = tile;
  if (outPoly != nullptr) *outPoly = poly;
}

bool NavigationMesh::IsValidPolyRef(NavPolyRef ref) const {
  return StatusSucceeded(GetTileAndPolyByRef(ref, nullptr, nullptr));
}

// Shared by the off-mesh functions below. It hands out writable pointers from a const method, so
// const callers must only read through them.
NavStatus NavigationMesh::GetOffMeshLinkPoly(NavPolyRef ref, NavMeshTile** outTile, NavPolygon** outPoly) const {
  const NavMeshTile* tile = nullptr;
  const NavPolygon* poly = nullptr;
  if (StatusFailed(GetTileAndPolyByRef(ref, &tile, &poly))) return Failure;
  if (poly->GetType() != kPolyTypeOffMeshLink) return Failure;
  *outTile = const_cast<NavMeshTile*>(tile);
  *outPoly = const_cast<NavPolygon*>(poly);
  return Success;
}

// Skips 0 when the counter wraps, so the value is never 0.
void NavigationMesh::IncrementChangeCounter() {
  ++changeCounter_;
  if (changeCounter_ == 0) changeCounter_ = 1;
}

// Gives the end points in travel order, judged by the polygon the path comes from. If the link on
// edge 0, the start side, leads to prevRef, the order is start to end; if it leads elsewhere, the
// ends are swapped. Without a link on edge 0 the stored order is kept.
NavStatus NavigationMesh::GetOffMeshLinkEndPoints(NavPolyRef prevRef, NavPolyRef ref, float* outStart,
                                                  float* outEnd) const {
  NavMeshTile* tile;
  NavPolygon* poly;
  if (StatusFailed(GetOffMeshLinkPoly(ref, &tile, &poly))) return Failure;
  int first = 0;
  int second = 1;
  for (uint32_t i = poly->firstLink; i != kNullLink; i = tile->links[i].next) {
    if (tile->links[i].edge == 0) {
      if (tile->links[i].ref != prevRef) {
        first = 1;
        second = 0;
      }
      break;
    }
  }
  const float* a = &tile->vertices[poly->verts[first] * 3];
  const float* b = &tile->vertices[poly->verts[second] * 3];
  for (int k = 0; k < 3; ++k) {
    outStart[k] = a[k];
    outEnd[k] = b[k];
  }
  return Success;
}

const NavOffMeshLink* NavigationMesh::GetOffMeshLinkByRef(NavPolyRef ref) const {
  NavMeshTile* tile;
  NavPolygon* poly;
  if (StatusFailed(GetOffMeshLinkPoly(ref, &tile, &poly))) return nullptr;
  // Works because link records and their polygons are in the same order: with the first off-mesh
  // polygon at 40, polygon 42 belongs to link 2.
  const int64_t index = int64_t{DecodePolyIdPoly(ref)} - tile->header->firstOffMeshPolygon;
  if (index < 0 || index >= tile->header->offMeshLinkCount) return nullptr;
  return &tile->offMeshLinks[index];
}

NavStatus NavigationMesh::GetOffMeshLinkState(NavPolyRef ref, uint16_t* outBits) const {
  NavMeshTile* tile;
  NavPolygon* poly;
  if (StatusFailed(GetOffMeshLinkPoly(ref, &tile, &poly))) return Failure;
  *outBits = poly->LinkState();
  return Success;
}

NavStatus NavigationMesh::GetOffMeshLinkType(NavPolyRef ref, uint16_t* outType) const {
  NavMeshTile* tile;
  NavPolygon* poly;
  if (StatusFailed(GetOffMeshLinkPoly(ref, &tile, &poly))) return Failure;
  *outType = poly->LinkType();
  return Success;
}

// Asking for the state the link already has returns Failure and leaves the change counter alone.
NavStatus NavigationMesh::SetOffMeshLinkActivated(NavPolyRef ref, bool active) {
  NavMeshTile* tile;
  NavPolygon* poly;
  if (StatusFailed(GetOffMeshLinkPoly(ref, &tile, &poly))) return Failure;
  const bool current = (poly->LinkState() & kLinkStateActivated) != 0;
  if (current == active) return Failure;
  if (active) poly->LinkState() |= kLinkStateActivated;
  else poly->LinkState() &= static_cast<uint16_t>(~kLinkStateActivated);
  IncrementChangeCounter();
  return Success;
}

// Unlike activation, this accepts a repeated value and does not move the change counter, so code
// that watches the counter does not see occupancy change.
NavStatus NavigationMesh::SetOffMeshLinkOccupied(NavPolyRef ref, bool occupied) {
  NavMeshTile* tile;
  NavPolygon* poly;
  if (StatusFailed(GetOffMeshLinkPoly(ref, &tile, &poly))) return Failure;
  if (occupied) poly->LinkState() |= kLinkStateOccupied;
  else poly->LinkState() &= static_cast<uint16_t>(~kLinkStateOccupied);
  return Success;
}

NavStatus NavigationMesh::SetOffMeshLinkUserValue(NavPolyRef ref, uint32_t value) {
  NavOffMeshLink* link = const_cast<NavOffMeshLink*>(GetOffMeshLinkByRef(ref));
  if (link == nullptr) return Failure;
  NavMeshTile* tile;
  NavPolygon* poly;
  // The result needs no check, because GetOffMeshLinkByRef has just resolved the same reference.
  GetOffMeshLinkPoly(ref, &tile, &poly);
  link->userValue = value;
  poly->LinkState() |= kLinkStateUserValueSet;
  return Success;
}

// The state bit tells a value that was never set, which returns ValueNotSet, from a stored 0.
NavStatus NavigationMesh::GetOffMeshLinkUserValue(NavPolyRef ref, uint32_t* outValue) const {
  const NavOffMeshLink* link = GetOffMeshLinkByRef(ref);
  if (link == nullptr) return Failure;
  NavMeshTile* tile;
  NavPolygon* poly;
  GetOffMeshLinkPoly(ref, &tile, &poly);
  if ((poly->LinkState() & kLinkStateUserValueSet) == 0) return Failure | ValueNotSet;
  *outValue = link->userValue;
  return Success;
}

NavStatus NavigationMesh::SetOffMeshLinkCostOverride(NavPolyRef ref, float cost) {
  NavOffMeshLink* link = const_cast<NavOffMeshLink*>(GetOffMeshLinkByRef(ref));
  if (link == nullptr) return Failure;
  NavMeshTile* tile;
  NavPolygon* poly;
  GetOffMeshLinkPoly(ref, &tile, &poly);
  // Zero is a valid override. A negative or not-a-number cost fails this test and removes the
  // override instead.
  if (cost >= 0.0f) {
    poly->LinkState() |= kLinkStateCostOverride;
    link->costOverride = cost;
  } else {
    poly->LinkState() &= static_cast<uint16_t>(~kLinkStateCostOverride);
    link->costOverride = kClearedCostOverride;
  }
  // Counts as a change on every successful call, even when the cost stays the same.
  IncrementChangeCounter();
  return Success;
}

}  // namespace orrery::nav
