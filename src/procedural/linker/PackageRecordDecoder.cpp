/*
 * Turns one node record into an output block by walking its operands with a single forward cursor.
 * The constructor reserves a header word in a new block, Decode picks an operand layout from the
 * low header byte and appends operands in record order, and Finish fills the reserved word once
 * the flags are known. Small readers consume a parameter according to its mode and hand that mode
 * back for packing into the flags, while larger tables go into sub-blocks that the main block
 * references. Errors do not stop the walk at once: the cursor's bad mark and the first recorded
 * reason persist and are settled at the end of Decode. Because the cursor only moves forward,
 * reordering two reader calls changes what both of them read.
 */
#include "procedural/linker/PackageRecordDecoder.h"

#include <algorithm>
#include <cstring>

#include "procedural/linker/LinkWriterServices.h"
#include "procedural/linker/LinkedNode.h"
#include "procedural/linker/LinkerConstants.h"
#include "procedural/linker/LinkerNames.h"
#include "procedural/linker/OutputBlock.h"
#include "procedural/linker/PackageBytes.h"
#include "procedural/linker/PackageIndex.h"
#include "procedural/linker/ValueCompiler.h"
#include "procedural/linker/ValueGraph.h"

namespace orrery::linker {

namespace {

float FloatBits(uint32_t word) {
  float value;
  std::memcpy(&value, &word, 4);
  return value;
}

// Compares against the space left after `offset` instead of adding the two values, so a huge
// offset or length cannot wrap around and pass. A range of zero bytes ending exactly at the area's
// end is accepted.
bool Inside(const DecodeContext& context, uint64_t offset, uint64_t bytes) {
  return context.dataBase != nullptr && offset <= context.dataSize && bytes <= context.dataSize - offset;
}

}  // namespace

// A failed read zeroes the result and leaves the position where it was. With three bytes left,
// Word fails but a following Half still succeeds, so callers must look at `bad`, which stays set,
// and not at the last result alone.
bool DataCursor::Word(uint32_t& out) {
  if (!Has(4)) {
    bad = true;
    out = 0;
    return false;
  }
  out = ReadLittleU32(base + position);
  position += 4;
  return true;
}

bool DataCursor::Half(uint32_t& out) {
  if (!Has(2)) {
    bad = true;
    out = 0;
    return false;
  }
  out = ReadLittleU16(base + position);
  position += 2;
  return true;
}

bool DataCursor::Bytes(uint8_t* out, uint32_t count) {
  if (!Has(count)) {
    bad = true;
    // Clearing the destination lets callers write the bytes out without testing the result, with
    // no uninitialised memory reaching the block.
    std::memset(out, 0, count);
    return false;
  }
  std::memcpy(out, base + position, count);
  position += count;
  return true;
}

bool DataCursor::Skip(uint64_t bytes) {
  if (!Has(bytes)) {
    bad = true;
    return false;
  }
  position += bytes;
  return true;
}

PackageRecordDecoder::PackageRecordDecoder(DecodeContext& context) : context_(context) {
  LinkedNode& node = *context_.node;
  header_ = node.header;
  block_ = context_.writer->NewBlock();
  node.block = block_;
  node.program = nullptr;
  // These four bytes must be the first thing in the block, because Finish patches offsets 0 to 3.
  block_->PutU32(0);
  context_.opcode = static_cast<uint8_t>(header_);
  // Swaps the two size nibbles: header bits 8 to 15 holding 0xA9 become the size byte 0x9A.
  context_.sizeByte = static_cast<uint8_t>(H(8, 11) << 4 | H(12, 15));
  context_.f1 = 0;
  context_.f2 = 0;
}

// Keeps only the first reason, so later and vaguer failures cannot hide the specific one. An empty
// reason is replaced by a general one because Failed() tests for a non-empty string. Returning
// false lets a caller fail and return in one statement.
bool PackageRecordDecoder::Fail(const std::string& reason) {
  if (failure_.empty()) failure_ = reason.empty() ? std::string(kReasonNodeReads) : reason;
  return false;
}

// Null means failure, with the reason in context_.failure. In check-only mode the value graph is
// parsed for validity but not compiled, and the shared check block is returned as the non-null
// success result. That path also clears the pending seed, prefix and marker, so they do not carry
// over to the next program.
OutputBlock* PackageRecordDecoder::CompileAt(uint64_t offset, bool prefix) {
  if (!context_.checkOnly) return CompileValueFromStream(context_, offset, prefix);
  ValueGraph graph;
  std::string reason;
  const bool inside = ParseValueGraph(context_.dataBase, context_.dataSize, offset, graph, reason);
  context_.pendingSeed = 0;
  context_.pendingPrefix = nullptr;
  context_.prefixMarker = false;
  context_.failure = inside ? std::string() : reason;
  return inside ? context_.checkBlock : nullptr;
}

OutputBlock* PackageRecordDecoder::Constant(float x) {
  if (!context_.checkOnly) return CompileConstant(context_, x);
  context_.pendingSeed = 0;
  context_.pendingPrefix = nullptr;
  context_.prefixMarker = false;
  context_.failure.clear();
  return context_.checkBlock;
}

OutputBlock* PackageRecordDecoder::ProgramAt(DataCursor& cursor, OutputBlock& out) {
  uint32_t offset = 0;
  // The offset word is consumed even after an earlier failure, but nothing more is compiled then.
  // A short read is not reported here; Decode turns the cursor's bad mark into a failure at its
  // end.
  if (!cursor.Word(offset) || Failed()) return nullptr;
  OutputBlock* program = CompileAt(offset, false);
  if (program == nullptr) {
    Fail(context_.failure);
    return nullptr;
  }
  out.PutBlockRef(program);
  return program;
}

void PackageRecordDecoder::RawU16s(DataCursor& cursor, OutputBlock& out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t half = 0;
    cursor.Half(half);
    out.PutRawU16(half);
  }
}

