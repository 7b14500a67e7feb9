// A system initialised on one of the engine's outputs with a graph of the
// test's own behind its head unit: generator units of known sines (or of a
// running frame count) feed the head, so that what an output receives can be
// computed sample by sample.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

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

class OutputGraph {
 public:
  // The system must be initialised with a software mixer.
  void Attach(AudioSystem* system) {
    system_ = system;
    ASSERT_EQ(system->GetDspHead(&head_), kAudioOk);
    uint32_t blockLength = 0;
    system->GetDspBufferSize(&blockLength, nullptr);
    const int32_t channels = system->GetMixChannels();
    pool_ = std::make_unique<ConnectionPool>();
    graph_ = std::make_unique<DspGraph>();
    ASSERT_EQ(pool_->Init(system, &connectionLock_, 64, 8, 8), kAudioOk);
    ASSERT_EQ(graph_->Init(pool_.get(), system->GetMixerLock(), system->GetRequestLock(), channels, 8, blockLength),
              kAudioOk);
    graph_->Adopt(head_);
    ASSERT_EQ(head_->SetDepth(0), kAudioOk);
  }
  // A generator of fixed channels read by the head.
  DspNode* AddGenerator(GeneratorUnit* unit, int32_t channels = 2) {
    nodes_.push_back(std::make_unique<DspNode>());
    DspNode* node = nodes_.back().get();
    node->description.read = &GeneratorRead;
    node->description.userData = unit;
    node->description.channels = channels;
    node->flags |= kDspNodeActive;
    graph_->Adopt(node);
    EXPECT_EQ(head_->Connect(node, false, nullptr, nullptr, true), kAudioOk);
    return node;
  }
  // Before the system closes: the head leaves the test's graph, whose
  // buffers go back to the engine pool.
  void Detach() {
    if (head_ != nullptr) {
      for (auto& node : nodes_) node->DisconnectAll(true, true, true);
      head_->graph = nullptr;
      head_->currentBuffer = nullptr;
      head_ = nullptr;
    }
    nodes_.clear();
    graph_.reset();
    pool_.reset();
  }
  ~OutputGraph() { Detach(); }
  DspNode* Head() const { return head_; }

 private:
  AudioSystem* system_ = nullptr;
  DspNode* head_ = nullptr;
  AudioLock connectionLock_;
  std::unique_ptr<ConnectionPool> pool_;
  std::unique_ptr<DspGraph> graph_;
  std::vector<std::unique_ptr<DspNode>> nodes_;
};

}  // namespace orrery
