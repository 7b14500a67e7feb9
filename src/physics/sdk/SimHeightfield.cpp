/*
 * Copies grids of 32-bit sample words into the engine and keeps, beside each word, the signed
 * 16-bit height that Bullet reads in place. A full load or a region write fills both arrays,
 * refreshes the height range, then wakes the bodies touching the field's shapes and, where needed,
 * rebuilds those shapes. The engine owns each heightfield through its list and deletes one only
 * when its shape count is zero.
 */
#include "physics/sdk/SimHeightfield.h"

#include <algorithm>
#include <cstring>

#include "physics/sdk/SimBullet.h"

namespace orrery {

const char* SimHeightfield::CheckDesc(const SimHeightfieldDesc& desc) {
  if (desc.rows < 2 || desc.columns < 2) return "heightfield refused: fewer than 2 rows or columns";
  if (desc.rows > kSimHeightfieldMaxSide || desc.columns > kSimHeightfieldMaxSide)
    return "heightfield refused: more rows or columns than the engine takes";
  if (desc.sampleFormat != kSimHeightfieldSampleWords) return "heightfield refused: unknown sample format";
  if (desc.sampleStride < 4) return "heightfield refused: sample stride below 4 bytes";
  if (desc.samples == nullptr) return "heightfield refused: no samples";
  return nullptr;
}

// Checks come before the first write, so a refused description leaves the old grid whole.
bool SimHeightfield::LoadFromDesc(const SimHeightfieldDesc& desc) {
  if (const char* why = CheckDesc(desc)) {
    engine_.ReportError(kSimErrorInvalidParameter, why, __FILE__, __LINE__);
    return false;
  }
  // Widened before multiplying, so the product is not cut to 32 bits.
  const size_t count = static_cast<size_t>(desc.rows) * desc.columns;
  words_.resize(count);
  heights_.resize(count);
  const auto* bytes = static_cast<const uint8_t*>(desc.samples);
  for (size_t i = 0; i < count; ++i) {
    uint32_t word;
    // Copied bytewise because a stride such as 5 puts words at unaligned addresses.
    std::memcpy(&word, bytes + i * desc.sampleStride, 4);
    words_[i] = word;
    // The low half read as signed: word 0x0001FFFF gives height -1.
    heights_[i] = static_cast<int16_t>(word & 0xFFFFu);
  }
  rows_ = desc.rows;
  columns_ = desc.columns;
  desc_ = desc;
  desc_.samples = nullptr;
  RefreshRange();
  for (SimShape* shape : shapes_) SimInternals::WakeBodiesTouching(shape->GetActor());
  // Needed even at an unchanged range: the resize may have moved the array that Bullet's shapes
  // point into.
  RebuildShapes();
  return true;
}

bool SimHeightfield::ReplaceRegion(uint32_t startRow, uint32_t startColumn, uint32_t rowCount,
                                   uint32_t columnCount, uint32_t rowStrideBytes, const void* samples) {
  // Subtracting avoids wraparound: with 10 rows, start 8 and count 4294967290 would add up to 2,
  // but the count is compared with 10 - 8 = 2 and refused.
  const bool inside = startRow <= rows_ && rowCount <= rows_ - startRow && startColumn <= columns_ &&
                      columnCount <= columns_ - startColumn;
  if (!inside || samples == nullptr || static_cast<uint64_t>(rowStrideBytes) < 4ull * columnCount) {
    engine_.ReportError(kSimErrorInvalidParameter, "heightfield region refused: outside the grid or no samples",
                        __FILE__, __LINE__);
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(samples);
  for (uint32_t r = 0; r < rowCount; ++r) {
    for (uint32_t c = 0; c < columnCount; ++c) {
      uint32_t word;
      std::memcpy(&word, bytes + static_cast<size_t>(r) * rowStrideBytes + 4u * c, 4);
      const size_t at = static_cast<size_t>(startRow + r) * columns_ + startColumn + c;
      words_[at] = word;
      heights_[at] = static_cast<int16_t>(word & 0xFFFFu);
    }
  }
  const int16_t oldMin = minHeight_;
  const int16_t oldMax = maxHeight_;
  RefreshRange();
  // Bodies asleep on the old surface take the new one.
  for (SimShape* shape : shapes_) SimInternals::WakeBodiesTouching(shape->GetActor());
  // The heights were overwritten in place, so Bullet's pointer still holds; only a new range calls
  // for new shapes.
  if (oldMin != minHeight_ || oldMax != maxHeight_) RebuildShapes();
  return true;
}

void SimHeightfield::RebuildShapes() {
  // A shape may not rebuild another, but copy: BuildGeometry touches only
  // its own shape.
  const std::vector<SimShape*> shapes = shapes_;
  for (SimShape* shape : shapes) shape->BuildGeometry();
}

// Scans the whole grid, since a region write may have replaced the sample that held the old
// minimum or maximum.
void SimHeightfield::RefreshRange() {
  if (heights_.empty()) {
    minHeight_ = maxHeight_ = 0;
    return;
  }
  const auto [lo, hi] = std::minmax_element(heights_.begin(), heights_.end());
  minHeight_ = *lo;
  maxHeight_ = *hi;
}

SimHeightfield* SimEngine::CreateHeightfield(const SimHeightfieldDesc& desc) {
  auto* heightfield = new SimHeightfield(*this);
  // No shapes exist yet, so the load's wake and rebuild steps do nothing here.
  if (!heightfield->LoadFromDesc(desc)) {
    delete heightfield;
    return nullptr;
  }
  heightfields_.push_back(heightfield);
  return heightfield;
}

bool SimEngine::ReleaseHeightfield(SimHeightfield* heightfield) {
  // Looked up by address before any dereference, so null or an unknown pointer just returns false,
  // unreported.
  auto it = std::find(heightfields_.begin(), heightfields_.end(), heightfield);
  if (it == heightfields_.end()) return false;
  if (heightfield->shapeCount_ != 0) {
    ReportError(kSimErrorInvalidOperation, "heightfield not released: shapes still use it", __FILE__, __LINE__);
    return false;
  }
  heightfields_.erase(it);
  delete heightfield;
  return true;
}

bool SimEngine::HoldsHeightfield(const void* heightfield) const {
  return heightfield != nullptr &&
         std::find(heightfields_.begin(), heightfields_.end(), heightfield) != heightfields_.end();
}

}  // namespace orrery
