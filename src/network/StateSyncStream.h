// Serialises the values of a synchronised object or of a remote call into a
// bit stream, or reads them back, one operation per value for both
// directions. Given the previous state and a buffer for the new one (delta
// mode) it sends only what changed: an unchanged value costs one bit.
//
// The state layout (previous state and new-state buffer): the values in call
// order, host byte order, no padding: boolean 1 byte, 8-bit 1, 16-bit 2,
// 32-bit 4, float 4, vector 12, quaternion 16, network id 12 (its three
// words), text a 32-bit length and its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "network/NetworkId.h"
#include "network/library/NetAddress.h"
#include "network/library/NetBitStream.h"

namespace orrery {

class StateSyncStream {
 public:
  // Plain mode: every value is written or read in full.
  StateSyncStream(net::NetBitStream& stream, bool reading);
  // Delta mode against the previous state (may be null with size 0); the new
  // state is appended to newState.
  StateSyncStream(net::NetBitStream& stream, std::vector<uint8_t>* newState, const uint8_t* previous,
                  size_t previousSize, bool reading);

  void SerializeBool(bool& value);
  void SerializeU8(uint8_t& value);
  void SerializeU16(uint16_t& value);
  void SerializeI32(int32_t& value);
  void SerializeFloat(float& value, float threshold);
  void SerializeVector(Vector3& value, float threshold);
  void SerializeQuaternion(Quaternion& value, float threshold);
  void SerializeNetworkId(NetworkId& value);
  void SerializeText(std::string& value);
  // n raw bytes, n known to both sides; plain mode only (in delta mode the
  // stream fails).
  void SerializeBytes(uint8_t* data, size_t count);

  bool IsReading() const { return reading_; }
  bool IsChanged() const { return changed_; }
  // Cleared when a read ran out of data (or a value could not be taken).
  bool IsReadOk() const { return readOk_; }
  // Set when a value could not be written (a network id outside its wire
  // form's ranges, a byte block in delta mode): the message must not be sent.
  bool WriteFailed() const { return writeFailed_; }

 private:
  bool Delta() const { return newState_ != nullptr; }
  // Takes size bytes of previous state (zeros beyond its end) and advances.
  void TakePrevious(void* out, size_t size);
  void Append(const void* data, size_t size);
  void WriteRaw(const void* hostValue, size_t size);
  bool ReadRaw(void* hostValue, size_t size);
  template <typename T>
  void SerializeExact(T& value);
  void SerializeFloatComponent(float& value, float threshold);

  net::NetBitStream& stream_;
  std::vector<uint8_t>* newState_ = nullptr;
  const uint8_t* previous_ = nullptr;
  size_t previousSize_ = 0;
  size_t previousPosition_ = 0;
  bool reading_ = false;
  bool changed_ = false;
  bool readOk_ = true;
  bool writeFailed_ = false;
};

// Helpers of the message code on a bare bit stream: big-endian values, and
// an address as its four bytes with every bit inverted, then the port
// big-endian.
void WriteBigEndian16(net::NetBitStream& stream, uint16_t value);
void WriteBigEndian32(net::NetBitStream& stream, uint32_t value);
void WriteBigEndian64(net::NetBitStream& stream, uint64_t value);
void WriteBigEndianFloat(net::NetBitStream& stream, float value);
bool ReadBigEndian16(net::NetBitStream& stream, uint16_t& value);
bool ReadBigEndian32(net::NetBitStream& stream, uint32_t& value);
bool ReadBigEndian64(net::NetBitStream& stream, uint64_t& value);
bool ReadBigEndianFloat(net::NetBitStream& stream, float& value);
void WriteMessageAddress(net::NetBitStream& stream, const net::NetAddress& address);
bool ReadMessageAddress(net::NetBitStream& stream, net::NetAddress& address);

}  // namespace orrery
