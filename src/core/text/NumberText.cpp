/*
 * Reads integers, floats and version texts and writes numbers back as text. Bad input raises no
 * error: StringToInt and ParseFloatText stop at the first character they cannot use, and the
 * latter can report how far it got. Versions are packed one decimal digit to four bits, so that a
 * plain unsigned comparison orders them. In the other direction both writers go through a local
 * buffer, and FloatToString checks the caller's format before using it.
 */
#include "core/text/NumberText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/text/FormatString.h"

namespace orrery {

namespace {

constexpr size_t kNumberBufferSize = 255;

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Where a version text has a character that is not a digit in a digit's
// place, it counts as 0, so that it can never spill into a neighbouring
// field of the packed value.
uint32_t VersionDigit(char ch) { return IsDigit(ch) ? static_cast<uint32_t>(ch - '0') : 0; }

uint32_t StageCode(char stage) {
  switch (stage) {
    case 'd':
    case 'D':
      return 0x2000;
    case 'a':
    case 'A':
      return 0x4000;
    case 'b':
    case 'B':
      return 0x6000;
    case 'f':
    case 'F':
    case 'r':
    case 'R':
      return 0x8000;
    default:
      return 0;
  }
}

// True when the format holds exactly one conversion that takes a double
// (flags, a fixed width and precision and an 'l' allowed) and otherwise only
// literal text and "%%".
bool IsSingleFloatFormat(const char* format) {
  int conversions = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
    while (IsDigit(*p)) ++p;
    if (*p == '.') {
      ++p;
      while (IsDigit(*p)) ++p;
    }
    if (*p == 'l') ++p;
    // A '*' width also ends up here and is refused, as it would take an int argument that
    // FloatToString does not pass. The terminator is tested first because strchr would find it in
    // the set.
    if (*p == '\0' || std::strchr("aAeEfFgG", *p) == nullptr) return false;
    ++conversions;
  }
  return conversions == 1;
}

}  // namespace

int32_t StringToInt(const char* text) {
  if (text == nullptr) return 0;
  long value = std::strtol(text, nullptr, 10);
  // Where long has 64 bits, the cast alone would not keep the value: 3000000000 is held at
  // 2147483647.
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// A ',' passes here although ParseFloatText stops at it: "1,5" is a number text, yet is read as 1
// with one character consumed.
bool IsNumberText(std::string_view text) {
  size_t position = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) position = 1;
  bool sawDigit = false;
  bool sawMark = false;
  for (; position < text.size(); ++position) {
    char ch = text[position];
    if (IsDigit(ch)) {
      sawDigit = true;
    } else if ((ch == '.' || ch == ',') && !sawMark) {
      sawMark = true;
    } else {
      return false;
    }
  }
  return sawDigit;
}

float ParseFloatText(std::string_view text, size_t* consumed) {
  size_t position = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    position = 1;
  }
  size_t signLength = position;
  bool sawDigit = false;
  // "-12.5" builds 1, then 12, then 12 + 5 * 0.1 = 12.5, and the sign is applied at the end.
  double sum = 0.0;
  for (; position < text.size() && IsDigit(text[position]); ++position) {
    sum = (text[position] - '0') + 10.0 * sum;
    sawDigit = true;
  }
  if (position < text.size() && text[position] == '.') {
    ++position;
    double weight = 0.1;
    for (; position < text.size() && IsDigit(text[position]); ++position) {
      sum += (text[position] - '0') * weight;
      weight *= 0.1;
      sawDigit = true;
    }
  }
  if (!sawDigit) {
    // Reports the sign alone even when a '.' was passed over, so "-." gives 1.
    if (consumed != nullptr) *consumed = signLength;
    return 0.0f;
  }
  if (consumed != nullptr) *consumed = position;
  return static_cast<float>(negative ? -sum : sum);
}

uint32_t ParseVersionToBcd(std::string_view text) {
  if (text.empty()) return 0;
  size_t position = 0;
  uint32_t majorTens = 0;
  uint32_t majorUnits = VersionDigit(text[position++]);
  if (position < text.size() && IsDigit(text[position])) {
    majorTens = majorUnits;
    majorUnits = VersionDigit(text[position++]);
  }
  // One digit after a '.', when a character follows the '.'.
  auto readDottedDigit = [&]() -> uint32_t {
    if (position + 1 < text.size() && text[position] == '.') {
      position += 2;
      return VersionDigit(text[position - 1]);
    }
    return 0;
  };
  uint32_t minor = readDottedDigit();
  uint32_t patch = readDottedDigit();
  // With no stage letter the 'r' stands in, so "3.5" packs to 0x03508000.
  char stage = position < text.size() ? text[position++] : 'r';
  uint32_t build = 0;
  // Three digits at most, which is the room the low 12 bits have for the build.
  for (int i = 0; i < 3 && position < text.size() && IsDigit(text[position]); ++i, ++position) {
    build = build * 10 + VersionDigit(text[position]);
  }
  // Each decimal digit has its own four bits, and the stage code fills the four between patch and
  // build: "4.1.2b12" gives 0x04126012.
  return majorTens << 28 | majorUnits << 24 | (minor % 10) << 20 | (patch % 10) << 16 | StageCode(stage) |
         (build / 100) << 8 | (build / 10 % 10) << 4 | (build % 10);
}

LabeledString IntToString(int32_t value) {
  char buffer[kNumberBufferSize];
  int written = std::snprintf(buffer, sizeof(buffer), "%d", value);
  return LabeledString(buffer, written > 0 ? static_cast<size_t>(written) : 0);
}

LabeledString FloatToString(double value, const char* format) {
  if (std::isnan(value)) return LabeledString(kNotANumberText);
  if (std::isinf(value)) return LabeledString(value < 0 ? kNegativeInfinityText : kPositiveInfinityText);
  if (format == nullptr || !IsSingleFloatFormat(format)) format = "%g";
  char buffer[kNumberBufferSize];
  // Long results are cut to 254 characters: 1e300 with "%f" would need 308.
  int written = FormatIntoBufferF(buffer, sizeof(buffer), format, value);
  return LabeledString(buffer, static_cast<size_t>(written));
}

}  // namespace orrery
