/*
 * Lets tests ask a Direct3D 9 device or texture what it holds, passing plain pointers and numbers
 * so that callers need no Direct3D types. The device readers cast the untyped pointer through
 * AsDevice after a null check, and a null device gives the same failed result as a call Direct3D
 * refuses. The texture readers confirm the resource type, take the level's description, lock it
 * read-only, copy its rows without pitch padding and unlock it. Getters that hand out a COM object
 * add a reference, which is released before the reader returns. No state is kept between calls.
 */
#include "gfx/d3d/d3d9/win32/DeviceStateReads.h"

#include <cstring>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery::test {

namespace {
// The cast from void* checks nothing, so the pointer must have started out as an
// IDirect3DDevice9*.
IDirect3DDevice9* AsDevice(void* device) { return static_cast<IDirect3DDevice9*>(device); }
void CopyColour(const D3DCOLORVALUE& colour, float out[4]) {
  out[0] = colour.r;
  out[1] = colour.g;
  out[2] = colour.b;
  out[3] = colour.a;
}
}  // namespace

uint32_t ReadRenderState(void* device, uint32_t state) {
  DWORD value = 0;
  if (device == nullptr || FAILED(AsDevice(device)->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &value)))
    return 0xFFFFFFFFu;
  return value;
}

// The sixteen floats come out row by row as D3DMATRIX stores them, so a translation sits in
// out[12] to out[14]. On failure out is left untouched.
bool ReadTransform(void* device, uint32_t transform, float out[16]) {
  D3DMATRIX matrix;
  if (device == nullptr ||
      FAILED(AsDevice(device)->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(transform), &matrix)))
    return false;
  std::memcpy(out, &matrix, sizeof(matrix));
  return true;
}

bool ReadViewport(void* device, uint32_t rect[4], float depthRange[2]) {
  D3DVIEWPORT9 viewport;
  if (device == nullptr || FAILED(AsDevice(device)->GetViewport(&viewport))) return false;
  rect[0] = viewport.X;
  rect[1] = viewport.Y;
  rect[2] = viewport.Width;
  rect[3] = viewport.Height;
  depthRange[0] = viewport.MinZ;
  depthRange[1] = viewport.MaxZ;
  return true;
}

// The four values are edges, not an origin and a size as in ReadViewport: a scissor 100 wide
// starting at x 10 gives rect[0] = 10 and rect[2] = 110.
bool ReadScissorRect(void* device, int32_t rect[4]) {
  RECT scissor;
  if (device == nullptr || FAILED(AsDevice(device)->GetScissorRect(&scissor))) return false;
  rect[0] = scissor.left;
  rect[1] = scissor.top;
  rect[2] = scissor.right;
  rect[3] = scissor.bottom;
  return true;
}

uint32_t ReadTextureStageState(void* device, uint32_t stage, uint32_t type) {
  DWORD value = 0;
  if (device == nullptr ||
      FAILED(AsDevice(device)->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), &value)))
    return 0xFFFFFFFFu;
  return value;
}

LightReading ReadLight(void* device, uint32_t index) {
  LightReading reading;
  D3DLIGHT9 light;
  // A refused light returns the default reading, whose read flag is still false; check that flag
  // before trusting the zeros in the other fields.
  if (device == nullptr || FAILED(AsDevice(device)->GetLight(index, &light))) return reading;
  BOOL enabled = FALSE;
  AsDevice(device)->GetLightEnable(index, &enabled);
  reading.read = true;
  // BOOL is an integer, so any nonzero value counts as enabled rather than only TRUE.
  reading.enabled = enabled != FALSE;
  reading.type = static_cast<uint32_t>(light.Type);
  CopyColour(light.Diffuse, reading.diffuse);
  CopyColour(light.Specular, reading.specular);
  CopyColour(light.Ambient, reading.ambient);
  reading.position[0] = light.Position.x;
  reading.position[1] = light.Position.y;
  reading.position[2] = light.Position.z;
  reading.direction[0] = light.Direction.x;
  reading.direction[1] = light.Direction.y;
  reading.direction[2] = light.Direction.z;
  reading.range = light.Range;
  reading.falloff = light.Falloff;
  reading.attenuation[0] = light.Attenuation0;
  reading.attenuation[1] = light.Attenuation1;
  reading.attenuation[2] = light.Attenuation2;
  reading.theta = light.Theta;
  reading.phi = light.Phi;
  return reading;
}

bool ReadMaterial(void* device, float diffuse[4], float ambient[4], float specular[4], float emissive[4],
                  float* power) {
  D3DMATERIAL9 material;
  if (device == nullptr || FAILED(AsDevice(device)->GetMaterial(&material))) return false;
  CopyColour(material.Diffuse, diffuse);
  CopyColour(material.Ambient, ambient);
  CopyColour(material.Specular, specular);
  CopyColour(material.Emissive, emissive);
  *power = material.Power;
  return true;
}

