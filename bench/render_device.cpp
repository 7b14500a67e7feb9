// The cost of the device layer per draw: 100,000 draw submissions of a small
// mesh (24 vertices, 36 indices) through the null device, changing blend and
// depth state, a texture and a property value (resolved into the bound
// programs' parameter block) every 10 draws, against a loop that makes the
// same number of calls to an empty virtual function.
// Each benchmark reports the time per draw (or per call) as "per_draw";
// their ratio is the device layer's overhead in empty-call units.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/gl/null/NullRenderDevice.h"
#include "render/device/GpuProgram.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery {
namespace {

constexpr int32_t kDraws = 100000;
constexpr int32_t kStateChangeInterval = 10;

void SetPerDrawCounter(benchmark::State& state) {
  state.counters["per_draw"] = benchmark::Counter(static_cast<double>(kDraws),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_NullDeviceDraws(benchmark::State& state) {
  InitializeShaderPropertyGlobals();
  RenderDevice* device = CreateNullRenderDevice();
  SetRenderDevice(device);

  // A small mesh in a device vertex buffer.
  std::vector<float> positions(24 * 3, 0.5f);
  VertexBufferData data;
  std::memset(&data, 0, sizeof(data));
  data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
  data.layout.streams[0] = {1, 0, {0, 0}, 12, 0};
  data.data = reinterpret_cast<const uint8_t*>(positions.data());
  data.dataSize = static_cast<uint32_t>(positions.size() * sizeof(float));
  data.vertexCount = 24;
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  buffer->SetStreamMode(0, kStreamMappable);
  buffer->UpdateVertexData(data);
  VertexBatchLayout layout;
  layout.Bind(kChannelPosition, kBatchSlotPosition);

  // A material sheet and a vertex program with two parameters read from it.
  MaterialPropertySheet sheet;
  const int32_t cutoff = PropertyNameId("_BenchCutoff").index;
  const int32_t tint = PropertyNameId("_BenchTint").index;
  sheet.SetFloat(cutoff, 0.5f);
  sheet.SetVectorValues(tint, 1, 1, 1, 1);
  GpuProgram program;
  GpuProgramParamLayout* params = program.GetParamLayout(0);
  params->AddVectorParam("_BenchTint", 0, 4, -1);
  params->AddVectorParam("_BenchCutoff", 1, 1, -1);
  GpuProgram* programs[kProgramStageCount] = {&program, nullptr, nullptr, nullptr, nullptr, nullptr};

  BlendStateDesc blendDesc = {};
  DepthStateDesc depthDesc = {};
  const BlendStateHandle blend = device->CreateBlendState(&blendDesc);
  const DepthStateHandle depth = device->CreateDepthState(&depthDesc);
  const ShaderValueFloat alphaReference = {0.0f, cutoff};
  float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  for (auto _ : state) {
    for (int32_t draw = 0; draw < kDraws; ++draw) {
      if (draw % kStateChangeInterval == 0) {
        sheet.SetFloat(cutoff, static_cast<float>(draw & 255) / 255.0f);
        device->SetBlendStateFromProperties(blend, &alphaReference, &sheet);
        device->SetDepthState(depth);
        device->SetTexture(2, 0, 0, 1 + (draw & 7), 2, 0.0f);
        device->SetGpuPrograms(programs, &sheet);
      }
      world[12] = static_cast<float>(draw);
      device->SetWorldMatrixAndType(world, 0);
      device->SetPropertyOverrides(nullptr);
      buffer->DrawIndexed(layout, 0, 36, kTopologyTriangles, 0, 24);
    }
    benchmark::ClobberMemory();
  }
  SetPerDrawCounter(state);

  device->DeleteVertexBuffer(buffer);
  SetRenderDevice(nullptr);
  device->Destroy(true);
  ReleaseShaderPropertyGlobals();
}
BENCHMARK(BM_NullDeviceDraws)->Unit(benchmark::kMillisecond);

// The peer: the same number of calls to an empty virtual function, through a
// pointer the compiler cannot see through.
class EmptyCallTarget {
 public:
  virtual ~EmptyCallTarget() = default;
  // Out of line so that the call stays an indirect call.
  __attribute__((noinline)) virtual void Call(int32_t value);
};
void EmptyCallTarget::Call(int32_t) {}

void BM_EmptyVirtualCalls(benchmark::State& state) {
  EmptyCallTarget target;
  EmptyCallTarget* pointer = &target;
  for (auto _ : state) {
    for (int32_t call = 0; call < kDraws; ++call) {
      benchmark::DoNotOptimize(pointer);
      pointer->Call(call);
    }
    benchmark::ClobberMemory();
  }
  SetPerDrawCounter(state);
}
BENCHMARK(BM_EmptyVirtualCalls)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
