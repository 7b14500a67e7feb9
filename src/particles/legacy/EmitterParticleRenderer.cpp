/*
 * Turns the particles of an emitter into quads, draws them, and keeps the render node's visibility
 * and bounds in step with that emitter. A draw runs from RenderSubset through MakeQuadSetup, which
 * gathers matrices, size limit and sheet into one EmitterQuadSetup, then through the optional
 * depth sort to DrawEmitterQuads, which has WriteEmitterQuads fill mapped chunks. Camera space
 * looks down negative z, and both the size limit and the sort order rely on that. The rectangle
 * table is made ahead of drawing, on load or when the tile counts change, and an empty table
 * stands for the whole texture.
 */
#include "particles/legacy/EmitterParticleRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/log/Log.h"
#include "core/math/MathConstants.h"
#include "core/math/Quaternion.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "mesh/CameraFacingStrip.h"
#include "mesh/MeshRendererComponent.h"
#include "render/CullingGeometry.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

TransformComponent* TransformOfEntity(EntityObject* entity) {
  if (entity == nullptr) return nullptr;
  return static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
}

// A drawn size: the particle's, at most the limit, never below 0 (a limit
// made negative by a script would otherwise mirror the quad).
inline float DrawnSize(float size, float limit) {
  const float s = std::min(size, limit);
  // Testing for s > 0 rather than s < 0 also turns a NaN size into 0, so it cannot reach the
  // corners.
  return s > 0.0f ? s : 0.0f;
}

inline void PutCorner(EmitterQuadVertex& v, const Vector3& position, const uint8_t (&color)[4], float u, float w) {
  v.position = position;
  // The corners are in camera space, where +z points back at the viewer, so one constant normal
  // serves every quad.
  v.normal = Vector3(0.0f, 0.0f, 1.0f);
  std::memcpy(v.color, color, 4);
  v.u = u;
  v.v = w;
}

// Leaves z alone: the width of a stretched quad lies in the view plane, so both of its long edges
// keep the depth of the end they belong to.
inline Vector3 XyPlus(const Vector3& a, const Vector2& side, float sign) {
  return Vector3(a.x + sign * side.x, a.y + sign * side.y, a.z);
}

}  // namespace

void SetEmitterSizeLimit(bool orthographic, float viewWidthAtNear, float nearDistance, float maxParticleSize,
                         EmitterQuadSetup& setup) {
  // An orthographic view is equally wide at every depth, so the limit is a constant. In
  // perspective the width grows with depth: with a near width of 2, a near distance of 0.5 and a
  // share of 0.25, the scale is -1, so at z = -10 the limit is 10, a quarter of the 40 units
  // visible there. A particle behind the camera has positive z, gets a negative limit and is drawn
  // with size 0.
  if (orthographic) {
    setup.sizeOffset = viewWidthAtNear * maxParticleSize;
    setup.sizeDepthScale = 0.0f;
  } else {
    setup.sizeOffset = 0.0f;
    setup.sizeDepthScale = nearDistance > 0.0f ? -viewWidthAtNear * maxParticleSize / nearDistance : 0.0f;
  }
}

float ViewportWorldWidthAtNear(const CameraComponent& camera) {
  const float aspect = camera.GetAspect();
  if (camera.IsOrthographic()) return 2.0f * camera.GetOrthoHalfHeight() * aspect;
  // The field of view is the vertical angle in degrees, and the aspect turns height into width.
  // Near 0.5, 90 degrees and aspect 2 give 2 x 0.5 x 1 x 2 = 2.
  return 2.0f * camera.GetNearClip() * std::tan(0.5f * camera.GetFieldOfView() * kDegreesToRadians) * aspect;
}

// Frames advance as energy runs down. With 4 rectangles and a frameCount of 8 (two cycles), energy
// 1.5 of 2 gives 0.25 x 8 = frame 2, and energy 0.5 gives 6, which wraps to 2 in the second cycle.
// At energy 0 the result is 8, which wraps to frame 0. The early return also keeps the modulo from
// dividing by zero.
uint32_t EmitterFrameOf(float energy, float startEnergy, uint32_t frameCount, uint32_t rectCount) {
  if (rectCount == 0) return 0;
  float e = energy / startEnergy;
  if (!(e > 0.0f)) e = 0.0f;  // NaN and negatives
  if (e > 1.0f) e = 1.0f;
  const uint32_t frame = SaturatingCount((1.0f - e) * static_cast<float>(frameCount), 0xFFFFFFFFu);
  return frame % rectCount;
}

