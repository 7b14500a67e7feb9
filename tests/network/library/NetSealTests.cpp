// The seal's primitives against published test vectors and against the
// same computations made here through OpenSSL's EVP interfaces directly (the
// oracles are themselves checked on the RFCs' vectors first).
#include "network/library/NetSeal.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace orrery::net::net_seal_tests {
namespace {

// Reads two digits per byte, so "0b0c" gives {11, 12}. A lone digit at the end is dropped, and
// text that is not hex makes std::stoul throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Text shorter than N bytes leaves zeros at the end and longer text is cut to N, so a mistyped
// constant shows up as a failed comparison and not as an overrun.
template <size_t N>
std::array<uint8_t, N> Array(const std::string& hex) {
  std::array<uint8_t, N> out{};
  const auto bytes = FromHex(hex);
  std::memcpy(out.data(), bytes.data(), std::min(N, bytes.size()));
  return out;
}

// HKDF-SHA-256 through OpenSSL's KDF interface (one call: extract and
// expand).
std::vector<uint8_t> OracleHkdf(const std::vector<uint8_t>& ikm, const std::vector<uint8_t>& salt,
                                const std::vector<uint8_t>& info, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
  // OpenSSL's parameter constructors take non-const pointers, hence this writable array and the
  // const_casts below; the derivation only reads the inputs. The length 0 given for the digest
  // name makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  std::vector<uint8_t> out(length);
  const bool ok = EVP_KDF_derive(context, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(context);
  EVP_KDF_free(kdf);
  // An empty result stands for failure. It can't equal the 32 or 42 bytes the callers compare it
  // with, so a failed derivation fails the test.
  return ok ? out : std::vector<uint8_t>{};
}

// ChaCha20-Poly1305 through EVP: ciphertext followed by the tag.
std::vector<uint8_t> OracleSeal(const std::vector<uint8_t>& key, const std::vector<uint8_t>& nonce,
                                const std::vector<uint8_t>& aad, const std::vector<uint8_t>& plain) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // 16 bytes more than the plain text, since ChaCha20 keeps the length and the Poly1305 tag goes
  // behind it.
  std::vector<uint8_t> out(plain.size() + 16);
  int length = 0;
  // The cipher is chosen first without key or nonce, because the nonce length has to be set before
  // the nonce is handed over in the second init call.
  EVP_EncryptInit_ex(context, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr);
  EVP_EncryptInit_ex(context, nullptr, nullptr, key.data(), nonce.data());
  // A null output pointer tells EVP that these bytes are associated data: they are authenticated
  // but not encrypted, and must go in before the plain text.
  EVP_EncryptUpdate(context, nullptr, &length, aad.data(), static_cast<int>(aad.size()));
  EVP_EncryptUpdate(context, out.data(), &length, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(context, out.data() + plain.size(), &length);
  // The tag exists only once the final call has run, so it is fetched last. Final itself writes no
  // bytes for this stream cipher.
  EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plain.size());
  EVP_CIPHER_CTX_free(context);
  return out;
}

// Runs the exchange from both sides with fixed keys. Agreement between the two sides alone would
// not notice a mistake made the same way twice; the published secret does.
TEST(NetSeal, X25519AgreesWithTheRfc7748Vector) {
  const auto alicePrivate = Array<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto alicePublic = Array<32>("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const auto bobPrivate = Array<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const auto bobPublic = Array<32>("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const auto expected = Array<32>("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  X25519Key shared{};
  ASSERT_TRUE(X25519Agree(alicePrivate, bobPublic, shared));
  EXPECT_EQ(shared, expected);
  ASSERT_TRUE(X25519Agree(bobPrivate, alicePublic, shared));
  EXPECT_EQ(shared, expected);
}

TEST(NetSeal, FreshKeyPairsAgreeAndALowOrderKeyIsRefused) {
  X25519KeyPair a;
  X25519KeyPair b;
  ASSERT_TRUE(GenerateX25519KeyPair(a));
  ASSERT_TRUE(GenerateX25519KeyPair(b));
  // Catches a generator that hands out the same pair each time, which the agreement check below
  // would not notice.
  EXPECT_NE(a.publicKey, b.publicKey);
  X25519Key ab{};
  X25519Key ba{};
  ASSERT_TRUE(X25519Agree(a.privateKey, b.publicKey, ab));
  ASSERT_TRUE(X25519Agree(b.privateKey, a.publicKey, ba));
  EXPECT_EQ(ab, ba);
  // The all-zero point and the point of order 8 from RFC 7748's discussion
  // give the all-zero secret: refused.
  X25519Key out{};
  EXPECT_FALSE(X25519Agree(a.privateKey, X25519Key{}, out));
  EXPECT_FALSE(X25519Agree(a.privateKey, Array<32>("e0e6f96c85db249d9f3abe1e0ab5503646639fc15e486abbdafef1641553875e"),
                           out));
}

TEST(NetSeal, HkdfOracleMatchesRfc5869AndTheSessionKeysMatchTheOracle) {
  const auto okm = OracleHkdf(FromHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), FromHex("000102030405060708090a0b0c"),
                              FromHex("f0f1f2f3f4f5f6f7f8f9"), 42);
  // An ASSERT, because comparing the session keys with an oracle that is itself wrong would prove
  // nothing.
  ASSERT_EQ(okm, FromHex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));

  X25519Key shared{};
  // Gives 1, 4, 7 up to 94, all different, so bytes taken in the wrong order or from the wrong
  // place change the result. The salt runs from 0xA0 to 0xBF for the same reason.
  for (size_t i = 0; i < shared.size(); ++i) shared[i] = static_cast<uint8_t>(3 * i + 1);
  std::array<uint8_t, 32> salt{};
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(0xA0 + i);
  SessionKeys keys;
  ASSERT_TRUE(DeriveSessionKeys(shared, salt, keys));
  const std::vector<uint8_t> ikm(shared.begin(), shared.end());
  const std::vector<uint8_t> saltBytes(salt.begin(), salt.end());
  // The two labels are the HKDF info input and the only thing that separates the two keys. They
  // are part of the protocol: if one end changed a single character, it would derive keys the
  // other end doesn't have.
  const std::string toAccepting = "orrery seal, connecting to accepting side";
  const std::string toConnecting = "orrery seal, accepting to connecting side";
  EXPECT_EQ(std::vector<uint8_t>(keys.connectingToAccepting.begin(), keys.connectingToAccepting.end()),
            OracleHkdf(ikm, saltBytes, std::vector<uint8_t>(toAccepting.begin(), toAccepting.end()), 32));
  EXPECT_EQ(std::vector<uint8_t>(keys.acceptingToConnecting.begin(), keys.acceptingToConnecting.end()),
            OracleHkdf(ikm, saltBytes, std::vector<uint8_t>(toConnecting.begin(), toConnecting.end()), 32));
  // Each direction needs its own key. The nonce checked further down is built without a direction,
  // so with one shared key both ends could use the same key and nonce for different packets, which
  // breaks ChaCha20-Poly1305.
  EXPECT_NE(keys.connectingToAccepting, keys.acceptingToConnecting);
}

TEST(NetSeal, SaltIsSha256OverLabelChallengeIdsAndKeys) {
  std::array<uint8_t, kChallengeBytes> challenge{};
  for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(i);
  X25519Key acceptingPublic{};
  acceptingPublic.fill(0x11);
  X25519Key connectingPublic{};
  connectingPublic.fill(0x22);
  std::vector<uint8_t> message;
  const std::string label = "orrery sealed connection 1";
  // The label goes in without a length or a closing zero byte. The hashed message is the label,
  // the challenge, both ids and both public keys, joined with no separators.
  message.insert(message.end(), label.begin(), label.end());
  message.insert(message.end(), challenge.begin(), challenge.end());
  // The two ids as they are hashed: eight bytes each, highest byte first, in the order of
  // SealSalt's arguments.
  const auto ids = FromHex("01020304050607081112131415161718");
  message.insert(message.end(), ids.begin(), ids.end());
  message.insert(message.end(), acceptingPublic.begin(), acceptingPublic.end());
  message.insert(message.end(), connectingPublic.begin(), connectingPublic.end());
  std::array<uint8_t, 32> expected{};
  unsigned int length = 0;
  EVP_Digest(message.data(), message.size(), expected.data(), &length, EVP_sha256(), nullptr);
  const auto salt = SealSalt(challenge, 0x0102030405060708ull, 0x1112131415161718ull, acceptingPublic, connectingPublic);
  EXPECT_EQ(salt, expected);
  // Swapping the roles gives another salt: the ids and keys are bound in
  // their places.
  EXPECT_NE(SealSalt(challenge, 0x1112131415161718ull, 0x0102030405060708ull, acceptingPublic, connectingPublic), salt);
  EXPECT_NE(SealSalt(challenge, 0x0102030405060708ull, 0x1112131415161718ull, connectingPublic, acceptingPublic), salt);
}

TEST(NetSeal, SealIsChaCha20Poly1305WithTheHeaderAsAssociatedData) {
  // The oracle against RFC 8439, section 2.8.2.
  const auto rfcKey = FromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const std::string sunscreen =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  const auto rfcSealed = OracleSeal(rfcKey, FromHex("070000004041424344454647"), FromHex("50515253c0c1c2c3c4c5c6c7"),
                                    std::vector<uint8_t>(sunscreen.begin(), sunscreen.end()));
  // The last 16 bytes of the expected value, on their own line, are the tag; what comes before is
  // as long as the plain text.
  ASSERT_EQ(rfcSealed,
            FromHex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71"
                    "de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4de"
                    "f08e4b7a9de576d26586cec64b6116"
                    "1ae10b594f09e26a7e902ecbd0600691"));

