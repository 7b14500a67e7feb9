// The plain Direct3D 11 peer of the device's mesh draws: the same program
// pair, mesh, constant buffer and blend states made once and drawn by
// hand. No Win32 header.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery::bench {

// A program container compiled by Wine's HLSL compiler (entry "main").
bool CompileD3D11Program(const char* text, const char* profile, std::vector<uint8_t>& container);

struct D3D11DrawPeer {
  void* vertexShader = nullptr;  // ID3D11VertexShader
  void* pixelShader = nullptr;   // ID3D11PixelShader
  void* layout = nullptr;        // ID3D11InputLayout
  void* vertices = nullptr;      // ID3D11Buffer
  void* indices = nullptr;
  void* constants = nullptr;     // 64 bytes, vertex slot 0
  void* blends[2] = {nullptr, nullptr};
};
// The mesh: `vertexCount` vertices of 16 bytes (position, colour) and
// `indexCount` 16-bit indices.
bool MakeD3D11DrawPeer(void* device, const std::vector<uint8_t>& vertexProgram,
                       const std::vector<uint8_t>& pixelProgram, const void* vertices, uint32_t vertexBytes,
                       const uint16_t* indices, uint32_t indexCount, D3D11DrawPeer& peer);
void ReleaseD3D11DrawPeer(D3D11DrawPeer& peer);
// `draws` draws: the world matrix (a new one per draw) by UpdateSubresource,
// the blend state alternating, DrawIndexed; the shaders, layout, buffers
// and the texture view bound once.
void PeerD3D11MeshDraws(void* context, const D3D11DrawPeer& peer, void* textureView, uint32_t indexCount,
                        int32_t draws);

// The peer of the device's dynamic geometry: a dynamic vertex buffer of
// 1,048,576 bytes, a ring of 1,015,808 bytes for 124-byte recorded
// vertices (position at 0, colour at 24) with its input layout, both
// written with D3D11_MAP_WRITE_NO_OVERWRITE behind the last write and
// D3D11_MAP_WRITE_DISCARD when full.
struct D3D11DynamicPeer {
  void* vertices = nullptr;  // ID3D11Buffer
  uint32_t offset = 0;
  void* ring = nullptr;
  uint32_t ringOffset = 0;
  void* recordedLayout = nullptr;  // ID3D11InputLayout
};
bool MakeD3D11DynamicPeer(void* device, const std::vector<uint8_t>& vertexProgram, D3D11DynamicPeer& peer);
void ReleaseD3D11DynamicPeer(D3D11DynamicPeer& peer);
// `chunks` strips of `vertexCount` 16-byte vertices each: map, copy,
// unmap, bind, Draw; the draw peer's program pair and layout bound once.
void PeerD3D11DynamicChunks(void* context, const D3D11DrawPeer& draws, D3D11DynamicPeer& peer, const void* vertices,
                            uint32_t vertexCount, int32_t chunks);
// `vertexCount` recorded vertices (124 bytes each) drawn as triangles:
// written one by one into memory, then mapped, copied, unmapped and drawn
// in batches of at most 8,190 (the ring holds 8,192).
void PeerD3D11RecordedVertices(void* context, const D3D11DrawPeer& draws, D3D11DynamicPeer& peer,
                               uint32_t vertexCount);

}  // namespace orrery::bench
