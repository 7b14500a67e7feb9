/*
 * Holds a terrain's grid of 16-bit height samples and answers height, normal and patch queries
 * from it. The samples are the source; the per-patch errors and ranges, the physics grid and the
 * linked users' shapes all derive from them. An edit therefore writes the samples or the scale
 * first, brings an existing physics grid up to date, has the users rebuild from that grid, and
 * ends by notifying the owning asset. Patch errors may be left pending by an edit and settled
 * later in one pass. Data that was loaded goes through a repair that restores the grid rules on
 * which the unchecked sample loops rely.
 */
#include "terrain/Heightfield.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log/Log.h"
#include "core/objects/ObjectLookups.h"
#include "core/text/FormatString.h"
#include "physics/PhysicsWorld.h"
#include "physics/SurfaceMaterial.h"
#include "physics/sdk/SimEngine.h"
#include "physics/sdk/SimHeightfield.h"
#include "terrain/TerrainDataAsset.h"

namespace orrery {

namespace {

// Marks a patch whose error is still to be computed: RefreshRegion stores it, ApplyDelayedLod
// finds it by equality, and RepairLoaded lets it through.
constexpr float kPendingError = std::numeric_limits<float>::infinity();

// The upper bound is raised to 0 for an empty axis, because std::clamp is undefined when its
// limits cross.
int32_t ClampIndex(int32_t value, int32_t count) { return std::clamp(value, 0, std::max(count - 1, 0)); }

// An index clamped into 0..last (last >= 0), in registers.
[[gnu::always_inline]] inline int32_t ClampToLast(int32_t value, int32_t last) {
  return value < 0 ? 0 : (value > last ? last : value);
}

// A scale component the divisions can take.
float UsableScale(float value) { return std::isfinite(value) && value > 0.0f ? value : 1.0f; }

// The negated test sends a NaN length to the zero vector as well, so nothing is divided by it.
Vector3 NormalisedOrZero(const Vector3& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!(length > 0.0f)) return Vector3(0.0f, 0.0f, 0.0f);
  return Vector3(v.x / length, v.y / length, v.z / length);
}

// Integer parts of u x (count - 1) and the fraction beyond them.
struct CellPoint {
  // With 33 samples, u = 0.3 gives 9.6, so ix = 9 and dx = 0.6. Truncation goes toward zero, so
  // left of the grid the fraction is negative: -1.6 splits into -1 and -0.6.
  int32_t ix, iy;
  float dx, dy;
};

// Inlined into the per-point queries, which are called in bulk.
[[gnu::always_inline]] inline CellPoint LocateCell(float u, float v, int32_t width, int32_t height) {
  const float fx = u * static_cast<float>(width - 1);
  const float fy = v * static_cast<float>(height - 1);
  // Truncation toward zero; points far outside (or NaN) clamp into the
  // int range first.
  const auto truncated = [](float f) {
    // NaN fails this comparison and takes the lower limit. Converting a float outside the int
    // range is undefined, and limits of a thousand million still leave callers room to add 1.
    if (!(f > -1.0e9f)) return -1000000000;
    if (f > 1.0e9f) return 1000000000;
    return static_cast<int32_t>(f);
  };
  CellPoint p;
  p.ix = truncated(fx);
  p.iy = truncated(fy);
  p.dx = fx - static_cast<float>(p.ix);
  p.dy = fy - static_cast<float>(p.iy);
  return p;
}

// The Sobel normal over a height lookup H(a, b) whose values, times
// `toWorld`, are world heights.
template <class Lookup>
Vector3 SobelNormal(int32_t x, int32_t y, const Vector3& scale, const Lookup& h, float toWorld) {
  // Each difference spans two cells and the weights 1, 2, 1 add up to 4, so a steady rise of 1
  // world unit per cell gives 8. kNormalFilterUp is the vertical part set against that sum, which
  // is divided by the cell size below.
  const float gx = ((h(x + 1, y - 1) + 2.0f * h(x + 1, y) + h(x + 1, y + 1)) -
                    (h(x - 1, y - 1) + 2.0f * h(x - 1, y) + h(x - 1, y + 1))) *
                   toWorld;
  const float gy = ((h(x - 1, y + 1) + 2.0f * h(x, y + 1) + h(x + 1, y + 1)) -
                    (h(x - 1, y - 1) + 2.0f * h(x, y - 1) + h(x + 1, y - 1))) *
                   toWorld;
  return NormalisedOrZero(Vector3(-gx / scale.x, kNormalFilterUp, -gy / scale.z));
}

// Gives null when there is no link or its id does not lead to a terrain data asset; callers read
// that as having no neighbour on that side. The kind test has to come before the unchecked cast.
const Heightfield* HeightfieldOf(const TerrainNeighbourLinks* links) {
  if (links == nullptr) return nullptr;
  ObjectBase* object = FindLoadedObject(links->terrainData);
  if (!IsKindOf(object, TerrainDataAsset::kClassId)) return nullptr;
  return &static_cast<TerrainDataAsset*>(object)->GetHeightfield();
}

}  // namespace

