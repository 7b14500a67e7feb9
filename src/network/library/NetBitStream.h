// The bit stream every network message is written in. Bits fill each byte
// from its most significant bit; a value of n bits is written most
// significant bit first. Readers answer false on a read past the end and
// leave the target untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orrery::net {

class NetBitStream {
 public:
  // An empty stream that grows as it is written.
  NetBitStream() = default;
  // A stream over given bytes: copying takes its own copy (and may be
  // written); a view reads the caller's bytes, which must outlive it, and
  // refuses writes.
  NetBitStream(const uint8_t* data, size_t byteCount, bool copy);

  NetBitStream(const NetBitStream& other);
  NetBitStream& operator=(const NetBitStream& other);

  // Empties the stream (the write and read positions go to 0).
  void Reset();
  // Moves the read position back to the start.
  void Rewind() { readBit_ = 0; }
  // Moves the read position on; false (and no move) past the end.
  bool SkipBits(size_t bitCount);

  void Write0();
  void Write1();
  void WriteBit(bool bit) { bit ? Write1() : Write0(); }
  bool ReadBit(bool& bit);
  // The low bitCount bits of value (1..32), most significant first.
  void WriteBits(uint32_t value, uint32_t bitCount);
  // Reads bitCount bits (1..32) into the low bits of value.
  bool ReadBits(uint32_t& value, uint32_t bitCount);
  void WriteBytes(const void* data, size_t byteCount);
  bool ReadBytes(void* data, size_t byteCount);
  // Text: a 16-bit byte length, then the bytes; at most
  // kMaxStreamTextBytes (a longer text is cut at a character boundary).
  void WriteText(const std::string& text);
  // Refuses a length above kMaxStreamTextBytes or above what remains.
  bool ReadText(std::string& text);

  const uint8_t* Data() const { return view_ != nullptr ? view_ : bytes_.data(); }
  size_t BitCount() const { return bitCount_; }
  size_t ByteCount() const { return (bitCount_ + 7) / 8; }
  size_t ReadPosition() const { return readBit_; }
  size_t BitsLeft() const { return bitCount_ - readBit_; }
  bool IsView() const { return view_ != nullptr; }

 private:
  bool Writable();

  std::vector<uint8_t> bytes_;
  const uint8_t* view_ = nullptr;
  size_t bitCount_ = 0;
  size_t readBit_ = 0;
};

// Reverses byteCount bytes in place (multi-byte values between host and
// network order).
void ReverseBytes(uint8_t* data, size_t byteCount);
// True on a host whose byte order is the network's (big-endian).
bool IsNetworkOrderHost();

}  // namespace orrery::net
