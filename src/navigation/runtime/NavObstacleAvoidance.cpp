/*
 * Scores candidate velocities against the circles and wall segments added since the last Reset and
 * returns the cheapest. Init must succeed before obstacles can be stored. Each sampler starts with
 * BeginSampling, which derives per-obstacle data through Prepare and copies the parameters into
 * members; ProcessSample then reads those members for each candidate, so it depends on that call
 * having run. The grid sampler scores one even lattice, while the adaptive one repeats a ring
 * pattern around its best result at half the radius. Optional debug data records each scored
 * candidate and its penalties.
 */
#include "navigation/runtime/NavObstacleAvoidance.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavAlloc.h"
#include "navigation/runtime/NavGeometry.h"

namespace orrery::nav {

namespace {

float Dot2(const float* a, const float* b) { return a[0] * b[0] + a[2] * b[2]; }

float Length2(float x, float z) { return std::sqrt(x * x + z * z); }

// Here, not the shared helper: it runs for every circle of every candidate.
inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Where pos + v t (t in [0, 1]) meets segment p-q, in the xz plane.
bool RaySegment(const float* pos, const float* v, const float* p, const float* q, float* outT) {
  const float ex = q[0] - p[0];
  const float ez = q[2] - p[2];
  // Solves pos + v t = p + e s by cross products; a near-zero den means the two are parallel,
  // which counts as no hit. From (0, 0) with v = (2, 0) and a segment from (1, -1) to (1, 1), den
  // is 4 and both t and s are 0.5.
  const float den = v[0] * ez - v[2] * ex;
  if (std::fabs(den) < kAvoidanceEpsilon) return false;
  const float wx = p[0] - pos[0];
  const float wz = p[2] - pos[2];
  const float t = (wx * ez - wz * ex) / den;
  if (t < 0.0f || t > 1.0f) return false;
  const float s = (wx * v[2] - wz * v[0]) / den;
  if (s < 0.0f || s > 1.0f) return false;
  *outT = t;
  return true;
}

template <typename T>
T* AllocArray(int n) {
  // A count of zero yields null, which both Init methods treat as failure.
  if (n <= 0) return nullptr;
  T* a = static_cast<T*>(NavAlloc(static_cast<size_t>(n) * sizeof(T)));
  if (a != nullptr) std::memset(static_cast<void*>(a), 0, static_cast<size_t>(n) * sizeof(T));
  return a;
}

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

ObstacleAvoidanceParams DefaultAvoidanceParams() {
  ObstacleAvoidanceParams p;
  p.sampleCentreBias = kAvoidanceDefaultCentreBias;
  p.desiredVelocityWeight = kAvoidanceDefaultDesiredWeight;
  p.currentVelocityWeight = kAvoidanceDefaultCurrentWeight;
  p.sideWeight = kAvoidanceDefaultSideWeight;
  p.impactTimeWeight = kAvoidanceDefaultImpactWeight;
  p.targetProgressWeight = 0.0f;
  p.lookAheadTime = kAvoidanceDefaultLookAhead;
  p.gridSamplerSize = 0;
  // 7 directions on 3 rings plus the centre make 22 points, so 3 passes score at most 66
  // candidates.
  p.ringDirections = 7;
  p.ringCount = 3;
  p.refinePasses = 3;
  return p;
}

bool IsUsableAvoidanceParams(const ObstacleAvoidanceParams& p) {
  return Finite(p.sampleCentreBias) && Finite(p.desiredVelocityWeight) && Finite(p.currentVelocityWeight) &&
         Finite(p.sideWeight) && Finite(p.impactTimeWeight) && Finite(p.targetProgressWeight) &&
         Finite(p.lookAheadTime) && p.lookAheadTime > 0.0f && p.gridSamplerSize != 1;
}

AvoidanceDebugData::~AvoidanceDebugData() { Release(); }

void AvoidanceDebugData::Release() {
  for (float** a : {&vel_, &size_, &pen_, &vpen_, &vcpen_, &spen_, &tpen_}) {
    NavFree(*a);
    *a = nullptr;
  }
  maxSamples_ = 0;
  sampleCount_ = 0;
}

bool AvoidanceDebugData::Init(int maxSamples) {
  // Releasing first lets Init be called again without leaking the earlier arrays.
  Release();
  if (maxSamples <= 0) return false;
  vel_ = AllocArray<float>(maxSamples * 3);
  size_ = AllocArray<float>(maxSamples);
  pen_ = AllocArray<float>(maxSamples);
  vpen_ = AllocArray<float>(maxSamples);
  vcpen_ = AllocArray<float>(maxSamples);
  spen_ = AllocArray<float>(maxSamples);
  tpen_ = AllocArray<float>(maxSamples);
  if (vel_ == nullptr || size_ == nullptr || pen_ == nullptr || vpen_ == nullptr || vcpen_ == nullptr ||
      spen_ == nullptr || tpen_ == nullptr) {
    Release();
    return false;
  }
  maxSamples_ = maxSamples;
  return true;
}

void AvoidanceDebugData::AddSample(const float* vel, float size, float pen, float vpen, float vcpen, float spen,
                                   float tpen) {
  if (sampleCount_ >= maxSamples_) return;
  const int i = sampleCount_++;
  VecCopy(&vel_[i * 3], vel);
  size_[i] = size;
  pen_[i] = pen;
  vpen_[i] = vpen;
  vcpen_[i] = vcpen;
  spen_[i] = spen;
  tpen_[i] = tpen;
}

void AvoidanceDebugData::NormalizeSamples() {
  for (float* a : {pen_, vpen_, vcpen_, spen_, tpen_}) {
    if (sampleCount_ <= 0) return;
    float lo = a[0], hi = a[0];
    for (int i = 1; i < sampleCount_; ++i) {
      if (a[i] < lo) lo = a[i];
      if (a[i] > hi) hi = a[i];
    }
    const float range = hi - lo;
    // A nearly constant array has no usable range; scale 1 then leaves values close to 0 instead
    // of dividing by almost nothing. Otherwise 2, 4, 6 become 0, 0.5, 1.
    const float scale = range > kDebugNormalizeEpsilon ? 1.0f / range : 1.0f;
    for (int i = 0; i < sampleCount_; ++i) a[i] = (a[i] - lo) * scale;
  }
}

NavObstacleAvoidance::~NavObstacleAvoidance() { Release(); }

void NavObstacleAvoidance::Release() {
  NavFree(circles_);
  NavFree(segments_);
  circles_ = nullptr;
  segments_ = nullptr;
  maxCircles_ = maxSegments_ = 0;
  circleCount_ = segmentCount_ = 0;
}

bool NavObstacleAvoidance::Init(int maxCircles, int maxSegments) {
  Release();
  circles_ = AllocArray<AvoidanceCircle>(maxCircles);
  segments_ = AllocArray<AvoidanceSegment>(maxSegments);
  if (circles_ == nullptr || segments_ == nullptr) {
    Release();
    return false;
  }
  maxCircles_ = maxCircles;
  maxSegments_ = maxSegments;
  return true;
}

void NavObstacleAvoidance::Reset() {
  circleCount_ = 0;
  segmentCount_ = 0;
}

void NavObstacleAvoidance::AddCircle(const float* pos, float rad, float share, const float* vel, const float* dvel) {
  // Circles past the capacity are dropped in the order they arrive, so callers should add the most
  // important first.
  if (circleCount_ >= maxCircles_) return;
  AvoidanceCircle& c = circles_[circleCount_++];
  VecCopy(c.p, pos);
  c.rad = rad;
  c.share = share;
  VecCopy(c.vel, vel);
  VecCopy(c.dvel, dvel);
}

void NavObstacleAvoidance::AddSegment(const float* p, const float* q, uint8_t touch) {
  if (segmentCount_ >= maxSegments_) return;
  AvoidanceSegment& s = segments_[segmentCount_++];
  VecCopy(s.p, p);
  VecCopy(s.q, q);
  s.touch = touch;
}

// Computes what depends on the agent but not on the candidate: the direction dp to each circle,
// the sideways direction np, and whether each wall is being touched. It must run again whenever
// pos or dvel changes.
void NavObstacleAvoidance::Prepare(const float* pos, const float* dvel) {
  for (int i = 0; i < circleCount_; ++i) {
    AvoidanceCircle& c = circles_[i];
    c.dp[0] = c.p[0] - pos[0];
    c.dp[1] = c.p[1] - pos[1];
    c.dp[2] = c.p[2] - pos[2];
    // Coincident centres: look along x.
    if (c.dp[0] * c.dp[0] + c.dp[1] * c.dp[1] + c.dp[2] * c.dp[2] < kAvoidanceEpsilon) c.dp[0] = 1.0f;
    VecNormalize(c.dp);
    const float dvx = c.dvel[0] - dvel[0];
    const float dvz = c.dvel[2] - dvel[2];
    // The sign tells on which side of dp the circle's desired velocity drifts relative to the
    // agent's. np is turned towards that side, and ProcessSample charges for moving that way,
    // which steers the agent to the other. With dp = (1, 0) and a relative velocity of (-2, 1),
    // side is -1; if that is under the threshold, np is (0, 1).
    const float side = c.dp[2] * dvx - c.dp[0] * dvz;
    if (side < kAvoidanceSideThreshold) {
      c.np[0] = -c.dp[2];
      c.np[2] = c.dp[0];
    } else {
      c.np[0] = c.dp[2];
      c.np[2] = -c.dp[0];
    }
    c.np[1] = 0.0f;
  }
  for (int i = 0; i < segmentCount_; ++i) {
    AvoidanceSegment& s = segments_[i];
    float t;
    // Recomputed from the current position, replacing the value AddSegment stored.
    s.touch = DistancePtSegSqr2D(pos, s.p, s.q, &t) < kWallTouchDistanceSq ? 1 : 0;
  }
}

float NavObstacleAvoidance::ProcessSample(const float* vcand, float cs, const float* pos, float rad, const float* vel,
                                          const float* dvel, const float* target, AvoidanceDebugData* debug) const {
  // Starting at the look-ahead time caps the result: later collisions cost the same as none.
  float tmin = params_.lookAheadTime;
  float side = 0.0f;
  for (int i = 0; i < circleCount_; ++i) {
    const AvoidanceCircle& c = circles_[i];
    float vab[3];
    // share sets how much of the circle's velocity counts. At 1 the candidate is measured against
    // the circle's own velocity; at 0.5 against the mean of both, so each side is expected to make
    // half the correction.
    for (int k = 0; k < 3; ++k) vab[k] = vcand[k] - (vel[k] + (c.vel[k] - vel[k]) * c.share);
    const float toward = 0.5f + 0.5f * Dot2(c.dp, vab);
    const float across = 2.0f * Dot2(c.np, vab);
    // The smaller of the two terms counts, so a candidate pays only when it heads both towards the
    // circle and to the np side.
    side += Clamp01(toward < across ? toward : across);

    const float s[3] = {c.p[0] - pos[0], 0.0f, c.p[2] - pos[2]};
    const float r = rad + c.rad;
    const float a = Dot2(vab, vab);
    // Without relative motion there is no time of contact, and dividing by a would fail. The side
    // term above has already been added.
    if (a < kAvoidanceEpsilon) continue;
    const float b = Dot2(vab, s);
    // Contact is where |s - vab t| = r, a quadratic in t. With s = (4, 0), r = 1 and vab = (1, 0),
    // a is 1, b is 4 and d is 1, so the circles touch at t = 3 and part at t = 5.
    const float d = b * b - a * (Dot2(s, s) - r * r);
    if (d < 0.0f) continue;
    const float root = std::sqrt(d);
    float htmin = (b - root) / a;
    const float htmax = (b + root) / a;
    // Already overlapping: the sooner the pair separates the better.
    if (htmin < 0.0f && htmax > 0.0f) htmin = -htmin * 0.5f;
    if (htmin >= 0.0f && htmin < tmin) tmin = htmin;
  }
  for (int i = 0; i < segmentCount_; ++i) {
    const AvoidanceSegment& seg = segments_[i];
    float htmin = 0.0f;
    if (seg.touch != 0) {
      // Moving away from a wall the agent touches costs nothing.
      const float nx = -(seg.q[2] - seg.p[2]);
      const float nz = seg.q[0] - seg.p[0];
      // The normal (nx, nz) comes from the order of p and q, so swapping the ends would reverse
      // which direction is free.
      if (nx * vcand[0] + nz * vcand[2] < 0.0f) continue;
      htmin = 0.0f;
    } else if (!RaySegment(pos, vcand, seg.p, seg.q, &htmin)) {
      continue;
    }
    // Doubling makes walls count less than circles: a wall reached at 0.5 weighs like a circle
    // reached at 1. A touched wall stays at 0, the worst case.
    htmin *= 2.0f;
    if (htmin < tmin) tmin = htmin;
  }
  if (circleCount_ > 0) side /= static_cast<float>(circleCount_);

  const float vpen =
      params_.desiredVelocityWeight * Length2(vcand[0] - dvel[0], vcand[2] - dvel[2]) * invVmax_;
  const float vcpen = params_.currentVelocityWeight * Length2(vcand[0] - vel[0], vcand[2] - vel[2]) * invVmax_;
  const float spen = params_.sideWeight * side;
  // The penalty runs from 1 / (1 + bias) with no contact inside the look-ahead up to 1 / bias for
  // immediate contact; the bias keeps the division finite.
  const float tpen = params_.impactTimeWeight * (1.0f / (tmin * invHorizTime_ + kAvoidanceImpactBias));
  float tgt = 0.0f;
  if (params_.targetProgressWeight > 0.0f) {
    const float L = std::sqrt(dvel[0] * dvel[0] + dvel[1] * dvel[1] + dvel[2] * dvel[2]);
    const float D = Length2(target[0] - pos[0], target[2] - pos[2]);
    // Applied only when the target lies beyond what the desired speed covers in the look-ahead
    // time. The target is read only while this weight is positive.
    if (L > kAvoidanceEpsilon && L * params_.lookAheadTime < D) {
      const float px = pos[0] + vcand[0] * params_.lookAheadTime;
      const float pz = pos[2] + vcand[2] * params_.lookAheadTime;
      const float w = vcand[0] * vcand[0] + vcand[2] * vcand[2];
      tgt = params_.targetProgressWeight *
            (2.0f * Length2(target[0] - px, target[2] - pz) / L + (w / (L * L) + 1.0f) * params_.lookAheadTime) /
            (2.0f * rad / L);
    }
  }
  const float penalty = vpen + vcpen + spen + tpen + tgt;
  // The target-progress term goes into the total but has no array of its own, so the recorded
  // parts can add up to less than the total.
  if (debug != nullptr) debug->AddSample(vcand, cs, penalty, vpen, vcpen, spen, tpen);
  return penalty;
}

bool NavObstacleAvoidance::BeginSampling(const float* pos, float vmax, const float* dvel, float* outVel,
                                         const ObstacleAvoidanceParams* params, AvoidanceDebugData* debug) {
  if (circleCount_ == 0 && segmentCount_ == 0) {
    VecCopy(outVel, dvel);
    return false;
  }
  Prepare(pos, dvel);
  params_ = *params;
  // Needs a non-zero look-ahead time, which IsUsableAvoidanceParams checks.
  invHorizTime_ = 1.0f / params_.lookAheadTime;
  vmax_ = vmax;
  // The floor keeps an agent with no maximum speed from dividing by zero.
  invVmax_ = 1.0f / (vmax > kAvoidanceEpsilon ? vmax : kAvoidanceEpsilon);
  outVel[0] = outVel[1] = outVel[2] = 0.0f;
  if (debug != nullptr) debug->Reset();
  return true;
}

int NavObstacleAvoidance::SampleVelocityGrid(const float* pos, float rad, float vmax, const float* vel,
                                             const float* dvel, const float* target, float* outVel,
                                             const ObstacleAvoidanceParams* params, AvoidanceDebugData* debug) {
  if (params->gridSamplerSize < 2)
    return SampleVelocityAdaptive(pos, rad, vmax, vel, dvel, target, outVel, params, debug);
  if (!BeginSampling(pos, vmax, dvel, outVel, params, debug)) return 0;
  const int size = params_.gridSamplerSize;
  const float cvx = dvel[0] * params_.sampleCentreBias;
  const float cvz = dvel[2] * params_.sampleCentreBias;
  // A larger bias moves the grid towards the desired velocity and shrinks it. With vmax 2, bias
  // 0.5 and size 5, cs is 0.5 and half is 1, so candidates span 1 either way from the centre.
  const float cs = vmax * 2.0f * (1.0f - params_.sampleCentreBias) / static_cast<float>(size - 1);
  const float half = static_cast<float>(size - 1) * cs * 0.5f;
  // Half a cell of slack keeps lattice points just outside the speed circle.
  const float limit = (vmax + cs * 0.5f) * (vmax + cs * 0.5f);
  float minPenalty = kLargestFloat;
  int ns = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float vcand[3] = {cvx + static_cast<float>(x) * cs - half, 0.0f, cvz + static_cast<float>(y) * cs - half};
      if (vcand[0] * vcand[0] + vcand[2] * vcand[2] > limit) continue;
      const float penalty = ProcessSample(vcand, cs, pos, rad, vel, dvel, target, debug);
      ++ns;
      // Strictly less, so the first of equal candidates wins. If the speed limit rejects them all,
      // outVel stays at the zero set by BeginSampling.
      if (penalty < minPenalty) {
        minPenalty = penalty;
        VecCopy(outVel, vcand);
      }
    }
  }
  return ns;
}

