/*
 * Frames named calls into bytes and reads them back, with an optional time mark in front and an
 * optional relay header before that. WriteRelayedNamedCall builds on WriteNamedCall and
 * AppendMessageAddress; ReadNamedCall expects the bytes without a relay header. The writers append
 * to the caller's buffer, while the reader returns a frame whose arguments point into the input,
 * so the input must outlive the frame.
 */
#include "network/library/NetNamedCall.h"

#include "network/NetworkConstants.h"
#include "network/library/NetNotices.h"

namespace orrery::net {

void AppendMessageAddress(std::vector<uint8_t>& bytes, const NetAddress& address) {
  // The address bytes in network order, each inverted.
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(~(address.ip >> shift)));
  bytes.push_back(static_cast<uint8_t>(address.port >> 8));
  bytes.push_back(static_cast<uint8_t>(address.port));
}

bool ReadMessageAddress(const uint8_t* data, size_t size, NetAddress& address) {
  if (size < 6) return false;
  uint32_t ip = 0;
  for (int i = 0; i < 4; ++i) ip = (ip << 8) | static_cast<uint8_t>(~data[i]);
  address.ip = ip;
  address.port = static_cast<uint16_t>((data[4] << 8) | data[5]);
  return true;
}

bool WriteNamedCall(std::vector<uint8_t>& out, const std::string& name, const uint8_t* arguments,
                    size_t argumentBits, bool timestamp, uint64_t timeMs) {
  // The bit count travels in 32 bits, hence the upper limit. Checking before the first append
  // keeps `out` unchanged on failure.
  if (name.empty() || name.size() > kMaxCallNameBytes || argumentBits > 0xFFFFFFFFull ||
      (argumentBits != 0 && arguments == nullptr)) {
    return false;
  }
  if (timestamp) {
    out.push_back(kNoticeTimestamp);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(timeMs >> (8 * i)));
  }
  out.push_back(kNamedCallId);
  out.push_back(static_cast<uint8_t>(name.size() >> 8));
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  const uint32_t bits = static_cast<uint32_t>(argumentBits);
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  // Rounds up to whole bytes: 9 bits take (9 + 7) / 8 = 2 bytes.
  out.insert(out.end(), arguments, arguments + (argumentBits + 7) / 8);
  return true;
}

bool WriteRelayedNamedCall(std::vector<uint8_t>& out, uint8_t headerId, const NetAddress& finalAddress,
                           const std::string& name, const uint8_t* arguments, size_t argumentBits, bool timestamp,
                           uint64_t timeMs) {
  // Built apart, so that a refused call leaves no lone relay header in `out`.
  std::vector<uint8_t> call;
  if (!WriteNamedCall(call, name, arguments, argumentBits, timestamp, timeMs)) return false;
  out.push_back(headerId);
  AppendMessageAddress(out, finalAddress);
  out.insert(out.end(), call.begin(), call.end());
  return true;
}

const char* ReadNamedCall(const uint8_t* data, size_t size, NamedCallFrame& frame) {
  size_t at = 0;
  NamedCallFrame out;
  // Needs the mark, 8 time bytes and at least one byte after them.
  if (size > 9 && data[0] == kNoticeTimestamp) {
    out.hasTimestamp = true;
    for (int i = 1; i <= 8; ++i) out.timestampMs = (out.timestampMs << 8) | data[i];
    at = 9;
  }
  if (at >= size || data[at] != kNamedCallId) return "not a named call";
  ++at;
  if (size - at < 2) return "a named call cut short before its name";
  const size_t nameLength = (size_t{data[at]} << 8) | data[at + 1];
  at += 2;
  if (nameLength == 0 || nameLength > kMaxCallNameBytes) return "a named call with a name of a refused length";
  if (size - at < nameLength) return "a named call cut short in its name";
  out.name.assign(reinterpret_cast<const char*>(data + at), nameLength);
  at += nameLength;
  if (size - at < 4) return "a named call cut short before its bit count";
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits = (bits << 8) | data[at + static_cast<size_t>(i)];
  at += 4;
  // With 2 bytes left, 16 bits pass and 17 are refused. Fewer bits than the bytes hold are
  // accepted.
  if (bits > (size - at) * 8) return "a named call whose bit count exceeds its bytes";
  out.arguments = data + at;
  out.argumentBits = bits;
  frame = std::move(out);
  return nullptr;
}

}  // namespace orrery::net