void PackageRecordDecoder::RawF32s(DataCursor& cursor, OutputBlock& out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t word = 0;
    cursor.Word(word);
    out.PutRawF32(FloatBits(word));
  }
}

// Mode 1 copies `floats` raw values and mode 2 references one program whatever `floats` is. Modes
// 0 and 3 read and write nothing and return 0, so a stored mode of 3 does not reach the flags
// through this reader.
uint32_t PackageRecordDecoder::F32(DataCursor& cursor, OutputBlock& out, uint32_t mode, uint32_t floats) {
  switch (mode & 3) {
    case 1:
      RawF32s(cursor, out, floats);
      return 1;
    case 2:
      ProgramAt(cursor, out);
      return 2;
    default:
      return 0;
  }
}

uint32_t PackageRecordDecoder::F32OrIn(DataCursor& cursor, OutputBlock& out, uint32_t mode) {
  if ((mode & 3) == 3) {
    In(cursor, out);
    return 3;
  }
  return F32(cursor, out, mode);
}

// On nodes without the colour bit this is a plain one-float parameter. On colour nodes mode 1
// carries four floats and mode 3 carries four single bytes; the other modes behave as in F32.
uint32_t PackageRecordDecoder::Colour(DataCursor& cursor, OutputBlock& out, uint32_t mode) {
  const uint32_t m = mode & 3;
  if (!IsColour()) return F32(cursor, out, m);
  if (m == 1) return F32(cursor, out, m, 4);
  if (m == 3) {
    uint8_t bytes[4];
    cursor.Bytes(bytes, 4);
    for (uint8_t byte : bytes) out.PutU8(byte);
    return 3;
  }
  return F32(cursor, out, m);
}

// Mode 3 is taken as a node reference before Colour sees it, so the four-byte form cannot occur
// for these parameters.
uint32_t PackageRecordDecoder::ColourOrIn(DataCursor& cursor, OutputBlock& out, uint32_t mode) {
  if ((mode & 3) == 3) {
    In(cursor, out);
    return 3;
  }
  return Colour(cursor, out, mode);
}

// With `force`, a parameter that would be a plain number is compiled into a constant program, so
// the block holds a program reference and the returned mode is 2. Mode 1 supplies the number from
// the record; modes 0 and 3 read nothing and use `fallback`.
uint32_t PackageRecordDecoder::F32Prog(DataCursor& cursor, OutputBlock& out, bool force, uint32_t mode,
                                       float fallback) {
  const uint32_t m = mode & 3;
  if (!force || m == 2) return F32(cursor, out, m);
  float x = fallback;
  if (m == 1) {
    uint32_t word = 0;
    cursor.Word(word);
    x = FloatBits(word);
  }
  if (Failed()) return 2;
  OutputBlock* program = Constant(x);
  if (program == nullptr) {
    Fail(context_.failure);
    return 2;
  }
  out.PutBlockRef(program);
  return 2;
}

