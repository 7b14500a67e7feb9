/*
 * Finds the result inside the caller's block and sets up its depth or grid form. The grid form
 * takes several steps: the view and camera first, then bounds and sizes, and only then the bit
 * clear, which reads the sizes.
 */
#include "visibility/query/QueryResultForms.h"

#include <cstring>

namespace orrery::visquery {

VisibilityQueryResult* QueryResultInBlock(void* block) {
  // Rounds up to a multiple of 16: 0x1009 becomes 0x1010, while 0x1010 stays.
  const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t{15};
  return reinterpret_cast<VisibilityQueryResult*>(at);
}

void CopyCullView(CullView* destination, const CullView& source) {
  std::memcpy(destination, &source, sizeof(CullView));
}

void InitDepthResult(DepthFormBody* body, const CullView& view, const float coveredMin[3],
                     const float coveredMax[3]) {
  CopyCullView(&body->view, view);
  for (int k = 0; k < 3; ++k) {
    body->coveredMin[k] = coveredMin[k];
    body->coveredMax[k] = coveredMax[k];
  }
  body->valid = 1;
  std::memset(&body->depths, 0xFF, sizeof(body->depths));
}

// Leaves the bounds, sizes and bits untouched, so they must be set before the grid is read.
void InitGridResult(GridFormBody* body, const CullView& view) {
  body->frustumFirst = 1;
  CopyCullView(&body->view, view);
  for (int k = 0; k < 3; ++k) body->cameraPosition[k] = view.cameraPosition[k];
}

void SetGridBounds(GridFormBody* body, const float bounds[6]) {
  for (int k = 0; k < 3; ++k) {
    body->gridMin[k] = bounds[k];
    body->gridMax[k] = bounds[3 + k];
  }
}

void ClearGridBits(GridFormBody* body) {
  if (body->nx <= 0 || body->ny <= 0 || body->nz <= 0) return;
  const uint64_t cells = uint64_t(body->nx) * uint64_t(body->ny) * uint64_t(body->nz);
  // A 5 x 5 x 2 grid has 50 regions and clears 2 words.
  uint64_t words = (cells + 31) / 32;
  if (words > kGridBitWords) words = kGridBitWords;
  std::memset(body->bits, 0, static_cast<size_t>(words) * 4);
}

}  // namespace orrery::visquery
