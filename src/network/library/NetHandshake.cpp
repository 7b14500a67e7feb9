/*
 * Turns handshake messages into bytes and back, and computes and compares password proofs. A Write
 * function fills a Writer field by field; the matching Read function first passes CheckFrame and
 * then takes the same fields in the same order. Nothing in the bytes names a field, so a change to
 * one function of a pair has to be made in the other and in the size constant in the header. The
 * readers report a HandshakeFault and leave the caller's output untouched on failure. No state is
 * kept between calls.
 */
#include "network/library/NetHandshake.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace orrery::net {

namespace {

class Writer {
 public:
  // The two opening bytes that ReadHandshakeKind checks at offsets 0 and 1 and that Reader skips.
  explicit Writer(HandshakeKind kind) {
    bytes.push_back(static_cast<uint8_t>(kind));
    bytes.push_back(kHandshakeVersion);
  }
  void U8(uint8_t v) { bytes.push_back(v); }
  void U16(uint16_t v) { Big(v, 2); }
  void U32(uint32_t v) { Big(v, 4); }
  void U64(uint64_t v) { Big(v, 8); }
  void Raw(const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); }
  std::vector<uint8_t> bytes;

 private:
  // Appends the lowest `count` bytes of the value, high byte first. With v 0x1234 and count 2 the
  // shifts are 8 and then 0, so 0x12 goes out before 0x34.
  void Big(uint64_t v, int count) {
    for (int i = count - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
};

// Reads a message whose exact length the caller has checked.
class Reader {
 public:
  // Skips the kind and version bytes. The reader keeps no end pointer, so the fields taken from it
  // must add up to the exact size that was given to CheckFrame.
  explicit Reader(const uint8_t* data) : data_(data + 2) {}
  uint8_t U8() { return *data_++; }
  uint16_t U16() { return static_cast<uint16_t>(Big(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Big(4)); }
  uint64_t U64() { return Big(8); }
  void Raw(uint8_t* out, size_t size) {
    std::memcpy(out, data_, size);
    data_ += size;
  }

 private:
  // Rebuilds a value from its high byte down: 0x12 then 0x34 gives 0x12 shifted left by 8, or'ed
  // with 0x34, which is 0x1234. The pointer moves along, so the order of calls is the layout.
  uint64_t Big(int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 8) | *data_++;
    return v;
  }
  const uint8_t* data_;
};

// The order of the checks decides which fault is reported: a bad header first, then a valid
// message of another kind, then the length. `exactSize` counts the two header bytes as well.
HandshakeFault CheckFrame(const uint8_t* data, size_t size, HandshakeKind expected, size_t exactSize) {
  HandshakeKind kind{};
  const HandshakeFault fault = ReadHandshakeKind(data, size, kind);
  if (fault != HandshakeFault::kNone) return fault;
  if (kind != expected) return HandshakeFault::kOutOfOrder;
  if (size < exactSize) return HandshakeFault::kTruncated;
  if (size > exactSize) return HandshakeFault::kOversized;
  return HandshakeFault::kNone;
}

}  // namespace

std::vector<uint8_t> WriteChallenge(const HandshakeChallenge& m) {
  Writer w(HandshakeKind::kChallenge);
  w.U64(m.uniqueId);
  w.Raw(m.challenge.data(), m.challenge.size());
  w.U32(m.seenIp);
  w.U16(m.seenPort);
  w.U64(m.timeMs);
  w.U8(m.security);
  // Written without security too, so the length does not depend on the mode: 2 header bytes, 8,
  // the challenge, 4, 2, 8, 1 and 32 add up to kChallengeMessageBytes.
  w.Raw(m.publicKey.data(), m.publicKey.size());
  return w.bytes;
}

std::vector<uint8_t> WriteResponse(const HandshakeResponse& m) {
  Writer w(HandshakeKind::kResponse);
  w.U64(m.uniqueId);
  w.Raw(m.proof.data(), m.proof.size());
  w.U32(m.seenIp);
  w.U16(m.seenPort);
  w.U64(m.echoedTimeMs);
  w.U64(m.timeMs);
  w.U8(m.security);
  w.Raw(m.publicKey.data(), m.publicKey.size());
  return w.bytes;
}

std::vector<uint8_t> WriteAccept(const HandshakeAccept& m) {
  Writer w(HandshakeKind::kAccept);
  w.U64(m.echoedTimeMs);
  w.U64(m.timeMs);
  return w.bytes;
}

std::vector<uint8_t> WriteRefuse(RefuseReason reason) {
  Writer w(HandshakeKind::kRefuse);
  w.U8(static_cast<uint8_t>(reason));
  return w.bytes;
}

std::vector<uint8_t> WriteTimeProbe(uint64_t timeMs) {
  Writer w(HandshakeKind::kTimeProbe);
  w.U64(timeMs);
  return w.bytes;
}

std::vector<uint8_t> WriteTimeReply(uint64_t echoedTimeMs, uint64_t timeMs) {
  Writer w(HandshakeKind::kTimeReply);
  w.U64(echoedTimeMs);
  w.U64(timeMs);
  return w.bytes;
}

const char* HandshakeFaultText(HandshakeFault fault) {
  switch (fault) {
    case HandshakeFault::kNone: return "no fault";
    case HandshakeFault::kTruncated: return "truncated handshake message";
    case HandshakeFault::kOversized: return "oversized handshake message";
    case HandshakeFault::kUnknownVersion: return "handshake message of an unknown version";
    case HandshakeFault::kUnknownKind: return "handshake message of an unknown kind";
    case HandshakeFault::kOutOfOrder: return "handshake message out of order";
    case HandshakeFault::kRepeated: return "repeated handshake message";
  }
  return "handshake fault";
}

// The length check has to come first because both header bytes are read after it. The kind test is
// a range from kChallenge to kSealed, so a new kind must extend the range without a gap. `kind` is
// set on success and otherwise left alone.
HandshakeFault ReadHandshakeKind(const uint8_t* data, size_t size, HandshakeKind& kind) {
  if (size < 2) return HandshakeFault::kTruncated;
  if (data[1] != kHandshakeVersion) return HandshakeFault::kUnknownVersion;
  if (data[0] < static_cast<uint8_t>(HandshakeKind::kChallenge) ||
      data[0] > static_cast<uint8_t>(HandshakeKind::kSealed)) {
    return HandshakeFault::kUnknownKind;
  }
  kind = static_cast<HandshakeKind>(data[0]);
  return HandshakeFault::kNone;
}

HandshakeFault ReadChallenge(const uint8_t* data, size_t size, HandshakeChallenge& m) {
  const HandshakeFault fault = CheckFrame(data, size, HandshakeKind::kChallenge, kChallengeMessageBytes);
  if (fault != HandshakeFault::kNone) return fault;
  Reader r(data);
  // Filled locally and copied out at the end, like the other multi-field messages.
  HandshakeChallenge out;
  out.uniqueId = r.U64();
  r.Raw(out.challenge.data(), out.challenge.size());
  out.seenIp = r.U32();
  out.seenPort = r.U16();
  out.timeMs = r.U64();
  out.security = r.U8();
  r.Raw(out.publicKey.data(), out.publicKey.size());
  m = out;
  return HandshakeFault::kNone;
}

HandshakeFault ReadResponse(const uint8_t* data, size_t size, HandshakeResponse& m) {
  const HandshakeFault fault = CheckFrame(data, size, HandshakeKind::kResponse, kResponseMessageBytes);
  if (fault != HandshakeFault::kNone) return fault;
  Reader r(data);
  HandshakeResponse out;
  out.uniqueId = r.U64();
  r.Raw(out.proof.data(), out.proof.size());
  out.seenIp = r.U32();
  out.seenPort = r.U16();
  out.echoedTimeMs = r.U64();
  out.timeMs = r.U64();
  out.security = r.U8();
  r.Raw(out.publicKey.data(), out.publicKey.size());
  m = out;
  return HandshakeFault::kNone;
}

HandshakeFault ReadAccept(const uint8_t* data, size_t size, HandshakeAccept& m) {
  const HandshakeFault fault = CheckFrame(data, size, HandshakeKind::kAccept, kAcceptMessageBytes);
  if (fault != HandshakeFault::kNone) return fault;
  Reader r(data);
  HandshakeAccept out;
  out.echoedTimeMs = r.U64();
  out.timeMs = r.U64();
  m = out;
  return HandshakeFault::kNone;
}

HandshakeFault ReadRefuse(const uint8_t* data, size_t size, RefuseReason& reason) {
  const HandshakeFault fault = CheckFrame(data, size, HandshakeKind::kRefuse, kRefuseMessageBytes);
  if (fault != HandshakeFault::kNone) return fault;
  // The reason is the single byte behind the header. A value outside the known range is answered
  // as kUnknownKind, so the cast below yields one of the named reasons.
  const uint8_t value = data[2];
  if (value < static_cast<uint8_t>(RefuseReason::kWrongPassword) ||
      value > static_cast<uint8_t>(RefuseReason::kSecurityMismatch)) {
    return HandshakeFault::kUnknownKind;
  }
  reason = static_cast<RefuseReason>(value);
  return HandshakeFault::kNone;
}

HandshakeFault ReadTimeProbe(const uint8_t* data, size_t size, HandshakeTime& m) {
  const HandshakeFault fault = CheckFrame(data, size, HandshakeKind::kTimeProbe, kTimeProbeMessageBytes);
  if (fault != HandshakeFault::kNone) return fault;
  Reader r(data);
  // A probe echoes nothing, hence the 0 in the first field.
  m = HandshakeTime{0, r.U64()};
  return HandshakeFault::kNone;
}

HandshakeFault ReadTimeReply(const uint8_t* data, size_t size, HandshakeTime& m) {
  const HandshakeFault fault = CheckFrame(data, size, HandshakeKind::kTimeReply, kTimeReplyMessageBytes);
  if (fault != HandshakeFault::kNone) return fault;
  Reader r(data);
  HandshakeTime out;
  out.echoedTimeMs = r.U64();
  out.timeMs = r.U64();
  m = out;
  return HandshakeFault::kNone;
}

// Both sides must build the same message for the proofs to agree: the challenge, the connecting
// id, the accepting id and, when both key pointers are given, the accepting and then the
// connecting public key. With one pointer or none the keys are left out. The ids are named by
// role, so each side passes its own id in a different place.
std::array<uint8_t, kPasswordProofBytes> PasswordProof(const std::string& password,
                                                        const std::array<uint8_t, kChallengeBytes>& challenge,
                                                        uint64_t connectingId, uint64_t acceptingId,
                                                        const std::array<uint8_t, 32>* acceptingPublic,
                                                        const std::array<uint8_t, 32>* connectingPublic) {
  // Sized for the longest form: the challenge, two ids of 8 bytes and two keys of 32.
  // `messageSize` tells how much of it is used.
  uint8_t message[kChallengeBytes + 16 + 64];
  std::memcpy(message, challenge.data(), kChallengeBytes);
  // Writes the ids high byte first (shifts 56, 48, down to 0), so the result does not depend on
  // the machine's byte order.
  for (int i = 0; i < 8; ++i) {
    message[kChallengeBytes + i] = static_cast<uint8_t>(connectingId >> (56 - 8 * i));
    message[kChallengeBytes + 8 + i] = static_cast<uint8_t>(acceptingId >> (56 - 8 * i));
  }
  size_t messageSize = kChallengeBytes + 16;
  if (acceptingPublic != nullptr && connectingPublic != nullptr) {
    std::memcpy(message + messageSize, acceptingPublic->data(), 32);
    std::memcpy(message + messageSize + 32, connectingPublic->data(), 32);
    messageSize += 64;
  }
  std::array<uint8_t, kPasswordProofBytes> proof{};
  unsigned int length = 0;
  // An empty key is valid for HMAC; keep a non-null pointer for it.
  static const uint8_t kNoKey = 0;
  HMAC(EVP_sha256(), password.empty() ? static_cast<const void*>(&kNoKey) : static_cast<const void*>(password.data()), static_cast<int>(password.size()), message,
       messageSize, proof.data(), &length);
  return proof;
}

bool ProofsMatch(const std::array<uint8_t, kPasswordProofBytes>& a,
                 const std::array<uint8_t, kPasswordProofBytes>& b) {
  // An ordinary comparison may stop at the first differing byte, and its duration would then tell
  // how much of a guess was right.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orrery::net
