// Compute dispatches on the desktop OpenGL device (Mesa, offscreen): 256
// dispatches of a kernel over 65,536 four-float elements, each after one
// constant change, through ShaderProgramSet::Dispatch, against the same work
// written as raw OpenGL calls on the same context (the constant's bytes
// uploaded with glBufferSubData, the buffers bound, the dispatch, the
// barrier). Both run the same compiled program over the same buffer and end
// each batch with glFinish. Each benchmark reports dispatches per second as
// "dispatches", the load average over the last minute as "load1", and ours
// "x_raw": its batch time over the median of the raw batch's repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PeerMedian.h"
#include "app/display/OpenGLDeviceServices.h"
#include "content/ContentToolStartup.h"
#include "core/objects/ProduceObject.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/ComputeCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/compute/ShaderProgramSet.h"
#include "shader/compute/StructuredBuffer.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery {
namespace {

constexpr int32_t kElements = 65536;
constexpr int32_t kGroupSize = 256;
constexpr int32_t kDispatches = 256;

constexpr const char* kKernelText = R"(#version 430
layout(local_size_x = 256) in;
layout(std140, binding = 0) uniform Step { float scale; float offset; };
layout(std430, binding = 1) buffer Values { vec4 values[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  values[i] = values[i] * scale + vec4(offset);
}
)";

struct Scene {
  OpenGLRenderDevice* device = nullptr;
  ShaderProgramSet* set = nullptr;
  StructuredBuffer values;
  // The raw side's own uniform buffer; it runs the set's compiled program.
  GLuint rawUniforms = 0;
  GLuint program = 0;
  bool usable = false;
};

Scene& GetScene() {
  static Scene scene;
  if (scene.device != nullptr) return scene;
  EnsureContentObjectModel();
  InstallOpenGLDeviceServices();
  scene.device = static_cast<OpenGLRenderDevice*>(CreateOpenGLRenderDevice());
  if (scene.device == nullptr) return scene;
  SetRenderDevice(scene.device);
  if (GetComputeCapabilities().hasComputePrograms == 0) return scene;

  scene.set = ProduceObjectOfClass<ShaderProgramSet>();
  scene.set->SetName("Bench");
  ComputeKernel kernel;
  kernel.name = PropertyNameId("step");
  kernel.constantBuffers.push_back({PropertyNameId("Step"), 0});
  kernel.writables.push_back({PropertyNameId("Values"), 1});
  const std::string text = kKernelText;
  kernel.program.Reserve(static_cast<uint32_t>(text.size()));
  kernel.program.Resize(static_cast<uint32_t>(text.size()));
  std::memcpy(kernel.program.Data(), text.data(), text.size());
  scene.set->EditKernels().push_back(std::move(kernel));
  ComputeConstantBufferDesc step;
  step.name = PropertyNameId("Step");
  step.size = 16;
  ComputeParam scale;
  scale.name = PropertyNameId("scale");
  scale.offset = 0;
  ComputeParam offset;
  offset.name = PropertyNameId("offset");
  offset.offset = 4;
  step.params = {scale, offset};
  scene.set->EditConstantBuffers().push_back(step);
  if (!scene.set->CreateDeviceObjects() || scene.set->GetBindings(0)->program == nullptr) return scene;

  scene.values.Create(kElements, 16, 0);
  std::vector<float> start(static_cast<size_t>(kElements) * 4, 1.0f);
  scene.values.SetData(start.data(), static_cast<int64_t>(start.size() * sizeof(float)));
  scene.set->SetKernelBuffer(0, PropertyNameId("Values"), scene.values.handle);
  const float one = 1.0f;
  scene.set->SetConstantValue(PropertyNameId("scale"), 4, &one);

  scene.program = OpenGLRenderDevice::GetComputeProgramName(scene.set->GetBindings(0)->program);
  gl::GenBuffers(1, &scene.rawUniforms);
  gl::BindBuffer(GL_UNIFORM_BUFFER, scene.rawUniforms);
  const float constants[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  gl::BufferData(GL_UNIFORM_BUFFER, sizeof(constants), constants, GL_DYNAMIC_DRAW);
  scene.usable = true;
  return scene;
}

// One batch through the set.
void SetBatch(Scene& scene) {
  for (int32_t i = 0; i < kDispatches; ++i) {
    const float offset = static_cast<float>(i & 7) * 0.125f;
    scene.set->SetConstantValue(PropertyNameId("offset"), 4, &offset);
    scene.set->Dispatch(0, kElements / kGroupSize, 1, 1);
  }
  gl::Finish();
}

// The same batch as raw OpenGL calls.
void RawBatch(Scene& scene) {
  const GLuint storage = scene.device->GetStructuredBufferName(scene.values.handle);
  gl::UseProgram(scene.program);
  gl::BindBufferBase(GL_UNIFORM_BUFFER, 0, scene.rawUniforms);
  float constants[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  for (int32_t i = 0; i < kDispatches; ++i) {
    constants[1] = static_cast<float>(i & 7) * 0.125f;
    gl::BufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(constants), constants);
    gl::BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, storage);
    gl::DispatchCompute(kElements / kGroupSize, 1, 1);
    gl::MemoryBarrier(GL_ALL_BARRIER_BITS);
  }
  gl::UseProgram(0);
  gl::Finish();
}

bench::PeerFigures gRawBatchNs;

double NanosecondsPerBatch(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
         static_cast<double>(state.iterations());
}

void SetCounters(benchmark::State& state) {
  state.counters["dispatches"] =
      benchmark::Counter(static_cast<double>(kDispatches), benchmark::Counter::kIsIterationInvariantRate);
  double load[1] = {0.0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

void BM_RawDispatches(benchmark::State& state) {
  Scene& scene = GetScene();
  if (!scene.usable) {
    state.SkipWithError("the OpenGL context runs no compute programs");
    return;
  }
  RawBatch(scene);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) RawBatch(scene);
  gRawBatchNs.Add(NanosecondsPerBatch(state, start), state.iterations());
  SetCounters(state);
}

void BM_ProgramSetDispatches(benchmark::State& state) {
  Scene& scene = GetScene();
  if (!scene.usable) {
    state.SkipWithError("the OpenGL context runs no compute programs");
    return;
  }
  SetBatch(scene);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) SetBatch(scene);
  const double ns = NanosecondsPerBatch(state, start);
  SetCounters(state);
  state.counters["x_raw"] = gRawBatchNs.RatioOf(ns);
}

// The peer first, so that ours can be set against it; a fixed number of
// batches a run makes each call one repetition.
constexpr int64_t kBatches = 20;
constexpr int kRepetitions = 7;
BENCHMARK(BM_RawDispatches)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kBatches);
BENCHMARK(BM_ProgramSetDispatches)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kBatches);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN(orrery::kRepetitions);
