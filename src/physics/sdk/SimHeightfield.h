// A heightfield the engine keeps: its copy of a grid of sample words, and
// the 16-bit heights that Bullet's heightfield shape reads in place
// (SimulationLayer.h, "heightfield"). Made, reloaded, partly replaced and
// released through the engine; shapes made from it count themselves on it,
// so that it is never released under one.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/sdk/SimDeclarations.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

class SimHeightfield {
 public:
  uint32_t GetRows() const { return rows_; }
  uint32_t GetColumns() const { return columns_; }
  // The description it was made or last reloaded from; `samples` is null
  // there (the words live in GetSampleWords).
  const SimHeightfieldDesc& GetDesc() const { return desc_; }
  // The sample words exactly as given, row after row (rows x columns).
  const std::vector<uint32_t>& GetSampleWords() const { return words_; }
  // The height bits of every word as a signed sample, in the same order:
  // the array Bullet reads (its short height data).
  const std::vector<int16_t>& GetHeights() const { return heights_; }
  // The word at (row, column); 0 outside the grid.
  uint32_t GetSampleWord(uint32_t row, uint32_t column) const {
    return row < rows_ && column < columns_ ? words_[static_cast<size_t>(row) * columns_ + column] : 0u;
  }
  // Smallest and largest height sample.
  int16_t GetMinHeight() const { return minHeight_; }
  int16_t GetMaxHeight() const { return maxHeight_; }

  // Replaces the whole grid (its size may change). False (reported, grid
  // kept) for a description the engine refuses. Shapes made from it take
  // the new grid at once (their Bullet shapes are made again, so none reads
  // the old array); their owners may make them again for the new size.
  bool LoadFromDesc(const SimHeightfieldDesc& desc);
  // Replaces the words of rows startRow .. startRow + rowCount - 1 and
  // columns startColumn .. startColumn + columnCount - 1, reading row r of
  // the region at byte r x rowStrideBytes of `samples`. False (reported,
  // nothing changed) for a region outside the grid, a stride shorter than a
  // row of the region, or no samples. Bullet reads the new heights at once;
  // when the height range changed, the shapes made from it are centred on
  // the new range.
  bool ReplaceRegion(uint32_t startRow, uint32_t startColumn, uint32_t rowCount, uint32_t columnCount,
                     uint32_t rowStrideBytes, const void* samples);

  // Shapes made from the heightfield and not yet released.
  uint32_t GetShapeCount() const { return shapeCount_; }

 private:
  friend class SimEngine;
  friend class SimShape;
  friend struct SimInternals;
  explicit SimHeightfield(SimEngine& engine) : engine_(engine) {}
  ~SimHeightfield() = default;
  // Why the description cannot be taken, or null.
  static const char* CheckDesc(const SimHeightfieldDesc& desc);
  void RefreshRange();
  // Makes the Bullet shapes of every shape on this heightfield again.
  void RebuildShapes();

  SimEngine& engine_;
  SimHeightfieldDesc desc_;
  uint32_t rows_ = 0;
  uint32_t columns_ = 0;
  std::vector<uint32_t> words_;
  std::vector<int16_t> heights_;
  int16_t minHeight_ = 0;
  int16_t maxHeight_ = 0;
  uint32_t shapeCount_ = 0;
  std::vector<SimShape*> shapes_;
};

}  // namespace orrery
