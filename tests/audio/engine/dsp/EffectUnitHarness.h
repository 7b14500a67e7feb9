// A system on a recording output whose graph the engine's own effect units
// are made in by type, and a signal source unit that plays a block the test
// wrote: a test feeds known samples through a unit on the graph, block by
// block as the mixer pulls it (queued edits and deferred updates run first,
// as the mixer runs them), and reads back what the unit made.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "../TestDspUnits.h"
#include "../system/RecordingOutput.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/dsp/DspUnitHelpers.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/mix/DspUnitSupport.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery::testing {

inline constexpr double kTestPi = 3.14159265358979323846;

// Plays `samples` (interleaved, `channels` wide) from its first frame on,
// then silence.
struct TestSignal {
  int32_t channels = 2;
  std::vector<float> samples;
  size_t frame = 0;
};

inline AudioResult TestSignalRead(DspNode* node, float*, float* out, uint32_t length, int32_t, int32_t outChannels) {
  TestSignal* s = UnitState<TestSignal>(node);
  const size_t frames = s->samples.size() / static_cast<size_t>(s->channels);
  for (uint32_t f = 0; f < length; ++f, ++s->frame)
    for (int32_t c = 0; c < outChannels; ++c)
      out[static_cast<size_t>(f) * outChannels + c] =
          s->frame < frames ? s->samples[s->frame * static_cast<size_t>(s->channels) + c] : 0.0f;
  return kAudioOk;
}

inline AudioDspPublicDescription TestSignalDescription(TestSignal* state) {
  AudioDspPublicDescription d;
  CopyUnitName(d.name, "test signal");
  d.channels = state->channels;
  d.read = &TestSignalRead;
  d.userData = state;
  return d;
}

// frames x channels of amplitude x sin(2 pi f n / rate), the same on every channel.
inline std::vector<float> Sine(double frequency, double amplitude, size_t frames, int32_t channels,
                               double rate = 48000.0) {
  std::vector<float> v(frames * static_cast<size_t>(channels));
  for (size_t n = 0; n < frames; ++n)
    for (int32_t c = 0; c < channels; ++c)
      v[n * channels + c] = static_cast<float>(amplitude * std::sin(2.0 * kTestPi * frequency * n / rate));
  return v;
}

inline std::vector<float> Impulse(size_t frames, int32_t channels, float height = 1.0f) {
  std::vector<float> v(frames * static_cast<size_t>(channels), 0.0f);
  for (int32_t c = 0; c < channels; ++c) v[c] = height;
  return v;
}

inline std::vector<float> Noise(size_t frames, int32_t channels, float amplitude, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  std::vector<float> v(frames * static_cast<size_t>(channels));
  for (float& x : v) x = d(random);
  return v;
}

// The amplitude of the component at `frequency` of one channel over frames
// [from, to), by a least-squares fit of a sine and a cosine.
inline double ToneAmplitude(const std::vector<float>& block, int32_t channels, int32_t channel, double frequency,
                            size_t from, size_t to, double rate = 48000.0) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (size_t n = from; n < to; ++n) {
    const double w = 2.0 * kTestPi * frequency * n / rate;
    const double s = std::sin(w), c = std::cos(w), y = block[n * channels + channel];
    ss += s * s;
    cc += c * c;
    sc += s * c;
    ys += y * s;
    yc += y * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  return std::sqrt(a * a + b * b);
}

class EffectUnitFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kBlock = 256;
  static constexpr int32_t kRate = 48000;

  void SetUp() override {
    ResetRecordingScript();
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    ASSERT_EQ(AudioSystem::Create(&system_), kAudioOk);
    ASSERT_EQ(SelectRecordingOutput(system_), kAudioOk);
    int32_t format = 0;
    system_->GetSoftwareFormat(nullptr, &format, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(system_->SetSoftwareFormat(kRate, format, 2, 8, 0), kAudioOk);
    ASSERT_EQ(system_->SetDspBufferSize(kBlock, 3), kAudioOk);
    ASSERT_EQ(system_->Init(4, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  }
  void TearDown() override {
    for (DspNode* unit : units_) EXPECT_EQ(AudioDspRelease(unit), kAudioOk);
    EXPECT_EQ(system_->Release(), kAudioOk);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }

  DspNode* MakeUnit(int32_t type) {
    DspNode* unit = nullptr;
    EXPECT_EQ(system_->CreateDspByType(type, &unit), kAudioOk);
    if (unit == nullptr) return nullptr;
    unit->SetActive(true);
    units_.push_back(unit);
    // Placed in the graph as an input of the mixing target: where a unit
    // the mixer reads sits.
    DspNode* head = nullptr;
    DspNode* target = nullptr;
    EXPECT_EQ(system_->GetDspHead(&head), kAudioOk);
    EXPECT_EQ(head->GetInput(0, &target, nullptr, true), kAudioOk);
    EXPECT_EQ(target->Connect(unit, true, nullptr, nullptr, true), kAudioOk);
    return unit;
  }
  template <class Fields>
  static Fields* FieldsOf(DspNode* unit) {
    return DspUnitFieldsOf<Fields>(unit);
  }
  float Get(DspNode* unit, int32_t index) {
    float value = NAN;
    char text[32] = {};
    EXPECT_EQ(unit->GetParameter(index, &value, text, sizeof(text)), kAudioOk);
    return value;
  }
  void Set(DspNode* unit, int32_t index, float value) { ASSERT_EQ(unit->SetParameter(index, value), kAudioOk); }
  // What the mixer does before it reads the graph: queued edits and
  // deferred updates run.
  void Flush() { ASSERT_EQ(system_->FlushDspRequests(true, nullptr), kAudioOk); }

  // `input` (interleaved, `channels` wide) through the unit on the graph,
  // pulled in blocks of kBlock; the unit's output, as wide as it came.
  std::vector<float> Run(DspNode* unit, const std::vector<float>& input, int32_t channels,
                         int32_t* outChannels = nullptr) {
    TestSignal& signal = signals_.emplace_back();
    signal.channels = channels;
    signal.samples = input;
    const AudioDspPublicDescription d = TestSignalDescription(&signal);
    DspNode* source = nullptr;
    EXPECT_EQ(system_->CreateDsp(&d, &source), kAudioOk);
    std::vector<float> output;
    if (source == nullptr) return output;
    source->SetActive(true);
    EXPECT_EQ(unit->Connect(source, true, nullptr, nullptr, true), kAudioOk);
    const size_t frames = input.size() / static_cast<size_t>(channels);
    output.reserve(input.size());
    for (size_t done = 0; done < frames;) {
      Flush();
      AudioLockScope dsp(system_->GetDspLock());
      AudioLockScope mixer(system_->GetMixerLock());
      float* block = nullptr;
      int32_t got = 0;
      uint32_t length = kBlock;
      EXPECT_EQ(unit->ReadAndMixInputs(&block, &got, &length, 2, channels, tick_++), kAudioOk);
      EXPECT_NE(block, nullptr);
      if (block == nullptr || length == 0) break;
      if (outChannels != nullptr) *outChannels = got;
      EXPECT_EQ(got, channels);
      const size_t take = std::min<size_t>(length, frames - done);
      output.insert(output.end(), block, block + take * static_cast<size_t>(got));
      done += take;
    }
    EXPECT_EQ(unit->Disconnect(source, nullptr, true), kAudioOk);
    EXPECT_EQ(AudioDspRelease(source), kAudioOk);
    return output;
  }

  // The unit's read callback straight on a caller's block (for widths the
  // graph does not carry and single frames).
  static AudioResult ReadDirect(DspNode* unit, const std::vector<float>& in, std::vector<float>* out,
                                int32_t channels) {
    out->assign(in.size(), -7.0f);
    const uint32_t frames = static_cast<uint32_t>(in.size() / static_cast<size_t>(channels));
    return unit->description.read(unit, const_cast<float*>(in.data()), out->data(), frames, channels, channels);
  }

  uint64_t poolBefore_ = 0;
  AudioSystem* system_ = nullptr;
  std::vector<DspNode*> units_;
  std::deque<TestSignal> signals_;
  uint32_t tick_ = 1;
};

}  // namespace orrery::testing
