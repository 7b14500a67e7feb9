// Picks an agent's next velocity by sampled velocity obstacles: candidate
// velocities are scored against nearby moving circles (other agents and
// obstacles) and wall segments, and the one with the lowest penalty wins.
// A regular grid of candidates or an adaptive polar pattern refined over
// several passes; the parameter set says which.
#pragma once

#include <cstdint>

namespace orrery::nav {

struct ObstacleAvoidanceParams {
  float sampleCentreBias;
  float desiredVelocityWeight;
  float currentVelocityWeight;
  float sideWeight;
  float impactTimeWeight;
  float targetProgressWeight;  // 0 switches the target-progress term off
  float lookAheadTime;
  uint8_t gridSamplerSize;  // 0: the adaptive sampler
  uint8_t ringDirections;
  uint8_t ringCount;
  uint8_t refinePasses;
};
static_assert(sizeof(ObstacleAvoidanceParams) == 32);

ObstacleAvoidanceParams DefaultAvoidanceParams();
// A set the samplers can use: finite weights, a positive look-ahead and no
// grid of a single sample (whose step would divide by zero).
bool IsUsableAvoidanceParams(const ObstacleAvoidanceParams& params);

struct AvoidanceCircle {
  float p[3];
  float vel[3];
  float rad;
  float share;
  float dvel[3];
  float dp[3];
  float np[3];
};

struct AvoidanceSegment {
  float p[3];
  float q[3];
  uint8_t touch;
};

// What one sampling call scored, for the selected agent of a crowd update.
class AvoidanceDebugData {
 public:
  AvoidanceDebugData() = default;
  ~AvoidanceDebugData();
  AvoidanceDebugData(const AvoidanceDebugData&) = delete;
  AvoidanceDebugData& operator=(const AvoidanceDebugData&) = delete;

  bool Init(int maxSamples);
  void Reset() { sampleCount_ = 0; }
  void AddSample(const float* vel, float size, float pen, float vpen, float vcpen, float spen, float tpen);
  // Each penalty array onto [0, 1] by its own minimum and maximum.
  void NormalizeSamples();

  int GetSampleCount() const { return sampleCount_; }
  int GetMaxSamples() const { return maxSamples_; }
  const float* GetSampleVelocity(int i) const { return &vel_[i * 3]; }
  float GetSampleSize(int i) const { return size_[i]; }
  float GetSamplePenalty(int i) const { return pen_[i]; }
  float GetSampleDesiredVelocityPenalty(int i) const { return vpen_[i]; }
  float GetSampleCurrentVelocityPenalty(int i) const { return vcpen_[i]; }
  float GetSampleSidePenalty(int i) const { return spen_[i]; }
  float GetSampleImpactTimePenalty(int i) const { return tpen_[i]; }

 private:
  void Release();

  int sampleCount_ = 0;
  int maxSamples_ = 0;
  float* vel_ = nullptr;
  float* size_ = nullptr;
  float* pen_ = nullptr;
  float* vpen_ = nullptr;
  float* vcpen_ = nullptr;
  float* spen_ = nullptr;
  float* tpen_ = nullptr;
};

class NavObstacleAvoidance {
 public:
  NavObstacleAvoidance() = default;
  ~NavObstacleAvoidance();
  NavObstacleAvoidance(const NavObstacleAvoidance&) = delete;
  NavObstacleAvoidance& operator=(const NavObstacleAvoidance&) = delete;

  bool Init(int maxCircles, int maxSegments);
  void Reset();
  void AddCircle(const float* pos, float rad, float share, const float* vel, const float* dvel);
  void AddSegment(const float* p, const float* q, uint8_t touch);

  // The number of candidates scored. A grid of fewer than two samples a
  // side is sampled adaptively.
  int SampleVelocityGrid(const float* pos, float rad, float vmax, const float* vel, const float* dvel,
                         const float* target, float* outVel, const ObstacleAvoidanceParams* params,
                         AvoidanceDebugData* debug);
  int SampleVelocityAdaptive(const float* pos, float rad, float vmax, const float* vel, const float* dvel,
                             const float* target, float* outVel, const ObstacleAvoidanceParams* params,
                             AvoidanceDebugData* debug);

  int GetCircleCount() const { return circleCount_; }
  const AvoidanceCircle& GetCircle(int i) const { return circles_[i]; }
  int GetSegmentCount() const { return segmentCount_; }
  const AvoidanceSegment& GetSegment(int i) const { return segments_[i]; }

 private:
  void Release();
  // The common start of both samplers: false when there is nothing to avoid
  // (outVel is then the desired velocity).
  bool BeginSampling(const float* pos, float vmax, const float* dvel, float* outVel,
                     const ObstacleAvoidanceParams* params, AvoidanceDebugData* debug);
  void Prepare(const float* pos, const float* dvel);
  float ProcessSample(const float* vcand, float cs, const float* pos, float rad, const float* vel, const float* dvel,
                      const float* target, AvoidanceDebugData* debug) const;

  ObstacleAvoidanceParams params_{};
  float invHorizTime_ = 0.0f;
  float vmax_ = 0.0f;
  float invVmax_ = 0.0f;
  int maxCircles_ = 0;
  AvoidanceCircle* circles_ = nullptr;
  int circleCount_ = 0;
  int maxSegments_ = 0;
  AvoidanceSegment* segments_ = nullptr;
  int segmentCount_ = 0;
};

}  // namespace orrery::nav