Heightfield::Heightfield(TerrainDataAsset* owner) : owner_(owner) {}

Heightfield::~Heightfield() {
  // Every user drops the shapes it made on the engine grid before the grid
  // goes (a user dropping its shapes unlinks itself: take the next first).
  // The users hear nothing else: an asset destroyed before its colliders'
  // entities (a level unloading asset first) leaves no shape reading the
  // released samples.
  for (HeightfieldUser* user = users_; user != nullptr;) {
    HeightfieldUser* next = user->next_;
    user->DropHeightfieldShapes();
    user = next;
  }
  while (users_ != nullptr) UnlinkUser(*users_);
  if (physicsHeightfield_ != nullptr) {
    SimEngine* engine = GetPhysicsSdk();
    // The engine is asked whether it still holds the grid, as the stored pointer alone does not
    // tell; without an engine the pointer is just dropped.
    if (engine != nullptr && engine->HoldsHeightfield(physicsHeightfield_))
      engine->ReleaseHeightfield(physicsHeightfield_);
    physicsHeightfield_ = nullptr;
  }
}

// --- Queries ---

Vector3 Heightfield::GetSize() const {
  // n samples span n - 1 cells, so 33 samples at a scale of 2 measure 64. The vertical scale is
  // the full height range, not a step per sample.
  return Vector3(static_cast<float>(width_ - 1) * scale_.x, scale_.y, static_cast<float>(height_ - 1) * scale_.z);
}

// Indices off the grid take the nearest border sample, and a field without samples is flat at 0.
float Heightfield::GetHeight(int32_t x, int32_t y) const {
  if (heights_.empty()) return 0.0f;
  return WorldOfSample(SampleAt(ClampIndex(x, width_), ClampIndex(y, height_)));
}

bool Heightfield::GetHeights(int32_t xBase, int32_t yBase, int32_t xCount, int32_t yCount, float* out) const {
  // The counts are compared with what remains past the base, since adding base and count could
  // overflow. A refused request leaves the output untouched.
  if (xBase < 0 || yBase < 0 || xCount < 0 || yCount < 0 || xCount > width_ - xBase || yCount > height_ - yBase)
    return false;
  // The output runs along x first, while the stored grid is x-major: with xCount = 3, the sample
  // at offset (2, 1) lands in out[5]. Values are fractions of the height range, not world heights.
  for (int32_t j = 0; j < yCount; ++j)
    for (int32_t i = 0; i < xCount; ++i)
      out[static_cast<size_t>(j) * static_cast<size_t>(xCount) + static_cast<size_t>(i)] =
          static_cast<float>(SampleAt(xBase + i, yBase + j)) / kHeightSampleDivisor;
  return true;
}

float Heightfield::GetInterpolatedHeight(float u, float v) const {
  if (heights_.empty()) return 0.0f;
  const CellPoint p = LocateCell(u, v, width_, height_);
  // The plane of the half cell in sample units, scaled to world units once.
  const int32_t lastX = std::max(width_ - 1, 0), lastY = std::max(height_ - 1, 0);
  // At or past the border both indices of a pair clamp to the same sample, so the slope between
  // them is 0 and the border height continues outward.
  const int32_t x0 = ClampToLast(p.ix, lastX), x1 = ClampToLast(p.ix + 1, lastX);
  const int32_t y0 = ClampToLast(p.iy, lastY), y1 = ClampToLast(p.iy + 1, lastY);
  const auto h00 = static_cast<float>(SampleAt(x0, y0));
  const auto h10 = static_cast<float>(SampleAt(x1, y0));
  const auto h01 = static_cast<float>(SampleAt(x0, y1));
  const auto h11 = static_cast<float>(SampleAt(x1, y1));
  // The cell is split along the diagonal from h00 to h11, and each half is a plane. With h00 = 0,
  // h10 = 10, h01 = 20 and h11 = 40, the point (0.75, 0.25) gives 0.75 x 10 + 0.25 x 30 = 15. On
  // the diagonal both formulas agree: (0.5, 0.5) gives 20 either way.
  const float plane = p.dx > p.dy ? h00 + p.dx * (h10 - h00) + p.dy * (h11 - h10)
                                  : h00 + p.dy * (h01 - h00) + p.dx * (h11 - h01);
  return plane * scale_.y / kHeightSampleDivisor;
}

