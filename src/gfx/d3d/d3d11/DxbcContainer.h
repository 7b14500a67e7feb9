// The shader container Direct3D 11 takes programs in: a header with a
// checksum, an offset table and chunks (input and output signatures, the
// program tokens). The device writes such containers for the programs it
// generates and patches, and reads those that come with content, so every
// reader checks the container against the buffer it lies in: sizes,
// counts, offsets and names, refusing (null or false, one log line) what
// does not fit; nothing is read outside the buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orrery::d3d11 {

inline constexpr uint32_t kDxbcFourCC = 0x43425844;  // "DXBC"
inline constexpr uint32_t kInputSignatureFourCC = 0x4E475349;   // "ISGN"
inline constexpr uint32_t kOutputSignatureFourCC = 0x4E47534F;  // "OSGN"
inline constexpr uint32_t kModel4ProgramFourCC = 0x52444853;    // "SHDR"
inline constexpr uint32_t kModel5ProgramFourCC = 0x58454853;    // "SHEX"
// The header: FourCC, 16 checksum bytes, the version word 1, the total
// size and the chunk count; then the offset table.
inline constexpr uint32_t kDxbcHeaderBytes = 32;
inline constexpr uint32_t kDxbcChecksumOffset = 4;
inline constexpr uint32_t kDxbcChecksumStart = 20;
inline constexpr uint32_t kDxbcVersionWord = 1;
// A chunk's own header: FourCC and data size.
inline constexpr uint32_t kDxbcChunkHeaderBytes = 8;
// Signature chunk data: element count, element-array offset, elements of
// 24 bytes, then the names; bytes nothing writes are this filler.
inline constexpr uint32_t kSignatureHeaderBytes = 8;
inline constexpr uint32_t kSignatureElementBytes = 24;
inline constexpr uint8_t kSignatureFillByte = 0xAB;
inline constexpr uint32_t kComponentTypeFloat32 = 3;
inline constexpr uint32_t kSystemValuePosition = 1;
// The register the fog element takes when a signature is extended, and
// its semantic name (three characters, one float).
inline constexpr uint32_t kFogSignatureRegister = 14;
inline constexpr const char* kFogSemanticName = "FGC";
// The semantic of the clip-space position (Direct3D's own name).
inline constexpr const char* kPositionSemanticName = "SV_Position";
// The most chunks a container may list; more is refused as not a program
// (the compiler writes five or six).
inline constexpr uint32_t kDxbcMostChunks = 4096;

// A chunk to write: its FourCC and its data (size a multiple of 4).
struct DxbcChunkSource {
  uint32_t fourCC = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};
// A chunk found in a container: its FourCC and where its data lies inside
// the container's buffer.
struct DxbcChunkView {
  uint32_t fourCC = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// The size a container of these chunks takes: 32 + 4 per chunk + the
// chunks with their 8-byte headers. 0 when a size does not fit 32 bits.
uint32_t DxbcContainerSize(const DxbcChunkSource* chunks, size_t count);
// Writes the header, the offset table and the chunks into `out` (exactly
// `totalSize` bytes, which must be DxbcContainerSize), then the checksum.
bool WriteDxbcContainer(const DxbcChunkSource* chunks, size_t count, uint8_t* out, uint32_t totalSize);
// Grows `out` to the container's size and writes it.
bool BuildDxbcContainer(const DxbcChunkSource* chunks, size_t count, std::vector<uint8_t>& out);

// The checksum of a container: an MD5 over the bytes from offset 20 to the
// end whose last block carries the bit count at its front and the byte
// count times two plus one at its end.
std::array<uint8_t, 16> ComputeDxbcChecksum(const uint8_t* container, size_t size);
// Writes the checksum of the container into bytes 4-19.
void SignDxbcContainer(uint8_t* container, size_t size);
// Whether bytes 4-19 hold the container's checksum (the runtime refuses an
// input layout made from one that does not).
bool HasValidDxbcChecksum(const uint8_t* container, size_t size);

// The chunks of a container, in the order of its offset table; false (one
// log line) when the buffer is not a container or anything in it lies
// outside the buffer or the container's own size.
bool ParseDxbcChunks(const uint8_t* container, size_t size, std::vector<DxbcChunkView>& chunks);
// The first chunk of the FourCC; false when there is none or the container
// is refused.
bool FindDxbcChunk(const uint8_t* container, size_t size, uint32_t fourCC, DxbcChunkView* chunk);

// The indices of the input signature, the output signature and the program
// chunk (model 4 or 5) in a chunk list; the last of each kind wins; false
// unless all three exist.
struct DxbcProgramChunks {
  size_t inputSignature = 0;
  size_t outputSignature = 0;
  size_t program = 0;
};
bool FindProgramChunks(const std::vector<DxbcChunkView>& chunks, DxbcProgramChunks* found);

// One element of a signature chunk.
struct DxbcSignatureElement {
  std::string name;
  uint32_t semanticIndex = 0;
  uint32_t systemValue = 0;
  uint32_t componentType = kComponentTypeFloat32;
  uint32_t registerIndex = 0;
  uint8_t mask = 0;
  uint8_t secondMask = 0;
};
// Reads the elements of a signature chunk's data; false (one log line)
// when the count does not fit the chunk, a name offset lies outside it or
// a name is not terminated inside it.
bool ReadDxbcSignature(const DxbcChunkView& chunk, std::vector<DxbcSignatureElement>& elements);
// The data of a signature chunk with these elements, laid out as the
// device writes it: filled with 0xAB first, the names after the elements
// in element order, padded to a multiple of 4.
std::vector<uint8_t> WriteDxbcSignatureData(const std::vector<DxbcSignatureElement>& elements);
// The mask pair of an element of `components` components: the low bits,
// and in an output signature their complement within four bits (an input
// signature repeats the mask).
uint8_t SignatureMaskFor(int32_t components);
uint8_t SignatureSecondMaskFor(uint8_t mask, bool output);

// The signature with the fog element added at register 14 (one float):
// every old element kept with its name moved by the 24 bytes of the new
// element, the old names, then the fog name. False (one log line) when
// register 14 is taken (an element above 13) or the chunk is malformed.
bool AddSignatureElement(const DxbcChunkView& signature, bool output, std::vector<uint8_t>& newData);

}  // namespace orrery::d3d11
