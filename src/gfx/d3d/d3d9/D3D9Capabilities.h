// What the Direct3D 9 device writes into the shared capability record, from
// the adapter's answers: plain rules over plain records.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d9/D3D9AdapterAnswers.h"

namespace orrery {

struct GraphicsCapabilities;

// The shell's video-memory query (QueryVideoMemoryMegabytes for the
// adapter's monitor), installed by the shell; the device layer never calls
// the shell itself. Without one the device assumes the amount below and
// says so.
using D3D9VideoMemoryQuery = int32_t (*)(const void* monitor);
void SetD3D9VideoMemoryQuery(D3D9VideoMemoryQuery query);
D3D9VideoMemoryQuery GetD3D9VideoMemoryQuery();
inline constexpr int32_t kD3D9VideoMemoryWithoutQueryMB = 64;

// The Direct3D 9 format of each program texture format 0..13 (0: none) and
// of each render-texture format 0..19 (0: none).
d3d9::Format D3D9TextureFormatFor(int32_t textureFormat);
d3d9::Format D3D9RenderTextureFormatFor(int32_t renderTextureFormat);

struct D3D9CapsQuery {
  D3D9AdapterAnswers* adapter = nullptr;
  uint32_t adapterOrdinal = 0;
  uint32_t deviceType = d3d9::kDeviceTypeHal;
  // The combination list's preferred adapter format: every format check
  // is made against it.
  d3d9::Format adapterFormat = d3d9::kFormatX8R8G8B8;
  // The adapter's monitor, handed to the video-memory query.
  const void* monitor = nullptr;
};

// Fills the record; the caps read are handed back (the runtime keeps them).
// False only when the adapter gives no caps or identity.
bool FillD3D9GraphicsCaps(GraphicsCapabilities& caps, const D3D9CapsQuery& query, D3D9AdapterCaps* capsRead = nullptr);

// The shader level the ladder gives for a set of caps (pixel shader 2.0 as
// the record has it after the vendor corrections).
int32_t D3D9ShaderLevel(const D3D9AdapterCaps& caps, bool hasPixelShader20);

}  // namespace orrery
