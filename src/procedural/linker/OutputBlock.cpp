/*
 * Builds parts of the linked stream as byte buffers with a capacity, a byte order chosen by swap_
 * and a list of fixups, fields whose values are known later. A write that does not fit marks its
 * block bad, after which appending writes do nothing. PlaceBlock copies a block and those it
 * refers to into one final block, Append shifts their fixups to match, and ResolveFixups patches
 * in the values.
 */
#include "procedural/linker/OutputBlock.h"

#include <cstring>

namespace orrery::linker {

bool OutputBlock::Reserve(size_t count) {
  if (bad_) return false;
  // Subtracting from the capacity cannot wrap, unlike adding count to the size. With capacity 10
  // and count 4, a block holding 6 bytes passes and one holding 7 fails.
  if (count > capacity_ || contents_.size() > capacity_ - count) {
    bad_ = true;
    return false;
  }
  return true;
}

void OutputBlock::PutOrdered16(uint32_t value) {
  if (!Reserve(2)) return;
  const uint8_t lo = static_cast<uint8_t>(value), hi = static_cast<uint8_t>(value >> 8);
  if (swap_) {
    contents_.push_back(hi);
    contents_.push_back(lo);
  } else {
    contents_.push_back(lo);
    contents_.push_back(hi);
  }
}

void OutputBlock::PutOrdered32(uint32_t value) {
  if (!Reserve(4)) return;
  for (int i = 0; i < 4; ++i) {
    // 0x11223344 goes out as 11 22 33 44 when swap_ is set, as 44 33 22 11 otherwise.
    const int shift = swap_ ? 8 * (3 - i) : 8 * i;
    contents_.push_back(static_cast<uint8_t>(value >> shift));
  }
}

void OutputBlock::PutU8(uint32_t value) {
  if (!Reserve(1)) return;
  contents_.push_back(static_cast<uint8_t>(value));
}

// Pads with zeros. The loop has to test bad_ because a refused PutU8 adds nothing, and the size
// would never reach a multiple of n.
void OutputBlock::Align(uint32_t n) {
  if (n == 0) return;
  while (!bad_ && contents_.size() % n != 0) PutU8(0);
}

void OutputBlock::PutU16(uint32_t value) {
  Align(2);
  PutOrdered16(value);
}

void OutputBlock::PutU32(uint32_t value) {
  Align(4);
  PutOrdered32(value);
}

void OutputBlock::PutF32(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  PutU32(bits);
}

void OutputBlock::PutRawU16(uint32_t value) { PutOrdered16(value); }

void OutputBlock::PutRawF32(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  PutOrdered32(bits);
}

void OutputBlock::PutBytes(const void* bytes, size_t count) {
  if (count == 0 || !Reserve(count)) return;
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  contents_.insert(contents_.end(), from, from + count);
}

void OutputBlock::PutRef32(uint32_t kind, uintptr_t target, uint32_t placeholder) {
  if (bad_) return;
  fixups_.push_back({Length(), kind, target});
  Align(4);
  PutBytes(&placeholder, 4);
}

void OutputBlock::PutRef16(uint32_t kind, uintptr_t target, uint32_t placeholder) {
  if (bad_) return;
  fixups_.push_back({Length(), kind, target});
  Align(2);
  const uint16_t half = static_cast<uint16_t>(placeholder);
  PutBytes(&half, 2);
}

bool OutputBlock::ReadBack(uint32_t position, void* out, uint32_t count) const {
  if (position > contents_.size() || count > contents_.size() - position) return false;
  std::memcpy(out, contents_.data() + position, count);
  return true;
}

uint32_t OutputBlock::ReadU16(uint32_t position) const {
  uint8_t b[2] = {0, 0};
  if (!ReadBack(position, b, 2)) return 0;
  return swap_ ? (b[0] << 8 | b[1]) : (b[1] << 8 | b[0]);
}

uint32_t OutputBlock::ReadU32(uint32_t position) const {
  uint8_t b[4] = {0, 0, 0, 0};
  if (!ReadBack(position, b, 4)) return 0;
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(b[i]) << (swap_ ? 8 * (3 - i) : 8 * i);
  return value;
}

void OutputBlock::PatchU8(uint32_t position, uint32_t value) {
  if (position < contents_.size()) contents_[position] = static_cast<uint8_t>(value);
}

void OutputBlock::PatchU16(uint32_t position, uint32_t value) {
  // A patch that would cross the end is dropped without marking the block bad.
  if (position > contents_.size() || contents_.size() - position < 2) return;
  const uint8_t lo = static_cast<uint8_t>(value), hi = static_cast<uint8_t>(value >> 8);
  contents_[position] = swap_ ? hi : lo;
  contents_[position + 1] = swap_ ? lo : hi;
}

void OutputBlock::PatchU32(uint32_t position, uint32_t value) {
  if (position > contents_.size() || contents_.size() - position < 4) return;
  for (int i = 0; i < 4; ++i) {
    contents_[position + i] = static_cast<uint8_t>(value >> (swap_ ? 8 * (3 - i) : 8 * i));
  }
}

void OutputBlock::Append(const OutputBlock& other) {
  // Padding comes before base is taken, so base is where the copied bytes start: at length 5 base
  // becomes 8, and a fixup at 12 moves to 20.
  Align(4);
  if (bad_ || !Reserve(other.contents_.size())) return;
  const uint32_t base = Length();
  for (const BlockFixup& fixup : other.fixups_) {
    fixups_.push_back({base + fixup.position, fixup.kind, fixup.target});
  }
  contents_.insert(contents_.end(), other.contents_.begin(), other.contents_.end());
}

void OutputBlock::ResolveFixups(uint32_t kind,
                                const std::function<uint32_t(const BlockFixup&, uint32_t stored)>& resolve) {
  const bool wide = kind == kFixupBlock || kind == kFixupNode;
  size_t kept = 0;
  for (size_t i = 0; i < fixups_.size(); ++i) {
    const BlockFixup fixup = fixups_[i];
    if (fixup.kind != kind) {
      // Fixups of other kinds slide down in their order; kept never passes i, so no unread entry
      // is overwritten.
      fixups_[kept++] = fixup;
      continue;
    }
    // The stored field is read the way placeholders are written, unconverted:
    // a big-endian target's component placeholder c is c, not c << 8.
    uint32_t stored = 0;
    if (wide) {
      ReadBack(fixup.position, &stored, 4);
    } else {
      uint16_t half = 0;
      ReadBack(fixup.position, &half, 2);
      stored = half;
    }
    const uint32_t value = resolve(fixup, stored);
    if (wide) {
      PatchU32(fixup.position, value);
    } else {
      PatchU16(fixup.position, value);
    }
  }
  fixups_.resize(kept);
}

bool BlocksEqual(const OutputBlock& a, const OutputBlock& b) {
  return a.Fixups() == b.Fixups() && a.Contents() == b.Contents();
}

namespace {
// The seed feeds into each step, so order counts, and a leading zero still changes the result:
// Combine(0, 0) is 0x9E3779B9.
uint32_t Combine(uint32_t seed, uint32_t value) { return seed ^ (value + 0x9E3779B9u + (seed << 6) + (seed >> 2)); }
}  // namespace

// Bytes enter sign-extended, 0x80 as 0xFFFFFF80, and targets are cut to 32 bits. Different blocks
// can share a hash, so a match still needs BlocksEqual.
uint32_t HashBlock(const OutputBlock& block) {
  uint32_t bytes = 0;
  for (uint8_t byte : block.Contents()) {
    bytes = Combine(bytes, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte))));
  }
  uint32_t fix = 0;
  for (const BlockFixup& fixup : block.Fixups()) {
    const uint32_t own = Combine(Combine(Combine(0, fixup.position), static_cast<uint32_t>(fixup.target)), fixup.kind);
    fix = Combine(fix, own);
  }
  return Combine(Combine(0, bytes), fix);
}

