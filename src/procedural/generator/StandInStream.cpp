#include "procedural/generator/StandInStream.h"

#include <algorithm>
#include <cstring>

#include "procedural/generator/GeneratorConstants.h"
#include "procedural/generator/GeneratorNames.h"
#include "procedural/generator/ValueMachine.h"

namespace orrery::generator {

uint32_t StreamInputComponents(uint32_t type) {
  switch (type) {
    case 0: case 4: return 1;
    case 1: case 5: case 6: case 7: case 8: return 2;
    case 2: case 9: return 3;
    case 3: case 10: return 4;
    default: return 0;
  }
}

namespace {

constexpr uint32_t kReservedInputUid = 0x80000000u;

class StreamReader {
 public:
  StreamReader(const uint8_t* bytes, size_t size, LinkedStream& stream, std::string& reason, uint32_t maxSideLog2)
      : bytes_(bytes), size_(size), stream_(stream), reason_(reason), maxSideLog2_(maxSideLog2) {}

  bool Read();

 private:
  bool Fail(const std::string& why) {
    if (reason_.empty()) reason_ = why;
    return false;
  }
  bool Has(size_t at, size_t n) const { return at <= size_ && n <= size_ - at; }
  bool U8(size_t& at, uint32_t& value) {
    if (!Has(at, 1)) return Fail(kStreamPastEnd);
    value = bytes_[at++];
    return true;
  }
  bool U16(size_t& at, uint32_t& value) {
    at = (at + 1) & ~size_t{1};
    if (!Has(at, 2)) return Fail(kStreamPastEnd);
    value = static_cast<uint32_t>(bytes_[at] | bytes_[at + 1] << 8);
    at += 2;
    return true;
  }
  bool U32(size_t& at, uint32_t& value) {
    at = (at + 3) & ~size_t{3};
    if (!Has(at, 4)) return Fail(kStreamPastEnd);
    const uint8_t* p = bytes_ + at;
    value = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    at += 4;
    return true;
  }
  bool F32(size_t& at, float& value) {
    uint32_t word = 0;
    if (!U32(at, word)) return false;
    std::memcpy(&value, &word, 4);
    return true;
  }
  bool Skip(size_t& at, size_t n) {
    if (!Has(at, n)) return Fail(kStreamPastEnd);
    at += n;
    return true;
  }
  // A block reference: 4-aligned, inside the blocks.
  bool BlockRef(size_t& at, uint32_t& offset) {
    if (!U32(at, offset)) return false;
    if (offset % 4 != 0 || offset < blocksStart_ || offset >= size_) return Fail(kStreamBadBlock);
    return true;
  }
  // A reference to a table or segment-list block, which may be empty and
  // then laid out at the stream's end; its contents are not read.
  bool TableRef(size_t& at, uint32_t& offset) {
    if (!U32(at, offset)) return false;
    if (offset % 4 != 0 || offset < blocksStart_ || offset > size_) return Fail(kStreamBadBlock);
    return true;
  }
  bool ProgramAt(uint32_t offset, StreamProgram& program) {
    size_t length = 0;
    if (!MeasureValueProgram(bytes_ + offset, size_ - offset, length)) return Fail(kStreamProgramUnended);
    uint32_t results = 0;
    std::string why;
    if (!CheckValueProgram(bytes_ + offset, length, stream_.spaceSize, results, why)) {
      return Fail(kStreamProgramRefused + why);
    }
    program.offset = offset;
    program.size = static_cast<uint32_t>(length);
    return true;
  }
  bool Program(size_t& at, StreamProgram& program) {
    uint32_t offset = 0;
    return BlockRef(at, offset) && ProgramAt(offset, program);
  }
  bool Input(size_t& at, StreamNode& node, uint32_t index) {
    uint32_t target = 0;
    if (!U32(at, target)) return false;
    if (target >= index) return Fail(kStreamInputNotEarlier);
    node.dependencies.push_back(target);
    return true;
  }
  bool Halves(size_t& at) { return Skip(at, 8); }
  // A parameter of `mode` (low two bits): `bytesAllowed` reads mode 3 as
  // four colour bytes, `inputAllowed` as a node input; otherwise mode 3
  // carries nothing.
  bool Param(size_t& at, uint32_t mode, uint32_t lanes, bool bytesAllowed, bool inputAllowed, StreamNode& node,
             uint32_t index) {
    StreamParam param;
    param.lanes = static_cast<uint8_t>(lanes);
    switch (mode & 3) {
      case 1:
        param.mode = 1;
        for (uint32_t k = 0; k < lanes; ++k) {
          if (!F32(at, param.constants[k])) return false;
        }
        break;
      case 2:
        param.mode = 2;
        if (!Program(at, param.program)) return false;
        break;
      case 3:
        if (bytesAllowed) {
          param.mode = 3;
          for (uint32_t k = 0; k < 4; ++k) {
            uint32_t byte = 0;
            if (!U8(at, byte)) return false;
            param.constants[k] = static_cast<float>(byte) / 255.0f;
          }
        } else if (inputAllowed) {
          param.mode = 4;
          param.dependency = static_cast<uint32_t>(node.dependencies.size());
          if (!Input(at, node, index)) return false;
        }
        break;
      default:
        break;
    }
    node.params.push_back(param);
    return true;
  }
  // The low and high fields of a levels node: a flag says a word follows
  // (a program, or four colour bytes when it names no program); without it,
  // constants.
  bool RangeField(size_t& at, bool word, StreamNode& node) {
    StreamParam param;
    param.lanes = node.colour ? 4 : 1;
    if (!word) {
      param.mode = 1;
      for (uint32_t k = 0; k < param.lanes; ++k) {
        if (!F32(at, param.constants[k])) return false;
      }
    } else {
      const size_t start = at;
      uint32_t offset = 0;
      if (!U32(at, offset)) return false;
      std::string kept = reason_;
      if (offset % 4 == 0 && offset >= blocksStart_ && offset < size_ && ProgramAt(offset, param.program)) {
        param.mode = 2;
      } else if (node.colour) {
        reason_ = kept;
        param.mode = 3;
        for (uint32_t k = 0; k < 4; ++k) param.constants[k] = static_cast<float>(bytes_[start + k]) / 255.0f;
      } else {
        return Fail(kStreamBadBlock);
      }
    }
    node.params.push_back(param);
    return true;
  }
  bool Side(uint32_t log2, uint32_t& side) {
    if (log2 > maxSideLog2_) return Fail(kStreamNodeTooLarge);
    side = 1u << log2;
    return true;
  }
  bool Node(uint32_t index, uint32_t offset, StreamNode& node);
  bool ValueIndex(uint32_t value) {
    if (value >= stream_.spaceSize) return Fail(kStreamValueOutside);
    return true;
  }

