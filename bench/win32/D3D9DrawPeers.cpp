/*
 * Makes a hidden window and a set of Direct3D 9 buffers, then issues draws, state changes, texture
 * binds and target switches straight on the caller's device. MakePeerBuffers fills a PeerBuffers
 * that the mesh and chunk loops read; PeerChunks also keeps its write position there between
 * calls. Those loops open and close their own scene, so the caller must not hold one open around
 * them. The device's states stay as the last iteration left them, so each loop sets what it
 * depends on or inherits it from earlier calls. ReleasePeerBuffers ends the buffers' life.
 */
#include "win32/D3D9DrawPeers.h"

#include <cstring>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery::bench {

namespace {

IDirect3DDevice9* AsDevice(void* device) { return static_cast<IDirect3DDevice9*>(device); }
// Both the size the dynamic buffer is created with and the limit PeerChunks wraps at, so the two
// stay equal.
constexpr UINT kDynamicBytes = 1024 * 1024;

LRESULT CALLBACK PeerWindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

// The size asked for is that of the client area. The style lacks WS_VISIBLE, so the window stays
// hidden; null comes back when Windows refuses to create it.
void* CreatePeerWindow(int32_t width, int32_t height) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = &PeerWindowProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"OrreryBenchWindow";
  // The result is not looked at: a second call fails because the class already exists, and
  // CreateWindowW then finds the earlier registration by name.
  RegisterClassW(&windowClass);
  RECT rect = {0, 0, width, height};
  // Grows the rectangle by borders and caption. Left and top go negative, which is why the
  // window's size is taken as right - left and bottom - top.
  AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
  return CreateWindowW(L"OrreryBenchWindow", L"bench", WS_OVERLAPPEDWINDOW, 0, 0, rect.right - rect.left,
                       rect.bottom - rect.top, nullptr, nullptr, windowClass.hInstance, nullptr);
}

void DestroyPeerWindow(void* window) {
  if (window != nullptr) DestroyWindow(static_cast<HWND>(window));
}

// Expects a fresh `out`, since dynamicOffset is not reset here. When a declaration or the dynamic
// buffer fails, `out` still holds whatever was made, and ReleasePeerBuffers skips the null
// members.
bool MakePeerBuffers(void* device, const float* vertices, int32_t vertexCount, const uint16_t* indices,
                     int32_t indexCount, PeerBuffers& out) {
  IDirect3DDevice9* d = AsDevice(device);
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  // 24 bytes are six floats, position then normal; 3 vertices and 3 indices give 72 and 6 bytes.
  const UINT vertexBytes = static_cast<UINT>(vertexCount) * 24u, indexBytes = static_cast<UINT>(indexCount) * 2u;
  if (FAILED(d->CreateVertexBuffer(vertexBytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr))) return false;
  if (FAILED(d->CreateIndexBuffer(indexBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr)))
    return false;
  void* data = nullptr;
  // Offset and size both zero lock the whole buffer.
  vb->Lock(0, 0, &data, 0);
  std::memcpy(data, vertices, vertexBytes);
  vb->Unlock();
  ib->Lock(0, 0, &data, 0);
  std::memcpy(data, indices, indexBytes);
  ib->Unlock();
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                        D3DDECL_END()};
  IDirect3DVertexDeclaration9* declaration = nullptr;
  d->CreateVertexDeclaration(elements, &declaration);
  // Chunk vertices carry a position only, 12 bytes each, so they need a declaration without the
  // normal.
  const D3DVERTEXELEMENT9 positions[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  IDirect3DVertexDeclaration9* dynamicDeclaration = nullptr;
  d->CreateVertexDeclaration(positions, &dynamicDeclaration);
  IDirect3DVertexBuffer9* dynamic = nullptr;
  // Direct3D 9 does not allow dynamic usage in the managed pool, hence the default pool. Such a
  // buffer must be released before the device can be reset.
  d->CreateVertexBuffer(kDynamicBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &dynamic, nullptr);
  out.vertices = vb;
  out.indices = ib;
  out.declaration = declaration;
  out.dynamic = dynamic;
  out.dynamicDeclaration = dynamicDeclaration;
  out.vertexCount = vertexCount;
  out.indexCount = indexCount;
  return declaration != nullptr && dynamic != nullptr && dynamicDeclaration != nullptr;
}

void ReleasePeerBuffers(PeerBuffers& buffers) {
  if (buffers.vertices) static_cast<IDirect3DVertexBuffer9*>(buffers.vertices)->Release();
  if (buffers.indices) static_cast<IDirect3DIndexBuffer9*>(buffers.indices)->Release();
  if (buffers.declaration) static_cast<IDirect3DVertexDeclaration9*>(buffers.declaration)->Release();
  if (buffers.dynamic) static_cast<IDirect3DVertexBuffer9*>(buffers.dynamic)->Release();
  if (buffers.dynamicDeclaration) static_cast<IDirect3DVertexDeclaration9*>(buffers.dynamicDeclaration)->Release();
  // Clears the pointers and the chunk offset, so a second release does nothing and the struct can
  // be filled again.
  buffers = PeerBuffers{};
}

