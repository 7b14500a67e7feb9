// The procedural-material package builder: writes package containers (the
// images the package linker reads) from a description, for fixtures of the
// tests, the fuzz seeds and sample content. Little-endian, as packages are;
// the data area is split into fragments of the linker's fragment size.
//
// The data area is laid out as: the described leading bytes, then every value
// graph (each 4-aligned, or 2 past that when asked), then per index record and
// graph: its node records (each 4-aligned), its node table, its output table
// and its input defaults. The layout says where each landed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrery::content {

// One node of a value graph given as an expression tree: operands are node
// indices of the same graph (0xFFFF = none).
struct ValueGraphNodeDescription {
  uint32_t op = 0;
  uint32_t type = 0;
  uint32_t value[4] = {0, 0, 0, 0};  // constants (bit patterns), a slot or a uid, by op
  std::vector<uint32_t> operands;
};

struct ValueGraphDescription {
  std::vector<ValueGraphNodeDescription> nodes;
  // Start the graph two bytes past a 4-byte boundary of the area.
  bool startAtOddWord = false;
};

struct PackageGraphOutputDescription {
  uint32_t flag = 0;  // 0 or 1 (bit 16 of the first word)
  uint32_t format = 0;
  uint32_t nodeIndex = 0;
};

struct PackageGraphDescription {
  uint32_t key[2] = {0, 0xFFFFFFFFu};
  // Node records as their words (their meaning is the node re-encoding's).
  std::vector<std::vector<uint32_t>> nodeRecords;
  // One per output uid of the record.
  std::vector<PackageGraphOutputDescription> outputs;
  std::vector<uint32_t> inputDefaults;
};

struct PackageInputDescription {
  uint32_t typeWord = 0;
  uint32_t uid = 0;
};

struct PackageIndexDescription {
  std::vector<uint32_t> outputUids;
  std::vector<PackageInputDescription> inputs;
  // False: the entry declares no graph count and the record holds one graph
  // without key words.
  bool declareGraphs = true;
  std::vector<PackageGraphDescription> graphs;
};

// What goes into one chunk entry.
struct PackageChunkItem {
  uint32_t kind = 1;    // 1 fragment, 2 index record, any other: `bytes` as they are
  uint32_t number = 0;  // fragment number (kind 1) or index record number (kind 2)
  std::vector<uint8_t> bytes;
  uint32_t extraBits = 0;  // bits 8-31 of a kind-3 or other entry's second word
};

struct PackageChunkDescription {
  uint32_t method = 0;  // 0 raw, 1 compressed, others written raw under that method
  std::vector<PackageChunkItem> items;
};

struct PackageDescription {
  uint32_t version = 0x20000;
  uint32_t flags = 0;
  uint32_t flagWord = 0;                // flags bit 0
  int32_t signedWord = -1;              // flags bit 1
  std::vector<uint32_t> arrayWords;     // (flags >> 3) & 15 of them
  uint32_t countWord = 0;               // flags bit 6
  std::vector<uint32_t> countedWords;   // written after a non-zero count word
  std::vector<uint8_t> data;            // leading bytes of the data area
  std::vector<ValueGraphDescription> valueGraphs;
  std::vector<PackageIndexDescription> records;
  // Empty: one raw chunk holding every fragment, then every record.
  std::vector<PackageChunkDescription> chunks;
};

struct PackageGraphLayout {
  std::vector<uint32_t> nodeRecordOffsets;
  uint32_t nodeTableOffset = 0;
  uint32_t outputTableOffset = 0;
  uint32_t inputDefaultsOffset = 0;
};

struct PackageLayout {
  std::vector<uint8_t> area;                    // the whole data area
  std::vector<uint32_t> valueGraphOffsets;      // byte offsets in the area
  std::vector<std::vector<PackageGraphLayout>> graphs;  // per record, per graph
  std::vector<std::vector<uint8_t>> records;    // each index record's bytes
};

// Writes the container into `image`. False with `error` naming the place in
// the description for counts beyond their fields, a uid of 0, an unknown op
// or type, an operand beyond its graph, or a container beyond the readers'
// caps.
bool BuildMaterialPackage(const PackageDescription& description, std::vector<uint8_t>& image,
                          PackageLayout* layout, std::string& error);

// The value-graph words of one graph, for a graph placed at byte `areaOffset`
// of the data area (32-bit values are aligned in the area).
bool WriteValueGraphWords(const ValueGraphDescription& graph, uint32_t areaOffset, std::vector<uint16_t>& words,
                          std::string& error, const std::string& place);

// Lays out the leading bytes of a data area (PackageDescription::data) piece
// by piece, each 4-aligned, so that node records can name the offsets of
// their value graphs, key tables, bitmaps, segment lists, byte runs and
// pattern trees before the package is built.
class PackageDataWriter {
 public:
  uint32_t Words(const std::vector<uint32_t>& words);
  uint32_t Halves(const std::vector<uint32_t>& halves);
  uint32_t Bytes(const std::vector<uint8_t>& bytes);
  // A value graph; false with `error` for a graph the builder refuses.
  bool ValueGraph(const ValueGraphDescription& graph, uint32_t& offset, std::string& error);
  // A one-node graph holding the float constant `value`.
  uint32_t Constant(float value);
  std::vector<uint8_t> bytes;
};

// One record of a pattern tree. `children` name other records of the same
// tree by their index (-1: an empty slot, written as offset 0); two parents
// naming one index share it. `values` are the record's own words after its
// head word and before its child offsets; a leaf's `leafValues`, when
// given, are placed apart and their offset is written first.
struct PatternRecordDescription {
  uint32_t head = 0;
  std::vector<uint32_t> values;
  std::vector<int32_t> children;
  bool hasLeafValues = false;
  std::vector<uint32_t> leafValues;
};

// Writes the records of a tree into `data` and gives the offset of record
// `root` (the tree's root offset of a pattern node). False when a child
// names no record.
bool WritePatternTree(const std::vector<PatternRecordDescription>& records, uint32_t root, PackageDataWriter& data,
                      uint32_t& rootOffset, std::string& error);

// A node record's header word: opcode, the two log2 dimensions and the
// other fields as bits of their own.
inline uint32_t NodeHeaderWord(uint32_t opcode, uint32_t log2A, uint32_t log2B, uint32_t otherBits = 0) {
  return (opcode & 0xFF) | (log2A & 15) << 8 | (log2B & 15) << 12 | otherBits;
}

}  // namespace orrery::content