  const uint8_t* bytes_;
  size_t size_;
  LinkedStream& stream_;
  std::string& reason_;
  size_t blocksStart_ = 0;
  uint32_t maxSideLog2_;
};

bool StreamReader::Node(uint32_t index, uint32_t offset, StreamNode& node) {
  size_t at = offset;
  uint32_t opByte = 0, sizeByte = 0, f1 = 0, f2 = 0;
  if (!U8(at, opByte) || !U8(at, sizeByte) || !U8(at, f1) || !U8(at, f2)) return false;
  node.offset = offset;
  node.opcode = static_cast<uint8_t>(opByte & 0x7F);
  node.f1 = static_cast<uint8_t>(f1);
  node.f2 = static_cast<uint8_t>(f2);
  node.colour = (node.opcode & 1) != 0;
  if (!Side(sizeByte >> 4, node.width) || !Side(sizeByte & 15, node.height)) return false;
  const uint32_t lanes = node.colour ? 4 : 1;
  uint32_t depth = 0;
  switch (node.opcode) {
    case 12:
    case 13:
      node.kernel = NodeKernel::kUniform;
      depth = (f1 >> 3) & 3;
      if ((f2 & 0x80) && !Program(at, node.nodeProgram)) return false;
      if ((f1 & 4) && !Halves(at)) return false;
      if (!Param(at, f1 & 3, lanes, node.colour, false, node, index)) return false;
      break;
    case 7:
      node.kernel = NodeKernel::kMerge;
      node.colour = true;
      depth = (f1 >> 2) & 3;
      for (uint8_t& channel : node.channels) {
        uint32_t byte = 0;
        if (!U8(at, byte)) return false;
        channel = static_cast<uint8_t>(byte & 7);
      }
      if (!Input(at, node, index) || !Input(at, node, index)) return false;
      if ((f1 & 0x10) && !Program(at, node.nodeProgram)) return false;
      if ((f1 & 2) && !Halves(at)) return false;
      break;
    case 2:
    case 3: {
      node.kernel = NodeKernel::kBlend;
      depth = (f1 >> 2) & 3;
      node.blendMode = static_cast<uint8_t>((f2 >> 2) & 7);
      if (!Input(at, node, index) || !Input(at, node, index)) return false;
      if ((f1 & 0x10) && !Program(at, node.nodeProgram)) return false;
      if ((f1 & 1) && !Halves(at)) return false;
      if (!Param(at, f2 >> 6, 1, false, true, node, index)) return false;
      const uint32_t k = f2 & 3;
      uint32_t word = 0;
      if (k == 1 && !Halves(at)) return false;
      if (k == 2 && !BlockRef(at, word)) return false;
      if (k == 3 && (!U32(at, word) || !ValueIndex(word & 0xFFFF))) return false;
      break;
    }
    case 4:
    case 5: {
      depth = (f1 >> 3) & 3;
      uint32_t head = 0, unused = 0;
      if (!U8(at, head) || !U8(at, unused) || !U8(at, unused) || !U8(at, unused)) return false;
      const uint32_t u = head >> 5, o = head & 31, t = (f2 >> 2) & 7, s = (f2 >> 5) & 3;
      if (!Input(at, node, index)) return false;
      if ((f2 & 1) && !Program(at, node.nodeProgram)) return false;
      if ((f1 & 1) && !Halves(at)) return false;
      if (o == 30) {
        StreamParam param;
        param.mode = 2;
        param.lanes = 1;
        if (!Program(at, param.program)) return false;
        node.params.push_back(param);
      }
      if ((t == 1 || t == 2) && !Param(at, t, 4, false, false, node, index)) return false;
      if (t == 3) {
        StreamParam param;
        param.mode = 1;
        param.lanes = 2;
        if (!F32(at, param.constants[0]) || !F32(at, param.constants[1])) return false;
        node.params.push_back(param);
      }
      if ((u == 1 || u == 2) && !Param(at, u, 2, false, false, node, index)) return false;
      if (u >= 4 && !Skip(at, 4)) return false;
      if (!Param(at, s, lanes, node.colour, false, node, index)) return false;
      // The level node of a composed output: no operation, no parameter.
      node.kernel = (o == 0 && u == 0 && t >= 4 && s == 0) ? NodeKernel::kPass : NodeKernel::kPattern;
      break;
    }
    case 6:
      node.kernel = NodeKernel::kPattern;
      depth = (f1 >> 2) & 3;
      if (!Input(at, node, index)) return false;
      if ((f1 & 0x10) && !Program(at, node.nodeProgram)) return false;
      if ((f1 & 2) && !Halves(at)) return false;
      if (!Param(at, f2 >> 6, 4, false, false, node, index)) return false;
      if (!Param(at, (f2 >> 4) & 3, lanes, true, false, node, index)) return false;
      break;
    case 20:
    case 21:
      node.kernel = NodeKernel::kPattern;
      depth = f2 & 3;
      if (!Input(at, node, index)) return false;
      if ((f2 & 4) && !Program(at, node.nodeProgram)) return false;
      if ((f1 & 4) && !Halves(at)) return false;
      if (!Param(at, f1 & 3, 1, false, true, node, index)) return false;
      if (!Param(at, (f2 >> 3) & 3, 1, false, false, node, index)) return false;
      break;
    case 30:
    case 31:
      node.kernel = NodeKernel::kLevels;
      depth = (f1 >> 2) & 3;
      if (!Input(at, node, index)) return false;
      if ((f1 & 0x10) && !Program(at, node.nodeProgram)) return false;
      if ((f1 & 2) && !Halves(at)) return false;
      if (!RangeField(at, (f1 & 1) != 0, node) || !RangeField(at, (f2 & 0x80) != 0, node)) return false;
      if (!Param(at, (f2 >> 5) & 3, lanes, node.colour, false, node, index)) return false;
      if (!Param(at, (f2 >> 3) & 3, lanes, node.colour, false, node, index)) return false;
      if (!Param(at, (f2 >> 1) & 3, lanes, node.colour, false, node, index)) return false;
      break;
    case 32:
    case 33: {
      depth = (f2 >> 6) & 3;
      uint32_t word = 0;
      if (f1 & 8) {
        if (!U32(at, word) || !ValueIndex(word & 0xFFFF)) return false;
        node.kernel = NodeKernel::kBitmapNone;
        for (size_t i = 0; i < stream_.inputs.size(); ++i) {
          if (stream_.inputs[i].type == 5 && stream_.inputs[i].valueIndex == (word & 0xFFFF)) {
            node.kernel = NodeKernel::kBitmapInput;
            node.imageInput = static_cast<uint32_t>(i);
            break;
          }
        }
      } else {
        if (!U32(at, word)) return false;
        if (word == 0) {
          node.kernel = NodeKernel::kBitmapNone;
        } else {
          // An empty pixel block may be laid out last, at the stream's end.
          if (word % 4 != 0 || word < blocksStart_ || word > size_) return Fail(kStreamBadBlock);
          if (f2 & 4) {
            node.kernel = NodeKernel::kPattern;  // an encoded picture: not decoded
          } else {
            const uint64_t bytes = uint64_t{node.width} * node.height * (node.colour ? 4 : 1) * (depth ? 2 : 1);
            // A conversion without a result leaves an empty block: no pixels.
            node.kernel = bytes <= size_ - word ? NodeKernel::kBitmapPixels : NodeKernel::kBitmapNone;
            node.pixelsAt = word;
          }
        }
      }
      if ((f1 & 4) && !Program(at, node.nodeProgram)) return false;
      if ((f1 & 0x10) && !Halves(at)) return false;
      break;
    }
    case 0:
    case 1: {
      // A key-table node: our pattern over its input.
      depth = (f1 >> 2) & 3;
      if (!Input(at, node, index)) return false;
      uint32_t w = 0, c = 0, table = 0;
      if (!U16(at, w) || !U16(at, c) || !TableRef(at, table)) return false;
      if ((f1 & 0x10) && !Program(at, node.nodeProgram)) return false;
      if ((f2 & 0x80) && !Halves(at)) return false;
      if (((f2 >> 5) & 3) == 2 && node.colour && !TableRef(at, table)) return false;
      break;
    }
    case 10:
    case 11: {
      depth = (f1 >> 3) & 3;
      uint32_t word = 0;
      if (f2 & 0x10) {
        if (!U32(at, word) || !ValueIndex(word & 0xFFFF)) return false;
      } else if (!TableRef(at, word)) {
        return false;
      }
      if ((f2 & 0x08) && !Program(at, node.nodeProgram)) return false;
      if ((f2 & 0x80) && !Halves(at)) return false;
      if (!Param(at, f2 >> 5, lanes, false, true, node, index)) return false;
      break;
    }
    case 14:
    case 15:
      depth = (f1 >> 2) & 3;
      if (!Input(at, node, index) || !Input(at, node, index)) return false;
      if ((f1 & 0x10) && !Program(at, node.nodeProgram)) return false;
      if ((f2 & 0x80) && !Halves(at)) return false;
      if (!Param(at, f2 >> 4, 1, false, true, node, index)) return false;
      if ((f2 & 0x40) && !Halves(at)) return false;
      if (!Param(at, f2, 1, false, false, node, index)) return false;
      break;
    case 16:
    case 17: {
      depth = (f1 >> 2) & 3;
      uint32_t modes = 0, zero = 0;
      if (!U8(at, modes) || !U8(at, zero) || !U8(at, zero) || !U8(at, zero)) return false;
      if (!Input(at, node, index) || !Input(at, node, index)) return false;
      if ((f1 & 0x10) && !Program(at, node.nodeProgram)) return false;
      if ((f2 & 0x80) && !Halves(at)) return false;
      if (!Param(at, f2 >> 4, 1, false, true, node, index)) return false;
      if ((f2 & 0x40) && !Halves(at)) return false;
      if (!Param(at, modes >> 6, 1, false, false, node, index)) return false;
      if (!Param(at, modes >> 4, 1, false, false, node, index)) return false;
      if (!Param(at, modes >> 2, lanes, node.colour, false, node, index)) return false;
      if (!Param(at, modes, lanes, node.colour, false, node, index)) return false;
      break;
    }
    case 18:
    case 19:
      depth = (f2 >> 5) & 3;
      if (!Input(at, node, index) || !Input(at, node, index)) return false;
      if ((f2 & 1) && !Program(at, node.nodeProgram)) return false;
      if ((f1 & 4) && !Halves(at)) return false;
      if (!Param(at, f1, 1, false, true, node, index)) return false;
      if (!Param(at, f2 >> 3, 1, false, false, node, index)) return false;
      if (!Param(at, f2 >> 1, 1, false, false, node, index)) return false;
      break;
    case 22:
    case 23:
      depth = (f2 >> 6) & 3;
      if (!Input(at, node, index)) return false;
      if ((f2 & 1) && !Program(at, node.nodeProgram)) return false;
      if ((f1 & 4) && !Halves(at)) return false;
      if (!Param(at, f1, 1, false, true, node, index)) return false;
      if (!Param(at, f2 >> 4, 1, false, false, node, index)) return false;
      if (!Param(at, f2 >> 2, 1, false, false, node, index)) return false;
      break;
    case 24:
    case 25:
      depth = (f1 >> 2) & 3;
      if (!Input(at, node, index) || !Input(at, node, index)) return false;
      if ((f1 & 0x10) && !Program(at, node.nodeProgram)) return false;
      if ((f2 & 0x80) && !Halves(at)) return false;
      if (!Param(at, f2 >> 4, 1, false, true, node, index)) return false;
      if ((f2 & 0x40) && !Halves(at)) return false;
      // Always one word: a program (F2 bit 2) or a float.
      if (!Param(at, (f2 & 4) ? 2 : 1, 1, false, false, node, index)) return false;
      if (!Param(at, f2, 1, false, false, node, index)) return false;
      break;
    case 26:
    case 27:
      depth = (f1 >> 2) & 3;
      if (!Input(at, node, index)) return false;
      if ((f1 & 0x10) && !Program(at, node.nodeProgram)) return false;
      if ((f2 & 0x80) && !Halves(at)) return false;
      if (!Param(at, f2 >> 5, 1, false, true, node, index)) return false;
      if (!Param(at, f2 >> 1, 1, false, false, node, index)) return false;
      break;
    case 29:
      depth = (f1 >> 2) & 3;
      if (!Input(at, node, index)) return false;
      if ((f1 & 0x10) && !Program(at, node.nodeProgram)) return false;
      if ((f2 & 0x80) && !Halves(at)) return false;
      if (!Param(at, f2 >> 5, 1, false, false, node, index)) return false;
      if (!Param(at, f2 >> 3, 1, false, false, node, index)) return false;
      if (!Param(at, f2 >> 1, 1, false, false, node, index)) return false;
      break;
    case 37: {
      depth = (f1 >> 2) & 3;
      // k + 1 stands in bits 0-1; k = 3 sets bit 2 instead, over the
      // parameter's mode, of which only bit 3 is then read.
      const uint32_t k = (f2 & 3) == 0 ? 3 : (f2 & 3) - 1;
      const uint32_t mode = k == 3 ? (f2 >> 2) & 2 : (f2 >> 2) & 3;
      if (!Input(at, node, index)) return false;
      if ((f1 & 0x10) && !Program(at, node.nodeProgram)) return false;
      if ((f2 & 0x40) && !Halves(at)) return false;
      if (!Param(at, f2 >> 4, 1, false, true, node, index)) return false;
      if (!Param(at, mode, 1, false, false, node, index)) return false;
      if (k == 2) {
        StreamParam param;
        param.mode = 2;
        param.lanes = 1;
        if (!Program(at, param.program)) return false;
        node.params.push_back(param);
      }
      break;
    }
    case 8:
    case 9: {
      // A pattern tree: our pattern over the tree's first input image. The
      // tree's own blocks are not read by the stand-in, so only the root's
      // place is checked.
      depth = (f1 >> 3) & 3;
      uint32_t modes = 0, zero = 0, count = 0, root = 0;
      if (!U8(at, modes) || !U8(at, zero) || !U32(at, count) || !U32(at, root)) return false;
      if (root != 0 && (root % 4 != 0 || root < blocksStart_ || root >= size_)) return Fail(kStreamBadBlock);
      if ((modes & 0x04) && !Program(at, node.nodeProgram)) return false;
      if ((modes & 0x80) && !Halves(at)) return false;
      if (count > (size_ - std::min(at, size_)) / 4) return Fail(kStreamPastEnd);
      for (uint32_t i = 0; i < count; ++i) {
        if (!Input(at, node, index)) return false;
      }
      if (!Param(at, f2 >> 4, lanes, false, true, node, index)) return false;
      if (!Param(at, f2 >> 6, 1, false, false, node, index)) return false;
      if (!Param(at, f2 >> 2, 1, false, false, node, index)) return false;
      if (!Param(at, modes >> 5, 4, false, false, node, index)) return false;
      if (!Param(at, modes >> 3, 4, false, false, node, index)) return false;
      break;
    }
    default:
      return Fail(kStreamNodeKindUnread + std::to_string(node.opcode));
  }
  node.wide = depth != 0;
  return true;
}

bool StreamReader::Read() {
  if (size_ < 4) return Fail(kStreamTooShort);
  if (bytes_[0] != 0x81) return Fail(kStreamNotLittleEndian);
  size_t at = 0;
  uint32_t format = 0, outputs = 0;
  if (!U16(at, format) || !U16(at, outputs)) return false;
  if (uint64_t{outputs} * 12 > size_ - at) return Fail(kStreamPastEnd);
  stream_.outputs.resize(outputs);
  for (StreamOutput& out : stream_.outputs) {
    uint32_t word = 0, flags = 0, pad = 0;
    if (!U32(at, out.uid) || !U16(at, word) || !U8(at, flags) || !U8(at, pad) || !U32(at, out.node)) return false;
    out.formatWord = word;
  }
  uint32_t nodeCount = 0;
  if (!U32(at, nodeCount)) return false;
  if (nodeCount > (size_ - at) / 4) return Fail(kStreamPastEnd);
  std::vector<uint32_t> offsets(nodeCount);
  for (uint32_t& offset : offsets) {
    if (!U32(at, offset)) return false;
  }
  uint32_t defaults = 0, references = 0, slotBits = 0, reserved = 0, inputs = 0;
  if (!U32(at, defaults) || !U32(at, references) || !U8(at, slotBits) || !U8(at, reserved) || !U16(at, inputs)) {
    return false;
  }
  if (slotBits > 16) return Fail(kStreamValueOutside);
  stream_.spaceSize = 16 + (1u << slotBits);
  if (uint64_t{inputs} * 8 > size_ - at) return Fail(kStreamPastEnd);
  stream_.inputs.resize(inputs);
  for (StreamInput& input : stream_.inputs) {
    uint32_t word = 0;
    if (!U16(at, word) || !U16(at, input.valueIndex) || !U32(at, input.uid)) return false;
    input.type = word >> 12;
    input.components = input.uid == kReservedInputUid ? 1 : StreamInputComponents(input.type);
    if (input.valueIndex + input.components > stream_.spaceSize) return Fail(kStreamValueOutside);
    const uint32_t users = word & 0xFFF;
    if (users < 4095) {
      if (uint64_t{users} * 4 > size_ - at) return Fail(kStreamPastEnd);
      input.users.resize(users);
      for (uint32_t u = 0; u < users; ++u) {
        if (!U32(at, input.users[u])) return false;
        if (input.users[u] >= nodeCount || (u > 0 && input.users[u] <= input.users[u - 1])) {
          return Fail(kStreamBadUser);
        }
      }
    }
  }
  blocksStart_ = at;
  for (const StreamOutput& out : stream_.outputs) {
    if (out.node >= nodeCount) return Fail(kStreamOutputWithoutNode);
  }
  if (defaults != 0) {
    if (defaults % 4 != 0 || defaults < blocksStart_ || defaults >= size_) return Fail(kStreamBadBlock);
    if (!ProgramAt(defaults, stream_.defaults)) return false;
  }
  stream_.nodes.resize(nodeCount);
  uint64_t counted = 0;
  for (uint32_t n = 0; n < nodeCount; ++n) {
    if (offsets[n] % 4 != 0 || offsets[n] < blocksStart_ || offsets[n] >= size_) return Fail(kStreamBadBlock);
    if (!Node(n, offsets[n], stream_.nodes[n])) {
      reason_ = kStreamNode + std::to_string(n) + ": " + reason_;
      return false;
    }
    counted += stream_.nodes[n].dependencies.size();
  }
  if (counted != references) return Fail(kStreamReferenceCount);
  stream_.bytes = bytes_;
  stream_.size = size_;
  return true;
}

}  // namespace

bool ReadLinkedStream(const uint8_t* bytes, size_t size, LinkedStream& stream, std::string& reason,
                      uint32_t maxSideLog2) {
  stream = LinkedStream{};
  reason.clear();
  if (bytes == nullptr) {
    reason = kStreamTooShort;
    return false;
  }
  StreamReader reader(bytes, size, stream, reason, std::min(maxSideLog2, kMaxNodeSideLog2));
  return reader.Read();
}

}  // namespace orrery::generator
