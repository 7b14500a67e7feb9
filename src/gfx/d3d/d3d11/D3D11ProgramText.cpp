/*
 * Converts between shader containers and their spelling as letters, and checks decoded containers
 * before use. Text is decoded to a bytecode kind and raw bytes, which the check functions then
 * examine in a separate call; decoding alone says nothing about whether the bytes form a shader.
 * The input signature can also be cut out into a container of its own. Failures found here are
 * logged with a reason and reported as false.
 */
#include "gfx/d3d/d3d11/D3D11ProgramText.h"

#include <cstring>

#include "core/log/Log.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"

namespace orrery::d3d11 {

namespace {

// Returns false so that a caller can log and fail in one return statement.
bool Refuse(const char* what) {
  LogPrintf("Direct3D 11 program text refused: %s\n", what);
  return false;
}

// Assembles a little-endian word byte by byte, so the pointer needs no alignment.
uint32_t ReadWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

// On refusal the bytes are emptied, but the kind keeps the value of the tag that matched.
bool DecodeProgramText(std::string_view text, DecodedProgramText* out) {
  out->kind = kBytecodeNone;
  out->bytes.clear();
  size_t start = 0;
  // The first match wins, so a tag must stand before any shorter tag that begins it:
  // `vs_4_0_level_9` comes before `vs_4_0`.
  for (const ProgramTextTag& tag : kProgramTextTags) {
    const size_t length = std::strlen(tag.text);
    if (text.size() >= length && text.compare(0, length, tag.text) == 0) {
      out->kind = tag.kind;
      start = length;
      break;
    }
  }
  // Bounded by the text: at most one byte per two characters.
  out->bytes.reserve((text.size() - start) / 2);
  // Holds the high half of a byte until its partner arrives; -1 means that none is waiting.
  int32_t high = -1;
  for (size_t i = start; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Digits, underscores, capitals and white space all sort below 'a', so the rest of a level
    // suffix such as `_1` is passed over.
    if (c < 'a') continue;
    if (c > 'p') {
      out->bytes.clear();
      return Refuse("a letter outside a..p");
    }
    const int32_t nibble = c - 'a';
    if (high < 0) {
      high = nibble;
    } else {
      // The letters `eb` are 4 and 1, giving the byte 0x41.
      out->bytes.push_back(static_cast<uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  if (high >= 0) {
    out->bytes.clear();
    return Refuse("an odd number of letters");
  }
  if (out->bytes.empty()) return Refuse("no program bytes");
  return true;
}

bool CheckProgramBytes(const uint8_t* bytes, size_t size) {
  if (!CheckProgramStructure(bytes, size)) return false;
  if (!HasValidDxbcChecksum(bytes, size)) return Refuse("a checksum that does not match");
  return true;
}

// The element lists are read only to prove that both signatures can be read; their contents are
// dropped.
bool CheckProgramStructure(const uint8_t* bytes, size_t size) {
  std::vector<DxbcChunkView> chunks;
  if (!ParseDxbcChunks(bytes, size, chunks)) return Refuse("not a shader container");
  DxbcProgramChunks found;
  if (!FindProgramChunks(chunks, &found)) return Refuse("no signatures or program chunk");
  std::vector<DxbcSignatureElement> elements;
  if (!ReadDxbcSignature(chunks[found.inputSignature], elements) ||
      !ReadDxbcSignature(chunks[found.outputSignature], elements))
    return Refuse("a signature that cannot be read");
  const DxbcChunkView& program = chunks[found.program];
  // Version and length tokens; the length counts the program's tokens and
  // must fit the chunk.
  if (program.size < 8 || program.size % 4 != 0) return Refuse("a program chunk without its two tokens");
  const uint32_t length = ReadWord(program.data + 4);
  // The length includes the two leading tokens, hence the minimum of 2. A 40-byte chunk holds 10
  // tokens, so 2 to 10 pass.
  if (length < 2 || length > program.size / 4) return Refuse("a program length outside its chunk");
  return true;
}

// `bytes` must not point into `out`, which is cleared before anything is read.
bool CutInputSignature(const uint8_t* bytes, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  DxbcChunkView signature;
  if (!FindDxbcChunk(bytes, size, kInputSignatureFourCC, &signature)) return Refuse("no input signature");
  std::vector<DxbcSignatureElement> elements;
  if (!ReadDxbcSignature(signature, elements)) return Refuse("an input signature that cannot be read");
  const DxbcChunkSource source{kInputSignatureFourCC, signature.data, signature.size};
  if (!BuildDxbcContainer(&source, 1, out)) {
    out.clear();
    return Refuse("an input signature too large to rewrite");
  }
  return true;
}

// The inverse of the decoder's pairing: 0x41 becomes `eb`. The tag is copied as given, without a
// check against the table.
std::string EncodeProgramText(std::string_view tag, const uint8_t* bytes, size_t size) {
  std::string text(tag);
  text.reserve(tag.size() + 2 * size);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(static_cast<char>('a' + (bytes[i] >> 4)));
    text.push_back(static_cast<char>('a' + (bytes[i] & 15)));
  }
  return text;
}

}  // namespace orrery::d3d11
