// Sealed connections: when both sides switched security on before start-up,
// the handshake makes an ephemeral X25519 agreement, both sides derive one
// key per direction with HKDF-SHA-256 (the salt binds the accepting side's
// challenge, both unique ids and both public keys, so that no one can splice
// the agreement of one handshake into another), and every later packet of
// the connection is sealed with ChaCha20-Poly1305.
//
// A sealed packet: u8 delivery class, u64 counter (big-endian), the
// ciphertext, the 16-byte tag. The nonce is the ENet channel, the class, two
// zero bytes and the counter; each (channel, class) counts on its own, from
// 0, per direction, so that a reliable packet held back behind many
// unreliable ones still falls in its own replay window. The header is the
// associated data. The program's bytes are sealed as they are: no message
// gains a field.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "network/NetworkConstants.h"

namespace orrery::net {

inline constexpr size_t kX25519KeyBytes = 32;
inline constexpr size_t kSealKeyBytes = 32;
inline constexpr size_t kSealTagBytes = 16;
inline constexpr size_t kSealHeaderBytes = 1 + 8;
inline constexpr size_t kSealOverheadBytes = kSealHeaderBytes + kSealTagBytes;

using X25519Key = std::array<uint8_t, kX25519KeyBytes>;
using SealKey = std::array<uint8_t, kSealKeyBytes>;

// The delivery classes a sealed packet counts in (reliabilities 2 and 3 are
// the same ENet delivery and share one count).
enum SealClass : uint8_t {
  kSealUnsequenced = 0,
  kSealSequenced = 1,
  kSealReliable = 2,
};
inline constexpr size_t kSealClassCount = 3;
SealClass SealClassForReliability(int32_t reliability);

struct X25519KeyPair {
  X25519Key privateKey{};
  X25519Key publicKey{};
};

// A fresh key pair from the system's random source; false when none.
bool GenerateX25519KeyPair(X25519KeyPair& pair);
// The shared secret; false for a public key that yields the all-zero
// secret (a low-order point: the other side would learn nothing from it).
bool X25519Agree(const X25519Key& ownPrivate, const X25519Key& otherPublic, X25519Key& shared);

// SHA-256 over a fixed label, the challenge, the accepting and the
// connecting side's ids (big-endian) and their public keys.
std::array<uint8_t, 32> SealSalt(const std::array<uint8_t, kChallengeBytes>& challenge, uint64_t acceptingId,
                                 uint64_t connectingId, const X25519Key& acceptingPublic,
                                 const X25519Key& connectingPublic);

struct SessionKeys {
  SealKey connectingToAccepting{};
  SealKey acceptingToConnecting{};
};
// HKDF-SHA-256 (extract with the salt, expand with one label per
// direction).
bool DeriveSessionKeys(const X25519Key& shared, const std::array<uint8_t, 32>& salt, SessionKeys& keys);

// Appends header, ciphertext and tag to out.
bool SealPacket(const SealKey& key, uint8_t channel, SealClass deliveryClass, uint64_t counter, const uint8_t* plain,
                size_t size, std::vector<uint8_t>& out);

enum class OpenFault : uint8_t {
  kNone = 0,
  kTruncated,     // shorter than header and tag
  kUnknownClass,  // a class byte no sender writes
  kAltered,       // the tag does not match (altered, or not of this connection)
};
const char* OpenFaultText(OpenFault fault);
// Opens a sealed packet; plain receives the program's bytes. Nothing is
// allocated before the sizes are checked.
OpenFault OpenPacket(const SealKey& key, uint8_t channel, const uint8_t* data, size_t size, SealClass& deliveryClass,
                     uint64_t& counter, std::vector<uint8_t>& plain);

// Counters already taken in one (channel, class): a counter is taken once;
// one more than kReplayWindowPackets behind the highest is refused.
class ReplayWindow {
 public:
  // True (and remembered) when the counter has not been taken.
  bool Take(uint64_t counter);

 private:
  bool any_ = false;
  uint64_t highest_ = 0;
  std::bitset<kReplayWindowPackets> seen_;  // bit (counter % size) for counters in the window
};

}  // namespace orrery::net
