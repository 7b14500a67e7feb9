// The crowd's broad phase, rebuilt every update: each item (an agent or an
// obstacle) is entered in every grid cell its box covers, cells hashed into
// a fixed number of buckets over one fixed pool of items, so that clearing
// costs nothing and a query looks only at the cells it covers.
#pragma once

#include <cstdint>

namespace orrery::nav {

struct NavGridItem {
  int16_t id;
  uint16_t next;
  int16_t x;
  int16_t z;
};

class NavProximityGrid {
 public:
  NavProximityGrid() = default;
  ~NavProximityGrid();
  NavProximityGrid(const NavProximityGrid&) = delete;
  NavProximityGrid& operator=(const NavProximityGrid&) = delete;

  // poolSize 1..65535 (item links are 16-bit, 0xFFFF ends a chain).
  bool Init(int poolSize);
  void Clear(float cellSizeX, float cellSizeZ);
  // id 0..32767 (others are not added); the crowd's cap on its agents and
  // obstacles keeps its ids in that range.
  void AddItem(int id, float minX, float minZ, float maxX, float maxZ);
  int QueryItems(float minX, float minZ, float maxX, float maxZ, int* outIds, int maxIds) const;

  int GetPoolSize() const { return poolSize_; }
  int GetItemCount() const { return poolHead_; }
  int GetBucketCount() const { return bucketCount_; }
  // minX, minZ, maxX, maxZ in cells.
  void GetBounds(int* out) const {
    out[0] = bounds_[0];
    out[1] = bounds_[1];
    out[2] = bounds_[2];
    out[3] = bounds_[3];
  }
  // The 16-bit cell of a coordinate: clamped, a coordinate that is not a
  // number in cell 0.
  static int CellOf(float v, float invCellSize);

 private:
  void Release();
  void ResetBounds();

  // Which ids a query has taken, by the query's stamp: the duplicate test of
  // a crowded query is one look-up instead of a scan of what it holds.
  mutable uint16_t* seen_ = nullptr;
  mutable uint16_t stamp_ = 0;
  float invCellSizeX_ = 1.0f;
  float invCellSizeZ_ = 1.0f;
  NavGridItem* pool_ = nullptr;
  int poolHead_ = 0;
  int poolSize_ = 0;
  uint16_t* buckets_ = nullptr;
  int bucketCount_ = 0;
  int bounds_[4] = {0xFFFF, 0xFFFF, -0xFFFF, -0xFFFF};
};

// The box an item of this radius sweeps in the grid's sweep time.
void SweptBounds(const float* vel, const float* pos, float radius, float* outMinX, float* outMinZ, float* outMaxX,
                 float* outMaxZ);

}  // namespace orrery::nav
