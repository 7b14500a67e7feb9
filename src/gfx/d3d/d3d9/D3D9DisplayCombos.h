// The adapter's usable pairings of display format, back-buffer format and
// window mode, and the presentation settings chosen from them.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/d3d/d3d9/D3D9AdapterAnswers.h"

namespace orrery {

struct D3D9DepthMultisampleConflict {
  d3d9::Format depthFormat = 0;
  uint32_t multiSampleType = 0;
};

struct D3D9DisplayCombo {
  d3d9::Format adapterFormat = 0;
  d3d9::Format backBufferFormat = 0;
  uint8_t windowed = 0;
  uint32_t presentIntervals = 0;
  std::vector<d3d9::Format> depthFormats;
  std::vector<uint32_t> multiSampleTypes;
  std::vector<uint32_t> multiSampleQualities;
  std::vector<D3D9DepthMultisampleConflict> depthMultiSampleConflicts;
};

// Vertex processing the adapter offers.
inline constexpr int32_t kD3D9VertexProcessingSoftware = 8;
inline constexpr int32_t kD3D9VertexProcessingHardware = 14;
inline constexpr int32_t kD3D9VertexProcessingPureHardware = 15;

struct D3D9DisplayComboList {
  std::vector<D3D9DisplayCombo> combos;
  int32_t vertexProcessingKind = kD3D9VertexProcessingSoftware;
  d3d9::Format preferredAdapterFormat = d3d9::kFormatX8R8G8B8;
};

// Fills the list from the adapter's answers; false when no combination is
// usable (or the caps cannot be read).
bool EnumerateD3D9DisplayCombos(D3D9DisplayComboList& list, D3D9AdapterAnswers& adapter, uint32_t adapterOrdinal,
                                uint32_t deviceType);

// The present parameters that the choice fills (the members of
// D3DPRESENT_PARAMETERS it decides).
struct D3D9PresentChoice {
  d3d9::Format backBufferFormat = 0;
  d3d9::Format depthFormat = 0;
  uint32_t presentationInterval = 0;
  uint32_t multiSampleType = 0;
  uint32_t multiSampleQuality = 0;
};

// The anti-aliasing limiter the choice asks (the textures' own, by default).
using D3D9AntiAliasingLimiter = int32_t (*)(int32_t width, int32_t height, int32_t backBufferBytes,
                                             int32_t desktopBytes, int32_t depthBytes, int32_t requestedSamples);

void ChooseD3D9PresentSettings(const D3D9DisplayComboList& list, int32_t width, int32_t height,
                               d3d9::Format desktopFormat, bool windowed, int32_t vSyncCount, int32_t antiAliasing,
                               D3D9PresentChoice& choice, D3D9AntiAliasingLimiter limiter = nullptr);

}  // namespace orrery