// Needs room for 4 x count vertices in out, which is only written and never read back. Touches no
// device state, so the result depends on the arguments alone.
void WriteEmitterQuads(const EmitterQuadSetup& setup, const LegacyParticle* particles, uint32_t count,
                       EmitterQuadVertex* out) {
  const Matrix4x4& T = setup.toCamera;
  const float a = setup.sizeOffset;
  const float b = setup.sizeDepthScale;
  bool rotating = false;
  for (uint32_t i = 0; i < count; ++i) {
    const LegacyParticle& p = particles[i];
    Vector3 c[4];
    switch (setup.mode) {
      case kEmitterStretched:
      case kEmitterStretchedTail: {
        // The stretch follows the motion relative to a share of the camera's own; both velocities
        // must be in particle space, which MakeQuadSetup sees to.
        const Vector3 w = p.velocity - setup.cameraVelocity * setup.cameraVelocityScale;
        const float w2 = SqrMagnitude(w);
        // Multiplying w by f gives a length of lengthScale x size + velocityScale x speed. For
        // size 0.5, length scale 2, velocity scale 0.1 and speed 10, f is 0.1 + 0.1 = 0.2 and the
        // quad is 2 long. Without motion f is 0, which avoids dividing by a zero speed.
        const float f = w2 > kEmitterTinyThreshold ? setup.lengthScale * p.size / std::sqrt(w2) + setup.velocityScale
                                                   : 0.0f;
        if (setup.mode == kEmitterStretched) {
          // This quad reaches ahead of the particle, from its position A to B, and its size limit
          // is taken at the depth of B.
          const Vector3 A = T.MultiplyPoint3(p.position);
          const Vector3 B = T.MultiplyPoint3(p.position + w * f);
          Vector2 d(B.x - A.x, B.y - A.y);
          float d2 = d.x * d.x + d.y * d.y;
          // A particle that stands still, or moves straight along the view axis, has no direction
          // on screen. Any unit direction will do then, as long as the division by the root of d2
          // stays finite; the negated test catches NaN too.
          if (!(d2 >= kEmitterTinyThreshold)) {
            d = Vector2(1.0f, 0.0f);
            d2 = 1.0f;
          }
          const float s = DrawnSize(p.size, B.z * b + a);
          const float k = s * 0.5f / std::sqrt(d2);
          // The on-screen direction turned by a quarter and scaled to half the drawn size, so the
          // two long edges lie one drawn size apart.
          const Vector2 side(-d.y * k, d.x * k);
          c[0] = XyPlus(A, side, 1.0f);
          c[1] = XyPlus(B, side, 1.0f);
          c[2] = XyPlus(B, side, -1.0f);
          c[3] = XyPlus(A, side, -1.0f);
        } else {
          const Vector3 H = T.MultiplyPoint3(p.position);
          // The tail trails behind the particle, hence the minus, and the size limit is taken at
          // the depth of the tail's end L.
          const Vector3 L = T.MultiplyPoint3(p.position - w * f);
          const float s = DrawnSize(p.size, L.z * b + a);
          const Vector2 side = StripSideVector(H, H - L, s * 0.5f);
          c[0] = XyPlus(H, side, 1.0f);
          c[1] = XyPlus(L, side, 1.0f);
          c[2] = XyPlus(L, side, -1.0f);
          c[3] = XyPlus(H, side, -1.0f);
        }
        break;
      }
      case kEmitterHorizontalBillboard:
      case kEmitterVerticalBillboard: {
        if (p.rotation != 0.0f) rotating = true;
        const Vector3 q = T.MultiplyPoint3(p.position);
        if (!rotating) {
          const float s = DrawnSize(p.size, (q.z - p.size * kEmitterAxisDepthFactor) * b + a);
          const Vector3 R = setup.right * (s * 0.5f);
          const Vector3 U = setup.up * (s * 0.5f);
          c[0] = T.MultiplyPoint3(p.position - R + U);
          c[1] = T.MultiplyPoint3(p.position + R + U);
          c[2] = T.MultiplyPoint3(p.position + R - U);
          c[3] = T.MultiplyPoint3(p.position - R - U);
        } else {
          const float s = DrawnSize(p.size, q.z * b + a);
          const Vector3 R = setup.right * (s * 0.5f);
          const Vector3 U = setup.up * (s * 0.5f);
          const float cr = std::cos(p.rotation);
          const float sr = std::sin(p.rotation);
          static constexpr float kOffsets[4][2] = {{-1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}};
          for (int k = 0; k < 4; ++k) {
            const float x = kOffsets[k][0];
            const float y = kOffsets[k][1];
            // Rotation happens within the plane of right and up before the transform to camera
            // space, so the square stays in its fixed plane. A positive angle turns right toward
            // up.
            const Vector3 offset = R * (x * cr - y * sr) + U * (x * sr + y * cr);
            c[k] = T.MultiplyPoint3(p.position + offset);
          }
        }
        break;
      }
      default: {  // the billboards, sorted or not
        // Once one particle is rotated, the flag stays set for the rest of this call. Later
        // unrotated particles then take the general path, which at angle 0 gives the same corners.
        if (p.rotation != 0.0f) rotating = true;
        const Vector3 q = T.MultiplyPoint3(p.position);
        const float h = DrawnSize(p.size, q.z * b + a) * 0.5f;
        if (!rotating) {
          c[0] = Vector3(q.x - h, q.y + h, q.z);
          c[1] = Vector3(q.x + h, q.y + h, q.z);
          c[2] = Vector3(q.x + h, q.y - h, q.z);
          c[3] = Vector3(q.x - h, q.y - h, q.z);
        } else {
          const float cr = std::cos(p.rotation);
          const float sr = std::sin(p.rotation);
          static constexpr float kOffsets[4][2] = {{-1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}};
          for (int k = 0; k < 4; ++k) {
            const float dx = kOffsets[k][0] * h;
            const float dy = kOffsets[k][1] * h;
            // A positive angle turns the square clockwise on screen: at 90 degrees the top left
            // corner (-h, h) moves to (h, h).
            c[k] = Vector3(q.x + dx * cr + dy * sr, q.y - dx * sr + dy * cr, q.z);
          }
        }
        break;
      }
    }
    UvRect r;
    // Without a table r keeps its defaults, 0, 0, 1, 1, which is the whole texture.
    if (setup.rectCount != 0 && setup.rects != nullptr)
      r = setup.rects[EmitterFrameOf(p.energy, p.startEnergy, setup.frameCount, setup.rectCount)];
    uint8_t color[4] = {p.color.r, p.color.g, p.color.b, p.color.a};
    // Only red and blue trade places; green and alpha sit at the same index in both layouts.
    if (setup.colorsAsBgra) std::swap(color[0], color[2]);
    EmitterQuadVertex* v = out + 4 * static_cast<size_t>(i);
    // Corners 0 to 3 are expected as top left, top right, bottom right, bottom left of the texture
    // rectangle. Each mode above must fill c in that order; on stretched quads u therefore runs
    // from the particle's position to the far end.
    PutCorner(v[0], c[0], color, r.u, r.v + r.height);
    PutCorner(v[1], c[1], color, r.u + r.width, r.v + r.height);
    PutCorner(v[2], c[2], color, r.u + r.width, r.v);
    PutCorner(v[3], c[3], color, r.u, r.v);
  }
}

