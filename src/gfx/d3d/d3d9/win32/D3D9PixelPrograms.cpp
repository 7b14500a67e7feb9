// The fixed-function pixel programs of the Direct3D 9 device (the setup
// without stages; see D3D9PixelPrograms.h).
#include "gfx/d3d/d3d9/win32/D3D9PixelPrograms.h"

#include <new>

#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery {

namespace {

IDirect3DDevice9* Device() { return static_cast<IDirect3DDevice9*>(GetD3D9DeviceState().device); }

// The order of a stage entry's words and the stage states they go to.
constexpr D3DTEXTURESTAGESTATETYPE kStageStates[8] = {
    D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_COLORARG0,
    D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2, D3DTSS_ALPHAARG0,
};

}  // namespace

D3D9FixedFunctionPixelProgram* MakeD3D9FixedFunctionPixelProgram(int32_t stageCount, bool useVertexColour,
                                                                 bool* needsTextures) {
  if (needsTextures != nullptr) *needsTextures = stageCount != 0;
  if (stageCount != 0) return nullptr;
  auto* program = new (std::nothrow) D3D9FixedFunctionPixelProgram;
  if (program == nullptr) return nullptr;
  // The primary colour: the vertex colour (lit or given) or the texture
  // factor, for colour and alpha alike.
  const uint32_t source = useVertexColour ? D3DTA_DIFFUSE : D3DTA_TFACTOR;
  const uint32_t entry[8] = {D3DTOP_SELECTARG1, source, source, D3DTA_CURRENT,
                             D3DTOP_SELECTARG1, source, source, D3DTA_CURRENT};
  for (int i = 0; i < 8; ++i) program->stages[0][i] = entry[i];
  program->stages[1][0] = D3DTOP_DISABLE;
  program->stages[1][4] = D3DTOP_DISABLE;
  program->stageCount = 0;
  program->stagesUsed = 1;
  return program;
}

void ApplyD3D9FixedFunctionPixelProgram(const D3D9FixedFunctionPixelProgram& program) {
  IDirect3DDevice9* device = Device();
  if (device == nullptr) return;
  const int32_t used = program.stagesUsed < 0 ? 0 : program.stagesUsed > 7 ? 7 : program.stagesUsed;
  for (int32_t stage = 0; stage < used; ++stage) {
    for (int i = 0; i < 8; ++i)
      device->SetTextureStageState(static_cast<DWORD>(stage), kStageStates[i], program.stages[stage][i]);
  }
  device->SetTextureStageState(static_cast<DWORD>(used), D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetTextureStageState(static_cast<DWORD>(used), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// --- The device's operations ---

TextureCombinerHandle D3D9RenderDevice::CreateTextureCombiners(TextureCombinerHandle* outHandle, int32_t stageCount,
                                                               const TextureCombinerStage*,
                                                               const MaterialPropertySheet*, bool useVertexColour,
                                                               bool) {
  bool needsTextures = false;
  D3D9FixedFunctionPixelProgram* program =
      MakeD3D9FixedFunctionPixelProgram(stageCount, useVertexColour, &needsTextures);
  // Stages read textures, which this device does not have yet.
  if (needsTextures) ReportPending(D3D9PendingGroup::kTextureCombiners);
  const auto handle = reinterpret_cast<TextureCombinerHandle>(program);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

void D3D9RenderDevice::DestroyTextureCombiners(TextureCombinerHandle* combiners) {
  if (combiners == nullptr) return;
  delete reinterpret_cast<D3D9FixedFunctionPixelProgram*>(*combiners);
  *combiners = nullptr;
}

void D3D9RenderDevice::ApplyTextureCombiners(TextureCombinerHandle combiners, const MaterialPropertySheet*) {
  if (combiners == nullptr || lost_) return;
  ApplyD3D9FixedFunctionPixelProgram(*reinterpret_cast<const D3D9FixedFunctionPixelProgram*>(combiners));
}

void D3D9RenderDevice::ApplyResolvedTextureCombiners(TextureCombinerHandle combiners, const DeviceTextureRecord*,
                                                     const CombinerExtraValue*) {
  ApplyTextureCombiners(combiners, nullptr);
}

// The stage forms need stages, which need textures.
bool D3D9RenderDevice::IsCombinerStageSupported(int32_t) {
  ReportPending(D3D9PendingGroup::kTextureCombiners);
  return false;
}

}  // namespace orrery
