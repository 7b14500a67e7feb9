// Compresses sample values into the block stream of IT modules (the 2.14
// scheme, and its 2.15 variant that codes the differences of the
// differences), written from the published scheme: each block restarts the
// accumulators and the width, every sample is coded in the narrowest width
// that holds its delta, and a width change is coded in the width before it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace orrery::trackerfixtures {

// Bits low first into bytes.
class ItBitWriter {
 public:
  void Put(uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) {
      if (bit_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (1u << bit_));
      bit_ = (bit_ + 1) & 7u;
    }
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t bit_ = 0;
};

struct ItScheme {
  uint32_t sampleBits;  // 8 or 16
  uint32_t fullWidth() const { return sampleBits + 1; }
  uint32_t smallChangeBits() const { return sampleBits == 8 ? 3u : 4u; }
  uint32_t borderSpan() const { return sampleBits == 8 ? 8u : 16u; }
  uint32_t blockSamples() const { return sampleBits == 8 ? 0x8000u : 0x4000u; }
  uint32_t mask() const { return (1u << sampleBits) - 1u; }
  uint32_t Border(uint32_t w) const { return (mask() >> (fullWidth() - w)) - borderSpan() / 2; }

  // Whether a delta (wrapped to the sample width) is coded as a sample in
  // width w: it fits and is no change code of that width.
  bool Holds(uint32_t delta, uint32_t w) const {
    const int32_t signedDelta = sampleBits == 8 ? static_cast<int8_t>(delta) : static_cast<int16_t>(delta);
    const uint32_t pattern = delta & ((1u << (w < 32 ? w : 31)) - 1u);
    if (w == fullWidth()) return true;
    if (w < sampleBits) {
      const int32_t low = -(1 << (w - 1));
      const int32_t high = (1 << (w - 1)) - 1;
      if (signedDelta < low || signedDelta > high) return false;
    }
    if (w <= 6) return pattern != (1u << (w - 1));
    const uint32_t border = Border(w);
    return !(pattern > border && pattern <= border + borderSpan());
  }

  // The code that moves from width w to width next (w != next).
  void PutChange(ItBitWriter& out, uint32_t w, uint32_t next) const {
    const uint32_t coded = next < w ? next : next - 1;  // 1..sampleBits
    if (w <= 6) {
      out.Put(1u << (w - 1), w);
      out.Put(coded - 1, smallChangeBits());
    } else if (w < fullWidth()) {
      out.Put(Border(w) + coded, w);
    } else {
      out.Put((1u << sampleBits) | (next - 1), w);
    }
  }
};

// The compressed stream of one channel: blocks of a uint16 byte count and
// their bytes. values are signed sample values of the scheme's width.
inline std::vector<uint8_t> ItCompress(const std::vector<int>& values, uint32_t sampleBits, bool secondDelta) {
  const ItScheme scheme{sampleBits};
  std::vector<uint8_t> stream;
  size_t at = 0;
  while (at < values.size()) {
    const size_t count = std::min<size_t>(scheme.blockSamples(), values.size() - at);
    ItBitWriter out;
    uint32_t width = scheme.fullWidth();
    uint32_t previous = 0;       // the last sample value
    uint32_t previousDelta = 0;  // the last first-stage delta
    for (size_t i = 0; i < count; ++i) {
      const uint32_t value = static_cast<uint32_t>(values[at + i]) & scheme.mask();
      uint32_t delta = (value - previous) & scheme.mask();
      previous = value;
      if (secondDelta) {
        const uint32_t first = delta;
        delta = (first - previousDelta) & scheme.mask();
        previousDelta = first;
      }
      uint32_t wanted = 1;
      while (!scheme.Holds(delta, wanted)) ++wanted;
      if (wanted != width) {
        scheme.PutChange(out, width, wanted);
        width = wanted;
      }
      out.Put(delta & ((1u << width) - 1u), width);
    }
    const std::vector<uint8_t>& bytes = out.bytes();
    if (bytes.size() > 0xFFFF) throw std::runtime_error("block too large for its byte count");
    stream.push_back(static_cast<uint8_t>(bytes.size() & 0xFF));
    stream.push_back(static_cast<uint8_t>(bytes.size() >> 8));
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    at += count;
  }
  return stream;
}

}  // namespace orrery::trackerfixtures