// Walks depth first with its own stack, so a long chain of blocks cannot exhaust the call stack. A
// root referring to A and then B, with A referring to C, is laid out root, A, C, B.
void PlaceBlock(OutputBlock& final, OutputBlock& root, BlockPlacementMap& placement) {
  struct Frame {
    OutputBlock* block;
    size_t next;
  };
  auto emit = [&](OutputBlock& block) {
    // Aligned before the position is recorded, so that it equals the base Append will use.
    final.Align(4);
    placement[&block] = final.Length();
    final.Append(block);
    block.emitted = true;
  };
  if (root.emitted) return;
  emit(root);
  std::vector<Frame> stack{{&root, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const std::vector<BlockFixup>& fixups = frame.block->Fixups();
    while (frame.next < fixups.size() && fixups[frame.next].kind != kFixupBlock) ++frame.next;
    if (frame.next == fixups.size()) {
      stack.pop_back();
      continue;
    }
    // next advances before the push below, which may move the frames and leave this reference
    // dangling.
    OutputBlock* target = fixups[frame.next++].TargetBlock();
    // A block is marked emitted before its own references are followed, so shared blocks are
    // placed once and cycles end.
    if (target == nullptr || target->emitted) continue;
    emit(*target);
    stack.push_back({target, 0});
  }
}

}  // namespace orrery::linker
