// The arguments of a remote call into a script method: written by the
// kinds of the method's parameters, and decoded by the same kinds into an
// arena (the script objects are made from the decoded values afterwards, so
// the decoder needs no script runtime). A received call is outside input:
// every length is checked against the bits that remain before anything is
// allocated, and the arena is bounded by the message's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "network/NetworkId.h"
#include "network/library/NetBitStream.h"
#include "network/sync/NetworkSyncComponent.h"

namespace orrery {

// The runtime's element type codes of the parameters that can travel.
inline constexpr int32_t kTypeCodeBoolean = 2;
inline constexpr int32_t kTypeCodeInt32 = 8;
inline constexpr int32_t kTypeCodeFloat = 12;
inline constexpr int32_t kTypeCodeString = 14;
inline constexpr int32_t kTypeCodeValueType = 17;
inline constexpr int32_t kTypeCodeArray = 29;

enum class CallParamKind : uint8_t {
  kBool,
  kInt32,
  kFloat,
  kString,
  kPlayer,
  kNetworkId,
  kVector,
  kQuaternion,
  kMessageDetails,
  kByteArray,
  kUnsupported,
};

// The value classes of code 17 (by identity with the script manager's
// cached classes) and the byte element class of code 29.
enum class CallValueClass : uint8_t { kNone, kPlayer, kNetworkId, kVector, kQuaternion, kMessageDetails, kByte };
CallParamKind ParamKindOf(int32_t typeCode, CallValueClass valueClass);
const char* ParamKindName(CallParamKind kind);

// One argument on the sending side.
struct CallArgument {
  CallParamKind kind = CallParamKind::kUnsupported;
  bool boolean = false;
  int32_t integer = 0;  // also the player id
  float real = 0.0f;
  std::string text;
  NetworkId id;
  Vector3 vector;
  Quaternion rotation;
  std::vector<uint8_t> bytes;
};

// Appends the value in its wire form (a text beyond the limit is cut by the
// text writer); false for a kind that does not travel.
bool WriteCallArgument(net::NetBitStream& stream, const CallArgument& argument);

// Decoded values live in blocks of kArenaBlockBytes (or the value's size
// when larger), in 4-byte aligned slots; at most a given number of bytes in
// all.
class CallArgumentArena {
 public:
  static constexpr size_t kArenaBlockBytes = 1024;
  explicit CallArgumentArena(size_t limitBytes) : limit_(limitBytes) {}
  // Null beyond the limit.
  void* Allocate(size_t size);
  size_t BytesUsed() const { return used_; }

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    size_t used = 0;
  };
  std::vector<Block> blocks_;
  size_t limit_;
  size_t used_ = 0;
};

// The arena's bound for a message: its bytes several times over (a bit
// decodes to at most a 4-byte slot) and room for the message details.
size_t CallArenaLimit(size_t messageBytes);

// A decoded value: for texts and byte arrays the slot holds a 32-bit length
// and then the bytes; the message details hold timestamp (double), sender
// (int32) and the view id (three words): 24 bytes.
struct DecodedCallArgument {
  CallParamKind kind = CallParamKind::kUnsupported;
  void* slot = nullptr;
};

// Reads one value per parameter kind from the stream's read position (the
// message details take nothing from the stream). False, with the reason,
// when a value does not decode, a kind is unsupported or the arena is full.
bool DecodeCallArguments(net::NetBitStream& stream, const std::vector<CallParamKind>& params,
                         const NetworkMessageInfo& info, CallArgumentArena& arena,
                         std::vector<DecodedCallArgument>& out, const char*& reason);

}  // namespace orrery
