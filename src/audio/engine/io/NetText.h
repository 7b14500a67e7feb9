// Two small text routines of the network stream: the first line of a
// server's response (a protocol keyword, a space, a status code) and the
// Base64 form of the credentials sent in an authorisation header. Both work
// on the caller's buffers with explicit lengths and answer malformed input or
// a short buffer with 37.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

// Splits buffer[0, length) into its first two tokens (ended by a space or a
// NUL, which is overwritten with a NUL: the buffer is changed). protocol is
// the index of the first token in the accepted protocol table
// (kNetStreamProtocols), status the decimal value of the second (0 without
// leading digits). 37 when length <= 0, when either token runs to the end of
// the buffer, or when the first is no accepted protocol.
AudioResult ParseStatusLine(char* buffer, int32_t length, int32_t* protocol, int32_t* status);

// Base64 (standard alphabet, padded) of text up to its NUL, terminated with
// a NUL. 37 for a null text or buffer, or as soon as the next character (or
// the NUL) has no room; what was written stays, unterminated.
AudioResult Base64Encode(const char* text, char* buffer, int32_t bufferLength);

}  // namespace orrery
