// Small text operations shared by the whole system: ASCII case mapping and
// comparison, prefix and suffix tests, concatenation, trimming, replacing,
// splitting and hexadecimal decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text/LabeledString.h"

namespace orrery {

// 'A'-'Z' to 'a'-'z' (or the reverse); every other byte unchanged.
constexpr char AsciiToLower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + ('a' - 'A')) : ch; }
constexpr char AsciiToUpper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - ('a' - 'A')) : ch; }

// Compares two C strings byte by byte with 'A'-'Z' folded to lower case.
// Returns the difference of the first differing folded bytes taken as signed
// characters; 0 when equal. A null pointer reads as the empty text.
int CompareIgnoreCaseAscii(const char* a, const char* b);

// Whether the first strlen(prefix) bytes of s equal prefix (a null prefix is
// the empty text).
bool StringStartsWith(std::string_view s, const char* prefix);
// Whether s ends with suffix; false when suffix is longer than s.
bool StringEndsWith(std::string_view s, std::string_view suffix);

// A new text a + b; null pointers read as the empty text.
LabeledString StringConcat(const char* a, const char* b);

// The part of s from its first to its last character not in `set`, with s's
// label; empty when every character is in the set.
LabeledString StringTrim(const LabeledString& s, std::string_view set);

// In place: from `start` on, every occurrence of `from` becomes `to`. The
// search resumes after the inserted text, so a replacement is never searched
// again. Nothing happens when `from` is empty or start lies past the end.
void StringReplaceAll(LabeledString& s, std::string_view from, std::string_view to, size_t start = 0);

// The non-empty pieces of text between separators: runs of separators and
// separators at either end give no empty pieces.
std::vector<LabeledString> SplitString(std::string_view text, char separator);

// Fills `out` with n bytes, each from two hexadecimal characters of `hex`,
// high digit first (0-9, A-F, a-f). A digit that is missing or not
// hexadecimal counts as 0; the result says whether all 2n were valid.
bool HexToBytes(std::string_view hex, size_t n, uint8_t* out);

}  // namespace orrery
