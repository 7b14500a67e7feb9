// printf-style formatting into a LabeledString.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "core/text/LabeledString.h"

namespace orrery {

// Size of the buffer every formatted text goes through; longer output is cut
// to its first kFormatBufferSize - 1 characters.
inline constexpr size_t kFormatBufferSize = 10240;

LabeledString FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
LabeledString FormatStringV(const char* format, va_list arguments);
// The C runtime's bounded formatter; returns the characters written (cut).
int FormatIntoBuffer(char* buffer, size_t size, const char* format, va_list arguments);
int FormatIntoBufferF(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace orrery
