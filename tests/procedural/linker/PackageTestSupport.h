// Helpers of the package tests: bytes written by hand in package order, and
// builder packages made in one call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "content/MaterialPackageBuilder.h"
#include "procedural/linker/LinkMessages.h"

namespace orrery::linker::test {

// Little-endian words and halves appended by hand, independent of the
// builder.
struct HandBytes {
  std::vector<uint8_t> bytes;
  HandBytes& Word(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  HandBytes& Half(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  HandBytes& Text(const char* text) {
    for (const char* c = text; *c; ++c) bytes.push_back(static_cast<uint8_t>(*c));
    return *this;
  }
  size_t Size() const { return bytes.size(); }
  void SetWord(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

inline std::vector<uint8_t> BuildOrFail(const content::PackageDescription& description,
                                        content::PackageLayout* layout = nullptr) {
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_TRUE(content::BuildMaterialPackage(description, image, layout, error)) << error;
  return image;
}

inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

// One record with one output and one graph of one node, small enough to go
// anywhere.
inline content::PackageIndexDescription SmallRecord(uint32_t uid) {
  content::PackageIndexDescription record;
  record.outputUids = {uid};
  content::PackageGraphDescription graph;
  graph.nodeRecords = {{0x11, 0x22}};
  graph.outputs = {{0, 7, 0}};
  record.graphs = {graph};
  return record;
}

}  // namespace orrery::linker::test
