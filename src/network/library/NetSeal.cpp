/*
 * Turns an X25519 exchange into two ChaCha20-Poly1305 keys, one per direction, and uses them to
 * seal and open single packets. The order is key pair, agreement, salt, session keys, then
 * packets; the salt ties the keys to the challenge, both ids and both public keys, so the two
 * sides must feed it identical values. Everything but the replay window is stateless: the caller
 * supplies the counter when sealing and gets it back when opening. The window then decides whether
 * that counter was already seen.
 */
#include "network/library/NetSeal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstring>
#include <memory>

#include "network/library/NetPeer.h"

namespace orrery::net {

namespace {

// Hashed at the front of the salt, without its terminating zero. Both sides need the same bytes
// here and in the two labels below, or their keys differ and no packet opens.
constexpr char kSaltLabel[] = "orrery sealed connection 1";
// Separate labels give each direction its own key from the same secret, so both sides may use the
// same counters without repeating a nonce under one key.
constexpr char kConnectingToAcceptingLabel[] = "orrery seal, connecting to accepting side";
constexpr char kAcceptingToConnectingLabel[] = "orrery seal, accepting to connecting side";

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Most significant byte first whatever the host's byte order: 258 becomes six zero bytes, then 1,
// 2.
void PutBig64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
}

uint64_t GetBig64(const uint8_t* in) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | in[i];
  return value;
}

// Channel and class are part of the nonce, so each pair of them can count on its own under one
// key. Within a pair a counter must not be used twice with the same key, since a repeated nonce
// breaks the cipher's secrecy and its tag.
void MakeNonce(uint8_t channel, uint8_t deliveryClass, uint64_t counter, uint8_t nonce[12]) {
  nonce[0] = channel;
  nonce[1] = deliveryClass;
  nonce[2] = 0;
  nonce[3] = 0;
  PutBig64(nonce + 4, counter);
}

// The second half of HKDF: stretches the extracted key into one output key, with the label (no
// terminating zero) as its info. The chain of && stops at the first step that fails, a null
// context included.
bool Expand(const uint8_t* prk, size_t prkSize, const char* label, SealKey& out) {
  PkeyCtx context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  size_t length = out.size();
  return context && EVP_PKEY_derive_init(context.get()) == 1 &&
         EVP_PKEY_CTX_hkdf_mode(context.get(), EVP_PKEY_HKDEF_MODE_EXPAND_ONLY) == 1 &&
         EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) == 1 &&
         EVP_PKEY_CTX_set1_hkdf_key(context.get(), prk, static_cast<int>(prkSize)) == 1 &&
         EVP_PKEY_CTX_add1_hkdf_info(context.get(), reinterpret_cast<const unsigned char*>(label),
                                     static_cast<int>(std::strlen(label))) == 1 &&
         EVP_PKEY_derive(context.get(), out.data(), &length) == 1 && length == out.size();
}

}  // namespace

// Reliabilities 2 and 3 share a class because both travel as ENet reliable packets; a value
// outside 0..3 lands there too.
SealClass SealClassForReliability(int32_t reliability) {
  switch (reliability) {
    case kUnsequenced: return kSealUnsequenced;
    case kUnreliableSequenced: return kSealSequenced;
    default: return kSealReliable;
  }
}

bool GenerateX25519KeyPair(X25519KeyPair& pair) {
  PkeyCtx context(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &raw) != 1) return false;
  // Takes ownership at once, so the key is freed on each return below.
  Pkey key(raw);
  size_t privateSize = pair.privateKey.size();
  size_t publicSize = pair.publicKey.size();
  return EVP_PKEY_get_raw_private_key(key.get(), pair.privateKey.data(), &privateSize) == 1 &&
         EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.data(), &publicSize) == 1 &&
         privateSize == pair.privateKey.size() && publicSize == pair.publicKey.size();
}

// Both sides reach the same secret, each from its own private key and the other's public one. On
// false, shared may already have been written and must not be used.
bool X25519Agree(const X25519Key& ownPrivate, const X25519Key& otherPublic, X25519Key& shared) {
  Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, ownPrivate.data(), ownPrivate.size()));
  Pkey other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, otherPublic.data(), otherPublic.size()));
  if (!own || !other) return false;
  PkeyCtx context(EVP_PKEY_CTX_new(own.get(), nullptr));
  size_t length = shared.size();
  // OpenSSL refuses the all-zero result of a low-order point itself; the
  // check below keeps that promise whatever the library version does.
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), other.get()) != 1 ||
      EVP_PKEY_derive(context.get(), shared.data(), &length) != 1 || length != shared.size()) {
    return false;
  }
  // CRYPTO_memcmp takes the same time whatever the bytes are, so timing tells nothing about the
  // secret.
  const X25519Key zero{};
  return CRYPTO_memcmp(shared.data(), zero.data(), zero.size()) != 0;
}

