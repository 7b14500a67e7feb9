/*
 * Draws indexed meshes and streamed vertices through plain Direct3D 11. One peer owns the
 * programs, the static mesh, the constants and two blend states; a second owns two dynamic vertex
 * buffers and an extra input layout. Streamed draws need both, since they borrow the first peer's
 * programs and constant buffer. Write offsets live in the dynamic peer and carry over from call to
 * call, so successive calls continue through the same buffers. Render targets and viewports stay
 * as the caller set them.
 */
#include "win32/D3D11DrawPeers.h"

#include <cstring>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>
#include <d3dcompiler.h>

namespace orrery::bench {

namespace {

// Works on any COM object through IUnknown and nulls the caller's handle, so a second release of
// the same peer does nothing.
void Release(void*& object) {
  if (object != nullptr) static_cast<IUnknown*>(object)->Release();
  object = nullptr;
}

// Null data makes an uninitialised buffer, as used for constants that are filled before each draw.
// The caller owns the result, which is null on failure.
ID3D11Buffer* Buffer(ID3D11Device* device, uint32_t bytes, UINT bind, const void* data) {
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = bytes;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind;
  D3D11_SUBRESOURCE_DATA initial = {data, 0, 0};
  ID3D11Buffer* buffer = nullptr;
  return SUCCEEDED(device->CreateBuffer(&desc, data != nullptr ? &initial : nullptr, &buffer)) ? buffer : nullptr;
}

}  // namespace

// The container is replaced only on success; on failure it keeps its earlier contents.
bool CompileD3D11Program(const char* text, const char* profile, std::vector<uint8_t>& container) {
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  const HRESULT result = D3DCompile(text, std::strlen(text), nullptr, nullptr, nullptr, "main", profile, 0, 0, &code,
                                    &errors);
  // The compiler can return messages even when it succeeds, so this blob is released before the
  // result is looked at.
  if (errors != nullptr) errors->Release();
  if (FAILED(result) || code == nullptr) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(code->GetBufferPointer());
  container.assign(bytes, bytes + code->GetBufferSize());
  code->Release();
  return true;
}

// Creation results aren't tested one by one; the null checks at the end decide. A false return can
// leave some handles set, which the release function frees. The peer should come in empty, since
// its fields are overwritten.
bool MakeD3D11DrawPeer(void* device_, const std::vector<uint8_t>& vertexProgram,
                       const std::vector<uint8_t>& pixelProgram, const void* vertices, uint32_t vertexBytes,
                       const uint16_t* indices, uint32_t indexCount, D3D11DrawPeer& peer) {
  ID3D11Device* device = static_cast<ID3D11Device*>(device_);
  if (device == nullptr) return false;
  device->CreateVertexShader(vertexProgram.data(), vertexProgram.size(), nullptr,
                             reinterpret_cast<ID3D11VertexShader**>(&peer.vertexShader));
  device->CreatePixelShader(pixelProgram.data(), pixelProgram.size(), nullptr,
                            reinterpret_cast<ID3D11PixelShader**>(&peer.pixelShader));
  // Three floats fill bytes 0 to 11 and the packed colour bytes 12 to 15, giving the 16-byte
  // stride that the draws bind.
  const D3D11_INPUT_ELEMENT_DESC elements[2] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  // The vertex program is passed again because Direct3D checks the layout against its input
  // signature.
  device->CreateInputLayout(elements, 2, vertexProgram.data(), vertexProgram.size(),
                            reinterpret_cast<ID3D11InputLayout**>(&peer.layout));
  peer.vertices = Buffer(device, vertexBytes, D3D11_BIND_VERTEX_BUFFER, vertices);
  peer.indices = Buffer(device, 2 * indexCount, D3D11_BIND_INDEX_BUFFER, indices);
  peer.constants = Buffer(device, 64, D3D11_BIND_CONSTANT_BUFFER, nullptr);
  // State 0 overwrites the target and state 1 blends by source alpha. In both, the alpha channel
  // simply takes the source value.
  for (int32_t i = 0; i < 2; ++i) {
    D3D11_BLEND_DESC desc = {};
    desc.RenderTarget[0].BlendEnable = i == 1;
    desc.RenderTarget[0].SrcBlend = i == 1 ? D3D11_BLEND_SRC_ALPHA : D3D11_BLEND_ONE;
    desc.RenderTarget[0].DestBlend = i == 1 ? D3D11_BLEND_INV_SRC_ALPHA : D3D11_BLEND_ZERO;
    desc.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
    desc.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
    desc.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_ZERO;
    desc.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
    desc.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
    device->CreateBlendState(&desc, reinterpret_cast<ID3D11BlendState**>(&peer.blends[i]));
  }
  return peer.vertexShader && peer.pixelShader && peer.layout && peer.vertices && peer.indices && peer.constants &&
         peer.blends[0] && peer.blends[1];
}

void ReleaseD3D11DrawPeer(D3D11DrawPeer& peer) {
  Release(peer.vertexShader);
  Release(peer.pixelShader);
  Release(peer.layout);
  Release(peer.vertices);
  Release(peer.indices);
  Release(peer.constants);
  Release(peer.blends[0]);
  Release(peer.blends[1]);
}

// Only the constants and the blend state change inside the loop, so its cost is mostly that of
// updates and draws. The index count must not exceed what the peer's index buffer was made with.
void PeerD3D11MeshDraws(void* context_, const D3D11DrawPeer& peer, void* textureView, uint32_t indexCount,
                        int32_t draws) {
  ID3D11DeviceContext* context = static_cast<ID3D11DeviceContext*>(context_);
  context->VSSetShader(static_cast<ID3D11VertexShader*>(peer.vertexShader), nullptr, 0);
  context->PSSetShader(static_cast<ID3D11PixelShader*>(peer.pixelShader), nullptr, 0);
  context->IASetInputLayout(static_cast<ID3D11InputLayout*>(peer.layout));
  ID3D11Buffer* vertices = static_cast<ID3D11Buffer*>(peer.vertices);
  const UINT stride = 16, offset = 0;
  context->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
  context->IASetIndexBuffer(static_cast<ID3D11Buffer*>(peer.indices), DXGI_FORMAT_R16_UINT, 0);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  ID3D11Buffer* constants = static_cast<ID3D11Buffer*>(peer.constants);
  context->VSSetConstantBuffers(0, 1, &constants);
  ID3D11ShaderResourceView* view = static_cast<ID3D11ShaderResourceView*>(textureView);
  context->PSSetShaderResources(0, 1, &view);
  float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int32_t i = 0; i < draws; ++i) {
    // Element 12 is the x translation of a column-major matrix: draw 0 sits at 0 and draw 50 at
    // 0.005.
    world[12] = 0.0001f * static_cast<float>(i);
    context->UpdateSubresource(constants, 0, nullptr, world, 64, 0);
    // Even draws take the opaque state and odd draws the alpha-blended one.
    context->OMSetBlendState(static_cast<ID3D11BlendState*>(peer.blends[i & 1]), nullptr, 0xffffffff);
    context->DrawIndexed(indexCount, 0, 0);
  }
}

