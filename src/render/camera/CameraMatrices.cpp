// The camera's cached matrices and what derives from them: the view,
// projection and clip matrices with their overrides, projections with other
// clip planes, the frustum planes and the conversions between world, screen
// (pixels), viewport (0..1) and camera space.
#include <cmath>
#include <cstring>

#include "core/objects/EntityObject.h"
#include "core/transform/TransformComponent.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/DeviceMatrixHelpers.h"

namespace orrery {

namespace {


// The offset d is divided along with the normal, so plane distances come out in world units: (0,
// 0, 2, 6) becomes (0, 0, 1, 3). A zero or NaN length returns the input unscaled instead of
// dividing by it.
Plane NormalizedPlane(float a, float b, float c, float d) {
  const float length = std::sqrt(a * a + b * b + c * c);
  if (!(length > 0.0f)) return Plane{a, b, c, d};
  return Plane{a / length, b / length, c / length, d / length};
}

// Row r3 + sign * row r.
Plane RowPlane(const Matrix4x4& m, int row, float sign) {
  // Matrices are stored by column, so row r sits at r, 4 + r, 8 + r and 12 + r. A point is inside
  // a clip bound when w + x or w - x is not negative, which is this sum read as a plane whose
  // positive side faces inward.
  return NormalizedPlane(m.m[3] + sign * m.m[row], m.m[7] + sign * m.m[4 + row], m.m[11] + sign * m.m[8 + row],
                         m.m[15] + sign * m.m[12 + row]);
}

void BuildProjection(bool orthographic, float fieldOfView, float orthoHalfHeight, float aspect, float nearPlane,
                     float farPlane, Matrix4x4& out) {
  if (orthographic) {
    const float s = orthoHalfHeight;
    // The half height sets the vertical extent and the aspect widens it: 5 with aspect 2 spans -10
    // to 10 by -5 to 5. The field of view plays no part here.
    out.SetOrtho(-s * aspect, s * aspect, -s, s, nearPlane, farPlane);
  } else {
    out.SetPerspective(fieldOfView, aspect, nearPlane, farPlane);
  }
}

// The viewport the screen conversions use: the pixel rectangle rounded as
// the device viewport would be.
Rect RoundedViewport(const CameraComponent& camera) {
  ViewportRect rounded{};
  RoundRectToViewport(camera.GetPixelViewportRect(true), rounded);
  return Rect(static_cast<float>(rounded.x), static_cast<float>(rounded.y), static_cast<float>(rounded.width),
              static_cast<float>(rounded.height));
}

}  // namespace

// Rebuilds only while the matrix is implicit and dirty; an override is returned untouched. The
// rebuild does not mark the clip matrix, so code that dirties this one must set worldToClipDirty_
// as well, as UseImplicitWorldToCamera does.
const Matrix4x4& CameraComponent::GetWorldToCameraMatrix() {
  if (worldToCameraDirty_ != 0 && implicitWorldToCamera_ != 0) {
    Matrix4x4 worldToLocal = Matrix4x4::Identity();
    EntityObject* entity = GetEntity();
    auto* transform = entity != nullptr
                          ? static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId))
                          : nullptr;
    if (transform != nullptr) transform->GetWorldToLocalMatrixNoScale(worldToLocal);
    // The transform looks along +z while camera space looks along -z, so z is negated after the
    // world-to-local step: a point 5 ahead gets z = -5. Without a transform the flip applies to
    // the identity.
    Matrix4x4 flip;
    flip.SetScale(Vector3(1.0f, 1.0f, -1.0f));
    MultiplyMatrix4x4(flip, worldToLocal, worldToCamera_);
    worldToCameraDirty_ = 0;
  }
  return worldToCamera_;
}

void CameraComponent::SetWorldToCameraMatrix(const Matrix4x4& m) {
  worldToCamera_ = m;
  worldToClipDirty_ = 1;
  // With this flag cleared the getter no longer rebuilds, so a dirty flag left set cannot
  // overwrite the override.
  implicitWorldToCamera_ = 0;
}

// The override replaced the cached matrix, so both it and the clip matrix must be marked for
// rebuilding when the transform takes over again.
void CameraComponent::UseImplicitWorldToCamera() {
  worldToCameraDirty_ = 1;
  worldToClipDirty_ = 1;
  implicitWorldToCamera_ = 1;
}