// Samples past the border repeat the border sample. There a steady slope is seen across one cell
// instead of two, so a rise of 1 per cell sums to 4 rather than 8 and the normal leans less than
// inside.
Vector3 Heightfield::GetNormalAtSample(int32_t x, int32_t y) const {
  if (heights_.empty()) return Vector3(0.0f, 1.0f, 0.0f);
  const int32_t lastX = std::max(width_ - 1, 0), lastY = std::max(height_ - 1, 0);
  return SobelNormal(
      x, y, scale_,
      [this, lastX, lastY](int32_t a, int32_t b) {
        return static_cast<float>(SampleAt(ClampToLast(a, lastX), ClampToLast(b, lastY)));
      },
      scale_.y / kHeightSampleDivisor);
}

// Blends the four corner normals bilinearly. The corner indices may lie past the grid because the
// sample lookup clamps them; at u = 1 the fraction is 0, so the column beyond has no weight.
Vector3 Heightfield::GetInterpolatedNormal(float u, float v) const {
  const CellPoint p = LocateCell(u, v, width_, height_);
  const Vector3 n00 = GetNormalAtSample(p.ix, p.iy);
  const Vector3 n10 = GetNormalAtSample(p.ix + 1, p.iy);
  const Vector3 n01 = GetNormalAtSample(p.ix, p.iy + 1);
  const Vector3 n11 = GetNormalAtSample(p.ix + 1, p.iy + 1);
  const Vector3 bottom = n00 + (n10 - n00) * p.dx;
  const Vector3 top = n01 + (n11 - n01) * p.dx;
  // A blend of unit vectors is shorter than 1 wherever they differ, hence the second
  // normalisation.
  return NormalisedOrZero(bottom + (top - bottom) * p.dy);
}

float Heightfield::GetSteepness(float u, float v) const {
  const Vector3 n = GetInterpolatedNormal(u, v);
  // Rounding can push the component slightly past 1, where acos would return NaN. Flat ground
  // gives 0 degrees.
  return std::acos(std::clamp(n.y, -1.0f, 1.0f)) * (180.0f / 3.14159265358979f);
}

// Resolves x first, then y from whichever field that reached, so a corner lookup passes through
// the left or right neighbour to its own bottom or top one. At most one step is taken per axis.
// Without a neighbour the index stays out of range and GetHeight clamps it to the border.
float Heightfield::GetHeightWithNeighbours(int32_t x, int32_t y, const TerrainNeighbourLinks* links) const {
  const Heightfield* field = this;
  const TerrainNeighbourLinks* at = links;
  // Moves the links and the field together, so that the y step reads the links of the field
  // already reached; on failure neither changes.
  const auto step = [&](const TerrainNeighbourLinks* next) {
    const Heightfield* nextField = HeightfieldOf(next);
    if (nextField == nullptr) return false;
    at = next;
    field = nextField;
    return true;
  };
  if (x < 0 && at != nullptr && step(at->left)) {
    // Adjoining fields share their border samples, so the shift is width - 1: with a left
    // neighbour 33 wide, x = -1 becomes 31, the sample just before the shared column 32.
    x += field->width_ - 1;
  } else if (at != nullptr && x >= field->width_) {
    // The width is read before the step, since a step to the right replaces the field: x = 33 on a
    // field 33 wide becomes 1 in the neighbour.
    const int32_t currentWidth = field->width_;
    if (step(at->right)) x -= currentWidth - 1;
  }
  if (y < 0 && at != nullptr && step(at->bottom)) {
    y += field->height_ - 1;
  } else if (at != nullptr && y >= field->height_) {
    const int32_t currentHeight = field->height_;
    if (step(at->top)) y -= currentHeight - 1;
  }
  return field->GetHeight(x, y);
}

Vector3 Heightfield::GetNormalWithNeighbours(int32_t x, int32_t y, const TerrainNeighbourLinks* links) const {
  // The lookup already returns world heights, each with its own field's scale, so the factor is 1.
  // The cell size is this field's.
  return SobelNormal(
      x, y, scale_, [this, links](int32_t a, int32_t b) { return GetHeightWithNeighbours(a, b, links); }, 1.0f);
}

// Patches are numbered level by level from the finest, and level k has 4^(levels - k) of them.
// With levels_ = 2, level 0 takes 16 and level 1 takes 4, so level 2 starts at 20.
int32_t Heightfield::PatchOffset(int32_t level) const {
  int32_t offset = 0;
  for (int32_t k = 0; k < level; ++k) offset += 1 << (2 * (levels_ - k));
  return offset;
}