// Writes nothing to the block; the result waits in the context for a later compilation. Mode 1
// stores a seed word, mode 2 compiles a prefix program, and other modes consume nothing.
void PackageRecordDecoder::Seed(DataCursor& cursor, uint32_t mode) {
  const uint32_t m = mode & 3;
  if (m == 1) {
    cursor.Word(context_.pendingSeed);
  } else if (m == 2) {
    uint32_t offset = 0;
    if (!cursor.Word(offset) || Failed()) return;
    OutputBlock* prefix = CompileAt(offset, true);
    if (prefix == nullptr) {
      Fail(context_.failure);
      return;
    }
    // Set only after CompileAt has returned, since its check-only path clears pendingPrefix.
    context_.pendingPrefix = prefix;
  }
}

void PackageRecordDecoder::In(DataCursor& cursor, OutputBlock& out) {
  uint32_t word = 0;
  if (!cursor.Word(word)) return;
  const int32_t relative = static_cast<int32_t>(word);
  // The node table lists every node after those it depends on (the merging
  // of equal nodes and the reachability walk rely on it).
  if (relative < 0 || static_cast<uint32_t>(relative) >= context_.localIndex) {
    Fail(kReasonNodeInput);
    return;
  }
  // Shifts the graph-local number by the graph's base: base 100 and stored 3 give 103. The fixup
  // and the dependency list must use the same shifted index.
  const uint32_t index = context_.baseIndex + static_cast<uint32_t>(relative);
  out.PutRef32(kFixupNode, index, 0);
  context_.node->dependencies.push_back(index);
}

// The uid is renamed before it is recorded or written, so the user list and the fixup agree on it.
// The lookup is done once, so a renamed uid is not looked up again.
void PackageRecordDecoder::ParamRef(DataCursor& cursor, OutputBlock& out) {
  uint32_t uid = 0;
  if (!cursor.Word(uid)) return;
  if (context_.index != nullptr) {
    auto renamed = context_.index->inputRenames.find(uid);
    if (renamed != context_.index->inputRenames.end()) uid = renamed->second;
  }
  context_.writer->RecordInputUser(uid, context_.baseIndex + context_.localIndex);
  // When swapping, the reference is a 16-bit one placed after a zero half, so it fills the second
  // half of a 32-bit slot.
  if (out.Swap()) {
    out.PutU16(0);
    out.PutRef16(kFixupInput, uid, 0);
  } else {
    out.PutRef32(kFixupInput, uid, 0);
  }
}

// Reads the group that the opcode layouts share. Seed goes first, both because its word comes
// first in the record and because its result must be pending before the node's program is
// compiled. The mode returned for the `plus` parameter is dropped, since the cases that ask for it
// put header bits 26 and 27 into the flags themselves.
void PackageRecordDecoder::Common(DataCursor& cursor, bool plus) {
  Seed(cursor, H(22, 23));
  if (H(16, 16)) context_.node->program = ProgramAt(cursor, *block_);
  if (H(17, 17)) RawU16s(cursor, *block_, 4);
  if (plus) F32OrIn(cursor, *block_, H(26, 27));
}

// The sub-block is referenced before the kind is examined, so an unknown kind leaves an empty
// table instead of failing the record. Without colour, kinds 0 and 1 take 4 and 6 bytes per entry;
// with colour, kinds 0 and 3 take 6, and kinds 1 and 2 take 8.
void PackageRecordDecoder::KeyTable(uint32_t offset, uint32_t kind, uint32_t count) {
  OutputBlock* table = context_.writer->NewBlock();
  block_->PutBlockRef(table);
  // Entry layouts as runs of (halves, bytes, halves).
  uint32_t lead = 0, bytes = 0, trail = 0;
  if (!IsColour()) {
    if (kind > 1) return;
    lead = kind + 2;
  } else if (kind == 0) {
    lead = 1, bytes = 4;
  } else if (kind == 1 || kind == 2) {
    lead = 1, bytes = 4, trail = 1;
  } else if (kind == 3) {
    lead = 1, bytes = 2, trail = 1;
  } else {
    return;
  }
  // The size is 64-bit and covers the whole table before copying starts, which is why the loops
  // below read without checks. Three colour entries of kind 1 need 3 * 8 = 24 bytes.
  const uint64_t entryBytes = 2ull * lead + bytes + 2ull * trail;
  if (!Inside(context_, offset, entryBytes * count)) {
    Fail(kReasonKeyTable);
    return;
  }
  const uint8_t* at = context_.dataBase + offset;
  for (uint32_t e = 0; e < count; ++e) {
    for (uint32_t i = 0; i < lead; ++i, at += 2) table->PutRawU16(ReadLittleU16(at));
    for (uint32_t i = 0; i < bytes; ++i, ++at) table->PutU8(*at);
    for (uint32_t i = 0; i < trail; ++i, at += 2) table->PutRawU16(ReadLittleU16(at));
  }
}

