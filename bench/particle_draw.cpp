// Drawing particles through the render queue's batched entry on the null
// device: 100 effects of 1,000 billboard particles each, every one with its
// renderer, handed over as one run of queue entries (groups of up to one
// chunk's worth share a mapping of the dynamic buffer and a draw):
//
//  - Ours: ParticleRenderComponent::DrawBatch over the 100 entries (the
//    render values of each effect, the view-space corners, normals, colour
//    and texture coordinates written into the mapped chunks).
//  - HandLoop: a hand-written loop writing the same 52-byte corners from the
//    same arrays into one block (positions by the same view, the rotated
//    corner offsets, flat normals, the stored colour, the whole texture).
//
// Goal: at most 1.5x. Ours reports `ratio`, its time over the median of the
// peer's repetitions, and the load average:
//   particle_draw --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FramePairSupport.h"
#include "PeerMedian.h"
#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/render/ParticleQuads.h"
#include "particles/render/ParticleRenderComponent.h"
#include "render/device/DrawBatcher.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery {
namespace {

constexpr int32_t kEffects = 100;
constexpr uint32_t kParticlesEach = 1000;

using bench::LoadAverage;

template <class T>
T* Attach(EntityObject* entity) {
  auto* component = static_cast<T*>(ProduceObject(ProduceObjectRequest{T::kClassId, 0}));
  component->Reset();
  entity->AttachComponent(component);
  return component;
}

struct Scene {
  std::vector<ParticleEffectComponent*> effects;
  std::vector<DrawBatchEntry> entries;
  RenderDevice* device = nullptr;
  VertexBatchLayout layout;
  PassChannelSet channels;
  Matrix4x4 view;

  Scene() {
    EnsureContentObjectModel();
    TransformComponent::InitializeClass();
    device = CreateNullRenderDevice();
    SetRenderDevice(device);
    view = Matrix4x4::Identity();
    view.m[12] = 0.5f;
    view.m[14] = -4.0f;
    device->SetViewMatrix(view.m);
    layout.Bind(kChannelPosition, kBatchSlotPosition);
    layout.Bind(kChannelColor, kBatchSlotColor);
    channels.flags = kPassAllowsBatching;
    channels.drawContext = &layout;
    for (int32_t e = 0; e < kEffects; ++e) {
      auto* entity = ProduceObjectOfClass<EntityObject>();
      Attach<TransformComponent>(entity);
      auto* effect = Attach<ParticleEffectComponent>(entity);
      effect->settings.localSpace = false;
      ParticleBuffer& b = effect->particles;
      (void)b.Resize(kParticlesEach);
      for (uint32_t i = 0; i < kParticlesEach; ++i) {
        b.position[i] = Vector3(static_cast<float>(i % 31) * 0.1f, static_cast<float>(e) * 0.05f, -10.0f);
        b.velocity[i] = Vector3(0, 0, 0);
        b.animatedVelocity[i] = Vector3(0, 0, 0);
        b.rotation[i] = static_cast<float>(i) * 0.01f;
        b.size[i] = 0.5f + static_cast<float>(i % 5) * 0.1f;
        b.color[i] = ColorRGBA32(200, static_cast<uint8_t>(i), 40, 255);
        b.randomSeed[i] = i * 2654435761u;
        b.startLifetime[i] = 2.0f;
        b.lifetime[i] = 1.0f;
      }
      auto* renderer = Attach<ParticleRenderComponent>(entity);
      renderer->OnEntityComponentsChanged();
      DrawBatchEntry entry{};
      entry.renderer = &renderer->GetNode();
      entries.push_back(entry);
      effects.push_back(effect);
    }
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

bench::PeerFigures gHandLoop;

template <class Body>
void Run(benchmark::State& state, Body body, bench::PeerFigures* peer, bench::PeerFigures* ratioOf) {
  bench::RunTimedPasses(state, body, peer, ratioOf, "ms_per_frame");
}

void BM_HandLoop(benchmark::State& state) {
  Scene& scene = TheScene();
  std::vector<ParticleVertex> out(static_cast<size_t>(kEffects) * kParticlesEach * 4);
  const Matrix4x4 view = scene.view;
  const Vector3 normal(0.0f, 0.0f, 1.0f);
  Run(
      state,
      [&] {
        ParticleVertex* v = out.data();
        for (const ParticleEffectComponent* effect : scene.effects) {
          const ParticleBuffer& b = effect->particles;
          for (uint32_t i = 0; i < b.Count(); ++i, v += 4) {
            const Vector3 p = view.MultiplyPoint3(b.position[i]);
            const float h = 0.5f * b.size[i];
            const float c = std::cos(b.rotation[i]);
            const float t = std::sin(b.rotation[i]);
            const Vector3 d0(t - c, t + c, 0.0f);
            const Vector3 d1(t + c, c - t, 0.0f);
            const Vector3 corners[4] = {p + h * d0, p + h * d1, p - h * d0, p - h * d1};
            const float us[4] = {0.0f, 1.0f, 1.0f, 0.0f};
            const float ws[4] = {1.0f, 1.0f, 0.0f, 0.0f};
            for (int k = 0; k < 4; ++k) {
              v[k].position = corners[k];
              v[k].normal = normal;
              v[k].color = b.color[i];
              v[k].uv[0] = v[k].nextUv[0] = us[k];
              v[k].uv[1] = v[k].nextUv[1] = ws[k];
              v[k].blend = 0.0f;
              v[k].zero = 0.0f;
            }
          }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      },
      &gHandLoop, nullptr);
}

void BM_BatchedDraw(benchmark::State& state) {
  Scene& scene = TheScene();
  Run(
      state,
      [&] {
        ParticleRenderComponent::DrawBatch(scene.entries.data(), static_cast<int32_t>(scene.entries.size()),
                                           &scene.channels);
        benchmark::ClobberMemory();
      },
      nullptr, &gHandLoop);
}

BENCHMARK(BM_HandLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchedDraw)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