// Smaller z is farther away, so increasing depth gives back-to-front order for blending. The
// emitter's own array is reordered, so an index into it does not stay with its particle across a
// sorted draw.
void SortParticlesByDepth(const Matrix4x4& toCamera, LegacyParticleArray& particles) {
  const uint32_t n = particles.Size();
  if (n < 2) return;
  // Scratch of this draw only: the sort is re-entrant and its keys never
  // outlive it.
  std::vector<std::pair<float, uint32_t>> keys(n);
  const float* m = toCamera.m;
  bool sorted = true;
  for (uint32_t i = 0; i < n; ++i) {
    const Vector3& p = particles[i].position;
    // The third row of the column-major matrix. The translation would add the same amount to every
    // depth and cannot change the order.
    float d = m[2] * p.x + m[6] * p.y + m[10] * p.z;
    // A NaN key compares false with everything, which breaks the strict ordering std::stable_sort
    // requires.
    if (std::isnan(d)) d = 0.0f;
    keys[i] = {d, i};
    if (i > 0 && d < keys[i - 1].first) sorted = false;
  }
  // Particles already in order skip both the sort and the copy of the array.
  if (sorted) return;
  std::stable_sort(keys.begin(), keys.end(),
                   [](const std::pair<float, uint32_t>& x, const std::pair<float, uint32_t>& y) {
                     return x.first < y.first;
                   });
  // Writing in place would overwrite particles that later slots still have to read, so the
  // permutation is applied from a copy.
  std::vector<LegacyParticle> copy(particles.begin(), particles.end());
  for (uint32_t i = 0; i < n; ++i) particles[i] = copy[keys[i].second];
}