// The sample loops of the patch computations read the grid without clamping and depend on this
// shape. The level range is tested first, because shifting by a negative or too large count is
// undefined.
bool Heightfield::HoldsItsLevels() const {
  return levels_ >= kMinHeightfieldLevels && levels_ <= kMaxHeightfieldLevels && width_ == height_ &&
         width_ == (1 << levels_) * kPatchCells + 1 &&
         heights_.size() == static_cast<size_t>(width_) * static_cast<size_t>(height_);
}

bool Heightfield::IsPatch(int32_t px, int32_t py, int32_t level) const {
  if (level < 0 || level > levels_ || heights_.empty()) return false;
  const int32_t side = GetPatchesPerSide(level);
  return px >= 0 && py >= 0 && px < side && py < side;
}

float Heightfield::GetPatchError(int32_t px, int32_t py, int32_t level) const {
  if (!IsPatch(px, py, level)) return 0.0f;
  const auto index = static_cast<size_t>(GetPatchIndex(px, py, level));
  return index < patchErrors_.size() ? patchErrors_[index] : 0.0f;
}

CenterExtentBox Heightfield::GetPatchBounds(int32_t px, int32_t py, int32_t level) const {
  if (!IsPatch(px, py, level)) return CenterExtentBox();
  float lo = 0.0f, hi = 0.0f;
  const auto index = static_cast<size_t>(GetPatchIndex(px, py, level));
  // Without a stored range the box is flat at height 0.
  if (2 * index + 1 < patchMinMax_.size()) {
    lo = patchMinMax_[2 * index];
    hi = patchMinMax_[2 * index + 1];
  }
  // A patch has the same number of cells at every level, so its width in samples doubles with each
  // one. The stored range is a fraction of the vertical scale and is multiplied back here.
  const float span = static_cast<float>(kPatchCells << level);
  const Vector3 a(span * static_cast<float>(px) * scale_.x, lo * scale_.y, span * static_cast<float>(py) * scale_.z);
  const Vector3 b(span * static_cast<float>(px + 1) * scale_.x, hi * scale_.y,
                  span * static_cast<float>(py + 1) * scale_.z);
  return CenterExtentBox((a + b) * 0.5f, (b - a) * 0.5f);
}

void Heightfield::GetPatchSamples(int32_t px, int32_t py, int32_t level, float* out289) const {
  if (!IsPatch(px, py, level)) {
    std::fill(out289, out289 + kPatchSide * kPatchSide, 0.0f);
    return;
  }
  // At level 2 every fourth sample is taken. The last index along an axis is also the first of the
  // next patch, so neighbours agree on their shared edge.
  const int32_t g = 1 << level;
  for (int32_t i = 0; i < kPatchSide; ++i)
    for (int32_t j = 0; j < kPatchSide; ++j)
      out289[i * kPatchSide + j] = GetHeight(g * (kPatchCells * px + i), g * (kPatchCells * py + j));
}

int32_t Heightfield::LevelsForResolution(int32_t r) {
  // Looks for the smallest power of two that covers the quotient: 5 blocks need k = 3, as 4 is too
  // few and 8 is enough. Negative requests count as 0, and the result is held within the allowed
  // levels.
  const int32_t blocks = std::max(r, 0) / kPatchSide;
  int32_t k = 0;
  while (k < kMaxHeightfieldLevels && (1 << k) < blocks) ++k;
  return std::max(k, kMinHeightfieldLevels);
}

// Sizes of this form are the ones HoldsItsLevels accepts, so any request yields a usable grid.
int32_t Heightfield::RoundResolution(int32_t r) { return (1 << LevelsForResolution(r)) * kPatchCells + 1; }

// --- Patch data ---

