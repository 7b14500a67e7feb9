/*
 * Both routines work inside the caller's memory and allocate nothing. The parser cuts tokens out
 * of the line by writing NULs over their delimiters, then looks up the first and converts the
 * second. The encoder turns each group of up to three bytes into four characters through a
 * bounds-checked writer. Neither keeps state between calls.
 */
#include "audio/engine/io/NetText.h"

#include <cstring>

#include "audio/engine/io/NetStreamNames.h"

namespace orrery {

namespace {

bool IsTokenEnd(char c) { return c == '\0' || c == ' '; }

// From start, the index of the token's delimiter, or length when the token
// runs to the end of the buffer.
int32_t ScanToken(const char* buffer, int32_t start, int32_t length) {
  int32_t i = start;
  while (i < length && !IsTokenEnd(buffer[i])) ++i;
  return i;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

AudioResult ParseStatusLine(char* buffer, int32_t length, int32_t* protocol, int32_t* status) {
  if (buffer == nullptr || protocol == nullptr || status == nullptr || length <= 0) return kAudioInvalidArgument;
  const int32_t firstEnd = ScanToken(buffer, 0, length);
  if (firstEnd >= length) return kAudioInvalidArgument;
  buffer[firstEnd] = '\0';
  int32_t match = -1;
  for (int32_t i = 0; i < kNetStreamProtocolCount; ++i) {
    if (std::strcmp(buffer, kNetStreamProtocols[i]) == 0) {
      match = i;
      break;
    }
  }
  // The first delimiter is already overwritten here, so a rejected line comes back changed while
  // both outputs keep their old values.
  if (match < 0) return kAudioInvalidArgument;
  const int32_t secondStart = firstEnd + 1;
  if (secondStart >= length) return kAudioInvalidArgument;
  const int32_t secondEnd = ScanToken(buffer, secondStart, length);
  // A status at the very end of the line passes only when length also covers its NUL, because the
  // write below needs that byte.
  if (secondEnd >= length) return kAudioInvalidArgument;
  buffer[secondEnd] = '\0';
  // Leading digits as the C library's integer conversion reads them (blanks
  // and a sign first), clamped instead of overflowing.
  const char* p = buffer + secondStart;
  while (*p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    // Accumulation stops at the 32-bit limit: 99999999999 halts at 9999999999, which still fits 64
    // bits, and is then clamped to 2147483647.
    if (value < 0x7FFFFFFF) value = value * 10 + (*p - '0');
    ++p;
  }
  if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  *protocol = match;
  *status = static_cast<int32_t>(negative ? -value : value);
  return kAudioOk;
}

AudioResult Base64Encode(const char* text, char* buffer, int32_t bufferLength) {
  if (text == nullptr || buffer == nullptr) return kAudioInvalidArgument;
  int32_t written = 0;
  const auto put = [&](char c) {
    if (written >= bufferLength) return false;
    buffer[written++] = c;
    return true;
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (bytes[i] != 0) {
    const uint32_t b0 = bytes[i];
    const bool has1 = bytes[i + 1] != 0;
    const uint32_t b1 = has1 ? bytes[i + 1] : 0;
    // Testing has1 first keeps this from reading beyond the text's NUL.
    const bool has2 = has1 && bytes[i + 2] != 0;
    const uint32_t b2 = has2 ? bytes[i + 2] : 0;
    // For "a" the group is 0x610000: its top sextets 24 and 16 give "YQ", and the two absent bytes
    // become "==".
    const uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    if (!put(kBase64Alphabet[(group >> 18) & 63]) || !put(kBase64Alphabet[(group >> 12) & 63])) {
      return kAudioInvalidArgument;
    }
    if (!put(has1 ? kBase64Alphabet[(group >> 6) & 63] : '=')) return kAudioInvalidArgument;
    if (!put(has2 ? kBase64Alphabet[group & 63] : '=')) return kAudioInvalidArgument;
    // A short group holds the NUL, so advancing by three would step past the end of the text.
    if (!has2) break;
    i += 3;
  }
  if (!put('\0')) return kAudioInvalidArgument;
  return kAudioOk;
}

}  // namespace orrery
