/*
 * Converts a gradient to and from its fixed 68-byte record and repairs key counts that came from
 * storage. Reading fills a local gradient, repairs it and only then assigns it to the caller's
 * object; writing stores the fields as they stand. Only the 16-bit times depend on the requested
 * byte order, as colours and counts are handled byte by byte.
 */
#include "core/math/ColorGradientStoredForm.h"

#include <cstring>

namespace orrery {

namespace {

// GetColorGradientFieldName checks its index against the constant, so a shorter table would be
// read past its end.
static_assert(sizeof(kColorGradientFieldNames) / sizeof(kColorGradientFieldNames[0]) ==
              kColorGradientStoredFieldCount);

// Eight 4-byte colours end at 32, eight 2-byte times at 48 and eight more at 64; the counts take
// bytes 64 and 65.
constexpr size_t kColorTimesOffset = 32;
constexpr size_t kAlphaTimesOffset = 48;
constexpr size_t kCountsOffset = 64;

// Shifts assemble the value, so the host's byte order does not matter: 0x1234 is stored as 34 12,
// or as 12 34 when swapped.
uint16_t ReadTime(const uint8_t* source, bool byteSwapped) {
  return byteSwapped ? static_cast<uint16_t>((source[0] << 8) | source[1])
                     : static_cast<uint16_t>(source[0] | (source[1] << 8));
}

void WriteTime(uint8_t* destination, uint16_t value, bool byteSwapped) {
  const uint8_t low = static_cast<uint8_t>(value & 0xFF);
  const uint8_t high = static_cast<uint8_t>(value >> 8);
  destination[0] = byteSwapped ? high : low;
  destination[1] = byteSwapped ? low : high;
}

}  // namespace

const char* GetColorGradientFieldName(int fieldIndex) {
  if (fieldIndex < 0 || fieldIndex >= kColorGradientStoredFieldCount) {
    return nullptr;
  }
  return kColorGradientFieldNames[fieldIndex];
}

uint32_t RepairStoredColorGradient(ColorGradient& gradient) {
  uint32_t repairs = kGradientRepairNone;
  if (gradient.colorKeyCount > kColorGradientMaxKeys) {
    gradient.colorKeyCount = kColorGradientMaxKeys;
    repairs |= kGradientColorCountClamped;
  }
  if (gradient.alphaKeyCount > kColorGradientMaxKeys) {
    gradient.alphaKeyCount = kColorGradientMaxKeys;
    repairs |= kGradientAlphaCountClamped;
  }
  // Recorded before ApplyRepairRule runs, since afterwards both counts are at least 2 and the
  // evidence is gone. A stored count of 200 becomes 8 and reports only the clamp; a count of 1
  // reports only the raise.
  if (gradient.colorKeyCount < 2) {
    repairs |= kGradientColorCountRaised;
  }
  if (gradient.alphaKeyCount < 2) {
    repairs |= kGradientAlphaCountRaised;
  }
  gradient.ApplyRepairRule();
  return repairs;
}

bool ReadColorGradientRecord(const uint8_t* data, size_t size, bool byteSwapped, ColorGradient& out,
                             uint32_t* outRepairs) {
  if (data == nullptr || size < kColorGradientStoredSize) {
    return false;
  }
  ColorGradient gradient;
  for (int i = 0; i < kColorGradientMaxKeys; ++i) {
    const uint8_t* color = data + 4 * i;
    gradient.keys[i] = ColorRGBA32(color[0], color[1], color[2], color[3]);
    gradient.colorTimes[i] = ReadTime(data + kColorTimesOffset + 2 * i, byteSwapped);
    gradient.alphaTimes[i] = ReadTime(data + kAlphaTimesOffset + 2 * i, byteSwapped);
  }
  // Raw bytes, up to 255, until the repair below brings them into 2..8.
  gradient.colorKeyCount = data[kCountsOffset];
  gradient.alphaKeyCount = data[kCountsOffset + 1];
  const uint32_t repairs = RepairStoredColorGradient(gradient);
  if (outRepairs != nullptr) {
    *outRepairs = repairs;
  }
  out = gradient;
  return true;
}

void WriteColorGradientRecord(const ColorGradient& gradient, bool byteSwapped, uint8_t* out) {
  // The loop and the counts cover bytes 0 to 65, so this is what sets the two padding bytes. The
  // caller must provide room for all 68 bytes.
  std::memset(out, 0, kColorGradientStoredSize);
  for (int i = 0; i < kColorGradientMaxKeys; ++i) {
    uint8_t* color = out + 4 * i;
    color[0] = gradient.keys[i].r;
    color[1] = gradient.keys[i].g;
    color[2] = gradient.keys[i].b;
    color[3] = gradient.keys[i].a;
    WriteTime(out + kColorTimesOffset + 2 * i, gradient.colorTimes[i], byteSwapped);
    WriteTime(out + kAlphaTimesOffset + 2 * i, gradient.alphaTimes[i], byteSwapped);
  }
  out[kCountsOffset] = gradient.colorKeyCount;
  out[kCountsOffset + 1] = gradient.alphaKeyCount;
}

}  // namespace orrery