// Needs worldCount above zero, as it divides the draw index. With 3 matrices, draw 4 uses matrix
// 1, which starts at float 16.
void PeerDraws(void* device, PeerBuffers& buffers, int32_t count, const float* worlds, int32_t worldCount) {
  IDirect3DDevice9* d = AsDevice(device);
  d->BeginScene();
  for (int32_t i = 0; i < count; ++i) {
    d->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(worlds + 16 * (i % worldCount)));
    const bool odd = (i & 1) != 0;
    // Even draws are opaque, pass every depth test and write depth; odd draws blend by source
    // alpha, test less-or-equal and leave depth alone. The blend factors are set only for odd
    // draws because they have no effect while blending is off.
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, odd ? TRUE : FALSE);
    if (odd) {
      d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    }
    d->SetRenderState(D3DRS_ZFUNC, odd ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS);
    d->SetRenderState(D3DRS_ZWRITEENABLE, odd ? FALSE : TRUE);
    d->SetStreamSource(0, static_cast<IDirect3DVertexBuffer9*>(buffers.vertices), 0, 24);
    d->SetVertexDeclaration(static_cast<IDirect3DVertexDeclaration9*>(buffers.declaration));
    d->SetIndices(static_cast<IDirect3DIndexBuffer9*>(buffers.indices));
    d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(buffers.vertexCount), 0,
                            static_cast<UINT>(buffers.indexCount / 3));
  }
  d->EndScene();
}

void PeerStateChanges(void* device, PeerBuffers& buffers, int32_t count) {
  IDirect3DDevice9* d = AsDevice(device);
  d->BeginScene();
  // The mesh is bound once, outside the loop, so that the iterations hold only state calls and the
  // draw.
  d->SetStreamSource(0, static_cast<IDirect3DVertexBuffer9*>(buffers.vertices), 0, 24);
  d->SetVertexDeclaration(static_cast<IDirect3DVertexDeclaration9*>(buffers.declaration));
  d->SetIndices(static_cast<IDirect3DIndexBuffer9*>(buffers.indices));
  for (int32_t i = 0; i < count; ++i) {
    // Bit 0 turns blending on and bit 1 turns on depth testing with writes. So 0 is opaque without
    // culling, 1 additive, 2 opaque with depth, and 3 alpha blended with depth and stencil
    // replace.
    const int32_t c = i & 3;
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, (c & 1) != 0 ? TRUE : FALSE);
    if ((c & 1) != 0) {
      d->SetRenderState(D3DRS_SRCBLEND, c == 1 ? D3DBLEND_ONE : D3DBLEND_SRCALPHA);
      d->SetRenderState(D3DRS_DESTBLEND, c == 1 ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
    }
    d->SetRenderState(D3DRS_ZFUNC, (c & 2) != 0 ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS);
    d->SetRenderState(D3DRS_ZWRITEENABLE, (c & 2) != 0 ? TRUE : FALSE);
    // The states the device's two stencil records differ in: enabled, and
    // the front pass operation (replace when on, keep when off).
    d->SetRenderState(D3DRS_STENCILENABLE, c == 3 ? TRUE : FALSE);
    d->SetRenderState(D3DRS_STENCILPASS, c == 3 ? D3DSTENCILOP_REPLACE : D3DSTENCILOP_KEEP);
    d->SetRenderState(D3DRS_CULLMODE, c == 0 ? D3DCULL_NONE : D3DCULL_CW);
    d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(buffers.vertexCount), 0,
                            static_cast<UINT>(buffers.indexCount / 3));
  }
  d->EndScene();
}

// Needs at least three vertices, since a strip of n vertices has n - 2 triangles.
void PeerChunks(void* device, PeerBuffers& buffers, int32_t count, int32_t vertices) {
  IDirect3DDevice9* d = AsDevice(device);
  auto* dynamic = static_cast<IDirect3DVertexBuffer9*>(buffers.dynamic);
  const UINT bytes = static_cast<UINT>(vertices) * 12u;
  d->BeginScene();
  for (int32_t i = 0; i < count; ++i) {
    DWORD flags = D3DLOCK_NOOVERWRITE;
    // Four vertices take 48 bytes, so 21845 chunks end at byte 1048560; the next would pass
    // 1048576 and starts again at 0. Discard hands back fresh memory, so draws still reading the
    // old contents are undisturbed, while no-overwrite promises that only unused bytes are
    // written.
    if (buffers.dynamicOffset + bytes > kDynamicBytes) {
      flags = D3DLOCK_DISCARD;
      buffers.dynamicOffset = 0;
    }
    void* data = nullptr;
    if (FAILED(dynamic->Lock(flags == D3DLOCK_DISCARD ? 0 : buffers.dynamicOffset, flags == D3DLOCK_DISCARD ? 0 : bytes,
                             &data, flags)))
      break;
    auto* out = static_cast<float*>(data);
    for (int32_t v = 0; v < vertices; ++v) {
      // A ladder two vertices wide: 0 to 3 land on (0, 0), (0.01, 0), (0, 0.01) and (0.01, 0.01).
      out[3 * v] = static_cast<float>(v & 1) * 0.01f;
      out[3 * v + 1] = static_cast<float>(v >> 1) * 0.01f;
      out[3 * v + 2] = 0.5f;
    }
    dynamic->Unlock();
    d->SetStreamSource(0, dynamic, 0, 12);
    d->SetVertexDeclaration(static_cast<IDirect3DVertexDeclaration9*>(buffers.dynamicDeclaration));
    // The stream is bound at offset 0, so the chunk is picked by its first vertex: byte 96 is
    // vertex 8. This divides evenly because each chunk adds a multiple of 12.
    d->DrawPrimitive(D3DPT_TRIANGLESTRIP, buffers.dynamicOffset / 12u, static_cast<UINT>(vertices - 2));
    buffers.dynamicOffset += bytes;
  }
  d->EndScene();
}