void PackageRecordDecoder::Pixels(uint32_t offset, uint32_t format) {
  OutputBlock* pixels = context_.writer->NewBlock();
  block_->PutBlockRef(pixels);
  // The two size nibbles are exponents: 8 and 7 give 2^15 = 32768 pixels. They can add up to 30,
  // and at 8 bytes a pixel that passes 32 bits, so the count must stay 64-bit.
  const uint64_t n = uint64_t{1} << (H(8, 11) + H(12, 15));
  const bool colour = IsColour();
  const bool deep = IsDeep();
  // Source bytes per pixel of each conversion; 0: no conversion, empty block.
  uint32_t source = 0;
  if (!deep && !colour) {
    source = 1;
  } else if (!deep) {
    source = format == 1 ? 1 : format == 2 ? 3 : format == 3 ? 4 : 0;
  } else if (!colour) {
    source = format == 1 ? 1 : format == 5 ? 2 : 0;
  } else {
    switch (format) {
      case 1: source = 1; break;
      case 2: source = 3; break;
      case 3: source = 4; break;
      case 5: source = 2; break;
      case 6: source = 6; break;
      case 7: source = 8; break;
      default: source = 0; break;
    }
  }
  // Returns before the range check, so for a format without a conversion the offset is not
  // examined.
  if (source == 0) return;
  if (!Inside(context_, offset, n * source)) {
    Fail(kReasonNodePixels);
    return;
  }
  const uint8_t* at = context_.dataBase + offset;
  if (!deep && !colour) {
    pixels->PutBytes(at, n);
    return;
  }
  if (!deep) {
    if (format == 3) {
      pixels->PutBytes(at, 4 * n);
      return;
    }
    std::vector<uint8_t> out(4 * n);
    for (uint64_t p = 0; p < n; ++p) {
      const uint8_t* px = at + p * source;
      out[4 * p + 0] = px[0];
      // One-byte pixels repeat their value over three channels. The format tests also keep px[1]
      // and px[2] from being read there, which for the last pixel would pass the checked range.
      out[4 * p + 1] = format == 1 ? px[0] : px[1];
      out[4 * p + 2] = format == 1 ? px[0] : px[2];
      out[4 * p + 3] = 255;
    }
    pixels->PutBytes(out.data(), out.size());
    return;
  }
  for (uint64_t p = 0; p < n; ++p) {
    const uint8_t* px = at + p * source;
    if (!colour) {
      if (format == 1) {
        // Writing the byte twice scales 8 bits to 16 exactly: 0x80 becomes 0x8080 and 0xFF becomes
        // 0xFFFF, whichever byte order applies.
        pixels->PutU8(px[0]);
        pixels->PutU8(px[0]);
      } else {
        pixels->PutU16(ReadLittleU16(px));
      }
      continue;
    }
    switch (format) {
      case 1:
        for (int i = 0; i < 6; ++i) pixels->PutU8(px[0]);
        pixels->PutU16(0xFFFF);
        break;
      case 2:
      case 3:
        for (uint32_t ch = 0; ch < source; ++ch) {
          pixels->PutU8(px[ch]);
          pixels->PutU8(px[ch]);
        }
        // Format 2 has three channels and gets a full fourth one; format 3 brings its own.
        if (format == 2) pixels->PutU16(0xFFFF);
        break;
      case 5:
        for (int i = 0; i < 3; ++i) pixels->PutU16(ReadLittleU16(px));
        pixels->PutU16(0xFFFF);
        break;
      default:  // 6 and 7
        for (uint32_t ch = 0; ch < source / 2; ++ch) pixels->PutU16(ReadLittleU16(px + 2 * ch));
        if (format == 6) pixels->PutU16(0xFFFF);
        break;
    }
  }
}

