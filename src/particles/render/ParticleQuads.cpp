/*
 * Shapes particles into view-space quads and puts them in drawing order. ComputeQuadSetup and
 * SetSizeLimit fill most of one ParticleDrawSetup per draw; the stretch settings, the camera
 * velocity and hasTileFrames are left to the caller. WriteQuads then only reads the setup: for
 * each particle it limits the size, looks up two tile rectangles and emits four corners.
 * SortParticles does not use the setup and permutes the buffer in place, so it has to run before
 * the quads are written.
 */
#include "particles/render/ParticleQuads.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/memory/MemoryManager.h"
#include "particles/ParticleBuffer.h"
#include "particles/ParticleNames.h"
#include "particles/render/ParticleRenderValues.h"

namespace orrery {

void ComputeQuadSetup(const Matrix4x4& view, int32_t renderMode, float normalBend, int32_t tileColumns,
                      int32_t tileRows, ParticleDrawSetup& setup) {
  setup.view = view;
  setup.renderMode = renderMode;
  Vector3 a(-1.0f, 0.0f, 0.0f);
  Vector3 b(0.0f, 0.0f, 1.0f);
  if (renderMode == kRenderVertical) {
    b = Vector3(0.0f, 1.0f, 0.0f);
    a = NormalizeVector3Safe(Cross(Vector3(0.0f, 1.0f, 0.0f), view.MultiplyVector3(ForwardAxisVector)),
                             Vector3(1.0f, 0.0f, 0.0f));
  }
  setup.axisA = view.MultiplyVector3(a);
  setup.axisB = view.MultiplyVector3(b);
  Vector3 n = ForwardAxisVector;
  if (renderMode == kRenderHorizontal || renderMode == kRenderVertical)
    n = view.MultiplyVector3(NormalizeVector3Safe(Cross(setup.axisA, setup.axisB), ForwardAxisVector));
  Matrix4x4 inverse;
  if (!InvertMatrix4x4Affine(view, inverse)) inverse = Matrix4x4::Identity();
  // Sine and cosine share the normal out between the facing direction and the corners. Bend 1
  // gives sine 1 and cosine about 0, so all four corners use the base normal; bend 0 leaves only
  // the outward corner directions. NaN counts as 1.
  const float bend = std::clamp(std::isnan(normalBend) ? 1.0f : normalBend, 0.0f, 1.0f) * kNormalBendAngle;
  setup.baseNormal = inverse.MultiplyVector3(std::sin(bend) * n);
  setup.cornerNormalWeight = std::cos(bend) * (renderMode == kRenderBillboard ? kBillboardCornerWeight : 1.0f);
  // At least one tile each way, so the divisions below stay finite and RectangleOfTile never
  // divides by zero columns.
  setup.tileColumns = std::max(tileColumns, 1);
  setup.tileRows = std::max(tileRows, 1);
  setup.tileCount = static_cast<double>(setup.tileColumns) * static_cast<double>(setup.tileRows);
  setup.inverseColumns = 1.0 / setup.tileColumns;
  setup.inverseRows = 1.0 / setup.tileRows;
}

void SetSizeLimit(bool orthographic, float viewportWidthAtNear, float nearDistance, float maxScreenSize,
                  ParticleDrawSetup& setup) {
  if (orthographic) {
    setup.sizeOffset = viewportWidthAtNear * maxScreenSize;
    setup.sizeDepthScale = 0.0f;
  } else {
    // The minus sign cancels the negative view depth in front of the camera: width 2, maximum 0.5
    // and near distance 1 give a scale of -1, so at z = -10 the limit is 10. A near distance of
    // zero or less makes the limit 0, which leaves quads without width.
    setup.sizeDepthScale = nearDistance > 0.0f ? -viewportWidthAtNear * maxScreenSize / nearDistance : 0.0f;
    setup.sizeOffset = 0.0f;
  }
}

namespace {

// Tiles are numbered left to right from the top row down, while the texture's vertical coordinate
// grows upward, hence the subtractions from 1. With 4 columns and 2 rows, tile 5 is column 1, row
// 1: left 0.25, right 0.5, bottom 0, top 0.5.
void RectangleOfTile(const ParticleDrawSetup& setup, int64_t tile, TileRectangle& out) {
  const int64_t columns = setup.tileColumns;
  const int64_t column = tile % columns;
  const int64_t row = tile / columns;
  out.left = static_cast<float>(static_cast<double>(column) * setup.inverseColumns);
  out.right = static_cast<float>(static_cast<double>(column) * setup.inverseColumns + setup.inverseColumns);
  out.bottom = static_cast<float>(1.0 - setup.inverseRows - static_cast<double>(row) * setup.inverseRows);
  out.top = static_cast<float>(1.0 - static_cast<double>(row) * setup.inverseRows);
}

inline void PutCorner(ParticleVertex& v, const Vector3& position, const Vector3& normal, ColorRGBA32 color,
                      float u, float w, float nu, float nw, float blend) {
  v.position = position;
  v.normal = normal;
  v.color = color;
  v.uv[0] = u;
  v.uv[1] = w;
  v.nextUv[0] = nu;
  v.nextUv[1] = nw;
  v.blend = blend;
  v.zero = 0.0f;
}

// Four corners in the order top-left, top-right, bottom-right, bottom-left.
inline void PutQuad(ParticleVertex* v, const Vector3 (&corners)[4], const Vector3 (&normals)[4], ColorRGBA32 color,
                    const TileRectangle& t, const TileRectangle& n, float blend) {
  PutCorner(v[0], corners[0], normals[0], color, t.left, t.top, n.left, n.top, blend);
  PutCorner(v[1], corners[1], normals[1], color, t.right, t.top, n.right, n.top, blend);
  PutCorner(v[2], corners[2], normals[2], color, t.right, t.bottom, n.right, n.bottom, blend);
  PutCorner(v[3], corners[3], normals[3], color, t.left, t.bottom, n.left, n.bottom, blend);
}

inline float LimitedSize(const ParticleDrawSetup& setup, float size, float z) {
  const float limit = z * setup.sizeDepthScale + setup.sizeOffset;
  float s = size;
  if (!(s <= limit)) s = limit;  // a NaN size takes the limit
  return s > 0.0f ? s : 0.0f;     // and a NaN limit gives nothing drawn
}

}  // namespace

void TileRectanglesOf(const ParticleDrawSetup& setup, float frame, TileRectangle& current, TileRectangle& next,
                      float& blend) {
  if (!setup.hasTileFrames) {
    current = TileRectangle{};
    next = TileRectangle{};
    blend = 0.0f;
    return;
  }
  double q = setup.tileCount * static_cast<double>(frame);
  // NaN and frames outside [0, 1] stay inside the sheet's tile numbers.
  if (!(q >= 0.0)) q = 0.0;
  if (q > setup.tileCount) q = setup.tileCount;
  // With 8 tiles a frame of 0.3 gives q = 2.4: tile 2, next tile 3, blend 0.4.
  const int64_t r = static_cast<int64_t>(q);
  RectangleOfTile(setup, r, current);
  RectangleOfTile(setup, r + 1, next);
  blend = static_cast<float>(q - static_cast<double>(r));
}

uint32_t WriteQuads(const ParticleDrawSetup& setup, const Matrix4x4& viewWorld, const Matrix4x4& inverseView,
                    const ParticleBuffer& buffer, const ParticleRenderValues& values, uint32_t first, uint32_t end,
                    ParticleVertex* out) {
  if (setup.renderMode < kRenderBillboard || setup.renderMode > kRenderVertical) return 0;
  // All or nothing: colours or sizes that do not cover the range refuse the whole call, so the
  // result is 0 or end - first. Too few frames are no refusal; the particles then use frame 0.
  if (first >= end || end > buffer.Count() || end > values.colors.Size() || end > values.sizes.Size()) return 0;
  const bool frames = setup.hasTileFrames && values.frames.Size() >= end;
  const float e = setup.cornerNormalWeight;
  const Vector3 base = setup.baseNormal;
  ParticleVertex* v = out;
  for (uint32_t i = first; i < end; ++i, v += 4) {
    const Vector3 p = viewWorld.MultiplyPoint3(buffer.position[i]);
    const float s = LimitedSize(setup, values.sizes[i], p.z);
    const float h = 0.5f * s;
    TileRectangle tile, nextTile;
    float blend = 0.0f;
    TileRectanglesOf(setup, frames ? values.frames[i] : 0.0f, tile, nextTile, blend);
    Vector3 corners[4];
    Vector3 normals[4];
    switch (setup.renderMode) {
      case kRenderBillboard: {
        // At angle 0, d0 is (-1, 1) and d1 is (1, 1), so a size of 2 gives h = 1 and corners at
        // (-1, 1), (1, 1), (1, -1) and (-1, -1) around p. The opposite corners reuse the same
        // directions with the sign flipped.
        const float c = std::cos(buffer.rotation[i]);
        const float t = std::sin(buffer.rotation[i]);
        const Vector3 d0(t - c, t + c, 0.0f);
        const Vector3 d1(t + c, c - t, 0.0f);
        corners[0] = p + h * d0;
        corners[1] = p + h * d1;
        corners[2] = p - h * d0;
        corners[3] = p - h * d1;
        const Vector3 n0 = e * inverseView.MultiplyVector3(d0);
        const Vector3 n1 = e * inverseView.MultiplyVector3(d1);
        normals[0] = base + n0;
        normals[1] = base + n1;
        normals[2] = base - n0;
        normals[3] = base - n1;
        break;
      }
      case kRenderStretched: {
        const Vector3 r = viewWorld.MultiplyVector3(buffer.velocity[i] + buffer.animatedVelocity[i]) -
                          setup.cameraSpeedStretch * setup.cameraVelocityView;
        const float r2 = SqrMagnitude(r);
        Vector3 tail = p;
        Vector2 w = kStretchedQuadDefaultSide;
        // At or below the threshold the tail stays at p, so the quad has no length and covers no
        // area.
        if (r2 > kStretchVelocityEpsilon) {
          const float length = std::sqrt(r2);
          // The tail lies size x lengthStretch plus speed x speedStretch behind: speed 4, size 1
          // and stretches of 2 and 0.5 make the factor 2 / 4 + 0.5 = 1, so 4 units. The size limit
          // is not applied here; it narrows only the width, through h.
          tail = p - r * (values.sizes[i] * setup.lengthStretch / length + setup.speedStretch);
          // The eye is the origin of view space, so this product is perpendicular to the plane
          // through the eye and the streak, and its x and y give the on-screen side direction. A
          // streak along the line of sight spans no such plane and gets zero width.
          const Vector3 side = Cross(tail, p);
          const float side2 = side.x * side.x + side.y * side.y;
          if (side2 > 0.0f) {
            const float inverse = 1.0f / std::sqrt(side2);
            w = Vector2(side.x * inverse, side.y * inverse);
          } else {
            w = Vector2(0.0f, 0.0f);
          }
        }
        const Vector3 k(w.x * h, w.y * h, 0.0f);
        corners[0] = p + k;
        corners[1] = tail + k;
        corners[2] = tail - k;
        corners[3] = p - k;
        const Vector3 n = e * inverseView.MultiplyVector3(Vector3(w.x, w.y, 0.0f));
        normals[0] = base + n;
        normals[1] = base + n;
        normals[2] = base - n;
        normals[3] = base - n;
        break;
      }
      default: {
        const float c = std::cos(buffer.rotation[i]);
        const float t = std::sin(buffer.rotation[i]);
        // The two axes turned by the particle's rotation. With a view that does not scale they are
        // unit length, unlike the billboard's directions, which is why cornerNormalWeight has no
        // extra factor here.
        const Vector3 x1 = setup.axisA * c + setup.axisB * t;
        const Vector3 x2 = setup.axisB * c - setup.axisA * t;
        corners[0] = p + h * x1;
        corners[1] = p + h * x2;
        corners[2] = p - h * x1;
        corners[3] = p - h * x2;
        const Vector3 n1 = e * inverseView.MultiplyVector3(x1);
        const Vector3 n2 = e * inverseView.MultiplyVector3(x2);
        normals[0] = base + n1;
        normals[1] = base + n2;
        normals[2] = base - n1;
        normals[3] = base - n2;
        break;
      }
    }
    PutQuad(v, corners, normals, values.colors[i], tile, nextTile, blend);
  }
  return end - first;
}

namespace {

struct SortPair {
  int32_t index;
  int32_t key;
};

// value x scale truncated toward zero, saturated to int32, NaN as 0.
inline int32_t SortKey(float value, float scale) {
  // Values closer than about a thousandth can tie: -10.0001 and -10.0004 both become -10000. The
  // range tests come before the cast, which is undefined for values int32 cannot hold.
  const double v = static_cast<double>(value) * scale;
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

bool SortParticles(const Matrix4x4& matrix, ParticleBuffer& buffer, int32_t sortMode, ParticleRenderValues* values) {
  if (sortMode < kSortByDepth || sortMode > kSortOldestFirst) return false;
  const uint32_t count = buffer.Count();
  if (count < 2) return true;
  const size_t bytes = static_cast<size_t>(count) * sizeof(SortPair);
  SortPair stackPairs[(kSortStackBytes - 3) / sizeof(SortPair)];
  // Up to 249 pairs of 8 bytes stay on the stack: 1992 + 3 is below 2000, while 250 pairs reach
  // 2003.
  const bool onStack = bytes + 3 < kSortStackBytes;
  SortPair* pairs = stackPairs;
  if (!onStack) {
    // One block holds the pairs and, behind them, the target array. If it cannot be had, the
    // buffer keeps its present order.
    pairs = static_cast<SortPair*>(ORRERY_ALLOC(bytes + count * sizeof(uint32_t), kLabelParticles));
    if (pairs == nullptr) return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    float value;
    float scale = kSortScaleForward;
    if (sortMode == kSortByDepth) {
      const Vector3& p = buffer.position[i];
      // Only the depth row is evaluated, without its translation, which would shift every depth by
      // the same amount.
      value = matrix.m[2] * p.x + matrix.m[6] * p.y + matrix.m[10] * p.z;
    } else {
      value = buffer.startLifetime[i] - buffer.lifetime[i];
      if (sortMode == kSortOldestFirst) scale = kSortScaleBackward;
    }
    pairs[i] = SortPair{static_cast<int32_t>(i), SortKey(value, scale)};
  }
  std::sort(pairs, pairs + count, [](const SortPair& a, const SortPair& b) { return a.key < b.key; });
  // target[i]: where particle i goes (after the pairs in the heap block).
  uint32_t stackTargets[(kSortStackBytes - 3) / sizeof(SortPair)];
  uint32_t* target = onStack ? stackTargets : reinterpret_cast<uint32_t*>(pairs + count);
  for (uint32_t k = 0; k < count; ++k) target[pairs[k].index] = k;
  for (uint32_t i = 0; i < count; ++i) {
    // Follows the permutation's cycles in place; each swap brings one particle to its final slot.
    // Keys 30, 10, 20 give targets 2, 0, 1: swapping 0 with 2 and then 0 with 1 leaves 10, 20, 30.
    // The targets are swapped too, so they keep describing the particles now in those slots.
    while (target[i] != i) {
      const uint32_t j = target[i];
      buffer.SwapParticles(i, j);
      if (values != nullptr) {
        if (i < values->colors.Size() && j < values->colors.Size()) std::swap(values->colors[i], values->colors[j]);
        if (i < values->sizes.Size() && j < values->sizes.Size()) std::swap(values->sizes[i], values->sizes[j]);
        if (i < values->frames.Size() && j < values->frames.Size()) std::swap(values->frames[i], values->frames[j]);
      }
      std::swap(target[i], target[j]);
    }
  }
  if (!onStack) ORRERY_FREE(pairs, kLabelParticles);
  return onStack;
}

}  // namespace orrery
