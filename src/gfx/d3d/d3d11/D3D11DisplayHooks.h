// The calls between the display manager and the Direct3D 11 device: the
// swap chain's set-up for a resolution and its buffers' resize for a new
// client size (installed by the device's registration in Winelib
// programs, absent elsewhere), and the quality level's anti-aliasing that
// a sample count of -1 asks for (installed by the shell, which keeps the
// quality levels).
#pragma once

#include <cstdint>

namespace orrery {

struct D3D11SwapChainCalls {
  // Window (a Win32 window), size, refresh rate, full screen, present
  // interval, sample count (-1: the quality level's), the four outs
  // (colour, front and depth bytes, samples). False when the swap chain or
  // its back-buffer views could not be made.
  bool (*setUpSwapChain)(void* window, int32_t width, int32_t height, int32_t refreshRate, bool fullScreen,
                         int32_t presentInterval, int32_t sampleCount, int32_t outs[4]) = nullptr;
  void (*resizeSwapChainBuffers)(int32_t width, int32_t height) = nullptr;
};
void SetD3D11SwapChainCalls(const D3D11SwapChainCalls& calls);
const D3D11SwapChainCalls& GetD3D11SwapChainCalls();

// The anti-aliasing of the current quality level (0 without the hook).
void SetD3D11QualityAntiAliasingHook(int32_t (*hook)());
int32_t GetD3D11QualityAntiAliasing();

}  // namespace orrery
