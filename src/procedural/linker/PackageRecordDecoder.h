// Re-encodes one package node record into the block layout the generator
// engine reads: a 4-byte header (opcode, size byte, two flag bytes) and the
// operands in target byte order, with input-node references, input
// parameter references and sub-blocks (key tables, bitmaps, segment lists,
// pattern trees, value programs) as fixups. While reading it folds header
// fields and the mode each parameter reader consumed into the flag bytes and
// records the node's dependencies.
//
// Node data comes from a pushed package: every read goes through one
// bounded cursor over the data area, every table, bitmap and segment list is
// checked against the area before it is copied, input references must name
// an earlier node of the same graph, and pattern trees are walked with an
// explicit stack that refuses a record met again on its own path. A record
// that fails leaves the reason in the context's `failure`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "procedural/linker/DecodeContext.h"

namespace orrery::linker {

class OutputBlock;

// Bounded reads of package data at byte positions of the data area.
struct DataCursor {
  const uint8_t* base = nullptr;
  uint64_t size = 0;
  uint64_t position = 0;
  // A read went past the area: it gave zeros, and the record is refused.
  bool bad = false;

  bool Has(uint64_t bytes) const { return base != nullptr && position <= size && bytes <= size - position; }
  bool Word(uint32_t& out);
  bool Half(uint32_t& out);
  bool Bytes(uint8_t* out, uint32_t count);
  bool Skip(uint64_t bytes);
};

class PackageRecordDecoder {
 public:
  // Obtains the node's block, stores it in the context's node, clears its
  // program and writes the header placeholder.
  explicit PackageRecordDecoder(DecodeContext& context);

  // Reads the operands after the header word (at byte `operands` of the
  // data area) and writes the block. False, with context.failure set, when
  // the record reads outside the area or names what it may not.
  bool Decode(uint64_t operands);
  // Writes the header bytes over the placeholder.
  void Finish();

  bool IsColour() const { return (header_ & 1) != 0; }
  bool IsDeep() const { return ((header_ >> 20) & 3) != 0; }

 private:
  friend class PatternTreeWalk;

  bool Fail(const std::string& reason);
  bool Failed() const { return !failure_.empty(); }
  bool Force() const {
    return context_.pendingSeed != 0 || context_.pendingPrefix != nullptr || context_.prefixMarker;
  }
  uint32_t H(uint32_t from, uint32_t to) const { return (header_ >> from) & ((1u << (to - from + 1)) - 1); }

  // Parameter readers over `cursor`, writing into `out`; each returns the
  // mode it consumed (0 when it wrote nothing).
  uint32_t F32(DataCursor& cursor, OutputBlock& out, uint32_t mode, uint32_t floats = 1);
  uint32_t F32OrIn(DataCursor& cursor, OutputBlock& out, uint32_t mode);
  uint32_t Colour(DataCursor& cursor, OutputBlock& out, uint32_t mode);
  uint32_t ColourOrIn(DataCursor& cursor, OutputBlock& out, uint32_t mode);
  uint32_t F32Prog(DataCursor& cursor, OutputBlock& out, bool force, uint32_t mode, float fallback);
  void Seed(DataCursor& cursor, uint32_t mode);
  void In(DataCursor& cursor, OutputBlock& out);
  void ParamRef(DataCursor& cursor, OutputBlock& out);
  // Compilations, or their checks (DecodeContext::checkOnly).
  OutputBlock* CompileAt(uint64_t offset, bool prefix);
  OutputBlock* Constant(float x);
  // A value program from an offset read at the cursor, referenced from `out`.
  OutputBlock* ProgramAt(DataCursor& cursor, OutputBlock& out);
  void RawU16s(DataCursor& cursor, OutputBlock& out, uint32_t count);
  void RawF32s(DataCursor& cursor, OutputBlock& out, uint32_t count);
  void Common(DataCursor& cursor, bool plus);

  // Sub-blocks, each referenced from the node's block.
  void KeyTable(uint32_t offset, uint32_t kind, uint32_t count);
  void Pixels(uint32_t offset, uint32_t format);
  void SegmentList(uint32_t offset);
  void ByteRuns(DataCursor& cursor, uint32_t offset, bool second);

  void EncodePatternTree(DataCursor& cursor);

  DecodeContext& context_;
  OutputBlock* block_ = nullptr;
  uint32_t header_ = 0;
  std::string failure_;
};

// Re-encodes the node whose record (header word first) lies at byte
// `recordOffset` of the data area, with the header the context's node holds:
// creation, Decode, Finish.
bool DecodeNodeRecord(DecodeContext& context, uint64_t recordOffset);

// The half-extents (x, y) of a box of half-sides (sx, sy) turned by `turns`
// (whole turns), as a pattern leaf writes them.
void PatternLeafExtents(float sx, float sy, float turns, float& x, float& y);

}  // namespace orrery::linker