// The arguments go by role, accepting side before connecting side, not by own and other. Every
// field after the label has a fixed size, so the fields need no separators.
std::array<uint8_t, 32> SealSalt(const std::array<uint8_t, kChallengeBytes>& challenge, uint64_t acceptingId,
                                 uint64_t connectingId, const X25519Key& acceptingPublic,
                                 const X25519Key& connectingPublic) {
  std::vector<uint8_t> message(kSaltLabel, kSaltLabel + sizeof kSaltLabel - 1);
  message.insert(message.end(), challenge.begin(), challenge.end());
  uint8_t ids[16];
  PutBig64(ids, acceptingId);
  PutBig64(ids + 8, connectingId);
  message.insert(message.end(), ids, ids + sizeof ids);
  message.insert(message.end(), acceptingPublic.begin(), acceptingPublic.end());
  message.insert(message.end(), connectingPublic.begin(), connectingPublic.end());
  std::array<uint8_t, 32> salt{};
  unsigned int length = 0;
  EVP_Digest(message.data(), message.size(), salt.data(), &length, EVP_sha256(), nullptr);
  return salt;
}

// HKDF in two steps: extract mixes the shared secret with the salt into prk, then Expand runs once
// per direction. On false, keys may be partly filled.
bool DeriveSessionKeys(const X25519Key& shared, const std::array<uint8_t, 32>& salt, SessionKeys& keys) {
  uint8_t prk[32];
  size_t prkSize = sizeof prk;
  PkeyCtx context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  const bool extracted = context && EVP_PKEY_derive_init(context.get()) == 1 &&
                         EVP_PKEY_CTX_hkdf_mode(context.get(), EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY) == 1 &&
                         EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) == 1 &&
                         EVP_PKEY_CTX_set1_hkdf_salt(context.get(), salt.data(), static_cast<int>(salt.size())) == 1 &&
                         EVP_PKEY_CTX_set1_hkdf_key(context.get(), shared.data(), static_cast<int>(shared.size())) == 1 &&
                         EVP_PKEY_derive(context.get(), prk, &prkSize) == 1 && prkSize == sizeof prk;
  const bool ok = extracted && Expand(prk, prkSize, kConnectingToAcceptingLabel, keys.connectingToAccepting) &&
                  Expand(prk, prkSize, kAcceptingToConnectingLabel, keys.acceptingToConnecting);
  // Reached on success and failure alike, so the intermediate key does not stay on the stack.
  OPENSSL_cleanse(prk, sizeof prk);
  return ok;
}

// Appends header (class byte, then counter), ciphertext and tag to out, keeping what out already
// held. plain must not point into out, because the resize may move its storage.
bool SealPacket(const SealKey& key, uint8_t channel, SealClass deliveryClass, uint64_t counter, const uint8_t* plain,
                size_t size, std::vector<uint8_t>& out) {
  // OpenSSL takes lengths as int. Subtracting the overhead from the limit, rather than adding it
  // to size, keeps the test from wrapping.
  if (size > static_cast<size_t>(INT32_MAX) - kSealOverheadBytes || (size != 0 && plain == nullptr)) return false;
  uint8_t header[kSealHeaderBytes];
  header[0] = deliveryClass;
  PutBig64(header + 1, counter);
  uint8_t nonce[12];
  MakeNonce(channel, deliveryClass, counter, nonce);
  CipherCtx context(EVP_CIPHER_CTX_new());
  int length = 0;
  // The update with a null output feeds the header in as associated data: it travels readable, but
  // changing it makes the tag fail.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length, header, sizeof header) != 1) {
    return false;
  }
  const size_t start = out.size();
  out.resize(start + kSealOverheadBytes + size);
  uint8_t* cursor = out.data() + start;
  std::memcpy(cursor, header, sizeof header);
  cursor += sizeof header;
  if (size != 0 && EVP_EncryptUpdate(context.get(), cursor, &length, plain, static_cast<int>(size)) != 1) {
    out.resize(start);
    return false;
  }
  // This cipher's final step writes no further bytes, so the tag goes directly after the
  // ciphertext.
  if (EVP_EncryptFinal_ex(context.get(), cursor + size, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kSealTagBytes, cursor + size) != 1) {
    out.resize(start);
    return false;
  }
  return true;
}

