// The elevation grid of one terrain: a square grid of 16-bit height samples
// (x-major: sample (x, y) is element x x height + y) with a world scale, the
// geometric error and height range of every 17 x 17 patch at every level of
// detail, the queries made of it (heights, interpolated heights, normals,
// steepness, patch bounds), region edits with the level-of-detail refresh
// at once or delayed, and the physics engine's copy of the grid.
//
// Units: sample s is the normalised height s / kHeightSampleDivisor and the
// terrain-local world height s x scale.y / kHeightSampleDivisor; sample
// (x, y) sits at (x x scale.x, height, y x scale.z).
//
// Patches: a patch at level L (stride g = 2^L) with patch coordinates
// (px, py) reads the samples x = g (16 px + i), y = g (16 py + j) for
// i, j = 0 .. 16; level L has 2^(levels - L) patches a side, and its flat
// index is offset(L) + py x 2^(levels - L) + px with offset(L) the patch
// count of the finer levels.
//
// It lives by value in its TerrainDataAsset and tells it of every change.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Bounds.h"
#include "core/math/Vector3.h"
#include "core/objects/ObjectRef.h"
#include "core/archive/ArchiveFlags.h"
#include "core/transform/PoseFields.h"
#include "terrain/TerrainNames.h"
#include "terrain/TerrainNeighbourLinks.h"

namespace orrery {

class SimHeightfield;
class TerrainDataAsset;
class Heightfield;

// Something built on a heightfield's physics grid (the heightfield
// collider): told to rebuild after every change, and to let go of the
// shapes it made before the grid it made them from is released.
class HeightfieldUser {
 public:
  virtual void RebuildFromHeightfield(int32_t argument) = 0;
  virtual void DropHeightfieldShapes() = 0;
  Heightfield* GetLinkedHeightfield() const { return linkedTo_; }
  // The user after this one in its heightfield's list (null at the end).
  HeightfieldUser* GetNextUser() const { return next_; }

 protected:
  HeightfieldUser() = default;
  ~HeightfieldUser() = default;

 private:
  friend class Heightfield;
  HeightfieldUser* previous_ = nullptr;
  HeightfieldUser* next_ = nullptr;
  Heightfield* linkedTo_ = nullptr;
};

class Heightfield {
 public:
  static constexpr const char* kStoredTypeName = kHeightfieldTypeName;

  explicit Heightfield(TerrainDataAsset* owner);
  // Tells the users to drop their shapes, unlinks them, releases the
  // physics grid.
  virtual ~Heightfield();
  Heightfield(const Heightfield&) = delete;
  Heightfield& operator=(const Heightfield&) = delete;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer);

  // --- Queries ---
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  int32_t GetLevels() const { return levels_; }
  const Vector3& GetScale() const { return scale_; }
  const std::vector<int16_t>& GetSamples() const { return heights_; }
  const std::vector<float>& GetPatchErrors() const { return patchErrors_; }
  const std::vector<float>& GetPatchRanges() const { return patchMinMax_; }
  InstanceId GetPhysicsMaterial() const { return physicsMaterial_.instanceId; }
  void SetPhysicsMaterial(InstanceId material) { physicsMaterial_.instanceId = material; }

  Vector3 GetSize() const;
  // World height of the sample, the indices clamped to the grid (0 for an
  // empty grid).
  float GetHeight(int32_t x, int32_t y) const;
  // out[j x xCount + i] = normalised height of sample (xBase + i, yBase + j).
  // False (nothing written) for a region not inside the grid.
  bool GetHeights(int32_t xBase, int32_t yBase, int32_t xCount, int32_t yCount, float* out) const;
  // u, v: 0 at the first sample, 1 at the last. The cell is split along its
  // diagonal from (ix, iy) to (ix + 1, iy + 1).
  float GetInterpolatedHeight(float u, float v) const;
  Vector3 GetNormalAtSample(int32_t x, int32_t y) const;
  Vector3 GetInterpolatedNormal(float u, float v) const;
  // Degrees between the interpolated normal and the up axis.
  float GetSteepness(float u, float v) const;
  // The lookups with indices outside the grid taken from the terrains
  // `links` names beside this one (x first, then y through the neighbour
  // reached); a link whose terrain data does not resolve is not followed.
  float GetHeightWithNeighbours(int32_t x, int32_t y, const TerrainNeighbourLinks* links) const;
  Vector3 GetNormalWithNeighbours(int32_t x, int32_t y, const TerrainNeighbourLinks* links) const;

