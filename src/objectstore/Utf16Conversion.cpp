/*
 * Converts between UTF-8 and UTF-16 one code point at a time, checking input and room before the
 * cursors move for good, so a caller can resume from the source cursor after a stop. The two
 * Convert functions do the work and the wrappers below size their buffers for the worst case, run
 * them leniently and trim the result to what was written.
 */
#include "objectstore/Utf16Conversion.h"

namespace orrery {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;
constexpr uint32_t kHighSurrogateFirst = 0xD800;
constexpr uint32_t kHighSurrogateLast = 0xDBFF;
constexpr uint32_t kLowSurrogateFirst = 0xDC00;
constexpr uint32_t kLowSurrogateLast = 0xDFFF;

// Trailing bytes after a lead byte: 0x00-0xBF none, 0xC0-0xDF one, 0xE0-0xEF
// two, 0xF0-0xF7 three, 0xF8-0xFB four, 0xFC-0xFF five.
int32_t TrailingBytes(uint8_t lead) {
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}

// What the sum of a sequence's bytes (each earlier value shifted by 6)
// exceeds its code point by, per number of trailing bytes.
constexpr uint32_t kSequenceOffsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                          0x03C82080u, 0xFA082080u, 0x82082080u};

// Indexed by the sequence's byte count: a two-byte sequence starts with 0xC0 or above, while a
// single byte gets no mark.
constexpr uint8_t kFirstByteMarks[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

}  // namespace

// Walks from the last byte back to the second. The lower bound 0x80 of the third and fourth bytes
// is tested apart, as the second byte's bound depends on the lead.
bool IsLegalUtf8Sequence(const uint8_t* bytes, int32_t length) {
  if (bytes == nullptr || length < 1 || length > 4) return false;
  const uint8_t lead = bytes[0];
  for (int32_t i = length - 1; i >= 1; --i) {
    const uint8_t trailing = bytes[i];
    if (trailing > 0xBF) return false;
    if (i >= 2 && trailing < 0x80) return false;
    if (i == 1) {
      switch (lead) {
        case 0xE0:
          // Refuses overlong forms: E0 9F BF would spell U+07FF, which fits in two bytes.
          if (trailing < 0xA0) return false;
          break;
        case 0xED:
          if (trailing > 0x9F) return false;
          break;
        case 0xF0:
          // Likewise F0 8F BF BF would spell U+FFFF, which fits in three bytes.
          if (trailing < 0x90) return false;
          break;
        case 0xF4:
          if (trailing > 0x8F) return false;
          break;
        default:
          if (trailing < 0x80) return false;
      }
    }
  }
  // Stands outside the loop so that it also covers length 1, where a stray trailing byte arrives
  // as its own lead. 0xC0 and 0xC1 could only start overlong forms.
  if (lead >= 0x80 && lead < 0xC2) return false;
  return lead <= 0xF4;
}

Utf16ConversionResult ConvertUtf8ToUtf16(const uint8_t*& source, const uint8_t* sourceEnd, char16_t*& target,
                                         char16_t* targetEnd, bool lenient) {
  while (source < sourceEnd) {
    const int32_t trailing = TrailingBytes(*source);
    // Comes before the legality check, which would otherwise read past the end. With E2 82 left,
    // two trailing bytes are due and one is there, so the cursor stays on E2 for a retry with more
    // input.
    if (trailing >= sourceEnd - source) return Utf16ConversionResult::kSourceExhausted;
    if (!IsLegalUtf8Sequence(source, trailing + 1)) return Utf16ConversionResult::kSourceIllegal;
    uint32_t codePoint = 0;
    // For C3 A9 the sum is (0xC3 << 6) + 0xA9 = 0x3169; less the offset 0x3080 this is U+00E9.
    for (int32_t i = 0; i <= trailing; ++i) {
      codePoint += source[i];
      if (i < trailing) codePoint <<= 6;
    }
    codePoint -= kSequenceOffsets[trailing];
    if (target >= targetEnd) return Utf16ConversionResult::kTargetExhausted;
    if (codePoint <= 0xFFFF) {
      if (codePoint >= kHighSurrogateFirst && codePoint <= kLowSurrogateLast) {
        if (!lenient) return Utf16ConversionResult::kSourceIllegal;
        *target++ = static_cast<char16_t>(kReplacement);
      } else {
        *target++ = static_cast<char16_t>(codePoint);
      }
    } else if (codePoint > kMaxCodePoint) {
      if (!lenient) return Utf16ConversionResult::kSourceIllegal;
      *target++ = static_cast<char16_t>(kReplacement);
    } else {
      // A surrogate pair is written whole or not at all.
      if (targetEnd - target < 2) return Utf16ConversionResult::kTargetExhausted;
      // U+1F600 leaves 0xF600: the upper ten bits 0x3D give D83D, the lower ten 0x200 give DE00.
      codePoint -= 0x10000;
      *target++ = static_cast<char16_t>((codePoint >> 10) + kHighSurrogateFirst);
      *target++ = static_cast<char16_t>((codePoint & 0x3FF) + kLowSurrogateFirst);
    }
    // Moved only after the units are written, so every early return leaves the cursor on the
    // sequence that stopped it.
    source += trailing + 1;
  }
  return Utf16ConversionResult::kOk;
}

