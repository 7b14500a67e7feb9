// The Direct3D 11 device's compute dispatches under Wine (its d3d11 over
// llvmpipe) against the same Direct3D 11 calls written by hand on the same
// device: 1,000 dispatches of one group of a small kernel (a structured
// buffer of 64 numbers doubled, plus a constant), each with one
// constant-buffer update and the structured buffer bound for writing,
// through UpdateComputeConstantBuffers, SetComputeResources and
// DispatchComputeProgram, against Map, CSSetConstantBuffers,
// CSSetUnorderedAccessViews, CSSetShader and Dispatch by hand (and the
// random-write slots emptied after each, as the device leaves them).
// A Winelib program, run through the build folder's Wine runner:
//   build/winelib/run-under-wine.sh build/bench/d3d11_compute.exe.so
// The absolute figures are Wine's and llvmpipe's, not comparable with the
// OpenGL device's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ByHandFigures.h"
#include "PeerMedian.h"
#include "core/memory/win32/WinelibProgramScope.h"
#include "core/threads/ThreadIds.h"
#include "gfx/d3d/d3d11/ComputeKernels.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "render/device/GraphicsCapabilities.h"
#include "win32/D3D11ComputePeers.h"

using namespace orrery;
using namespace orrery::bench;

namespace {

constexpr int32_t kDispatches = 1000;
constexpr int32_t kElements = 64;

struct ComputeBed {
  D3D11RenderDevice* device = nullptr;
  ComputeProgramHandle program = nullptr;
  ComputeConstantBufferHandle constants[16] = {};
  StructuredBufferHandle buffer = 0;
  D3D11ComputePeer peer;
};
ComputeBed gBed;

bool MakeBed() {
  GetGraphicsCapabilities().Construct();
  gBed.device = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
  if (gBed.device == nullptr) return false;
  const std::vector<uint8_t> kernel = test::DoublingKernel();
  gBed.device->CreateComputeProgram(&gBed.program, kernel.data(), static_cast<int32_t>(kernel.size()));
  const int32_t sizes[1] = {16};
  gBed.device->CreateComputeConstantBuffers(1, sizes, gBed.constants);
  RenderDevice::NewStructuredBufferHandle(&gBed.buffer);
  gBed.device->CreateStructuredBuffer(gBed.buffer, kElements, 4, 0);
  if (gBed.program == nullptr || gBed.constants[0] == nullptr || gBed.device->StructuredBufferOf(gBed.buffer) == nullptr)
    return false;
  return MakeD3D11ComputePeer(GetD3D11RuntimeState().device, kernel, kElements, gBed.peer);
}

void BM_DispatchesByHand(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      PeerD3D11Dispatches(GetD3D11RuntimeState().context, gBed.peer, kDispatches);
      gBed.device->FinishRendering();
    });
  }
  Report(state, "dispatches", total / static_cast<double>(state.iterations()), true);
}

void BM_DispatchesThroughTheDevice(benchmark::State& state) {
  D3D11RenderDevice& device = *gBed.device;
  const int32_t none[16] = {};
  StructuredBufferHandle writables[16] = {gBed.buffer};
  const int32_t writeSlots[16] = {0};
  int32_t sizes[16] = {16}, offsets[16] = {0}, slots[16] = {0};
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      for (int32_t i = 0; i < kDispatches; ++i) {
        const uint32_t block[4] = {static_cast<uint32_t>(i), 0, 0, 0};
        device.UpdateComputeConstantBuffers(1, gBed.constants, 1, 16, block, sizes, offsets, slots);
        device.SetComputeResources(0, none, none, 0, none, 0, writables, none, 1, writables, none, writeSlots);
        device.DispatchComputeProgram(gBed.program, 1, 1, 1);
      }
      device.FinishRendering();
    });
  }
  Report(state, "dispatches", total / static_cast<double>(state.iterations()), false);
}

BENCHMARK(BM_DispatchesByHand)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_DispatchesThroughTheDevice)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  if (!StartWinelibProgram()) return 1;
  SetMainThreadId(GetCurrentThreadId());
  if (!MakeBed()) {
    std::fprintf(stderr, "no Direct3D 11 compute device\n");
    return 1;
  }
  const int result = RunInterleaved(argc, argv);
  ReleaseD3D11ComputePeer(gBed.peer);
  gBed.device->ReleaseStructuredBuffer(gBed.buffer);
  gBed.device->DestroyComputeConstantBuffers(1, gBed.constants);
  gBed.device->DestroyComputeProgram(&gBed.program);
  gBed.device->Destroy(true);
  return result;
}
