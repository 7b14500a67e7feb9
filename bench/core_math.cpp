// 4x4 matrix products: the SSE form against the portable form, with a
// naive row-by-column loop as the outside peer. Each benchmark reports the
// time per product (per_product).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/math/CpuFeatures.h"
#include "core/math/Matrix4x4.h"

namespace orrery {
namespace {

constexpr int kMatrixCount = 256;

struct ProductInputs {
  std::vector<Matrix4x4> a;
  std::vector<Matrix4x4> b;
  std::vector<Matrix4x4> out;

  ProductInputs() : a(kMatrixCount), b(kMatrixCount), out(kMatrixCount) {
    std::mt19937 random(20240601);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    for (int i = 0; i < kMatrixCount; ++i) {
      for (int e = 0; e < 16; ++e) {
        a[i].m[e] = value(random);
        b[i].m[e] = value(random);
      }
    }
  }
};

// The peer: the textbook triple loop over rows and columns.
void MultiplyNaive(const Matrix4x4& a, const Matrix4x4& b, Matrix4x4& out) {
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) {
        sum += a.Get(row, k) * b.Get(k, column);
      }
      out.Get(row, column) = sum;
    }
  }
}

void SetProductCounters(benchmark::State& state, int productsPerIteration) {
  state.SetItemsProcessed(state.iterations() * productsPerIteration);
  // Inverted iteration-invariant rate: time per product (printed as ns).
  state.counters["per_product"] = benchmark::Counter(
      productsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

using ProductFunction = void (*)(const Matrix4x4&, const Matrix4x4&, Matrix4x4&);

// Independent products: out[i] = a[i] x b[i] (throughput).
void RunIndependentProducts(benchmark::State& state, ProductFunction product) {
  ProductInputs inputs;
  for (auto _ : state) {
    for (int i = 0; i < kMatrixCount; ++i) {
      product(inputs.a[i], inputs.b[i], inputs.out[i]);
    }
    benchmark::DoNotOptimize(inputs.out.data());
    benchmark::ClobberMemory();
  }
  SetProductCounters(state, kMatrixCount);
}

// Dependent products: m = m x b[i], each waiting for the previous one
// (latency, as when walking down a chain of parents).
void RunChainedProducts(benchmark::State& state, ProductFunction product) {
  ProductInputs inputs;
  // Rotation-like factors keep the chain's magnitudes bounded.
  for (Matrix4x4& factor : inputs.b) {
    factor.SetIdentity();
    factor.m[12] = 0.01f;
  }
  Matrix4x4 m = Matrix4x4::Identity();
  for (auto _ : state) {
    for (int i = 0; i < kMatrixCount; ++i) {
      product(m, inputs.b[i], m);
    }
    benchmark::DoNotOptimize(m.m[12]);
  }
  SetProductCounters(state, kMatrixCount);
}

void BM_MatrixProductPortable(benchmark::State& state) { RunIndependentProducts(state, &MultiplyMatrix4x4); }
void BM_MatrixProductSimd(benchmark::State& state) { RunIndependentProducts(state, &MultiplyMatrix4x4Simd); }
void BM_MatrixProductDispatched(benchmark::State& state) {
  RunIndependentProducts(state, &MultiplyMatrix4x4Dispatched);
}
void BM_MatrixProductNaiveLoop(benchmark::State& state) { RunIndependentProducts(state, &MultiplyNaive); }

void BM_MatrixProductChainPortable(benchmark::State& state) { RunChainedProducts(state, &MultiplyMatrix4x4); }
void BM_MatrixProductChainSimd(benchmark::State& state) { RunChainedProducts(state, &MultiplyMatrix4x4Simd); }
void BM_MatrixProductChainNaiveLoop(benchmark::State& state) { RunChainedProducts(state, &MultiplyNaive); }

BENCHMARK(BM_MatrixProductPortable);
BENCHMARK(BM_MatrixProductSimd);
BENCHMARK(BM_MatrixProductDispatched);
BENCHMARK(BM_MatrixProductNaiveLoop);
BENCHMARK(BM_MatrixProductChainPortable);
BENCHMARK(BM_MatrixProductChainSimd);
BENCHMARK(BM_MatrixProductChainNaiveLoop);

// Transform hierarchy (world matrices of a deep parent chain): added with
// the transform component.

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
