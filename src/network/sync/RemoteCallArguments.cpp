/*
 * Maps script parameter types to the kinds a remote call can carry, writes arguments to a bit
 * stream and decodes received ones into memory slots from an arena. The kind of an argument is not
 * written with it, so the decoder relies on a parameter list that matches what the sender wrote,
 * in the same order. Decoding stops at the first failure with a reason, and the decoded slots
 * point into the arena, which must therefore outlive them.
 */
#include "network/sync/RemoteCallArguments.h"

#include <cstring>

#include "core/log/Log.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/StateSyncStream.h"

namespace orrery {

using net::NetBitStream;

// valueClass counts only for value types and arrays. An array of kByte becomes kByteArray; an
// array of any other class is unsupported.
CallParamKind ParamKindOf(int32_t typeCode, CallValueClass valueClass) {
  switch (typeCode) {
    case kTypeCodeBoolean: return CallParamKind::kBool;
    case kTypeCodeInt32: return CallParamKind::kInt32;
    case kTypeCodeFloat: return CallParamKind::kFloat;
    case kTypeCodeString: return CallParamKind::kString;
    case kTypeCodeValueType:
      switch (valueClass) {
        case CallValueClass::kPlayer: return CallParamKind::kPlayer;
        case CallValueClass::kNetworkId: return CallParamKind::kNetworkId;
        case CallValueClass::kVector: return CallParamKind::kVector;
        case CallValueClass::kQuaternion: return CallParamKind::kQuaternion;
        case CallValueClass::kMessageDetails: return CallParamKind::kMessageDetails;
        default: return CallParamKind::kUnsupported;
      }
    case kTypeCodeArray: return valueClass == CallValueClass::kByte ? CallParamKind::kByteArray : CallParamKind::kUnsupported;
    default: return CallParamKind::kUnsupported;
  }
}

const char* ParamKindName(CallParamKind kind) {
  switch (kind) {
    case CallParamKind::kBool: return "boolean";
    case CallParamKind::kInt32: return "32-bit integer";
    case CallParamKind::kFloat: return "float";
    case CallParamKind::kString: return "string";
    case CallParamKind::kPlayer: return "player";
    case CallParamKind::kNetworkId: return "network id";
    case CallParamKind::kVector: return "vector";
    case CallParamKind::kQuaternion: return "quaternion";
    case CallParamKind::kMessageDetails: return "message details";
    case CallParamKind::kByteArray: return "byte array";
    default: return "unsupported";
  }
}

bool WriteCallArgument(NetBitStream& stream, const CallArgument& a) {
  StateSyncStream values(stream, false);
  // The Serialize calls work on variables they could also write to, so the constant argument is
  // copied first.
  CallArgument v = a;
  switch (a.kind) {
    case CallParamKind::kBool: values.SerializeBool(v.boolean); return true;
    case CallParamKind::kInt32:
    case CallParamKind::kPlayer: values.SerializeI32(v.integer); return true;
    case CallParamKind::kFloat: values.SerializeFloat(v.real, 0.0f); return true;
    case CallParamKind::kString:
      // Reported, and still sent: the text writer cuts it at its limit.
      if (v.text.size() > net::kMaxStreamTextBytes - 1) ORRERY_ERROR(net::kLongCallTextReport);
      values.SerializeText(v.text);
      return true;
    case CallParamKind::kNetworkId: values.SerializeNetworkId(v.id); return !values.WriteFailed();
    case CallParamKind::kVector: values.SerializeVector(v.vector, 0.0f); return true;
    case CallParamKind::kQuaternion: values.SerializeQuaternion(v.rotation, 0.0f); return true;
    // Nothing travels for this kind: the receiver fills it from its own NetworkMessageInfo, and
    // the call still counts as written.
    case CallParamKind::kMessageDetails: return true;
    case CallParamKind::kByteArray: {
      // The length goes first so that the decoder can compare it with the rest of the message
      // before it allocates.
      int32_t length = static_cast<int32_t>(v.bytes.size());
      values.SerializeI32(length);
      if (!v.bytes.empty()) values.SerializeBytes(v.bytes.data(), v.bytes.size());
      return true;
    }
    default: return false;
  }
}

void* CallArgumentArena::Allocate(size_t size) {
  // Rounds up to a multiple of 4: 1 becomes 4 and 13 becomes 16. A size of 0 gives 0, and so does
  // one so large that the addition wraps; both are refused by the next test.
  const size_t slot = (size + 3) & ~size_t{3};
  // Subtracting from limit_ avoids the overflow that used_ + slot could have, and the test before
  // it keeps the subtraction from going below zero.
  if (slot == 0 || slot > limit_ || used_ > limit_ - slot) return nullptr;
  // Only the last block is tried, so space left in earlier ones stays unused. Adding a block does
  // not move the bytes of the others, and slots handed out before remain valid.
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < slot) {
    Block block;
    block.size = slot > kArenaBlockBytes ? slot : kArenaBlockBytes;
    block.bytes.reset(new uint8_t[block.size]);
    blocks_.push_back(std::move(block));
  }
  Block& block = blocks_.back();
  void* out = block.bytes.get() + block.used;
  block.used += slot;
  used_ += slot;
  // Clears the padding as well: a one-byte boolean leaves three zero bytes behind it.
  std::memset(out, 0, slot);
  return out;
}

