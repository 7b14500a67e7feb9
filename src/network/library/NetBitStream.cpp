/*
 * Keeps bits in a byte vector, or reads them from the caller's bytes, with separate write and read
 * positions counted in bits. Writes append at the end, adding a byte whenever the last one is
 * full, and reads check what is left before they move. The bit, multi-bit and byte calls share
 * these positions, so a reader must take the fields in the order and widths in which they were
 * written.
 */
#include "network/library/NetBitStream.h"

#include <bit>
#include <cstring>

#include "core/log/Log.h"
#include "network/NetworkConstants.h"

namespace orrery::net {

NetBitStream::NetBitStream(const uint8_t* data, size_t byteCount, bool copy) : bitCount_(byteCount * 8) {
  if (copy) {
    if (byteCount != 0) bytes_.assign(data, data + byteCount);
  } else {
    // A view of no bytes is an empty stream; keep a non-null marker so that
    // writes stay refused.
    static const uint8_t kEmpty = 0;
    view_ = byteCount != 0 ? data : &kEmpty;
  }
}

NetBitStream::NetBitStream(const NetBitStream& other) { *this = other; }

NetBitStream& NetBitStream::operator=(const NetBitStream& other) {
  if (this == &other) return *this;
  // A copy always owns its bytes, so it stays valid after the source's
  // bytes go.
  bytes_.assign(other.Data(), other.Data() + other.ByteCount());
  // Without a view the copy accepts writes, even when its source was a view; it also goes on
  // reading from the source's position.
  view_ = nullptr;
  bitCount_ = other.bitCount_;
  readBit_ = other.readBit_;
  return *this;
}

void NetBitStream::Reset() {
  bytes_.clear();
  view_ = nullptr;
  bitCount_ = 0;
  readBit_ = 0;
}

bool NetBitStream::Writable() {
  if (view_ == nullptr) return true;
  ORRERY_ERROR("A network message view was written to; the write is dropped");
  return false;
}

bool NetBitStream::SkipBits(size_t bitCount) {
  if (bitCount > BitsLeft()) return false;
  readBit_ += bitCount;
  return true;
}

void NetBitStream::Write0() {
  if (!Writable()) return;
  // The fresh byte is 0, so a zero bit needs only the count, and Write1 and WriteBits can OR their
  // bits in.
  if (bitCount_ % 8 == 0) bytes_.push_back(0);
  ++bitCount_;
}

void NetBitStream::Write1() {
  if (!Writable()) return;
  if (bitCount_ % 8 == 0) bytes_.push_back(0);
  bytes_[bitCount_ / 8] |= static_cast<uint8_t>(0x80u >> (bitCount_ % 8));
  ++bitCount_;
}

bool NetBitStream::ReadBit(bool& bit) {
  if (readBit_ >= bitCount_) return false;
  bit = (Data()[readBit_ / 8] & (0x80u >> (readBit_ % 8))) != 0;
  ++readBit_;
  return true;
}

void NetBitStream::WriteBits(uint32_t value, uint32_t bitCount) {
  if (bitCount == 0 || bitCount > 32 || !Writable()) return;
  uint32_t left = bitCount;
  // Whole pieces per byte rather than bit by bit.
  while (left > 0) {
    const uint32_t used = static_cast<uint32_t>(bitCount_ % 8);
    if (used == 0) bytes_.push_back(0);
    const uint32_t room = 8 - used;
    const uint32_t take = room < left ? room : left;
    // Writing 5 (binary 101) in 3 bits at bit 6: the first piece is 10 and fills the byte's two
    // free bits; the second is 1, placed as 0x80 in a new byte.
    const uint32_t piece = static_cast<uint32_t>((uint64_t{value} >> (left - take)) & ((1u << take) - 1u));
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | (piece << (room - take)));
    bitCount_ += take;
    left -= take;
  }
}

