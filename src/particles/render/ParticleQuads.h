// Particles as camera-space quads: the per-draw terms that shape them (axes,
// normals, size limit, tile layout), the 52-byte vertex every quad corner is
// written as, the four quad writers (billboard, stretched, horizontal,
// vertical) and the sort of a buffer by depth or age with its render values.
//
// Positions are written in view space (the device draws them with an
// identity view matrix); normals in world space.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/math/Color.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"

namespace orrery {

class ParticleBuffer;
struct ParticleRenderValues;

enum ParticleRenderMode : int32_t {
  kRenderBillboard = 0,
  kRenderStretched = 1,
  kRenderHorizontal = 2,
  kRenderVertical = 3,
  kRenderMeshInstance = 4,
};

enum ParticleSortMode : int32_t {
  kSortNone = 0,
  kSortByDepth = 1,
  kSortYoungestFirst = 2,
  kSortOldestFirst = 3,
};

// The most particles one mapping of the dynamic vertex buffer takes (four
// vertices each).
inline constexpr uint32_t kMaxParticlesPerChunk = 5333;
// Vertex channels of a quad: position, normal, colour, UV 0 and tangent
// (which carries the next tile's UV, the tile blend and a zero).
inline constexpr uint32_t kParticleVertexChannels = 47;

// Sort keys are the depth or age times a scale, truncated. The keys sort
// ascending, so a positive depth scale draws the farthest particles first
// (view depth is negative in front of the camera: the most negative is the
// farthest), which is the order translucent particles blend in. A positive
// age scale draws the youngest first (the older ones end on top); the
// negative one draws the oldest first.
inline constexpr float kSortScaleForward = 1000.0f;
inline constexpr float kSortScaleBackward = -1000.0f;
// Key pairs of fewer bytes than this (with 3 to spare) live on the stack.
inline constexpr size_t kSortStackBytes = 2000;

// The side of a stretched quad whose velocity is too small to give one.
inline constexpr Vector2 kStretchedQuadDefaultSide = Vector2(1.0f, 0.0f);
// |r|^2 at or below this counts as no relative velocity.
inline constexpr float kStretchVelocityEpsilon = 1e-8f;
// NormalBend 1 turns the normals a quarter turn, onto the facing direction.
inline constexpr float kNormalBendAngle = 1.57079632679f;
// The billboard's corner directions are sqrt 2 long: their weight makes
// them unit length.
inline constexpr float kBillboardCornerWeight = 0.70710678118f;

struct ParticleVertex {
  Vector3 position;
  Vector3 normal;
  ColorRGBA32 color;
  float uv[2];
  float nextUv[2];
  float blend;
  float zero;
};
static_assert(sizeof(ParticleVertex) == 52, "a quad corner is 52 bytes");
static_assert(offsetof(ParticleVertex, color) == 24 && offsetof(ParticleVertex, uv) == 28 &&
                  offsetof(ParticleVertex, nextUv) == 36 && offsetof(ParticleVertex, blend) == 44,
              "the quad corner keeps its channel order");

// What the quad writers read, computed once per draw.
struct ParticleDrawSetup {
  Matrix4x4 view;
  Vector3 cameraVelocityView;  // the camera's velocity rotated by the view
  int32_t tileColumns = 1;
  int32_t tileRows = 1;
  // The drawn size is at most z x sizeDepthScale + sizeOffset.
  float sizeDepthScale = 0.0f;
  float sizeOffset = 0.0f;
  double tileCount = 1.0;
  double inverseColumns = 1.0;
  double inverseRows = 1.0;
  Vector3 axisA;  // view space
  Vector3 axisB;
  bool hasTileFrames = false;
  float cornerNormalWeight = 1.0f;
  Vector3 baseNormal;  // world space
  // The renderer's settings the writers take.
  int32_t renderMode = kRenderBillboard;
  float cameraSpeedStretch = 0.0f;
  float speedStretch = 0.0f;
  float lengthStretch = 1.0f;
};

// The axes, facing normal and normal weights of the mode under view V,
// with the renderer's normal bend (0..1), and the tile layout.
void ComputeQuadSetup(const Matrix4x4& view, int32_t renderMode, float normalBend, int32_t tileColumns,
                      int32_t tileRows, ParticleDrawSetup& setup);

// The size limit: constant (the viewport width at the near plane times the
// largest screen size) under an orthographic camera, growing with distance
// under a perspective one.
void SetSizeLimit(bool orthographic, float viewportWidthAtNear, float nearDistance, float maxScreenSize,
                  ParticleDrawSetup& setup);

// The texture rectangle of the tile a frame selects, the next tile's, and
// the blend between them.
struct TileRectangle {
  float left = 0.0f, right = 1.0f, bottom = 0.0f, top = 1.0f;
};
void TileRectanglesOf(const ParticleDrawSetup& setup, float frame, TileRectangle& current, TileRectangle& next,
                      float& blend);

// Writes four vertices per particle of [first, end) at `out` by the
// setup's mode, positions through M (view x world), normals through the
// inverse view's rotation. The particles written: 0 for a mode that is not
// a quad mode.
uint32_t WriteQuads(const ParticleDrawSetup& setup, const Matrix4x4& viewWorld, const Matrix4x4& inverseView,
                    const ParticleBuffer& buffer, const ParticleRenderValues& values, uint32_t first, uint32_t end,
                    ParticleVertex* out);

// Sorts the buffer's particles (and, when given, their render values) by
// the mode's key under the matrix; nothing for mode 0 or a mode outside
// 1..3. NaN keys sort as 0, keys beyond int32 saturate. True when the key
// pairs lived on the stack (for the tests of that limit).
bool SortParticles(const Matrix4x4& matrix, ParticleBuffer& buffer, int32_t sortMode, ParticleRenderValues* values);

}  // namespace orrery
