// Screen projection kernels, plane-set tests and coverage and depth tiles
// of the visibility query: what the query runs for every object, portal and
// cell it touches. Each exists in a four-lane SSE build and a scalar build
// with bit-identical results; the plain entry points run the build the
// processor allows (ForceScalarBuild lets tests and benchmarks pick the
// scalar one), and the namespaces sse_build and scalar_build name each build
// directly.
//
// The query screen is 128 x 128 pixels; pixel x covers the normalised
// device range x / 64 - 1 to (x + 1) / 64 - 1, the same on y.
#pragma once

#include <cstdint>

#include "visibility/query/QueryView.h"

namespace orrery::visquery {

inline constexpr int32_t kScreenSize = 128;
// Half the screen's width: pixel coordinate = X / W * S + S.
inline constexpr float kScreenScale = 64.0f;
// The largest pixel index; an inside corner exactly at X = W gives 128,
// which the walk's rectangles clamp to this.
inline constexpr int32_t kScreenMax = 127;
// The exclusive far edge of the depth test's rectangles.
inline constexpr int32_t kScreenEdge = 128;
// Added to the smallest and the largest pixel coordinate of the depth test's
// plain path before truncation: its x1 and y1 are exclusive ends.
inline constexpr float kDepthRectMinOffset = 0.0f;
inline constexpr float kDepthRectMaxOffset = 1.0f;

// x0, y0, x1, y1 inclusive (the depth test's x1 and y1 exclusive); empty when
// x1 < x0 or y1 < y0.
struct ScreenRect {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
};

// A cell's dequantisation of portal positions: origin x, y, z and step x,
// y, z, each replicated in four lanes. World coordinate = origin + q * step.
struct alignas(16) CellDequantization {
  float lanes[6][4];
};
void MakeCellDequantization(const float origin[3], const float step[3], CellDequantization* out);

// Boxes are two vectors (x, y, z, 1): the fourth lane carries the planes' d.
//
// 0 when the box is outside the view volume or behind an extra plane (rect
// untouched), 1 with the rectangle written.
int ProjectBoxRect(const CullView& view, const float boxMin[4], const float boxMax[4], ScreenRect* rect);
// 0 when the portal is outside; 1 with the rectangle and the sort key (the
// larger of 0 and the sum of the corners' W, ordered as unsigned bits).
// `portal` is the 16-byte portal record.
int ProjectPortalRect(const CullView& view, ScreenRect* rect, float* sortKey, const uint32_t portal[4],
                      const CellDequantization& cell);
// 1 when every corner has W >= 0, 2 when some corner is behind the camera
// (the rectangle then clipped); never 0. Ends exclusive, within 0 .. 128.
int ProjectBoxRectForDepthTest(const CullView& view, const float boxMin[4], const float boxMax[4],
                               ScreenRect* rect);
// The smallest (largest) clip Z over the eight corners, at least 0. A NaN Z
// counts as 0 for the nearest and as infinity for the farthest depth.
float BoxNearestClipDepth(const CullView& view, const float boxMin[4], const float boxMax[4]);
float BoxFarthestClipDepth(const CullView& view, const float boxMin[4], const float boxMax[4]);

// True when the box's positive vertex lies strictly inside every plane of
// the view (a value of 0 or NaN rejects). True with no planes.
bool BoxInsideClipPlanes(const CullView& view, const float boxMin[4], const float boxMax[4]);
// The same for a record of the two vectors, minimum first.
bool BoxRecordInsideClipPlanes(const CullView& view, const float record[8]);
// Writes to `out`, in index order, the objects among 0 .. limit - 1 whose bit
// is set in `rowBits` (every one when it is null) and whose 32-byte bounds
// record at `records` (minimum at 0, maximum at 16) passes
// BoxInsideClipPlanes with w = 1; it looks at no more than `visits` of
// them, and `out` must hold that many. Returns how many it wrote.
int32_t ListRecordsInsidePlanes(const CullView& view, const uint8_t* records, const uint32_t* rowBits,
                                uint32_t limit, uint32_t visits, int32_t* out);

// --- Coverage and depth tiles ---
// 32 x 32 tiles of 4 x 4 pixels, tile (tx, ty) at index ty * 32 + tx, its
// pixels row by row.
inline constexpr int32_t kTilesPerRow = 32;
inline constexpr int32_t kTileCount = kTilesPerRow * kTilesPerRow;
inline constexpr int32_t kTilePixels = 16;
// What the walk adds and subtracts per queued path.
inline constexpr uint8_t kCoverageStep = 1;

struct alignas(16) CoverageBuffer {
  uint8_t tiles[kTileCount][kTilePixels];
};
struct alignas(16) OcclusionDepthBuffer {
  uint16_t tiles[kTileCount][kTilePixels];
};

inline int32_t PixelTile(int32_t x, int32_t y) { return (y >> 2) * kTilesPerRow + (x >> 2); }
inline int32_t PixelInTile(int32_t x, int32_t y) { return (y & 3) * 4 + (x & 3); }

// Counters are unsigned; a counter that reaches 255 stays there.
// TileAnyOpen: some pixel of the mask has a non-zero counter.
bool TileAnyOpen(const uint8_t tile[16], const uint8_t mask[16]);
void TileSubtract(uint8_t tile[16], const uint8_t mask[16]);
void TileAddOpen(uint8_t accumulator[16], uint8_t tile[16], const uint8_t mask[16]);
// Raises to `depth` the open pixels (counter non-zero) of every tile the
// rectangle touches, the rectangle first clamped to the screen.
void WriteOccluderDepth(const CoverageBuffer& coverage, const ScreenRect& rect, OcclusionDepthBuffer* depths,
                        uint16_t depth);

// The upper 16 bits of a non-negative float: its 16-bit depth.
uint16_t DepthKey(float clipDepth);

// Build selection.
bool SseBuildAvailable();
// While forced, the plain entry points run the scalar build.
void ForceScalarBuild(bool forced);
bool SseBuildSelected();

#define ORRERY_VISQUERY_KERNEL_DECLARATIONS                                                                    \
  int ProjectBoxRect(const CullView& view, const float boxMin[4], const float boxMax[4], ScreenRect* rect);  \
  int ProjectPortalRect(const CullView& view, ScreenRect* rect, float* sortKey, const uint32_t portal[4],     \
                        const CellDequantization& cell);                                                     \
  int ProjectBoxRectForDepthTest(const CullView& view, const float boxMin[4], const float boxMax[4],         \
                                 ScreenRect* rect);                                                          \
  float BoxNearestClipDepth(const CullView& view, const float boxMin[4], const float boxMax[4]);             \
  float BoxFarthestClipDepth(const CullView& view, const float boxMin[4], const float boxMax[4]);            \
  bool BoxInsideClipPlanes(const CullView& view, const float boxMin[4], const float boxMax[4]);              \
  bool BoxRecordInsideClipPlanes(const CullView& view, const float record[8]);                               \
  int32_t ListRecordsInsidePlanes(const CullView& view, const uint8_t* records, const uint32_t* rowBits,       \
                                  uint32_t limit, uint32_t visits, int32_t* out);                            \
  bool TileAnyOpen(const uint8_t tile[16], const uint8_t mask[16]);                                          \
  void TileSubtract(uint8_t tile[16], const uint8_t mask[16]);                                               \
  void TileAddOpen(uint8_t accumulator[16], uint8_t tile[16], const uint8_t mask[16]);                       \
  void WriteOccluderDepth(const CoverageBuffer& coverage, const ScreenRect& rect,                            \
                          OcclusionDepthBuffer* depths, uint16_t depth);

namespace scalar_build {
ORRERY_VISQUERY_KERNEL_DECLARATIONS
}
// Present only where the compiler targets SSE2 (SseBuildAvailable says so).
namespace sse_build {
ORRERY_VISQUERY_KERNEL_DECLARATIONS
}

}  // namespace orrery::visquery