Matrix4x4 CameraComponent::GetCameraToWorldMatrix() {
  const Matrix4x4& worldToCamera = GetWorldToCameraMatrix();
  // A camera render asks for the inverse several times (culling planes,
  // light culling, the sky): it is kept with the matrix it was made from
  // and made again whenever that matrix differs by a byte, however it was
  // changed.
  if (cameraToWorldKept_ == 0 || std::memcmp(cameraToWorldSource_.m, worldToCamera.m, sizeof(worldToCamera.m)) != 0) {
    InvertMatrix4x4Full(worldToCamera, cameraToWorld_);
    cameraToWorldSource_ = worldToCamera;
    cameraToWorldKept_ = 1;
  }
  return cameraToWorld_;
}

// Built from the lens fields on first use after a change; a projection set by SetProjectionMatrix
// is returned as it stands.
const Matrix4x4& CameraComponent::GetProjectionMatrix() {
  if (projectionDirty_ != 0 && implicitProjection_ != 0) {
    BuildProjection(orthographic_ != 0, fieldOfView_, orthoHalfHeight_, aspect_, nearClip_, farClip_, projection_);
    projectionDirty_ = 0;
  }
  return projection_;
}

void CameraComponent::SetProjectionMatrix(const Matrix4x4& m) {
  projection_ = m;
  implicitProjection_ = 0;
  worldToClipDirty_ = 1;
}

void CameraComponent::UseImplicitProjection() {
  implicitProjection_ = 1;
  projectionDirty_ = 1;
  worldToClipDirty_ = 1;
}

const Matrix4x4& CameraComponent::GetWorldToClipMatrix() {
  if (worldToClipDirty_ != 0) {
    const Matrix4x4& projection = GetProjectionMatrix();
    const Matrix4x4& view = GetWorldToCameraMatrix();
    // Projection times view, so a world point goes through the view first. Both getters bring
    // their own matrix up to date, but only when this one is dirty, so a change to either must
    // also set worldToClipDirty_.
    MultiplyMatrix4x4Dispatched(projection, view, worldToClip_);
    worldToClipDirty_ = 0;
  }
  return worldToClip_;
}

// Works from the lens fields even when the projection is overridden, and leaves the cached
// matrices alone.
void CameraComponent::MakeProjectionWithNear(float nearDistance, Matrix4x4& out) const {
  BuildProjection(orthographic_ != 0, fieldOfView_, orthoHalfHeight_, aspect_, nearDistance, farClip_, out);
}

void CameraComponent::MakeProjectionWithClip(float nearDistance, float farDistance, Matrix4x4& out) const {
  BuildProjection(orthographic_ != 0, fieldOfView_, orthoHalfHeight_, aspect_, nearDistance, farDistance, out);
}

// For an overridden projection the distance is read back from the near plane, row 3 plus row 2.
// With m[10] = -2, m[14] = -3, m[11] = -1 and m[15] = 0, the sum has z = -3 and w = -3, giving 3 /
// 3 = 1. Off-centre or skewed matrices fall back to the field.
float CameraComponent::GetProjectionNear() {
  if (implicitProjection_ != 0 || HasOffDiagonal3x3(projection_)) return nearClip_;
  const float* m = projection_.m;
  const Vector3 n(m[2] + m[3], m[6] + m[7], m[10] + m[11]);
  return -(m[14] + m[15]) / Magnitude(n);
}

float CameraComponent::GetProjectionFar() {
  if (implicitProjection_ != 0 || HasOffDiagonal3x3(projection_)) return farClip_;
  const float* m = projection_.m;
  // Row 3 minus row 2 is the far plane. The matrix of the near example gives z = 1 and w = 3, so
  // the far distance is 3.
  const Vector3 f(m[3] - m[2], m[7] - m[6], m[11] - m[10]);
  return (m[15] - m[14]) / Magnitude(f);
}

// The four side planes come from m in both branches. In both, base plus a distance is the d of a
// far plane at that distance, which BuildCullingParameters relies on for its layer distances.
void CameraComponent::CalculateCullingPlanes(const Matrix4x4& m, float far, Plane planes[6], float& base,
                                             bool forceAxisPlanes) {
  ExtractFrustumPlanes(m, planes);
  // With an overridden view the extracted near and far planes stay, unless the caller forces
  // planes built from the camera axis.
  if (implicitWorldToCamera_ == 0 && !forceAxisPlanes) {
    base = planes[5].d - far;
    return;
  }
  const Matrix4x4 cameraToWorld = GetCameraToWorldMatrix();
  const Vector3 forward = -cameraToWorld.GetAxisColumn(2);
  const Vector3 position = cameraToWorld.GetPosition();
  const float along = Dot(position, forward);
  // For a camera at z = 10 looking along +z with near 1 and far 100, along is 10, so the planes
  // read z - 11 and 110 - z, both positive between them. The near distance is the camera's field,
  // even under an overridden projection.
  planes[4] = Plane{forward.x, forward.y, forward.z, -along - nearClip_};
  planes[5] = Plane{-forward.x, -forward.y, -forward.z, along + far};
  base = along;
}

