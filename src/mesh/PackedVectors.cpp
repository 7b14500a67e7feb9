/*
 * Packs floats, unsigned integers and quaternions into tight bit arrays and turns them back.
 * Packing sizes and zeroes the byte array, then a BitWriter appends each value from its lowest bit
 * up; unpacking goes through a BitReader, or straight from the bytes for floats of 8 or 16 bits. A
 * float is kept as an integer q and comes back as q / divisor + start, a step that
 * PackedFloatReader does for UnpackFloats and ValueAt too. The bits carry no marks between values,
 * so count, bitSize, range and start must stay as packing left them. The unpacking methods do not
 * call Check themselves.
 */
#include "mesh/PackedVectors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace orrery {

namespace {

// The lowest `bits` bits set, so 10 gives 1023. A 32-bit shift of a 32-bit value is undefined,
// hence the separate case.
uint32_t MaskOfBits(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }

// Appends values of up to 32 bits to a byte array that was sized and zeroed
// for all of them.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  // A 32-bit value shifted by up to 7 covers 39 bits, so the work is done in 64. Putting 1023 in
  // 10 bits at position 5 makes the word 0x7FE0: 0xE0 is ORed into byte 0, 0x7F into byte 1, and
  // the position moves to 15.
  void Put(uint32_t value, uint32_t bits) {
    if (bits == 0) return;
    uint64_t word = static_cast<uint64_t>(value & MaskOfBits(bits)) << (position_ & 7);
    size_t byte = position_ >> 3;
    position_ += bits;
    // Stopping once the rest of the word is zero is right because the array starts zeroed. Bits
    // past the end of the array are dropped, while the position has already moved on.
    while (word != 0 && byte < size_) {
      bytes_[byte++] |= static_cast<uint8_t>(word);
      word >>= 8;
    }
  }

 private:
  uint8_t* bytes_;
  size_t size_;
  uint64_t position_ = 0;
};

// Reads values of up to 32 bits; bits past the end of the array read as 0.
class BitReader {
 public:
  BitReader(const uint8_t* bytes, size_t size, uint64_t firstBit = 0)
      : bytes_(bytes), size_(size), position_(firstBit) {}

  // `count` values of `bits` bits each, handed to put(i, value) in order.
  template <class Put>
  void GetEach(uint32_t count, uint32_t bits, Put&& put) {
    // With a width of 0 nothing was stored, so each value is 0 and the position stays where it is.
    if (bits == 0) {
      for (uint32_t i = 0; i < count; ++i) put(i, 0u);
      return;
    }
    uint32_t i = 0;
    // Up to a value that begins on a byte: every eighth value does.
    for (; i < count && (position_ & 7) != 0; ++i) put(i, Get(bits));
    // Then eight values at a time: a group spans `bits` bytes, and the byte
    // and shift of each of its values are the same in every group, so the
    // eight are read independently of each other.
    const uint32_t mask = MaskOfBits(bits);
    uint32_t byteOf[8];
    uint32_t shiftOf[8];
    // For 10-bit values, k = 3 starts at bit 30 of the group: byte 3, shift 6. The shift is at
    // most 7, so a 32-bit value still lies whole within the eight bytes loaded.
    for (uint32_t k = 0; k < 8; ++k) {
      byteOf[k] = k * bits / 8;
      shiftOf[k] = k * bits % 8;
    }
    uint64_t base = position_ >> 3;
    // The last value of a group loads eight bytes from at most bits - 1
    // bytes after the group's first.
    for (; i + 8 <= count && base + bits + 7 <= size_; i += 8, base += bits) {
      for (uint32_t k = 0; k < 8; ++k) {
        uint64_t word;
        std::memcpy(&word, bytes_ + base + byteOf[k], 8);
        put(i + k, static_cast<uint32_t>(word >> shiftOf[k]) & mask);
      }
    }
    position_ = base << 3;
    // Fewer than eight values, or groups too near the end of the array for an eight-byte load, are
    // read one by one; Get does not read past the end.
    for (; i < count; ++i) put(i, Get(bits));
  }

  // `count` values of `bits` bits each.
  void GetMany(uint32_t* out, uint32_t count, uint32_t bits) {
    GetEach(count, bits, [out](uint32_t i, uint32_t value) { out[i] = value; });
  }

