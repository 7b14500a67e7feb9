/*
 * Checks the password proof against fixed digests and the handshake messages against their exact
 * byte layout. Challenge, response and accept are written, measured and read back through the
 * matching reader, while the refusal is compared byte by byte. A table of damaged challenges then
 * checks which fault the reader reports, and that a refused message leaves the caller's struct or
 * reason as it was. Changing a field's size or place breaks these tests, because both ends must
 * agree on the bytes.
 */
#include "network/library/NetHandshake.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace orrery::net::net_handshake_tests {
namespace {

// Writes two lowercase digits per byte, high half first and with leading zeros kept, so 0x0F
// becomes "0f" and the result compares directly with a printed digest.
std::string Hex(const std::array<uint8_t, kPasswordProofBytes>& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Expected values computed outside this code base (Python's hmac module over
// the challenge 00..0F followed by the two ids big-endian).
TEST(NetHandshake, PasswordProofIsHmacSha256OverTheChallengeAndBothIds) {
  std::array<uint8_t, kChallengeBytes> challenge{};
  for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(Hex(PasswordProof("secret", challenge, 0x0102030405060708ull, 0x1112131415161718ull)),
            "efb4841d7cc6240a34ad8081ec8b58bcbf5953ad4e95f41f0895aad124c82826");
  // An empty password still yields a proof that depends on the challenge and ids; it is simply an
  // empty HMAC key.
  EXPECT_EQ(Hex(PasswordProof("", challenge, 0x0102030405060708ull, 0x1112131415161718ull)),
            "2fd20225005e54a1d599b4d8ec0069c9afa7637929d1ee0f0aa514fbddc34dd0");
  // On a sealed connection the proof also covers both public keys (the
  // accepting side's first): Python's hmac over the same bytes followed by
  // 32 bytes of 0x11 and 32 of 0x22.
  std::array<uint8_t, 32> acceptingPublic{};
  // The two keys get different fills, so passing or hashing them in the wrong order would change
  // the digest.
  acceptingPublic.fill(0x11);
  std::array<uint8_t, 32> connectingPublic{};
  connectingPublic.fill(0x22);
  EXPECT_EQ(Hex(PasswordProof("secret", challenge, 0x0102030405060708ull, 0x1112131415161718ull, &acceptingPublic,
                              &connectingPublic)),
            "2b214004e56ec4876bce50937e08b9a8e5c5eb837dd40d9aaa76b415de6b257b");
  auto a = PasswordProof("secret", challenge, 1, 2);
  auto b = a;
  EXPECT_TRUE(ProofsMatch(a, b));
  // Flips a single bit in the last byte, which a comparison that stopped early would miss.
  b[31] ^= 1;
  EXPECT_FALSE(ProofsMatch(a, b));
}

TEST(NetHandshake, MessagesRoundTripAtTheirExactSizes) {
  HandshakeChallenge challenge;
  challenge.uniqueId = 0x1122334455667788ull;
  challenge.challenge.fill(0xAB);
  challenge.seenIp = 0x7F000001u;
  challenge.seenPort = 40000;
  challenge.timeMs = 123456789;
  challenge.security = 1;
  // The key bytes count from 1 to 32, so its first and last positions can be recognised in the
  // written message.
  for (size_t i = 0; i < challenge.publicKey.size(); ++i) challenge.publicKey[i] = static_cast<uint8_t>(i + 1);
  const auto challengeBytes = WriteChallenge(challenge);
  // Asserted rather than expected, because the checks below index the buffer up to byte 72.
  ASSERT_EQ(challengeBytes.size(), kChallengeMessageBytes);
  EXPECT_EQ(challengeBytes[0], 1);
  EXPECT_EQ(challengeBytes[1], kHandshakeVersion);
  EXPECT_EQ(challengeBytes[2], 0x11);  // big-endian id
  HandshakeChallenge challengeBack;
  ASSERT_EQ(ReadChallenge(challengeBytes.data(), challengeBytes.size(), challengeBack), HandshakeFault::kNone);
  EXPECT_EQ(challengeBack.uniqueId, challenge.uniqueId);
  EXPECT_EQ(challengeBack.challenge, challenge.challenge);
  EXPECT_EQ(challengeBack.seenIp, challenge.seenIp);
  EXPECT_EQ(challengeBack.seenPort, challenge.seenPort);
  EXPECT_EQ(challengeBack.timeMs, challenge.timeMs);
  EXPECT_EQ(challengeBack.security, 1);
  EXPECT_EQ(challengeBack.publicKey, challenge.publicKey);
  // Security sits at byte 40 and the 32 key bytes fill 41 to 72, which ends the message.
  EXPECT_EQ(challengeBytes[40], 1);  // the security byte, then the key
  EXPECT_EQ(challengeBytes[41], 1);
  EXPECT_EQ(challengeBytes[72], 32);

  HandshakeResponse response;
  response.uniqueId = 5;
  response.proof.fill(0x5A);
  response.seenIp = 0x7F000001u;
  response.seenPort = 7;
  // The two times differ, so a writer or reader that swapped them would be caught by the checks on
  // 99 and 100.
  response.echoedTimeMs = 99;
  response.timeMs = 100;
  response.security = 1;
  response.publicKey.fill(0xC3);
  const auto responseBytes = WriteResponse(response);
  ASSERT_EQ(responseBytes.size(), kResponseMessageBytes);
  HandshakeResponse responseBack;
  ASSERT_EQ(ReadResponse(responseBytes.data(), responseBytes.size(), responseBack), HandshakeFault::kNone);
  EXPECT_EQ(responseBack.proof, response.proof);
  EXPECT_EQ(responseBack.echoedTimeMs, 99u);
  EXPECT_EQ(responseBack.timeMs, 100u);
  EXPECT_EQ(responseBack.security, 1);
  EXPECT_EQ(responseBack.publicKey, response.publicKey);
  EXPECT_EQ(responseBytes[64], 1);
  EXPECT_EQ(responseBytes[65], 0xC3);

  const auto acceptBytes = WriteAccept(HandshakeAccept{7, 8});
  ASSERT_EQ(acceptBytes.size(), kAcceptMessageBytes);
  HandshakeAccept acceptBack;
  ASSERT_EQ(ReadAccept(acceptBytes.data(), acceptBytes.size(), acceptBack), HandshakeFault::kNone);
  EXPECT_EQ(acceptBack.echoedTimeMs, 7u);
  EXPECT_EQ(acceptBack.timeMs, 8u);

  const auto refuseBytes = WriteRefuse(RefuseReason::kNoFreeSlots);
  // A refusal is three bytes: kind 4, the version and the reason, where kNoFreeSlots travels as 2.
  EXPECT_EQ(refuseBytes, (std::vector<uint8_t>{4, kHandshakeVersion, 2}));
}

struct FaultCase {
  const char* name;
  std::vector<uint8_t> bytes;
  HandshakeFault fault;
};

// Parameterised tests print the case by its name.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class NetHandshakeFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(NetHandshakeFaults, ChallengeReaderRefusesAndKeepsTheTarget) {
  const FaultCase& c = GetParam();
  HandshakeChallenge message;
  // A marker value: if the reader stored the id before finding the fault, 42 would be gone.
  message.uniqueId = 42;
  EXPECT_EQ(ReadChallenge(c.bytes.data(), c.bytes.size(), message), c.fault);
  EXPECT_EQ(message.uniqueId, 42u);
}

std::vector<uint8_t> ValidChallenge() { return WriteChallenge(HandshakeChallenge{}); }
// Takes the bytes by value, so the edit touches only its own copy. The index is not checked and
// must lie inside the message.
std::vector<uint8_t> Changed(std::vector<uint8_t> bytes, size_t index, uint8_t value) {
  bytes[index] = value;
  return bytes;
}
// Shrinking drops bytes from the end, and growing appends zeros.
std::vector<uint8_t> Resized(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// Sizes one below and one above the exact length must both fail, each with its own fault. Kind 77
// is unknown, whereas kind 3 is recognised but does not belong here, so it counts as out of order.
// The changed rows keep the full length, so the size check cannot hide the fault they are after.
INSTANTIATE_TEST_SUITE_P(
    Table, NetHandshakeFaults,
    ::testing::Values(FaultCase{"Empty", {}, HandshakeFault::kTruncated},
                      FaultCase{"OneByte", {1}, HandshakeFault::kTruncated},
                      FaultCase{"Truncated", Resized(ValidChallenge(), kChallengeMessageBytes - 1),
                                HandshakeFault::kTruncated},
                      FaultCase{"Oversized", Resized(ValidChallenge(), kChallengeMessageBytes + 1),
                                HandshakeFault::kOversized},
                      FaultCase{"UnknownVersion", Changed(ValidChallenge(), 1, 9), HandshakeFault::kUnknownVersion},
                      FaultCase{"UnknownKind", Changed(ValidChallenge(), 0, 77), HandshakeFault::kUnknownKind},
                      FaultCase{"OtherKind", Changed(ValidChallenge(), 0, 3), HandshakeFault::kOutOfOrder}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetHandshake, RefuseReaderRefusesUnknownReasons) {
  RefuseReason reason = RefuseReason::kWrongPassword;
  // Length, kind and version are right and only reason 9 is unknown. That is reported as
  // kUnknownKind, the same fault as for an unknown message kind, and the reason passed in stays.
  const std::vector<uint8_t> bad = {4, kHandshakeVersion, 9};
  EXPECT_EQ(ReadRefuse(bad.data(), bad.size(), reason), HandshakeFault::kUnknownKind);
  EXPECT_EQ(reason, RefuseReason::kWrongPassword);
}

}  // namespace
}  // namespace orrery::net::net_handshake_tests