// The result's z is the distance along the view axis in world units, not a clip depth, so
// ScreenToWorld can take it back. On failure the result is zero; ok may be null.
Vector3 CameraComponent::WorldToScreen(const Vector3& p, bool* ok) {
  Vector3 out;
  const bool success = ProjectPoint(p, GetCameraToWorldMatrix(), GetWorldToClipMatrix(), RoundedViewport(*this), out);
  if (ok != nullptr) *ok = success;
  return out;
}

// Expects z as a distance along the view axis. A failed unprojection returns the zero vector with
// no other sign.
Vector3 CameraComponent::ScreenToWorld(const Vector3& s) {
  Matrix4x4 clipToWorld;
  InvertMatrix4x4Full(GetWorldToClipMatrix(), clipToWorld);
  Vector3 out;
  UnprojectPoint(s, GetCameraToWorldMatrix(), clipToWorld, RoundedViewport(*this), out);
  return out;
}

Vector3 CameraComponent::WorldToViewport(const Vector3& p) {
  return ScreenToViewport(WorldToScreen(p));
}

Vector3 CameraComponent::ViewportToWorld(const Vector3& v) { return ScreenToWorld(ViewportToScreen(v)); }

Vector3 CameraComponent::ScreenToViewport(const Vector3& s) const {
  const Rect viewport = RoundedViewport(*this);
  // Uses the same rounded rectangle as ViewportToScreen so that the two undo each other. With x =
  // 100 and width 800, pixel 500 becomes 0.5; z passes through unchanged.
  return Vector3((s.x - viewport.x) / viewport.width, (s.y - viewport.y) / viewport.height, s.z);
}

Vector3 CameraComponent::ViewportToScreen(const Vector3& v) const {
  const Rect viewport = RoundedViewport(*this);
  return Vector3(v.x * viewport.width + viewport.x, v.y * viewport.height + viewport.y, v.z);
}

Ray CameraComponent::RayThroughScreen(const Vector3& s) {
  Matrix4x4 clipToWorld;
  InvertMatrix4x4Full(GetWorldToClipMatrix(), clipToWorld);
  const Matrix4x4 cameraToWorld = GetCameraToWorldMatrix();
  const Rect viewport = RoundedViewport(*this);
  Vector3 a;
  Vector3 b;
  // Two points on the same pixel at slightly different depths give the direction, which works for
  // perspective and orthographic cameras alike. The ray starts on the near plane, not at the
  // camera.
  if (UnprojectPoint(Vector3(s.x, s.y, nearClip_), cameraToWorld, clipToWorld, viewport, a) &&
      UnprojectPoint(Vector3(s.x, s.y, nearClip_ + kRayProbeOffset), cameraToWorld, clipToWorld, viewport, b)) {
    return Ray{a, NormalizeVector3(b - a)};
  }
  return Ray{GetPosition(), Vector3(0.0f, 0.0f, 1.0f)};
}

Ray CameraComponent::RayThroughViewport(const Vector3& v) { return RayThroughScreen(ViewportToScreen(v)); }

Vector3 CameraComponent::ViewportToCameraSpace(const Vector3& v) {
  Matrix4x4 inverse;
  InvertMatrix4x4Full(GetProjectionMatrix(), inverse);
  const float c = (v.z - nearClip_) / farClip_;
  Vector3 q;
  TransformPointProjective(inverse, Vector3(2.0f * v.x - 1.0f, 2.0f * v.y - 1.0f, 2.0f * c - 1.0f), q);
  // Only x and y come from the inverse projection; z is handed back as it was given.
  return Vector3(q.x, q.y, v.z);
}

// Measures between two corners at the far clip depth that share the same row, so only the
// viewport's width enters the distance.
float CameraComponent::GetFarPlaneWorldWidth() {
  const Rect r = RoundedViewport(*this);
  const Vector3 left = ScreenToWorld(Vector3(r.x, r.y, farClip_));
  const Vector3 right = ScreenToWorld(Vector3(r.x + r.width, r.y, farClip_));
  return Magnitude(right - left);
}

float CameraComponent::GetViewportWorldWidthAtNear() {
  const Rect r = RoundedViewport(*this);
  const Vector3 left = ScreenToWorld(Vector3(r.x, r.y, nearClip_));
  const Vector3 right = ScreenToWorld(Vector3(r.x + r.width, r.y, nearClip_));
  return Magnitude(right - left);
}

