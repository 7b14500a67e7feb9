// The stand-in's reading of a linked stream: the header, the output, node
// and input tables and every node block, checked whole before a handle is
// made of it. Every table entry, block offset, node reference, value-slot
// reference and value program (measured, then checked by the value
// machine) is tested; a stream failing any test is refused with a reason.
// The stream must be little-endian (the byte order of this machine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orrery::generator {

// How a node's image is made (docs/procedural-generator.md).
enum class NodeKernel : uint8_t {
  kUniform,       // opcodes 12, 13
  kMerge,         // opcode 7
  kLevels,        // opcodes 30, 31
  kBlend,         // opcodes 2, 3
  kPass,          // opcode 5 as a composed output's level node
  kBitmapPixels,  // opcodes 32, 33 with pixels in the stream
  kBitmapInput,   // opcodes 32, 33 reading an image input
  kBitmapNone,    // opcodes 32, 33 without a bitmap: all zero
  kPattern,       // every node whose image is ours to choose
};

// A value program inside the stream.
struct StreamProgram {
  uint32_t offset = 0;
  uint32_t size = 0;  // 0: none
};

// One parameter as read: absent, constants, a program, four colour bytes or
// a node input (an index into the node's dependencies).
struct StreamParam {
  uint8_t mode = 0;  // 0 absent, 1 constants, 2 program, 3 bytes, 4 node input
  uint8_t lanes = 0;
  float constants[4] = {0, 0, 0, 0};
  StreamProgram program;
  uint32_t dependency = 0;
};

struct StreamNode {
  uint32_t offset = 0;
  uint8_t opcode = 0;  // without the marking bit 7
  uint8_t f1 = 0, f2 = 0;
  uint32_t width = 1, height = 1;
  bool colour = false;
  bool wide = false;  // 16 bits per channel
  NodeKernel kernel = NodeKernel::kPattern;
  std::vector<uint32_t> dependencies;  // node indices, each below this node's
  StreamProgram nodeProgram;
  // Parameters in reading order. kUniform: [colour]. kLevels: [low, high,
  // exponent, out-low, out-high]. kBlend: [opacity]. Others: as read.
  std::vector<StreamParam> params;
  uint8_t channels[4] = {0, 1, 2, 3};  // kMerge
  uint8_t blendMode = 0;               // kBlend
  uint32_t pixelsAt = 0;               // kBitmapPixels
  uint32_t imageInput = 0;             // kBitmapInput: index in the input table
};

struct StreamInput {
  uint32_t type = 0;
  uint32_t valueIndex = 0;
  uint32_t uid = 0;
  uint32_t components = 0;  // value slots it owns
  std::vector<uint32_t> users;
};

struct StreamOutput {
  uint32_t uid = 0;
  uint32_t formatWord = 0;
  uint32_t node = 0;
};

struct LinkedStream {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  std::vector<StreamOutput> outputs;
  std::vector<StreamNode> nodes;
  std::vector<StreamInput> inputs;
  StreamProgram defaults;
  uint32_t spaceSize = 16;  // value slots
};

// Components a stream input type owns in the value space.
uint32_t StreamInputComponents(uint32_t type);

// `maxSideLog2`: the largest node side accepted (log2).
bool ReadLinkedStream(const uint8_t* bytes, size_t size, LinkedStream& stream, std::string& reason,
                      uint32_t maxSideLog2);

}  // namespace orrery::generator