// Each register is four floats, so out needs room for count * 4 values: 3 registers fill 12
// floats.
bool ReadVertexShaderConstants(void* device, uint32_t first, uint32_t count, float* out) {
  return device != nullptr && SUCCEEDED(AsDevice(device)->GetVertexShaderConstantF(first, out, count));
}

bool ReadPixelShaderConstants(void* device, uint32_t first, uint32_t count, float* out) {
  return device != nullptr && SUCCEEDED(AsDevice(device)->GetPixelShaderConstantF(first, out, count));
}

bool HasVertexShader(void* device) {
  IDirect3DVertexShader9* shader = nullptr;
  if (device == nullptr || FAILED(AsDevice(device)->GetVertexShader(&shader)) || shader == nullptr) return false;
  shader->Release();
  return true;
}

// The returned address carries no reference of its own. It is good for comparing with a known
// shader; using it as an object relies on the device or another owner still holding it.
const void* ReadVertexShader(void* device) {
  IDirect3DVertexShader9* shader = nullptr;
  if (device == nullptr || FAILED(AsDevice(device)->GetVertexShader(&shader)) || shader == nullptr) return nullptr;
  shader->Release();
  return shader;
}

bool ReadVertexShaderIntegers(void* device, uint32_t first, uint32_t count, int32_t* out) {
  return device != nullptr && SUCCEEDED(AsDevice(device)->GetVertexShaderConstantI(first, out, count));
}

uint32_t ReadSamplerState(void* device, uint32_t sampler, uint32_t type) {
  DWORD value = 0;
  if (device == nullptr ||
      FAILED(AsDevice(device)->GetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(type), &value)))
    return 0xFFFFFFFFu;
  return value;
}

// A refused call and an empty sampler both give null, so the result alone does not tell them
// apart.
const void* ReadBoundTexture(void* device, uint32_t sampler) {
  IDirect3DBaseTexture9* texture = nullptr;
  if (device == nullptr || FAILED(AsDevice(device)->GetTexture(sampler, &texture)) || texture == nullptr)
    return nullptr;
  texture->Release();
  return texture;
}

// The pointer must have come from an IDirect3DBaseTexture9*, and rowBytes must not exceed the
// bytes in one locked row, since that many are copied from each. If the lock fails, out already
// has its size, format and level count while rows keeps its earlier content.
bool ReadTextureLevel(void* texture, uint32_t level, uint32_t rowBytes, TextureLevelReading* out) {
  if (texture == nullptr) return false;
  auto* texture2D = static_cast<IDirect3DTexture9*>(static_cast<IDirect3DBaseTexture9*>(texture));
  // GetType belongs to the shared resource interface, so it can be asked before the 2D type is
  // certain; the 2D-only calls below depend on this check.
  if (texture2D->GetType() != D3DRTYPE_TEXTURE) return false;
  D3DSURFACE_DESC desc;
  if (FAILED(texture2D->GetLevelDesc(level, &desc))) return false;
  out->width = desc.Width;
  out->height = desc.Height;
  out->format = static_cast<uint32_t>(desc.Format);
  out->levels = texture2D->GetLevelCount();
  D3DLOCKED_RECT locked;
  if (FAILED(texture2D->LockRect(level, &locked, nullptr, D3DLOCK_READONLY))) return false;
  const bool blocks = desc.Format == D3DFMT_DXT1 || desc.Format == D3DFMT_DXT3 || desc.Format == D3DFMT_DXT5;
  // A DXT block covers four texel rows, so the count rounds up: height 16 gives 4 block rows, 10
  // gives 3, and a mip of height 2 still gives 1.
  const uint32_t rows = blocks ? (desc.Height + 3) / 4 : desc.Height;
  out->rows.resize(static_cast<size_t>(rows) * rowBytes);
  // Pitch may be larger than rowBytes, so the source steps by Pitch and the destination by
  // rowBytes, leaving the result tightly packed.
  for (uint32_t row = 0; row < rows; ++row)
    std::memcpy(out->rows.data() + static_cast<size_t>(row) * rowBytes,
                static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(row) * locked.Pitch, rowBytes);
  texture2D->UnlockRect(level);
  return true;
}

