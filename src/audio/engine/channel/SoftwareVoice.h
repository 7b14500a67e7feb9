// The software mixer's voices. A voice plays one sound's sample data: it
// keeps a 32.32 fixed-point position (whole frames above, the fraction
// below), steps it by the ratio of the channel's frequency to the output
// rate, loops (forwards or back and forth), plays backwards for negative
// frequencies, and resamples with one of four kernels (nearest, linear,
// cubic, a windowed sinc over eight frames). Each real voice owns a unit of
// the DSP graph whose read renders the voice's frames, converted to float
// and spread onto the output's speakers through a gain matrix, into its
// channel group's unit. An emulated voice has no unit: it only keeps time,
// advancing by the frames the mixer produced, so that a channel that comes
// back onto a real voice resumes where it would have been.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

class AudioSystem;
class AudioSound;
struct AudioCodec;
struct AudioChannel;
struct DspNode;

enum VoiceResampler : int32_t {
  kResampleNearest = 0,
  kResampleLinear = 1,
  kResampleCubic = 2,
  kResampleWindowed = 3,
};

// Frames a kernel may look at on either side of the frame it interpolates
// from: the windowed kernel reads frames i-3 .. i+4.
inline constexpr int32_t kVoiceGuardFrames = 4;
inline constexpr int32_t kVoiceMaxChannels = 16;
inline constexpr uint64_t kVoiceFixedOne = 1ull << 32;
// Frames of a sample kept compressed that a voice keeps decoded around its
// position.
inline constexpr uint32_t kVoiceStreamWindowFrames = 4096;
// Frames over which a voice's gains move to new values: the length of a
// connection's level ramp.
inline constexpr int32_t kVoiceGainRampFrames = 64;

// Reads of a voice's source data. A source is sample frames of one format,
// interleaved; what lies outside the frames [0, length) is never read: the
// kernels ask the source for each neighbour and a neighbour beyond the data
// is taken from the loop (when the voice loops there) or is silence.
struct VoiceSource {
  const uint8_t* data = nullptr;
  int32_t format = 0;
  int32_t channels = 0;
  uint32_t length = 0;  // frames
};

// One sample of a source, converted to float with the engine's scales
// (full-scale integers to [-1, 1)).
float VoiceSampleAt(const VoiceSource& source, uint32_t frame, int32_t channel);

// The interpolated value between frame and frame + 1 at a fraction of
// 2^-32 units; neighbour(k) returns the frame k positions away (k from -3 to
// 4) or -1 where there is none. A fraction of 0 always gives the frame
// itself, whatever the kernel.
using VoiceNeighbour = int64_t (*)(const void* context, int64_t frame);
float VoiceInterpolate(const VoiceSource& source, int32_t resampler, int64_t frame, uint32_t fraction,
                       int32_t channel, VoiceNeighbour neighbour, const void* context);

struct SoftwareVoice {
  AudioSystem* system = nullptr;
  AudioChannel* channel = nullptr;
  DspNode* node = nullptr;  // null for an emulated voice
  bool emulated = false;
  bool inUse = false;

  // ---- what the mixer reads (changed under the system's mixer lock) ----
  AudioSound* sound = nullptr;
  // A DSP unit played on the channel: an input of the voice's unit, whose
  // block of the pull the voice spreads onto the speakers (source.channels
  // is the unit's width then).
  DspNode* dsp = nullptr;
  VoiceSource source;
  int32_t resampler = kResampleLinear;
  uint64_t position = 0;  // 32.32 frames
  uint64_t step = kVoiceFixedOne;
  bool backwards = false;      // direction of travel now
  bool reverseRequested = false;  // a negative frequency
  uint32_t loopMode = 0x1;     // 0x1 off, 0x2 normal, 0x4 back and forth
  uint32_t loopStart = 0;
  uint32_t loopLength = 0;
  int32_t loopCount = -1;      // -1 for ever
  // The position went round a normal loop since it was last set: the frames
  // just before the loop's start are then the loop's last frames, not the
  // data in front of it.
  bool looped = false;
  float gains[kVoiceMaxChannels * kVoiceMaxChannels] = {};  // output-major: gains[o * channels + c]
  // A change of the gains is spread over kVoiceGainRampFrames frames (as a
  // connection's level change is), from the gains in use towards gains:
  // rampGains are the gains of the next frame, rampDelta what each frame
  // adds, rampFrames the frames left (0: gains are in use as they are).
  float rampGains[kVoiceMaxChannels * kVoiceMaxChannels] = {};
  float rampDelta[kVoiceMaxChannels * kVoiceMaxChannels] = {};
  int32_t rampCount = 0;   // gains the ramp moves
  int32_t rampFrames = 0;
  // A frame has been rendered since the voice started: until then new
  // gains apply at once (there is nothing to step from).
  bool sounded = false;
  int32_t outputChannels = 2;
  float frequency = 48000.0f;
  bool playing = false;
  bool paused = false;
  bool finished = false;       // ran off its end (read by the update)
  uint64_t startClock = 0;     // DSP clock at which a delayed start begins (0: none)
  uint64_t endClock = 0;       // DSP clock at which it stops (0: none)
  // Emulated voices: the DSP clock they last advanced to.
  uint64_t lastClock = 0;
  // A sample kept compressed: its frames come from the codec of the
  // channel's pooled decoder, decoded into a window that follows the
  // position (source.data stays null; source.length is the sound's
  // length). Only the mixer's thread reads that codec: each channel has a
  // decoder of its own. (Streams play from their ring as plain data.)
  AudioCodec* streamCodec = nullptr;
  uint8_t* window = nullptr;  // kVoiceStreamWindowFrames frames, from the engine pool
  uint32_t windowFirst = 0;   // stream frame of the window's first frame
  uint32_t windowValid = 0;   // frames decoded in the window
  uint32_t codecFrame = 0;    // the frame the codec delivers next
  // A normal loop's first and last kVoiceGuardFrames frames, decoded into
  // the window's block after its frames, for the taps of a kernel that
  // straddles the wrap (the window holds one stretch of the data only).
  // They were decoded for the loop at edgesStart of edgesLength frames
  // (0: none yet); edgesHead and edgesTail frames of them are there.
  uint32_t edgesStart = 0;
  uint32_t edgesLength = 0;
  uint32_t edgesHead = 0;
  uint32_t edgesTail = 0;