// Each segment starts with a word whose low three bits are its kind and whose upper 29 bits are a
// count or packed values: 0x11 is kind 1 with a count of 2. Every pass consumes at least that
// word, so a list without an end marker runs off the area and fails. This cursor is separate from
// Decode's, so failures must be reported here directly.
void PackageRecordDecoder::SegmentList(uint32_t offset) {
  OutputBlock* list = context_.writer->NewBlock();
  block_->PutBlockRef(list);
  DataCursor cursor{context_.dataBase, context_.dataSize, offset};
  for (;;) {
    uint32_t w = 0;
    if (!cursor.Word(w)) {
      Fail(kReasonNodeSegments);
      return;
    }
    const uint32_t kind = w & 7, n = w >> 3;
    switch (kind) {
      case 0:
        list->PutU32(0);
        return;
      case 1:
      case 2:
        // Checked before anything is written, so a false count cannot make the list grow. Each
        // counted item is a pair of halves, hence 4 bytes in and two scaled floats out.
        if (!cursor.Has(4ull * n)) {
          Fail(kReasonNodeSegments);
          return;
        }
        list->PutU8(kind);
        list->PutU32(n);
        for (uint64_t i = 0; i < 2ull * n; ++i) {
          uint32_t half = 0;
          cursor.Half(half);
          list->PutF32(static_cast<float>(half) * kSegmentValueScale);
        }
        break;
      // Has no further data: its three values sit in the word itself, starting at bits 3, 11 and
      // 19.
      case 3:
        list->PutU8(3);
        list->PutU8(w >> 3);
        list->PutU8(w >> 11);
        list->PutU8(w >> 19);
        break;
      case 4:
        if (!cursor.Has(8ull * n)) {
          Fail(kReasonNodeSegments);
          return;
        }
        list->PutU8(4);
        list->PutU32(n);
        for (uint32_t i = 0; i < n; ++i) {
          uint32_t half = 0;
          uint8_t bytes[4];
          cursor.Half(half);
          list->PutU16(half);
          cursor.Bytes(bytes, 4);
          for (uint8_t byte : bytes) list->PutU8(byte);
          cursor.Half(half);
          list->PutU16(half);
        }
        break;
      // The word holds a three-bit value at bit 3 and another from bit 6, written in the opposite
      // order: 0x8D gives the bytes 5, 2, 1. Three floats follow it.
      case 5: {
        if (!cursor.Has(12)) {
          Fail(kReasonNodeSegments);
          return;
        }
        list->PutU8(5);
        list->PutU8(w >> 6);
        list->PutU8((w >> 3) & 7);
        for (int i = 0; i < 3; ++i) {
          uint32_t word = 0;
          cursor.Word(word);
          list->PutF32(FloatBits(word));
        }
        break;
      }
      default:  // 6 and 7: the word alone
        break;
    }
  }
}

// The first offset was already read by the caller, and the second is the next word at the cursor.
// Each run begins with its own length word, which has to be inside the area before it can be read
// and its payload checked. Both lengths are written ahead of both payloads.
void PackageRecordDecoder::ByteRuns(DataCursor& cursor, uint32_t offset, bool second) {
  OutputBlock* runs = context_.writer->NewBlock();
  block_->PutBlockRef(runs);
  uint32_t offset2 = 0;
  if (second) cursor.Word(offset2);
  if (!Inside(context_, offset, 4) || (second && !Inside(context_, offset2, 4))) {
    Fail(kReasonNodeBytes);
    return;
  }
  const uint32_t len1 = ReadLittleU32(context_.dataBase + offset);
  const uint32_t len2 = second ? ReadLittleU32(context_.dataBase + offset2) : 0;
  if (!Inside(context_, offset + 4ull, len1) || (len2 > 0 && !Inside(context_, offset2 + 4ull, len2))) {
    Fail(kReasonNodeBytes);
    return;
  }
  runs->PutU32(len1);
  if (second) runs->PutU32(len2);
  runs->PutBytes(context_.dataBase + offset + 4, len1);
  if (len2 > 0) runs->PutBytes(context_.dataBase + offset2 + 4, len2);
}