bool ReadCubeFaceLevel(void* texture, uint32_t face, uint32_t level, uint32_t rowBytes, TextureLevelReading* out) {
  if (texture == nullptr) return false;
  auto* cube = static_cast<IDirect3DCubeTexture9*>(static_cast<IDirect3DBaseTexture9*>(texture));
  if (cube->GetType() != D3DRTYPE_CUBETEXTURE) return false;
  D3DSURFACE_DESC desc;
  // The description is asked per level only, because all six faces share size and format.
  if (FAILED(cube->GetLevelDesc(level, &desc))) return false;
  out->width = desc.Width;
  out->height = desc.Height;
  out->format = static_cast<uint32_t>(desc.Format);
  out->levels = cube->GetLevelCount();
  D3DLOCKED_RECT locked;
  const auto which = static_cast<D3DCUBEMAP_FACES>(face);
  // The face index follows D3DCUBEMAP_FACES: 0 to 5 are +X, -X, +Y, -Y, +Z, -Z. The unlock must
  // name the same face and level.
  if (FAILED(cube->LockRect(which, level, &locked, nullptr, D3DLOCK_READONLY))) return false;
  out->rows.resize(static_cast<size_t>(desc.Height) * rowBytes);
  for (uint32_t row = 0; row < desc.Height; ++row)
    std::memcpy(out->rows.data() + static_cast<size_t>(row) * rowBytes,
                static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(row) * locked.Pitch, rowBytes);
  cube->UnlockRect(which, level);
  return true;
}

bool ReadVolumeLevel(void* texture, uint32_t level, uint32_t rowBytes, TextureLevelReading* out) {
  if (texture == nullptr) return false;
  auto* volume = static_cast<IDirect3DVolumeTexture9*>(static_cast<IDirect3DBaseTexture9*>(texture));
  if (volume->GetType() != D3DRTYPE_VOLUMETEXTURE) return false;
  D3DVOLUME_DESC desc;
  if (FAILED(volume->GetLevelDesc(level, &desc))) return false;
  out->width = desc.Width;
  // A level 4 rows high and 3 slices deep reports height 12.
  out->height = desc.Height * desc.Depth;
  out->format = static_cast<uint32_t>(desc.Format);
  out->levels = volume->GetLevelCount();
  D3DLOCKED_BOX box;
  if (FAILED(volume->LockBox(level, &box, nullptr, D3DLOCK_READONLY))) return false;
  out->rows.resize(static_cast<size_t>(desc.Height) * desc.Depth * rowBytes);
  // Slices and rows have separate pitches in the locked box, but are packed together in the
  // output: with height 4, slice 2 row 1 lands at packed row 9.
  for (uint32_t slice = 0; slice < desc.Depth; ++slice)
    for (uint32_t row = 0; row < desc.Height; ++row)
      std::memcpy(out->rows.data() + (static_cast<size_t>(slice) * desc.Height + row) * rowBytes,
                  static_cast<const uint8_t*>(box.pBits) + static_cast<size_t>(slice) * box.SlicePitch +
                      static_cast<size_t>(row) * box.RowPitch,
                  rowBytes);
  volume->UnlockBox(level);
  return true;
}

// Gives up one reference through IUnknown, so it serves any COM interface; null is ignored.
void ReleaseDirect3DObject(void* object) {
  if (object != nullptr) static_cast<IUnknown*>(object)->Release();
}

bool HasPixelShader(void* device) {
  IDirect3DPixelShader9* shader = nullptr;
  if (device == nullptr || FAILED(AsDevice(device)->GetPixelShader(&shader)) || shader == nullptr) return false;
  shader->Release();
  return true;
}

std::vector<std::string> ReadDeclaration(void* device) {
  std::vector<std::string> lines;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  if (device == nullptr || FAILED(AsDevice(device)->GetVertexDeclaration(&declaration)) || declaration == nullptr)
    return lines;
  // One slot more than the longest declaration leaves room for the end marker.
  D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1];
  UINT count = MAXD3DDECLLENGTH + 1;
  if (SUCCEEDED(declaration->GetDeclaration(elements, &count))) {
    // The end marker has stream 0xFF, and the count bounds the loop as well.
    for (UINT i = 0; i < count && elements[i].Stream != 0xFF; ++i) {
      // The fields are written as numbers: a FLOAT3 position at the start of stream 0 gives "0 0 2
      // 0 0".
      lines.push_back(std::to_string(elements[i].Stream) + " " + std::to_string(elements[i].Offset) + " " +
                      std::to_string(elements[i].Type) + " " + std::to_string(elements[i].Usage) + " " +
                      std::to_string(elements[i].UsageIndex));
    }
  }
  declaration->Release();
  return lines;
}

// A null device reads as false, the same as hardware processing.
bool ReadSoftwareVertexProcessing(void* device) {
  return device != nullptr && AsDevice(device)->GetSoftwareVertexProcessing() != FALSE;
}

}  // namespace orrery::test
