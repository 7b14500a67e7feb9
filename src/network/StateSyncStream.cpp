/*
 * Moves values between the caller's variables and a bit stream, with the same calls for writing
 * and for reading. In delta mode a call takes its old value from the previous state, puts a change
 * bit before most values, and appends what this side now holds to the new state, whose layout lets
 * it serve as a later previous state. Nothing in the stream names a value, so writer and reader
 * must make the same calls in the same order. A failure does not stop the later calls; it sets a
 * flag that stays set for the caller to check at the end.
 */
#include "network/StateSyncStream.h"

#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "network/NetworkConstants.h"

namespace orrery {

// Leaves newState_ null, which is what Delta() tests, so no state is compared or kept.
StateSyncStream::StateSyncStream(net::NetBitStream& stream, bool reading) : stream_(stream), reading_(reading) {}

// A null previous gets size 0 whatever was passed, so TakePrevious yields zeros and does not touch
// the pointer. A null newState makes the object work in plain mode.
StateSyncStream::StateSyncStream(net::NetBitStream& stream, std::vector<uint8_t>* newState,
                                 const uint8_t* previous, size_t previousSize, bool reading)
    : stream_(stream),
      newState_(newState),
      previous_(previous),
      previousSize_(previous != nullptr ? previousSize : 0),
      reading_(reading) {
  // The new state is usually the previous one's size.
  if (newState_ != nullptr) newState_->reserve(newState_->size() + previousSize_);
}

void StateSyncStream::TakePrevious(void* out, size_t size) {
  // Compares the room left with size rather than adding to the position, so the test cannot wrap.
  // With 6 previous bytes, a first 4-byte take moves the position to 4; a second finds 2 left,
  // gives four zeros and moves it to 8, and later takes give zeros too.
  if (previousPosition_ <= previousSize_ && previousSize_ - previousPosition_ >= size) {
    std::memcpy(out, previous_ + previousPosition_, size);
  } else {
    std::memset(out, 0, size);
  }
  previousPosition_ += size;  // advances all the same (bounded by the calls made)
}

// Delta mode only, because newState_ is null otherwise.
void StateSyncStream::Append(const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  newState_->insert(newState_->end(), bytes, bytes + size);
}

void StateSyncStream::WriteRaw(const void* hostValue, size_t size) {
  // Size must not exceed these 8 bytes.
  uint8_t bytes[8];
  std::memcpy(bytes, hostValue, size);
  // On a little-endian host the 16-bit value 0x1234 lies in memory as 34 12 and is turned to 12 34
  // for the stream.
  if (!net::IsNetworkOrderHost()) net::ReverseBytes(bytes, size);
  stream_.WriteBytes(bytes, size);
}

// Sets hostValue only after a full read, so on false the caller's variable is as it was.
bool StateSyncStream::ReadRaw(void* hostValue, size_t size) {
  uint8_t bytes[8];
  if (!stream_.ReadBytes(bytes, size)) return false;
  if (!net::IsNetworkOrderHost()) net::ReverseBytes(bytes, size);
  std::memcpy(hostValue, bytes, size);
  return true;
}

// Compares byte for byte, so the smallest difference is sent. Floats come here only in plain mode,
// since SerializeFloatComponent has its own delta path with a threshold.
template <typename T>
void StateSyncStream::SerializeExact(T& value) {
  if (!Delta()) {
    if (reading_) {
      T read;
      if (ReadRaw(&read, sizeof(T))) {
        value = read;
      } else {
        readOk_ = false;
      }
    } else {
      WriteRaw(&value, sizeof(T));
      changed_ = true;
    }
    return;
  }
  T previous;
  // Taken before the direction is looked at, because both sides must step through the previous
  // state by the same amount.
  TakePrevious(&previous, sizeof(T));
  if (reading_) {
    bool changedBit = false;
    if (!stream_.ReadBit(changedBit)) {
      readOk_ = false;
      value = previous;
    } else if (changedBit) {
      T read;
      if (ReadRaw(&read, sizeof(T))) {
        value = read;
      } else {
        readOk_ = false;
        value = previous;
      }
    } else {
      value = previous;
    }
    // Appended after a failed read as well, then holding the previous value, so that the values
    // behind it keep their positions in the new state.
    Append(&value, sizeof(T));
    return;
  }
  if (std::memcmp(&value, &previous, sizeof(T)) == 0) {
    stream_.Write0();
    Append(&previous, sizeof(T));
  } else {
    stream_.Write1();
    WriteRaw(&value, sizeof(T));
    Append(&value, sizeof(T));
    changed_ = true;
  }
}

void StateSyncStream::SerializeBool(bool& value) {
  // A bool is one bit with or without the delta: only what counts as a
  // change differs.
  const auto readBit = [&] {
    bool bit = false;
    if (stream_.ReadBit(bit)) {
      value = bit;
    } else {
      readOk_ = false;
    }
  };
  if (!Delta()) {
    if (reading_) {
      readBit();
    } else {
      stream_.WriteBit(value);
      changed_ = true;
    }
    return;
  }
  uint8_t previous = 0;
  // The reader needs only the step past this byte, without which the next value would be taken one
  // byte early. The writer also compares it.
  TakePrevious(&previous, 1);
  if (reading_) {
    readBit();
  } else {
    // Always sent (no change bit): the bit is the value.
    stream_.WriteBit(value);
    // With no previous state the old byte is 0, so a first true counts as a change and a first
    // false does not.
    if (static_cast<uint8_t>(value ? 1 : 0) != previous) changed_ = true;
  }
  const uint8_t byte = value ? 1 : 0;
  Append(&byte, 1);
}

void StateSyncStream::SerializeU8(uint8_t& value) { SerializeExact(value); }
void StateSyncStream::SerializeU16(uint16_t& value) { SerializeExact(value); }
void StateSyncStream::SerializeI32(int32_t& value) { SerializeExact(value); }

void StateSyncStream::SerializeFloatComponent(float& value, float threshold) {
  if (!Delta()) {
    SerializeExact(value);
    return;
  }
  float previous;
  TakePrevious(&previous, sizeof previous);
  if (reading_) {
    bool changedBit = false;
    if (!stream_.ReadBit(changedBit)) {
      readOk_ = false;
      value = previous;
    } else if (changedBit) {
      float read;
      if (ReadRaw(&read, sizeof read)) {
        value = read;
      } else {
        readOk_ = false;
        value = previous;
      }
    } else {
      value = previous;
    }
    Append(&value, sizeof value);
    return;
  }
  // The test is strict: a difference equal to the threshold is sent, and so is a NaN, which
  // compares false. With threshold 0.5 and baseline 10.0, a value of 10.25 is held back and the
  // baseline stays 10.0; 10.5 is then sent and becomes the baseline.
  if (std::fabs(value - previous) < threshold) {
    // Close enough: the receiver keeps the older value, and so does the
    // baseline, so that small moves add up until they are sent.
    stream_.Write0();
    Append(&previous, sizeof previous);
  } else {
    stream_.Write1();
    WriteRaw(&value, sizeof value);
    Append(&value, sizeof value);
    changed_ = true;
  }
}

void StateSyncStream::SerializeFloat(float& value, float threshold) { SerializeFloatComponent(value, threshold); }

// Each component has its own change bit in delta mode: a vector at rest costs 3 bits, and one that
// moves along x alone costs 3 + 32 = 35.
void StateSyncStream::SerializeVector(Vector3& value, float threshold) {
  SerializeFloatComponent(value.x, threshold);
  SerializeFloatComponent(value.y, threshold);
  SerializeFloatComponent(value.z, threshold);
}

// The four components are compared separately, so a delta costs from 4 bits to 4 + 128 = 132.
void StateSyncStream::SerializeQuaternion(Quaternion& value, float threshold) {
  SerializeFloatComponent(value.x, threshold);
  SerializeFloatComponent(value.y, threshold);
  SerializeFloatComponent(value.z, threshold);
  SerializeFloatComponent(value.w, threshold);
}

namespace {

// Copies the words in host order, so these bytes suit only the local state; the stream carries the
// id in the form its own Write and Read define.
void IdToBytes(const NetworkId& id, uint8_t out[12]) {
  std::memcpy(out, &id.prefix, 4);
  std::memcpy(out + 4, &id.number, 4);
  std::memcpy(out + 8, &id.isSceneId, 4);
}

NetworkId IdFromBytes(const uint8_t in[12]) {
  NetworkId id;
  std::memcpy(&id.prefix, in, 4);
  std::memcpy(&id.number, in + 4, 4);
  std::memcpy(&id.isSceneId, in + 8, 4);
  return id;
}

}  // namespace

// The state holds a fixed 12 bytes per id, so the previous state can be stepped through whatever
// room the id takes in the stream.
void StateSyncStream::SerializeNetworkId(NetworkId& value) {
  auto writeId = [&](const NetworkId& id) {
    // An id that cannot be written fails the whole message (reported once
    // by the id's writer); nothing behind it may shift.
    if (!id.Write(stream_)) writeFailed_ = true;
  };
  if (!Delta()) {
    if (reading_) {
      NetworkId read;
      if (read.Read(stream_)) {
        value = read;
      } else {
        readOk_ = false;
      }
    } else {
      writeId(value);
      changed_ = true;
    }
    return;
  }
  uint8_t previousBytes[12];
  TakePrevious(previousBytes, 12);
  const NetworkId previous = IdFromBytes(previousBytes);
  if (reading_) {
    bool changedBit = false;
    if (!stream_.ReadBit(changedBit)) {
      readOk_ = false;
      value = previous;
    } else if (changedBit) {
      NetworkId read;
      if (read.Read(stream_)) {
        value = read;
      } else {
        readOk_ = false;
        value = previous;
      }
    } else {
      value = previous;
    }
  } else if (value == previous) {
    stream_.Write0();
  } else {
    stream_.Write1();
    writeId(value);
    changed_ = true;
  }
  // Shared by both directions: the value is the caller's id when writing, and the one read or
  // fallen back to when reading.
  uint8_t bytes[12];
  IdToBytes(value, bytes);
  Append(bytes, 12);
}

void StateSyncStream::SerializeText(std::string& value) {
  if (!Delta()) {
    if (reading_) {
      if (stream_.BitsLeft() < 16) {
        readOk_ = false;
        return;
      }
      std::string read;
      value = stream_.ReadText(read) ? std::move(read) : std::string();
    } else {
      stream_.WriteText(value);
      changed_ = true;
    }
    return;
  }
  // The previous text: a 32-bit length and its bytes, never read past the
  // previous state's end.
  std::string previous;
  uint32_t length = 0;
  TakePrevious(&length, 4);
  // The length comes from stored bytes, so it is checked against what is left before the copy.
  // With 10 previous bytes, a length of 3 finds 6 left and moves the position to 7; a length of 20
  // gives an empty previous text and position 11.
  if (previousPosition_ <= previousSize_ && previousSize_ - previousPosition_ >= length) {
    previous.assign(reinterpret_cast<const char*>(previous_) + previousPosition_, length);
    previousPosition_ += length;
  } else {
    previousPosition_ = previousSize_ + 1;  // beyond: every later value counts as 0
  }
  if (reading_) {
    bool changedBit = false;
    if (!stream_.ReadBit(changedBit)) {
      readOk_ = false;
      value = previous;
    } else if (changedBit) {
      std::string read;
      value = stream_.ReadText(read) ? std::move(read) : previous;
    } else {
      value = previous;
    }
  } else {
    // What the receiver will hold: the text as the stream carries it.
    std::string sent = value;
    // A throwaway stream writes the long text and reads it back, which gives the cut WriteText
    // makes. The full text would never equal the cut one in the previous state and would be sent
    // every time.
    if (sent.size() > net::kMaxStreamTextBytes) {
      net::NetBitStream cut;
      cut.WriteText(value);
      cut.ReadText(sent);
    }
    if (sent == previous) {
      stream_.Write0();
    } else {
      stream_.Write1();
      stream_.WriteText(sent);
      changed_ = true;
    }
    // The caller's own text takes the cut form too, so it agrees with the state appended below.
    value = sent;
  }
  // Host order, as TakePrevious reads it back; an empty text adds just four zero bytes.
  const uint32_t appendedLength = static_cast<uint32_t>(value.size());
  Append(&appendedLength, 4);
  Append(value.data(), value.size());
}

// A block has no place in the state layout, so a delta stream cannot compare or keep it. That case
// leaves data and stream untouched.
void StateSyncStream::SerializeBytes(uint8_t* data, size_t count) {
  if (Delta()) {
    ORRERY_ERROR("A byte block was serialised on a delta stream; the message fails");
    if (reading_) {
      readOk_ = false;
    } else {
      writeFailed_ = true;
    }
    return;
  }
  if (reading_) {
    if (!stream_.ReadBytes(data, count)) readOk_ = false;
  } else {
    stream_.WriteBytes(data, count);
    changed_ = true;
  }
}

namespace {

// Going through bytes lets floats share one path with the integers.
template <typename T>
void WriteBig(net::NetBitStream& stream, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if (!net::IsNetworkOrderHost()) net::ReverseBytes(bytes, sizeof(T));
  stream.WriteBytes(bytes, sizeof(T));
}

// On false the value is left as it was.
template <typename T>
bool ReadBig(net::NetBitStream& stream, T& value) {
  uint8_t bytes[sizeof(T)];
  if (!stream.ReadBytes(bytes, sizeof(T))) return false;
  if (!net::IsNetworkOrderHost()) net::ReverseBytes(bytes, sizeof(T));
  std::memcpy(&value, bytes, sizeof(T));
  return true;
}

}  // namespace

void WriteBigEndian16(net::NetBitStream& stream, uint16_t value) { WriteBig(stream, value); }
void WriteBigEndian32(net::NetBitStream& stream, uint32_t value) { WriteBig(stream, value); }
void WriteBigEndian64(net::NetBitStream& stream, uint64_t value) { WriteBig(stream, value); }
void WriteBigEndianFloat(net::NetBitStream& stream, float value) { WriteBig(stream, value); }
bool ReadBigEndian16(net::NetBitStream& stream, uint16_t& value) { return ReadBig(stream, value); }
bool ReadBigEndian32(net::NetBitStream& stream, uint32_t& value) { return ReadBig(stream, value); }
bool ReadBigEndian64(net::NetBitStream& stream, uint64_t& value) { return ReadBig(stream, value); }
bool ReadBigEndianFloat(net::NetBitStream& stream, float& value) { return ReadBig(stream, value); }

void WriteMessageAddress(net::NetBitStream& stream, const net::NetAddress& address) {
  // The four address bytes in network order, each inverted, then the port.
  const uint8_t bytes[4] = {static_cast<uint8_t>(~(address.ip >> 24)), static_cast<uint8_t>(~(address.ip >> 16)),
                            static_cast<uint8_t>(~(address.ip >> 8)), static_cast<uint8_t>(~address.ip)};
  stream.WriteBytes(bytes, 4);
  WriteBigEndian16(stream, address.port);
}

bool ReadMessageAddress(net::NetBitStream& stream, net::NetAddress& address) {
  // 32 bits of address and 16 of port, checked together so that a short stream leaves address
  // untouched and the two reads below have their data.
  if (stream.BitsLeft() < 48) return false;
  uint8_t bytes[4];
  stream.ReadBytes(bytes, 4);
  uint16_t port = 0;
  ReadBigEndian16(stream, port);
  // The inversion works on int, so ~0xFE has its upper bits set until the cast cuts it to 0x01.
  address.ip = (uint32_t{static_cast<uint8_t>(~bytes[0])} << 24) | (uint32_t{static_cast<uint8_t>(~bytes[1])} << 16) |
               (uint32_t{static_cast<uint8_t>(~bytes[2])} << 8) | static_cast<uint8_t>(~bytes[3]);
  address.port = port;
  return true;
}

}  // namespace orrery
