/*
 * Finds which ids lie near a box by hashing grid cells into buckets. An added box is entered once
 * for every cell it covers; the entries come from one fixed pool and are chained per bucket by
 * 16-bit indices. A query turns its box into cells the same way, trims them to the range in use
 * and collects each id once. Init must succeed before items are kept, and Clear sets the cell
 * size, so it comes before the items of a new round. SweptBounds stands apart and computes a box
 * around a moving circle.
 */
#include "navigation/runtime/NavProximityGrid.h"

#include <cmath>
#include <cstring>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavAlloc.h"

namespace orrery::nav {

namespace {

// Ends a chain. The pool holds at most 0xFFFF items, so its highest index is 0xFFFE and cannot be
// mistaken for this.
constexpr uint16_t kEmptyBucket = 0xFFFF;
constexpr int kIdCount = 32768;

uint32_t HashCell(int x, int z, int bucketCount) {
  const uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(z) * 19349663u);
  // The mask stands in for a modulo and works only because the bucket count is a power of two.
  return h & static_cast<uint32_t>(bucketCount - 1);
}

}  // namespace

NavProximityGrid::~NavProximityGrid() { Release(); }

void NavProximityGrid::Release() {
  NavFree(pool_);
  NavFree(buckets_);
  NavFree(seen_);
  pool_ = nullptr;
  buckets_ = nullptr;
  seen_ = nullptr;
  poolSize_ = 0;
  poolHead_ = 0;
  bucketCount_ = 0;
}

// The range starts inside out, so the first item sets all four sides and a query on an empty grid
// trims to nothing.
void NavProximityGrid::ResetBounds() {
  bounds_[0] = 0xFFFF;
  bounds_[1] = 0xFFFF;
  bounds_[2] = -0xFFFF;
  bounds_[3] = -0xFFFF;
}

bool NavProximityGrid::Init(int poolSize) {
  Release();
  if (poolSize <= 0 || poolSize > 0xFFFF) return false;
  // Rounded up to a power of two for HashCell: a pool of 1000 gets 1024 buckets.
  int buckets = 1;
  while (buckets < poolSize) buckets <<= 1;
  buckets_ = static_cast<uint16_t*>(NavAlloc(static_cast<size_t>(buckets) * sizeof(uint16_t)));
  pool_ = static_cast<NavGridItem*>(NavAlloc(static_cast<size_t>(poolSize) * sizeof(NavGridItem)));
  seen_ = static_cast<uint16_t*>(NavAlloc(kIdCount * sizeof(uint16_t)));
  if (buckets_ == nullptr || pool_ == nullptr || seen_ == nullptr) {
    Release();
    return false;
  }
  bucketCount_ = buckets;
  poolSize_ = poolSize;
  std::memset(buckets_, 0xFF, static_cast<size_t>(buckets) * sizeof(uint16_t));
  std::memset(seen_, 0, kIdCount * sizeof(uint16_t));
  stamp_ = 0;
  invCellSizeX_ = invCellSizeZ_ = 1.0f;
  poolHead_ = 0;
  ResetBounds();
  return true;
}

void NavProximityGrid::Clear(float cellSizeX, float cellSizeZ) {
  // Only the buckets and the pool head are reset. The marks in seen_ may stay, since the next
  // query uses a new stamp.
  if (buckets_ != nullptr) std::memset(buckets_, 0xFF, static_cast<size_t>(bucketCount_) * sizeof(uint16_t));
  poolHead_ = 0;
  ResetBounds();
  invCellSizeX_ = 1.0f / cellSizeX;
  invCellSizeZ_ = 1.0f / cellSizeZ;
}

int NavProximityGrid::CellOf(float v, float invCellSize) {
  // Floor and not a cast, which would round toward zero and merge the cells on both sides of the
  // origin: -0.5 belongs to cell -1.
  const float c = std::floor(v * invCellSize);
  // Not a number fails to equal itself and lands in cell 0. This and the two limits come before
  // the cast, because converting a float that does not fit an int is undefined.
  if (!(c == c)) return 0;
  if (c < -static_cast<float>(kGridCellLimit)) return -kGridCellLimit;
  if (c > static_cast<float>(kGridCellLimit)) return kGridCellLimit;
  return static_cast<int>(c);
}

