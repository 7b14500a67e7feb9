// A fixed-length bit array in 32-bit words; bits beyond the length in the
// last word stay 0.
#pragma once

#include <cstdint>
#include <memory>

namespace orrery {

class DynamicBitset {
 public:
  DynamicBitset() = default;
  explicit DynamicBitset(uint32_t bitCount) { Resize(bitCount); }

  // Changes the length; every bit becomes 0.
  void Resize(uint32_t bitCount) {
    wordCount_ = (bitCount + 31) / 32;
    bitCount_ = bitCount;
    words_.reset(wordCount_ != 0 ? new uint32_t[wordCount_]() : nullptr);
  }
  void Clear() {
    for (uint32_t i = 0; i < wordCount_; ++i) words_[i] = 0;
  }

  uint32_t BitCount() const { return bitCount_; }
  uint32_t WordCount() const { return wordCount_; }

  bool Test(uint32_t bit) const { return ((words_[bit >> 5] >> (bit & 31)) & 1u) != 0; }
  void Set(uint32_t bit) { words_[bit >> 5] |= 1u << (bit & 31); }
  void Reset(uint32_t bit) { words_[bit >> 5] &= ~(1u << (bit & 31)); }
  void Assign(uint32_t bit, bool value) { value ? Set(bit) : Reset(bit); }
  const uint32_t* Words() const { return words_.get(); }

 private:
  std::unique_ptr<uint32_t[]> words_;
  uint32_t bitCount_ = 0;
  uint32_t wordCount_ = 0;
};

}  // namespace orrery
