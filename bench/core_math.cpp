// 4x4 matrix products: the SSE form against the portable form, with a
// naive row-by-column loop as the outside peer. Each benchmark reports the
// time per product (per_product). Below them, world matrices of a transform
// hierarchy against flat arrays (per_node).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/math/CpuFeatures.h"
#include "core/math/Matrix4x4.h"
#include "core/memory/MemoryManager.h"
#include "core/transform/TransformComponent.h"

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

// Transform hierarchy: 10,000 transforms under 10 roots (1,000 each, four
// children per node, breadth first). Every iteration moves the roots, which
// makes every cached world matrix stale, then asks every transform for its
// world matrix, parents first or in shuffled order (a stale chain is then
// rebuilt top-down from the first valid ancestor). The peer does the same
// products over flat arrays (parent index, local pose, world matrix) in
// parent-first order. Both report the time per transform (per_node).

constexpr int kHierarchyRoots = 10;
constexpr int kNodesPerRoot = 1000;
constexpr int kHierarchyChildren = 4;
constexpr int kHierarchyNodes = kHierarchyRoots * kNodesPerRoot;

struct LocalPose {
  Vector3 position;
  Quaternion rotation;
  Vector3 scale;
};

// The poses and parents of the hierarchy, shared by both forms.
struct HierarchyShape {
  std::vector<LocalPose> poses;
  std::vector<int> parents;  // -1 for a root; parents come before children
  std::vector<int> roots;

  HierarchyShape() : poses(kHierarchyNodes), parents(kHierarchyNodes) {
    std::mt19937 random(20240602);
    std::uniform_real_distribution<float> offset(-1.0f, 1.0f);
    for (int node = 0; node < kHierarchyNodes; ++node) {
      const int root = node / kNodesPerRoot * kNodesPerRoot;
      const int local = node - root;
      parents[node] = local == 0 ? -1 : root + (local - 1) / kHierarchyChildren;
      if (local == 0) roots.push_back(node);
      const Vector3 axis = NormalizeVector3(Vector3(offset(random), offset(random), offset(random) + 2.0f));
      const float half = offset(random) * 0.5f;
      poses[node].position = Vector3(offset(random), offset(random), offset(random));
      poses[node].rotation = Quaternion(axis.x * std::sin(half), axis.y * std::sin(half), axis.z * std::sin(half),
                                        std::cos(half));
      poses[node].scale = node % 8 == 0 ? Vector3(1.5f, 1.5f, 1.5f) : Vector3(1.0f, 1.0f, 1.0f);
    }
  }
};

const HierarchyShape& Shape() {
  static const HierarchyShape shape;
  return shape;
}

// The transforms of the shape, linked through SetParent.
struct TransformHierarchy {
  std::vector<TransformComponent*> nodes;

  TransformHierarchy() {
    const HierarchyShape& shape = Shape();
    for (int node = 0; node < kHierarchyNodes; ++node) {
      auto* transform = LabeledNew<TransformComponent>(kLabelDefault, __FILE__, __LINE__, kLabelDefault,
                                                       ObjectCreationMode::kDefault);
      transform->Reset();
      if (shape.parents[node] >= 0) transform->SetParent(nodes[shape.parents[node]], 0);
      const LocalPose& pose = shape.poses[node];
      transform->SetLocalTRS(pose.position, pose.rotation, pose.scale);
      nodes.push_back(transform);
    }
  }
  ~TransformHierarchy() {
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) LabeledDelete(*it, kLabelDefault);
  }
};

void SetNodeCounters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kHierarchyNodes);
  state.counters["per_node"] = benchmark::Counter(
      kHierarchyNodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void RunTransformHierarchy(benchmark::State& state, bool shuffled) {
  TransformHierarchy hierarchy;
  std::vector<TransformComponent*> order = hierarchy.nodes;
  if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(7));
  const std::vector<int>& roots = Shape().roots;
  float step = 0.0f;
  for (auto _ : state) {
    step += 0.001f;
    for (int root : roots) hierarchy.nodes[root]->SetLocalPosition(Vector3(step, 0.0f, 0.0f));
    float sum = 0.0f;
    Matrix4x4 world;
    for (TransformComponent* transform : order) {
      transform->GetWorldMatrix(world);
      sum += world.m[12];
    }
    benchmark::DoNotOptimize(sum);
  }
  SetNodeCounters(state);
}

void BM_TransformHierarchyWorldMatrices(benchmark::State& state) { RunTransformHierarchy(state, false); }
void BM_TransformHierarchyWorldMatricesShuffled(benchmark::State& state) { RunTransformHierarchy(state, true); }

// The peer: the same hierarchy as flat arrays, parents before children.
void BM_FlatArrayHierarchyWorldMatrices(benchmark::State& state) {
  const HierarchyShape& shape = Shape();
  std::vector<LocalPose> poses = shape.poses;
  std::vector<Matrix4x4> world(kHierarchyNodes);
  float step = 0.0f;
  for (auto _ : state) {
    step += 0.001f;
    for (int root : shape.roots) poses[root].position = Vector3(step, 0.0f, 0.0f);
    float sum = 0.0f;
    for (int node = 0; node < kHierarchyNodes; ++node) {
      const LocalPose& pose = poses[node];
      Matrix4x4 local;
      if (pose.scale == Vector3(1.0f, 1.0f, 1.0f)) {
        local.SetTR(pose.position, pose.rotation);
      } else {
        local.SetTRS(pose.position, pose.rotation, pose.scale);
      }
      const int parent = shape.parents[node];
      if (parent >= 0) {
        MultiplyMatrix4x4Dispatched(world[parent], local, world[node]);
      } else {
        world[node] = local;
      }
      sum += world[node].m[12];
    }
    benchmark::DoNotOptimize(sum);
  }
  SetNodeCounters(state);
}

BENCHMARK(BM_TransformHierarchyWorldMatrices);
BENCHMARK(BM_TransformHierarchyWorldMatricesShuffled);
BENCHMARK(BM_FlatArrayHierarchyWorldMatrices);

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