const char* OpenFaultText(OpenFault fault) {
  switch (fault) {
    case OpenFault::kNone: return "no fault";
    case OpenFault::kTruncated: return "a sealed packet too short to hold its seal";
    case OpenFault::kUnknownClass: return "a sealed packet of an unknown delivery class";
    case OpenFault::kAltered: return "a sealed packet that does not open (altered on the way, or not of this connection)";
  }
  return "sealed packet fault";
}

// The three outputs are assigned only on success; after a fault they hold what the caller had in
// them.
OpenFault OpenPacket(const SealKey& key, uint8_t channel, const uint8_t* data, size_t size, SealClass& deliveryClass,
                     uint64_t& counter, std::vector<uint8_t>& plain) {
  if (data == nullptr || size < kSealOverheadBytes || size > static_cast<size_t>(INT32_MAX)) {
    return OpenFault::kTruncated;
  }
  // Checked before any decryption, and it also keeps the cast to SealClass at the end within the
  // known classes.
  if (data[0] >= kSealClassCount) return OpenFault::kUnknownClass;
  const uint64_t packetCounter = GetBig64(data + 1);
  uint8_t nonce[12];
  // The channel is not in the packet but comes from the caller, so a packet presented on a channel
  // other than the one it was sealed for gets a different nonce and does not open.
  MakeNonce(channel, data[0], packetCounter, nonce);
  const size_t cipherSize = size - kSealOverheadBytes;
  const uint8_t* cipher = data + kSealHeaderBytes;
  CipherCtx context(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &length, data, kSealHeaderBytes) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kSealTagBytes,
                          const_cast<uint8_t*>(cipher + cipherSize)) != 1) {
    return OpenFault::kAltered;
  }
  // Decrypted into a buffer of its own, because the bytes are unverified until the final step has
  // checked the tag.
  std::vector<uint8_t> opened(cipherSize);
  if (cipherSize != 0 &&
      EVP_DecryptUpdate(context.get(), opened.data(), &length, cipher, static_cast<int>(cipherSize)) != 1) {
    return OpenFault::kAltered;
  }
  if (EVP_DecryptFinal_ex(context.get(), opened.data() + cipherSize, &length) != 1) {
    OPENSSL_cleanse(opened.data(), opened.size());
    return OpenFault::kAltered;
  }
  deliveryClass = static_cast<SealClass>(data[0]);
  counter = packetCounter;
  plain = std::move(opened);
  return OpenFault::kNone;
}

// Each counter maps to the bit at counter % kSize, and the window covers the kSize counters ending
// at highest_. Call it only with a counter from a packet that opened: taking one marks it and may
// move the window, which would shut out genuine older packets.
bool ReplayWindow::Take(uint64_t counter) {
  constexpr uint64_t kSize = kReplayWindowPackets;
  if (!any_ || counter > highest_) {
    // Forget the counters that fall out of the window as it moves on.
    const uint64_t shift = any_ ? counter - highest_ : kSize;
    // A jump of a whole window or more leaves no old bit valid; the first counter is treated the
    // same way. For a smaller jump, say from 10 to 13, only the slots of 11, 12 and 13 are
    // cleared, and 13 is then marked.
    if (shift >= kSize) {
      seen_.reset();
    } else {
      // Counted by steps, not by counter: a counter walk up to the highest
      // counter would wrap before it passed the end.
      for (uint64_t step = 1; step <= shift; ++step) seen_.reset(static_cast<size_t>((highest_ + step) % kSize));
    }
    any_ = true;
    highest_ = counter;
    seen_.set(static_cast<size_t>(counter % kSize));
    return true;
  }
  // With highest_ at kSize + 5, counter 5 is refused, while 6 is still inside and is judged by its
  // bit.
  if (highest_ - counter >= kSize) return false;  // too old to tell
  const size_t bit = static_cast<size_t>(counter % kSize);
  // A late packet is accepted once; a second copy finds its bit set.
  if (seen_.test(bit)) return false;
  seen_.set(bit);
  return true;
}

}  // namespace orrery::net
