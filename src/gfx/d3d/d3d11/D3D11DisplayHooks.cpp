/*
 * Keeps the calls and the quality hook in two file-local variables that start empty, so callers
 * must test the stored pointers; setting replaces the earlier value.
 */
#include "gfx/d3d/d3d11/D3D11DisplayHooks.h"

namespace orrery {

namespace {
D3D11SwapChainCalls gCalls;
int32_t (*gQualityAntiAliasing)() = nullptr;
}  // namespace

void SetD3D11SwapChainCalls(const D3D11SwapChainCalls& calls) { gCalls = calls; }
const D3D11SwapChainCalls& GetD3D11SwapChainCalls() { return gCalls; }

void SetD3D11QualityAntiAliasingHook(int32_t (*hook)()) { gQualityAntiAliasing = hook; }
int32_t GetD3D11QualityAntiAliasing() { return gQualityAntiAliasing != nullptr ? gQualityAntiAliasing() : 0; }

}  // namespace orrery
