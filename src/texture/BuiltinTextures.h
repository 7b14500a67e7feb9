// The built-in textures: small textures made from pixel generators when the
// graphics start, bound to the renderer's built-in texture properties so
// that shaders always find a texture there (flat normal map, white,
// transparent black, random rotations, grey levels, a grey ramp, a radial
// spot, the light-attenuation lookup, grey defaults per dimension and a
// dither volume).
#pragma once

#include <cstdint>

#include "core/memory/AllocationLabel.h"
#include "texture/ImageTexture.h"
#include "texture/VolumeTexture.h"

namespace orrery {

// Once per process (the graphics start-up runs it); later calls do nothing.
void CreateBuiltinTextures();
// Destroys them and forgets the records (shutdown and tests).
void DestroyBuiltinTextures();

ImageTexture* GetBuiltinTextureA();  // white
ImageTexture* GetBuiltinTextureTransparent();
ImageTexture* GetBuiltinTextureB();  // light-attenuation lookup
ImageTexture* GetBuiltinRadialSpotTexture();
VolumeTexture* GetBuiltinDitherVolume();
int32_t* GetBuiltinTransparentTextureId(int32_t* out);
// The device texture id of the default texture of a TextureDimension 0-5;
// 0 when there is none.
int32_t* GetDefaultTextureIdForDimension(int32_t* out, int32_t dimension);

// A run-time image texture: produced, given a run-time id, reset and given
// its after-load call with the mode.
ImageTexture* CreateBuiltinImageTexture(int32_t mode, AllocationLabel label);

using PixelGenerator32 = void (*)(ImageTexture& texture, uint8_t* pixel, int32_t x, int32_t y, int32_t width, int32_t height);
using PixelGenerator16 = void (*)(ImageTexture& texture, uint16_t* pixel, int32_t x, int32_t y, int32_t width, int32_t height);
using PixelGenerator8 = void (*)(ImageTexture& texture, uint8_t* pixel, int32_t x, int32_t y, int32_t width, int32_t height);
using VoxelGenerator = void (*)(uint8_t* voxel, int32_t x, int32_t y, int32_t z, int32_t width, int32_t height,
                                int32_t depth);
using CubeTexelGenerator = void (*)(uint8_t* texel, float dx, float dy, float dz);

void FillImageTexture32(ImageTexture& texture, PixelGenerator32 generator);
void FillImageTexture16(ImageTexture& texture, PixelGenerator16 generator);
void FillImageTexture8(ImageTexture& texture, PixelGenerator8 generator);
void FillVolumeTexture(VolumeTexture& texture, VoxelGenerator generator);
void FillCubeTexture(CubeImageTexture& texture, CubeTexelGenerator generator);
// The direction of a cube texel (face 0 +X, 1 -X, 2 +Y, 3 -Y, 4 +Z, 5 -Z).
void CubeTexelDirection(int32_t face, int32_t x, int32_t y, int32_t size, float out[3]);

ImageTexture* CreateBuiltinTexture32(int32_t width, int32_t height, TextureFormat format, PixelGenerator32 generator,
                                     bool mipMaps);
ImageTexture* CreateBuiltinTexture16(int32_t width, int32_t height, TextureFormat format, PixelGenerator16 generator,
                                     bool mipMaps);
ImageTexture* CreateBuiltinTexture8(int32_t width, int32_t height, TextureFormat format, PixelGenerator8 generator,
                                    bool mipMaps);
VolumeTexture* CreateBuiltinVolumeTexture(int32_t width, int32_t height, int32_t depth, TextureFormat format,
                                          VoxelGenerator generator);
CubeImageTexture* CreateBuiltinCubeTexture(int32_t size, TextureFormat format, CubeTexelGenerator generator);

}  // namespace orrery
