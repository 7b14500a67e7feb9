// The back end of a link: gathers the outputs, inputs and re-encoded nodes
// of every pushed package graph into one node table, adds the nodes of
// composed outputs, applies the output selection, and serialises the linked
// stream the generator engine loads: a header with the output and node
// tables, the input table, then every block reachable from the kept nodes,
// each 4-aligned, with every reference resolved.
//
// A stream whose values would not fit its own fields (more than 65,535
// outputs or inputs, value indices beyond 16 bits, a defaults program beyond
// 65,535 bytes, a reference to an input the link does not carry) is not
// written: Serialise fails with a message saying what overflowed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "procedural/linker/LinkMessages.h"
#include "procedural/linker/LinkRequests.h"
#include "procedural/linker/LinkWriterServices.h"
#include "procedural/linker/LinkedNode.h"

namespace orrery::linker {

class OutputBlock;
class PackageEntry;

struct OutputEntry {
  uint32_t format = 0;
  uint32_t node = 0;
  uint32_t uid = 0;
  uint32_t flags = 0;  // bit 0 selected, bit 1 the output's program flag
};

struct InputEntry {
  uint32_t type = 0;
  uint32_t uid = 0;
  std::vector<uint32_t> values;  // defaults or the override
  int32_t index = -1;
  std::set<uint32_t> users;  // nodes reading it through a parameter reference
  uint32_t flags = 0;        // bit 0 an override is present
};

inline constexpr uint32_t kOutputSelected = 1u << 0;
inline constexpr uint32_t kOutputHasProgram = 1u << 1;
inline constexpr uint32_t kInputOverridden = 1u << 0;
// The input slot counts stop listing users at this many.
inline constexpr uint32_t kMaxListedUsers = 4095;

class LinkWriter : public LinkWriterServices {
 public:
  LinkWriter(LinkMessageList& messages, const std::map<uint32_t, InputValueOverride>& overrides);
  ~LinkWriter() override;

  // Graph `graph` of the entry. False when a node cannot be re-encoded
  // (the message says which). `checkOnly`: the push-time check, which reads
  // value graphs for their bounds without compiling them.
  bool ImportPackageGraph(const PackageEntry& entry, uint32_t graph, bool checkOnly = false);
  void ApplySelection(uint32_t mode, const std::set<uint32_t>& uids);
  void AddComposedOutput(const ComposedOutput& composed);
  // Appends the linked stream to `out`. False (nothing appended) when it
  // would not fit its fields.
  bool Serialise(std::vector<uint8_t>& out);

  // LinkWriterServices.
  OutputBlock* NewBlock() override;
  const std::vector<uint32_t>* InputOverrideValues(uint32_t uid) const override;
  void RecordInputUse(uint32_t uid) override;
  void RecordInputUser(uint32_t uid, uint32_t nodeIndex) override;
  void RecordSlotUse(uint32_t space, uint32_t slot) override;

  void MarkReachable(uint32_t index);

  const std::vector<LinkedNode>& Nodes() const { return nodes_; }
  const std::map<uint32_t, OutputEntry>& Outputs() const { return outputs_; }
  const std::map<uint32_t, InputEntry>& Inputs() const { return inputs_; }

 private:
  bool Swap() const { return messages_.contextType == 5 || messages_.contextType == 8; }
  uint32_t Setting(size_t word) const { return messages_.settings != nullptr ? messages_.settings[word] : 0; }
  bool Overflow(const char* what);

  LinkMessageList& messages_;
  const std::map<uint32_t, InputValueOverride>& overrides_;
  std::map<uint32_t, OutputEntry> outputs_;
  std::map<uint32_t, InputEntry> inputs_;
  std::vector<LinkedNode> nodes_;
  std::vector<std::unique_ptr<OutputBlock>> blocks_;
  OutputBlock* checkBlock_ = nullptr;
  bool selectionChanged_ = false;
  uint32_t slotCount_[4] = {16, 0, 0, 0};
};

// Re-encodes every node of every graph of a freshly parsed entry into a
// scratch writer and checks its output table, so that a package whose
// records reach outside its data, form cycles or name what they may not is
// refused when it is pushed. False with a message (severity 2) naming the
// graph, the node and the reason.
bool CheckPackageGraphs(const PackageEntry& entry, LinkMessageList& messages);

}  // namespace orrery::linker
