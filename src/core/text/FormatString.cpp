/*
 * Formats printf-style text, with every route ending in FormatIntoBuffer, which reports how many
 * characters really lie in the buffer, so that the callers can take that count as a length.
 */
#include "core/text/FormatString.h"

#include <cstdio>

namespace orrery {

LabeledString FormatString(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LabeledString result = FormatStringV(format, arguments);
  va_end(arguments);
  return result;
}

LabeledString FormatStringV(const char* format, va_list arguments) {
  // Kept off the stack of small threads: the buffer is thread-local.
  static thread_local char buffer[kFormatBufferSize];
  int written = FormatIntoBuffer(buffer, sizeof(buffer), format, arguments);
  return LabeledString(buffer, static_cast<size_t>(written), kLabelString);
}

int FormatIntoBuffer(char* buffer, size_t size, const char* format, va_list arguments) {
  if (buffer == nullptr || size == 0) return 0;
  int needed = std::vsnprintf(buffer, size, format != nullptr ? format : "", arguments);
  if (needed < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // vsnprintf returns the length the whole text would have had, so a cut one is held to what fits:
  // 12 characters into 8 bytes give 7.
  return static_cast<size_t>(needed) >= size ? static_cast<int>(size - 1) : needed;
}

int FormatIntoBufferF(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int written = FormatIntoBuffer(buffer, size, format, arguments);
  va_end(arguments);
  return written;
}

}  // namespace orrery
