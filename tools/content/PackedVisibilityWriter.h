// Writes the packed bit stream of baked visibility data (the compact form
// the player expands on load) from its contents: the visibility matrix, the
// object classes, the leaf-to-cell table, the user indices, the tree's
// bounds and node records. A fixture maker for tests, benchmarks and fuzz
// seeds, written from the stored format by inverting the reader; the player
// never bakes.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery::content {

struct PackedVisibilityNode {
  bool leaf = true;
  uint32_t value = 0;        // leaf: index into the leaf-to-cell table
  uint32_t firstChild = 0;   // inner: record indices
  uint32_t secondChild = 0;
  uint32_t kind = 0;         // inner: split axis 0, 1 or 2
  uint32_t splitWord = 0;    // inner: the explicit split value's bits
};

struct PackedVisibilityContent {
  uint32_t columns = 0;                 // visibility classes
  uint32_t rows = 0;                    // cells
  std::vector<uint8_t> matrix;          // rows x columns bits, bit c + r x columns
  std::vector<int32_t> objectClass;     // one per object, -1 = none
  std::vector<int32_t> leafCell;        // -1 = none
  std::vector<uint32_t> userIndex;      // one per object
  float boundsMin[3] = {0, 0, 0};
  float boundsMax[3] = {1, 1, 1};
  std::vector<PackedVisibilityNode> nodes;       // record 0 is the root
  std::vector<PackedVisibilityNode> extraNodes;  // read and not used
};

bool MatrixBit(const PackedVisibilityContent& content, uint32_t column, uint32_t row);
void SetMatrixBit(PackedVisibilityContent* content, uint32_t column, uint32_t row);

std::vector<uint8_t> WritePackedVisibilityStream(const PackedVisibilityContent& content);

// The bit writer the stream is made with: bits of each byte from bit 0, an
// n-bit value least significant bit first.
class PackedBitWriter {
 public:
  void Write(uint32_t value, uint32_t bits);
  std::vector<uint8_t> bytes;
  uint64_t bitCount = 0;
};

}  // namespace orrery::content