  int32_t GetPatchCount() const { return PatchOffset(levels_ + 1); }
  // Patches a side at a level (0 for a level the grid does not have).
  int32_t GetPatchesPerSide(int32_t level) const {
    return level < 0 || level > levels_ || levels_ > kMaxHeightfieldLevels ? 0 : 1 << (levels_ - level);
  }
  int32_t GetPatchIndex(int32_t px, int32_t py, int32_t level) const {
    return PatchOffset(level) + py * GetPatchesPerSide(level) + px;
  }
  // Whether (px, py, level) names a patch of this grid.
  bool IsPatch(int32_t px, int32_t py, int32_t level) const;
  // These three give 0, an empty box and zeros for a patch the grid does
  // not have.
  float GetPatchError(int32_t px, int32_t py, int32_t level) const;
  CenterExtentBox GetPatchBounds(int32_t px, int32_t py, int32_t level) const;
  // The patch's 289 world heights, element i x 17 + j for local (i, j).
  void GetPatchSamples(int32_t px, int32_t py, int32_t level, float* out289) const;

  // 2^k x 16 + 1 with k = max(1, log2 of the smallest power of two not
  // below r / 17), k at most kMaxHeightfieldLevels.
  static int32_t RoundResolution(int32_t r);
  static int32_t LevelsForResolution(int32_t r);

  // --- Edits (each ends with a change notification to the owner) ---
  void SetResolution(int32_t r);
  // Scale components that would not be finite positive numbers become 1.
  void SetSize(const Vector3& size);
  // values[j x xCount + i] is the normalised height of (xBase + i,
  // yBase + j), stored as round(value x N) clamped to [0, 32766]. False
  // (nothing changed) for a region not inside the grid.
  bool SetHeights(int32_t xBase, int32_t yBase, int32_t xCount, int32_t yCount, const float* values,
                  bool delayLod);
  // Computes every pending error and range; `changed` lists the patches,
  // level, then py, then px.
  void ApplyDelayedLod(std::vector<int32_t>& changed);
  void RefreshRegion(int32_t x, int32_t y, int32_t w, int32_t h, bool delay);
  // Errors and ranges of every patch, at once.
  void RecomputeAllPatches();
  float ComputePatchError(int32_t px, int32_t py, int32_t level) const;

  // --- Physics ---
  // Creates the engine's grid when there is none, else loads it again.
  // Nothing without a physics engine.
  void EnsurePhysicsHeightfield();
  void RebuildPhysicsAndUsers();
  SimHeightfield* GetPhysicsHeightfield() const { return physicsHeightfield_; }
  // The word the engine gets for sample index i (x-major).
  uint32_t PhysicsWord(size_t index, uint32_t material) const;
  // The material index the words carry (low 7 bits of the surface
  // material's engine index; 0 when it does not resolve to one).
  uint32_t PhysicsMaterialIndex() const;

  void LinkUser(HeightfieldUser& user);
  void UnlinkUser(HeightfieldUser& user);
  void TellUsersToRebuild();
  size_t GetUserCount() const;
  // The front of the users list (the one linked last); null without users.
  HeightfieldUser* GetFirstUser() const { return users_; }

  // --- Loading ---
  // Makes a loaded grid usable; each repair is reported once, naming the
  // file, the asset and the field. True when nothing had to change.
  bool RepairLoaded(const char* file, const char* asset, InstanceId context);

 private:
  int32_t PatchOffset(int32_t level) const;
  // Whether the sides and the samples are those of the levels (every patch's
  // samples then lie inside the grid).
  bool HoldsItsLevels() const;
  void ComputePatchMinMax(int32_t px, int32_t py, int32_t level);
  int32_t SampleAt(int32_t x, int32_t y) const {
    return heights_[static_cast<size_t>(x) * static_cast<size_t>(height_) + static_cast<size_t>(y)];
  }
  float WorldOfSample(int32_t sample) const { return static_cast<float>(sample) * scale_.y / kHeightSampleDivisor; }
  void Notify(int32_t flags);
  void FillPhysicsWords(std::vector<uint32_t>& words) const;

  TerrainDataAsset* owner_;
  std::vector<int16_t> heights_;
  std::vector<float> patchErrors_;
  std::vector<float> patchMinMax_;
  HeightfieldUser* users_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t levels_ = 0;
  Vector3Field scale_ = Vector3(1.0f, 1.0f, 1.0f);
  ObjectRef physicsMaterial_;
  SimHeightfield* physicsHeightfield_ = nullptr;
};

template <class TransferFunction>
void Heightfield::Transfer(TransferFunction& transfer) {
  transfer.Transfer(heights_, kHeightfieldHeightsField);
  transfer.Align();
  transfer.Transfer(patchErrors_, kHeightfieldPatchErrorsField);
  transfer.Transfer(patchMinMax_, kHeightfieldPatchRangesField);
  transfer.Transfer(physicsMaterial_, kHeightfieldSurfaceMaterialField);
  transfer.Transfer(width_, kHeightfieldWidthField);
  transfer.Transfer(height_, kHeightfieldHeightField);
  transfer.Transfer(levels_, kHeightfieldLevelsField);
  transfer.Transfer(scale_, kHeightfieldScaleField);
}

}  // namespace orrery
