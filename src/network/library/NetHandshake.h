// The layer's handshake messages, on a channel of their own. Every message
// starts with its kind and the protocol version; multi-byte values are
// big-endian. The password never crosses the wire: the connecting side
// proves it with an HMAC-SHA-256 over the accepting side's challenge and
// both unique ids.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "network/NetworkConstants.h"

namespace orrery::net {

inline constexpr uint8_t kHandshakeVersion = 1;

enum class HandshakeKind : uint8_t {
  kChallenge = 1,  // accepting side, first
  kResponse = 2,   // connecting side, the proof
  kAccept = 3,     // accepting side, last
  kRefuse = 4,     // accepting side, instead of accept
  kTimeProbe = 5,  // either side once connected: refreshes the clock offset
  kTimeReply = 6,  // the answer to a probe
  kSealed = 7,     // on a sealed connection: an accept, probe or reply, sealed
};

enum class RefuseReason : uint8_t {
  kWrongPassword = 1,
  kNoFreeSlots = 2,
  kSecurityMismatch = 3,
};

struct HandshakeChallenge {
  uint64_t uniqueId = 0;  // the accepting side's
  std::array<uint8_t, kChallengeBytes> challenge{};
  uint32_t seenIp = 0;  // the connecting side's address as the accepting side sees it
  uint16_t seenPort = 0;
  uint64_t timeMs = 0;  // the accepting side's clock when sent
  uint8_t security = 0;  // 1: the accepting side seals its connections
  std::array<uint8_t, 32> publicKey{};  // its ephemeral X25519 key (zeros without security)
};

struct HandshakeResponse {
  uint64_t uniqueId = 0;  // the connecting side's
  std::array<uint8_t, kPasswordProofBytes> proof{};
  uint32_t seenIp = 0;  // the accepting side's address as the connecting side sees it
  uint16_t seenPort = 0;
  uint64_t echoedTimeMs = 0;  // the challenge's time
  uint64_t timeMs = 0;        // the connecting side's clock when sent
  uint8_t security = 0;       // 1: the connecting side seals its connections
  std::array<uint8_t, 32> publicKey{};  // its ephemeral X25519 key (zeros without security)
};

struct HandshakeAccept {
  uint64_t echoedTimeMs = 0;  // the response's time
  uint64_t timeMs = 0;        // the accepting side's clock when sent
};

// A time probe carries the prober's clock; the reply echoes it and adds the
// replier's clock.
struct HandshakeTime {
  uint64_t echoedTimeMs = 0;  // reply only
  uint64_t timeMs = 0;
};

// Sizes of the messages, exactly (a reader refuses any other length).
inline constexpr size_t kChallengeMessageBytes = 2 + 8 + kChallengeBytes + 4 + 2 + 8 + 1 + 32;
inline constexpr size_t kResponseMessageBytes = 2 + 8 + kPasswordProofBytes + 4 + 2 + 8 + 8 + 1 + 32;
inline constexpr size_t kAcceptMessageBytes = 2 + 8 + 8;
inline constexpr size_t kRefuseMessageBytes = 3;
inline constexpr size_t kTimeProbeMessageBytes = 2 + 8;
inline constexpr size_t kTimeReplyMessageBytes = 2 + 8 + 8;

std::vector<uint8_t> WriteChallenge(const HandshakeChallenge& message);
std::vector<uint8_t> WriteResponse(const HandshakeResponse& message);
std::vector<uint8_t> WriteAccept(const HandshakeAccept& message);
std::vector<uint8_t> WriteRefuse(RefuseReason reason);
std::vector<uint8_t> WriteTimeProbe(uint64_t timeMs);
std::vector<uint8_t> WriteTimeReply(uint64_t echoedTimeMs, uint64_t timeMs);

// Why a handshake message was refused (one log line per kind and sender).
enum class HandshakeFault : uint8_t {
  kNone = 0,
  kTruncated,
  kOversized,
  kUnknownVersion,
  kUnknownKind,
  kOutOfOrder,
  kRepeated,
};
const char* HandshakeFaultText(HandshakeFault fault);

// Checks the frame (length at least 2, version, kind known) and answers the
// kind; the readers below then check their exact lengths.
HandshakeFault ReadHandshakeKind(const uint8_t* data, size_t size, HandshakeKind& kind);
HandshakeFault ReadChallenge(const uint8_t* data, size_t size, HandshakeChallenge& message);
HandshakeFault ReadResponse(const uint8_t* data, size_t size, HandshakeResponse& message);
HandshakeFault ReadAccept(const uint8_t* data, size_t size, HandshakeAccept& message);
HandshakeFault ReadRefuse(const uint8_t* data, size_t size, RefuseReason& reason);
HandshakeFault ReadTimeProbe(const uint8_t* data, size_t size, HandshakeTime& message);
HandshakeFault ReadTimeReply(const uint8_t* data, size_t size, HandshakeTime& message);

// HMAC-SHA-256 keyed with the password over the challenge and both ids;
// on a sealed connection also over both public keys (the accepting side's
// first), so that a proof cannot be spliced onto another key agreement.
std::array<uint8_t, kPasswordProofBytes> PasswordProof(const std::string& password,
                                                        const std::array<uint8_t, kChallengeBytes>& challenge,
                                                        uint64_t connectingId, uint64_t acceptingId,
                                                        const std::array<uint8_t, 32>* acceptingPublic = nullptr,
                                                        const std::array<uint8_t, 32>* connectingPublic = nullptr);
// Constant-time comparison of two proofs.
bool ProofsMatch(const std::array<uint8_t, kPasswordProofBytes>& a, const std::array<uint8_t, kPasswordProofBytes>& b);

}  // namespace orrery::net