  uint32_t Get(uint32_t bits) {
    if (bits == 0) return 0;
    const uint64_t byte = position_ >> 3;
    const uint32_t shift = static_cast<uint32_t>(position_ & 7);
    position_ += bits;
    uint64_t word = 0;
    // Eight bytes are loaded at once while that many remain. Nearer the end the word is built from
    // the bytes there are, lowest first, and the missing ones stay 0.
    if (byte + 8 <= size_) {
      std::memcpy(&word, bytes_ + byte, 8);
    } else {
      for (uint64_t i = 0; i < 8 && byte + i < size_; ++i) word |= static_cast<uint64_t>(bytes_[byte + i]) << (8 * i);
    }
    return static_cast<uint32_t>(word >> shift) & MaskOfBits(bits);
  }

 private:
  const uint8_t* bytes_;
  size_t size_;
  uint64_t position_;
};

// values[i] = quantised[i] / divisor + start, four at a time where the
// values fit a signed 32-bit integer (exactly the scalar arithmetic, lane by
// lane).
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

void ConvertQuantised(const uint32_t* quantised, float* values, uint32_t count, uint32_t bitSize, float divisor,
                      float start) {
  uint32_t i = 0;
  // Up to 24 bits an integer is also exact as a float. Wider values take the scalar loop, which
  // converts from unsigned; a signed lane would read values from 2^31 up as negative.
  if (bitSize <= 24) {
    const Float4 divisors = {divisor, divisor, divisor, divisor};
    const Float4 starts = {start, start, start, start};
    for (; i + 4 <= count; i += 4) {
      Int4 q;
      std::memcpy(&q, quantised + i, sizeof(q));
      const Float4 result = __builtin_convertvector(q, Float4) / divisors + starts;
      std::memcpy(values + i, &result, sizeof(result));
    }
  }
  for (; i < count; ++i) values[i] = static_cast<float>(quantised[i]) / divisor + start;
}

// The same straight from little-endian bytes of 8 or 16 bits per value.
template <class Value>
void ConvertPackedBytes(const uint8_t* bytes, float* values, uint64_t count, float divisor, float start) {
  typedef Value Value4 __attribute__((vector_size(4 * sizeof(Value))));
  const Float4 divisors = {divisor, divisor, divisor, divisor};
  const Float4 starts = {start, start, start, start};
  uint64_t i = 0;
#if defined(__SSE2__)
  // Sixteen-bit values widened in registers (the generic conversion goes
  // through one scalar conversion per value).
  if constexpr (sizeof(Value) == 2) {
    // Interleaving with zero widens each 16-bit value without its sign, so 65535 stays 65535 in
    // the signed conversion. The loads and stores are the unaligned kind, as `bytes` may start
    // anywhere in the packed array.
    const __m128 divisors8 = _mm_set1_ps(divisor);
    const __m128 starts8 = _mm_set1_ps(start);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
      const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i * 2));
      const __m128 low = _mm_cvtepi32_ps(_mm_unpacklo_epi16(q, zero));
      const __m128 high = _mm_cvtepi32_ps(_mm_unpackhi_epi16(q, zero));
      _mm_storeu_ps(values + i, _mm_add_ps(_mm_div_ps(low, divisors8), starts8));
      _mm_storeu_ps(values + i + 4, _mm_add_ps(_mm_div_ps(high, divisors8), starts8));
    }
  }
#endif
  // Takes 8-bit values from the start, and of 16-bit values what the eight-wide loop above left
  // over.
  for (; i + 4 <= count; i += 4) {
    Value4 q;
    std::memcpy(&q, bytes + i * sizeof(Value), sizeof(q));
    const Float4 result = __builtin_convertvector(q, Float4) / divisors + starts;
    std::memcpy(values + i, &result, sizeof(result));
  }
  for (; i < count; ++i) {
    Value q;
    std::memcpy(&q, bytes + i * sizeof(Value), sizeof(q));
    values[i] = static_cast<float>(q) / divisor + start;
  }
}

// Null means sound, otherwise the text names the problem. The width is tested first because the
// bit reader handles at most 32 bits, and the byte count must match exactly: spare bytes fail just
// as missing ones do.
const char* CheckPackedBytes(uint64_t count, uint32_t bitSize, size_t bytes) {
  if (bitSize > 32) return "a packed vector uses more than 32 bits per value";
  if (PackedByteCount(count, bitSize) != bytes) return "a packed vector does not hold the bytes its count needs";
  return nullptr;
}

