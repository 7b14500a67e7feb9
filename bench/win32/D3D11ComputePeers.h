// The plain Direct3D 11 peer of the device's compute dispatches: the same
// kernel, a dynamic constant buffer and a structured buffer with its
// random-write view made once, and each dispatch made by hand. No Win32
// header.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery::bench {

struct D3D11ComputePeer {
  void* shader = nullptr;     // ID3D11ComputeShader
  void* constants = nullptr;  // ID3D11Buffer, 16 bytes, dynamic
  void* buffer = nullptr;     // ID3D11Buffer, structured
  void* writeView = nullptr;  // ID3D11UnorderedAccessView
};
bool MakeD3D11ComputePeer(void* device, const std::vector<uint8_t>& kernel, int32_t elements,
                          D3D11ComputePeer& peer);
void ReleaseD3D11ComputePeer(D3D11ComputePeer& peer);
// `dispatches` dispatches of one group: Map with D3D11_MAP_WRITE_DISCARD of
// the 16 constant bytes (the dispatch's index first), CSSetConstantBuffers,
// CSSetUnorderedAccessViews, CSSetShader, Dispatch, and the eight
// random-write slots emptied again as the device leaves them.
void PeerD3D11Dispatches(void* context, const D3D11ComputePeer& peer, int32_t dispatches);

}  // namespace orrery::bench
