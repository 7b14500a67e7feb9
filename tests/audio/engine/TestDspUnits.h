// DSP units that tests write themselves and hand to the engine as caller
// descriptions: a sine generator with a fixed channel count, an impulse
// source and a gain unit with one clamped parameter. Each unit keeps its
// state in a record the test owns (the description's user data), so a test
// can read back what the unit saw and predict every sample it writes.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "audio/engine/mix/DspUnitSupport.h"
#include "audio/engine/plugin/PluginDescriptions.h"
#include "audio/engine/plugin/PluginInstances.h"

namespace orrery::testing {

// At most 31 characters of the name, always terminated.
inline void CopyUnitName(char (&to)[kDspNameBytes], const char* name) {
  size_t n = 0;
  for (; n < kDspNameBytes - 1 && name[n] != '\0'; ++n) to[n] = name[n];
  to[n] = '\0';
}

template <class State>
State* UnitState(DspNode* node) {
  // The engine never calls a unit without its node.
  return static_cast<State*>(node->description.userData);
}

// ---------------------------------------------------------------- sine generator

// Every channel carries amplitude x sin(2 pi frequency n / rate) for the
// unit's n-th frame since creation (or since its last reset).
struct TestSine {
  int32_t channels = 2;
  double rate = 48000.0;
  double frequency = 440.0;
  double amplitude = 0.5;
  uint64_t framesWritten = 0;
  std::atomic<int32_t> reads{0};

