/*
 * Gathers package graphs into one node table and turns that table into the linked byte stream. An
 * import registers a graph's outputs and inputs first and then re-encodes its nodes, during which
 * the decoder calls back into the writer for blocks, override values and use records. Selection
 * and composed outputs then change the tables, and serialising merges, renumbers, lays out and
 * resolves. Until that last step references are held as table indices and block fixups, so nodes
 * can be added or dropped without rewriting records. The package check runs the same import on
 * scratch writers.
 */
#include "procedural/linker/LinkWriter.h"

#include <algorithm>
#include <cstring>

#include "procedural/linker/BlockDeduplicator.h"
#include "procedural/linker/LinkerConstants.h"
#include "procedural/linker/LinkerNames.h"
#include "procedural/linker/OutputBlock.h"
#include "procedural/linker/PackageBytes.h"
#include "procedural/linker/PackageIndex.h"
#include "procedural/linker/PackageRecordDecoder.h"
#include "procedural/linker/ValueCompiler.h"

namespace orrery::linker {

namespace {

// Takes the place of a final index for a node that is not written to the stream.
constexpr uint32_t kNotKept = 0xFFFFFFFFu;

// floor(log2(m)) for m >= 1.
uint32_t FloorLog2(uint32_t m) {
  uint32_t bits = 0;
  // Each halving counts one bit, so 1000 gives 9 and 1 gives 0; 0 also gives 0 because the loop
  // does not run.
  while (m > 1) {
    m >>= 1;
    ++bits;
  }
  return bits;
}

// The header word of a node record, or false when it lies outside the area.
bool NodeHeaderAt(const PackageEntry& entry, const uint8_t* record, uint32_t& header, uint64_t& offset) {
  const PackageDataArea& area = entry.Area();
  if (area.Data() == nullptr || record < area.Data()) return false;
  offset = static_cast<uint64_t>(record - area.Data());
  // The offset is compared with the size before the subtraction, which is unsigned and would wrap
  // for an offset beyond the end.
  if (offset > area.Size() || area.Size() - offset < 4) return false;
  header = ReadLittleU32(record);
  return true;
}

// Pads with zeros until the opcode falls on the last byte of a 4-byte group, which leaves its
// operand 4-aligned. At length 5 it writes two zeros, the opcode at 7 and the word at 8. A bad
// block also ends the padding loop.
void Op32(OutputBlock& block, uint32_t opcode, uint32_t word) {
  while (block.Length() % 4 != 3 && !block.IsBad()) block.PutU8(0);
  block.PutU8(opcode);
  block.PutU32(word);
}

// The same idea for a 16-bit operand: the opcode goes to an odd offset so that the value starts on
// an even one. At length 8 one zero is written, the opcode lands at 9 and the value at 10.
void Op16(OutputBlock& block, uint32_t opcode, uint32_t value) {
  while (block.Length() % 2 == 0 && !block.IsBad()) block.PutU8(0);
  block.PutU8(opcode);
  block.PutU16(value);
}

}  // namespace

// Both arguments are kept by reference, so they must outlive the writer.
LinkWriter::LinkWriter(LinkMessageList& messages, const std::map<uint32_t, InputValueOverride>& overrides)
    : messages_(messages), overrides_(overrides) {}

LinkWriter::~LinkWriter() = default;

// Nodes and decoders hold the raw pointer. It stays valid for the writer's lifetime, because
// growth of the list moves the owning pointers and not the blocks.
OutputBlock* LinkWriter::NewBlock() {
  blocks_.push_back(std::make_unique<OutputBlock>(Swap()));
  return blocks_.back().get();
}

// Null covers both an unknown input and one without an override. The result points into the
// input's own entry, so an override without values yields the package defaults stored there by the
// import.
const std::vector<uint32_t>* LinkWriter::InputOverrideValues(uint32_t uid) const {
  auto input = inputs_.find(uid);
  if (input == inputs_.end() || (input->second.flags & kInputOverridden) == 0) return nullptr;
  return &input->second.values;
}

// Nothing is kept here: the input table lists only the nodes recorded through RecordInputUser.
void LinkWriter::RecordInputUse(uint32_t) {}

// Users are a set, so a node that reads the input several times counts once. The index is a table
// index, which Serialise maps to the final numbering; an unregistered uid is ignored.
void LinkWriter::RecordInputUser(uint32_t uid, uint32_t nodeIndex) {
  auto input = inputs_.find(uid);
  if (input != inputs_.end()) input->second.users.insert(nodeIndex);
}

// Keeps a high-water count per space: using slot 6 makes the count at least 7, whether or not
// slots 0 to 5 are used. Spaces outside 1 to 3 are dropped, since they would index outside the
// counted entries.
void LinkWriter::RecordSlotUse(uint32_t space, uint32_t slot) {
  if (space < 1 || space > 3) return;
  const uint32_t count = std::min<uint32_t>(slot + 1, 0xFFFF);
  if (count > slotCount_[space]) slotCount_[space] = count;
}

// Outputs and inputs are registered before any node is decoded, because decoding looks inputs up
// through the writer. A graph number past the end imports nothing and succeeds. After a false
// result the entries added so far remain in the tables, so the writer should not be serialised.
bool LinkWriter::ImportPackageGraph(const PackageEntry& entry, uint32_t g, bool checkOnly) {
  const PackageIndex& index = entry.Index();
  if (g >= index.graphs.size()) return true;
  const PackageGraphRecord& graph = index.graphs[g];
  // Package records number their nodes from 0, and this offset turns those numbers into table
  // indices. With 10 nodes already present, local node 3 becomes 13.
  const uint32_t base = static_cast<uint32_t>(nodes_.size());
  // 1. Outputs.
  for (size_t o = 0; o < index.outputUids.size() && o < graph.outputs.size(); ++o) {
    const uint32_t uid = index.outputUids[o];
    OutputEntry& output = outputs_[uid];
    output.format = graph.outputs[o].format;
    output.node = graph.outputs[o].nodeIndex + base;
    output.uid = uid;
    // Every imported output starts selected; the value 3 adds the program flag.
    output.flags = graph.outputs[o].flag != 0 ? 3 : 1;
  }
  // 2. Inputs, alongside the graph's default words.
  const uint8_t* defaults = graph.inputDefaults;
  for (const PackageInputEntry& in : index.inputs) {
    // A skipped input gets no entry and consumes no default words.
    if (in.type == kSkippedInputType) continue;
    InputEntry& input = inputs_[in.uid];
    input.type = in.type;
    input.uid = in.uid;
    input.index = -1;
    input.flags = 0;
    // The lookup uses the uid now in the index, which is the new one if the linker renumbered the
    // input.
    auto pinned = overrides_.find(in.uid);
    if (IsNumericInputType(in.type)) {
      const uint32_t n = InputComponentCount(in.type);
      bool allZero = true;
      for (uint32_t k = 0; k < n; ++k) {
        // The package index checked that the defaults lie inside the area.
        const uint32_t word = defaults != nullptr ? ReadLittleU32(defaults) : 0;
        // The defaults of all numeric inputs lie in one run, so the pointer moves on even for an
        // overridden input; otherwise the next input would read the wrong words.
        if (defaults != nullptr) defaults += 4;
        allZero = allZero && word == 0;
        input.values.push_back(word);
      }
      // Defaults that are all zero are dropped, since the defaults program stores only nonzero
      // words. They stay when an override exists, so that InputOverrideValues can still return
      // them.
      if (pinned == overrides_.end() && allZero) input.values.clear();
      if (pinned != overrides_.end() && !pinned->second.noValues) {
        input.values.clear();
        for (uint32_t k = 0; k < n; ++k) input.values.push_back(static_cast<uint32_t>(pinned->second.values[k]));
      }
    }
    if (pinned != overrides_.end()) input.flags |= kInputOverridden;
  }
  // 3. Nodes.
  const uint32_t maxSize = Setting(2);
  // A setting of 0 means no size limit. Otherwise the limit is compared as a logarithm, rounded
  // down: 1000 gives 9, so sizes are held to 512.
  const bool limited = maxSize != 0;
  const uint32_t limit = limited ? FloorLog2(maxSize) : 0;
  const uint32_t count = static_cast<uint32_t>(graph.nodes.size());
  // The table grows once, before decoding, so the node references and the pointer in the decode
  // context are not invalidated within the loop.
  nodes_.resize(nodes_.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    LinkedNode& node = nodes_[base + i];
    node = LinkedNode{};
    uint32_t header = 0;
    uint64_t offset = 0;
    if (!NodeHeaderAt(entry, graph.nodes[i], header, offset)) {
      messages_.Add(kSeverityRefusal, kMessageNodeRefused,
                    FormatLinkText(kTextNodeRefused, std::to_string(g) + " node " + std::to_string(i) + ": " +
                                                         kReasonNodeHeader));
      return false;
    }
    if (limited) {
      const uint32_t a = (header >> 8) & 15, b = (header >> 12) & 15;
      const uint32_t op = header & 0xFF;
      // Opcodes 32 and 33 keep their size and only cause a notice; the others have each size
      // nibble lowered on its own. With a limit of 9, nibbles 11 and 8 become 9 and 8.
      if (a > limit || b > limit) {
        if (op == 32 || op == 33) {
          messages_.Add(kSeverityNotice, kMessageOversizedBitmap, kTextOversizedBitmap);
        } else {
          header = (header & ~0xFF00u) | std::min(a, limit) << 8 | std::min(b, limit) << 12;
        }
      }
    }
    node.header = header;
    DecodeContext context;
    context.node = &node;
    context.dataBase = entry.Area().Data();
    context.dataSize = entry.Area().Size();
    context.writer = this;
    context.baseIndex = base;
    context.localIndex = i;
    context.graphNodeCount = count;
    context.index = &index;
    context.checkOnly = checkOnly;
    // A check needs only one scratch block, made at the first node and shared by the later ones.
    context.checkBlock = checkOnly ? (checkBlock_ ? checkBlock_ : (checkBlock_ = NewBlock())) : nullptr;
    if (!DecodeNodeRecord(context, offset)) {
      messages_.Add(kSeverityRefusal, kMessageNodeRefused,
                    FormatLinkText(kTextNodeRefused,
                                   std::to_string(g) + " node " + std::to_string(i) + ": " + context.failure));
      return false;
    }
  }
  return true;
}

// In mode 0 the listed outputs are dropped; in any other mode only the listed ones stay. Mode 0
// with an empty list returns early, so Serialise skips the reachability pass and keeps
// unreferenced nodes as well.
void LinkWriter::ApplySelection(uint32_t mode, const std::set<uint32_t>& uids) {
  if (mode == 0 && uids.empty()) return;
  for (auto& [uid, output] : outputs_) {
    const bool listed = uids.count(uid) != 0;
    if (mode == 0 ? listed : !listed) output.flags &= ~kOutputSelected;
  }
  selectionChanged_ = true;
}

// Appends a chain of nodes that merges the source channels, then where needed a range node and a
// level node, and registers the last of them as the output. The first usable source is the base,
// from which the added nodes take size, depth and program. Sources whose output is unknown count
// as absent.
void LinkWriter::AddComposedOutput(const ComposedOutput& r) {
  // 1. The sources.
  uint32_t src[4] = {0, 0, 0, 0};
  bool has[4] = {false, false, false, false};
  int base = -1;
  uint32_t mask = 0;
  std::set<uint32_t> sources;
  const bool ranged = r.channels.flag != 0;
  for (int k = 0; k < 4; ++k) {
    const OutputChannelSource& s = r.channels.sources[k];
    if (s.uid == 0) continue;
    auto output = outputs_.find(s.uid);
    if (output == outputs_.end() || output->second.node >= nodes_.size()) continue;
    src[k] = output->second.node;
    has[k] = true;
    if (base < 0) base = static_cast<int>(src[k]);
    // With ranges on, a channel whose start equals its end is a constant that the range pass
    // supplies, so its source need not be merged. It can still serve as the base.
    if (!ranged || s.start != s.end) {
      mask |= 1u << k;
      sources.insert(src[k]);
    }
  }
  // Without a usable source neither nodes nor an output are added.
  if (base < 0) return;
  // 2. What the added nodes take from the base.
  const uint32_t baseIndex = static_cast<uint32_t>(base);
  const uint32_t header = nodes_[baseIndex].header;
  OutputBlock* program = nodes_[baseIndex].program;
  // The two size nibbles change places: header bits 8 to 11 become the high half, so a header of
  // 0x9800 gives 0x89.
  const uint32_t sizeByte = ((header >> 8) & 15) << 4 | ((header >> 12) & 15);
  const uint32_t depth = (header >> 20) & 3;
  const uint32_t hasProgram = (header >> 16) & 1;
  uint32_t cur = baseIndex;
  // The base already enters the chain as its first operand.
  sources.erase(baseIndex);
  // The dependencies must name the same nodes as the references written into the block, because
  // reachability follows the dependencies alone. The new node's index is the table size minus one
  // after the call.
  auto append = [&](std::vector<uint32_t> dependencies) -> OutputBlock* {
    LinkedNode node;
    node.header = header;
    node.program = program;
    node.dependencies = std::move(dependencies);
    node.block = NewBlock();
    nodes_.push_back(std::move(node));
    return nodes_.back().block;
  };
  // 3. The merge chain.
  bool first = true;
  // One node per remaining source, lowest table index first, and at least one node even when the
  // base is the only source; that node then names the base twice.
  while (first || !sources.empty()) {
    first = false;
    const uint32_t next = sources.empty() ? baseIndex : *sources.begin();
    OutputBlock* b = append({cur, next});
    b->PutU8(7);
    b->PutU8(sizeByte);
    b->PutU8(hasProgram << 4 | depth << 2);
    b->PutU8(0);
    for (int k = 0; k < 4; ++k) {
      const uint32_t channel = std::min<uint32_t>(r.channels.sources[k].channel, 3);
      // Selectors 4 to 7 read the second operand and 0 to 3 the first. With channels 0 and 1 from
      // the base and channels 2 and 0 from another node, the bytes are 0, 1, 6, 4. Once the first
      // operand is an earlier merge, its channels are already in place and k itself is selected.
      if ((mask >> k & 1) != 0 && src[k] == next) {
        b->PutU8(channel + 4);
      } else if (cur == baseIndex) {
        b->PutU8(channel);
      } else {
        b->PutU8(static_cast<uint32_t>(k));
      }
    }
    b->PutRef32(kFixupNode, cur, 0);
    b->PutRef32(kFixupNode, next, 0);
    if (hasProgram) b->PutBlockRef(program);
    sources.erase(next);
    cur = static_cast<uint32_t>(nodes_.size() - 1);
  }
  // 4. The range pass.
  bool missing = false, unusual = false;
  for (int k = 0; k < 4; ++k) {
    missing = missing || !has[k];
    const OutputChannelSource& s = r.channels.sources[k];
    unusual = unusual || (has[k] && (s.start != 0.0f || s.end != 1.0f));
  }
  // A missing channel needs this pass even when ranges are off, because the merge filled it from
  // the base.
  if (missing || (ranged && unusual)) {
    float lo[4], hi[4], a[4], bb[4];
    uint32_t f2 = 0;
    for (int k = 0; k < 4; ++k) {
      const OutputChannelSource& s = r.channels.sources[k];
      lo[k] = 0, hi[k] = 1, a[k] = 0, bb[k] = 1;
      if (!has[k]) {
        bb[k] = 0;
      } else if (ranged) {
        // Equal ends give a constant, so 0.5 and 0.5 set both output bounds to 0.5. Reversed ends
        // are put in order and the output is flipped instead: start 0.8 and end 0.2 give input
        // bounds 0.2 and 0.8 with output bounds 1 and 0.
        if (s.start == s.end) {
          a[k] = bb[k] = s.start;
        } else if (s.end < s.start) {
          lo[k] = s.end, hi[k] = s.start, a[k] = 1, bb[k] = 0;
        } else {
          lo[k] = s.start, hi[k] = s.end;
        }
      }
      // The flag byte tells which optional arrays follow, so these tests and the writes below must
      // agree. The reversed example sets both bits, giving 10.
      if (a[k] != 0.0f) f2 |= 8;
      if (bb[k] != 1.0f) f2 |= 2;
    }
    OutputBlock* b = append({cur});
    b->PutU8(31);
    b->PutU8(sizeByte);
    b->PutU8(hasProgram << 4 | depth << 2);
    b->PutU8(f2);
    b->PutRef32(kFixupNode, cur, 0);
    if (hasProgram) b->PutBlockRef(program);
    for (float v : lo) b->PutF32(v);
    for (float v : hi) b->PutF32(v);
    if (f2 & 8) {
      for (float v : a) b->PutF32(v);
    }
    if (f2 & 2) {
      for (float v : bb) b->PutF32(v);
    }
    cur = static_cast<uint32_t>(nodes_.size() - 1);
  }
  // 5. The level node.
  if (r.level != 0) {
    OutputBlock* b = append({cur});
    b->PutU8(5);
    b->PutU8(sizeByte);
    b->PutU8(depth << 3 | 6);
    // Level 1 gives 5 << 2, which is 20, or 21 when a program follows.
    b->PutU8((static_cast<uint32_t>(r.level) | 4) << 2 | hasProgram);
    for (int i = 0; i < 4; ++i) b->PutU8(0);
    b->PutRef32(kFixupNode, cur, cur);
    if (hasProgram) b->PutBlockRef(program);
    cur = static_cast<uint32_t>(nodes_.size() - 1);
  }
  // 6. The output.
  if (outputs_.count(r.uid) == 0) {
    OutputEntry& output = outputs_[r.uid];
    // The parameter is held to four bits: format 2 with parameter 20 gives 47. A negative
    // parameter becomes a large unsigned value and so also ends as 15.
    output.format = static_cast<uint32_t>(r.format) << 4 | std::min<uint32_t>(static_cast<uint32_t>(r.parameter), 15);
    output.node = cur;
    output.uid = r.uid;
    output.flags = hasProgram ? 3 : 1;
  }
}

// Walks the dependencies with an explicit stack, so long chains do not deepen the call stack. The
// kept flag doubles as the visited mark, which ends the walk at shared nodes and cycles. Indices
// outside the table are skipped.
void LinkWriter::MarkReachable(uint32_t index) {
  std::vector<uint32_t> stack{index};
  while (!stack.empty()) {
    const uint32_t i = stack.back();
    stack.pop_back();
    if (i >= nodes_.size() || (nodes_[i].flags & kNodeKept) != 0) continue;
    nodes_[i].flags |= kNodeKept;
    for (auto d = nodes_[i].dependencies.rbegin(); d != nodes_[i].dependencies.rend(); ++d) stack.push_back(*d);
  }
}

// Returns false in every case, so a caller can report and fail in one statement.
bool LinkWriter::Overflow(const char* what) {
  messages_.Add(kSeverityRefusal, kMessageStreamOverflow, FormatLinkText(kTextStreamOverflow, what));
  return false;
}

// The order of the steps matters: merging and selection decide the numbering, the header needs the
// numbering, and references can be resolved only once every block has its place. The output vector
// is touched last, so a failure leaves it unchanged.
bool LinkWriter::Serialise(std::vector<uint8_t>& out) {
  // 1. Merging.
  std::vector<uint32_t> remap;
  const uint32_t mergeBits = Setting(1);
  BlockDeduplicator deduplicator(mergeBits);
  if (deduplicator.IsOn()) {
    deduplicator.Run(nodes_);
    remap = deduplicator.Remap();
  }
  const bool merged = !remap.empty();
  // 2. Outputs and reachability.
  uint32_t outputCount = 0;
  for (const auto& [uid, output] : outputs_) {
    if (!selectionChanged_ || (output.flags & kOutputSelected) != 0) ++outputCount;
  }
  if (outputCount > 0xFFFF) return Overflow(kReasonManyOutputs);
  if (selectionChanged_) {
    for (const auto& [uid, output] : outputs_) {
      if ((output.flags & kOutputSelected) == 0) continue;
      // An output may point at a node that was merged away, so the walk starts from the node that
      // replaced it.
      MarkReachable(merged && output.node < remap.size() ? remap[output.node] : output.node);
    }
  }
  // 3. The final numbering.
  std::vector<uint32_t> R;
  std::vector<bool> own(nodes_.size(), true);  // written under an index of its own
  const bool renumbered = merged || selectionChanged_;
  if (renumbered) {
    R = remap;
    R.resize(nodes_.size());
    uint32_t k = 0;
    for (uint32_t i = 0; i < nodes_.size(); ++i) {
      const bool reachable = !selectionChanged_ || (nodes_[i].flags & kNodeKept) != 0;

      // A node gets its own index if it is reachable and stands for itself in the merge map.
      own[i] = reachable && (!merged || R[i] == i);
      if (own[i]) {
        nodes_[i].flags |= kNodeKept;
        R[i] = k++;
      } else if (merged && R[i] != i) {
        // The map is rewritten in place, so an earlier target already holds its final index. A map
        // of 0, 1, 1, 3 becomes 0, 1, 1, 2: node 2 shares index 1 but is not written itself, which
        // is why ownership is tracked separately.
        R[i] = R[i] < i ? R[R[i]] : kNotKept;
      } else {
        R[i] = kNotKept;
      }
    }
  } else {
    for (LinkedNode& node : nodes_) node.flags |= kNodeKept;
  }
  auto kept = [&](uint32_t i) { return own[i]; };
  auto finalIndex = [&](uint32_t i) { return renumbered ? (i < R.size() ? R[i] : kNotKept) : i; };
  // Inputs: counts and value indices.
  uint32_t inputCount = 0;
  uint64_t running = 0;
  for (auto& [uid, input] : inputs_) {
    // Overridden inputs leave the stream's input table and get no value index.
    if (input.flags & kInputOverridden) continue;
    ++inputCount;
    if (uid == kReservedInputUid) {
      input.index = 0;
      continue;
    }
    // Value indices start at 16 and follow uid order. Inputs of 1, 3 and 2 components get 16, 17
    // and 20, and the reserved input has index 0 without using a slot.
    input.index = static_cast<int32_t>(std::min<uint64_t>(16 + running, 0x7FFFFFFF));
    running += InputComponentCount(input.type);
  }
  if (inputCount > 0xFFFF) return Overflow(kReasonManyInputs);
  // The three variable spaces follow the inputs directly. With 6 input slots and counts of 4 and
  // 2, the bases are 22, 26 and 28. The end may equal 0x10000, as the last index used is then
  // 0xFFFF.
  const uint64_t base3 = 16 + running, base4 = base3 + slotCount_[1], base5 = base4 + slotCount_[2];
  if (base5 + slotCount_[3] > 0x10000) return Overflow(kReasonValueIndices);
  // 4. The header up to the node table.
  OutputBlock F(Swap());
  // The target type takes bits 10 to 14: type 19 gives 0x4C81.
  F.PutU16((static_cast<uint32_t>(messages_.contextType) & 31) << 10 | 0x81);
  F.PutU16(outputCount);
  for (const auto& [uid, output] : outputs_) {
    // This filter must match the one behind the output count, which has already been written.
    if (selectionChanged_ && (output.flags & kOutputSelected) == 0) continue;
    F.PutU32(uid);
    F.PutU16(output.format & 0xFFFF);
    F.PutU8((output.flags & kOutputHasProgram) ? 0x80 : 0);
    F.PutU8(0);
    F.PutU32(finalIndex(output.node));
  }
  uint32_t nodeCount = 0;
  for (uint32_t i = 0; i < nodes_.size(); ++i) nodeCount += kept(i) ? 1 : 0;
  F.PutU32(nodeCount);
  // 5. The node table.
  uint64_t references = 0;
  for (uint32_t i = 0; i < nodes_.size(); ++i) {
    if (!kept(i)) continue;
    LinkedNode& node = nodes_[i];
    F.PutBlockRef(node.block);
    references += node.dependencies.size();
    if (node.flags & kNodeHasExtraInputs) {
      for (uint32_t d : node.dependencies) {
        if (d < nodes_.size() && nodes_[d].block != nullptr && nodes_[d].block->Length() > 0) {
          // Sets the top bit of the first byte of each node this one depends on, so 7 becomes
          // 0x87. It has to happen before the blocks are placed.
          nodes_[d].block->PatchU8(0, nodes_[d].block->Data()[0] | 0x80);
        }
      }
    }
  }
  // 6. The input-defaults program.
  OutputBlock* V = nullptr;
  if (!inputs_.empty()) {
    V = NewBlock();
    uint32_t at = 0;
    for (const auto& [uid, input] : inputs_) {
      if ((input.flags & kInputOverridden) || uid == kReservedInputUid) continue;
      const uint32_t n = InputComponentCount(input.type);
      if (!input.values.empty()) {
        for (uint32_t k = 0; k < n && k < input.values.size(); ++k) {
          // Zero components get no instructions.
          if (input.values[k] == 0) continue;
          Op32(*V, kOpPush32, input.values[k]);
          Op16(*V, kOpStore, 16 + at + k);
        }
      }
      // Advances for every listed input, with or without values, so that store targets match the
      // value indices assigned above.
      at += n;
    }
    V->PutU8(kOpEnd);
    if (V->Length() > kMaxValueProgramBytes) return Overflow(kReasonDefaultsProgram);
    F.PutBlockRef(V);
  } else {
    F.PutU32(0);
  }
  // 7. Counts.
  F.PutU32(static_cast<uint32_t>(std::min<uint64_t>(references, 0xFFFFFFFFu)));
  // At least one, so the logarithm is not taken of zero.
  const uint64_t slots = std::max<uint64_t>(1, slotCount_[1] + slotCount_[2] + slotCount_[3] + running);
  F.PutU8(CeilLog2(static_cast<uint32_t>(std::min<uint64_t>(slots, 0xFFFFFFFFu))));
  F.PutU8(0);
  F.PutU16(inputCount);
  // 8. The input table.
  for (const auto& [uid, input] : inputs_) {
    if (input.flags & kInputOverridden) continue;
    std::set<uint32_t> users;
    for (uint32_t user : input.users) {
      if (user >= nodes_.size()) continue;
      // Merged users can map to one final index, and the set then counts them once; users that
      // were not kept are left out.
      const uint32_t mapped = finalIndex(user);
      if (mapped != kNotKept) users.insert(mapped);
    }
    const uint32_t listed = static_cast<uint32_t>(std::min<size_t>(users.size(), kMaxListedUsers));
    // The type sits above a 12-bit count, so type 2 with 3 users gives 0x2003. A count of 4095
    // means the list is left out, which is why exactly 4095 users are not listed either.
    F.PutU16(input.type << 12 | listed);
    F.PutU16(static_cast<uint32_t>(input.index) & 0xFFFF);
    F.PutU32(uid);
    if (users.size() < kMaxListedUsers) {
      for (uint32_t user : users) F.PutU32(user);
    }
  }
  // 9. Placement and the block references.
  BlockPlacementMap placement;
  if (V != nullptr) PlaceBlock(F, *V, placement);
  for (uint32_t i = 0; i < nodes_.size(); ++i) {
    if (kept(i)) PlaceBlock(F, *nodes_[i].block, placement);
  }
  // Runs after all placements because a block may refer to one placed later.
  F.ResolveFixups(kFixupBlock, [&](const BlockFixup& f, uint32_t stored) {
    auto at = placement.find(f.TargetBlock());
    return at == placement.end() ? stored : at->second;
  });
  // 10. Value indices and node indices.
  bool unknownInput = false;
  // The stored word is a component number: component 2 of an input at index 17 becomes 19. An
  // overridden input still has index -1, so a remaining reference to it fails the link.
  F.ResolveFixups(kFixupInput, [&](const BlockFixup& f, uint32_t stored) {
    auto input = inputs_.find(static_cast<uint32_t>(f.target));
    // A component beyond the input's own (a program of a wider type over a
    // narrower input) would read its neighbour's slots or past the space.
    if (input == inputs_.end() || input->second.index < 0 ||
        (input->first != kReservedInputUid && stored >= std::max<uint32_t>(1, InputComponentCount(input->second.type)))) {
      unknownInput = true;
      return stored;
    }
    return static_cast<uint32_t>(input->second.index) + stored;
  });
  if (unknownInput) return Overflow(kReasonUnknownInput);
  const uint64_t bases[3] = {base3, base4, base5};
  for (uint32_t kind = kFixupSpace1; kind <= kFixupSpace3; ++kind) {
    F.ResolveFixups(kind, [&](const BlockFixup& f, uint32_t) {
      // The fixup target is a slot number within its space, so slot 2 over a base of 26 becomes
      // 28.
      return static_cast<uint32_t>(bases[kind - kFixupSpace1] + f.target);
    });
  }
  F.ResolveFixups(kFixupNode, [&](const BlockFixup& f, uint32_t) {
    return renumbered ? finalIndex(static_cast<uint32_t>(f.target)) : static_cast<uint32_t>(f.target);
  });
  // One test after all writes and fixups covers the whole stream.
  if (F.IsBad()) return Overflow(kReasonNodeFailed);
  // 11. The bytes.
  out.insert(out.end(), F.Contents().begin(), F.Contents().end());
  return true;
}

bool CheckPackageGraphs(const PackageEntry& entry, LinkMessageList& messages) {
  const std::map<uint32_t, InputValueOverride> none;
  const PackageIndex& index = entry.Index();
  for (uint32_t g = 0; g < index.graphs.size(); ++g) {
    const PackageGraphRecord& graph = index.graphs[g];
    for (size_t o = 0; o < graph.outputs.size(); ++o) {
      // The import only adds the base to this number, so its range has to be checked here.
      if (graph.outputs[o].nodeIndex >= graph.nodes.size()) {
        messages.Add(kSeverityRefusal, kMessageNodeRefused,
                     FormatLinkText(kTextNodeRefused, std::to_string(g) + " output " + std::to_string(o) + ": " +
                                                          kReasonOutputNode));
        return false;
      }
    }
    // A scratch writer per graph: its blocks go with it.
    LinkMessageList scratch;
    // Only the target type is carried over. Without settings the size limit is off, and refusals
    // are the only messages passed on.
    scratch.contextType = messages.contextType;
    LinkWriter writer(scratch, none);
    if (!writer.ImportPackageGraph(entry, g, true)) {
      for (const LinkMessage& message : scratch.messages) {
        if (message.severity == kSeverityRefusal) messages.Add(message.severity, message.code, message.text);
      }
      return false;
    }
  }
  return true;
}

}  // namespace orrery::linker
