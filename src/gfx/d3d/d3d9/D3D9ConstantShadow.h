// The shadow of Direct3D 9's 256 float constant registers of one program
// stage: writes are compared with the last value and only changed
// registers are queued, in ranges of consecutive registers, each range sent
// with one Set*ShaderConstantF at the flush. Plain code.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace orrery {

class D3D9ConstantShadow {
 public:
  static constexpr int32_t kRegisterCount = 256;
  // Register states.
  static constexpr uint8_t kUnset = 0;
  static constexpr uint8_t kKnown = 1;
  static constexpr uint8_t kQueued = 3;  // bit 1: queued

  D3D9ConstantShadow() { MarkAllUnset(); }
  // Every register unset (so that the next write of each is sent) and
  // nothing queued.
  void MarkAllUnset();
  // Writes `count` registers of four floats from `first`; false (nothing
  // written) when they do not lie within the 256 registers.
  bool Write(int32_t first, const float* values, int32_t count);
  // Sends each queued range (first register, its values, register count) in
  // write order and marks the registers known.
  template <typename Send>
  void Flush(Send&& send) {
    for (const auto& range : ranges_) {
      send(range.first, values_[range.first], range.second - range.first);
      for (int32_t r = range.first; r < range.second; ++r) state_[r] = kKnown;
    }
    ranges_.clear();
  }
  uint8_t State(int32_t reg) const { return reg >= 0 && reg < kRegisterCount ? state_[reg] : kUnset; }
  const float* Value(int32_t reg) const { return values_[reg >= 0 && reg < kRegisterCount ? reg : 0]; }
  // The queued ranges (first, end).
  const std::vector<std::pair<int32_t, int32_t>>& Ranges() const { return ranges_; }

 private:
  uint8_t state_[kRegisterCount];
  float values_[kRegisterCount][4];
  std::vector<std::pair<int32_t, int32_t>> ranges_;
};

}  // namespace orrery
