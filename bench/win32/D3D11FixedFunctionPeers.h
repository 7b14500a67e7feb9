// The plain Direct3D 11 peer of the device's fixed-function draws: the
// program pair the device generated for the draws' key, bound once with
// the mesh, the texture and two constant buffers of the pair's sizes made
// here; per draw the vertex buffer's bytes (the material of the draw, the
// world-dependent matrices) written by UpdateSubresource and DrawIndexed.
// No Win32 header.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery::bench {

struct D3D11FixedDrawPeer {
  void* vertices = nullptr;  // ID3D11Buffer
  void* indices = nullptr;
  void* constants[2] = {nullptr, nullptr};  // vertex slot 0, pixel slot 0
  uint32_t stride = 0;
  uint32_t constantBytes[2] = {0, 0};
};
bool MakeD3D11FixedDrawPeer(void* device, const void* vertices, uint32_t vertexBytes, uint32_t stride,
                            const uint16_t* indices, uint32_t indexCount, uint32_t vertexConstantBytes,
                            uint32_t pixelConstantBytes, D3D11FixedDrawPeer& peer);
void ReleaseD3D11FixedDrawPeer(D3D11FixedDrawPeer& peer);

// What the draws of the peer bind and write.
struct D3D11FixedDraws {
  void* vertexShader = nullptr;  // the device's ID3D11VertexShader of the key
  void* pixelShader = nullptr;
  void* inputLayout = nullptr;
  void* textureView = nullptr;
  void* sampler = nullptr;
  // The vertex buffer's bytes with each of the two materials, and the
  // pixel buffer's.
  std::vector<uint8_t> vertexImages[2];
  std::vector<uint8_t> pixelImage;
  int32_t modelViewProjectionOffset = -1;
  int32_t modelViewOffset = -1;
  float view[16];
  float projection[16];  // as the device's programs take it
  uint32_t indexCount = 0;
};
// `draws` draws, draw i with material i & 1 and world translation
// (0.0001 i, 0, 0): model-view and model-view-projection computed and
// written into the material's image, UpdateSubresource, DrawIndexed.
void PeerD3D11FixedDraws(void* context, const D3D11FixedDrawPeer& peer, D3D11FixedDraws& draws, int32_t count);

}  // namespace orrery::bench