void PeerTextureBinds(void* device, void* const* textures, int32_t textureCount, int32_t samplers, int32_t binds,
                      const uint32_t states[8]) {
  IDirect3DDevice9* d = AsDevice(device);
  // The order `states` must follow: states[0] is the U address mode, states[7] the sRGB switch.
  static constexpr D3DSAMPLERSTATETYPE kTypes[8] = {D3DSAMP_ADDRESSU,  D3DSAMP_ADDRESSV,  D3DSAMP_ADDRESSW,
                                                    D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER,
                                                    D3DSAMP_MAXANISOTROPY, D3DSAMP_SRGBTEXTURE};
  for (int32_t i = 0; i < binds; ++i) {
    const DWORD sampler = static_cast<DWORD>(i % samplers);
    d->SetTexture(sampler, static_cast<IDirect3DBaseTexture9*>(textures[i % textureCount]));
    for (int32_t s = 0; s < 8; ++s) d->SetSamplerState(sampler, kTypes[s], states[s]);
  }
}

void PeerCombinerDraws(void* device, PeerBuffers& buffers, int32_t count, void* const textures[2],
                       void* const shaders[2], const float colours[2][4]) {
  IDirect3DDevice9* d = AsDevice(device);
  d->BeginScene();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t which = i & 1;
    d->SetTexture(0, static_cast<IDirect3DBaseTexture9*>(textures[which]));
    d->SetPixelShader(static_cast<IDirect3DPixelShader9*>(shaders[which]));
    // One register of four floats.
    d->SetPixelShaderConstantF(0, colours[which], 1);
    d->SetStreamSource(0, static_cast<IDirect3DVertexBuffer9*>(buffers.vertices), 0, 24);
    d->SetVertexDeclaration(static_cast<IDirect3DVertexDeclaration9*>(buffers.declaration));
    d->SetIndices(static_cast<IDirect3DIndexBuffer9*>(buffers.indices));
    d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(buffers.vertexCount), 0,
                            static_cast<UINT>(buffers.indexCount / 3));
  }
  d->EndScene();
  // Returns the device to fixed-function pixel processing, so later draws do not run the last
  // program.
  d->SetPixelShader(nullptr);
}

void PeerTargetSwitches(void* device, void* const textures[2], void* const depths[2], int32_t count) {
  IDirect3DDevice9* d = AsDevice(device);
  IDirect3DSurface9* levels[2] = {};
  // GetSurfaceLevel adds a reference to each surface, given back after the loop; the device keeps
  // its own on the bound target.
  for (int32_t i = 0; i < 2; ++i)
    static_cast<IDirect3DTexture9*>(static_cast<IDirect3DBaseTexture9*>(textures[i]))->GetSurfaceLevel(0, &levels[i]);
  for (int32_t i = 0; i < count; ++i) {
    // Setting target 0 also resets the viewport to the whole target, so the clear covers all of
    // it.
    d->SetRenderTarget(0, levels[i & 1]);
    d->SetDepthStencilSurface(static_cast<IDirect3DSurface9*>(depths[i & 1]));
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF336699u, 1.0f, 0);
  }
  for (IDirect3DSurface9* level : levels)
    if (level != nullptr) level->Release();
}

void PeerWaitForIdle(void* device) {
  IDirect3DQuery9* query = nullptr;
  // Without a query it returns at once, having waited for nothing.
  if (FAILED(AsDevice(device)->CreateQuery(D3DQUERYTYPE_EVENT, &query)) || query == nullptr) return;
  query->Issue(D3DISSUE_END);
  // Bounded: ten seconds at most.
  for (int32_t waited = 0; waited < 10000 && query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE; ++waited)
    Sleep(1);
  query->Release();
}

// Opens no scene itself. DrawPrimitiveUP leaves stream 0 unbound, so a later buffer draw must set
// its stream again.
void PeerDrawFromMemory(void* device, const void* vertices, int32_t vertexCount, int32_t stride) {
  AsDevice(device)->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(vertexCount / 3), vertices,
                                    static_cast<UINT>(stride));
}

}  // namespace orrery::bench