  SealKey key{};
  std::memcpy(key.data(), rfcKey.data(), key.size());
  const std::vector<uint8_t> plain = {129, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<uint8_t> sealed = {0xEE};  // appended after what is there
  ASSERT_TRUE(SealPacket(key, 1, kSealSequenced, 0x0102030405060708ull, plain.data(), plain.size(), sealed));
  // The header sent in clear is the class byte 1 followed by the eight-byte counter, highest byte
  // first: 9 bytes in all.
  const std::vector<uint8_t> header = FromHex("010102030405060708");
  std::vector<uint8_t> expected = {0xEE};
  expected.insert(expected.end(), header.begin(), header.end());
  // The 12-byte nonce is two bytes of 1, two zero bytes and the same counter. Class and channel
  // are both 1 in this call, so this case can't tell which of the two comes first.
  const auto body = OracleSeal(rfcKey, FromHex("010100000102030405060708"), header, plain);
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(sealed, expected);
  // With the 9-byte header and the 16-byte tag the overhead is 25, so 10 plain bytes behind the
  // one already there make 36.
  EXPECT_EQ(sealed.size(), 1 + plain.size() + kSealOverheadBytes);

  SealClass deliveryClass{};
  uint64_t counter = 0;
  std::vector<uint8_t> opened;
  // Opening starts at the header, so the byte that was in the buffer before sealing is skipped.
  ASSERT_EQ(OpenPacket(key, 1, sealed.data() + 1, sealed.size() - 1, deliveryClass, counter, opened), OpenFault::kNone);
  EXPECT_EQ(opened, plain);
  EXPECT_EQ(deliveryClass, kSealSequenced);
  EXPECT_EQ(counter, 0x0102030405060708ull);
}

TEST(NetSeal, EveryAlteredByteAnotherChannelAndShortPacketsAreRefused) {
  SealKey key{};
  key.fill(7);
  const std::vector<uint8_t> plain(40, 0x5A);
  std::vector<uint8_t> sealed;
  ASSERT_TRUE(SealPacket(key, 1, kSealReliable, 9, plain.data(), plain.size(), sealed));
  SealClass deliveryClass = kSealUnsequenced;
  uint64_t counter = 77;
  std::vector<uint8_t> opened = {1, 2};
  // Flips one bit in each of the 65 bytes in turn: class, counter, ciphertext and tag. Only
  // refusal is asked for, since which fault comes back depends on the byte hit.
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::vector<uint8_t> altered = sealed;
    altered[i] ^= 0x01;
    const OpenFault fault = OpenPacket(key, 1, altered.data(), altered.size(), deliveryClass, counter, opened);
    EXPECT_NE(fault, OpenFault::kNone) << "byte " << i;
  }
  // The channel isn't among the header bytes, so the receiver has to supply it. A wrong one makes
  // the tag fail, and the result can't be told from an altered packet.
  EXPECT_EQ(OpenPacket(key, 0, sealed.data(), sealed.size(), deliveryClass, counter, opened), OpenFault::kAltered);
  // 24 bytes can't hold the header and the tag together, so the length is refused before anything
  // is decrypted.
  EXPECT_EQ(OpenPacket(key, 1, sealed.data(), kSealOverheadBytes - 1, deliveryClass, counter, opened),
            OpenFault::kTruncated);
  std::vector<uint8_t> badClass = sealed;
  // Class values end below 3. The fault is kUnknownClass and not kAltered, so the class is judged
  // before the tag is checked.
  badClass[0] = 3;
  EXPECT_EQ(OpenPacket(key, 1, badClass.data(), badClass.size(), deliveryClass, counter, opened),
            OpenFault::kUnknownClass);
  // A refused packet leaves the targets as they were.
  EXPECT_EQ(deliveryClass, kSealUnsequenced);
  EXPECT_EQ(counter, 77u);
  EXPECT_EQ(opened, (std::vector<uint8_t>{1, 2}));
  // An empty program packet seals and opens too.
  std::vector<uint8_t> empty;
  // A null pointer is allowed with length 0. The sealed packet is then exactly kSealOverheadBytes
  // long, the shortest that opens. Opening replaces the target, so the {1, 2} is gone, whereas
  // sealing appends to its target.
  ASSERT_TRUE(SealPacket(key, 1, kSealReliable, 10, nullptr, 0, empty));
  EXPECT_EQ(OpenPacket(key, 1, empty.data(), empty.size(), deliveryClass, counter, opened), OpenFault::kNone);
  EXPECT_TRUE(opened.empty());
}

