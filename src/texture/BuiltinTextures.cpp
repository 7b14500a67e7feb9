/*
 * Makes the small textures the renderer falls back on or looks values up in, and gives access to
 * them by id. CreateBuiltinTextures runs once: each texture is produced, sized, filled texel by
 * texel by a generator function, applied, and then bound to a device slot, remembered by id, or
 * both. The shared records hold ids instead of pointers, and the getters resolve them on each
 * call. DestroyBuiltinTextures destroys the recorded objects and clears the records, after which
 * creation can run again.
 */
#include "texture/BuiltinTextures.h"

#include <cmath>
#include <cstring>

#include "core/objects/BuiltinObjectFlags.h"
#include "core/math/MathConstants.h"
#include "core/objects/ColorConversion.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/LightFalloff.h"
#include "shader/properties/TexturePropertyBinding.h"

namespace orrery {

namespace {

// Two kinds of id live here: the InstanceId members name objects, while defaultIds holds the
// values of GetTextureId. An id of 0 means the texture was not made. The list in all decides what
// DestroyBuiltinTextures destroys.
struct BuiltinRecords {
  bool created = false;
  InstanceId white = 0;
  InstanceId transparent = 0;
  InstanceId attenuation = 0;
  InstanceId radialSpot = 0;
  InstanceId dither = 0;
  int32_t defaultIds[kTextureDimensionCount] = {};
  std::vector<InstanceId> all;
};

BuiltinRecords& Records() {
  static BuiltinRecords records;
  return records;
}

// --- The xorshift128 state of the random-rotation generator ---

uint32_t gRandomState[4] = {123456789u, 362436069u, 521288629u, 88675123u};

// One step of the generator: the state words shift down and the new last word is the result. The
// seed is fixed, so the first creation in each run gives the same texture; the state is not reset
// on destruction, so a second creation in the same run continues the sequence. The state must
// never be all zero, or it would yield only zeros.
uint32_t NextRandom() {
  uint32_t t = gRandomState[0] ^ (gRandomState[0] << 11);
  gRandomState[0] = gRandomState[1];
  gRandomState[1] = gRandomState[2];
  gRandomState[2] = gRandomState[3];
  gRandomState[3] = gRandomState[3] ^ (gRandomState[3] >> 19) ^ t ^ (t >> 8);
  return gRandomState[3];
}

uint8_t UnitByte(float x) { return static_cast<uint8_t>(UnitFloatToByte(x)); }

void SetRgba(uint8_t* p, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = a;
}

// --- Generators ---

void FlatNormal(ImageTexture&, uint8_t* p, int32_t, int32_t, int32_t, int32_t) { SetRgba(p, 127, 127, 255, 127); }
void White(ImageTexture&, uint8_t* p, int32_t, int32_t, int32_t, int32_t) { SetRgba(p, 255, 255, 255, 255); }
void TransparentBlack(ImageTexture&, uint8_t* p, int32_t, int32_t, int32_t, int32_t) { SetRgba(p, 0, 0, 0, 0); }
void RedZeroAlpha(ImageTexture&, uint8_t* p, int32_t, int32_t, int32_t, int32_t) { SetRgba(p, 255, 0, 0, 0); }
void Grey127(ImageTexture&, uint8_t* p, int32_t, int32_t, int32_t, int32_t) { SetRgba(p, 127, 127, 127, 127); }
void Grey128(ImageTexture&, uint8_t* p, int32_t, int32_t, int32_t, int32_t) { SetRgba(p, 128, 128, 128, 128); }
// Stores the column number itself, so the width of 256 used below covers 0 to 255 exactly; a wider
// image would start again at 0.
void Ramp(ImageTexture&, uint8_t* p, int32_t x, int32_t, int32_t, int32_t) {
  const uint8_t v = static_cast<uint8_t>(x);
  SetRgba(p, v, v, v, v);
}
// Stores a 2 x 2 rotation matrix (c, -s, s, c) in the four channels, each moved from -1..1 to
// 0..1. An angle of 0 gives (1, 0.5, 0.5, 1) before the conversion to bytes.
void RandomRotation(ImageTexture&, uint8_t* p, int32_t, int32_t, int32_t, int32_t) {
  // 23 random bits spread over one turn.
  constexpr float kBitsToUnit = 1.0f / 8388608.0f;
  const float angle = static_cast<float>(NextRandom() & 0x7FFFFF) * kBitsToUnit * (2.0f * kPi);
  const float c = std::cos(angle), s = std::sin(angle);
  SetRgba(p, UnitByte(0.5f + 0.5f * c), UnitByte(0.5f - 0.5f * s), UnitByte(0.5f + 0.5f * s), UnitByte(0.5f + 0.5f * c));
}
// Fades with the squared distance from the centre and writes one byte. In a 64 x 64 image texel
// (32, 32) gets 255, (48, 32) has d = 0.25 and gets 191, and column 0 gets 0. Width and height
// must be at least 2, or the half size is 0 and divides.
void RadialSpot(ImageTexture&, uint8_t* p, int32_t x, int32_t y, int32_t width, int32_t height) {
  const int32_t cx = width / 2, cy = height / 2;
  const float u = static_cast<float>(x - cx) / static_cast<float>(cx);
  const float v = static_cast<float>(y - cy) / static_cast<float>(cy);
  // Texels outside the circle are held at 1, which keeps the byte conversion from going negative.
  const float d = std::min(u * u + v * v, 1.0f);
  p[0] = static_cast<uint8_t>((1.0f - d) * 255.0f + 0.5f);
}
// Samples the fall-off at x / width, so the argument runs from 0 up to, but not including, 1. The
// clamp comes before the cast because a float outside the integer's range has no defined
// conversion.
void Attenuation16(ImageTexture&, uint16_t* p, int32_t x, int32_t, int32_t width, int32_t) {
  const float a = ComputeLightAttenuation(static_cast<float>(x) / static_cast<float>(width));
  *p = static_cast<uint16_t>(std::clamp(a, 0.0f, 1.0f) * 65535.0f + 0.5f);
}
void Attenuation8(ImageTexture&, uint8_t* p, int32_t x, int32_t, int32_t width, int32_t) {
  *p = UnitByte(ComputeLightAttenuation(static_cast<float>(x) / static_cast<float>(width)));
}
void GreyVoxel(uint8_t* v, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { SetRgba(v, 128, 128, 128, 128); }
void GreyTexel(uint8_t* t, float, float, float) { SetRgba(t, 128, 128, 128, 128); }

constexpr uint8_t kDitherMatrix[16] = {0, 9, 3, 9, 9, 4, 9, 7, 2, 9, 1, 9, 9, 6, 9, 5};

// The pattern repeats every four texels in x and y. Layer z below 8 lights the cells with m < z,
// and layer 15 - z lights those with m >= z, so the two are exact inverses: layer 3 lights m < 3
// and layer 12 lights m >= 3. Layer 0 is empty and layer 15 full.
void DitherVoxel(uint8_t* v, int32_t x, int32_t y, int32_t z, int32_t, int32_t, int32_t) {
  const int32_t m = kDitherMatrix[(y & 3) * 4 + (x & 3)];
  *v = z < 8 ? (m < z ? 255 : 0) : (m >= 15 - z ? 255 : 0);
}

// --- Creation ---

template <class T>
T* ProduceBuiltin() {
  // Produced without an id, the object receives a run-time id.
  T* texture = ProduceObjectOfClass<T>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
  if (texture == nullptr) return nullptr;
  texture->Reset();
  texture->AfterLoad(kAfterLoadCreatedAtRuntime);
  texture->SetObjectFlags(kHiddenBuiltinFlags);
  // Recorded before the caller sizes the texture, so one whose InitTexture fails is still
  // destroyed with the rest. The public creators that come through here are covered too.
  Records().all.push_back(texture->GetInstanceId());
  return texture;
}

// Calls the generator for each pixel of the image at the start of the data, row by row. In a 4 x 4
// image of 4-byte pixels, x = 1 and y = 2 land at byte (2 * 4 + 1) * 4 = 36.
template <class Pixel, class Generator>
void FillImage(ImageTexture& texture, Generator generator) {
  uint8_t* data = texture.GetPixelData();
  if (data == nullptr) return;
  const int32_t width = texture.GetDataWidth(), height = texture.GetDataHeight();
  const int32_t bpp = GetTextureFormatBytesPerPixel(texture.GetFormat());
  // Guards the size of Pixel only. A generator that takes a byte pointer and writes four bytes
  // needs a format of at least four bytes per pixel, which is for the caller to match.
  if (bpp < static_cast<int32_t>(sizeof(Pixel))) return;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      generator(texture, reinterpret_cast<Pixel*>(data + (static_cast<size_t>(y) * width + x) * bpp), x, y, width, height);
}

template <class Pixel, class Generator>
ImageTexture* CreateBuiltin2D(int32_t width, int32_t height, TextureFormat format, Generator generator, bool mipMaps) {
  ImageTexture* texture = ProduceBuiltin<ImageTexture>();
  if (texture == nullptr) return nullptr;
  // A failed set-up returns the object unfilled, not null, so a non-null result does not prove
  // that there are pixels.
  if (!texture->InitTexture(width, height, format, mipMaps ? kInitMipMaps : 0, 1)) return texture;
  texture->SetAnisoLevel(0);
  FillImage<Pixel>(*texture, generator);
  if (mipMaps) {
    // The generator fills just the first level; the smaller ones are built from it here.
    texture->ApplyWithMipRebuild();
  } else {
    texture->ApplyWithoutMipRebuild();
  }
  return texture;
}

// Binds a texture to built-in texture property `property`, its texel size
// written at built-in vector `vector`.
void BindBuiltin(TextureBase* texture, int32_t property, int32_t vector) {
  RenderDevice* device = GetRenderDevice();
  // Null textures and slots out of range are ignored, so callers can pass a creation result
  // straight in.
  if (device == nullptr || texture == nullptr || property < 0 || property >= kBuiltinTextureCount) return;
  TexturePropertyBinding* binding = device->GetBuiltinValues().textures[property];
  if (binding != nullptr) binding->BindBuiltinTexture(texture, nullptr, vector);
}

// Clamping keeps filtering at one edge from mixing in the opposite edge, which for the ramp would
// blend 255 with 0.
void ClampAndApply(TextureBase* texture) {
  if (texture == nullptr) return;
  texture->SetWrapMode(kWrapClamp);
  texture->ApplySettings();
}

InstanceId IdOf(const ObjectBase* object) { return object != nullptr ? object->GetInstanceId() : 0; }

// Adapts the out-pointer lookup to the plain return value that the provider hook expects.
int32_t DefaultTextureIdProvider(int32_t dimension) {
  int32_t id = 0;
  return *GetDefaultTextureIdForDimension(&id, dimension);
}

}  // namespace

// The 32-bit and 8-bit variants both hand the generator a byte pointer; they differ in how many
// bytes the generator writes, so the texture's format has to suit it.
void FillImageTexture32(ImageTexture& texture, PixelGenerator32 generator) { FillImage<uint8_t>(texture, generator); }
void FillImageTexture16(ImageTexture& texture, PixelGenerator16 generator) { FillImage<uint16_t>(texture, generator); }
void FillImageTexture8(ImageTexture& texture, PixelGenerator8 generator) { FillImage<uint8_t>(texture, generator); }

// x runs fastest, then y, then z. The generator gets no check of its write size against the
// format.
void FillVolumeTexture(VolumeTexture& texture, VoxelGenerator generator) {
  uint8_t* data = texture.GetPixelData();
  if (data == nullptr) return;
  const int32_t w = texture.GetDataWidth(), h = texture.GetDataHeight(), d = texture.GetDepth();
  const int32_t bpp = GetTextureFormatBytesPerPixel(texture.GetFormat());
  for (int32_t z = 0; z < d; ++z)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) generator(data + ((static_cast<size_t>(z) * h + y) * w + x) * bpp, x, y, z, w, h, d);
}

// Maps a texel to a point on the cube with sides at -1 and 1; the result is not normalised. Texels
// are taken at their low corner, so with size 4 the columns give -1, -0.5, 0 and 0.5. With size 1,
// face 0 gives (1, 1, 1). Faces 0 to 5 are +x, -x, +y, -y, +z, -z, and other numbers are treated
// as face 5.
void CubeTexelDirection(int32_t face, int32_t x, int32_t y, int32_t size, float out[3]) {
  const float s = 2.0f * static_cast<float>(x) / static_cast<float>(size) - 1.0f;
  const float t = 2.0f * static_cast<float>(y) / static_cast<float>(size) - 1.0f;
  switch (face) {
    case 0: out[0] = 1; out[1] = -t; out[2] = -s; break;
    case 1: out[0] = -1; out[1] = -t; out[2] = s; break;
    case 2: out[0] = s; out[1] = 1; out[2] = t; break;
    case 3: out[0] = s; out[1] = -1; out[2] = -t; break;
    case 4: out[0] = s; out[1] = -t; out[2] = 1; break;
    default: out[0] = -s; out[1] = -t; out[2] = -1; break;
  }
}

void FillCubeTexture(CubeImageTexture& texture, CubeTexelGenerator generator) {
  uint8_t* data = texture.GetPixelData();
  // The loop below writes six faces, so a texture with another image count is left untouched.
  if (data == nullptr || texture.GetImageCount() != 6) return;
  const int32_t size = texture.GetDataWidth();
  const int32_t bpp = GetTextureFormatBytesPerPixel(texture.GetFormat());
  for (int32_t face = 0; face < 6; ++face) {
    // Steps by the texture's own image size, not by size * size * bpp, so the faces start where
    // the texture keeps them.
    uint8_t* faceData = data + static_cast<size_t>(face) * texture.GetImageByteSize();
    for (int32_t y = 0; y < size; ++y)
      for (int32_t x = 0; x < size; ++x) {
        float direction[3];
        CubeTexelDirection(face, x, y, size, direction);
        generator(faceData + (static_cast<size_t>(y) * size + x) * bpp, direction[0], direction[1], direction[2]);
      }
  }
}

// Produces a bare texture: no size, no pixels, no hidden flags. It is not entered in the records,
// so DestroyBuiltinTextures does not destroy it.
ImageTexture* CreateBuiltinImageTexture(int32_t mode, AllocationLabel label) {
  ImageTexture* texture = ProduceObjectOfClass<ImageTexture>(0, label, ObjectCreationMode::kDefault);
  if (texture == nullptr) return nullptr;
  texture->Reset();
  texture->AfterLoad(mode);
  return texture;
}

ImageTexture* CreateBuiltinTexture32(int32_t width, int32_t height, TextureFormat format, PixelGenerator32 generator,
                                     bool mipMaps) {
  return CreateBuiltin2D<uint8_t>(width, height, format, generator, mipMaps);
}

ImageTexture* CreateBuiltinTexture16(int32_t width, int32_t height, TextureFormat format, PixelGenerator16 generator,
                                     bool mipMaps) {
  return CreateBuiltin2D<uint16_t>(width, height, format, generator, mipMaps);
}

ImageTexture* CreateBuiltinTexture8(int32_t width, int32_t height, TextureFormat format, PixelGenerator8 generator,
                                    bool mipMaps) {
  return CreateBuiltin2D<uint8_t>(width, height, format, generator, mipMaps);
}

VolumeTexture* CreateBuiltinVolumeTexture(int32_t width, int32_t height, int32_t depth, TextureFormat format,
                                          VoxelGenerator generator) {
  VolumeTexture* texture = ProduceBuiltin<VolumeTexture>();
  if (texture == nullptr) return nullptr;
  if (!texture->InitTexture(width, height, depth, format, false)) return texture;
  FillVolumeTexture(*texture, generator);
  texture->Apply(false);
  return texture;
}

CubeImageTexture* CreateBuiltinCubeTexture(int32_t size, TextureFormat format, CubeTexelGenerator generator) {
  CubeImageTexture* texture = ProduceBuiltin<CubeImageTexture>();
  if (texture == nullptr) return nullptr;
  if (!texture->InitTexture(size, size, format, 0, 6)) return texture;
  FillCubeTexture(*texture, generator);
  texture->ApplyWithoutMipRebuild();
  // Comes after the pixels are applied and only for a texture whose set-up succeeded.
  ClampAndApply(texture);
  return texture;
}

void CreateBuiltinTextures() {
  BuiltinRecords& records = Records();
  if (records.created) return;
  // Set before the work starts, so a creation that partly fails is not tried again until
  // DestroyBuiltinTextures clears the flag.
  records.created = true;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();

  BindBuiltin(CreateBuiltinTexture32(4, 4, kFormatRGBA32, &FlatNormal, false), 7, 92);
  ImageTexture* white = CreateBuiltinTexture32(4, 4, kFormatRGBA32, &White, false);
  records.white = IdOf(white);
  BindBuiltin(white, 0, 85);
  ImageTexture* transparent = CreateBuiltinTexture32(4, 4, kFormatRGBA32, &TransparentBlack, false);
  records.transparent = IdOf(transparent);
  BindBuiltin(transparent, 1, 86);
  // The same texture serves several slots, each with its own vector for the texel size.
  BindBuiltin(transparent, 8, 93);
  BindBuiltin(transparent, 9, 94);
  BindBuiltin(transparent, 10, 95);
  BindBuiltin(transparent, 11, 96);
  BindBuiltin(CreateBuiltinTexture32(16, 16, kFormatRGBA32, &RandomRotation, false), 13, 100);
  BindBuiltin(CreateBuiltinTexture32(4, 4, kFormatRGBA32, &RedZeroAlpha, true), 2, 87);
  ImageTexture* grey = CreateBuiltinTexture32(4, 4, kFormatRGBA32, &Grey127, false);
  BindBuiltin(grey, 3, 88);
  BindBuiltin(grey, 4, 89);
  ImageTexture* ramp = CreateBuiltinTexture32(256, 2, kFormatRGBA32, &Ramp, false);
  ClampAndApply(ramp);
  BindBuiltin(ramp, 5, 90);
  BindBuiltin(ramp, 6, 91);
  // The spot and the attenuation texture are bound to no slot here; users reach them through the
  // getters.
  ImageTexture* spot = CreateBuiltinTexture8(64, 64, kFormatAlpha8, &RadialSpot, false);
  ClampAndApply(spot);
  records.radialSpot = IdOf(spot);
  // Takes 16-bit steps where the device supports the format and falls back to 8 bits at the same
  // width.
  ImageTexture* attenuation = caps.textureFormatSupport[kFormatDeviceAlpha16] != 0
                                  ? CreateBuiltinTexture16(1024, 1, kFormatDeviceAlpha16, &Attenuation16, false)
                                  : CreateBuiltinTexture8(1024, 1, kFormatAlpha8, &Attenuation8, false);
  ClampAndApply(attenuation);
  // Requires pixel data as well, so GetBuiltinTextureB yields null instead of a texture whose
  // set-up failed.
  records.attenuation = attenuation != nullptr && attenuation->GetPixelData() != nullptr ? IdOf(attenuation) : 0;
  ImageTexture* defaultGrey = CreateBuiltinTexture32(16, 16, kFormatRGBA32, &Grey128, false);
  if (defaultGrey != nullptr) {
    records.defaultIds[kTextureDimension2D] = defaultGrey->GetTextureId();
    records.defaultIds[kTextureDimensionAny] = defaultGrey->GetTextureId();
  }
  // Without device support the entry stays 0, which GetDefaultTextureIdForDimension then returns.
  if (caps.has3DTextures) {
    if (VolumeTexture* volume = CreateBuiltinVolumeTexture(1, 1, 1, kFormatRGBA32, &GreyVoxel))
      records.defaultIds[kTextureDimension3D] = volume->GetTextureId();
  }
  if (caps.hasCubeMaps) {
    if (CubeImageTexture* cube = CreateBuiltinCubeTexture(1, kFormatRGBA32, &GreyTexel))
      records.defaultIds[kTextureDimensionCube] = cube->GetTextureId();
  }
  if (caps.has3DTextures) {
    // Built step by step instead of through CreateBuiltinVolumeTexture, so that the filter mode is
    // set before Apply and the id is recorded only when the set-up succeeds.
    VolumeTexture* dither = ProduceBuiltin<VolumeTexture>();
    if (dither != nullptr && dither->InitTexture(4, 4, 16, kFormatAlpha8, false)) {
      // Point filtering keeps the samples at 0 or 255; blending neighbours would give values in
      // between.
      dither->SetFilterMode(kFilterPoint);
      FillVolumeTexture(*dither, &DitherVoxel);
      dither->Apply(false);
      records.dither = dither->GetInstanceId();
      BindBuiltin(dither, 12, 99);
    }
  }
  // Installed last, once the default ids are filled in.
  SetDefaultTextureIdProvider(&DefaultTextureIdProvider);
}

void DestroyBuiltinTextures() {
  BuiltinRecords& records = Records();
  for (InstanceId id : records.all) DestroyObjectAndFree(FindObjectByIdLocked(id));
  SetDefaultTextureIdProvider(nullptr);
  // Also clears the created flag, so CreateBuiltinTextures can run again.
  records = BuiltinRecords{};
}

namespace {

// Gives null for an id of 0, for an object that no longer resolves, and for one of another class.
template <class T>
T* ResolveBuiltin(InstanceId id) {
  return id != 0 ? dynamic_cast<T*>(ResolveHandle(id)) : nullptr;
}

}  // namespace

// A is the white texture.
ImageTexture* GetBuiltinTextureA() { return ResolveBuiltin<ImageTexture>(Records().white); }
ImageTexture* GetBuiltinTextureTransparent() { return ResolveBuiltin<ImageTexture>(Records().transparent); }
// B is the light attenuation texture, in whichever of its two formats was made.
ImageTexture* GetBuiltinTextureB() { return ResolveBuiltin<ImageTexture>(Records().attenuation); }
ImageTexture* GetBuiltinRadialSpotTexture() { return ResolveBuiltin<ImageTexture>(Records().radialSpot); }
VolumeTexture* GetBuiltinDitherVolume() { return ResolveBuiltin<VolumeTexture>(Records().dither); }

// Returns the pointer it was given, so the call can be dereferenced in place; the value is 0 when
// the texture is missing.
int32_t* GetBuiltinTransparentTextureId(int32_t* out) {
  ImageTexture* texture = GetBuiltinTextureTransparent();
  *out = texture != nullptr ? texture->GetTextureId() : 0;
  return out;
}

// Writes 0 for a dimension out of range as well as for one with no default, so callers cannot tell
// the two apart.
int32_t* GetDefaultTextureIdForDimension(int32_t* out, int32_t dimension) {
  *out = dimension >= 0 && dimension < kTextureDimensionCount ? Records().defaultIds[dimension] : 0;
  return out;
}

}  // namespace orrery
