// The two forms of a visibility query's result, as the query leaves them in
// the caller's block, and their set-up. The depth form holds the walk's
// occlusion depths; the grid form the visible regions of a precomputed set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "visibility/query/QueryView.h"
#include "visibility/query/ScreenKernels.h"
#include "visibility/query/VisibilityDataConstants.h"

namespace orrery::visquery {

// The caller's result block; the result starts at its first 16-byte boundary.
inline constexpr size_t kQueryResultBlockBytes = 0x8800;
inline constexpr uint32_t kGridBitWords = (kMaxGridBits + 31) / 32;

struct alignas(16) DepthFormBody {
  CullView view;
  OcclusionDepthBuffer depths;
  float coveredMin[3];
  float coveredMax[3];
  int32_t valid;
};

struct alignas(16) GridFormBody {
  CullView view;
  // Bit x + nx (y + ny z); in the space the depths take in the other form.
  uint32_t bits[kGridBitWords];
  float gridMin[3];
  float gridMax[3];
  float cameraPosition[3];
  int32_t nx;
  int32_t ny;
  int32_t nz;
  uint8_t frustumFirst;
};

struct alignas(16) VisibilityQueryResult {
  uint8_t gridForm;
  uint8_t depthForm;
  union {
    DepthFormBody depth;
    GridFormBody grid;
  };
};

static_assert(offsetof(DepthFormBody, depths) == offsetof(GridFormBody, bits));
// A block at any address holds the result from its first 16-byte boundary
// (up to 15 bytes in).
static_assert(sizeof(VisibilityQueryResult) + 15 <= kQueryResultBlockBytes,
              "the result does not fit the caller's block");

// The result inside a block of kQueryResultBlockBytes.
VisibilityQueryResult* QueryResultInBlock(void* block);

void CopyCullView(CullView* destination, const CullView& source);
// The view copied, the covered bounds stored, valid = 1 and every depth
// 0xFFFF (everything in front).
void InitDepthResult(DepthFormBody* body, const CullView& view, const float coveredMin[3],
                     const float coveredMax[3]);
// frustum-first 1, the view copied and its camera position stored.
void InitGridResult(GridFormBody* body, const CullView& view);
void SetGridBounds(GridFormBody* body, const float bounds[6]);
// Zeroes the ceil(nx ny nz / 32) words the grid uses (none for a negative
// size, at most the whole grid).
void ClearGridBits(GridFormBody* body);

}  // namespace orrery::visquery