// H picks fields from the header word and X from the second mode word that some layouts carry. A
// short read yields zeros and decoding carries on to the end, so offsets that lead to tables are
// used only while the cursor is good.
bool PackageRecordDecoder::Decode(uint64_t operands) {
  DataCursor cursor{context_.dataBase, context_.dataSize, operands};
  OutputBlock& b = *block_;
  const uint32_t op = H(0, 7);
  const bool colour = IsColour();
  uint32_t x = 0;
  auto X = [&](uint32_t from, uint32_t to) { return (x >> from) & ((1u << (to - from + 1)) - 1); };
  uint32_t f1 = 0, f2 = 0;
  switch (op) {
    case 0:
    case 1: {
      // The flag bytes are the same header fields moved to new places: bit 16 set, bits 20-21
      // holding 2 and bits 18-19 holding 3 give 16 + 8 + 3 = 0x1B.
      const uint32_t m = H(24, 25);
      f1 = H(16, 16) << 4 | H(20, 21) << 2 | H(18, 19);
      f2 = H(17, 17) << 7 | m << 5;
      In(cursor, b);
      uint32_t w = 0, c = 0;
      cursor.Half(w);
      cursor.Half(c);
      b.PutU16(w);
      b.PutU16(c);
      uint32_t offset = 0;
      cursor.Word(offset);
      if (!cursor.bad) KeyTable(offset, m, w);
      Common(cursor, false);
      // The second table's offset lies behind the common group in the record, so it cannot be read
      // together with the first one.
      if (m == 2 && colour) {
        cursor.Word(offset);
        if (!cursor.bad) KeyTable(offset, 3, c);
      }
      break;
    }
    case 2:
    case 3: {
      cursor.Word(x);
      const uint32_t k = X(6, 7);
      f1 = H(16, 16) << 4 | H(20, 21) << 2 | H(19, 19) << 1 | (H(17, 17) | H(18, 18));
      // The four-bit field is limited to 7 to fit the three bits at 2 to 4. A stored 12 becomes 7
      // << 2 = 28, while an unlimited 8 would spill into bit 5.
      f2 = X(8, 8) << 5 | std::min(X(0, 3), 7u) << 2 | k;
      In(cursor, b);
      In(cursor, b);
      Common(cursor, false);
      f2 |= F32OrIn(cursor, b, X(4, 5)) << 6;
      if (k == 1) {
        RawU16s(cursor, b, 4);
      } else if (k == 2) {
        uint32_t offset = 0;
        cursor.Word(offset);
        if (!cursor.bad) SegmentList(offset);
      } else if (k == 3) {
        ParamRef(cursor, b);
      }
      break;
    }
    case 4:
    case 5: {
      cursor.Word(x);
      const uint32_t u = X(25, 27), o = X(0, 4), t = X(6, 8), s = X(28, 30);
      f1 = H(20, 21) << 3 | H(24, 25) << 1 | H(17, 17);
      f2 = H(16, 16) | X(5, 5) << 1 | t << 2 | s << 5;
      // These four bytes fill the word straight after the header, ahead of the input reference.
      b.PutU8(u << 5 | o);
      b.PutU8(H(18, 19));
      b.PutU8(x >> 17);
      b.PutU8(x >> 9);
      In(cursor, b);
      Common(cursor, false);
      if (o == 30) ProgramAt(cursor, b);
      if (o != 0) context_.node->flags |= kNodeHasExtraInputs;
      // `t` and `u` choose both the amount and the form of data: 1 gives raw floats, 2 a program.
      // Beyond those, `t` of 3 takes two floats and `u` from 4 takes two halves; the remaining
      // values read nothing.
      if (t == 1 || t == 2) {
        F32(cursor, b, t, 4);
      } else if (t == 3) {
        RawF32s(cursor, b, 2);
      }
      if (u == 1 || u == 2) {
        F32(cursor, b, u, 2);
      } else if (u >= 4) {
        RawU16s(cursor, b, 2);
      }
      Colour(cursor, b, s);
      break;
    }
    case 6: {
      f1 = H(16, 16) << 4 | H(20, 21) << 2 | H(17, 17) << 1 | H(28, 28);
      In(cursor, b);
      Common(cursor, false);
      f2 = F32(cursor, b, H(24, 25), 4) << 6;
      f2 |= Colour(cursor, b, H(26, 27)) << 4;
      break;
    }
    case 7: {
      f1 = H(16, 16) << 4 | H(20, 21) << 2 | H(17, 17) << 1;
      uint8_t bytes[4];
      cursor.Bytes(bytes, 4);
      for (uint8_t byte : bytes) b.PutU8(byte);
      In(cursor, b);
      In(cursor, b);
      Common(cursor, false);
      break;
    }
    case 8:
    case 9:
      EncodePatternTree(cursor);
      // The tree encoder leaves its flags in the context. They are copied to the locals because
      // the shared ending stores the locals back and would otherwise overwrite them with zeros.
      f1 = context_.f1;
      f2 = context_.f2;
      break;
    case 10:
    case 11: {
      f1 = H(20, 21) << 3 | H(18, 19) << 1;
      f2 = H(17, 17) << 7 | H(16, 16) << 3 | (H(24, 24) ? 0x10u : 0u);
      if (H(24, 24)) {
        ParamRef(cursor, b);
      } else {
        uint32_t offset = 0;
        cursor.Word(offset);
        if (!cursor.bad) SegmentList(offset);
      }
      Common(cursor, false);
      f2 |= ColourOrIn(cursor, b, H(25, 26)) << 5;
      break;
    }
    case 12:
    case 13: {
      f2 = H(16, 16) << 7;
      Common(cursor, false);
      // Computed after Common because Colour advances the cursor and its operand follows the
      // common group.
      f1 = H(20, 21) << 3 | H(17, 17) << 2 | Colour(cursor, b, H(24, 25));
      break;
    }
    case 14:
    case 15: {
      const uint32_t e = H(28, 28);
      f1 = H(16, 16) << 4 | H(20, 21) << 2 | H(24, 25);
      f2 = H(17, 17) << 7 | e << 6 | H(26, 27) << 4 | H(18, 19) << 2;
      In(cursor, b);
      In(cursor, b);
      Common(cursor, true);
      if (e) RawU16s(cursor, b, 4);
      f2 |= F32(cursor, b, H(29, 30));
      break;
    }
    case 16:
    case 17: {
      cursor.Word(x);
      const uint32_t e = X(0, 0);
      f1 = H(16, 16) << 4 | H(20, 21) << 2 | H(24, 25);
      f2 = H(17, 17) << 7 | e << 6 | H(26, 27) << 4 | H(18, 19) << 2;
      // All four parameter modes share this byte, so the readers' return values below are not
      // needed. Modes 1, 2, 1, 3 give 64 + 32 + 4 + 3 = 0x67; three zero bytes complete the word.
      b.PutU8(X(1, 2) << 6 | X(3, 4) << 4 | X(5, 6) << 2 | X(7, 8));
      b.PutU8(0);
      b.PutU8(0);
      b.PutU8(0);
      In(cursor, b);
      In(cursor, b);
      Common(cursor, true);
      if (e) RawU16s(cursor, b, 4);
      F32(cursor, b, X(1, 2));
      F32(cursor, b, X(3, 4));
      Colour(cursor, b, X(5, 6));
      Colour(cursor, b, X(7, 8));
      break;
    }
    case 18:
    case 19: {
      cursor.Word(x);
      f1 = H(24, 25) << 3 | H(17, 17) << 2 | H(26, 27);
      f2 = H(19, 19) << 7 | H(20, 21) << 5 | H(16, 16);
      In(cursor, b);
      In(cursor, b);
      Common(cursor, true);
      f2 |= F32(cursor, b, X(0, 1)) << 3;
      f2 |= F32(cursor, b, X(2, 3)) << 1;
      break;
    }
    case 20:
    case 21: {
      f1 = H(24, 25) << 3 | H(17, 17) << 2 | H(26, 27);
      f2 = H(18, 19) << 6 | H(16, 16) << 2 | H(20, 21);
      In(cursor, b);
      Common(cursor, true);
      f2 |= F32(cursor, b, H(28, 29)) << 3;
      break;
    }
    case 22:
    case 23: {
      cursor.Word(x);
      f1 = H(24, 25) << 3 | H(17, 17) << 2 | H(26, 27);
      f2 = H(20, 21) << 6 | H(19, 19) << 1 | H(16, 16);
      In(cursor, b);
      Common(cursor, true);
      f2 |= F32(cursor, b, X(0, 1)) << 4;
      f2 |= F32(cursor, b, X(2, 3)) << 2;
      break;
    }
    case 24:
    case 25: {
      cursor.Word(x);
      const uint32_t e = X(0, 0);
      f1 = H(16, 16) << 4 | H(20, 21) << 2 | H(24, 25);
      f2 = H(17, 17) << 7 | e << 6 | H(26, 27) << 4 | H(19, 19) << 3;
      In(cursor, b);
      In(cursor, b);
      Common(cursor, true);
      if (e) RawU16s(cursor, b, 4);
      // A mode of 0 still writes a float, a fixed constant. Only a program sets flag bit 2, so the
      // constant and a stored number look alike in the flags.
      if (X(1, 2) != 0) {
        if (F32(cursor, b, X(1, 2)) == 2) f2 |= 4;
      } else {
        b.PutF32(kAbsentScaleParameter);
      }
      f2 |= F32(cursor, b, X(3, 4));
      break;
    }
    case 26:
    case 27: {
      f1 = H(16, 16) << 4 | H(20, 21) << 2 | H(24, 25);
      f2 = H(17, 17) << 7 | H(26, 27) << 5 | H(18, 19) << 3;
      In(cursor, b);
      Common(cursor, true);
      f2 |= F32(cursor, b, H(28, 29)) << 1;
      break;
    }
    case 29: {
      f1 = H(16, 16) << 4 | H(20, 21) << 2 | H(18, 19);
      f2 = H(17, 17) << 7;
      In(cursor, b);
      Common(cursor, false);
      f2 |= F32(cursor, b, H(24, 25)) << 5;
      f2 |= F32(cursor, b, H(26, 27)) << 3;
      f2 |= F32(cursor, b, H(28, 29)) << 1;
      break;
    }
    case 30:
    case 31: {
      cursor.Word(x);
      f1 = H(16, 16) << 4 | H(20, 21) << 2 | H(17, 17) << 1;
      In(cursor, b);
      Common(cursor, false);
      const uint32_t lanes = colour ? 4 : 1;
      // The first two parameters have one flag bit each, so mode 1 counts as 0 and modes 2 and 3
      // as 1. When absent they are written out as 0 and 1 in every lane, four for colour and one
      // otherwise.
      if (X(0, 1) != 0) {
        f1 |= Colour(cursor, b, X(0, 1)) >> 1;
      } else {
        for (uint32_t i = 0; i < lanes; ++i) b.PutF32(0.0f);
      }
      if (X(2, 3) != 0) {
        f2 |= (Colour(cursor, b, X(2, 3)) & 2) << 6;
      } else {
        for (uint32_t i = 0; i < lanes; ++i) b.PutF32(1.0f);
      }
      f2 |= Colour(cursor, b, X(4, 5)) << 5;
      f2 |= Colour(cursor, b, X(6, 7)) << 3;
      f2 |= Colour(cursor, b, X(8, 9)) << 1;
      break;
    }
    case 32:
    case 33: {
      const uint32_t c = H(24, 29);
      f1 = H(17, 17) << 4 | H(16, 16) << 2 | (c == 0 ? 8u : 0u);
      if (colour) f1 |= c == 8 ? 1u : 2u;
      f2 = H(20, 21) << 6 | (c == 8 || c == 9 ? 4u : 0u);
      if (c == 0) {
        ParamRef(cursor, b);
      } else {
        uint32_t offset = 0;
        cursor.Word(offset);
        // Leaves the switch without reading the common group; the ending below turns the bad
        // cursor into a failure.
        if (cursor.bad) break;
        // A zero word takes the place of the sub-block reference, so the operands after it keep
        // their positions.
        if (offset == 0 || c == 4 || c > 9) {
          b.PutU32(0);
        } else if (c == 8 || c == 9) {
          ByteRuns(cursor, offset, c == 9);
        } else {
          Pixels(offset, c);
        }
      }
      Common(cursor, false);
      break;
    }
    case 37: {
      cursor.Word(x);
      const uint32_t k = X(2, 3);
      f1 = H(16, 16) << 4 | H(20, 21) << 2 | H(24, 25);
      f2 = H(19, 19) << 7 | H(17, 17) << 6 | H(26, 27) << 4 | (k + 1);
      In(cursor, b);
      Common(cursor, true);
      f2 |= F32(cursor, b, X(0, 1)) << 2;
      // The program is read only for a `k` of 2, which the flags hold as 3.
      if (k == 2) ProgramAt(cursor, b);
      break;
    }
    default:
      // Opcodes without a layout of their own keep only the common group.
      context_.opcode = colour ? 13 : 12;
      f1 = H(20, 21) << 3 | H(17, 17) << 2;
      f2 = H(16, 16) << 7;
      Common(cursor, false);
      break;
  }
  context_.f1 = static_cast<uint8_t>(f1);
  context_.f2 = static_cast<uint8_t>(f2);
  // A bad cursor or block is only now made a failure, and a more specific reason recorded earlier
  // wins. context_.failure is assigned on success too, which clears text left by earlier steps.
  if (cursor.bad) Fail(op == 8 || op == 9 ? kReasonTreeReads : kReasonNodeReads);
  if (block_->IsBad()) Fail(kReasonNodeReads);
  context_.failure = failure_;
  return failure_.empty();
}

// Patches single bytes, so the header does not depend on the target byte order. It must follow
// Decode, which can still change the opcode.
void PackageRecordDecoder::Finish() {
  block_->PatchU8(0, context_.opcode);
  block_->PatchU8(1, context_.sizeByte);
  block_->PatchU8(2, context_.f1);
  block_->PatchU8(3, context_.f2);
}

bool DecodeNodeRecord(DecodeContext& context, uint64_t recordOffset) {
  PackageRecordDecoder decoder(context);
  // The first four bytes are the header word, which is taken from the node instead. Finish runs
  // even when decoding failed, so the placeholder is always replaced; the result reports Decode
  // alone.
  const bool decoded = decoder.Decode(recordOffset + 4);
  decoder.Finish();
  return decoded;
}

}  // namespace orrery::linker