// A message of 100 bytes may use 3264 bytes of slots. The fixed 64 leaves room for message
// details, which take no bytes from the message: an empty one still allows two slots of 24.
size_t CallArenaLimit(size_t messageBytes) { return messageBytes * 32 + 64; }

bool DecodeCallArguments(NetBitStream& stream, const std::vector<CallParamKind>& params, const NetworkMessageInfo& info,
                         CallArgumentArena& arena, std::vector<DecodedCallArgument>& out, const char*& reason) {
  out.clear();
  reason = nullptr;
  StateSyncStream values(stream, true);
  for (CallParamKind kind : params) {
    DecodedCallArgument decoded;
    decoded.kind = kind;
    switch (kind) {
      case CallParamKind::kBool: {
        bool b = false;
        values.SerializeBool(b);
        // A failed allocation is only skipped here; the tests after the switch report it for every
        // kind.
        if ((decoded.slot = arena.Allocate(1)) != nullptr) *static_cast<uint8_t*>(decoded.slot) = b ? 1 : 0;
        break;
      }
      case CallParamKind::kInt32:
      case CallParamKind::kPlayer: {
        int32_t i = 0;
        values.SerializeI32(i);
        if ((decoded.slot = arena.Allocate(4)) != nullptr) std::memcpy(decoded.slot, &i, 4);
        break;
      }
      case CallParamKind::kFloat: {
        float f = 0;
        values.SerializeFloat(f, 0.0f);
        if ((decoded.slot = arena.Allocate(4)) != nullptr) std::memcpy(decoded.slot, &f, 4);
        break;
      }
      case CallParamKind::kString: {
        if (stream.BitsLeft() < 16) {
          reason = "a text that is cut short";
          return false;
        }
        std::string text;
        if (!stream.ReadText(text)) {
          reason = "a text longer than the limit or than the message";
          return false;
        }
        const uint32_t length = static_cast<uint32_t>(text.size());
        // The slot holds a 4-byte length and then the text without a terminator: "abc" asks for 7
        // bytes and gets 8.
        if ((decoded.slot = arena.Allocate(4 + length)) != nullptr) {
          std::memcpy(decoded.slot, &length, 4);
          std::memcpy(static_cast<uint8_t*>(decoded.slot) + 4, text.data(), length);
        }
        break;
      }
      case CallParamKind::kNetworkId: {
        NetworkId id;
        values.SerializeNetworkId(id);
        if ((decoded.slot = arena.Allocate(12)) != nullptr) std::memcpy(decoded.slot, &id, 12);
        break;
      }
      case CallParamKind::kVector: {
        Vector3 v;
        values.SerializeVector(v, 0.0f);
        if ((decoded.slot = arena.Allocate(12)) != nullptr) std::memcpy(decoded.slot, &v, 12);
        break;
      }
      case CallParamKind::kQuaternion: {
        Quaternion q;
        values.SerializeQuaternion(q, 0.0f);
        if ((decoded.slot = arena.Allocate(16)) != nullptr) std::memcpy(decoded.slot, &q, 16);
        break;
      }
      case CallParamKind::kMessageDetails: {
        // Filled from info, not from the stream: the timestamp at byte 0, the sender at 8 and the
        // view id at 12, 24 bytes in all.
        if ((decoded.slot = arena.Allocate(24)) != nullptr) {
          auto* bytes = static_cast<uint8_t*>(decoded.slot);
          std::memcpy(bytes, &info.timestamp, 8);
          std::memcpy(bytes + 8, &info.sender, 4);
          std::memcpy(bytes + 12, &info.viewId, 12);
        }
        break;
      }
      case CallParamKind::kByteArray: {
        int32_t length = 0;
        values.SerializeI32(length);
        // The length is checked against what remains before any allocation.
        if (!values.IsReadOk() || length < 0 || static_cast<size_t>(length) > stream.BitsLeft() / 8) {
          reason = "a byte array longer than the message";
          return false;
        }
        // An empty array still gets its 4-byte count, so its slot is not null and cannot be
        // mistaken for a failed allocation.
        if ((decoded.slot = arena.Allocate(4 + static_cast<size_t>(length))) != nullptr) {
          const uint32_t n = static_cast<uint32_t>(length);
          std::memcpy(decoded.slot, &n, 4);
          if (n > 0) values.SerializeBytes(static_cast<uint8_t*>(decoded.slot) + 4, n);
        }
        break;
      }
      default: reason = "a parameter of a type that cannot travel"; return false;
    }
    // Tested before the slot, so a message that ends early is reported as cut short even when the
    // allocation failed too.
    if (!values.IsReadOk()) {
      reason = "arguments that are cut short";
      return false;
    }
    if (decoded.slot == nullptr) {
      reason = "arguments beyond the message's share of memory";
      return false;
    }
    // Arguments decoded before a failure stay in out, so a caller must go by the result and not by
    // the size of out.
    out.push_back(decoded);
  }
  return true;
}

}  // namespace orrery
