#include "animation/rig/LimbIk.h"

#include <algorithm>
#include <cmath>

#include "animation/rig/JointAxes.h"

namespace orrery {

using namespace joint_math;

namespace {

// Chains up to this many joints are walked through a buffer on the stack;
// deeper ones (only malformed content) walk the chain again per joint.
constexpr int kChainBuffer = 64;

bool Inside(const RigSkeleton& skeleton, const JointPose& a, const JointPose& b, int32_t j) {
  return j >= 0 && static_cast<uint32_t>(j) < skeleton.jointCount && static_cast<uint32_t>(j) < a.count &&
         static_cast<uint32_t>(j) < b.count && a.Data() != nullptr && b.Data() != nullptr;
}

// Calls fn(j, parent) for the joints from the top of the chain (the stop
// joint, or the root when the chain does not pass it) down to `joint`.
template <class Fn>
void WalkDown(const RigSkeleton& skeleton, int32_t joint, int32_t stop, Fn&& fn) {
  int32_t path[kChainBuffer];
  int n = 0;
  int32_t j = joint;
  bool overflow = false;
  while (j >= 0) {
    if (n == kChainBuffer) {
      overflow = true;
      break;
    }
    path[n++] = j;
    if (j == stop) break;
    j = RigParentOf(skeleton, j);
  }
  if (!overflow) {
    for (int i = n - 1; i >= 0; --i) fn(path[i], RigParentOf(skeleton, path[i]));
    return;
  }
  // Deep chain: the joints above the buffer first, each found by a walk
  // from the buffer's top, then the buffered ones.
  const int32_t above = RigParentOf(skeleton, path[n - 1]);
  int32_t depth = 0;
  for (int32_t k = above; k >= 0; k = (k == stop) ? -1 : RigParentOf(skeleton, k)) ++depth;
  for (int32_t level = depth - 1; level >= 0; --level) {
    int32_t k = above;
    for (int32_t step = 0; step < level; ++step) k = RigParentOf(skeleton, k);
    fn(k, RigParentOf(skeleton, k));
  }
  for (int i = n - 1; i >= 0; --i) fn(path[i], RigParentOf(skeleton, path[i]));
}

float Length(__m128 v) { return std::sqrt(_mm_cvtss_f32(Dot4(v, v))); }

// A unit vector perpendicular to v (for a limb with no bend yet).
__m128 AnyPerpendicular(__m128 v) {
  alignas(16) float f[4];
  _mm_store_ps(f, v);
  const float ax = std::fabs(f[0]), ay = std::fabs(f[1]), az = std::fabs(f[2]);
  const __m128 other = (ax <= ay && ax <= az) ? _mm_setr_ps(1, 0, 0, 0)
                       : (ay <= az)           ? _mm_setr_ps(0, 1, 0, 0)
                                              : _mm_setr_ps(0, 0, 1, 0);
  const __m128 c = Cross3(v, other);
  const float n = Length(c);
  return n > 0.0f ? _mm_div_ps(c, Splat(n)) : _mm_setr_ps(1, 0, 0, 0);
}

// The unit rotation turning `from` onto `to`; the identity when either is
// zero, a half turn about a perpendicular axis when they are opposite.
__m128 AimRotation(__m128 to, __m128 from) {
  const __m128 arc = joint_axes::ShortestArcRotation(to, from);
  const float lengths = Length(to) * Length(from);
  if (!(lengths > 0.0f)) return _mm_setr_ps(0, 0, 0, 1);
  const float squared = _mm_cvtss_f32(Dot4(arc, arc));
  if (squared <= 1e-12f * lengths * lengths) {
    const __m128 axis = AnyPerpendicular(from);
    return _mm_mul_ps(axis, _mm_setr_ps(1, 1, 1, 0));
  }
  return NormalizeQuaternion(arc);
}

}  // namespace

const JointAxes* RigJointAxes(const RigSkeleton& skeleton, int32_t joint) {
  const RigSkeletonNode* nodes = skeleton.nodes.Get();
  if (nodes == nullptr || joint < 0 || static_cast<uint32_t>(joint) >= skeleton.jointCount) return nullptr;
  const int32_t a = nodes[joint].axesIndex;
  if (a < 0 || static_cast<uint32_t>(a) >= skeleton.axesCount || skeleton.axes.Get() == nullptr) return nullptr;
  return skeleton.axes.Get() + a;
}

float TriangleAngle(float a, float b, float c) {
  const double bc = static_cast<double>(b) * c;
  double cosine = 1.0;
  if (bc != 0.0) {
    cosine = (static_cast<double>(b) * b + static_cast<double>(c) * c - static_cast<double>(a) * a) / bc * 0.5;
  }
  float f = static_cast<float>(cosine);
  if (!(f >= kTriangleCosineFloor)) f = kTriangleCosineFloor;  // also catches not-a-number
  if (f > 1.0f) f = 1.0f;
  return static_cast<float>(std::acos(static_cast<double>(f)));
}

void LimbStretch(const RigSkeleton& skeleton, int32_t top, int32_t middle, int32_t end, const SimdFloat4& goal,
                 float x, JointPose& local, const JointPose& global) {
  if (!Inside(skeleton, local, global, top) || !Inside(skeleton, local, global, middle) ||
      !Inside(skeleton, local, global, end) || !(x > 0.0f))
    return;
  const __m128 t = Load(global[top].translation), m = Load(global[middle].translation),
               e = Load(global[end].translation);
  const float length = Length(_mm_sub_ps(m, t)) + Length(_mm_sub_ps(e, m));
  if (!(length > 0.0f)) return;
  const float r = Length(_mm_sub_ps(Load(goal), t)) / length;
  if (!(r > 1.0f - x)) return;
  float s = (r - (1.0f - x)) / (x * kLimbStretchExponent);
  if (s < kLimbEpsilon) s = 0.0f;
  if (s > 1.0f) s = 1.0f;
  const float f = 1.0f + x * std::pow(s, kLimbStretchExponent);
  for (int32_t j : {middle, end})
    local[j].translation = Store(_mm_mul_ps(Load(local[j].translation), Splat(f)));
}

SimdFloat4 JointMuscleVector(const RigSkeleton& skeleton, const JointPose& local, int32_t joint) {
  const SimdFloat4 q = local[joint].rotation;
  if (const JointAxes* axes = RigJointAxes(skeleton, joint)) return MusclesFromRotation(q, *axes);
  float w = q[3];
  if (w == 0.0f) w = 1e-30f;  // a half turn: a very large tangent instead of a division by zero
  return SimdFloat4(q[0] / w, q[1] / w, q[2] / w, 0.0f);
}

void TwoBoneIkSolve(const RigSkeleton& skeleton, int32_t top, int32_t middle, int32_t end, const SimdFloat4& goal,
                    float w, JointPose& local, JointPose& global) {
  if (!Inside(skeleton, local, global, top) || !Inside(skeleton, local, global, middle) ||
      !Inside(skeleton, local, global, end))
    return;
  const SimdFloat4 incomingTop = local[top].rotation;
  const SimdFloat4 incomingMiddle = local[middle].rotation;

  // The middle joint's rotation goes once through its muscle values, so
  // that it lies inside the joint's range before it bends further.
  const SimdFloat4 m = JointMuscleVector(skeleton, local, middle) * kLimbBendFactor;
  if (const JointAxes* axes = RigJointAxes(skeleton, middle))
    local[middle].rotation = RotationFromMuscles(m, *axes);
  else
    local[middle].rotation = NormalizeQuaternion(SimdFloat4(m[0], m[1], m[2], 1.0f));
  ChainGlobalUpdate(skeleton, local, global, end, middle);

  const __m128 pt = Load(global[top].translation), pm = Load(global[middle].translation),
               pe = Load(global[end].translation), g = Load(goal);
  const __m128 h = _mm_sub_ps(pm, pt), l = _mm_sub_ps(pe, pm), G = _mm_sub_ps(g, pt);
  const float A = Length(h), C = Length(l), D = Length(_mm_sub_ps(pe, pt)), T = Length(G);
  __m128 n = Cross3(h, l);
  const float nLength = Length(n);
  // A straight limb has no bend plane yet: any plane through the upper bone
  // serves (the middle joint's own x axis when it is not along the bone).
  if (nLength > 1e-6f * A * C) {
    n = _mm_div_ps(n, Splat(nLength));
  } else {
    const __m128 side = RotateVectorSimd(_mm_setr_ps(1, 0, 0, 0), Load(global[middle].rotation));
    const __m128 c = Cross3(h, side);
    const float cl = Length(c);
    n = cl > 1e-6f * A ? _mm_div_ps(c, Splat(cl)) : AnyPerpendicular(h);
  }
  const float half = (TriangleAngle(D, A, C) - TriangleAngle(T, A, C)) * 0.5f;
  const __m128 q = _mm_add_ps(_mm_mul_ps(n, _mm_setr_ps(std::sin(half), std::sin(half), std::sin(half), 0.0f)),
                              _mm_setr_ps(0, 0, 0, std::cos(half)));
  global[middle].rotation = Store(NormalizeQuaternion(QuaternionMultiply(q, Load(global[middle].rotation))));
  ChainLocalFromGlobal(skeleton, global, local, middle, middle);
  local[middle].rotation = NlerpQuaternion(incomingMiddle, local[middle].rotation, w);
  ChainGlobalUpdate(skeleton, local, global, end, middle);

  const __m128 s = _mm_sub_ps(Load(global[end].translation), pt);
  const __m128 p = AimRotation(G, s);
  global[top].rotation = Store(NormalizeQuaternion(QuaternionMultiply(p, Load(global[top].rotation))));
  ChainLocalFromGlobal(skeleton, global, local, top, top);
  const float keep = std::pow(1.0f - std::clamp(w, 0.0f, 1.0f), kTopWeightExponent);
  local[top].rotation = NlerpQuaternion(local[top].rotation, incomingTop, keep);
}

void ChainGlobalUpdate(const RigSkeleton& skeleton, const JointPose& local, JointPose& global, int32_t joint,
                       int32_t stop) {
  if (!Inside(skeleton, local, global, joint)) return;
  WalkDown(skeleton, joint, stop, [&](int32_t j, int32_t p) {
    global[j] = p < 0 ? local[j] : ComposeTransform(global[p], local[j]);
  });
}

void ChainGlobalRotationUpdate(const RigSkeleton& skeleton, const JointPose& local, JointPose& global, int32_t joint,
                               int32_t stop) {
  if (!Inside(skeleton, local, global, joint)) return;
  WalkDown(skeleton, joint, stop, [&](int32_t j, int32_t p) {
    global[j].rotation =
        p < 0 ? local[j].rotation : NormalizeQuaternion(QuaternionMultiply(global[p].rotation, local[j].rotation));
  });
}

void ChainLocalFromGlobal(const RigSkeleton& skeleton, const JointPose& global, JointPose& local, int32_t joint,
                          int32_t stop) {
  if (!Inside(skeleton, local, global, joint)) return;
  for (int32_t j = joint; j >= 0;) {
    const int32_t p = RigParentOf(skeleton, j);
    local[j] = p < 0 ? global[j] : RelativeTransform(global[j], global[p]);
    if (j == stop) break;
    j = p;
  }
}

void ChainLocalRotationFromGlobal(const RigSkeleton& skeleton, const JointPose& global, JointPose& local,
                                  int32_t joint, int32_t stop) {
  if (!Inside(skeleton, local, global, joint)) return;
  for (int32_t j = joint; j >= 0;) {
    const int32_t p = RigParentOf(skeleton, j);
    local[j].rotation =
        p < 0 ? global[j].rotation
              : Store(NormalizeQuaternion(QuaternionMultiply(Conjugate(Load(global[p].rotation)), Load(global[j].rotation))));
    if (j == stop) break;
    j = p;
  }
}

}  // namespace orrery
