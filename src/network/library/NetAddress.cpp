/*
 * Converts addresses and unique ids between text and numbers. Both parsers work on local values
 * and store them only once the whole text has passed, so a failure leaves the object as it was.
 */
#include "network/library/NetAddress.h"

#include <cstdio>

namespace orrery::net {

namespace {

// Parses a decimal number of 1..maxDigits digits no larger than maxValue
// from text[position...]; moves position past it.
bool ParseNumber(const std::string& text, size_t& position, uint32_t maxDigits, uint64_t maxValue,
                 uint64_t& value) {
  uint64_t result = 0;
  uint32_t digits = 0;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
    // The digit limit also bounds result: five digits reach at most 99999, far from overflow.
    if (++digits > maxDigits) return false;
    result = result * 10 + static_cast<uint64_t>(text[position] - '0');
    ++position;
  }
  if (digits == 0 || result > maxValue) return false;
  value = result;
  return true;
}

}  // namespace

bool NetAddress::Parse(const std::string& text) {
  size_t position = 0;
  uint32_t ipValue = 0;
  for (int part = 0; part < 4; ++part) {
    if (part != 0) {
      if (position >= text.size() || text[position] != '.') return false;
      ++position;
    }
    uint64_t value = 0;
    if (!ParseNumber(text, position, 3, 255, value)) return false;
    ipValue = (ipValue << 8) | static_cast<uint32_t>(value);
  }
  // Text without a port gives port 0, not the unassigned 0xFFFF.
  uint16_t portValue = 0;
  if (position < text.size()) {
    if (text[position] != ':') return false;
    ++position;
    uint64_t value = 0;
    if (!ParseNumber(text, position, 5, 65535, value) || position != text.size()) return false;
    portValue = static_cast<uint16_t>(value);
  }
  ip = ipValue;
  port = portValue;
  return true;
}

std::string NetAddress::ToText(bool withPort) const {
  char buffer[32];
  if (withPort) {
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u:%u", ip >> 24, (ip >> 16) & 0xFFu, (ip >> 8) & 0xFFu,
                  ip & 0xFFu, static_cast<unsigned>(port));
  } else {
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFFu, (ip >> 8) & 0xFFu,
                  ip & 0xFFu);
  }
  return buffer;
}

std::string NetUniqueId::ToText() const { return std::to_string(value); }

bool NetUniqueId::FromText(const std::string& text) {
  size_t position = 0;
  uint64_t result = 0;
  for (; position < text.size(); ++position) {
    const char c = text[position];
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so that nothing wraps: with 1844674407370955161 read so far, a
    // digit 5 gives the largest 64-bit value and passes, while a 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  if (text.empty()) return false;
  value = result;
  return true;
}

}  // namespace orrery::net
