// One edge of the DSP graph: joins the node whose signal enters (input node)
// to the node that receives it (output node) and carries the level matrix
// (row = output channel, column = input channel) with a click-free ramp from
// the levels in use to the levels asked for. All signal is 32-bit float,
// channel-interleaved.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

class MemoryUsageTracker;
struct DspNode;  // the graph's node; the connection only holds its address
struct ConnectionPoolNode;

inline constexpr int kMaxConnectionChannels = 16;
// Samples a level change is spread over.
inline constexpr int16_t kConnectionRampSamples = 64;
// Per-sample fraction of the distance to the new level: the ramp reaches
// the target in exactly kConnectionRampSamples steps.
inline constexpr float kConnectionRampStep = 1.0f / 64.0f;
// Summed |delta| below which a change starts no ramp (a summed level change
// of about 1/1024 spread over 64 samples).
inline constexpr float kConnectionRampThreshold = 1.0f / (64.0f * 1024.0f);
// A scale or gain below this counts as silent / absent.
inline constexpr float kConnectionSilentGain = 1.0e-6f;
inline constexpr float kConnectionMinimumScale = 0.0f;
// The centre of the pan range.
inline constexpr float kPanCentre = 0.5f;
// Down-mix weights used by the pan matrix: centre into both sides, the
// fourth input of a 4-channel source, the surround pair into its own side
// (and nothing into the other).
inline constexpr float kDownMixCentre = 0.70710678f;     // input 2, both sides
inline constexpr float kDownMixQuadRear = 0.70710678f;   // input 3 of 4 channels
inline constexpr float kDownMixLeftOfLeft = 0.70710678f;   // input 4 into left
inline constexpr float kDownMixRightIntoLeft = 0.0f;       // input 5 into left
inline constexpr float kDownMixLeftIntoRight = 0.0f;       // input 4 into right
inline constexpr float kDownMixRightOfRight = 0.70710678f; // input 5 into right

// Speaker modes a pan matrix is derived for.
inline constexpr int32_t kSpeakerModeRaw = 0;
inline constexpr int32_t kSpeakerModeMono = 1;
inline constexpr int32_t kSpeakerModeStereo = 2;
inline constexpr int32_t kSpeakerModeStereoLinear = 1000;

// A list entry of a node's input or output list: a link pair and the
// connection it belongs to (0 while the entry is not in use).
struct DspConnectionLink {
  DspConnectionLink* prev;
  DspConnectionLink* next;
  class DspConnection* owner;

  void MakeEmpty() {
    prev = this;
    next = this;
    owner = nullptr;
  }
  bool IsEmpty() const { return next == this; }
  void Unlink() {
    prev->next = next;
    next->prev = prev;
    MakeEmpty();
  }
};

// Aligned so every connection of a pool chunk starts on a 16-byte boundary.
class alignas(16) DspConnection {
 public:
  DspConnection();

  // Answers whether a node belongs to a system; the graph installs it. Until
  // then any non-null node counts as owned.
  using NodeSystemQuery = bool (*)(const DspNode* node);
  static void SetNodeSystemQuery(NodeSystemQuery query);

  // Takes rows x 3 stretches of columns floats from the cursor (target,
  // current, delta of each row). Columns below rows are raised to rows.
  // Counts outside 1..16 give 37 and take nothing.
  AudioResult AssignRows(float** cursor, int32_t rows, int32_t columns);
  AudioResult Reset();
  AudioResult SetIdentity();
  AudioResult SetLevelsFromPan(float pan, int32_t rowCount, int32_t columnCount, int32_t speakerMode);
  AudioResult SetLevels(const float* levels, int32_t count);
  AudioResult SetRow(int32_t row, const float* values, int32_t count);
  AudioResult SetScale(float value);
  AudioResult CopyFrom(const DspConnection& other);
  AudioResult IsIdentity(int32_t inputChannels, int32_t outputChannels) const;
  AudioResult OnlyFirstInput(int32_t rows, int32_t columns) const;
  // Adds frames of `in` (inputChannels interleaved) into `out`
  // (outputChannels interleaved) through the matrix. Channel counts outside
  // 1..16, a negative frame count or a null output with an input give 37
  // before anything is touched.
  AudioResult Mix(float* out, const float* in, int32_t outputChannels, int32_t inputChannels,
                  int32_t frames);
  AudioResult GetMemoryUsed(MemoryUsageTracker* tracker) const;

  // Whether a delivered block must go through the matrix, or may pass
  // through untouched (the reading node then copies nothing): the node says
  // how many inputs it has and what it asks for.
  bool NeedsMix(int32_t nodeInputCount, int32_t deliveredChannels, int32_t wantedChannels) const;
  // Ends a pending ramp at once (current = scale x target, deltas 0).
  void FinishRamp();

  int16_t GetRows() const { return rows_; }
  int16_t GetColumns() const { return columns_; }
  int16_t GetRampRemaining() const { return rampRemaining_; }
  bool AreLevelsSet() const { return levelsSet_ != 0; }
  float GetScale() const { return scale_; }
  float GetTarget(int32_t r, int32_t c) const { return target_[r][c]; }
  float GetCurrent(int32_t r, int32_t c) const { return current_[r][c]; }
  float GetDelta(int32_t r, int32_t c) const { return delta_[r][c]; }

  DspNode* GetInputNode() const { return inputNode_; }
  DspNode* GetOutputNode() const { return outputNode_; }
  void SetNodes(DspNode* input, DspNode* output) {
    inputNode_ = input;
    outputNode_ = output;
  }

  // List entries and the pool's record of this connection.
  DspConnectionLink outputSide;  // in the output node's input list
  DspConnectionLink inputSide;   // in the input node's output list
  ConnectionPoolNode* poolNode = nullptr;

 private:
  void UpdateRamp();
  void MixRamp(float* out, const float* in, int32_t outputChannels, int32_t inputChannels,
               int32_t frames);
  void MixSteady(float* out, const float* in, int32_t outputChannels, int32_t inputChannels,
                 int32_t frames) const;

  const void* classTag_;
  int16_t rows_ = 0;
  int16_t columns_ = 0;
  float* target_[kMaxConnectionChannels] = {};
  float* current_[kMaxConnectionChannels] = {};
  float* delta_[kMaxConnectionChannels] = {};
  DspNode* inputNode_ = nullptr;
  DspNode* outputNode_ = nullptr;
  int16_t rampRemaining_ = 0;
  int16_t levelsSet_ = 0;
  float scale_ = 1.0f;
  uint32_t spare_ = 0;
};

}  // namespace orrery