// --- Free helpers ---

void ExtractFrustumPlanes(const Matrix4x4& m, Plane out[6]) {
  // The order is left, right, bottom, top, near, far. CalculateCullingPlanes replaces entries 4
  // and 5 by index, so it must not change.
  out[0] = RowPlane(m, 0, 1.0f);
  out[1] = RowPlane(m, 0, -1.0f);
  out[2] = RowPlane(m, 1, 1.0f);
  out[3] = RowPlane(m, 1, -1.0f);
  out[4] = RowPlane(m, 2, 1.0f);
  out[5] = RowPlane(m, 2, -1.0f);
}

// The same plane as entry 4 of ExtractFrustumPlanes, without the cost of the other five.
void ExtractNearPlane(const Matrix4x4& m, Plane& out) { out = RowPlane(m, 2, 1.0f); }

bool ProjectPoint(const Vector3& p, const Matrix4x4& cameraToWorld, const Matrix4x4& worldToClip,
                  const Rect& viewport, Vector3& out) {
  Vector3 clip;
  if (!TransformPointProjective(worldToClip, p, clip)) {
    out = Vector3::Zero();
    return false;
  }
  const Vector3 eye = cameraToWorld.GetPosition();
  const Vector3 forward = -cameraToWorld.GetAxisColumn(2);
  // Clip -1 to 1 maps onto the viewport: clip x = 0 with x = 100 and width 800 lands on 500. The z
  // is measured along the view axis and is negative for a point behind the camera.
  out = Vector3((clip.x + 1.0f) * viewport.width * 0.5f + viewport.x,
                (clip.y + 1.0f) * viewport.height * 0.5f + viewport.y, Dot(forward, p - eye));
  return true;
}

bool UnprojectPoint(const Vector3& s, const Matrix4x4& cameraToWorld, const Matrix4x4& clipToWorld,
                    const Rect& viewport, Vector3& out) {
  // The inverse of ProjectPoint's mapping, at one fixed clip depth. This only finds some point on
  // the pixel's line of sight; s.z, a distance, decides below where on that line the result lies.
  const Vector3 clip((s.x - viewport.x) * 2.0f / viewport.width - 1.0f,
                     (s.y - viewport.y) * 2.0f / viewport.height - 1.0f, kUnprojectClipDepth);
  Vector3 q;
  if (!TransformPointProjective(clipToWorld, clip, q)) {
    out = Vector3::Zero();
    return false;
  }
  const Vector3 eye = cameraToWorld.GetPosition();
  const Vector3 forward = -cameraToWorld.GetAxisColumn(2);
  const Vector3 v = q - eye;
  const float along = Dot(forward, v);
  // A point level with the eye along the view axis gives no usable divisor for the perspective
  // scaling below.
  if (std::fabs(along) < kUnprojectEpsilon) {
    out = Vector3::Zero();
    return false;
  }
  // An inverse computed in floats leaves rounding in the bottom row of an
  // orthographic camera's matrix: compare with a tolerance.
  constexpr float kRowTolerance = 1e-5f;
  // An inverse without perspective has the bottom row 0, 0, 0, 1; a clear departure from it means
  // the lines of sight meet at the eye.
  const bool perspective = std::fabs(clipToWorld.m[3]) > kRowTolerance || std::fabs(clipToWorld.m[7]) > kRowTolerance ||
                           std::fabs(clipToWorld.m[11]) > kRowTolerance ||
                           std::fabs(clipToWorld.m[15] - 1.0f) > kRowTolerance;
  if (perspective) {
    // Scales the line from the eye until its depth is s.z: with along = 2 and s.z = 10, v grows
    // five times.
    out = eye + v * (s.z / along);
  } else {
    // Orthographic lines of sight run parallel to the axis, so the point slides along it instead:
    // with along = 2 and s.z = 10 it moves 8 forward.
    out = q - forward * (along - s.z);
  }
  return true;
}

bool HasOffDiagonal3x3(const Matrix4x4& m) {
  const float values[6] = {m.m[1], m.m[2], m.m[4], m.m[6], m.m[8], m.m[9]};
  for (float value : values) {
    // Written as a negated equality so that a NaN counts as off-diagonal; -0 still counts as zero.
    if (!(value == 0.0f)) return true;
  }
  return false;
}

ColorRGBA ColorRGBA32ToColorRGBA(const ColorRGBA32& color) { return ToColorRGBA(color); }

}  // namespace orrery