// The largest value sets the width for the whole array: 3, 7 and 2 take 3 bits each. Empty or
// all-zero input gives width 0, so nothing is written and `count` alone describes the values. The
// width must be set before the data is sized, and the writer made after that, since assign may
// move the bytes.
template <class T>
void PackIntsFrom(PackedIntVector& vector, const T* values, uint32_t n) {
  uint32_t largest = 0;
  for (uint32_t i = 0; i < n; ++i) largest = std::max<uint32_t>(largest, values[i]);
  vector.bitSize = static_cast<uint8_t>(BitsForLargestValue(largest));
  vector.count = n;
  vector.data.assign(static_cast<size_t>(PackedByteCount(n, vector.bitSize)), 0);
  BitWriter writer(vector.data.data(), vector.data.size());
  for (uint32_t i = 0; i < n; ++i) writer.Put(values[i], vector.bitSize);
}

// `destination` needs room for vector.count values. A 16-bit destination keeps the low 16 bits of
// each value.
template <class T>
void UnpackIntsInto(const PackedIntVector& vector, T* destination) {
  BitReader reader(vector.data.data(), vector.data.size());
  reader.GetEach(vector.count, vector.bitSize,
                 [destination](uint32_t i, uint32_t value) { destination[i] = static_cast<T>(value); });
}

}  // namespace

// The base-2 logarithm of m + 1, rounded up: 0 gives 0, 7 gives 3, 255 gives 8 and 256 gives 9.
// The sum is made in double, where it cannot wrap.
uint32_t BitsForLargestValue(uint32_t m) {
  if (m == 0xFFFFFFFFu) return 32;
  const float logarithm = static_cast<float>(std::log(static_cast<double>(m) + 1.0));
  const float quotient = logarithm / static_cast<float>(std::log(2.0));
  return static_cast<uint32_t>(std::ceil(quotient));
}

// --- PackedFloatVector ---

void PackedFloatVector::PackFloats(const void* source, uint32_t itemsPerChunk, uint32_t chunkStride,
                                   uint32_t chunkCount, int32_t bits, bool adjustBitSize) {
  const uint8_t* bytes = static_cast<const uint8_t*>(source);
  const uint64_t total = static_cast<uint64_t>(itemsPerChunk) * chunkCount;
  // `chunkStride` is the distance in bytes between the starts of two chunks, so floats can be
  // picked out of interleaved data. The copy through memcpy lets the source have any alignment.
  auto valueAt = [&](uint32_t chunk, uint32_t item) {
    float value;
    std::memcpy(&value, bytes + static_cast<size_t>(chunk) * chunkStride + item * sizeof(float), sizeof(value));
    return value;
  };
  float minimum = 0.0f;
  float maximum = 0.0f;
  if (total != 0) {
    minimum = maximum = valueAt(0, 0);
    // A NaN after the first value fails both comparisons and so does not disturb the range.
    for (uint32_t chunk = 0; chunk < chunkCount; ++chunk) {
      for (uint32_t item = 0; item < itemsPerChunk; ++item) {
        const float value = valueAt(chunk, item);
        if (value > maximum) maximum = value;
        if (value < minimum) minimum = value;
      }
    }
  }
  range = maximum - minimum;
  start = minimum;
  count = static_cast<uint32_t>(total);
  int32_t size = bits;
  // With adjustment, `bits` is the width meant for a range of 1, and the rounded-up base-2
  // logarithm of the range is added to it. With 10 bits, a range of 5 gives 13 and a range of 0.3
  // gives 9, which keeps the step between neighbouring values from growing with the range.
  if (adjustBitSize && range != 0.0f) {
    // A range that is not a finite positive number adds nothing it could
    // not hold: the result is limited to 0..32 below anyway.
    const double adjustment = std::ceil(std::log(range) / std::log(2.0f));
    if (std::isfinite(adjustment)) size += static_cast<int32_t>(std::clamp(adjustment, -64.0, 64.0));
    else if (adjustment > 0) size = 32;
  }
  bitSize = static_cast<uint8_t>(std::clamp(size, 0, 32));
  data.assign(static_cast<size_t>(PackedByteCount(count, bitSize)), 0);
  const uint32_t mask = MaskOfBits(bitSize);
  const float scale = range != 0.0f ? 1.0f / range : 0.0f;
  const float maskFloat = static_cast<float>(mask);
  BitWriter writer(data.data(), data.size());
  for (uint32_t chunk = 0; chunk < chunkCount; ++chunk) {
    for (uint32_t item = 0; item < itemsPerChunk; ++item) {
      float x = range != 0.0f ? (valueAt(chunk, item) - start) * scale : 0.0f;
      x = x >= 0.0f ? (x <= 1.0f ? x : 1.0f) : 0.0f;  // NaN becomes 0 as well
      const float scaled = maskFloat * x;
      // The cast drops the fraction: with start -1, range 2 and 8 bits, the value 0 scales to
      // 127.5, is stored as 127 and returns as about -0.004. For wide sizes maskFloat is rounded
      // up, at 32 bits to 2^32, which the cast could not hold, so the top value is taken from the
      // mask.
      const uint32_t q = scaled >= maskFloat ? mask : static_cast<uint32_t>(scaled);
      writer.Put(q, bitSize);
    }
  }
}

