// Direct3D 9's own numeric values that the plain Direct3D 9 code decides
// with (formats, capability bits, result codes, creation flags), so that it
// needs none of Direct3D's headers. A Winelib unit checks every one against
// Wine's headers (win32/D3D9ValueChecks.cpp).
#pragma once

#include <cstdint>

namespace orrery::d3d9 {

using Format = uint32_t;
using Result = int32_t;

// The first character lands in the lowest byte, so the value reads as the four letters in
// little-endian memory. Each char passes through uint8_t first, because a negative char would
// otherwise sign-extend and set the bits of the letters above it. FourCC('D', 'X', 'T', '1') is
// 0x44, 0x58, 0x54, 0x31 from the low byte up, which gives 0x31545844.
constexpr Format FourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// Formats (D3DFORMAT).
inline constexpr Format kFormatUnknown = 0;
// The numbered formats here stay below 256, while a code made of four letters fills the top byte
// as well. The two kinds therefore share the Format type without colliding, and one comparison or
// switch can cover both.
inline constexpr Format kFormatR8G8B8 = 20;
inline constexpr Format kFormatA8R8G8B8 = 21;
inline constexpr Format kFormatX8R8G8B8 = 22;
inline constexpr Format kFormatR5G6B5 = 23;
inline constexpr Format kFormatX1R5G5B5 = 24;
inline constexpr Format kFormatA1R5G5B5 = 25;
inline constexpr Format kFormatA4R4G4B4 = 26;
inline constexpr Format kFormatR3G3B2 = 27;
inline constexpr Format kFormatA8 = 28;
inline constexpr Format kFormatA8R3G3B2 = 29;
inline constexpr Format kFormatX4R4G4B4 = 30;
inline constexpr Format kFormatA2B10G10R10 = 31;
inline constexpr Format kFormatA8B8G8R8 = 32;
inline constexpr Format kFormatA2R10G10B10 = 35;
inline constexpr Format kFormatL8 = 50;
inline constexpr Format kFormatA8L8 = 51;
inline constexpr Format kFormatD16Lockable = 70;
inline constexpr Format kFormatD32 = 71;
inline constexpr Format kFormatD15S1 = 73;
inline constexpr Format kFormatD24S8 = 75;
inline constexpr Format kFormatD24X8 = 77;
inline constexpr Format kFormatD24X4S4 = 79;
inline constexpr Format kFormatD16 = 80;
inline constexpr Format kFormatL16 = 81;
inline constexpr Format kFormatR16F = 111;
inline constexpr Format kFormatA16B16G16R16F = 113;
inline constexpr Format kFormatR32F = 114;
inline constexpr Format kFormatA32B32G32R32F = 116;
inline constexpr Format kFormatDxt1 = FourCC('D', 'X', 'T', '1');
inline constexpr Format kFormatDxt3 = FourCC('D', 'X', 'T', '3');
inline constexpr Format kFormatDxt5 = FourCC('D', 'X', 'T', '5');
// Vendor formats known by their four-character codes only.
inline constexpr Format kFormatDf16 = FourCC('D', 'F', '1', '6');
inline constexpr Format kFormatDf24 = FourCC('D', 'F', '2', '4');
inline constexpr Format kFormatIntz = FourCC('I', 'N', 'T', 'Z');
inline constexpr Format kFormatRawz = FourCC('R', 'A', 'W', 'Z');
// The letters N, U, L, L as a code give 0x4C4C554E, not zero. A test against kFormatUnknown or a
// plain zero test does not catch this format.
inline constexpr Format kFormatNull = FourCC('N', 'U', 'L', 'L');
inline constexpr Format kFormatResz = FourCC('R', 'E', 'S', 'Z');

// Device types (D3DDEVTYPE).
inline constexpr uint32_t kDeviceTypeHal = 1;
inline constexpr uint32_t kDeviceTypeRef = 2;

// Usages and resource types.
inline constexpr uint32_t kUsageRenderTarget = 0x1;
inline constexpr uint32_t kUsageDepthStencil = 0x2;
// The query bits belong in the usage argument of a CheckDeviceFormat call, where they ask about a
// format. They are not usages to create a resource with.
inline constexpr uint32_t kUsageQuerySrgbRead = 0x10000;
inline constexpr uint32_t kUsageQuerySrgbWrite = 0x40000;
inline constexpr uint32_t kUsageQueryVertexTexture = 0x100000;
// Resource types are enumerators, not bits: they go in an argument of their own and must not be
// ORed into a usage.
inline constexpr uint32_t kResourceTypeSurface = 1;
inline constexpr uint32_t kResourceTypeTexture = 3;

// Multisample types (D3DMULTISAMPLE_TYPE): 0 none, 1 non-maskable, 2..16
// that many samples.
inline constexpr uint32_t kMultisampleNone = 0;
inline constexpr uint32_t kMultisampleNonMaskable = 1;
// From 2 upwards the type is the sample count itself, so a loop over counts can pass its counter
// as the type up to and including this value.
inline constexpr uint32_t kMultisampleLargest = 16;

// Presentation intervals.
inline constexpr uint32_t kPresentIntervalDefault = 0;
// The default interval is 0 and so has no bit to test in a capability mask; masking with it yields
// 0 whatever the adapter reports. One, two and immediate are separate bits that can be tested.
inline constexpr uint32_t kPresentIntervalOne = 0x1;
inline constexpr uint32_t kPresentIntervalTwo = 0x2;
inline constexpr uint32_t kPresentIntervalImmediate = 0x80000000u;

// Device creation flags.
inline constexpr uint32_t kCreateFpuPreserve = 0x2;
inline constexpr uint32_t kCreateMultithreaded = 0x4;
// Device creation takes exactly one of the software, hardware and mixed bits, while the two flags
// above combine with whichever is chosen.
inline constexpr uint32_t kCreateSoftwareVertexProcessing = 0x20;
inline constexpr uint32_t kCreateHardwareVertexProcessing = 0x40;
inline constexpr uint32_t kCreateMixedVertexProcessing = 0x80;

// Capability bits of D3DCAPS9.
inline constexpr uint32_t kCaps2CanAutoGenMipmap = 0x40000000u;
// Each prefix names the D3DCAPS9 word that its bits belong to, and the same number recurs between
// words: 0x20000 is separate alpha blending in the misc caps but anisotropy in the raster caps.
// Testing a constant against another word compiles and gives a wrong answer.
inline constexpr uint32_t kDevCapsHwTransformAndLight = 0x10000;
inline constexpr uint32_t kDevCapsPureDevice = 0x100000;
inline constexpr uint32_t kMiscCapsBlendOp = 0x800;
inline constexpr uint32_t kMiscCapsSeparateAlphaBlend = 0x20000;
inline constexpr uint32_t kMiscCapsMrtPostPixelShaderBlending = 0x80000;
inline constexpr uint32_t kRasterCapsMipMapLodBias = 0x2000;
inline constexpr uint32_t kRasterCapsAnisotropy = 0x20000;
inline constexpr uint32_t kBlendCapsSrcColor = 0x4;
inline constexpr uint32_t kBlendCapsDestColor = 0x100;
inline constexpr uint32_t kTextureCapsPow2 = 0x2;
// This bit has meaning together with kTextureCapsPow2. Pow2 alone restricts textures to
// power-of-two sizes, both bits together allow other sizes under conditions, and neither bit means
// no such restriction. A set Pow2 bit is thus a limit, not a feature.
inline constexpr uint32_t kTextureCapsNonPow2Conditional = 0x100;
inline constexpr uint32_t kTextureCapsProjected = 0x400;
inline constexpr uint32_t kTextureCapsCubeMap = 0x800;
inline constexpr uint32_t kTextureCapsVolumeMap = 0x2000;
inline constexpr uint32_t kTextureAddressCapsClamp = 0x4;
inline constexpr uint32_t kStencilCapsTwoSided = 0x100;
inline constexpr uint32_t kTextureOpCapsDotProduct3 = 0x800000;
inline constexpr uint32_t kDeclTypesFloat16x2 = 0x100;
inline constexpr uint32_t kDeclTypesFloat16x4 = 0x200;

// Shader versions as D3DCAPS9 holds them (major in bits 8..15, minor in
// 0..7, a kind marker above).
constexpr uint32_t PixelShaderVersion(uint32_t major, uint32_t minor) { return 0xFFFF0000u | (major << 8) | minor; }
// The marker is 0xFFFE here and 0xFFFF for pixel shaders, so raw values of different kinds do not
// compare by version. Version 3.0 gives 0xFFFE0300. Both parts are ORed in unmasked and must fit
// in 8 bits.
constexpr uint32_t VertexShaderVersion(uint32_t major, uint32_t minor) { return 0xFFFE0000u | (major << 8) | minor; }
// The version number without its kind marker, comparable across kinds.
constexpr uint32_t ShaderVersionNumber(uint32_t version) { return version & 0xFFFFu; }
// Meant for comparison with ShaderVersionNumber: a caps value of 0xFFFE0300 reduces to 0x300,
// which is at least ShaderVersion(2, 0), 0x200. A raw marked value would compare above any such
// threshold.
constexpr uint32_t ShaderVersion(uint32_t major, uint32_t minor) { return (major << 8) | minor; }

// Result codes (HRESULT).
inline constexpr Result kOk = 0;
// This is a success code although it is not kOk, so Succeeded accepts it and a test for equality
// with kOk does not.
inline constexpr Result kFalse = 1;
// The set top bit makes the result negative once cast, which is what Succeeded tests. The code
// must fit in the low 16 bits, or it would disturb the facility. Code 2156 is 0x86C and gives
// 0x8876086C.
constexpr Result D3DResult(uint32_t code) { return static_cast<Result>(0x88760000u | code); }
inline constexpr Result kErrWrongTextureFormat = D3DResult(2072);
inline constexpr Result kErrUnsupportedColorOperation = D3DResult(2073);
inline constexpr Result kErrUnsupportedColorArg = D3DResult(2074);
inline constexpr Result kErrUnsupportedAlphaOperation = D3DResult(2075);
inline constexpr Result kErrUnsupportedAlphaArg = D3DResult(2076);
inline constexpr Result kErrTooManyOperations = D3DResult(2077);
inline constexpr Result kErrConflictingTextureFilter = D3DResult(2078);
inline constexpr Result kErrUnsupportedFactorValue = D3DResult(2079);
inline constexpr Result kErrConflictingRenderState = D3DResult(2081);
inline constexpr Result kErrUnsupportedTextureFilter = D3DResult(2082);
inline constexpr Result kErrConflictingTexturePalette = D3DResult(2086);
inline constexpr Result kErrDriverInternalError = D3DResult(2087);
inline constexpr Result kErrNotFound = D3DResult(2150);
inline constexpr Result kErrMoreData = D3DResult(2151);
inline constexpr Result kErrDeviceLost = D3DResult(2152);
// Lost and not reset call for different handling: a lost device cannot be restored yet, while one
// that is not reset is ready for its Reset call.
inline constexpr Result kErrDeviceNotReset = D3DResult(2153);
inline constexpr Result kErrNotAvailable = D3DResult(2154);
inline constexpr Result kErrOutOfVideoMemory = D3DResult(380);
inline constexpr Result kErrInvalidDevice = D3DResult(2155);
inline constexpr Result kErrInvalidCall = D3DResult(2156);
inline constexpr Result kErrDriverInvalidCall = D3DResult(2157);
inline constexpr Result kErrWasStillDrawing = D3DResult(540);
// It has the Direct3D facility but a clear top bit, so it is positive and counts as success.
// D3DResult would set that bit and turn it into an error, hence the literal value.
inline constexpr Result kOkNoAutoGen = static_cast<Result>(0x0876086Fu);
// This and the three codes after it are general Windows results outside Direct3D's facility, so
// they are written whole instead of going through D3DResult.
inline constexpr Result kErrOutOfMemory = static_cast<Result>(0x8007000Eu);
inline constexpr Result kErrInvalidArg = static_cast<Result>(0x80070057u);
inline constexpr Result kErrNotImplemented = static_cast<Result>(0x80004001u);
inline constexpr Result kErrFail = static_cast<Result>(0x80004005u);

// The sign alone decides: kOk, kFalse and kOkNoAutoGen pass, and the kErr values are negative. A
// caller that must tell the success codes apart has to compare the value itself.
constexpr bool Succeeded(Result result) { return result >= 0; }

// PCI vendor ids that the capability corrections name.
inline constexpr uint32_t kVendorNvidia = 0x10DE;
inline constexpr uint32_t kVendorAti = 0x1002;
inline constexpr uint32_t kVendorSis = 0x1039;
inline constexpr uint32_t kVendorIntel = 0x8086;
inline constexpr uint32_t kVendorS3 = 0x5333;

}  // namespace orrery::d3d9
