// The stored form of a ColorGradient and the repair of stored values.
//
// Layout (68 bytes): 8 colour words (bytes r, g, b, a each), 8 uint16 colour
// times, 8 uint16 alpha times, the colour-key count and the alpha-key count
// (one byte each), then 2 bytes of padding to the 4-byte alignment. Times
// are little-endian in the native form and big-endian in the byte-swapped
// form; colour words keep their byte order r, g, b, a in both.
//
// Counts are taken from storage as they stand, so every reader must finish
// with RepairStoredColorGradient: the system never writes a count above 8,
// and a count above 8 is never trusted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/math/ColorGradient.h"

namespace orrery {

inline constexpr size_t kColorGradientStoredSize = 68;
// 8 colours, 8 colour times, 8 alpha times, 2 counts.
inline constexpr int kColorGradientStoredFieldCount = 26;

inline constexpr const char* kColorGradientTypeName = ColorGradient::kStoredTypeName;
inline constexpr const char* kColorGradientKeyTypeName = "ColorRGBA32";

// The name of stored field i in stored order: "key0".."key7",
// "colorTime0".."colorTime7", "alphaTime0".."alphaTime7", "colorKeyCount",
// "alphaKeyCount". Null outside 0..25.
const char* GetColorGradientFieldName(int fieldIndex);

// What RepairStoredColorGradient changed; 0 when the stored values were
// sound.
enum ColorGradientRepair : uint32_t {
  kGradientRepairNone = 0,
  kGradientColorCountClamped = 1u << 0,  // stored colour-key count above 8
  kGradientAlphaCountClamped = 1u << 1,  // stored alpha-key count above 8
  kGradientColorCountRaised = 1u << 2,   // stored colour-key count below 2
  kGradientAlphaCountRaised = 1u << 3,   // stored alpha-key count below 2
};

// The read-side repair run once a gradient's fields have been read from any
// archive kind: counts above 8 become 8, then the repair rule raises counts
// below 2. Returns the ColorGradientRepair bits of what was changed, so the
// reader can report a damaged file (only the count above 8 means damage; a
// count below 2 is a normal stored state).
uint32_t RepairStoredColorGradient(ColorGradient& gradient);

// Reads a 68-byte record (byteSwapped: the big-endian form) and repairs it.
// False, with `out` untouched, when fewer than 68 bytes are given.
// outRepairs (may be null) receives RepairStoredColorGradient's bits.
bool ReadColorGradientRecord(const uint8_t* data, size_t size, bool byteSwapped, ColorGradient& out,
                             uint32_t* outRepairs);

// Writes the 68-byte record; the padding bytes are zero.
void WriteColorGradientRecord(const ColorGradient& gradient, bool byteSwapped, uint8_t* out);

}  // namespace orrery
