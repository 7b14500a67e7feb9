// A container written here byte by byte from the stored format as
// docs/baked-visibility-data.md gives it, not by the reader's code or the
// content tool's generator: a level of two tiles reached from three slots
// through the remap table, with fine and coarse cells, internal, external
// and open portals, a split leaf, object lists, gates, plain rows with
// object and coarse bits in one tile and compressed rows with a mask stream
// and a moving-object grid in the other.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orrery::visibility_test {

struct HandBuiltContainer {
  std::vector<uint8_t> bytes;
  // Absolute byte positions of named fields, for the tests that change one.
  std::map<std::string, uint32_t> at;
  uint32_t Word(const std::string& name) const;
  void SetWord(const std::string& name, uint32_t value);
};

HandBuiltContainer MakeTwoTileContainer();

// Every 32-bit word of the first `count` bytes swapped: the other byte order.
std::vector<uint8_t> SwapWords(std::vector<uint8_t> bytes);

// A heap copy at a 16-byte boundary, as the block holds it, for the in-place
// checks.
struct AlignedCopy {
  explicit AlignedCopy(const std::vector<uint8_t>& bytes, size_t misalign = 0);
  ~AlignedCopy();
  AlignedCopy(const AlignedCopy&) = delete;
  AlignedCopy& operator=(const AlignedCopy&) = delete;
  uint8_t* data = nullptr;
  void* raw = nullptr;
};

}  // namespace orrery::visibility_test
