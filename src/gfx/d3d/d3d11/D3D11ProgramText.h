// Program text of the Direct3D 11 device: a profile tag the shader layer
// routes by, then the program's shader container written as letters, two
// per byte. Program text is content: the decoder refuses what is not such
// a text, and the decoded bytes pass the container checks before any
// shader is made from them, so hostile bytes never reach Direct3D.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orrery::d3d11 {

// The bytecode kinds a program text carries.
inline constexpr int32_t kBytecodeNone = 0;
inline constexpr int32_t kBytecodeLevel9 = 3;
inline constexpr int32_t kBytecodeModel4 = 4;
inline constexpr int32_t kBytecodeModel5 = 5;

// The tags of the shader layer's routing table that lead to this device,
// with the kind each gives. `dx11` is the plain shader-model-4 spelling
// (what every level from 3 upward runs), so it gives kind 4 like `_4_0`.
struct ProgramTextTag {
  const char* text;
  int32_t kind;
};
inline constexpr ProgramTextTag kProgramTextTags[] = {
    {"vs_4_0_level_9", kBytecodeLevel9}, {"ps_4_0_level_9", kBytecodeLevel9}, {"vs_dx11", kBytecodeModel4},
    {"ps_dx11", kBytecodeModel4},        {"vs_4_0", kBytecodeModel4},         {"ps_4_0", kBytecodeModel4},
    {"gs_4_0", kBytecodeModel4},         {"vs_5_0", kBytecodeModel5},         {"ps_5_0", kBytecodeModel5},
    {"gs_5_0", kBytecodeModel5},         {"hs_5_0", kBytecodeModel5},         {"ds_5_0", kBytecodeModel5},
};

struct DecodedProgramText {
  int32_t kind = kBytecodeNone;
  std::vector<uint8_t> bytes;
};

// Decodes a text: the tag at its start (the longest of the table that
// matches; none gives kind 0 and the whole text is decoded), then letter
// pairs 'a'..'p' high nibble first, every character below 'a' skipped one
// at a time. False (one log line) for a character from 'a' upward outside
// 'a'..'p', an odd number of letters, or no bytes at all.
bool DecodeProgramText(std::string_view text, DecodedProgramText* out);

// The container checks a decoded program passes before Direct3D sees it:
// the chunk table, the input and output signatures and the program chunk
// (read through the container's own readers), the program chunk's version
// and length tokens, and the checksum. False with one log line.
bool CheckProgramBytes(const uint8_t* bytes, size_t size);
// The same without the checksum (what the fog patches take before they
// re-sign what they write).
bool CheckProgramStructure(const uint8_t* bytes, size_t size);

// The input signature of a vertex program cut out into a container of its
// own (one `ISGN` chunk, signed), which is what input layouts are made
// from. False (one log line) when the program has no readable input
// signature.
bool CutInputSignature(const uint8_t* bytes, size_t size, std::vector<uint8_t>& out);

// Writes bytes as program text with a tag (what the tests and the seed
// tool make programs with).
std::string EncodeProgramText(std::string_view tag, const uint8_t* bytes, size_t size);

}  // namespace orrery::d3d11
