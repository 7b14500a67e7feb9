// A generator node: a unit that produces audio on its own (its read is
// called without input) played as a pitched voice. The node reads the unit
// in whole blocks of the unit's own sample format into a ring of two
// blocks, and resamples the ring into its float output at a 32.32 step set
// from a frequency, with the software voices' kernels. It honours start,
// stop and pause times on the DSP clock to the sample, plays out the ring
// when the unit's data ends and then stays silent and finished, and keeps a
// position in source frames for callers (wrapping at a loop, backwards for
// a negative frequency).
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/plugin/PluginInstances.h"

namespace orrery {

class AudioSystem;

struct DspSchedule {
  uint64_t startClock = 0;  // DSP-clock frame; 0 = none
  uint64_t stopClock = 0;
  uint64_t pauseClock = 0;
  uint32_t flags = 0;  // kScheduleLooping
  int32_t loopStart = 0;
  int32_t loopLength = 0;
};
inline constexpr uint32_t kScheduleLooping = 2;
inline constexpr int32_t kGeneratorGuardFrames = 4;

class DspGeneratorNode {
 public:
  // A node over a copy of the unit's description (its read, state and
  // channels; blockLength 0 takes the system's block, sampleFormat 0 is
  // float), made in the system's graph. 37 for a null argument or a unit
  // without a read, 43 when memory runs out.
  static AudioResult Create(AudioSystem* system, const DspDescription& unit, DspGeneratorNode** out);
  AudioResult Release();

  AudioResult SetFrequency(float frequency);
  // Restarts the ring at a source frame: the unit is told first.
  AudioResult SetPosition(uint32_t frame);
  // stop false plays; stop true ends at once (immediately) or after the
  // block now being mixed.
  AudioResult SetPlaying(bool stop, bool immediately);
  bool IsFinished() const { return finished_; }
  // The mix's pull: n frames of channels floats into out.
  void Read(float* out, uint32_t frames, int32_t channels);

  DspNode* Node() const { return node_; }
  DspSchedule& Schedule() { return schedule_; }
  uint64_t SourcePosition() const { return sourcePos_; }
  uint64_t Step() const { return step_; }
  // The kernel the last resampled run used.
  int32_t LastKernel() const { return lastKernel_; }
  // Set by the owner: the source's length in frames (-1 endless) and
  // whether the loop of the schedule applies.
  int32_t sourceLength = -1;
  bool loopEnabled = false;

 private:
  DspGeneratorNode() = default;
  void FillBlock();
  uint64_t Clock() const;

  AudioSystem* system_ = nullptr;
  DspNode* node_ = nullptr;   // in the graph; its read is this node's
  DspNode unit_;              // the unit's own record (never in a graph)
  DspSchedule schedule_;
  uint64_t sourcePos_ = 0;
  uint64_t step_ = 1ull << 32;
  float frequency_ = 0.0f;
  int32_t outputRate_ = 48000;
  uint64_t ringPos_ = 0;  // 32.32 frames from the ring's data start
  uint8_t* rawRing_ = nullptr;
  uint8_t* ringData_ = nullptr;
  int32_t blockLength_ = 0;
  int32_t ringFrames_ = 0;
  int32_t ringWritePos_ = 0;
  int32_t endPos_ = -1;
  int32_t blocksToFill_ = 2;
  int32_t channels_ = 0;
  int32_t format_ = 5;
  uint32_t frameBytes_ = 0;
  bool reverse_ = false;
  bool playing_ = false;
  bool finished_ = true;
  bool stopAfterBlock_ = false;
  int32_t lastKernel_ = -1;
};

}  // namespace orrery