uint32_t PackedFloatVector::UnpackFloats(void* destination, uint32_t itemsPerChunk, uint32_t chunkStride,
                                         uint32_t startIndex, int64_t chunkCount) const {
  if (itemsPerChunk == 0) return 0;
  // A negative chunkCount asks for as many whole chunks as there are. What lies after startIndex
  // still limits it: of 100 values in chunks of 3 from index 10, 33 are asked for and 30
  // delivered. The result counts chunks, not values.
  if (chunkCount < 0) chunkCount = count / itemsPerChunk;
  const uint64_t available = startIndex < count ? (count - startIndex) / itemsPerChunk : 0;
  const uint32_t chunks = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(chunkCount), available));
  uint8_t* out = static_cast<uint8_t*>(destination);
  // At most `count` values: the chunks fit 32 bits of values.
  const uint32_t totalValues = chunks * itemsPerChunk;
  // No table here: the reader lives for one call, and ValueAt comes this way for a single value.
  const PackedFloatReader reader(*this, false);
  // Tightly packed, aligned floats can be decoded in place. Other destinations go through the
  // local buffer and memcpy.
  if (chunkStride == itemsPerChunk * sizeof(float) && reinterpret_cast<uintptr_t>(out) % alignof(float) == 0) {
    reader.Read(reinterpret_cast<float*>(out), startIndex, totalValues);
    return chunks;
  }
  // Values are decoded a block at a time, then the floats go into the chunks.
  constexpr uint32_t kBlock = 512;
  float values[kBlock];
  uint32_t done = 0;
  uint32_t chunk = 0;
  uint32_t item = 0;
  // `chunk` and `item` carry over from block to block, because a block need not end with a chunk:
  // with 3 items per chunk the first 512 values end at chunk 170, item 2.
  while (done < totalValues) {
    const uint32_t block = std::min(kBlock, totalValues - done);
    reader.Read(values, uint64_t{startIndex} + done, block);
    for (uint32_t i = 0; i < block; ++i) {
      std::memcpy(out + static_cast<size_t>(chunk) * chunkStride + item * sizeof(float), &values[i], sizeof(float));
      if (++item == itemsPerChunk) {
        item = 0;
        ++chunk;
      }
    }
    done += block;
  }
  return chunks;
}

// The divisor is the largest quantised value over the range, so 8 bits and a range of 2 give
// 127.5. It is 0 when the range or width is 0, which is why Read answers constant vectors before
// it divides.
PackedFloatReader::PackedFloatReader(const PackedFloatVector& vector, bool withTable)
    : vector_(vector), constant_(vector.range == 0.0f || vector.bitSize == 0),
      divisor_(static_cast<float>(MaskOfBits(vector.bitSize)) * (vector.range != 0.0f ? 1.0f / vector.range : 0.0f)),
      table_(MakeLabeledVector<float>(kLabelMeshCompression)) {
  // Only where the table costs less than the divisions it saves.
  if (withTable && !constant_ && vector.bitSize <= kTableBits && (uint64_t{1} << vector.bitSize) <= vector.count) {
    const uint32_t entries = 1u << vector.bitSize;
    table_.resize(entries);
    // The same formula as the direct conversion, so a reader gives equal floats with and without
    // its table. An index has at most bitSize bits and so stays inside the table.
    for (uint32_t q = 0; q < entries; ++q) table_[q] = static_cast<float>(q) / divisor_ + vector.start;
  }
}