float Heightfield::ComputePatchError(int32_t px, int32_t py, int32_t level) const {
  // Level 0 uses every sample and so has no error. For coarser levels the result is the largest
  // vertical gap between the full samples and the patch's own samples blended bilinearly.
  if (level == 0 || !IsPatch(px, py, level) || !HoldsItsLevels()) return 0.0f;
  const int32_t g = 1 << level;
  // In sample units, where every coarse value is exact (16-bit samples
  // blended at fractions of a power of two), scaled to world units once.
  float samples[kPatchSide * kPatchSide];
  for (int32_t i = 0; i < kPatchSide; ++i)
    for (int32_t j = 0; j < kPatchSide; ++j)
      samples[i * kPatchSide + j] = static_cast<float>(SampleAt(g * (kPatchCells * px + i), g * (kPatchCells * py + j)));
  const int32_t fineSide = kPatchCells * g + 1;
  const float inverse = 1.0f / static_cast<float>(g);
  const int32_t x0 = kPatchCells * g * px, y0 = kPatchCells * g * py;
  float error = 0.0f;
  for (int32_t r = 0; r < fineSide; ++r) {
    const int32_t i0 = r / g;
    // On the last fine row i0 is already kPatchCells; the limit keeps the second index inside the
    // patch, and the fraction there is 0.
    const int32_t i1 = std::min(i0 + 1, kPatchCells);
    // With g = 4, fine row 6 lies between coarse rows 1 and 2 at fraction 0.5.
    const float fr = static_cast<float>(r - i0 * g) * inverse;
    // The coarse column at this fine row, then the fine samples along it
    // (one row of the x-major grid).
    float column[kPatchSide];
    for (int32_t j = 0; j < kPatchSide; ++j)
      column[j] = samples[i0 * kPatchSide + j] + (samples[i1 * kPatchSide + j] - samples[i0 * kPatchSide + j]) * fr;
    const int16_t* fineRow = &heights_[static_cast<size_t>(x0 + r) * static_cast<size_t>(height_) + static_cast<size_t>(y0)];
    for (int32_t c = 0; c < fineSide; ++c) {
      const int32_t j0 = c / g;
      const int32_t j1 = std::min(j0 + 1, kPatchCells);
      const float fc = static_cast<float>(c - j0 * g) * inverse;
      const float coarse = column[j0] + (column[j1] - column[j0]) * fc;
      error = std::max(error, std::fabs(coarse - static_cast<float>(fineRow[c])));
    }
  }
  return error * scale_.y / kHeightSampleDivisor;
}

void Heightfield::ComputePatchMinMax(int32_t px, int32_t py, int32_t level) {
  // The index is written through in the fallback branch too, so callers size the range array first
  // and pass patch coordinates of an existing level.
  const auto index = static_cast<size_t>(GetPatchIndex(px, py, level));
  if (!IsPatch(px, py, level) || !HoldsItsLevels()) {
    patchMinMax_[2 * index] = patchMinMax_[2 * index + 1] = 0.0f;
    return;
  }
  // The world height grows with the sample, so the extremes of the samples
  // give those of the heights.
  const int32_t g = 1 << level;
  int32_t lo = SampleAt(g * kPatchCells * px, g * kPatchCells * py), hi = lo;
  for (int32_t i = 0; i < kPatchSide; ++i) {
    for (int32_t j = 0; j < kPatchSide; ++j) {
      // Only the samples the patch keeps at its level are compared, the same ones GetPatchSamples
      // returns.
      const int32_t sample = SampleAt(g * (kPatchCells * px + i), g * (kPatchCells * py + j));
      lo = std::min(lo, sample);
      hi = std::max(hi, sample);
    }
  }
  // Stored relative to the vertical scale, which GetPatchBounds multiplies back in.
  patchMinMax_[2 * index] = WorldOfSample(lo) / scale_.y;
  patchMinMax_[2 * index + 1] = WorldOfSample(hi) / scale_.y;
}

void Heightfield::RecomputeAllPatches() {
  if (heights_.empty()) return;
  // Both arrays get their full size before the loop, which writes them by patch index. Pending
  // marks are lost here, and each error is computed at once.
  patchErrors_.assign(static_cast<size_t>(GetPatchCount()), 0.0f);
  patchMinMax_.assign(2 * static_cast<size_t>(GetPatchCount()), 0.0f);
  for (int32_t level = 0; level <= levels_; ++level) {
    const int32_t side = GetPatchesPerSide(level);
    for (int32_t py = 0; py < side; ++py) {
      for (int32_t px = 0; px < side; ++px) {
        patchErrors_[static_cast<size_t>(GetPatchIndex(px, py, level))] = ComputePatchError(px, py, level);
        ComputePatchMinMax(px, py, level);
      }
    }
  }
}

