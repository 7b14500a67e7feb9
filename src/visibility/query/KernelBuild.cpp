/*
 * Picks the SSE or the scalar build of a kernel at run time. Each public kernel passes its
 * arguments unchanged to its namesake in sse_build or scalar_build, asking SseBuildSelected on
 * every call. That answer combines a processor check made once at static initialisation with a
 * flag ForceScalarBuild may change later.
 */
#include <atomic>
#include <bit>
#include <cstring>

#include "visibility/query/KernelLanes.h"
#include "visibility/query/ScreenKernels.h"

namespace orrery::visquery {
namespace {

// Relaxed order is enough because the flag publishes no other data; another thread may briefly
// keep using the earlier build.
std::atomic<bool> gScalarForced{false};

bool ProcessorHasSse2() {
#if ORRERY_VISQUERY_SSE
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

// Zero-initialised to false first, so a kernel called from an earlier static initialiser takes the
// scalar build.
const bool kSseAvailable = ProcessorHasSse2();

}  // namespace

bool SseBuildAvailable() { return kSseAvailable; }
void ForceScalarBuild(bool forced) { gScalarForced.store(forced, std::memory_order_relaxed); }
// Forcing can only switch SSE off, never on where the processor lacks it.
bool SseBuildSelected() { return kSseAvailable && !gScalarForced.load(std::memory_order_relaxed); }

void MakeCellDequantization(const float origin[3], const float step[3], CellDequantization* out) {
  for (int k = 0; k < 3; ++k)
    for (int lane = 0; lane < 4; ++lane) {
      // Each value fills a whole row, so ProjectPortalRect computes origin + q * step for four
      // corners at once: 10 + 4 * 0.5 = 12.
      out->lanes[k][lane] = origin[k];
      out->lanes[3 + k][lane] = step[k];
    }
}

// Keeps the sign, exponent and top seven mantissa bits, so keys of non-negative depths sort like
// the depths, though close ones may tie: 1.0 gives 0x3F80, 2.0 gives 0x4000. A negative depth
// would sort above them.
uint16_t DepthKey(float clipDepth) { return static_cast<uint16_t>(std::bit_cast<uint32_t>(clipDepth) >> 16); }

#define ORRERY_DISPATCH(call) return SseBuildSelected() ? sse_build::call : scalar_build::call

int ProjectBoxRect(const CullView& view, const float boxMin[4], const float boxMax[4], ScreenRect* rect) {
  ORRERY_DISPATCH(ProjectBoxRect(view, boxMin, boxMax, rect));
}
int ProjectPortalRect(const CullView& view, ScreenRect* rect, float* sortKey, const uint32_t portal[4],
                      const CellDequantization& cell) {
  ORRERY_DISPATCH(ProjectPortalRect(view, rect, sortKey, portal, cell));
}
int ProjectBoxRectForDepthTest(const CullView& view, const float boxMin[4], const float boxMax[4],
                               ScreenRect* rect) {
  ORRERY_DISPATCH(ProjectBoxRectForDepthTest(view, boxMin, boxMax, rect));
}
float BoxNearestClipDepth(const CullView& view, const float boxMin[4], const float boxMax[4]) {
  ORRERY_DISPATCH(BoxNearestClipDepth(view, boxMin, boxMax));
}
float BoxFarthestClipDepth(const CullView& view, const float boxMin[4], const float boxMax[4]) {
  ORRERY_DISPATCH(BoxFarthestClipDepth(view, boxMin, boxMax));
}
bool BoxInsideClipPlanes(const CullView& view, const float boxMin[4], const float boxMax[4]) {
  ORRERY_DISPATCH(BoxInsideClipPlanes(view, boxMin, boxMax));
}
bool BoxRecordInsideClipPlanes(const CullView& view, const float record[8]) {
  ORRERY_DISPATCH(BoxRecordInsideClipPlanes(view, record));
}
int32_t ListRecordsInsidePlanes(const CullView& view, const uint8_t* records, const uint32_t* rowBits,
                                uint32_t limit, uint32_t visits, int32_t* out) {
  // Indices are stored before their test is decided, so out needs room for every object visited,
  // not just those that pass.
  ORRERY_DISPATCH(ListRecordsInsidePlanes(view, records, rowBits, limit, visits, out));
}
bool TileAnyOpen(const uint8_t tile[16], const uint8_t mask[16]) { ORRERY_DISPATCH(TileAnyOpen(tile, mask)); }
void TileSubtract(uint8_t tile[16], const uint8_t mask[16]) { ORRERY_DISPATCH(TileSubtract(tile, mask)); }
void TileAddOpen(uint8_t accumulator[16], uint8_t tile[16], const uint8_t mask[16]) {
  ORRERY_DISPATCH(TileAddOpen(accumulator, tile, mask));
}
void WriteOccluderDepth(const CoverageBuffer& coverage, const ScreenRect& rect, OcclusionDepthBuffer* depths,
                        uint16_t depth) {
  ORRERY_DISPATCH(WriteOccluderDepth(coverage, rect, depths, depth));
}

#undef ORRERY_DISPATCH

}  // namespace orrery::visquery
