// Conversion between UTF-8 and UTF-16 that reports what stopped it, for the
// callers that handle partial input (text layout, sound, the capture-device
// texture). Strict conversion refuses surrogate code points and values above
// U+10FFFF; lenient conversion writes U+FFFD for them (UTF-8 input) or
// encodes unpaired surrogates as they are (UTF-16 input). The replacing
// conversions for system calls live in core/text/UnicodeConversion.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text/LabeledString.h"
#include "core/text/UnicodeConversion.h"

namespace orrery {

enum class Utf16ConversionResult : int32_t {
  kOk = 0,
  kSourceExhausted = 1,  // a sequence runs past the end of the input
  kTargetExhausted = 2,  // no room for the next code point
  kSourceIllegal = 3,
};

// A UTF-8 sequence of `length` bytes (1-4) that is well formed: trailing
// bytes 0x80-0xBF with the narrower second-byte ranges after 0xE0, 0xED,
// 0xF0 and 0xF4, no lead byte 0x80-0xC1 or above 0xF4.
bool IsLegalUtf8Sequence(const uint8_t* bytes, int32_t length);

// Both advance the cursors past what was converted; on a result other than
// kOk the source cursor stays at the start of the code point that stopped it.
Utf16ConversionResult ConvertUtf8ToUtf16(const uint8_t*& source, const uint8_t* sourceEnd, char16_t*& target,
                                         char16_t* targetEnd, bool lenient);
Utf16ConversionResult ConvertUtf16ToUtf8(const char16_t*& source, const char16_t* sourceEnd, uint8_t*& target,
                                         uint8_t* targetEnd, bool lenient);

// Lenient conversion into `target`, which has room for `length` units (a
// UTF-8 text never takes more units than bytes). An illegal sequence gives
// count 0 and false; input that ends inside a sequence gives the units before
// it and false.
bool Utf8ToUtf16Buffer(const char* bytes, size_t length, char16_t* target, size_t& unitCount);
// The same into an array sized to the units written.
bool Utf8ToUtf16Array(const LabeledString& text, WideString& units);
// Lenient conversion of UTF-16 units into a string sized to the bytes
// written; empty and false on an illegal sequence.
bool Utf16ToUtf8String(const WideString& units, LabeledString& text);

}  // namespace orrery
