// Pattern-tree nodes (opcodes 8 and 9): the package's tree of pattern
// records, linked by offsets and possibly sharing sub-trees, becomes a tree
// of blocks joined by block references, each emitted once. The distinct
// input images the leaves use are numbered in order of first use and
// written as ordinary input references of the node.
//
// The walk keeps one frame per open record on an explicit stack, with its
// own read position (a record's values and child offsets follow its head
// word; a leaf's values lie at an offset of their own). A record is
// memoised after its children; a child offset naming a record that is still
// open would walk for ever, and refuses the node.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "procedural/linker/LinkWriterServices.h"
#include "procedural/linker/LinkedNode.h"
#include "procedural/linker/LinkerConstants.h"
#include "procedural/linker/LinkerNames.h"
#include "procedural/linker/OutputBlock.h"
#include "procedural/linker/PackageBytes.h"
#include "procedural/linker/PackageRecordDecoder.h"
#include "procedural/linker/ValueCompiler.h"

namespace orrery::linker {

// The half-extents of a box of half-sides (sx, sy) turned by `turns`.
void PatternLeafExtents(float sx, float sy, float turns, float& x, float& y) {
  const double rem = std::fmod(static_cast<double>(turns), kTreeAngleHalfTurn);
  if (rem == 0.0) {
    x = sx, y = sy;
    return;
  }
  if (std::fabs(rem) == kTreeAngleQuarterTurn) {
    x = sy, y = sx;
    return;
  }
  const double theta = 2.0 * kTreeAnglePi * turns;
  const double c = std::cos(theta), s = std::sin(theta);
  x = static_cast<float>(std::max(std::fabs(sx * c - sy * s), std::fabs(sx * c + sy * s)));
  y = static_cast<float>(std::max(std::fabs(sy * c - sx * s), std::fabs(sy * c + sx * s)));
}

class PatternTreeWalk {
 public:
  PatternTreeWalk(PackageRecordDecoder& decoder) : d_(decoder), context_(decoder.context_) {}

  // Walks the tree whose root offset is read at `cursor` into `into`.
  bool Walk(DataCursor& cursor, OutputBlock& into);
  const std::map<uint32_t, uint32_t>& Inputs() const { return inputs_; }

 private:
  struct Frame {
    uint32_t offset = 0;
    uint32_t d = 0;
    DataCursor cursor;  // the record's own read position
    OutputBlock* into = nullptr;  // where the emitted block is referenced
    uint8_t k[4] = {0, 0, 0, 0};
    std::unique_ptr<OutputBlock> body, a, c;
    std::vector<OutputBlock*> children;  // destination of each child still to walk
    size_t next = 0;
  };

  // Reads a child offset at `frame` and walks it into `into`: an empty
  // slot, a memoised record, an invalid kind and an open record end here;
  // anything else pushes a frame.
  bool Child(DataCursor& cursor, OutputBlock& into);
  bool Open(uint32_t offset, OutputBlock& into);
  void Begin(Frame& frame);
  void Leaf(Frame& frame);
  void Close(Frame& frame);
  std::unique_ptr<OutputBlock> Temporary() const {
    return std::make_unique<OutputBlock>(d_.block_->Swap());
  }