namespace {

// Dynamic usage with CPU write access is what allows the buffer to be mapped with discard or
// no-overwrite.
ID3D11Buffer* DynamicBuffer(ID3D11Device* device, uint32_t bytes) {
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = bytes;
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  ID3D11Buffer* buffer = nullptr;
  return SUCCEEDED(device->CreateBuffer(&desc, nullptr, &buffer)) ? buffer : nullptr;
}

// Room for `bytes` at the ring's offset rounded to the stride (discard
// from 0 when they no longer fit); the first vertex's index comes back.
uint8_t* MapRing(ID3D11DeviceContext* context, void* buffer, uint32_t capacity, uint32_t& offset, uint32_t bytes,
                 uint32_t stride, uint32_t& first) {
  // Rounding up to a whole vertex lets the position be given as a vertex index. With offset 100
  // and stride 16, the write starts at byte 112 and the first vertex is 7.
  uint32_t at = (offset + stride - 1) / stride * stride;
  D3D11_MAP kind = D3D11_MAP_WRITE_NO_OVERWRITE;
  // No-overwrite promises that bytes the GPU may still read are left alone, which holds because
  // writes only move forward. Going back to 0 would break that promise, so it takes a discard
  // instead. One write must be no larger than the capacity.
  if (at + bytes > capacity) {
    at = 0;
    kind = D3D11_MAP_WRITE_DISCARD;
  }
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (FAILED(context->Map(static_cast<ID3D11Buffer*>(buffer), 0, kind, 0, &mapped))) return nullptr;
  // The offset moves only after a successful map, so a failed one leaves the ring position as it
  // was.
  offset = at + bytes;
  first = at / stride;
  return static_cast<uint8_t*>(mapped.pData) + at;
}

// The layout is a separate argument because the same programs are fed both 16-byte and 124-byte
// vertices.
void BindPrograms(ID3D11DeviceContext* context, const D3D11DrawPeer& draws, void* layout) {
  context->VSSetShader(static_cast<ID3D11VertexShader*>(draws.vertexShader), nullptr, 0);
  context->PSSetShader(static_cast<ID3D11PixelShader*>(draws.pixelShader), nullptr, 0);
  context->IASetInputLayout(static_cast<ID3D11InputLayout*>(layout));
  ID3D11Buffer* constants = static_cast<ID3D11Buffer*>(draws.constants);
  context->VSSetConstantBuffers(0, 1, &constants);
}

}  // namespace