  double Expected(uint64_t frame) const {
    return amplitude * std::sin(2.0 * 3.14159265358979323846 * frequency * static_cast<double>(frame) / rate);
  }
};

inline AudioResult TestSineRead(DspNode* node, float*, float* out, uint32_t length, int32_t, int32_t outChannels) {
  TestSine* s = UnitState<TestSine>(node);
  for (uint32_t f = 0; f < length; ++f) {
    const float v = static_cast<float>(s->Expected(s->framesWritten + f));
    for (int32_t c = 0; c < outChannels; ++c) out[static_cast<size_t>(f) * outChannels + c] = v;
  }
  s->framesWritten += length;
  s->reads.fetch_add(1, std::memory_order_relaxed);
  return kAudioOk;
}

inline AudioResult TestSineReset(DspNode* node) {
  UnitState<TestSine>(node)->framesWritten = 0;
  return kAudioOk;
}

inline AudioDspPublicDescription TestSineDescription(TestSine* state, const char* name = "test sine") {
  AudioDspPublicDescription d;
  CopyUnitName(d.name, name);
  d.channels = state->channels;
  d.read = &TestSineRead;
  d.reset = &TestSineReset;
  d.userData = state;
  return d;
}

// ---------------------------------------------------------------- impulse source

// 1.0 on every channel at frame `at` since creation, 0 everywhere else.
struct TestImpulse {
  int32_t channels = 1;
  uint64_t at = 0;
  uint64_t framesWritten = 0;
  std::atomic<int32_t> reads{0};
};

inline AudioResult TestImpulseRead(DspNode* node, float*, float* out, uint32_t length, int32_t,
                                   int32_t outChannels) {
  TestImpulse* s = UnitState<TestImpulse>(node);
  std::memset(out, 0, sizeof(float) * length * static_cast<size_t>(outChannels));
  if (s->at >= s->framesWritten && s->at < s->framesWritten + length) {
    const size_t f = static_cast<size_t>(s->at - s->framesWritten);
    for (int32_t c = 0; c < outChannels; ++c) out[f * outChannels + c] = 1.0f;
  }
  s->framesWritten += length;
  s->reads.fetch_add(1, std::memory_order_relaxed);
  return kAudioOk;
}

inline AudioDspPublicDescription TestImpulseDescription(TestImpulse* state, const char* name = "test impulse") {
  AudioDspPublicDescription d;
  CopyUnitName(d.name, name);
  d.channels = state->channels;
  d.read = &TestImpulseRead;
  d.userData = state;
  return d;
}

// ---------------------------------------------------------------- gain unit

// Multiplies the channels its mask selects by its gain (parameter 0,
// range [0, 2], default 0.5) and hands the others through. It takes
// whatever channel count reaches it. Made from the full description it
// applies a new gain only through the deferred update, on the thread that
// flushes the graph's edits.
inline constexpr DspParameterDescriptor kTestGainParameters[] = {
    {0.0f, 2.0f, 0.5f, "gain", "x", "how much louder"},
};

struct TestGain {
  float gain = 0.0f;         // what read uses
  // Set by setParameter on the caller's thread, taken by the deferred
  // update on the mixer's.
  std::atomic<float> pendingGain{0.0f};
  bool deferred = false;
  float received[8] = {};    // the values setParameter got, in order
  std::atomic<int32_t> setCount{0};
  std::atomic<int32_t> reads{0};
  std::atomic<int32_t> applied{0};
  std::thread::id appliedOn;
  // What the last read was handed.
  const float* lastIn = nullptr;
  const float* lastOut = nullptr;
  int32_t lastChannels = 0;
  bool lastInWasSilent = false;
  int32_t created = 0;
  int32_t released = 0;
  int32_t memoryReports = 0;
  int64_t reportedBytes = 256;  // what getMemoryUsed adds
};

inline AudioResult TestGainSetParameter(DspNode* node, int32_t index, float value) {
  TestGain* s = UnitState<TestGain>(node);
  if (index != 0) return kAudioInvalidArgument;
  const int32_t n = s->setCount.fetch_add(1);
  if (n < 8) s->received[n] = value;
  if (!s->deferred) {
    s->gain = value;
    return kAudioOk;
  }
  s->pendingGain = value;
  return node->QueueDeferredUpdate();
}

inline AudioResult TestGainGetParameter(DspNode* node, int32_t index, float* value, char* text) {
  TestGain* s = UnitState<TestGain>(node);
  if (index != 0) return kAudioInvalidArgument;
  *value = s->deferred ? s->pendingGain.load() : s->gain;
  std::snprintf(text, 16, "%.2f", static_cast<double>(*value));
  return kAudioOk;
}

inline AudioResult TestGainApplyDeferred(DspNode* node) {
  TestGain* s = UnitState<TestGain>(node);
  s->gain = s->pendingGain;
  s->appliedOn = std::this_thread::get_id();
  s->applied.fetch_add(1);
  return kAudioOk;
}

inline AudioResult TestGainCreate(DspNode* node) {
  ++UnitState<TestGain>(node)->created;
  return node->ApplyParameterDefaults();
}

inline AudioResult TestGainRelease(DspNode* node) {
  ++UnitState<TestGain>(node)->released;
  return kAudioOk;
}

inline AudioResult TestGainRead(DspNode* node, float* in, float* out, uint32_t length, int32_t inChannels,
                                int32_t) {
  TestGain* s = UnitState<TestGain>(node);
  s->reads.fetch_add(1, std::memory_order_relaxed);
  s->lastIn = in;
  s->lastOut = out;
  s->lastChannels = inChannels;
  if (in == nullptr) return kAudioOk;
  bool silent = true;
  for (size_t i = 0; i < static_cast<size_t>(length) * inChannels && silent; ++i) silent = in[i] == 0.0f;
  s->lastInWasSilent = silent;
  if (!DspPassMaskedChannels(in, out, length, inChannels, node->channelMask)) return kAudioOk;
  for (int32_t c = 0; c < inChannels; ++c) {
    if (!(node->channelMask & (1u << c))) continue;
    for (uint32_t f = 0; f < length; ++f)
      out[static_cast<size_t>(f) * inChannels + c] = in[static_cast<size_t>(f) * inChannels + c] * s->gain;
  }
  return kAudioOk;
}

inline AudioResult TestGainMemory(DspNode* node, void* tracker) {
  TestGain* s = UnitState<TestGain>(node);
  ++s->memoryReports;
  MemoryAdd(static_cast<MemoryUsageTracker*>(tracker), kMemoryTypeDsp, s->reportedBytes);
  return kAudioOk;
}

inline AudioDspPublicDescription TestGainDescription(TestGain* state, const char* name = "test gain") {
  AudioDspPublicDescription d;
  CopyUnitName(d.name, name);
  d.create = &TestGainCreate;
  d.release = &TestGainRelease;
  d.read = &TestGainRead;
  d.parameterCount = 1;
  d.parameters = kTestGainParameters;
  d.setParameter = &TestGainSetParameter;
  d.getParameter = &TestGainGetParameter;
  d.userData = state;
  return d;
}

// The same unit as a full description: deferred updates and its own memory
// report, with the sample format a caller's unit gets.
inline DspDescription TestGainFullDescription(TestGain* state, bool deferred) {
  state->deferred = deferred;
  DspDescription d;
  DspDescriptionFromPublic(TestGainDescription(state), &d);
  d.sampleFormat = 5;
  d.applyDeferred = &TestGainApplyDeferred;
  d.getMemoryUsed = &TestGainMemory;
  return d;
}

}  // namespace orrery::testing
