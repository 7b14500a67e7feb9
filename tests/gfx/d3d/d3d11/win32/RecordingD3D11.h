// Forwarding wrappers of our own around Wine's ID3D11Device, its immediate
// context, the DXGI factory and the swap chains the factory makes: they
// record every call and answer chosen calls with chosen results while
// they forward the rest to Wine. Installed through the runtime's wrap
// seam. No Win32 header.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace orrery::test {

struct D3D11CallScript {
  // Each creation takes the next result from its queue instead of Wine's
  // (and is not forwarded; a failing one leaves a null object); an empty
  // queue forwards.
  std::deque<int32_t> createSwapChainResults;
  std::deque<int32_t> createRenderTargetViewResults;
  std::deque<int32_t> createBlendStateResults;
  std::deque<int32_t> createDepthStencilStateResults;
  std::deque<int32_t> createRasterizerStateResults;
  // When set, CheckMultisampleQualityLevels answers one quality level for
  // the counts whose bit is set in the mask and none for the others.
  bool scriptMultisample = false;
  uint32_t multisampleMask = 0;
  // Every call by name, some with their arguments:
  //  "OMSetBlendState(mask)", "OMSetDepthStencilState(reference)",
  //  "RSSetState(null|object)", "RSSetViewports(x,y,w,h,min,max)",
  //  "RSSetScissorRects(l,t,r,b)", "ClearRenderTargetView(r,g,b,a)",
  //  "ClearDepthStencilView(flags,depth,stencil)", "OMSetRenderTargets(n)",
  //  "OMSetRenderTargetsAndUnorderedAccessViews(n,depth,first,count,views)",
  //  "XXSetShader(null)" for the five stages, "CreateSwapChain(w,h,format,
  //  samples,usage,count,windowed,effect,flags)", "MakeWindowAssociation(flags)",
  //  "ResizeTarget(w,h,refresh)", "SetFullscreenState(0|1)",
  //  "ResizeBuffers(count,w,h,format,flags)", "Present(interval,flags)",
  //  "CreateRenderTargetView(format,dimension)", "CreateBlendState",
  //  "CreateDepthStencilState", "CreateRasterizerState", "Map(discard|
  //  no-overwrite|write)", "Draw(count,start)", "DrawInstanced(count,
  //  instances,start,first)", "IASetIndexBuffer(object|null,format,offset)",
  //  "IASetInputLayout(object|null)", "IASetVertexBuffers(slot,object|null,
  //  stride)", "CreateInputLayout(elements)".
  std::vector<std::string> calls;
  // The wrappers' own reference counts, and Wine's counts after each
  // wrapper's last release (-1 until then).
  int32_t deviceReferences = 0, contextReferences = 0, factoryReferences = 0, swapChainReferences = 0;
  int32_t deviceLeft = -1, contextLeft = -1, factoryLeft = -1, swapChainLeft = -1;
  // Swap chains made through the factory wrapper and not yet gone.
  int32_t liveSwapChains = 0;
  // The last swap chain made (the wrapper).
  void* swapChain = nullptr;
};

// Puts the wrappers around the next runtime initialisation's objects
// (through the runtime's wrap seam; the other seams are kept). Null
// removes the seam.
void RecordD3D11Calls(D3D11CallScript* script);

// The calls from the first one named `from` (or all), and only those whose
// name (before any argument list) is among `names`.
std::vector<std::string> D3D11CallsFrom(const std::vector<std::string>& calls, const std::string& from);
std::vector<std::string> D3D11CallsAmong(const std::vector<std::string>& calls, const std::vector<std::string>& names);

}  // namespace orrery::test