  // New gains (count of them, output-major). A voice that sounds moves to
  // them over kVoiceGainRampFrames frames; with immediate (a paused voice)
  // or before the voice's first frame they apply at once.
  void SetGains(const float* values, int32_t count, bool immediate);
  // Step for a frequency at an output rate (magnitude only).
  static uint64_t StepFor(float frequency, float outputRate);
  // Renders frames frames of this voice, added into out (interleaved,
  // outChannels), from blockClock, the DSP clock of the block's first frame.
  void Render(float* out, uint32_t frames, int32_t outChannels, uint64_t blockClock);
  // Advances the position by frames output frames without producing
  // anything (emulated voices).
  void Advance(uint64_t frames);
  // An emulated voice catches up with the DSP clock (nothing for a real
  // voice, which the mixer moves).
  void AdvanceTo(uint64_t clock);
  // PCM frame the voice is at.
  uint32_t Frame() const { return static_cast<uint32_t>(position >> 32); }

 private:
  // Moves position by one step in the direction of travel, through loops;
  // false when the voice ran off its data.
  bool StepOnce();
  // The gains of the frame being rendered, and the ramp's move to the next.
  const float* FrameGains() const { return rampFrames > 0 ? rampGains : gains; }
  void StepRamp();
  // Decodes so that the frames a kernel reads around frame are in the
  // window; false when the codec cannot deliver them.
  bool EnsureWindow(int64_t frame);
  // The window's block (the window, then room for the loop's edges); false
  // when it cannot be had.
  bool EnsureWindowBlock(uint32_t frameBytes);
  // Decodes the loop's edges when the loop is not the one they were
  // decoded for; false only when the window's block cannot be had.
  bool EnsureLoopEdges();
  // Decodes up to frames frames from frame from into out; the frames got.
  uint32_t DecodeAt(uint32_t from, uint32_t frames, uint8_t* out, uint32_t frameBytes);
  // The played unit's block through the gains.
  void RenderDsp(float* out, uint32_t frames, int32_t outChannels, uint64_t blockClock);
  // A plain run of count frames from output frame first (see Render);
  // returns the frame after the run.
  uint32_t RenderRun(float* out, uint32_t first, uint32_t count, int32_t outChannels, int32_t outs);
};

// A system's voices: real voices each with a unit of the graph, and
// emulated voices that only keep time.
class VoicePool {
 public:
  VoicePool() = default;
  VoicePool(const VoicePool&) = delete;
  VoicePool& operator=(const VoicePool&) = delete;

  // realCount voices with units made in the system's graph (43, or the
  // unit's creation error) and emulatedCount voices without.
  AudioResult Init(AudioSystem* system, int32_t realCount, int32_t emulatedCount);
  void Release();
  // A free real voice, or null when all are taken.
  SoftwareVoice* TakeReal();
  SoftwareVoice* TakeEmulated();
  // The voice leaves its group's unit, forgets its sound and is free again.
  void Give(SoftwareVoice* voice);
  int32_t CountFreeReal() const;
  int32_t CountEmulatedInUse() const;
  int32_t GetRealCount() const { return realCount_; }

 private:
  AudioSystem* system_ = nullptr;
  SoftwareVoice* voices_ = nullptr;
  int32_t realCount_ = 0;
  int32_t emulatedCount_ = 0;
};

}  // namespace orrery
