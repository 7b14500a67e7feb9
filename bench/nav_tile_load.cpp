// Loading a set of two navigation tiles that share a long border (every
// polygon of each tile on it) against a peer that only copies the tile
// images into blocks of their own and reads every polygon once: the time of
// the bytes. The ratio stays the same when the border grows ten times if the
// stitching costs the bytes and not the product of the two tiles' border
// polygons.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "PeerMedian.h"
#include "content/NavigationTileBuilder.h"
#include "navigation/runtime/NavAlloc.h"
#include "navigation/runtime/NavTileFormat.h"
#include "navigation/runtime/NavigationMesh.h"

namespace orrery {
namespace {

using namespace orrery::nav;

// Two tiles, one cell wide and `rows` cells deep, side by side.
std::vector<uint8_t> MakeSet(int rows) {
  content::NavBuildDescription d;
  d.tileWidth = 1;
  d.tileDepth = static_cast<float>(rows);
  d.maxTiles = 2;
  d.maxPolys = 32768;
  for (int x = 0; x < 2; ++x) {
    content::NavBuildTile t;
    t.x = x;
    content::NavBuildCellRect r;
    r.minX = static_cast<float>(x);
    r.columns = 1;
    r.rows = rows;
    t.cellRects.push_back(r);
    t.withTree = false;
    t.tileRef = content::MakeNavigationTileRef(d, static_cast<uint32_t>(x + 1), static_cast<uint32_t>(x));
    d.tiles.push_back(t);
  }
  std::vector<uint8_t> image;
  std::string error;
  if (!content::BuildNavigationSetImage(d, false, image, error)) std::abort();
  return image;
}

const std::vector<uint8_t>& SetOf(int rows) {
  static std::vector<uint8_t> small = MakeSet(2000);
  static std::vector<uint8_t> large = MakeSet(20000);
  return rows == 2000 ? small : large;
}

bench::PeerFigures gBytesFigures[2];

double NanosecondsPerRun(benchmark::State& state, double seconds) {
  return state.iterations() > 0 ? seconds * 1e9 / static_cast<double>(state.iterations()) : 0.0;
}

void Report(benchmark::State& state, int rows) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SetOf(rows).size()));
  state.counters["border_polygons"] = 2.0 * rows;
  state.counters["load_average"] = bench::LoadAverage();
}

// The peer: every tile image copied into its own block and each polygon's
// vertex indices and neighbours read once.
void BM_CopyAndReadTileImages(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::vector<uint8_t>& image = SetOf(rows);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    uint64_t sum = 0;
    size_t offset = sizeof(NavMeshSetHeader);
    for (int tile = 0; tile < 2; ++tile) {
      NavMeshSetEntry entry;
      std::memcpy(&entry, image.data() + offset, sizeof(entry));
      offset += sizeof(entry);
      uint8_t* data = static_cast<uint8_t*>(NavAlloc(static_cast<size_t>(entry.dataSize)));
      std::memcpy(data, image.data() + offset, static_cast<size_t>(entry.dataSize));
      const NavTileHeader* header = reinterpret_cast<const NavTileHeader*>(data);
      const NavPolygon* polys = reinterpret_cast<const NavPolygon*>(data + sizeof(NavTileHeader) +
                                                                     12 * static_cast<size_t>(header->vertCount));
      for (int32_t p = 0; p < header->polyCount; ++p) {
        for (int j = 0; j < polys[p].vertCount; ++j) sum += polys[p].verts[j] + polys[p].edgeNeighbours[j];
      }
      NavFree(data);
      offset += static_cast<size_t>(entry.dataSize);
    }
    benchmark::DoNotOptimize(sum);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  gBytesFigures[rows == 2000 ? 0 : 1].Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  Report(state, rows);
}

// Ours: the set loaded into a navigation mesh (checks, indices, links and
// stitching), then destroyed.
void BM_LoadNavigationSet(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::vector<uint8_t>& image = SetOf(rows);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    NavigationMesh* mesh = CreateNavigationMesh();
    if (mesh->InitFromSetImage(image.data(), image.size()) != Success) state.SkipWithError("load failed");
    DestroyNavigationMesh(mesh);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["x_bytes"] = gBytesFigures[rows == 2000 ? 0 : 1].RatioOf(NanosecondsPerRun(state, seconds));
  Report(state, rows);
}

BENCHMARK(BM_CopyAndReadTileImages)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadNavigationSet)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyAndReadTileImages)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadNavigationSet)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