// The vertex program must be the one later drawn with, or one with a matching input signature,
// since the recorded layout is built against it. As with the draw peer, a false return can leave
// some handles to release.
bool MakeD3D11DynamicPeer(void* device_, const std::vector<uint8_t>& vertexProgram, D3D11DynamicPeer& peer) {
  ID3D11Device* device = static_cast<ID3D11Device*>(device_);
  if (device == nullptr) return false;
  peer.vertices = DynamicBuffer(device, 1048576);
  peer.ring = DynamicBuffer(device, 1015808);
  // Colour starts at byte 24 because a three-float normal lies between it and the position; the
  // programs never receive that normal.
  const D3D11_INPUT_ELEMENT_DESC elements[2] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  device->CreateInputLayout(elements, 2, vertexProgram.data(), vertexProgram.size(),
                            reinterpret_cast<ID3D11InputLayout**>(&peer.recordedLayout));
  return peer.vertices && peer.ring && peer.recordedLayout;
}

void ReleaseD3D11DynamicPeer(D3D11DynamicPeer& peer) {
  Release(peer.vertices);
  Release(peer.ring);
  Release(peer.recordedLayout);
}

// All chunks copy the same source vertices, each to a new place in the buffer. At 16 bytes a
// vertex, a chunk can hold at most 65,536 vertices. A failed map ends the run early.
void PeerD3D11DynamicChunks(void* context_, const D3D11DrawPeer& draws, D3D11DynamicPeer& peer, const void* vertices,
                            uint32_t vertexCount, int32_t chunks) {
  ID3D11DeviceContext* context = static_cast<ID3D11DeviceContext*>(context_);
  BindPrograms(context, draws, draws.layout);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  const uint32_t bytes = vertexCount * 16;
  for (int32_t chunk = 0; chunk < chunks; ++chunk) {
    uint32_t first = 0;
    uint8_t* target = MapRing(context, peer.vertices, 1048576, peer.offset, bytes, 16, first);
    if (target == nullptr) return;
    std::memcpy(target, vertices, bytes);
    context->Unmap(static_cast<ID3D11Buffer*>(peer.vertices), 0);
    ID3D11Buffer* buffer = static_cast<ID3D11Buffer*>(peer.vertices);
    const UINT stride = 16, offset = 0;
    // The buffer is bound from byte 0 and the chunk is picked by its first vertex, so the binding
    // is the same for each chunk.
    context->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    context->Draw(vertexCount, first);
  }
}

// Building the vertices in memory first keeps the per-vertex work apart from the mapped copy. The
// ring position persists in the peer, so a later call goes on behind this one's last batch.
void PeerD3D11RecordedVertices(void* context_, const D3D11DrawPeer& draws, D3D11DynamicPeer& peer,
                               uint32_t vertexCount) {
  ID3D11DeviceContext* context = static_cast<ID3D11DeviceContext*>(context_);
  struct Recorded {
    float position[3];
    float normal[3];
    uint8_t colour[4];
    float texCoords[24];
  };
  // Position, normal, colour and 24 texture floats take 12 + 12 + 4 + 96 bytes. The ring stride
  // and the input layout rely on this exact packing.
  static_assert(sizeof(Recorded) == 124, "the recorded vertex");
  std::vector<Recorded> recorded;
  recorded.reserve(vertexCount);
  Recorded current = {};
  for (uint32_t i = 0; i < vertexCount; ++i) {
    // The cast keeps the low byte, so the red value runs from 0 to 255 and starts again at vertex
    // 256.
    current.colour[0] = static_cast<uint8_t>(i);
    current.colour[3] = 255;
    current.position[0] = 0.001f * static_cast<float>(i % 3);
    current.position[1] = 0.001f * static_cast<float>(i % 2);
    current.position[2] = 0.5f;
    recorded.push_back(current);
  }
  BindPrograms(context, draws, peer.recordedLayout);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // The ring holds 8,192 vertices: batches of at most 8,190 (whole
  // triangles).
  ID3D11Buffer* buffer = static_cast<ID3D11Buffer*>(peer.ring);
  const UINT stride = 124, offset = 0;
  // 8,190 is divisible by 3, so no triangle is split between batches: 10,000 vertices go out as
  // 8,190 and then 1,810. After a full batch from offset 0, another full one no longer fits and
  // discards the ring.
  for (uint32_t done = 0; done < vertexCount; done += 8190) {
    const uint32_t batch = vertexCount - done < 8190 ? vertexCount - done : 8190;
    uint32_t first = 0;
    uint8_t* target = MapRing(context, peer.ring, 1015808, peer.ringOffset, batch * 124, 124, first);
    if (target == nullptr) return;
    std::memcpy(target, recorded.data() + done, batch * 124);
    context->Unmap(buffer, 0);
    context->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    context->Draw(batch, first);
  }
}

}  // namespace orrery::bench
