/*
 * Builds a small synthetic material package in memory. Value programs, a constant and the optional
 * pattern tree go into one data writer first, which hands back the positions that the node records
 * store. The records form a chain in which a node reads only nodes pushed before it, so the order
 * of the pushes is part of the result. The finished graph, the output and input uids and the
 * writer's bytes are joined at the end.
 */
#include "content/SampleMaterials.h"

#include <cstring>
#include <string>

namespace orrery::content {

namespace {

uint32_t Bits(float value) {
  uint32_t word;
  std::memcpy(&word, &value, 4);
  return word;
}

}  // namespace

PackageDescription SampleMaterial(const SampleMaterialOptions& o) {
  PackageDataWriter data;
  std::string error;
  // The value program, the bitmap node and the input list further down name the same three uids,
  // so they are derived once here. A first uid of 200 gives 200, 201 and 202.
  const uint32_t amountUid = o.firstInputUid, imageUid = o.firstInputUid + 1, tintUid = o.firstInputUid + 2;
  // amount * 0.5 + (tint.x), a program over two inputs.
  ValueGraphDescription amount;
  ValueGraphNodeDescription in;
  in.op = 2;
  in.type = 4;
  in.value[0] = amountUid;
  ValueGraphNodeDescription half;
  half.op = 0;
  half.type = 4;
  // Seeds move the factor from 0.5 to 0.56 in steps of 0.01; seed 1 gives 0.51.
  half.value[0] = Bits(0.5f + 0.01f * static_cast<float>(o.seed % 7));
  ValueGraphNodeDescription product;
  product.op = 20;
  product.type = 4;
  product.operands = {0, 1};
  ValueGraphNodeDescription tint;
  tint.op = 2;
  tint.type = 7;
  tint.value[0] = tintUid;
  ValueGraphNodeDescription tintX;
  tintX.op = 16;
  tintX.type = 4;
  tintX.operands = {3};
  tintX.value[0] = 0;
  ValueGraphNodeDescription sum;
  sum.op = 18;
  sum.type = 4;
  sum.operands = {2, 4};
  // Operands are positions in this list: the product reads 0 and 1, the sum reads 2 and 4.
  // Reordering the list means renumbering them.
  amount.nodes = {in, half, product, tint, tintX, sum};
  uint32_t amountAt = 0;
  data.ValueGraph(amount, amountAt, error);
  const uint32_t constantAt = data.Constant(0.25f);

  PackageGraphDescription graph;
  const uint32_t s = o.log2Size;
  const float shade = 0.1f * static_cast<float>(o.seed % 10);
  graph.nodeRecords.push_back(
      {NodeHeaderWord(13, s, s, 1u << 24), Bits(shade), Bits(0.5f), Bits(0.75f), Bits(1.0f)});
  graph.nodeRecords.push_back({NodeHeaderWord(33, s, s), imageUid});
  uint32_t patternNode = 0xFFFFFFFF;
  if (o.patternTree) {
    // pair(repeat 3 of one shared leaf, leaf with an input slot).
    std::vector<PatternRecordDescription> tree(4);
    tree[0].head = 1 | 8;
    tree[0].children = {1, 3};
    tree[1].head = 2 | 8 | 3u << 8;
    tree[1].children = {2, 2, 2};
    tree[2].head = 0 | 8 | 1u << 6 | 4u << 8;
    tree[3].head = 0 | 8 | 2u << 6 | 0u << 8;
    uint32_t root = 0;
    WritePatternTree(tree, 0, data, root, error);
    patternNode = static_cast<uint32_t>(graph.nodeRecords.size());
    // x: one slot-table word; the slot reads node 0.
    graph.nodeRecords.push_back({NodeHeaderWord(9, s, s), 1u << 10, root, 0});
  }
  const uint32_t first = static_cast<uint32_t>(graph.nodeRecords.size());
  // Stops one short of the wanted count because a closing node follows. With 12 nodes and a
  // pattern tree, n runs from 3 to 10 and the closing node is 11.
  for (uint32_t n = first; n + 1 < o.nodes; ++n) {
    // Multiples of three skip back two nodes instead of one, so the graph is not a plain chain:
    // node 6 reads node 4, node 7 reads node 6.
    const uint32_t from = n - 1 - (n % 3 == 0 && n > 2 ? 1 : 0);
    if (n % 4 == 0) {
      graph.nodeRecords.push_back({NodeHeaderWord(5, s, s), 0, from});
    } else {
      graph.nodeRecords.push_back({NodeHeaderWord(21, s, s, 2u << 26 | 1u << 28), from,
                                   n % 2 ? amountAt : constantAt, Bits(0.125f * static_cast<float>(n))});
    }
  }
  const uint32_t last = static_cast<uint32_t>(graph.nodeRecords.size());
  graph.nodeRecords.push_back({NodeHeaderWord(5, s, s), 0, last - 1});
  graph.outputs = {{1, 1, last}, {0, 2, last - 1}, {0, 3, patternNode != 0xFFFFFFFF ? patternNode : 1}};
  graph.inputDefaults = {Bits(0.5f), Bits(1.0f), 0, 0, Bits(0.25f)};

  PackageIndexDescription record;
  record.outputUids = {o.firstOutputUid, o.firstOutputUid + 1, o.firstOutputUid + 2};
  record.inputs = {{0, amountUid}, {5, imageUid}, {3, tintUid}};
  record.graphs = {graph};
  PackageDescription description;
  description.records = {record};
  description.data = data.bytes;
  return description;
}

}  // namespace orrery::content
