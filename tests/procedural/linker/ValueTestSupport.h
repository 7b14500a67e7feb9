// Helpers of the value-program tests: a recording link writer, graphs made
// node by node, and the resolution of a compiled program's value references
// with bases of the test's own.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "procedural/linker/DecodeContext.h"
#include "procedural/linker/LinkWriterServices.h"
#include "procedural/linker/OutputBlock.h"
#include "procedural/linker/ValueGraph.h"

namespace orrery::linker::test {

class RecordingWriter : public LinkWriterServices {
 public:
  explicit RecordingWriter(bool swap = false) : swap_(swap) {}
  OutputBlock* NewBlock() override {
    blocks.push_back(std::make_unique<OutputBlock>(swap_));
    return blocks.back().get();
  }
  const std::vector<uint32_t>* InputOverrideValues(uint32_t uid) const override {
    auto at = overrides.find(uid);
    return at == overrides.end() ? nullptr : &at->second;
  }
  void RecordInputUse(uint32_t uid) override { inputUses.insert(uid); }
  void RecordInputUser(uint32_t uid, uint32_t nodeIndex) override { inputUsers[uid].insert(nodeIndex); }
  void RecordSlotUse(uint32_t space, uint32_t slot) override {
    if (space >= 1 && space <= 3 && slot + 1 > slotCount[space]) slotCount[space] = slot + 1;
  }

  std::vector<std::unique_ptr<OutputBlock>> blocks;
  std::map<uint32_t, std::vector<uint32_t>> overrides;
  std::set<uint32_t> inputUses;
  std::map<uint32_t, std::set<uint32_t>> inputUsers;
  uint32_t slotCount[4] = {16, 0, 0, 0};

 private:
  bool swap_;
};

inline uint32_t Bits(float value) {
  uint32_t word;
  std::memcpy(&word, &value, 4);
  return word;
}

inline float FloatOf(uint32_t word) {
  float value;
  std::memcpy(&value, &word, 4);
  return value;
}

struct GraphMaker {
  ValueGraph graph;
  uint16_t Node(uint32_t op, uint32_t type, std::vector<uint16_t> operands = {}, std::vector<uint32_t> value = {}) {
    ValueGraphNode node;
    node.op = op;
    node.type = type;
    node.operands = std::move(operands);
    for (size_t i = 0; i < value.size() && i < 4; ++i) node.value[i] = value[i];
    graph.nodes.push_back(node);
    return static_cast<uint16_t>(graph.nodes.size() - 1);
  }
  uint16_t Constant(uint32_t type, std::vector<float> values) {
    std::vector<uint32_t> words;
    for (float v : values) words.push_back(Bits(v));
    return Node(0, type, {}, words);
  }
  uint16_t IntConstant(uint32_t type, std::vector<int32_t> values) {
    std::vector<uint32_t> words;
    for (int32_t v : values) words.push_back(static_cast<uint32_t>(v));
    return Node(0, type, {}, words);
  }
  uint16_t Input(uint32_t type, uint32_t uid) { return Node(2, type, {}, {uid}); }
};

// The value space the test lays out: 16 built-in slots, then each input's
// components from `inputBase` in the order the test gives, then spaces 1 to
// 3 from bases of the test's own.
struct TestSpace {
  std::map<uint32_t, uint32_t> inputIndex;  // uid -> first slot
  uint32_t base[4] = {0, 0, 0, 0};           // spaces 1 to 3
  std::vector<uint32_t> words;
};

// Resolves kinds 2 to 5 of a compiled program's block with the space's
// bases (kind 2: the input's index plus the stored component).
inline std::vector<uint8_t> ResolveProgram(OutputBlock block, const TestSpace& space) {
  block.ResolveFixups(kFixupInput, [&](const BlockFixup& f, uint32_t stored) {
    auto at = space.inputIndex.find(static_cast<uint32_t>(f.target));
    return (at == space.inputIndex.end() ? 0xFFFFu : at->second) + stored;
  });
  for (uint32_t kind = kFixupSpace1; kind <= kFixupSpace3; ++kind) {
    block.ResolveFixups(kind, [&](const BlockFixup& f, uint32_t) {
      return space.base[kind - kFixupSpace1 + 1] + static_cast<uint32_t>(f.target);
    });
  }
  return block.Contents();
}

}  // namespace orrery::linker::test