void Heightfield::RefreshRegion(int32_t x, int32_t y, int32_t w, int32_t h, bool delay) {
  if (heights_.empty()) return;
  // 64-bit: the bounds add region sizes that scripts chose.
  const int64_t x0 = x, y0 = y, x1 = static_cast<int64_t>(x) + w, y1 = static_cast<int64_t>(y) + h;
  for (int32_t level = 0; level <= levels_; ++level) {
    const int64_t g = int64_t{1} << level;
    const int32_t side = GetPatchesPerSide(level);
    for (int32_t py = 0; py < side; ++py) {
      const int64_t start = kPatchCells * g * py;
      // The comparisons include both ends because patches share border samples: an edit of the
      // single sample at kPatchCells refreshes level 0 patches 0 and 1 along that axis.
      if (!(start <= y1 && start + kPatchSide * g >= y0)) continue;
      for (int32_t px = 0; px < side; ++px) {
        const int64_t startX = kPatchCells * g * px;
        if (!(startX <= x1 && startX + kPatchSide * g >= x0)) continue;
        const auto index = static_cast<size_t>(GetPatchIndex(px, py, level));
        // Only the error waits when delayed, since it visits each fine sample under the patch. The
        // range is refreshed at once, so the bounds follow the edit.
        patchErrors_[index] = delay ? kPendingError : ComputePatchError(px, py, level);
        ComputePatchMinMax(px, py, level);
      }
    }
  }
}

// Settles the errors that delayed edits left pending and returns the indices of those patches,
// finest level first. The list is emptied even when there is nothing to settle.
void Heightfield::ApplyDelayedLod(std::vector<int32_t>& changed) {
  changed.clear();
  if (heights_.empty()) return;
  for (int32_t level = 0; level <= levels_; ++level) {
    const int32_t side = GetPatchesPerSide(level);
    for (int32_t py = 0; py < side; ++py) {
      for (int32_t px = 0; px < side; ++px) {
        const int32_t index = GetPatchIndex(px, py, level);
        if (patchErrors_[static_cast<size_t>(index)] != kPendingError) continue;
        patchErrors_[static_cast<size_t>(index)] = ComputePatchError(px, py, level);
        ComputePatchMinMax(px, py, level);
        changed.push_back(index);
      }
    }
  }
}

// --- Edits ---

void Heightfield::SetResolution(int32_t r) {
  levels_ = LevelsForResolution(r);
  width_ = height_ = RoundResolution(r);
  // A change of resolution discards the old heights. The grid is flat afterwards, so the zero
  // errors and ranges below are already right and need no recomputation.
  heights_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0);
  patchErrors_.assign(static_cast<size_t>(GetPatchCount()), 0.0f);
  patchMinMax_.assign(2 * static_cast<size_t>(GetPatchCount()), 0.0f);
  // A physics grid is only refreshed here, not created. It has to be current before the users are
  // told, because their shapes are made on it.
  if (physicsHeightfield_ != nullptr) EnsurePhysicsHeightfield();
  TellUsersToRebuild();
  Notify(kTerrainChangedHeights);
}

void Heightfield::SetSize(const Vector3& size) {
  // At least one cell is assumed, so a field without a grid does not divide by zero. A size of 64
  // over 32 cells gives a scale of 2.
  const float cellsX = static_cast<float>(std::max(width_ - 1, 1));
  const float cellsZ = static_cast<float>(std::max(height_ - 1, 1));
  scale_ = Vector3(UsableScale(size.x / cellsX), UsableScale(size.y), UsableScale(size.z / cellsZ));
  // The errors are in world units and change with the vertical scale, so they are computed again
  // although no sample moved.
  RecomputeAllPatches();
  if (physicsHeightfield_ != nullptr) EnsurePhysicsHeightfield();
  TellUsersToRebuild();
  Notify(kTerrainChangedHeights);
}

bool Heightfield::SetHeights(int32_t xBase, int32_t yBase, int32_t xCount, int32_t yCount, const float* values,
                             bool delayLod) {
  if (xBase < 0 || yBase < 0 || xCount < 0 || yCount < 0 || xCount > width_ - xBase || yCount > height_ - yBase)
    return false;
  for (int32_t j = 0; j < yCount; ++j) {
    for (int32_t i = 0; i < xCount; ++i) {
      const float scaled =
          values[static_cast<size_t>(j) * static_cast<size_t>(xCount) + static_cast<size_t>(i)] * kHeightSampleDivisor;
      // Half up; NaN and negative values give 0.
      const float rounded = std::floor(scaled + 0.5f);
      // A scaled value of 99.5 becomes 100 and 99.4 becomes 99. The upper limit is applied while
      // the value is still a float, since a huge one could not be converted to an integer.
      const int32_t sample = rounded >= 0.0f ? static_cast<int32_t>(std::min(rounded, 32766.0f)) : 0;
      heights_[static_cast<size_t>(xBase + i) * static_cast<size_t>(height_) + static_cast<size_t>(yBase + j)] =
          static_cast<int16_t>(sample);
    }
  }
  if (physicsHeightfield_ != nullptr && xCount > 0 && yCount > 0) {
    const uint32_t material = PhysicsMaterialIndex();
    // Words for the edited rectangle only, ordered like the grid with x as the row: one row is
    // yCount words of 4 bytes, which is the stride passed below.
    std::vector<uint32_t> words(static_cast<size_t>(xCount) * static_cast<size_t>(yCount));
    for (int32_t i = 0; i < xCount; ++i)
      for (int32_t j = 0; j < yCount; ++j)
        words[static_cast<size_t>(i) * static_cast<size_t>(yCount) + static_cast<size_t>(j)] = PhysicsWord(
            static_cast<size_t>(xBase + i) * static_cast<size_t>(height_) + static_cast<size_t>(yBase + j), material);
    physicsHeightfield_->ReplaceRegion(static_cast<uint32_t>(xBase), static_cast<uint32_t>(yBase),
                                       static_cast<uint32_t>(xCount), static_cast<uint32_t>(yCount),
                                       4u * static_cast<uint32_t>(yCount), words.data());
  }
  TellUsersToRebuild();
  // Runs after the samples are written, as the patch data is derived from them.
  RefreshRegion(xBase, yBase, xCount, yCount, delayLod);
  Notify(delayLod ? kTerrainChangedHeightsDelayed : kTerrainChangedHeights);
  return true;
}

