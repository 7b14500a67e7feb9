// Number parsing and formatting for texts from settings, command lines and
// version strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

// Texts FloatToString gives for the infinities.
inline constexpr const char* kNegativeInfinityText = "-Infinity";
inline constexpr const char* kPositiveInfinityText = "Infinity";
inline constexpr const char* kNotANumberText = "NaN";

// A decimal integer as strtol with base 10 reads it: leading white space, an
// optional sign, digits; 0 when there are none. Values beyond 32 bits are
// held at the int32 limits (the range of the C runtime's long on the
// platform the format comes from). A null pointer gives 0.
int32_t StringToInt(const char* text);

// True for an optional '+' or '-' in the first position, then digits with at
// most one decimal mark ('.' or ',') anywhere among them, and at least one
// digit. Any other character makes it false.
bool IsNumberText(std::string_view text);

// Reads [sign] digits [. digits] from the start of the text (no exponent, no
// ',' mark). `consumed`, when given, receives the characters read, sign
// included; a text with no digits gives 0 with only the sign consumed.
float ParseFloatText(std::string_view text, size_t* consumed = nullptr);

// Packs a version text major[.minor[.patch]][stage[build]] such as "3.5.6f4"
// into one value (0x03568004 for that one) whose order is the versions'
// order. Stage letters: d(evelopment) < a(lpha) < b(eta) < f(inal) = r(elease);
// a text that ends before the stage counts as a release. Empty gives 0.
uint32_t ParseVersionToBcd(std::string_view text);

// The value in decimal.
LabeledString IntToString(int32_t value);
// "NaN", kNegativeInfinityText or kPositiveInfinityText for those values;
// otherwise the value formatted with `format`, which must hold exactly one
// floating-point conversion (a, e, f or g, either case); any other format
// is replaced by "%g" so that a wrong one can never read a missing argument.
LabeledString FloatToString(double value, const char* format);

}  // namespace orrery