int NavObstacleAvoidance::SampleVelocityAdaptive(const float* pos, float rad, float vmax, const float* vel,
                                                 const float* dvel, const float* target, float* outVel,
                                                 const ObstacleAvoidanceParams* params, AvoidanceDebugData* debug) {
  if (!BeginSampling(pos, vmax, dvel, outVel, params, debug)) return 0;
  int nd = params_.ringDirections == 0 ? 1 : params_.ringDirections;
  if (nd > kAvoidanceMaxRingDirections) nd = kAvoidanceMaxRingDirections;
  int nr = params_.ringCount == 0 ? 1 : params_.ringCount;
  if (nr > kAvoidanceMaxRings) nr = kAvoidanceMaxRings;
  const int depth = params_.refinePasses;
  const float da = (2.0f * 3.14159265358979323846f) / static_cast<float>(nd);
  // Turning the pattern to the desired heading puts the first point of the outermost ring straight
  // along it.
  const float dang = std::atan2(dvel[2], dvel[0]);

  float pattern[kAvoidanceMaxPatternPoints * 2];
  int npat = 0;
  pattern[npat * 2 + 0] = 0.0f;
  pattern[npat * 2 + 1] = 0.0f;
  ++npat;
  for (int j = 0; j < nr; ++j) {
    // Rings run from the outside in: three rings have radii 1, 2/3 and 1/3. Odd ones are turned by
    // half a step so their points fall between those of their neighbours.
    const float r = static_cast<float>(nr - j) / static_cast<float>(nr);
    float a = dang + ((j & 1) != 0 ? da * 0.5f : 0.0f);
    for (int i = 0; i < nd; ++i) {
      pattern[npat * 2 + 0] = std::cos(a) * r;
      pattern[npat * 2 + 1] = std::sin(a) * r;
      ++npat;
      a += da;
    }
  }

  float cr = vmax * (1.0f - params_.sampleCentreBias);
  // With no refine passes this biased desired velocity is the result, and the count is 0.
  float res[3] = {dvel[0] * params_.sampleCentreBias, 0.0f, dvel[2] * params_.sampleCentreBias};
  const float limit = (vmax + kAdaptiveSpeedSlack) * (vmax + kAdaptiveSpeedSlack);
  int ns = 0;
  for (int k = 0; k < depth; ++k) {
    float minPenalty = kLargestFloat;
    float best[3] = {0.0f, 0.0f, 0.0f};
    // Point 0 is the centre, so each later pass scores the previous winner again and can't end on
    // a worse one.
    for (int i = 0; i < npat; ++i) {
      const float vcand[3] = {res[0] + pattern[i * 2 + 0] * cr, 0.0f, res[2] + pattern[i * 2 + 1] * cr};
      if (vcand[0] * vcand[0] + vcand[2] * vcand[2] > limit) continue;
      const float penalty = ProcessSample(vcand, cr / kAdaptiveSampleSizeDivisor, pos, rad, vel, dvel, target, debug);
      ++ns;
      if (penalty < minPenalty) {
        minPenalty = penalty;
        VecCopy(best, vcand);
      }
    }
    VecCopy(res, best);
    // Each pass searches half the radius around the new centre: 1, then 0.5, then 0.25.
    cr *= 0.5f;
  }
  VecCopy(outVel, res);
  return ns;
}

}  // namespace orrery::nav
