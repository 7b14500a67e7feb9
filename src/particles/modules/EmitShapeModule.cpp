/*
 * Gives newly spawned particles a position on or in an emitter shape and a direction of travel,
 * keeping the speed they already carry. Prepare links the record to its mesh, builds the mesh
 * cache and seeds the random stream. Spawn then draws a local position and direction per particle
 * and hands both to Place, which applies the emitter scale and the spawn matrix.
 * ComputeEmissionBounds works out the same geometry without drawing, so a shape changed in Spawn
 * needs the matching change there. All draws come from one stream, so their order decides what a
 * given seed produces.
 */
#include "particles/modules/EmitShapeModule.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "core/text/FormatString.h"
#include "particles/EffectPlaybackSettings.h"
#include "particles/EffectRuntimeState.h"
#include "particles/ParticleBuffer.h"
#include "particles/modules/StartValuesModule.h"

namespace orrery {

namespace {


inline Vector3 Scaled(const Vector3& a, const Vector3& b) { return Vector3(a.x * b.x, a.y * b.y, a.z * b.z); }

// A rim point normalised again; a (near) zero point takes the fallback.
Vector2 RimPoint(RandomGeneratorState& random) {
  const Vector2 q = RandomOnUnitCircle(random);
  const float length = std::sqrt(q.x * q.x + q.y * q.y);
  // Written as a negated comparison so that a NaN length takes the fallback too; a zero length
  // would divide by zero below.
  if (!(length > kShapeTinyLength)) return kRimFallbackPoint;
  return Vector2(q.x / length, q.y / length);
}

// Adding 1 to the tint lets a shift by 8 replace a division by 255: channel 200 stays 200 under
// tint 255 (200 x 256 >> 8), becomes 100 under tint 127 and 0 under tint 0.
inline uint8_t TintChannel(uint8_t channel, uint8_t tint) {
  return static_cast<uint8_t>((static_cast<uint32_t>(channel) * (static_cast<uint32_t>(tint) + 1u)) >> 8);
}

}  // namespace

// The node sits in a list reached from the mesh, so it has to leave before its memory goes.
EmitShapeModule::~EmitShapeModule() { userNode_.Unlink(); }

EmitShapeModule::EmitShapeModule(const EmitShapeModule& other)
    : ParticleModule(other),
      kind(other.kind),
      radius(other.radius),
      angle(other.angle),
      length(other.length),
      boxSize(other.boxSize),
      meshMode(other.meshMode),
      mesh(other.mesh),
      randomDirection(other.randomDirection),
      random(other.random) {}

// Copies the settings and the random stream only. The target's mesh link, cache and reported flag
// stay as they were until Prepare resolves the new reference.
EmitShapeModule& EmitShapeModule::operator=(const EmitShapeModule& other) {
  if (this == &other) return *this;
  ParticleModule::operator=(other);
  kind = other.kind;
  radius = other.radius;
  angle = other.angle;
  length = other.length;
  boxSize = other.boxSize;
  meshMode = other.meshMode;
  mesh = other.mesh;
  randomDirection = other.randomDirection;
  random = other.random;
  return *this;
}

void EmitShapeModule::Validate() {
  // An out-of-range kind must not survive: Spawn's default case is the box while the default in
  // ComputeEmissionBounds is the cone volume, so the bounds would not match the particles.
  kind = std::clamp(kind, 0, static_cast<int32_t>(kShapeKindCount) - 1);
  meshMode = std::clamp(meshMode, 0, static_cast<int32_t>(kMeshEmitTriangle));
  // Has to come before the clamp, which passes NaN through unchanged.
  if (!std::isfinite(angle)) angle = kDefaultShapeAngle;
  angle = std::clamp(angle, 0.0f, kMaxShapeHalfAngle);
  // The negated test catches NaN as well as small values; infinity passes it and is caught by the
  // next line.
  if (!(radius > kShapeRadiusThreshold)) radius = kMinShapeRadius;
  if (!std::isfinite(radius)) radius = kMinShapeRadius;
  for (float* v : {&length, &boxSize.x, &boxSize.y, &boxSize.z})
    if (!(*v > 0.0f) || !std::isfinite(*v)) *v = 0.0f;
}

void EmitShapeModule::Seed(const EffectPlaybackSettings& settings) {
  // Seed 0 means no fixed seed: the record then takes the next global one, so its pattern is not
  // tied to the settings.
  const uint32_t seed = static_cast<uint32_t>(settings.randomSeed);
  random.Seed(seed != 0 ? seed : NextGlobalParticleSeed());
}

void EmitShapeModule::Prepare(ObjectBase* owner, const EffectPlaybackSettings& settings) {
  // The node can be on one mesh's list at a time, so it leaves the old list before AddUser puts it
  // on the new one.
  userNode_.Unlink();
  userNode_.owner = owner;
  meshObject_ = dynamic_cast<MeshAsset*>(mesh.Resolve());
  if (meshObject_ != nullptr) meshObject_->AddUser(userNode_);
  reported_ = false;
  RebuildMeshCache();
  Seed(settings);
}

// Drops the link and the cached data but keeps the mesh reference, so a later Prepare can resolve
// it again. Until then a mesh shape leaves new particles as they are.
void EmitShapeModule::ForgetMesh() {
  meshObject_ = nullptr;
  userNode_.Unlink();
  cache_.Clear();
}

void EmitShapeModule::Report(const char* text) {
  if (reported_) return;
  reported_ = true;
  ReportErrorString(text, 0, __FILE__, __LINE__, kReportWarning,
                    userNode_.owner != nullptr ? userNode_.owner->GetInstanceId() : 0);
}

void EmitShapeModule::RebuildMeshCache() {
  // Runs even without a mesh, because the build is also what empties the cache of the previous
  // one.
  const MeshCacheBuild build = BuildMeshEmissionCache(cache_, meshObject_);
  if (meshObject_ == nullptr) return;
  const char* ownerName = userNode_.owner != nullptr ? userNode_.owner->GetName() : "";
  switch (build.result) {
    case MeshCacheResult::kUnsupportedTopology:
      ForgetMesh();
      return;
    case MeshCacheResult::kNotReadable:
      Report(FormatString(kShapeMeshNotReadableText, ownerName, meshObject_->GetName()).CStr());
      return;
    default:
      break;
  }
  // Refused triangles only cause a warning; the cache keeps the remaining ones.
  if (build.refusedTriangles != 0)
    Report(FormatString(kShapeMeshBadIndicesText, ownerName, meshObject_->GetName(), build.refusedTriangles).CStr());
}

void EmitShapeModule::Place(const EffectRuntimeState& state, ParticleBuffer& buffer, const Matrix4x4& m, uint32_t i,
                            Vector3 p, Vector3 d, bool randomize) {
  // The replacement is drawn after the shape's own draws, so switching it on shifts the rest of
  // the stream.
  if (randomize) d = RandomOnUnitSphere(random);
  d = NormalizeVector3Safe(d);
  // Only the position takes the emitter scale. The direction stays that of the unscaled shape,
  // which ComputeEmissionBounds relies on too.
  p = Scaled(p, state.emitterScale);
  // Read before the velocity is overwritten: only the length of the start velocity carries over,
  // not its direction.
  const float v = Magnitude(buffer.velocity[i]);
  buffer.velocity[i] = m.MultiplyVector3(d * v);
  buffer.position[i] += m.MultiplyVector3(p);
  if (buffer.hasRotationAxis) {
    // The axis is perpendicular to the travel direction and forward. A particle leaving straight
    // along forward gives a zero product, so its position is tried next: p = (2, 0, 1) gives (0,
    // 2, 0), normalised to (0, 1, 0). The tests compare squared lengths.
    Vector3 axis = Cross(-d, ForwardAxisVector);
    if (!(SqrMagnitude(axis) > kShapeTinyLength)) axis = Cross(-p, ForwardAxisVector);
    if (!(SqrMagnitude(axis) > kShapeTinyLength)) axis = kRotationAxisFallback;
    buffer.rotationAxis[i] = NormalizeVector3Safe(axis, kRotationAxisFallback);
  }
}

void EmitShapeModule::Spawn(const EffectRuntimeState& state, ParticleBuffer& buffer, const Matrix4x4& m,
                            uint32_t first) {
  const uint32_t count = buffer.Count();
  if (first >= count) return;
  if (kind == kShapeMesh) {
    // Without a usable cache the particles keep the position and velocity they came with; the
    // pickers below index the cache without checking for themselves.
    if (meshObject_ == nullptr || !cache_.Usable()) return;
    for (uint32_t i = first; i < count; ++i) {
      const MeshEmitPoint point = meshMode == kMeshEmitVertex ? MeshEmitPickVertex(cache_, random)
                                  : MeshEmitPickSurfacePoint(cache_, random, meshMode == kMeshEmitEdge);
      Place(state, buffer, m, i, point.position, point.normal, randomDirection);
      ColorRGBA32& c = buffer.color[i];
      c = ColorRGBA32(TintChannel(c.r, point.color.r), TintChannel(c.g, point.color.g),
                      TintChannel(c.b, point.color.b), TintChannel(c.a, point.color.a));
    }
    return;
  }
  const float r = radius;
  // Degrees to radians: 90 becomes a quarter turn, where s is 1 and c about 0, so rim directions
  // lie flat in the base plane.
  const float a = angle / 360.0f * kTwoPi;
  const float s = std::sin(a);
  const float c = std::cos(a);
  const float l = length;
  for (uint32_t i = first; i < count; ++i) {
    Vector3 p;
    Vector3 d;
    bool randomize = randomDirection;
    switch (kind) {
      case kShapeSphere:
      case kShapeSphereSurface:
      case kShapeHemisphere:
      case kShapeHemisphereSurface: {
        const bool surface = kind == kShapeSphereSurface || kind == kShapeHemisphereSurface;
        p = (surface ? RandomOnUnitSphere(random) : RandomInsideUnitSphere(random)) * r;
        // Folding the lower half up keeps the spread even, as the sphere is symmetric, and costs
        // no extra draw.
        if ((kind == kShapeHemisphere || kind == kShapeHemisphereSurface) && p.z < 0.0f) p.z = -p.z;
        // The shape is centred on the origin, so the position is also the outward direction; Place
        // normalises it.
        d = p;
        break;
      }
      case kShapeCone:
      case kShapeConeRim: {
        const Vector2 q = kind == kShapeCone ? RandomInsideUnitCircle(random) : RimPoint(random);
        // A random direction for a cone is a second disc point, independent of the position, so it
        // still stays within the cone's angle. That is why randomize is cleared below: Place would
        // otherwise replace it with one from the whole sphere.
        const Vector2 q2 = randomDirection ? RandomInsideUnitCircle(random) : q;
        d = Vector3(q2.x * s, q2.y * s, c);
        p = Vector3(q.x * r, q.y * r, 0.0f);
        randomize = false;
        break;
      }
      case kShapeConeVolume:
      case kShapeConeVolumeRim: {
        const Vector2 q = kind == kShapeConeVolume ? RandomInsideUnitCircle(random) : RimPoint(random);
        d = Vector3(q.x * s, q.y * s, c);
        // Normalised so that u x l is a true distance along the path. With angle 30, radius 1,
        // length 4, q = (1, 0) and u = 0.5, n is (0.5, 0, 0.87) and p is (2, 0, 1.73).
        const Vector3 n = NormalizeVector3Safe(d);
        const float u = random.NextUnit();
        p = Vector3(q.x * r, q.y * r, 0.0f) + n * (u * l);
        break;
      }
      default: {  // box
        p = RandomInsideBox(random, boxSize * 0.5f);
        d = ForwardAxisVector;
        break;
      }
    }
    Place(state, buffer, m, i, p, d, randomize);
  }
}

void EmitShapeModule::ComputeEmissionBounds(MinMaxBox& box, const Vector3& scale, float nearDistance,
                                            float farDistance) const {
  const float r = radius;
  const float a = angle / 360.0f * kTwoPi;
  const float s = std::sin(a);
  Vector3 p0, p1;
  switch (kind) {
    case kShapeSphere:
    case kShapeSphereSurface:
      p0 = Vector3(-r, -r, -r);
      p1 = Vector3(r, r, r);
      break;
    case kShapeHemisphere:
    case kShapeHemisphereSurface:
      p0 = Vector3(-r, -r, 0.0f);
      p1 = Vector3(r, r, r);
      break;
    case kShapeCone:
    case kShapeConeRim:
      p0 = Vector3(-r, -r, 0.0f);
      p1 = Vector3(r, r, 0.0f);
      break;
    case kShapeBox:
      p1 = boxSize * 0.5f;
      p0 = -p1;
      break;
    case kShapeMesh:
      if (meshObject_ != nullptr) {
        p0 = meshObject_->GetLocalBounds().GetMin();
        p1 = meshObject_->GetLocalBounds().center + meshObject_->GetLocalBounds().extent;
      } else {
        p0 = p1 = Vector3::Zero();
      }
      break;
    default: {  // the cone volumes
      // Points on the axis travel the whole length along z (cos(a) x length
      // would cut them off).
      const float big = s * length + r;
      // A rim point moves out by sin(a) x length on top of the radius: angle 30, length 4 and
      // radius 1 reach 3 to each side.
      p0 = Vector3(-big, -big, kConeVolumeLowestZ);
      p1 = Vector3(big, big, length);
      break;
    }
  }
  p0 = Scaled(p0, scale);
  p1 = Scaled(p1, scale);
  // A negative scale swaps the corners.
  const Vector3 lo = MinVector3(p0, p1);
  const Vector3 hi = MaxVector3(p0, p1);
  p0 = lo;
  p1 = hi;
  Vector3 d0, d1;
  // These two kinds keep random directions inside the cone, so they must not get the full range of
  // directions.
  const bool cone = kind == kShapeCone || kind == kShapeConeRim;
  if (randomDirection && !cone) {
    d0 = Vector3(-1.0f, -1.0f, -1.0f);
    d1 = Vector3(1.0f, 1.0f, 1.0f);
    // With every direction possible, a negative distance reaches the same places as a positive
    // one.
    nearDistance = std::fabs(nearDistance);
    farDistance = std::fabs(farDistance);
  } else {
    switch (kind) {
      case kShapeSphere:
      case kShapeSphereSurface:
      case kShapeMesh:
        d0 = Vector3(-1.0f, -1.0f, -1.0f);
        d1 = Vector3(1.0f, 1.0f, 1.0f);
        break;
      case kShapeHemisphere:
      case kShapeHemisphereSurface:
        d0 = Vector3(-1.0f, -1.0f, 0.0f);
        d1 = Vector3(1.0f, 1.0f, 1.0f);
        break;
      case kShapeBox:
        d0 = Vector3::Zero();
        d1 = ForwardAxisVector;
        break;
      default:
        // Covers the four cone kinds: a normalised direction goes at most sin(a) sideways, and its
        // z lies between 0 and 1.
        d0 = Vector3(-s, -s, 0.0f);
        d1 = Vector3(s, s, 1.0f);
        break;
    }
  }
  // The box passed in only ever grows, so what the caller already put there is kept.
  box.min = MinVector3(box.min, MinVector3(p0, p0 + d0 * farDistance));
  box.max = MaxVector3(box.max, MaxVector3(p1, p1 + d1 * farDistance));
  box.min = MinVector3(box.min, MinVector3(d0 * nearDistance, d1 * nearDistance));
  box.max = MaxVector3(box.max, MaxVector3(d0 * nearDistance, d1 * nearDistance));
  // Every start point moved by every direction over both distances: the
  // terms above leave out the shape's extent for a negative speed.
  for (const float t : {nearDistance, farDistance}) {
    // Taking the minimum of both products handles a negative t, which swaps them. A box from z -1
    // to 1 with distances -3 and 5 reaches from -4 to 6.
    box.min = MinVector3(box.min, p0 + MinVector3(d0 * t, d1 * t));
    box.max = MaxVector3(box.max, p1 + MaxVector3(d0 * t, d1 * t));
  }
}

}  // namespace orrery