bool BuildSheetRects(int32_t columns, int32_t rows, std::vector<UvRect>& out) {
  out.clear();
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  // Multiplied in 64 bits, since two large 32-bit tile counts could overflow before the limit is
  // checked.
  const int64_t count = static_cast<int64_t>(columns) * rows;
  if (count > kMaxEmitterUvTiles) return false;
  // One tile is the whole texture, which the empty table already stands for, so this counts as
  // success.
  if (count == 1) return true;
  out.resize(static_cast<size_t>(count));
  const float width = 1.0f / static_cast<float>(columns);
  const float height = 1.0f / static_cast<float>(rows);
  for (int64_t i = 0; i < count; ++i) {
    UvRect& r = out[static_cast<size_t>(i)];
    r.u = static_cast<float>(i % columns) / static_cast<float>(columns);
    // Tiles are numbered from the top left, row by row, while v grows upward. In a sheet of 4 x 2,
    // tile 5 is column 1 of row 1: u = 0.25 and v = 1 - 0.5 - 0.5 = 0.
    r.v = 1.0f - height - static_cast<float>(i / columns) / static_cast<float>(rows);
    r.width = width;
    r.height = height;
  }
  return true;
}

// --- The renderer ---

ORRERY_IMPLEMENT_TRANSFER(EmitterParticleRenderer)

void EmitterParticleRenderer::RegisterClass() { RegisterConcreteClass<EmitterParticleRenderer>(); }

bool GetEmitterRendererClassEntry(int32_t classId, ClassInitEntry& entry) {
  // For another class id the entry is left untouched.
  if (classId != EmitterParticleRenderer::kClassId) return false;
  entry = ClassInitEntry{&EmitterParticleRenderer::RegisterClass, nullptr, nullptr, nullptr};
  return true;
}

EmitterParticleRenderer::EmitterParticleRenderer(AllocationLabel label, ObjectCreationMode mode)
    : RendererBase(label, mode, kRenderNodeParticleRenderer) {
  // Drawn one by one: the effect renderers' batch never takes these.
  GetNode().particleRenderMode = kParticleModeUnbatchable;
  // Starts hidden; RefreshVisibility shows it once the emitter has particles.
  SetShown(false);
}

EmitterParticleRenderer::~EmitterParticleRenderer() = default;

// Restores the stored settings only. The rectangle table is derived from them and is remade by
// BuildUvRects.
void EmitterParticleRenderer::Reset() {
  RendererBase::Reset();
  renderMode = kEmitterBillboard;
  lengthScale = kEmitterDefaultLengthScale;
  velocityScale = 0.0f;
  maxParticleSize = kEmitterDefaultMaxParticleSize;
  cameraVelocityScale = 0.0f;
  uvAnimation = EmitterUvAnimation{};
}

bool EmitterParticleRenderer::CheckConsistency() const {
  // Every comparison is false for NaN, so a NaN size or cycle count is refused as well.
  return maxParticleSize >= 0.0f && uvAnimation.tileColumns >= 1 && uvAnimation.tileRows >= 1 &&
         uvAnimation.cycles >= 0.0f;
}

void EmitterParticleRenderer::MakeConsistent() {
  // The negated test sends NaN to 0 along with the negatives. Transfer calls this after reading,
  // so loaded values pass through here.
  if (!(maxParticleSize > 0.0f)) maxParticleSize = 0.0f;
  uvAnimation.tileColumns = std::max(uvAnimation.tileColumns, 1);
  uvAnimation.tileRows = std::max(uvAnimation.tileRows, 1);
  if (!(uvAnimation.cycles > 0.0f)) uvAnimation.cycles = 0.0f;
}

