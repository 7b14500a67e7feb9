/*
 * Writes, signs, checks and parses DXBC containers and the signature chunks inside them. Writing
 * goes from DxbcContainerSize through WriteDxbcContainer to SignDxbcContainer, which comes last
 * because the checksum covers the bytes written before it. Reading starts at ParseDxbcChunks,
 * whose views point into the caller's bytes; FindProgramChunks and ReadDxbcSignature then work on
 * those views. Offsets and sizes read from the data are checked before use, and a parse refused
 * for them logs one line and leaves its result list empty. AddSignatureElement joins both
 * directions: it reads a signature and produces a larger copy with a fog element.
 */
#include "gfx/d3d/d3d11/DxbcContainer.h"

#include <cstring>

#include "core/log/Log.h"

namespace orrery::d3d11 {

namespace {

// Assembles the word byte by byte, so neither the alignment of `bytes` nor the host's byte order
// matters.
uint32_t ReadWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void WriteWord(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

// The compression function of MD5 over one 64-byte block, words read
// little-endian.
struct Md5State {
  // These are MD5's standard starting values; the checksum departs from MD5 only in how the last
  // blocks are laid out.
  uint32_t a = 0x67452301, b = 0xEFCDAB89, c = 0x98BADCFE, d = 0x10325476;
};

// `bits` must be 1 to 31, because a shift by 32 is undefined. The shift table stays within 4 to
// 23.
uint32_t RotateLeft(uint32_t value, int32_t bits) { return value << bits | value >> (32 - bits); }

void CompressBlock(Md5State& state, const uint8_t* block) {
  static constexpr uint32_t kSines[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static constexpr int32_t kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                          5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                          4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                          6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t words[16];
  for (int32_t i = 0; i < 16; ++i) words[i] = ReadWord(block + 4 * i);
  uint32_t a = state.a, b = state.b, c = state.c, d = state.d;
  for (int32_t i = 0; i < 64; ++i) {
    uint32_t f;
    int32_t g;
    // Each group of 16 steps has its own mixing function and its own order of reading the words.
    // The second group starts at word (5 * 16 + 1) % 16 = 1, the third at (3 * 32 + 5) % 16 = 5
    // and the fourth at (7 * 48) % 16 = 0.
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The four values change places on each step. The old d is saved first because it becomes the
    // new a, and a itself is replaced only after the sum for b has used it.
    const uint32_t next = d;
    d = c;
    c = b;
    b = b + RotateLeft(a + f + kSines[i] + words[g], kShifts[i]);
    a = next;
  }
  // Adding the result to the incoming state chains the blocks, so they must be compressed in
  // order.
  state.a += a;
  state.b += b;
  state.c += c;
  state.d += d;
}

// Returns false so that a check can log and fail in a single return statement.
bool Refuse(const char* what) {
  LogPrintf("Shader container refused: %s\n", what);
  return false;
}

}  // namespace

// Adds up in 64 bits so that large chunks cannot wrap the total. Each chunk costs its data, its
// header and 4 bytes in the offset table; 0 is the answer for a total that does not fit 32 bits.
uint32_t DxbcContainerSize(const DxbcChunkSource* chunks, size_t count) {
  uint64_t total = kDxbcHeaderBytes;
  for (size_t i = 0; i < count; ++i) total += 4 + kDxbcChunkHeaderBytes + uint64_t{chunks[i].size};
  return total > UINT32_MAX ? 0 : static_cast<uint32_t>(total);
}

// `totalSize` must be exactly what DxbcContainerSize gives for the same chunks, which is what
// keeps the writes below inside `out`. Nothing is written when the check fails.
bool WriteDxbcContainer(const DxbcChunkSource* chunks, size_t count, uint8_t* out, uint32_t totalSize) {
  if (out == nullptr || count > kDxbcMostChunks || totalSize == 0 || DxbcContainerSize(chunks, count) != totalSize)
    return false;
  std::memset(out, 0, kDxbcHeaderBytes);
  WriteWord(out, kDxbcFourCC);
  WriteWord(out + 20, kDxbcVersionWord);
  WriteWord(out + 24, totalSize);
  WriteWord(out + 28, static_cast<uint32_t>(count));
  // Offsets count from the start of the container, and the first chunk follows the offset table.
  // Chunks are packed without padding, so one whose size is not a multiple of 4 leaves the next
  // unaligned.
  uint32_t offset = kDxbcHeaderBytes + 4 * static_cast<uint32_t>(count);
  for (size_t i = 0; i < count; ++i) {
    WriteWord(out + kDxbcHeaderBytes + 4 * i, offset);
    WriteWord(out + offset, chunks[i].fourCC);
    WriteWord(out + offset + 4, chunks[i].size);
    // An empty chunk may have a null data pointer, which must not reach memcpy.
    if (chunks[i].size > 0) std::memcpy(out + offset + kDxbcChunkHeaderBytes, chunks[i].data, chunks[i].size);
    offset += kDxbcChunkHeaderBytes + chunks[i].size;
  }
  SignDxbcContainer(out, totalSize);
  return true;
}

// When the size is 0, `out` keeps its old contents; with too many chunks it has already been
// resized and zeroed before the write is refused. A caller must not use `out` after false.
bool BuildDxbcContainer(const DxbcChunkSource* chunks, size_t count, std::vector<uint8_t>& out) {
  const uint32_t total = DxbcContainerSize(chunks, count);
  if (total == 0) return false;
  out.assign(total, 0);
  return WriteDxbcContainer(chunks, count, out.data(), total);
}

// Hashes the bytes from kDxbcChecksumStart on with MD5's compression but its own ending, so an
// ordinary MD5 routine gives a different result. The last block holds the bit count in its first
// word and twice the length plus one in its last. For 100 bytes, one whole block is compressed, 36
// bytes remain, and the two words are 800 and 201.
std::array<uint8_t, 16> ComputeDxbcChecksum(const uint8_t* container, size_t size) {
  Md5State state;
  const uint8_t* input = size > kDxbcChecksumStart ? container + kDxbcChecksumStart : container;
  const size_t length = size > kDxbcChecksumStart ? size - kDxbcChecksumStart : 0;
  const size_t whole = length / 64 * 64;
  for (size_t at = 0; at < whole; at += 64) CompressBlock(state, input + at);
  const size_t rest = length - whole;
  // The count words hold the length modulo 2^29 bytes.
  const uint32_t bits = static_cast<uint32_t>(length) * 8;
  const uint32_t tail = static_cast<uint32_t>(length) * 2 + 1;
  uint8_t block[64];
  std::memset(block, 0, sizeof(block));
  // The final block has bytes 4 to 59 for the remainder and its marker. A remainder of 55 puts the
  // marker at byte 59, just before the last word; 56 would put it at 60, where the second count
  // goes.
  if (rest >= 56) {
    // The remainder and its end marker fill a block of their own; the
    // counts go into a further block.
    std::memcpy(block, input + whole, rest);
    block[rest] = 0x80;
    CompressBlock(state, block);
    std::memset(block, 0, sizeof(block));
  } else {
    // The remainder starts at byte 4 to leave the first word free for the bit count.
    if (rest > 0) std::memcpy(block + 4, input + whole, rest);
    block[4 + rest] = 0x80;
  }
  WriteWord(block, bits);
  WriteWord(block + 60, tail);
  CompressBlock(state, block);
  std::array<uint8_t, 16> checksum;
  WriteWord(checksum.data(), state.a);
  WriteWord(checksum.data() + 4, state.b);
  WriteWord(checksum.data() + 8, state.c);
  WriteWord(checksum.data() + 12, state.d);
  return checksum;
}

// Must be repeated after a change to the bytes the checksum covers. A container shorter than
// kDxbcChecksumStart is left untouched.
void SignDxbcContainer(uint8_t* container, size_t size) {
  if (size < kDxbcChecksumStart) return;
  const std::array<uint8_t, 16> checksum = ComputeDxbcChecksum(container, size);
  std::memcpy(container + kDxbcChecksumOffset, checksum.data(), checksum.size());
}

// Hashes exactly `size` bytes and does not consult the size in the header, so extra bytes after
// the container change the result, although ParseDxbcChunks accepts them.
bool HasValidDxbcChecksum(const uint8_t* container, size_t size) {
  if (container == nullptr || size < kDxbcHeaderBytes) return false;
  const std::array<uint8_t, 16> checksum = ComputeDxbcChecksum(container, size);
  return std::memcmp(container + kDxbcChecksumOffset, checksum.data(), checksum.size()) == 0;
}

// Lists the chunks in the order of the offset table. The views borrow from `container`, which must
// outlive them, and the checksum is not looked at here.
bool ParseDxbcChunks(const uint8_t* container, size_t size, std::vector<DxbcChunkView>& chunks) {
  chunks.clear();
  if (container == nullptr || size < kDxbcHeaderBytes) return Refuse("shorter than its header");
  if (ReadWord(container) != kDxbcFourCC) return Refuse("not a container");
  const uint32_t total = ReadWord(container + 24);
  // Data longer than the recorded size is accepted; the checks that follow are made against the
  // recorded size.
  if (total < kDxbcHeaderBytes || total > size) return Refuse("its size does not fit the data");
  const uint32_t count = ReadWord(container + 28);
  // Dividing the room left avoids computing 4 * count, which could wrap for a large count.
  if (count > kDxbcMostChunks || count > (total - kDxbcHeaderBytes) / 4) return Refuse("too many chunks");
  chunks.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = ReadWord(container + kDxbcHeaderBytes + 4 * i);
    // The first test makes the subtraction in the second one sound. Adding the header size to the
    // offset instead could wrap for an offset near the 32-bit limit.
    if (offset > total || total - offset < kDxbcChunkHeaderBytes) {
      chunks.clear();
      return Refuse("a chunk lies outside the container");
    }
    const uint32_t chunkSize = ReadWord(container + offset + 4);
    if (chunkSize > total - offset - kDxbcChunkHeaderBytes) {
      chunks.clear();
      return Refuse("a chunk's data reaches past the container");
    }
    chunks.push_back(DxbcChunkView{ReadWord(container + offset), container + offset + kDxbcChunkHeaderBytes, chunkSize});
  }
  return true;
}

// Gives the first chunk with the code. False covers both a refused container and an absent chunk,
// and `chunk` is then left unchanged; null asks only whether the chunk is there.
bool FindDxbcChunk(const uint8_t* container, size_t size, uint32_t fourCC, DxbcChunkView* chunk) {
  std::vector<DxbcChunkView> chunks;
  if (!ParseDxbcChunks(container, size, chunks)) return false;
  for (const DxbcChunkView& candidate : chunks) {
    if (candidate.fourCC == fourCC) {
      if (chunk != nullptr) *chunk = candidate;
      return true;
    }
  }
  return false;
}

// Finds the indices of both signatures and the program, which may be of either model. Where a kind
// appears twice the last one counts, unlike in FindDxbcChunk. `found` is written only when all
// three are present.
bool FindProgramChunks(const std::vector<DxbcChunkView>& chunks, DxbcProgramChunks* found) {
  bool input = false, output = false, program = false;
  DxbcProgramChunks indices;
  for (size_t i = 0; i < chunks.size(); ++i) {
    switch (chunks[i].fourCC) {
      case kInputSignatureFourCC:
        indices.inputSignature = i;
        input = true;
        break;
      case kOutputSignatureFourCC:
        indices.outputSignature = i;
        output = true;
        break;
      case kModel4ProgramFourCC:
      case kModel5ProgramFourCC:
        indices.program = i;
        program = true;
        break;
      default:
        break;
    }
  }
  if (!(input && output && program)) return false;
  if (found != nullptr) *found = indices;
  return true;
}

namespace {

// The element count of a signature chunk, checked against the chunk's
// size (0 elements is a valid signature).
bool SignatureCount(const DxbcChunkView& chunk, uint32_t* count, uint32_t* arrayOffset) {
  if (chunk.data == nullptr || chunk.size < kSignatureHeaderBytes) return Refuse("a signature shorter than its header");
  *count = ReadWord(chunk.data);
  *arrayOffset = ReadWord(chunk.data + 4);
  // The element count is compared with a quotient, so a huge count cannot wrap a product and pass.
  if (*arrayOffset < kSignatureHeaderBytes || *arrayOffset > chunk.size ||
      *count > (chunk.size - *arrayOffset) / kSignatureElementBytes)
    return Refuse("a signature's elements do not fit its chunk");
  return true;
}

}  // namespace

// Names are copied out of the chunk, so the elements stay usable after its bytes are gone.
bool ReadDxbcSignature(const DxbcChunkView& chunk, std::vector<DxbcSignatureElement>& elements) {
  elements.clear();
  uint32_t count = 0, arrayOffset = 0;
  if (!SignatureCount(chunk, &count, &arrayOffset)) return false;
  elements.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* at = chunk.data + arrayOffset + kSignatureElementBytes * i;
    const uint32_t nameOffset = ReadWord(at);
    if (nameOffset >= chunk.size) {
      elements.clear();
      return Refuse("a signature name lies outside its chunk");
    }
    // The search for the terminator stops at the end of the chunk, so a name running up to that
    // end without one is refused instead of read past.
    const void* end = std::memchr(chunk.data + nameOffset, 0, chunk.size - nameOffset);
    if (end == nullptr) {
      elements.clear();
      return Refuse("a signature name is not terminated inside its chunk");
    }
    DxbcSignatureElement element;
    element.name.assign(reinterpret_cast<const char*>(chunk.data + nameOffset),
                        static_cast<const uint8_t*>(end) - (chunk.data + nameOffset));
    element.semanticIndex = ReadWord(at + 4);
    element.systemValue = ReadWord(at + 8);
    element.componentType = ReadWord(at + 12);
    element.registerIndex = ReadWord(at + 16);
    element.mask = at[20];
    element.secondMask = at[21];
    elements.push_back(std::move(element));
  }
  return true;
}

// Lays out the header, the elements and then the names, with name offsets counted from the start
// of the chunk data. Each element gets its own copy of its name, even when two names are equal.
std::vector<uint8_t> WriteDxbcSignatureData(const std::vector<DxbcSignatureElement>& elements) {
  size_t size = kSignatureHeaderBytes + kSignatureElementBytes * elements.size();
  for (const DxbcSignatureElement& element : elements) size += element.name.size() + 1;
  // Rounds up to a multiple of 4: 53 becomes 56, and the 3 spare bytes keep the fill value.
  size = (size + 3) & ~size_t{3};
  std::vector<uint8_t> data(size, kSignatureFillByte);
  WriteWord(data.data(), static_cast<uint32_t>(elements.size()));
  WriteWord(data.data() + 4, kSignatureHeaderBytes);
  size_t nameAt = kSignatureHeaderBytes + kSignatureElementBytes * elements.size();
  for (size_t i = 0; i < elements.size(); ++i) {
    const DxbcSignatureElement& element = elements[i];
    uint8_t* at = data.data() + kSignatureHeaderBytes + kSignatureElementBytes * i;
    WriteWord(at, static_cast<uint32_t>(nameAt));
    WriteWord(at + 4, element.semanticIndex);
    WriteWord(at + 8, element.systemValue);
    WriteWord(at + 12, element.componentType);
    WriteWord(at + 16, element.registerIndex);
    at[20] = element.mask;
    at[21] = element.secondMask;
    // The buffer was created full of fill bytes, so these two unused bytes have to be zeroed
    // explicitly.
    at[22] = 0;
    at[23] = 0;
    std::memcpy(data.data() + nameAt, element.name.c_str(), element.name.size() + 1);
    nameAt += element.name.size() + 1;
  }
  return data;
}

// Sets one bit per component from x up: 3 gives (1 << 3) - 1 = 7. Counts outside 0 to 4 are
// clamped.
uint8_t SignatureMaskFor(int32_t components) {
  if (components <= 0) return 0;
  if (components >= 4) return 0xF;
  return static_cast<uint8_t>((1u << components) - 1);
}

// For an output the second mask marks the components it does not write, so mask 7 gives 8; for an
// input it repeats the mask.
uint8_t SignatureSecondMaskFor(uint8_t mask, bool output) { return output ? static_cast<uint8_t>(~mask & 0xF) : mask; }

// Builds a copy laid out as header, old elements, fog element, old names, fog name. `newData`
// stays empty on failure, because it is filled only after the last check. The old names keep their
// order and spacing and move by one element's size.
bool AddSignatureElement(const DxbcChunkView& signature, bool output, std::vector<uint8_t>& newData) {
  newData.clear();
  std::vector<DxbcSignatureElement> elements;
  if (!ReadDxbcSignature(signature, elements)) return false;
  const uint32_t count = static_cast<uint32_t>(elements.size());
  const uint32_t arrayOffset = ReadWord(signature.data + 4);
  if (arrayOffset != kSignatureHeaderBytes) return Refuse("a signature whose elements do not follow its header");
  for (const DxbcSignatureElement& element : elements) {
    // Higher registers are refused as well as the fog register itself, so the element appended
    // last also has the highest register.
    if (element.registerIndex >= kFogSignatureRegister) {
      LogPrintf("The fog element cannot be added to a signature: register %u is taken\n", kFogSignatureRegister);
      return false;
    }
  }
  const uint32_t oldSize = signature.size;
  const uint32_t namesAt = kSignatureHeaderBytes + kSignatureElementBytes * count;
  // Every name lies after the old elements, so that moving the names by one
  // element keeps each offset pointing at its name.
  for (uint32_t i = 0; i < count; ++i) {
    if (ReadWord(signature.data + kSignatureHeaderBytes + kSignatureElementBytes * i) < namesAt)
      return Refuse("a signature name overlaps its elements");
  }
  // Exactly this many bytes are copied from kFogSemanticName below, so the name and its terminator
  // have to fit in them.
  const uint32_t fogNameBytes = 4;
  const uint32_t newSize = (oldSize + kSignatureElementBytes + fogNameBytes + 3) & ~uint32_t{3};
  newData.assign(newSize, kSignatureFillByte);
  WriteWord(newData.data(), count + 1);
  WriteWord(newData.data() + 4, kSignatureHeaderBytes);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* from = signature.data + kSignatureHeaderBytes + kSignatureElementBytes * i;
    uint8_t* to = newData.data() + kSignatureHeaderBytes + kSignatureElementBytes * i;
    std::memcpy(to, from, kSignatureElementBytes);
    // The inserted element pushes the names back by its own size, so each stored offset grows by
    // the same amount.
    WriteWord(to, ReadWord(from) + kSignatureElementBytes);
  }
  uint8_t* fog = newData.data() + namesAt;
  WriteWord(fog, oldSize + kSignatureElementBytes);
  WriteWord(fog + 4, 0);
  WriteWord(fog + 8, 0);
  WriteWord(fog + 12, kComponentTypeFloat32);
  WriteWord(fog + 16, kFogSignatureRegister);
  // Fog uses x alone, so the second mask is 1 for an input and 0xE for an output.
  fog[20] = 1;
  fog[21] = SignatureSecondMaskFor(1, output);
  fog[22] = 0;
  fog[23] = 0;
  // The old names move as one block, old padding included, which is why the fog name starts at the
  // old size plus one element. The length cannot be negative, since ReadDxbcSignature checked that
  // the elements fit the chunk.
  std::memcpy(newData.data() + namesAt + kSignatureElementBytes, signature.data + namesAt, oldSize - namesAt);
  std::memcpy(newData.data() + oldSize + kSignatureElementBytes, kFogSemanticName, fogNameBytes);
  return true;
}

}  // namespace orrery::d3d11