void Heightfield::Notify(int32_t flags) {
  if (owner_ != nullptr) owner_->NotifyUsers(flags);
}

// --- Physics ---

uint32_t Heightfield::PhysicsMaterialIndex() const {
  ObjectBase* object = physicsMaterial_.Resolve();
  if (!IsKindOf(object, SurfaceMaterial::kClassId)) return 0;
  const int32_t index = static_cast<SurfaceMaterial*>(object)->GetSdkMaterialIndex();
  // A negative index falls back to material 0; others are masked to the bits a sample word has for
  // them.
  return index < 0 ? 0u : static_cast<uint32_t>(index) & kSampleMaterialMask;
}

uint32_t Heightfield::PhysicsWord(size_t index, uint32_t material) const {
  const auto sample = static_cast<uint16_t>(heights_[index]);
  // The height fills the low 16 bits, and the cast to unsigned keeps a sign from spreading into
  // the upper ones. The same material goes in at bits 16 and 24: height 100 with material 3 gives
  // 0x03030064, plus the tessellation bit.
  return sample | (material << 16) | kSampleTessellationBit | (material << 24);
}

void Heightfield::FillPhysicsWords(std::vector<uint32_t>& words) const {
  const uint32_t material = PhysicsMaterialIndex();
  words.resize(heights_.size());
  for (size_t i = 0; i < heights_.size(); ++i) words[i] = PhysicsWord(i, material);
}

void Heightfield::EnsurePhysicsHeightfield() {
  SimEngine* engine = GetPhysicsSdk();
  if (engine == nullptr || heights_.empty()) return;
  std::vector<uint32_t> words;
  FillPhysicsWords(words);
  SimHeightfieldDesc desc;
  // Samples are stored x-major, so the engine's rows run along x and its columns along y.
  desc.rows = static_cast<uint32_t>(width_);
  desc.columns = static_cast<uint32_t>(height_);
  desc.sampleFormat = kSimHeightfieldSampleWords;
  desc.sampleStride = 4;
  desc.samples = words.data();
  desc.verticalExtent = 0.0f;
  desc.thickness = 0.0f;
  desc.convexEdgeThreshold = kHeightfieldConvexEdgeThreshold;
  desc.flags = 0;
  // Reloading in place keeps the same engine object, so the stored pointer stays valid; a new one
  // is created only when the engine does not hold the old.
  if (physicsHeightfield_ != nullptr && engine->HoldsHeightfield(physicsHeightfield_)) {
    physicsHeightfield_->LoadFromDesc(desc);
  } else {
    physicsHeightfield_ = engine->CreateHeightfield(desc);
  }
}

void Heightfield::RebuildPhysicsAndUsers() {
  // The grid comes first because the users rebuild their shapes from it.
  EnsurePhysicsHeightfield();
  TellUsersToRebuild();
}

void Heightfield::LinkUser(HeightfieldUser& user) {
  // A user is in one list at a time. Linking it again to the same field changes nothing, and a
  // link to another field is undone before its pointers are overwritten.
  if (user.linkedTo_ == this) return;
  if (user.linkedTo_ != nullptr) user.linkedTo_->UnlinkUser(user);
  user.previous_ = nullptr;
  user.next_ = users_;
  if (users_ != nullptr) users_->previous_ = &user;
  users_ = &user;
  user.linkedTo_ = this;
}