  PackageRecordDecoder& d_;
  DecodeContext& context_;
  std::vector<std::unique_ptr<Frame>> stack_;
  std::map<uint32_t, OutputBlock*> memo_;
  std::set<uint32_t> open_;
  std::map<uint32_t, uint32_t> inputs_;  // slot << 8 | variant -> input number
};

bool PatternTreeWalk::Child(DataCursor& cursor, OutputBlock& into) {
  uint32_t offset = 0;
  if (!cursor.Word(offset)) return d_.Fail(kReasonTreeReads);
  if (offset == 0) {
    into.PutU32(0);
    return true;
  }
  auto memo = memo_.find(offset);
  if (memo != memo_.end()) {
    into.PutBlockRef(memo->second);
    return true;
  }
  if (open_.count(offset) != 0) return d_.Fail(kReasonTreeCycle);
  return Open(offset, into);
}

bool PatternTreeWalk::Open(uint32_t offset, OutputBlock& into) {
  auto frame = std::make_unique<Frame>();
  frame->offset = offset;
  frame->cursor = DataCursor{context_.dataBase, context_.dataSize, offset};
  if (!frame->cursor.Word(frame->d)) return d_.Fail(kReasonTreeReads);
  context_.prefixMarker = (frame->d & 8) == 0;
  if ((frame->d & 7) >= 4) {
    into.PutU32(0);
    return true;
  }
  frame->into = &into;
  frame->body = Temporary();
  open_.insert(offset);
  stack_.push_back(std::move(frame));
  Begin(*stack_.back());
  return !d_.Failed();
}

void PatternTreeWalk::Begin(Frame& frame) {
  const uint32_t d = frame.d;
  auto bits = [d](uint32_t from, uint32_t to) { return (d >> from) & ((1u << (to - from + 1)) - 1); };
  OutputBlock& body = *frame.body;
  switch (d & 7) {
    case 3: {  // choice
      frame.k[0] = 0x60;
      d_.Seed(frame.cursor, bits(4, 5));
      const uint32_t s = bits(7, 7), n = bits(8, 27);
      if (s == 0 && !d_.Force() && n <= 255) {
        frame.k[3] = static_cast<uint8_t>(n);
      } else {
        frame.a = Temporary();
        d_.F32Prog(frame.cursor, *frame.a, true, s ? 2 : 0, static_cast<float>(n));
        frame.k[0] = 0x70;
      }
      frame.c = Temporary();
      frame.children.push_back(frame.c.get());
      if (bits(6, 6)) frame.children.push_back(&body);
      break;
    }
    case 2: {  // repeat
      frame.k[0] = 0x40;
      d_.Seed(frame.cursor, bits(4, 5));
      const uint32_t m = bits(6, 7);
      uint32_t y = 0;
      if (m == 1) frame.cursor.Word(y);
      d_.F32Prog(frame.cursor, body, true, m & 2, static_cast<float>(y));
      const uint32_t count = std::min(bits(8, 23), 255u);
      frame.k[3] = static_cast<uint8_t>(count);
      frame.children.assign(count, &body);
      break;
    }
    case 1: {  // pair
      frame.k[0] = 0x20;
      d_.Seed(frame.cursor, bits(4, 5));
      const uint32_t m = bits(6, 7);
      frame.a = Temporary();
      d_.F32Prog(frame.cursor, *frame.a, true, m & 2, static_cast<float>(m));
      frame.children.assign(2, &body);
      break;
    }
    default:
      Leaf(frame);
      break;
  }
  if (frame.cursor.bad) d_.Fail(kReasonTreeReads);
}

void PatternTreeWalk::Leaf(Frame& frame) {
  const uint32_t d = frame.d;
  auto bits = [d](uint32_t from, uint32_t to) { return (d >> from) & ((1u << (to - from + 1)) - 1); };
  OutputBlock& body = *frame.body;
  const uint32_t r = bits(18, 18), s = bits(6, 7), idx = bits(8, 15);
  if (s == 1) {
    frame.k[2] = 1;
    frame.k[3] = static_cast<uint8_t>(idx);
  } else if (s == 2) {
    const uint32_t key = idx << 8 | r;
    auto known = inputs_.find(key);
    uint32_t number = 0;
    if (known != inputs_.end()) {
      number = known->second;
    } else if (inputs_.size() >= kMaxPatternInputs) {
      d_.Fail(kReasonTreeInputs);
      return;
    } else {
      number = static_cast<uint32_t>(inputs_.size());
      inputs_.emplace(key, number);
    }
    frame.k[2] = 2;
    frame.k[3] = static_cast<uint8_t>(number);
  } else {
    frame.k[2] = 0;
    frame.k[3] = static_cast<uint8_t>(idx);
  }
  const uint32_t t = bits(16, 17);
  frame.k[2] |= static_cast<uint8_t>(((t & 1) == 0 ? 1u : 0u) << 4 | r << 5);
  if ((d & 0x30) != 0 || bits(19, 30) != 0) {
    uint32_t valuesAt = 0;
    frame.cursor.Word(valuesAt);
    // No values (offset 0): the readers see an empty range and read nothing
    // they could not; their modes still say what the engine receives.
    DataCursor p{context_.dataBase, valuesAt == 0 ? 0 : context_.dataSize, valuesAt};
    d_.Seed(p, bits(4, 5));
    OutputBlock* values = context_.writer->NewBlock();
    body.PutBlockRef(values);
    auto a = Temporary();
    uint32_t k0 = d_.Colour(p, *a, bits(19, 20)) << 2;
    k0 += d_.F32(p, *a, bits(21, 22), 2);
    uint32_t k1 = d_.F32(p, *a, bits(23, 24), 2) << 6;
    const uint32_t u = bits(25, 26), w = bits(27, 28);
    if (u != 0 || w != 0) {
      k0 |= 0x10;
      float ex = 0.0f, ey = 0.0f;
      if (u != 2 && w != 2) {
        float sx = 1.0f, sy = 1.0f, turns = 0.0f;
        uint64_t at = p.position;
        auto peek = [&](float& out) {
          if (p.base == nullptr || at > p.size || p.size - at < 4) {
            p.bad = true;
            return;
          }
          const uint32_t word = ReadLittleU32(p.base + at);
          std::memcpy(&out, &word, 4);
          at += 4;
        };
        if (u == 1) {
          peek(sx);
          peek(sy);
        }
        if (w == 1) peek(turns);
        PatternLeafExtents(sx, sy, turns, ex, ey);
      }
      values->PutF32(ex);
      values->PutF32(ey);
    }
    k1 |= d_.F32(p, *a, u, 2) << 4;
    k1 |= d_.F32(p, *a, w) << 2;
    k1 |= d_.F32Prog(p, *a, d_.Force(), bits(29, 30), 0.0f);
    values->Append(*a);
    frame.k[0] = static_cast<uint8_t>(k0);
    frame.k[1] = static_cast<uint8_t>(k1);
    if (p.bad) d_.Fail(kReasonTreeReads);
  } else if (context_.prefixMarker) {
    OutputBlock* values = context_.writer->NewBlock();
    body.PutBlockRef(values);
    OutputBlock* constant = d_.Constant(0.0f);
    if (constant == nullptr) {
      d_.Fail(context_.failure);
      return;
    }
    values->PutBlockRef(constant);
    frame.k[1] = 2;
  } else {
    body.PutU32(0);
  }
  if (t == 1) {
    frame.children.assign(4, &body);
  } else if (t == 2) {
    frame.children.assign(1, &body);
  } else {
    body.PutU32(0);
  }
}

void PatternTreeWalk::Close(Frame& frame) {
  OutputBlock& body = *frame.body;
  if ((frame.d & 7) == 3) {
    if ((frame.d & 0x40) == 0) body.PutU32(0);
    body.Append(*frame.c);
    if (frame.a) body.Append(*frame.a);
  } else if ((frame.d & 7) == 1) {
    body.Append(*frame.a);
  }
  OutputBlock* emitted = context_.writer->NewBlock();
  frame.into->PutBlockRef(emitted);
  memo_[frame.offset] = emitted;
  open_.erase(frame.offset);
  for (uint8_t k : frame.k) emitted->PutU8(k);
  emitted->Append(body);
}

bool PatternTreeWalk::Walk(DataCursor& cursor, OutputBlock& into) {
  if (!Child(cursor, into)) return false;
  while (!stack_.empty()) {
    if (d_.Failed()) return false;
    Frame& frame = *stack_.back();
    if (frame.next < frame.children.size()) {
      OutputBlock* destination = frame.children[frame.next++];
      if (!Child(frame.cursor, *destination)) return false;
      continue;
    }
    Close(frame);
    stack_.pop_back();
  }
  return !d_.Failed();
}

void PackageRecordDecoder::EncodePatternTree(DataCursor& cursor) {
  OutputBlock& b = *block_;
  uint32_t x = 0;
  cursor.Word(x);
  auto X = [&](uint32_t from, uint32_t to) { return (x >> from) & ((1u << (to - from + 1)) - 1); };
  uint32_t f1 = H(20, 21) << 3 | H(18, 19) << 1;
  uint32_t f2 = H(24, 25);
  b.PutU8(H(17, 17) << 7 | X(6, 7) << 5 | X(8, 9) << 3 | H(16, 16) << 2);
  b.PutU8(0);
  PatternTreeWalk walk(*this);
  OutputBlock tree(b.Swap());
  if (!walk.Walk(cursor, tree)) return;
  b.PutU32(static_cast<uint32_t>(walk.Inputs().size()));
  b.Append(tree);
  const uint32_t slots = (x >> 10) & 0xFFFF;
  const uint64_t slotTable = cursor.position;
  if (!cursor.Skip(4ull * slots)) {
    Fail(kReasonTreeReads);
    return;
  }
  Common(cursor, false);
  if (!walk.Inputs().empty()) {
    // Input numbers in increasing order, each read at its slot's entry.
    std::vector<uint32_t> slotOfNumber(walk.Inputs().size());
    for (const auto& [key, number] : walk.Inputs()) slotOfNumber[number] = key >> 8;
    for (uint32_t slot : slotOfNumber) {
      if (slot >= slots) {
        Fail(kReasonTreeSlot);
        return;
      }
      DataCursor entry{context_.dataBase, context_.dataSize, slotTable + 4ull * slot};
      In(entry, b);
    }
    context_.node->flags |= kNodeHasExtraInputs;
  }
  f2 |= ColourOrIn(cursor, b, X(0, 1)) << 4;
  f2 |= F32Prog(cursor, b, Force(), X(2, 3), 1.0f) << 6;
  f2 |= F32(cursor, b, X(4, 5)) << 2;
  F32(cursor, b, X(6, 7), 4);
  F32(cursor, b, X(8, 9), 4);
  context_.f1 = static_cast<uint8_t>(f1);
  context_.f2 = static_cast<uint8_t>(f2);
}

}  // namespace orrery::linker