void EmitterParticleRenderer::AfterLoad(int32_t mode) {
  RendererBase::AfterLoad(mode);
  // The table is not stored, so it has to be built once the tile counts have been read.
  BuildUvRects();
}

// Looked up at each call and never kept, so no pointer is left over when the emitter goes away.
// The result may be null, and callers have to check it.
EmitterBase* EmitterParticleRenderer::FindEmitter() const {
  EntityObject* entity = GetEntity();
  if (entity == nullptr) return nullptr;
  return static_cast<EmitterBase*>(entity->FindComponentOfClass(EmitterBase::kClassId));
}

void EmitterParticleRenderer::RefreshVisibility() {
  if (EmitterBase* emitter = FindEmitter()) {
    SetShown(!emitter->particles.Empty());
    // The particles move without the transform changing, so the bounds have to be marked here for
    // UpdateBounds to follow them.
    if (!emitter->particles.Empty()) MarkBoundsDirty();
  } else {
    // With no emitter there is nothing to add, so a request made by QueueUpdate is withdrawn.
    SetPendingSceneAdd(false);
  }
  RefreshSceneMembership();
}

void EmitterParticleRenderer::SetTileColumns(int32_t n) {
  // Clamped before comparing, so that 0 or -3 on a one-column sheet counts as no change. An actual
  // change rebuilds the table and replaces rectangles given through SetUvRects.
  n = std::max(n, 1);
  if (n == uvAnimation.tileColumns) return;
  uvAnimation.tileColumns = n;
  BuildUvRects();
}

void EmitterParticleRenderer::SetTileRows(int32_t n) {
  n = std::max(n, 1);
  if (n == uvAnimation.tileRows) return;
  uvAnimation.tileRows = n;
  BuildUvRects();
}

void EmitterParticleRenderer::SetAnimationCycles(float cycles) {
  // No rebuild is needed: the cycles enter only through frameCount, which MakeQuadSetup works out
  // for each draw.
  uvAnimation.cycles = cycles < 0.0f ? 0.0f : cycles;
}

// Copies the rectangles, so the caller keeps its own array. Refused input leaves the table empty,
// and the particles then show the whole texture.
void EmitterParticleRenderer::SetUvRects(const UvRect* rects, int64_t count) {
  uvRects_.clear();
  // The same bound as a built sheet: the table never grows with the input.
  if (rects == nullptr || count <= 0 || count > kMaxEmitterUvTiles) return;
  uvRects_.assign(rects, rects + count);
}

