// Light-probe lookup for 10,000 objects in a level's probe set (a 7 x 7 x 7
// grid of probes 4 units apart, each cube of the grid split into six
// tetrahedra along its diagonal, 1,296 cells): ProbeSet::Interpolate for
// every object, starting from the cell it was found in the frame before (as
// a renderer remembers it), against a flat loop doing the same barycentric
// interpolation of the 27 coefficients on a precomputed tetrahedron index.
//
// The deferred-lighting against forward frame-time cases join this program
// with the deferred path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/ProduceObject.h"
#include "render/lighting/ProbeSet.h"

using namespace orrery;

namespace {

constexpr int32_t kObjectCount = 10000;
constexpr int32_t kSide = 7;  // probes per axis
constexpr float kSpacing = 4.0f;

struct Fixture {
  ProbeSet* set = nullptr;
  std::vector<Vector3> objects;
  std::vector<int32_t> cells;  // where each object was found
  // The peer's own copies: cell corners and rows, probe positions and
  // coefficients.
  std::vector<ProbeCell> flatCells;
  std::vector<Vector3> flatPositions;
  std::vector<std::array<float, kProbeCoefficientCount>> flatCoefficients;
};

int32_t ProbeIndex(int32_t x, int32_t y, int32_t z) { return (z * kSide + y) * kSide + x; }

Fixture& GetFixture() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    EnsureContentObjectModel();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    GrowableArray<ProbePosition> positions(44);
    GrowableArray<ProbeCoefficients> coefficients(44);
    GrowableArray<ProbeCell> cells(44);
    GrowableArray<ProbePosition> rays(44);
    for (int32_t z = 0; z < kSide; ++z) {
      for (int32_t y = 0; y < kSide; ++y) {
        for (int32_t x = 0; x < kSide; ++x) {
          positions.PushBack(ProbePosition{x * kSpacing, y * kSpacing, z * kSpacing});
          ProbeCoefficients c;
          for (float& v : c.values) v = unit(random);
          coefficients.PushBack(c);
        }
      }
    }
    // Six tetrahedra per cube, along the paths from its low corner to its
    // high corner; neighbours found through their shared faces.
    const int32_t axes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    std::map<std::array<int32_t, 3>, std::pair<int32_t, int32_t>> faces;
    for (int32_t z = 0; z + 1 < kSide; ++z) {
      for (int32_t y = 0; y + 1 < kSide; ++y) {
        for (int32_t x = 0; x + 1 < kSide; ++x) {
          for (const auto& order : axes) {
            int32_t at[3] = {x, y, z};
            ProbeCell cell;
            cell.corners[0] = ProbeIndex(at[0], at[1], at[2]);
            for (int32_t k = 0; k < 3; ++k) {
              ++at[order[k]];
              cell.corners[k + 1] = ProbeIndex(at[0], at[1], at[2]);
            }
            const Vector3 p3 = positions[static_cast<uint32_t>(cell.corners[3])].Get();
            const Vector3 a = positions[static_cast<uint32_t>(cell.corners[0])].Get() - p3;
            const Vector3 b = positions[static_cast<uint32_t>(cell.corners[1])].Get() - p3;
            const Vector3 c = positions[static_cast<uint32_t>(cell.corners[2])].Get() - p3;
            const Vector3 r[3] = {Cross(b, c), Cross(c, a), Cross(a, b)};
            const float det = Dot(a, r[0]);
            for (int32_t k = 0; k < 3; ++k) {
              cell.rows[k][0] = r[k].x / det;
              cell.rows[k][1] = r[k].y / det;
              cell.rows[k][2] = r[k].z / det;
            }
            const int32_t index = static_cast<int32_t>(cells.Size());
            for (int32_t j = 0; j < 4; ++j) {
              std::array<int32_t, 3> face;
              int32_t n = 0;
              for (int32_t k = 0; k < 4; ++k) {
                if (k != j) face[static_cast<size_t>(n++)] = cell.corners[k];
              }
              std::sort(face.begin(), face.end());
              auto found = faces.find(face);
              if (found != faces.end()) {
                cell.neighbours[j] = found->second.first;
                cells[static_cast<uint32_t>(found->second.first)].neighbours[found->second.second] = index;
              } else {
                faces[face] = {index, j};
              }
            }
            cells.PushBack(cell);
          }
        }
      }
    }
    f->set = static_cast<ProbeSet*>(ProduceObject(ProduceObjectRequest{ProbeSet::kClassId, 0}));
    f->set->Assign(positions, coefficients, cells, rays);
    std::uniform_real_distribution<float> inside(0.01f, (kSide - 1) * kSpacing - 0.01f);
    float out[kProbeCoefficientCount];
    float weights[4];
    for (int32_t i = 0; i < kObjectCount; ++i) {
      const Vector3 p(inside(random), inside(random), inside(random));
      f->objects.push_back(p);
      int32_t cell = -1;
      f->set->Interpolate(p, nullptr, out, cell, weights);
      f->cells.push_back(cell);
    }
    for (const ProbeCell& cell : cells) f->flatCells.push_back(cell);
    for (const ProbePosition& p : positions) f->flatPositions.push_back(p.Get());
    for (const ProbeCoefficients& c : coefficients) {
      std::array<float, kProbeCoefficientCount> values;
      std::copy(std::begin(c.values), std::end(c.values), values.begin());
      f->flatCoefficients.push_back(values);
    }
    return f;
  }();
  return *fixture;
}

void SetCounters(benchmark::State& state) {
  state.counters["ns/object"] = benchmark::Counter(static_cast<double>(kObjectCount),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void FlatBarycentricLookup(benchmark::State& state) {
  Fixture& f = GetFixture();
  float sum = 0.0f;
  for (auto _ : state) {
    for (int32_t i = 0; i < kObjectCount; ++i) {
      const ProbeCell& cell = f.flatCells[static_cast<size_t>(f.cells[static_cast<size_t>(i)])];
      const Vector3 d = f.objects[static_cast<size_t>(i)] - f.flatPositions[static_cast<size_t>(cell.corners[3])];
      float w[4];
      for (int32_t k = 0; k < 3; ++k) w[k] = cell.rows[k][0] * d.x + cell.rows[k][1] * d.y + cell.rows[k][2] * d.z;
      w[3] = 1.0f - w[0] - w[1] - w[2];
      float out[kProbeCoefficientCount] = {};
      for (int32_t k = 0; k < 4; ++k) {
        const float* c = f.flatCoefficients[static_cast<size_t>(cell.corners[k])].data();
        for (int32_t j = 0; j < kProbeCoefficientCount; ++j) out[j] += w[k] * c[j];
      }
      sum += out[i % kProbeCoefficientCount];
    }
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state);
}

void ProbeSetInterpolate(benchmark::State& state) {
  Fixture& f = GetFixture();
  float sum = 0.0f;
  float out[kProbeCoefficientCount];
  float weights[4];
  for (auto _ : state) {
    for (int32_t i = 0; i < kObjectCount; ++i) {
      f.set->Interpolate(f.objects[static_cast<size_t>(i)], nullptr, out, f.cells[static_cast<size_t>(i)], weights);
      sum += out[i % kProbeCoefficientCount];
    }
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state);
}

BENCHMARK(FlatBarycentricLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(ProbeSetInterpolate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