void Heightfield::UnlinkUser(HeightfieldUser& user) {
  // Users of another field are ignored, so this list is never cut through foreign pointers.
  if (user.linkedTo_ != this) return;
  // A user without a predecessor is the head, so the list start moves to its successor.
  if (user.previous_ != nullptr) user.previous_->next_ = user.next_;
  else users_ = user.next_;
  if (user.next_ != nullptr) user.next_->previous_ = user.previous_;
  user.previous_ = user.next_ = nullptr;
  user.linkedTo_ = nullptr;
}

void Heightfield::TellUsersToRebuild() {
  // A user may unlink itself while it rebuilds.
  for (HeightfieldUser* user = users_; user != nullptr;) {
    HeightfieldUser* next = user->next_;
    user->RebuildFromHeightfield(0);
    user = next;
  }
}

size_t Heightfield::GetUserCount() const {
  size_t count = 0;
  for (const HeightfieldUser* user = users_; user != nullptr; user = user->next_) ++count;
  return count;
}

// --- Loading ---

bool Heightfield::RepairLoaded(const char* file, const char* asset, InstanceId context) {
  // Becomes false with the first report, so true means the loaded data was kept as it was.
  bool sound = true;
  const auto report = [&](const char* field, const char* what) {
    sound = false;
    ReportErrorString(FormatString("%s: terrain data \"%s\": %s %s", file, asset, field, what), 0, __FILE__,
                      __LINE__, kReportError, context);
  };
  // Derived arrays made empty here are recomputed below without a report
  // of their own.
  bool rederive = false;
  // Evaluated before the width test below, whose shift needs a level in range.
  const bool levelsInRange = levels_ >= kMinHeightfieldLevels && levels_ <= kMaxHeightfieldLevels;
  const bool consistent = width_ == height_ && levelsInRange && width_ == (1 << levels_) * kPatchCells + 1 &&
                          heights_.size() == static_cast<size_t>(width_) * static_cast<size_t>(height_);
  if (!consistent) {
    report(kHeightfieldHeightsField,
           "do not form a usable grid (width, height, levels and sample count disagree); the terrain becomes the "
           "smallest flat grid");
    levels_ = kMinHeightfieldLevels;
    width_ = height_ = RoundResolution(0);
    heights_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0);
    // Emptied so that pending marks of the old grid are not carried over to the new one further
    // down.
    patchErrors_.clear();
    rederive = true;
  }
  const Vector3 usable(UsableScale(scale_.x), UsableScale(scale_.y), UsableScale(scale_.z));
  // NaN is unequal to itself, so a NaN component also counts as changed and is reported.
  if (!(usable.x == scale_.x && usable.y == scale_.y && usable.z == scale_.z)) {
    report(kHeightfieldScaleField, "has a component that is not a finite positive number; it becomes 1");
    scale_ = usable;
    rederive = true;
  }
  bool clamped = false;
  for (int16_t& s : heights_) {
    if (s < 0 || s > kMaxHeightSample) {
      s = static_cast<int16_t>(std::clamp<int32_t>(s, 0, kMaxHeightSample));
      clamped = true;
    }
  }
  if (clamped) {
    report(kHeightfieldHeightsField, "hold samples outside 0..32766; they are clamped");
    rederive = true;
  }
  // Counted after the repairs above, which may have changed the number of levels.
  const size_t patches = static_cast<size_t>(GetPatchCount());
  // Infinity passes because it marks a pending error; NaN and negative values do not.
  const bool errorsSound = patchErrors_.size() == patches &&
                           std::none_of(patchErrors_.begin(), patchErrors_.end(),
                                        [](float e) { return std::isnan(e) || e < 0.0f; });
  const bool rangesSound =
      patchMinMax_.size() == 2 * patches &&
      std::none_of(patchMinMax_.begin(), patchMinMax_.end(), [](float e) { return !std::isfinite(e); });
  if (!rederive && !errorsSound)
    report(kHeightfieldPatchErrorsField, "are not one error (a number, not NaN) per patch; they are recomputed");
  if (!rederive && !rangesSound)
    report(kHeightfieldPatchRangesField, "are not two finite values per patch; they are recomputed");
  if (rederive || !errorsSound || !rangesSound) {
    // A pending error (an edit whose refresh was delayed) stays pending.
    std::vector<uint8_t> pending(patches, 0);
    if (patchErrors_.size() == patches)
      for (size_t i = 0; i < patches; ++i) pending[i] = patchErrors_[i] == kPendingError ? 1 : 0;
    // Overwrites every error, so the pending marks are noted before it and put back after.
    RecomputeAllPatches();
    for (size_t i = 0; i < patches; ++i)
      if (pending[i] != 0) patchErrors_[i] = kPendingError;
  }
  return sound;
}

}  // namespace orrery
