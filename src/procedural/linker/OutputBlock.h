// Output blocks: the small growable byte buffers everything of the linked
// stream is first written into. A block knows the target's byte order,
// aligns its fields, and records every field whose final value is decided
// later as a fixup: {position, kind, target}. Blocks refer to blocks (kind 0);
// at serialisation equal blocks are merged, the blocks are laid out one
// after the other and the fixups resolved in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace orrery::linker {

class OutputBlock;

// Fixup kinds and what their targets are.
enum FixupKind : uint32_t {
  kFixupBlock = 0,      // an OutputBlock; resolved to its placement offset (32 bits)
  kFixupNode = 1,       // a node index; resolved to the node's final index (32 bits)
  kFixupInput = 2,      // an input uid; the input's value index plus the stored value (16 bits)
  kFixupSpace1 = 3,     // value slots of variable spaces 1 to 3: base plus target (16 bits)
  kFixupSpace2 = 4,
  kFixupSpace3 = 5,
  kFixupJump = 6,       // a jump opcode's position; landing minus target (16 bits)
};

// The target word holds a block's address for kind 0, so it is as wide as a
// pointer; every other kind keeps a 32-bit value in it.
struct BlockFixup {
  uint32_t position = 0;
  uint32_t kind = 0;
  uintptr_t target = 0;

  OutputBlock* TargetBlock() const { return reinterpret_cast<OutputBlock*>(target); }
  bool operator==(const BlockFixup& other) const {
    return position == other.position && kind == other.kind && target == other.target;
  }
};

class OutputBlock {
 public:
  // `swap`: the target is big-endian (context types 5 and 8). `capacity`
  // bounds the block's length; a write past it marks the block bad.
  explicit OutputBlock(bool swap, size_t capacity = kDefaultCapacity) : swap_(swap), capacity_(capacity) {}

  static constexpr size_t kDefaultCapacity = size_t{1} << 30;

  bool Swap() const { return swap_; }
  uint32_t Length() const { return static_cast<uint32_t>(contents_.size()); }
  const uint8_t* Data() const { return contents_.data(); }
  const std::vector<uint8_t>& Contents() const { return contents_; }
  const std::vector<BlockFixup>& Fixups() const { return fixups_; }
  std::vector<BlockFixup>& MutableFixups() { return fixups_; }
  // A short write happened: every later write was ignored.
  bool IsBad() const { return bad_; }

  void PutU8(uint32_t value);
  void PutU16(uint32_t value);
  void PutU32(uint32_t value);
  void PutI32(int32_t value) { PutU32(static_cast<uint32_t>(value)); }
  void PutF32(float value);
  void PutRawU16(uint32_t value);
  void PutRawF32(float value);
  void PutBytes(const void* bytes, size_t count);
  void Align(uint32_t n);
  // Record {length, kind, target}, align, write the placeholder unconverted.
  void PutRef32(uint32_t kind, uintptr_t target, uint32_t placeholder);
  void PutRef16(uint32_t kind, uintptr_t target, uint32_t placeholder);
  void PutBlockRef(const OutputBlock* block) { PutRef32(kFixupBlock, reinterpret_cast<uintptr_t>(block), 0); }
  // Records a fixup at an explicit position (the emitters that align
  // themselves before the field).
  void AddFixup(uint32_t position, uint32_t kind, uintptr_t target) { fixups_.push_back({position, kind, target}); }

  // Patches at a position; the length stays. 2- and 4-byte patches are in
  // target order. Positions past the end are ignored.
  bool ReadBack(uint32_t position, void* out, uint32_t count) const;
  uint32_t ReadU16(uint32_t position) const;  // target order
  uint32_t ReadU32(uint32_t position) const;  // target order
  void PatchU8(uint32_t position, uint32_t value);
  void PatchU16(uint32_t position, uint32_t value);
  void PatchU32(uint32_t position, uint32_t value);

  // Aligns to 4, then copies `other`'s bytes and fixups (positions moved by
  // where they land). `other` is unchanged.
  void Append(const OutputBlock& other);

  // Resolves every fixup of `kind`: the stored field (32 bits for kinds 0
  // and 1, else 16) is read back as its placeholder was written (unconverted),
  // `resolve` gives its new value, the field is overwritten in target order
  // and the entry removed. Entries of other kinds stay.
  void ResolveFixups(uint32_t kind, const std::function<uint32_t(const BlockFixup&, uint32_t stored)>& resolve);

  // Set by placement and deduplication.
  bool emitted = false;
  OutputBlock* canonical = nullptr;
  bool canonicalising = false;  // on the deduplicator's walk, not settled yet

 private:
  bool Reserve(size_t count);
  void PutOrdered16(uint32_t value);
  void PutOrdered32(uint32_t value);

  std::vector<uint8_t> contents_;
  std::vector<BlockFixup> fixups_;
  bool swap_;
  bool bad_ = false;
  size_t capacity_;
};

bool BlocksEqual(const OutputBlock& a, const OutputBlock& b);
uint32_t HashBlock(const OutputBlock& block);

// Where each block was laid out in a final stream.
using BlockPlacementMap = std::unordered_map<const OutputBlock*, uint32_t>;

// Lays `block` out in `final` once, before every block it refers to that
// was not placed yet (depth first, parent first), each aligned to 4. Walks
// with an explicit stack, in the order of the recursive definition.
void PlaceBlock(OutputBlock& final, OutputBlock& block, BlockPlacementMap& placement);

}  // namespace orrery::linker