void EmitterParticleRenderer::BuildUvRects() {
  uvAnimation.tileColumns = std::max(uvAnimation.tileColumns, 1);
  uvAnimation.tileRows = std::max(uvAnimation.tileRows, 1);
  // A refused sheet leaves the table empty, and the flag limits the error to one report per
  // renderer however often the counts change.
  if (!BuildSheetRects(uvAnimation.tileColumns, uvAnimation.tileRows, uvRects_) && !tilesReported_) {
    tilesReported_ = true;
    ReportErrorString(FormatString(kEmitterTooManyTilesText, kMaxEmitterUvTiles, uvAnimation.tileColumns,
                                   uvAnimation.tileRows),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
  }
}

// Adds the far end of each tail to the box, using the same kind of length factor as the quad
// writer. Particles with next to no motion have no tail and are skipped, which also avoids
// dividing by zero.
void EmitterParticleRenderer::ExtendBoundsForStretch(const EmitterBase& emitter, MinMaxBox& box) const {
  for (const LegacyParticle& p : emitter.particles) {
    const float v2 = SqrMagnitude(p.velocity);
    if (!(v2 > kEmitterTinyThreshold)) continue;
    const float f = (1.0f / std::sqrt(v2)) * lengthScale * p.size + velocityScale;
    box.Encapsulate(p.position - p.velocity * f);
  }
}

// Fills both boxes of the node: the one in the emitter's simulation space comes straight from the
// particles, the other is derived through the entity's pose. The dirty flags are cleared last,
// once matrix and boxes agree.
void EmitterParticleRenderer::UpdateBounds() {
  RenderNodeData& node = GetNode();
  TransformComponent* transform = GetRenderTransform();
  if (node.transformDirty != 0) {
    node.inverseScale = 1.0f;
    if (transform != nullptr) {
      // The particles never take the entity's scale: the node's matrix is
      // the pose they are drawn and bounded in, so that its local box
      // through it is its world box.
      transform->GetLocalToWorldMatrixNoScale(node.worldMatrix);
      node.transformType = 0;
    } else {
      node.worldMatrix.SetIdentity();
      node.transformType = 0;
    }
  }
  EmitterBase* emitter = FindEmitter();
  if (emitter == nullptr) {
    node.localBounds = CenterExtentBox();
    node.worldBounds = CenterExtentBox();
  } else {
    MinMaxBox box = emitter->info.particleBounds;
    if (renderMode == kEmitterStretchedTail) ExtendBoundsForStretch(*emitter, box);
    CenterExtentBox centred = box.IsValid() ? CenterExtentBoxFromMinMax(box) : CenterExtentBox();
    // A largest size of 2 pads each side by 1.5, enough for the corner of a turned square, which
    // reaches about 1.41 from its centre.
    const float pad = emitter->info.maxRenderSize * kEmitterBoundsPadding;
    // A box that is not valid has no particles to enclose, so it stays the default box and gets no
    // padding.
    if (box.IsValid() && pad > 0.0f) centred.extent = centred.extent + Vector3(pad, pad, pad);
    Vector3 position = Vector3::Zero();
    Quaternion rotation = Quaternion::Identity();
    if (transform != nullptr) transform->GetWorldPositionAndRotation(position, rotation);
    if (emitter->info.useWorldSpace != 0) {
      node.worldBounds = centred;
      InverseTransformCenterExtentBox(centred, position, rotation, node.localBounds);
    } else {
      node.localBounds = centred;
      TransformCenterExtentBoxByPose(centred, position, rotation, node.worldBounds);
    }
  }
  node.transformDirty = 0;
  node.boundsDirty = 0;
}

// Brings everything the quad writer reads into the particles' space. The setup points into
// uvRects_, so it must be used before the table changes.
bool EmitterParticleRenderer::MakeQuadSetup(EmitterBase& emitter, CameraComponent& camera, const float viewMatrix[16],
                                            EmitterQuadSetup& setup) {
  if (emitter.particles.Empty()) return false;
  Matrix4x4 view;
  std::memcpy(view.m, viewMatrix, sizeof(view.m));
  TransformComponent* cameraTransform = TransformOfEntity(camera.GetEntity());
  Vector3 forward(0.0f, 0.0f, 1.0f);
  if (cameraTransform != nullptr) forward = RotateVectorByQuaternion(cameraTransform->GetWorldRotation(), forward);
  Vector3 cameraVelocity = camera.GetVelocity();
  TransformComponent* own = GetRenderTransform();
  if (emitter.info.useWorldSpace != 0 || own == nullptr) {
    // World-space particles need only the view matrix, and the camera's velocity and direction
    // already fit them.
    setup.toCamera = view;
  } else {
    Matrix4x4 pose;
    own->GetLocalToWorldMatrixNoScale(pose);
    MultiplyMatrix4x4(view, pose, setup.toCamera);
    // The conjugate undoes a unit rotation. Velocity and direction are turned only, since a
    // translation means nothing to them.
    const Quaternion inverse = Conjugate(own->GetWorldRotation());
    cameraVelocity = RotateVectorByQuaternion(inverse, cameraVelocity);
    // The vertical squares turn toward the camera in the particles' space.
    forward = RotateVectorByQuaternion(inverse, forward);
  }
  setup.cameraVelocity = cameraVelocity;
  setup.mode = renderMode;
  if (renderMode == kEmitterHorizontalBillboard) {
    setup.right = Vector3(1.0f, 0.0f, 0.0f);
    setup.up = Vector3(0.0f, 0.0f, 1.0f);
  } else if (renderMode == kEmitterVerticalBillboard) {
    setup.up = Vector3(0.0f, 1.0f, 0.0f);
    // Looking straight up or down makes the cross product vanish; the fallback then gives a fixed
    // x axis instead of a NaN one.
    setup.right = NormalizeVector3Safe(Cross(setup.up, forward), Vector3(1.0f, 0.0f, 0.0f));
  }
  SetEmitterSizeLimit(camera.IsOrthographic(), ViewportWorldWidthAtNear(camera), camera.GetNearClip(),
                      maxParticleSize, setup);
  setup.lengthScale = lengthScale;
  setup.velocityScale = velocityScale;
  setup.cameraVelocityScale = cameraVelocityScale;
  setup.rects = uvRects_.empty() ? nullptr : uvRects_.data();
  setup.rectCount = static_cast<uint32_t>(uvRects_.size());
  // Two cycles over a table of 4 tiles make 8 frames. An empty table gives 0.
  setup.frameCount = SaturatingCount(uvAnimation.cycles * static_cast<float>(uvRects_.size()), 0xFFFFFFFFu);
  setup.colorsAsBgra = GetGraphicsCapabilities().bgraVertexColors != 0;
  return true;
}

// Returns how many quads were drawn, which is less than count when the buffer refuses a chunk and
// 0 when the device, the draw context or the particles are absent.
uint32_t DrawEmitterQuads(const EmitterQuadSetup& setup, const LegacyParticle* particles, uint32_t count,
                          const PassChannelSet* channels, PropertyValueBlock* overrides) {
  RenderDevice* device = GetRenderDevice();
  const VertexBatchLayout* context = DrawContextOf(channels);
  if (device == nullptr || context == nullptr || particles == nullptr) return 0;
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  if (dynamic == nullptr) return 0;
  float savedView[16];
  // The matrices are copied out before being replaced, because the getters return pointers and not
  // values.
  std::memcpy(savedView, device->GetViewMatrix(), sizeof(savedView));
  float savedWorld[16];
  std::memcpy(savedWorld, device->GetWorldMatrix(), sizeof(savedWorld));
  const Matrix4x4 identity = Matrix4x4::Identity();
  // The pass set the node's world matrix; camera-space corners take none.
  device->SetWorldMatrix(identity.m);
  uint32_t drawn = 0;
  // One mapping holds a bounded number of quads; a full emitter is drawn in
  // a few, in its (sorted) order.
  while (drawn < count) {
    // For example, 12000 quads go out as 5333, 5333 and 1334.
    const uint32_t chunk = std::min(count - drawn, kEmitterQuadsPerChunk);
    void* vertices = nullptr;
    // When no chunk is given, leaving the loop rather than returning still restores the world
    // matrix below. The view needs no care here, as each round puts it back after its draw.
    if (!dynamic->GetChunk(kEmitterQuadChannels, static_cast<int32_t>(4 * chunk), 0, kDynamicQuads, &vertices,
                           nullptr))
      break;
    WriteEmitterQuads(setup, particles + drawn, chunk, static_cast<EmitterQuadVertex*>(vertices));
    // The chunk has to be released after writing and before DrawChunk uses it.
    dynamic->ReleaseChunk(static_cast<int32_t>(4 * chunk), 0);
    // The corners are in camera space: they go straight to the projection.
    device->SetViewMatrix(identity.m);
    if (overrides != nullptr) device->SetPropertyOverrides(overrides);
    dynamic->DrawChunk(*context);
    device->SetViewMatrix(savedView);
    drawn += chunk;
  }
  device->SetWorldMatrix(savedWorld);
  return drawn;
}

void EmitterParticleRenderer::RenderSubset(int32_t, const PassChannelSet* channels) {
  EmitterBase* emitter = FindEmitter();
  CameraComponent* camera = GetCurrentCamera();
  RenderDevice* device = GetRenderDevice();
  if (emitter == nullptr || emitter->particles.Empty() || camera == nullptr || device == nullptr) return;
  EmitterQuadSetup setup;
  // The setup comes first because the sort needs its toCamera matrix; the sort in turn must be
  // done before the quads are written, as they are drawn in array order.
  if (!MakeQuadSetup(*emitter, *camera, device->GetViewMatrix(), setup)) return;
  if (renderMode == kEmitterSortedBillboard) SortParticlesByDepth(setup.toCamera, emitter->particles);
  DrawEmitterQuads(setup, emitter->particles.begin(), emitter->particles.Size(), channels,
                   GetNode().propertyOverrides);
}

}  // namespace orrery
