// The live device's own answers about its state, asked through Direct3D
// directly (GetRenderState, GetTransform, GetViewport, GetLight, the
// constant registers): the independent side of the state tests. No Win32
// header here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrery::test {

// 0xFFFFFFFF when the device refuses.
uint32_t ReadRenderState(void* device, uint32_t state);
bool ReadTransform(void* device, uint32_t transform, float out[16]);
// x, y, width, height and MinZ, MaxZ.
bool ReadViewport(void* device, uint32_t rect[4], float depthRange[2]);
bool ReadScissorRect(void* device, int32_t rect[4]);
uint32_t ReadTextureStageState(void* device, uint32_t stage, uint32_t type);

struct LightReading {
  bool read = false;
  bool enabled = false;
  uint32_t type = 0;
  float diffuse[4] = {}, specular[4] = {}, ambient[4] = {};
  float position[3] = {}, direction[3] = {};
  float range = 0, falloff = 0, attenuation[3] = {}, theta = 0, phi = 0;
};
LightReading ReadLight(void* device, uint32_t index);
bool ReadMaterial(void* device, float diffuse[4], float ambient[4], float specular[4], float emissive[4],
                  float* power);
bool ReadVertexShaderConstants(void* device, uint32_t first, uint32_t count, float* out);
bool ReadPixelShaderConstants(void* device, uint32_t first, uint32_t count, float* out);
// Whether a vertex or pixel shader is set.
bool HasVertexShader(void* device);
bool HasPixelShader(void* device);
// The vertex shader set (null for none), as the address the device holds.
const void* ReadVertexShader(void* device);
// The integer vertex-shader registers from `first` (four each).
bool ReadVertexShaderIntegers(void* device, uint32_t first, uint32_t count, int32_t* out);
// A sampler state of the sampler (0xFFFFFFFF when refused).
uint32_t ReadSamplerState(void* device, uint32_t sampler, uint32_t type);
// The texture set on the sampler, as the address the device holds (null
// for none); the reference GetTexture adds is given back.
const void* ReadBoundTexture(void* device, uint32_t sampler);
// A level of a 2D texture as Direct3D holds it: its size, format and rows
// (each row `width` x bytes-per-texel, or the block rows of a compressed
// level), read through a read-only lock. False when refused.
struct TextureLevelReading {
  uint32_t width = 0, height = 0, format = 0, levels = 0;
  std::vector<uint8_t> rows;
};
bool ReadTextureLevel(void* texture, uint32_t level, uint32_t rowBytes, TextureLevelReading* out);
// The same of a cube texture's face, and of a volume texture's level (its
// slices one after another; `height` counts the rows of all slices).
bool ReadCubeFaceLevel(void* texture, uint32_t face, uint32_t level, uint32_t rowBytes, TextureLevelReading* out);
bool ReadVolumeLevel(void* texture, uint32_t level, uint32_t rowBytes, TextureLevelReading* out);
// Releases a Direct3D object the test was given.
void ReleaseDirect3DObject(void* object);
bool ReadSoftwareVertexProcessing(void* device);

// The elements of the current vertex declaration, one line each:
// "stream offset type usage usageIndex" (the end marker left out).
std::vector<std::string> ReadDeclaration(void* device);

}  // namespace orrery::test
