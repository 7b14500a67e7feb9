// Conversion between the system's UTF-8 texts and the UTF-16 texts that
// operating-system calls take. Malformed input never fails a conversion:
// every ill-formed UTF-8 subsequence and every unpaired surrogate becomes
// U+FFFD, as the system's code-page 65001 conversion does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

using WideString = std::u16string;
using WideStringView = std::u16string_view;

inline constexpr char16_t kReplacementCharacter = 0xFFFD;

// UTF-16 units that `text` converts to, without a terminator.
size_t Utf8ToWideLength(std::string_view text);
// UTF-8 bytes that `text` converts to, without a terminator.
size_t WideToUtf8Length(WideStringView text);

// Converts the whole text and a terminator into `buffer`, which holds
// `capacity` UTF-16 units. Returns the units written including the
// terminator. When the result does not fit (or there is no buffer) nothing
// beyond an empty string is written and the result is 0.
size_t Utf8ToWideBuffer(std::string_view text, char16_t* buffer, size_t capacity);
// The same in the other direction; `capacity` counts bytes.
size_t WideToUtf8Buffer(WideStringView text, char* buffer, size_t capacity);

// Fills `out` with the converted text; an empty text empties it.
void Utf8ToWide(std::string_view text, WideString& out);
// As Utf8ToWide, then every '/' becomes '\'.
void Utf8ToWidePath(std::string_view text, WideString& out);
// Fills `out` with the converted text (out keeps its label).
void WideToUtf8(WideStringView text, LabeledString& out);
// As WideToUtf8, then every '\' becomes '/'.
void WideToUtf8Path(WideStringView text, LabeledString& out);

}  // namespace orrery