// Returns how many values were written, which is fewer than `n` at the end of the vector: with 10
// stored, asking for 5 from index 8 gives 2. The rest of `out` is left untouched.
uint32_t PackedFloatReader::Read(float* out, uint64_t first, uint32_t n) const {
  const uint32_t count = vector_.count;
  const uint32_t bitSize = vector_.bitSize;
  if (first >= count) return 0;
  n = static_cast<uint32_t>(std::min<uint64_t>(n, count - first));
  if (constant_) {
    for (uint32_t i = 0; i < n; ++i) out[i] = vector_.start;
    return n;
  }
  const uint8_t* bytes = vector_.data.data();
  const size_t size = vector_.data.size();
  // Whole-byte sizes (the position and direction bits of most levels): one
  // pass straight from the bytes.
  const size_t firstByte = static_cast<size_t>(first * bitSize / 8);
  // The 16-bit values are copied in the machine's own byte order, while the stream has the low
  // byte first, so this path needs a little-endian machine. If the data is shorter than the count
  // needs, the bit reader below takes over and reads the missing bits as 0.
  const bool wholeBytes = (bitSize == 8 || bitSize == 16) && std::endian::native == std::endian::little &&
                          firstByte + uint64_t{n} * (bitSize / 8) <= size;
  if (wholeBytes && bitSize == 8 && !table_.empty()) {
    const float* table = table_.data();
    const uint8_t* q = bytes + firstByte;
    for (uint32_t i = 0; i < n; ++i) out[i] = table[q[i]];
    return n;
  }
  if (wholeBytes) {
    if (bitSize == 8) {
      ConvertPackedBytes<uint8_t>(bytes + firstByte, out, n, divisor_, vector_.start);
    } else {
      ConvertPackedBytes<uint16_t>(bytes + firstByte, out, n, divisor_, vector_.start);
    }
    return n;
  }
  // Otherwise the bits into integers a block at a time, then into floats
  // through the table or in one vectorised pass.
  BitReader reader(bytes, size, first * bitSize);
  if (!table_.empty()) {
    const float* table = table_.data();
    reader.GetEach(n, bitSize, [out, table](uint32_t i, uint32_t value) { out[i] = table[value]; });
    return n;
  }
  constexpr uint32_t kBlock = 512;
  uint32_t quantised[kBlock];
  for (uint32_t done = 0; done < n;) {
    // A full block of 512 values spans a whole number of bytes at every width, so each block
    // starts at the same bit within a byte as the first one did.
    const uint32_t block = std::min(kBlock, n - done);
    reader.GetMany(quantised, block, bitSize);
    ConvertQuantised(quantised, out + done, block, bitSize, divisor_, vector_.start);
    done += block;
  }
  return n;
}

// An index past the end writes nothing, so the preset `start` is returned.
float PackedFloatVector::ValueAt(uint32_t index) const {
  float value = start;
  UnpackFloats(&value, 1, 4, index, 1);
  return value;
}

void PackedFloatVector::Clear() {
  count = 0;
  range = 0.0f;
  start = 0.0f;
  data.clear();
  bitSize = 0;
}

const char* PackedFloatVector::Check() const { return CheckPackedBytes(count, bitSize, data.size()); }

// --- PackedIntVector ---

void PackedIntVector::PackInts(const uint16_t* values, uint32_t n) { PackIntsFrom(*this, values, n); }
void PackedIntVector::PackInts(const uint32_t* values, uint32_t n) { PackIntsFrom(*this, values, n); }
void PackedIntVector::UnpackInts(uint16_t* destination) const { UnpackIntsInto(*this, destination); }
void PackedIntVector::UnpackInts(uint32_t* destination) const { UnpackIntsInto(*this, destination); }

// Writes exactly `n` values, with zeros for those past the end: with 10 stored, asking for 5 from
// index 8 gives two values and three zeros. Comparing start with count first keeps the subtraction
// from wrapping.
void PackedIntVector::UnpackIntsRange(uint32_t* destination, uint32_t start, uint32_t n) const {
  const uint32_t stored = start < count ? std::min(n, count - start) : 0;
  BitReader reader(data.data(), data.size(), static_cast<uint64_t>(start) * bitSize);
  reader.GetMany(destination, stored, bitSize);
  for (uint32_t i = stored; i < n; ++i) destination[i] = 0;
}