// The counters are offered in order to one fresh window, and `taken` holds the answer expected for
// each, so both lists must have the same length.
struct WindowCase {
  const char* name;
  std::vector<uint64_t> counters;
  std::vector<bool> taken;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WindowCase. Failures then show the case's name.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class NetSealReplayWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(NetSealReplayWindow, TakesEachCounterOnce) {
  ReplayWindow window;
  std::vector<bool> taken;
  for (uint64_t counter : GetParam().counters) taken.push_back(window.Take(counter));
  EXPECT_EQ(taken, GetParam().taken);
}

constexpr uint64_t kW = kReplayWindowPackets;

// The window reaches kW counters back, counting the highest one: after kW, counter 1 is still
// taken and 0 is too old. A first counter may have any value, and lower ones within reach are
// still taken after it, as 999 is after 1000. GapThenTheMissingOnes takes 1 after 10, so it needs
// a window of at least 10.
INSTANTIATE_TEST_SUITE_P(
    Table, NetSealReplayWindow,
    ::testing::Values(
        WindowCase{"InOrder", {0, 1, 2, 3}, {true, true, true, true}},
        WindowCase{"Repeated", {0, 1, 1, 0}, {true, true, false, false}},
        WindowCase{"LateWithinTheWindow", {5, 2, 4, 2, 3}, {true, true, true, false, true}},
        WindowCase{"GapThenTheMissingOnes", {0, 10, 9, 1, 10}, {true, true, true, true, false}},
        WindowCase{"JustInsideAndJustOutside", {kW, 1, 0}, {true, true, false}},
        WindowCase{"FarJumpForgetsTheOld", {3, 3 + 5 * kW, 3, 3 + 5 * kW - 1}, {true, true, false, true}},
        WindowCase{"StartsAnywhere", {1000, 999, 1000}, {true, true, false}},
        WindowCase{"HighestCounter", {~0ull, ~0ull, ~0ull - 1}, {true, false, true}},
        // Moving up to the highest counter ends (a walk up to it by counter
        // never did: the counter wraps before it passes the end).
        WindowCase{"MovesUpToTheHighestCounter", {~0ull - 3, ~0ull, ~0ull - 1, ~0ull - 3}, {true, true, true, false}}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::net::net_seal_tests
