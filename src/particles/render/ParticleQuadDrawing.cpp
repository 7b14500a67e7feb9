/*
 * Turns a range of particles into quads and either leaves them in a caller's chunk or draws them
 * through the dynamic vertex buffer. A pass of the loop maps a chunk, has WriteQuads fill it,
 * releases it with the vertex count really written, then draws it under an identity view matrix
 * and puts the saved one back.
 */
#include "particles/render/ParticleQuadDrawing.h"

#include <algorithm>
#include <cstring>

#include "mesh/MeshRendererComponent.h"
#include "particles/ParticleBuffer.h"
#include "particles/render/ParticleRenderValues.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

uint32_t WriteAndDrawQuads(const ParticleDrawSetup& setup, const Matrix4x4& viewWorld, const Matrix4x4& inverseView,
                           const ParticleBuffer& buffer, const ParticleRenderValues& values, uint32_t first,
                           uint32_t end, const PassChannelSet* channels, ParticleVertex* destination) {
  if (setup.renderMode < kRenderBillboard || setup.renderMode > kRenderVertical || first >= end) return 0;
  if (destination != nullptr)
    return WriteQuads(setup, viewWorld, inverseView, buffer, values, first, end, destination);
  RenderDevice* device = GetRenderDevice();
  const VertexBatchLayout* context = DrawContextOf(channels);
  if (device == nullptr || context == nullptr) return 0;
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  if (dynamic == nullptr) return 0;
  // A copy is taken rather than the pointer kept, because the device's view is replaced during the
  // loop and must be restored after each draw.
  float savedView[16];
  std::memcpy(savedView, device->GetViewMatrix(), sizeof(savedView));
  const Matrix4x4 identity = Matrix4x4::Identity();
  uint32_t written = 0;
  for (uint32_t at = first; at < end;) {
    // 12000 particles go out in chunks of 5333, 5333 and 1334.
    const uint32_t n = std::min(end - at, kMaxParticlesPerChunk);
    void* vertices = nullptr;
    if (!dynamic->GetChunk(kParticleVertexChannels, static_cast<int32_t>(4 * n), 0, kDynamicQuads, &vertices,
                           nullptr))
      break;
    // WriteQuads reports either n or 0, never a part of the range.
    const uint32_t done =
        WriteQuads(setup, viewWorld, inverseView, buffer, values, at, at + n, static_cast<ParticleVertex*>(vertices));
    dynamic->ReleaseChunk(static_cast<int32_t>(4 * done), 0);
    // The corners are in view space: they go straight to the projection.
    device->SetViewMatrix(identity.m);
    dynamic->DrawChunk(*context);
    device->SetViewMatrix(savedView);
    written += done;
    at += n;
  }
  return written;
}

}  // namespace orrery
