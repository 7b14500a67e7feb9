// A table of small HLSL programs in the forms Wine's compiler accepts
// (no user functions, no texture sampling calls), one per profile and
// length: the seed tool writes their compiled containers as fixtures and
// fuzz seeds, and the checksum test compiles them again. Their lengths
// put the checksummed bytes on both sides of the last block's room.
#pragma once

namespace orrery::test {

struct HlslProgram {
  const char* name;  // also the fixture's file name without ".dxbc"
  const char* profile;
  const char* text;
};

inline constexpr const char* kHlslVertexText =
    "float4x4 transform;\n"
    "struct Out { float4 position : SV_Position; float4 colour : COLOR0; float2 uv : TEXCOORD0; };\n"
    "Out main(float4 position : POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0) {\n"
    "  Out o; o.position = mul(position, transform); o.colour = colour; o.uv = uv; return o; }\n";
inline constexpr const char* kHlslVertexShortText =
    "float4 main(float4 position : POSITION) : SV_Position { return position; }\n";
inline constexpr const char* kHlslPixelText =
    "float4 tint;\n"
    "float4 main(float4 colour : COLOR0) : SV_Target { return colour * tint; }\n";
inline constexpr const char* kHlslPixelLongText =
    "float4 tint; float4 bias;\n"
    "float4 main(float4 colour : COLOR0, float2 uv : TEXCOORD0) : SV_Target {\n"
    "  return colour * tint + bias * uv.x + float4(uv, 0, 1); }\n";

// The pixel program with a longer constant name: the reflection chunk
// grows with it, moving the container's length across the last block.
inline constexpr const char* kHlslPixelNamedText =
    "float4 tintOfTheSurfaceColour;\n"
    "float4 main(float4 colour : COLOR0) : SV_Target { return colour * tintOfTheSurfaceColour; }\n";
inline constexpr const char* kHlslPixelNamedLongerText =
    "float4 tintOfTheSurfaceColourAfterLight;\n"
    "float4 main(float4 colour : COLOR0) : SV_Target { return colour * tintOfTheSurfaceColourAfterLight; }\n";

inline constexpr HlslProgram kHlslPrograms[] = {
    {"vs_4_0", "vs_4_0", kHlslVertexText},
    {"ps_4_0", "ps_4_0", kHlslPixelText},
    {"vs_4_1", "vs_4_1", kHlslVertexText},
    {"ps_4_1", "ps_4_1", kHlslPixelLongText},
    {"vs_5_0", "vs_5_0", kHlslVertexText},
    {"ps_5_0", "ps_5_0", kHlslPixelText},
    {"vs_4_0_level_9_1", "vs_4_0_level_9_1", kHlslVertexShortText},
    {"ps_4_0_level_9_1", "ps_4_0_level_9_1", kHlslPixelText},
    {"vs_4_0_level_9_3", "vs_4_0_level_9_3", kHlslVertexText},
    {"ps_4_0_level_9_3", "ps_4_0_level_9_3", kHlslPixelLongText},
    {"vs_4_0_short", "vs_4_0", kHlslVertexShortText},
    {"ps_5_0_long", "ps_5_0", kHlslPixelLongText},
    {"ps_4_0_named", "ps_4_0", kHlslPixelNamedText},
    {"ps_4_0_named_longer", "ps_4_0", kHlslPixelNamedLongerText},
};

}  // namespace orrery::test
