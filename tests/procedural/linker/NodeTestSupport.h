// Helpers of the node re-encoding tests: a data area laid out by hand, the
// expected contents of a block written field by field with the block's own
// alignment rules, and the comparison of a written block with it (block
// references named by the position of their block in the recording
// writer's list).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "procedural/linker/OutputBlock.h"
#include "procedural/linker/ValueTestSupport.h"

namespace orrery::linker::test {

// A data area with bytes placed at chosen offsets.
struct HandArea {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4096, 0);
  HandArea& Words(uint32_t at, std::vector<uint32_t> words) {
    for (uint32_t w : words) {
      Grow(at + 4);
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(w >> (8 * i));
      at += 4;
    }
    return *this;
  }
  HandArea& Halves(uint32_t at, std::vector<uint32_t> halves) {
    for (uint32_t h : halves) {
      Grow(at + 2);
      bytes[at] = static_cast<uint8_t>(h);
      bytes[at + 1] = static_cast<uint8_t>(h >> 8);
      at += 2;
    }
    return *this;
  }
  HandArea& Raw(uint32_t at, std::vector<uint8_t> raw) {
    Grow(at + static_cast<uint32_t>(raw.size()));
    std::memcpy(bytes.data() + at, raw.data(), raw.size());
    return *this;
  }
  void Grow(uint32_t size) {
    if (bytes.size() < size) bytes.resize(size, 0);
  }
};

// The expected contents of a block.
struct Expect {
  struct Fix {
    uint32_t position, kind;
    uint64_t target;  // kind 0: position of the block in the writer's list
    bool operator==(const Fix& o) const { return position == o.position && kind == o.kind && target == o.target; }
  };
  bool swap = false;
  std::vector<uint8_t> bytes;
  std::vector<Fix> fixups;

  Expect() = default;
  explicit Expect(bool bigEndian) : swap(bigEndian) {}
  void Pad(uint32_t n) {
    while (bytes.size() % n != 0) bytes.push_back(0);
  }
  void Ordered(uint32_t v, int width) {
    for (int i = 0; i < width; ++i) {
      const int shift = swap ? 8 * (width - 1 - i) : 8 * i;
      bytes.push_back(static_cast<uint8_t>(v >> shift));
    }
  }
  Expect& Head(uint32_t op, uint32_t size, uint32_t f1, uint32_t f2) {
    return U8(op).U8(size).U8(f1).U8(f2);
  }
  Expect& U8(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Expect& U16(uint32_t v) {
    Pad(2);
    Ordered(v, 2);
    return *this;
  }
  Expect& U32(uint32_t v) {
    Pad(4);
    Ordered(v, 4);
    return *this;
  }
  Expect& F32(float v) { return U32(Bits(v)); }
  Expect& RawU16(uint32_t v) {
    Ordered(v, 2);
    return *this;
  }
  Expect& RawF32(float v) {
    Ordered(Bits(v), 4);
    return *this;
  }
  Expect& Ref32(uint32_t kind, uint64_t target, uint32_t placeholder = 0) {
    fixups.push_back({static_cast<uint32_t>(bytes.size()), kind, target});
    Pad(4);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(placeholder >> (8 * i)));
    return *this;
  }
  Expect& Ref16(uint32_t kind, uint64_t target, uint32_t placeholder = 0) {
    fixups.push_back({static_cast<uint32_t>(bytes.size()), kind, target});
    Pad(2);
    bytes.push_back(static_cast<uint8_t>(placeholder));
    bytes.push_back(static_cast<uint8_t>(placeholder >> 8));
    return *this;
  }
  Expect& Node(uint32_t index) { return Ref32(kFixupNode, index); }
  Expect& Block(uint32_t k) { return Ref32(kFixupBlock, k); }
  // A parameter reference as node records write it.
  Expect& Input(uint32_t uid) {
    if (swap) return U16(0).Ref16(kFixupInput, uid);
    return Ref32(kFixupInput, uid);
  }
  Expect& Then(const Expect& other) {
    bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
    return *this;
  }
};

// The fixups of `block` with kind-0 targets named by their position in
// `writer`'s list (or 9999 when the block is not the writer's).
inline std::vector<Expect::Fix> NamedFixups(const OutputBlock& block, const RecordingWriter& writer) {
  std::vector<Expect::Fix> named;
  for (const BlockFixup& f : block.Fixups()) {
    uint64_t target = f.target;
    if (f.kind == kFixupBlock) {
      target = 9999;
      for (size_t k = 0; k < writer.blocks.size(); ++k) {
        if (reinterpret_cast<uintptr_t>(writer.blocks[k].get()) == f.target) target = k;
      }
    }
    named.push_back({f.position, f.kind, target});
  }
  return named;
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
    text += ' ';
  }
  return text;
}

inline std::string DescribeFixups(const std::vector<Expect::Fix>& fixups) {
  std::string text;
  for (const Expect::Fix& f : fixups) {
    text += "{" + std::to_string(f.position) + "," + std::to_string(f.kind) + "," + std::to_string(f.target) + "} ";
  }
  return text;
}

inline void ExpectBlock(const OutputBlock& block, const RecordingWriter& writer, const Expect& expected,
                        const std::string& what) {
  EXPECT_EQ(Hex(block.Contents()), Hex(expected.bytes)) << what;
  EXPECT_EQ(DescribeFixups(NamedFixups(block, writer)), DescribeFixups(expected.fixups)) << what;
}

}  // namespace orrery::linker::test
