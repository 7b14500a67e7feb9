// Process-wide record of the processor's SIMD support. The SSE code paths
// read `hasSSE` to choose between SSE and plain code; a caller (start-up
// detection, a test, a benchmark) may change it at any time before such a
// call, never concurrently with one.
#pragma once

#include <cstdint>

namespace orrery {

struct CpuFeatures {
  uint8_t initialised = 0;  // 1 once start-up detection has filled the record
  uint8_t hasSSE = 0;
  uint8_t hasSSE2 = 0;
  uint32_t featureBits = 0;  // EDX word of processor-information leaf 1
};

// Before detection runs the record assumes what the compiler already relies
// on: every x86-64 processor has SSE and SSE2.
inline constexpr CpuFeatures MakeCompileTimeCpuFeatures() {
  CpuFeatures features;
#if defined(__SSE2__)
  features.hasSSE = 1;
  features.hasSSE2 = 1;
#elif defined(__SSE__)
  features.hasSSE = 1;
#endif
  return features;
}

namespace cpu_features_detail {
inline CpuFeatures gProcessFeatures = MakeCompileTimeCpuFeatures();
}  // namespace cpu_features_detail

inline CpuFeatures& GetCpuFeatures() { return cpu_features_detail::gProcessFeatures; }

// True when this build carries SSE code paths at all.
inline constexpr bool kBuiltWithSse =
#if defined(__SSE__)
    true;
#else
    false;
#endif

}  // namespace orrery