bool NetBitStream::ReadBits(uint32_t& value, uint32_t bitCount) {
  if (bitCount == 0 || bitCount > 32 || bitCount > BitsLeft()) return false;
  const uint8_t* data = Data();
  uint64_t result = 0;
  uint32_t left = bitCount;
  while (left > 0) {
    const uint32_t used = static_cast<uint32_t>(readBit_ % 8);
    const uint32_t room = 8 - used;
    const uint32_t take = room < left ? room : left;
    const uint32_t piece = (static_cast<uint32_t>(data[readBit_ / 8]) >> (room - take)) & ((1u << take) - 1u);
    // The same example read back: piece 2, then piece 1, gives (2 << 1) | 1 = 5.
    result = (result << take) | piece;
    readBit_ += take;
    left -= take;
  }
  value = static_cast<uint32_t>(result);
  return true;
}

void NetBitStream::WriteBytes(const void* data, size_t byteCount) {
  if (byteCount == 0 || !Writable()) return;
  const uint8_t* source = static_cast<const uint8_t*>(data);
  if (bitCount_ % 8 == 0) {
    bytes_.insert(bytes_.end(), source, source + byteCount);
    bitCount_ += byteCount * 8;
    return;
  }
  for (size_t i = 0; i < byteCount; ++i) WriteBits(source[i], 8);
}

bool NetBitStream::ReadBytes(void* data, size_t byteCount) {
  // Dividing what is left, rather than multiplying byteCount, keeps a huge count from wrapping
  // round.
  if (byteCount > BitsLeft() / 8) return false;
  uint8_t* target = static_cast<uint8_t*>(data);
  if (readBit_ % 8 == 0) {
    if (byteCount != 0) std::memcpy(target, Data() + readBit_ / 8, byteCount);
    readBit_ += byteCount * 8;
    return true;
  }
  // Each byte straddles two: the read position's byte index plus byteCount
  // stays inside the stream because the offset is not 0.
  const uint32_t shift = static_cast<uint32_t>(readBit_ % 8);
  const uint8_t* source = Data() + readBit_ / 8;
  for (size_t i = 0; i < byteCount; ++i) {
    // At shift 3 the bytes 0x12 0x34 give 0x90 | 0x01 = 0x91.
    target[i] = static_cast<uint8_t>((source[i] << shift) | (source[i + 1] >> (8 - shift)));
  }
  readBit_ += byteCount * 8;
  return true;
}

void NetBitStream::WriteText(const std::string& text) {
  size_t length = text.size();
  if (length > kMaxStreamTextBytes) {
    // From here text[length] is the first byte left out. If a two-byte character starts at the
    // last allowed byte, its second byte is found there, length drops by one, and the whole
    // character is left out.
    length = kMaxStreamTextBytes;
    // Never cut inside a UTF-8 sequence: back up over continuation bytes.
    while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0u) == 0x80u) --length;
  }
  WriteBits(static_cast<uint32_t>(length), 16);
  WriteBytes(text.data(), length);
}

bool NetBitStream::ReadText(std::string& text) {
  const size_t start = readBit_;
  uint32_t length = 0;
  if (!ReadBits(length, 16)) return false;
  if (length > kMaxStreamTextBytes || length > BitsLeft() / 8) {
    // The length field has already been read, so go back: a refused text moves nothing.
    readBit_ = start;
    return false;
  }
  std::string result(length, '\0');
  // Cannot fail, as the length was checked against what is left.
  ReadBytes(result.data(), length);
  text = std::move(result);
  return true;
}

void ReverseBytes(uint8_t* data, size_t byteCount) {
  // j is one past the byte to swap, so counts of 0 and 1 end at once without j - 1 going below 0;
  // an odd count leaves its middle byte alone.
  for (size_t i = 0, j = byteCount; i + 1 < j; ++i, --j) {
    const uint8_t t = data[i];
    data[i] = data[j - 1];
    data[j - 1] = t;
  }
}

bool IsNetworkOrderHost() { return std::endian::native == std::endian::big; }

}  // namespace orrery::net
