// The two global values every light pass sets for the lit programs (the
// cookie's shape and the cookie): ids kept across passes, made again only
// when the name registry is released, against looking both names up in
// the registry on every pass as the peer. Reported per pass (per_pass),
// with a registry holding as many names as a content set's shaders give it.
#include <benchmark/benchmark.h>

#include <string>

#include "shader/properties/PropertyNameId.h"

namespace orrery {
namespace {

constexpr const char* kShapeName = "orr_LightCookieShape";
constexpr const char* kCookieName = "orr_LightCookie";
constexpr int kPasses = 1024;

void FillRegistry() {
  static bool filled = false;
  if (filled) return;
  for (int i = 0; i < 600; ++i) MakePropertyNameId(("content_property_" + std::to_string(i)).c_str());
  filled = true;
}

void BM_KeptIds(benchmark::State& state) {
  FillRegistry();
  KeptPropertyId shape(kShapeName);
  KeptPropertyId cookie(kCookieName);
  for (auto _ : state) {
    int32_t sum = 0;
    for (int pass = 0; pass < kPasses; ++pass) sum += shape.Get() + cookie.Get();
    benchmark::DoNotOptimize(sum);
  }
  state.counters["per_pass"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPasses,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KeptIds);

void BM_LookupEveryPass(benchmark::State& state) {
  FillRegistry();
  for (auto _ : state) {
    int32_t sum = 0;
    for (int pass = 0; pass < kPasses; ++pass) sum += MakePropertyNameId(kShapeName) + MakePropertyNameId(kCookieName);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["per_pass"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPasses,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LookupEveryPass);

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
