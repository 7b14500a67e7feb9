#include "core/text/UnicodeConversion.h"

#include <cstdint>

namespace orrery {

namespace {

// Reads one code point from `text` at `position` and moves past it. An
// ill-formed sequence yields U+FFFD and consumes its longest well-formed
// prefix (at least one byte), so the byte that broke it is read again as
// the start of the next sequence.
char32_t DecodeUtf8(std::string_view text, size_t& position) {
  const auto byteAt = [&](size_t index) { return static_cast<uint8_t>(text[index]); };
  uint8_t lead = byteAt(position++);
  if (lead < 0x80) return lead;

  size_t trailCount;
  char32_t codePoint;
  // Bounds of the first trail byte; they exclude overlong forms, encoded
  // surrogates and values above U+10FFFF.
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailCount = 1;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailCount = 2;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailCount = 3;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacementCharacter;
  }

  for (size_t i = 0; i < trailCount; ++i) {
    if (position >= text.size()) return kReplacementCharacter;
    uint8_t trail = byteAt(position);
    if (trail < low || trail > high) return kReplacementCharacter;
    codePoint = (codePoint << 6) | (trail & 0x3F);
    ++position;
    low = 0x80;
    high = 0xBF;
  }
  return codePoint;
}

size_t WideUnitsFor(char32_t codePoint) { return codePoint >= 0x10000 ? 2 : 1; }

// Reads one code point from UTF-16; an unpaired surrogate yields U+FFFD.
char32_t DecodeUtf16(WideStringView text, size_t& position) {
  char16_t unit = text[position++];
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit >= 0xDC00) return kReplacementCharacter;
  if (position >= text.size()) return kReplacementCharacter;
  char16_t next = text[position];
  if (next < 0xDC00 || next > 0xDFFF) return kReplacementCharacter;
  ++position;
  return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(next) - 0xDC00);
}

size_t Utf8BytesFor(char32_t codePoint) {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint < 0x10000) return 3;
  return 4;
}

// Writes the code point at `out`, which has room for Utf8BytesFor(codePoint).
char* EncodeUtf8(char32_t codePoint, char* out) {
  const auto put = [&](uint32_t value) { *out++ = static_cast<char>(static_cast<uint8_t>(value)); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | (codePoint >> 18));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
  return out;
}

// Writes the code point at `out`, which has room for WideUnitsFor(codePoint).
char16_t* EncodeUtf16(char32_t codePoint, char16_t* out) {
  if (codePoint < 0x10000) {
    *out++ = static_cast<char16_t>(codePoint);
  } else {
    codePoint -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (codePoint >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
  }
  return out;
}

// Converts into storage already sized by Utf8ToWideLength.
void WriteWide(std::string_view text, char16_t* out) {
  size_t position = 0;
  while (position < text.size()) out = EncodeUtf16(DecodeUtf8(text, position), out);
}

// Converts into storage already sized by WideToUtf8Length.
void WriteUtf8(WideStringView text, char* out) {
  size_t position = 0;
  while (position < text.size()) out = EncodeUtf8(DecodeUtf16(text, position), out);
}

}  // namespace

size_t Utf8ToWideLength(std::string_view text) {
  size_t units = 0;
  size_t position = 0;
  while (position < text.size()) units += WideUnitsFor(DecodeUtf8(text, position));
  return units;
}

size_t WideToUtf8Length(WideStringView text) {
  size_t bytes = 0;
  size_t position = 0;
  while (position < text.size()) bytes += Utf8BytesFor(DecodeUtf16(text, position));
  return bytes;
}

size_t Utf8ToWideBuffer(std::string_view text, char16_t* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  size_t units = Utf8ToWideLength(text);
  if (units >= capacity) {
    buffer[0] = u'\0';
    return 0;
  }
  WriteWide(text, buffer);
  buffer[units] = u'\0';
  return units + 1;
}

size_t WideToUtf8Buffer(WideStringView text, char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  size_t bytes = WideToUtf8Length(text);
  if (bytes >= capacity) {
    buffer[0] = '\0';
    return 0;
  }
  WriteUtf8(text, buffer);
  buffer[bytes] = '\0';
  return bytes + 1;
}

void Utf8ToWide(std::string_view text, WideString& out) {
  size_t units = Utf8ToWideLength(text);
  out.resize(units);
  if (units > 0) WriteWide(text, out.data());
}

void Utf8ToWidePath(std::string_view text, WideString& out) {
  Utf8ToWide(text, out);
  for (char16_t& unit : out) {
    if (unit == u'/') unit = u'\\';
  }
}

void WideToUtf8(WideStringView text, LabeledString& out) {
  size_t bytes = WideToUtf8Length(text);
  out.Resize(bytes);
  // A failed reservation leaves the string shorter (the out-of-memory report
  // has been raised); never write past what it holds.
  if (out.Size() != bytes) {
    out.Clear();
    return;
  }
  if (bytes > 0) WriteUtf8(text, out.Data());
}

void WideToUtf8Path(WideStringView text, LabeledString& out) {
  WideToUtf8(text, out);
  char* data = out.Data();
  for (size_t i = 0; i < out.Size(); ++i) {
    if (data[i] == '\\') data[i] = '/';
  }
}

}  // namespace orrery