void NavProximityGrid::AddItem(int id, float minX, float minZ, float maxX, float maxZ) {
  if (pool_ == nullptr || id < 0 || id >= kIdCount) return;
  const int x0 = CellOf(minX, invCellSizeX_);
  const int z0 = CellOf(minZ, invCellSizeZ_);
  const int x1 = CellOf(maxX, invCellSizeX_);
  const int z1 = CellOf(maxZ, invCellSizeZ_);
  if (x0 < bounds_[0]) bounds_[0] = x0;
  if (z0 < bounds_[1]) bounds_[1] = z0;
  if (x1 > bounds_[2]) bounds_[2] = x1;
  if (z1 > bounds_[3]) bounds_[3] = z1;
  for (int z = z0; z <= z1; ++z) {
    for (int x = x0; x <= x1; ++x) {
      // When the pool runs out, the remaining cells of this box are dropped; the entries already
      // made stay and can be found.
      if (poolHead_ >= poolSize_) return;
      const int index = poolHead_++;
      NavGridItem& item = pool_[index];
      item.id = static_cast<int16_t>(id);
      item.x = static_cast<int16_t>(x);
      item.z = static_cast<int16_t>(z);
      const uint32_t h = HashCell(x, z, bucketCount_);
      item.next = buckets_[h];
      buckets_[h] = static_cast<uint16_t>(index);
    }
  }
}

// Works by cell, so an id may come back although its box only shares a cell with the query;
// callers needing more must test the distance. Although const, it changes stamp_ and seen_, so
// queries on one grid must not run at the same time.
int NavProximityGrid::QueryItems(float minX, float minZ, float maxX, float maxZ, int* outIds, int maxIds) const {
  if (pool_ == nullptr || maxIds <= 0) return 0;
  int x0 = CellOf(minX, invCellSizeX_);
  int z0 = CellOf(minZ, invCellSizeZ_);
  int x1 = CellOf(maxX, invCellSizeX_);
  int z1 = CellOf(maxZ, invCellSizeZ_);
  if (x0 < bounds_[0]) x0 = bounds_[0];
  if (z0 < bounds_[1]) z0 = bounds_[1];
  if (x1 > bounds_[2]) x1 = bounds_[2];
  if (z1 > bounds_[3]) z1 = bounds_[3];
  if (x0 > x1 || z0 > z1) return 0;
  // A new stamp makes all old marks stale without clearing them. When it wraps to zero, marks from
  // long ago could match again, so the array is wiped and counting restarts at 1, as 0 means not
  // seen.
  if (++stamp_ == 0) {
    std::memset(seen_, 0, kIdCount * sizeof(uint16_t));
    stamp_ = 1;
  }
  int n = 0;
  auto take = [&](int id) {
    if (seen_[id] == stamp_) return false;
    seen_[id] = stamp_;
    outIds[n++] = id;
    return n >= maxIds;
  };
  // A range of more cells than items are held (a huge or far box) looks at
  // every item once instead of every cell.
  const int64_t cells = (int64_t{x1} - x0 + 1) * (int64_t{z1} - z0 + 1);
  // A trimmed range of 20 by 30 cells with 50 entries held costs 50 checks here instead of 600
  // lookups.
  if (cells > poolHead_) {
    for (int i = 0; i < poolHead_; ++i) {
      const NavGridItem& item = pool_[i];
      if (item.x < x0 || item.x > x1 || item.z < z0 || item.z > z1) continue;
      if (take(item.id)) return n;
    }
    return n;
  }
  for (int z = z0; z <= z1; ++z) {
    for (int x = x0; x <= x1; ++x) {
      for (uint16_t i = buckets_[HashCell(x, z, bucketCount_)]; i != kEmptyBucket; i = pool_[i].next) {
        const NavGridItem& item = pool_[i];
        // Different cells can share a bucket, so the cell stored in the item decides.
        if (item.x != x || item.z != z) continue;
        if (take(item.id)) return n;
      }
    }
  }
  return n;
}

// Covers the circle both now and after kCrowdSweepTime at its present velocity. Taking the smaller
// and larger of the two positions on each axis keeps the box the right way round for negative
// velocities. Height is ignored.
void SweptBounds(const float* vel, const float* pos, float radius, float* outMinX, float* outMinZ, float* outMaxX,
                 float* outMaxZ) {
  const float ex = pos[0] + vel[0] * kCrowdSweepTime;
  const float ez = pos[2] + vel[2] * kCrowdSweepTime;
  *outMinX = (pos[0] < ex ? pos[0] : ex) - radius;
  *outMinZ = (pos[2] < ez ? pos[2] : ez) - radius;
  *outMaxX = (pos[0] > ex ? pos[0] : ex) + radius;
  *outMaxZ = (pos[2] > ez ? pos[2] : ez) + radius;
}

}  // namespace orrery::nav