Utf16ConversionResult ConvertUtf16ToUtf8(const char16_t*& source, const char16_t* sourceEnd, uint8_t*& target,
                                         uint8_t* targetEnd, bool lenient) {
  while (source < sourceEnd) {
    const char16_t* start = source;
    uint32_t codePoint = *source++;
    if (codePoint >= kHighSurrogateFirst && codePoint <= kHighSurrogateLast) {
      // A high surrogate that ends the input is encoded by itself.
      if (source < sourceEnd) {
        const uint32_t low = *source;
        if (low >= kLowSurrogateFirst && low <= kLowSurrogateLast) {
          // D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = U+1F600. A unit that is no low
          // surrogate is not consumed and starts the next round.
          codePoint = ((codePoint - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst) + 0x10000;
          ++source;
        } else if (!lenient) {
          source = start;
          return Utf16ConversionResult::kSourceIllegal;
        }
      }
    } else if (!lenient && codePoint >= kLowSurrogateFirst && codePoint <= kLowSurrogateLast) {
      source = start;
      return Utf16ConversionResult::kSourceIllegal;
    }
    const int32_t bytes = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
    if (targetEnd - target < bytes) {
      source = start;
      return Utf16ConversionResult::kTargetExhausted;
    }
    // Fills from the last byte back, six bits each: U+20AC gives AC, then 82, and the remaining 2
    // with mark 0xE0 makes E2.
    for (int32_t i = bytes - 1; i >= 1; --i) {
      target[i] = static_cast<uint8_t>((codePoint & 0x3F) | 0x80);
      codePoint >>= 6;
    }
    target[0] = static_cast<uint8_t>(codePoint | kFirstByteMarks[bytes]);
    target += bytes;
  }
  return Utf16ConversionResult::kOk;
}

bool Utf8ToUtf16Buffer(const char* bytes, size_t length, char16_t* target, size_t& unitCount) {
  unitCount = 0;
  if (length == 0) return true;
  if (bytes == nullptr || target == nullptr) return false;
  const uint8_t* source = reinterpret_cast<const uint8_t*>(bytes);
  char16_t* cursor = target;
  const Utf16ConversionResult result = ConvertUtf8ToUtf16(source, source + length, cursor, target + length, true);
  // Units may already stand in the target by now, but the count stays 0. Input cut off inside a
  // sequence keeps its count.
  if (result == Utf16ConversionResult::kSourceIllegal) return false;
  unitCount = static_cast<size_t>(cursor - target);
  return result == Utf16ConversionResult::kOk;
}

bool Utf8ToUtf16Array(const LabeledString& text, WideString& units) {
  units.resize(text.Size());
  size_t count = 0;
  const bool ok = Utf8ToUtf16Buffer(text.CStr(), text.Size(), units.data(), count);
  units.resize(count);
  return ok;
}

bool Utf16ToUtf8String(const WideString& units, LabeledString& text) {
  // Four bytes per unit is more than enough, since a lone unit takes at most three and a pair
  // four. The size is compared afterwards to notice a resize that did not take effect.
  text.Resize(units.size() * 4);
  if (text.Size() != units.size() * 4) {
    text.Clear();
    return false;
  }
  const char16_t* source = units.data();
  uint8_t* start = reinterpret_cast<uint8_t*>(text.Data());
  uint8_t* cursor = start;
  const Utf16ConversionResult result =
      ConvertUtf16ToUtf8(source, source + units.size(), cursor, start + text.Size(), true);
  if (result != Utf16ConversionResult::kOk) {
    text.Clear();
    return false;
  }
  text.Resize(static_cast<size_t>(cursor - start));
  return true;
}

}  // namespace orrery
