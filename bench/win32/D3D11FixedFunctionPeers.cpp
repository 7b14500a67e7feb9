/*
 * Draws an indexed mesh with programs, layout, texture and sampler supplied by the caller, while
 * the peer owns only the mesh and constant buffers. Before each draw the matrices are recomputed
 * on the CPU and patched into one of two prepared byte images, which is then uploaded whole. The
 * images therefore change during a run and keep the last matrices written. Their sizes must match
 * the constant buffer sizes given when the peer was made.
 */
#include "win32/D3D11FixedFunctionPeers.h"

#include <cstring>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery::bench {

namespace {

// out = a b (column-major 4 x 4).
void Multiply(const float a[16], const float b[16], float out[16]) {
  // The output must not overlap either input, because later sums still read elements that earlier
  // ones would have overwritten.
  for (int column = 0; column < 4; ++column)
    for (int row = 0; row < 4; ++row) {
      float sum = 0.0f;
      // Column-major storage puts row r of column c at index c * 4 + r, so this walks along a row
      // of a and down a column of b.
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
      out[column * 4 + row] = sum;
    }
}

// Null data leaves the contents undefined until the first update, which is how the constant
// buffers start.
ID3D11Buffer* MakeBuffer(ID3D11Device* device, UINT bytes, UINT bind, const void* data) {
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = bytes;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind;
  D3D11_SUBRESOURCE_DATA initial = {data, 0, 0};
  ID3D11Buffer* buffer = nullptr;
  if (FAILED(device->CreateBuffer(&desc, data != nullptr ? &initial : nullptr, &buffer))) return nullptr;
  return buffer;
}

}  // namespace

// The vertex constants are required, but the pixel constants are optional: a size of 0 leaves that
// handle null and still succeeds. On a false return, buffers already made stay in the peer for the
// release function.
bool MakeD3D11FixedDrawPeer(void* deviceObject, const void* vertices, uint32_t vertexBytes, uint32_t stride,
                            const uint16_t* indices, uint32_t indexCount, uint32_t vertexConstantBytes,
                            uint32_t pixelConstantBytes, D3D11FixedDrawPeer& peer) {
  auto* device = static_cast<ID3D11Device*>(deviceObject);
  if (device == nullptr) return false;
  peer.stride = stride;
  peer.vertices = MakeBuffer(device, vertexBytes, D3D11_BIND_VERTEX_BUFFER, vertices);
  // The index buffer's width rounded up to four bytes.
  std::vector<uint16_t> padded(indices, indices + indexCount);
  // Three indices take 6 bytes, so a zero index is added to make 8. It is not drawn as long as the
  // draw's index count is the real one.
  if ((padded.size() & 1) != 0) padded.push_back(0);
  peer.indices = MakeBuffer(device, static_cast<UINT>(padded.size() * 2), D3D11_BIND_INDEX_BUFFER, padded.data());
  peer.constantBytes[0] = vertexConstantBytes;
  peer.constantBytes[1] = pixelConstantBytes;
  for (int i = 0; i < 2; ++i)
    peer.constants[i] = peer.constantBytes[i] != 0
                            ? MakeBuffer(device, peer.constantBytes[i], D3D11_BIND_CONSTANT_BUFFER, nullptr)
                            : nullptr;
  return peer.vertices != nullptr && peer.indices != nullptr && peer.constants[0] != nullptr;
}

// Only the handles are cleared; the stride and constant sizes keep their values until the peer is
// made again.
void ReleaseD3D11FixedDrawPeer(D3D11FixedDrawPeer& peer) {
  for (void** object : {&peer.vertices, &peer.indices, &peer.constants[0], &peer.constants[1]}) {
    if (*object != nullptr) static_cast<IUnknown*>(*object)->Release();
    *object = nullptr;
  }
}

void PeerD3D11FixedDraws(void* contextObject, const D3D11FixedDrawPeer& peer, D3D11FixedDraws& draws,
                         int32_t count) {
  auto* context = static_cast<ID3D11DeviceContext*>(contextObject);
  context->VSSetShader(static_cast<ID3D11VertexShader*>(draws.vertexShader), nullptr, 0);
  context->PSSetShader(static_cast<ID3D11PixelShader*>(draws.pixelShader), nullptr, 0);
  context->IASetInputLayout(static_cast<ID3D11InputLayout*>(draws.inputLayout));
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  auto* vertexBuffer = static_cast<ID3D11Buffer*>(peer.vertices);
  const UINT stride = peer.stride, offset = 0;
  context->IASetVertexBuffers(0, 1, &vertexBuffer, &stride, &offset);
  context->IASetIndexBuffer(static_cast<ID3D11Buffer*>(peer.indices), DXGI_FORMAT_R16_UINT, 0);
  auto* view = static_cast<ID3D11ShaderResourceView*>(draws.textureView);
  auto* sampler = static_cast<ID3D11SamplerState*>(draws.sampler);
  context->PSSetShaderResources(0, 1, &view);
  context->PSSetSamplers(0, 1, &sampler);
  auto* vertexConstants = static_cast<ID3D11Buffer*>(peer.constants[0]);
  auto* pixelConstants = static_cast<ID3D11Buffer*>(peer.constants[1]);
  context->VSSetConstantBuffers(0, 1, &vertexConstants);
  // The pixel constants don't vary between draws, so one upload before the loop is enough. With no
  // box given, the whole buffer is written, so the pixel image must hold at least that many bytes.
  if (pixelConstants != nullptr) {
    context->UpdateSubresource(pixelConstants, 0, nullptr, draws.pixelImage.data(), 0, 0);
    context->PSSetConstantBuffers(0, 1, &pixelConstants);
  }
  float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float modelView[16], modelViewProjection[16];
  for (int32_t i = 0; i < count; ++i) {
    world[12] = 0.0001f * static_cast<float>(i);
    // The view is applied to the world matrix first and the projection to that result, so the
    // model-view product is there for programs that want it separately.
    Multiply(draws.view, world, modelView);
    Multiply(draws.projection, modelView, modelViewProjection);
    std::vector<uint8_t>& image = draws.vertexImages[i & 1];
    // A negative offset means the program has no such matrix, and the image is left alone there.
    // Otherwise the offset plus 64 bytes must lie inside the image.
    if (draws.modelViewProjectionOffset >= 0)
      std::memcpy(image.data() + draws.modelViewProjectionOffset, modelViewProjection, 64);
    if (draws.modelViewOffset >= 0) std::memcpy(image.data() + draws.modelViewOffset, modelView, 64);
    // The row pitch is 0 because it has no meaning for a buffer. The copy is taken during the
    // call, so the image can be patched again for a later draw.
    context->UpdateSubresource(vertexConstants, 0, nullptr, image.data(), 0, 0);
    context->DrawIndexed(draws.indexCount, 0, 0);
  }
}

}  // namespace orrery::bench