uint32_t PackedIntVector::ValueAt(uint32_t index) const {
  if (index >= count) return 0;
  // The product is made in 64 bits, since a bit position can exceed 32 bits long before an index
  // does.
  BitReader reader(data.data(), data.size(), static_cast<uint64_t>(index) * bitSize);
  return reader.Get(bitSize);
}

void PackedIntVector::Clear() {
  count = 0;
  data.clear();
  bitSize = 0;
}

const char* PackedIntVector::Check() const { return CheckPackedBytes(count, bitSize, data.size()); }

// --- PackedQuatVector ---

void PackedQuatVector::PackQuats(const Quaternion* quaternions, uint32_t n) {
  count = n;
  data.assign(static_cast<size_t>(PackedByteCount(n, kBitsPerQuaternion)), 0);
  BitWriter writer(data.data(), data.size());
  for (uint32_t i = 0; i < n; ++i) {
    const float components[4] = {quaternions[i].x, quaternions[i].y, quaternions[i].z, quaternions[i].w};
    // The component of largest magnitude is left out and later rebuilt from unit length, so the
    // input must be normalised. In a unit quaternion it is at least 0.5 in size, which keeps the
    // rebuilt value from magnifying the rounding of the others. On a tie the first one is left
    // out.
    uint32_t omitted = 0;
    float largest = std::fabs(components[0]);
    for (uint32_t k = 1; k < 4; ++k) {
      if (std::fabs(components[k]) > largest) {
        largest = std::fabs(components[k]);
        omitted = k;
      }
    }
    // Two bits for the index and one for the sign: (0, 0, 0, -1) writes 3 | 4 = 7. With the 9 + 10
    // + 10 bits below, a quaternion takes 32.
    writer.Put(omitted | (components[omitted] < 0.0f ? 4u : 0u), 3);
    for (uint32_t k = 0; k < 4; ++k) {
      if (k == omitted) continue;
      // The component after the omitted one, wrapping from w to x, gets the 9 bits. UnpackQuats
      // must follow the same rule and order, or every later field is read from the wrong place.
      const uint32_t bits = k == ((omitted + 1) & 3) ? 9u : 10u;
      const uint32_t mask = MaskOfBits(bits);
      // Maps -1..1 to 0..1. A component of 0 in 10 bits scales to 511.5, is stored as 511 and
      // comes back as about -0.001.
      float x = (components[k] + 1.0f) * 0.5f;
      x = x >= 0.0f ? (x <= 1.0f ? x : 1.0f) : 0.0f;
      writer.Put(static_cast<uint32_t>(static_cast<float>(mask) * x), bits);
    }
  }
}

void PackedQuatVector::UnpackQuats(Quaternion* destination) const {
  BitReader reader(data.data(), data.size());
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t flags = reader.Get(3);
    const uint32_t omitted = flags & 3u;
    float components[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float sum = 0.0f;
    for (uint32_t k = 0; k < 4; ++k) {
      if (k == omitted) continue;
      const uint32_t bits = k == ((omitted + 1) & 3) ? 9u : 10u;
      const uint32_t mask = MaskOfBits(bits);
      components[k] = static_cast<float>(reader.Get(bits)) / (0.5f * static_cast<float>(mask)) - 1.0f;
      sum += components[k] * components[k];
    }
    // The squares of a unit quaternion add up to 1, so the root of what remains is the size of the
    // omitted component. The stored three can add up to more than 1, and then 0 is used in place
    // of the root of a negative number.
    const float rest = 1.0f - sum;
    components[omitted] = rest > 0.0f ? std::sqrt(rest) : 0.0f;
    // The root has lost the sign, so it is restored from the third flag bit.
    if ((flags & 4u) != 0) components[omitted] = -components[omitted];
    destination[i] = Quaternion(components[0], components[1], components[2], components[3]);
  }
}

void PackedQuatVector::Clear() {
  count = 0;
  data.clear();
}

const char* PackedQuatVector::Check() const { return CheckPackedBytes(count, kBitsPerQuaternion, data.size()); }

}  // namespace orrery
