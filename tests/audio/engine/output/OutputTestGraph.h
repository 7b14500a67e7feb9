// A system initialised on one of the engine's outputs with a graph of the
// test's own behind its head unit: generator units of known sines (or of a
// running frame count) feed the head, so that what an output receives can be
// computed sample by sample.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {

// What a generator unit produces: channel c of frame n (counted from the
// unit's first read) is amplitude[c] x sin(2 pi frequency[c] n / rate), or,
// with ramp set, (n + 1000 c) / 65536 so that every frame is distinct.
struct GeneratorUnit {
  float amplitude[2] = {0.25f, 0.5f};
  float frequency[2] = {440.0f, 660.0f};
  float rate = 48000.0f;
  bool ramp = false;
  uint64_t frame = 0;
  int reads = 0;

  double Sample(uint64_t n, int32_t c) const {
    if (ramp) return static_cast<double>(n % 60000 + 1000 * static_cast<uint64_t>(c)) / 65536.0;
    return static_cast<double>(amplitude[c]) *
           std::sin(2.0 * M_PI * static_cast<double>(frequency[c]) * static_cast<double>(n) / static_cast<double>(rate));
  }
};

inline AudioResult GeneratorRead(DspNode* node, float*, float* out, uint32_t length, int32_t, int32_t outChannels) {
  auto* unit = static_cast<GeneratorUnit*>(node->description.userData);
  ++unit->reads;
  for (uint32_t f = 0; f < length; ++f) {
    for (int32_t c = 0; c < outChannels; ++c) {
      out[static_cast<size_t>(f) * static_cast<size_t>(outChannels) + static_cast<size_t>(c)] =
          static_cast<float>(unit->Sample(unit->frame, c < 2 ? c : 1));
    }
    ++unit->frame;
  }
  return kAudioOk;
}

// Generators the test makes through the system, read by its mixing target.
class OutputGraph {
 public:
  // The system must be initialised with a software mixer.
  void Attach(AudioSystem* system) {
    system_ = system;
    DspNode* head = nullptr;
    ASSERT_EQ(system->GetDspHead(&head), kAudioOk);
    ASSERT_EQ(head->GetInput(0, &target_, nullptr, true), kAudioOk);
  }
  // A generator of fixed channels read by the mixing target.
  DspNode* AddGenerator(GeneratorUnit* unit, int32_t channels = 2) {
    AudioDspPublicDescription d;
    std::snprintf(d.name, sizeof d.name, "generator %d", static_cast<int>(nodes_.size()));
    d.channels = channels;
    d.read = &GeneratorRead;
    d.userData = unit;
    DspNode* node = nullptr;
    EXPECT_EQ(system_->CreateDsp(&d, &node), kAudioOk);
    if (node == nullptr) return nullptr;
    node->SetActive(true);
    nodes_.push_back(node);
    EXPECT_EQ(target_->Connect(node, false, nullptr, nullptr, true), kAudioOk);
    return node;
  }
  // Before the system is released: the test's units go.
  void Detach() {
    for (DspNode* node : nodes_) EXPECT_EQ(AudioDspRelease(node), kAudioOk);
    nodes_.clear();
    target_ = nullptr;
  }
  ~OutputGraph() { Detach(); }
  DspNode* Target() const { return target_; }

 private:
  AudioSystem* system_ = nullptr;
  DspNode* target_ = nullptr;
  std::vector<DspNode*> nodes_;
};

}  // namespace orrery
