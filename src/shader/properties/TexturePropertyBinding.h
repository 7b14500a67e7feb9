// A texture property of a property sheet: which texture is bound (by device
// texture id), its dimension, how its coordinates are transformed, which
// coordinate generation applies, and which other property supplies a
// texture when this one has none. Devices receive it as a
// DeviceTextureRecord.
#pragma once

#include <cstdint>

#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "shader/properties/BindableTexture.h"

namespace orrery {

class MaterialPropertySheet;
struct TextureDefaultDecl;

// TextureDimension codes.
inline constexpr int32_t kTextureDimensionNone = 0;
inline constexpr int32_t kTextureDimension1D = 1;
inline constexpr int32_t kTextureDimension2D = 2;
inline constexpr int32_t kTextureDimension3D = 3;
inline constexpr int32_t kTextureDimensionCube = 4;
inline constexpr int32_t kTextureDimensionAny = 5;
inline constexpr int32_t kTextureDimensionCount = 6;

// Companion vector suffixes: scale-offset and texel size.
inline constexpr const char* kScaleOffsetSuffix = "_uv";
inline constexpr const char* kTexelSizeSuffix = "_texeldims";

class TexturePropertyBinding {
 public:
  TexturePropertyBinding();
  // Every field but the owner and the scale-offset link; linked into the
  // same texture's user list as `other`.
  TexturePropertyBinding(const TexturePropertyBinding& other);
  TexturePropertyBinding& operator=(const TexturePropertyBinding&) = delete;
  ~TexturePropertyBinding();

  void ConstructFromDeclaration(const TextureDefaultDecl& declaration);
  void ResetTransform();

  void Bind(int32_t textureId, int32_t dimension, BindableTexture* texture, float* scaleOffsetLink);
  void SetDeviceTexture(int32_t textureId, float uvScaleX, float uvScaleY);
  // On a device built-in binding: binds the texture and writes its texel
  // size to texelOut and to built-in vector builtinVectorIndex (unless -1).
  void BindBuiltinTexture(BindableTexture* texture, float* texelOut, int32_t builtinVectorIndex);

  void SetTexGenMode(int32_t mode) { texGenMode = mode; }
  void SetMipBias(float bias);
  void SetUVScale(float x, float y);
  void SetMatrix(const float values[16]);
  void SetScale(float x, float y);
  void SetOffset(float x, float y);
  void SetPivot(float x, float y);
  void SetRotation(float degrees);
  void SetTransformParam(int32_t index, float value);

  void WriteDeviceRecord(int32_t propertyId, const MaterialPropertySheet* sheet, DeviceTextureRecord* out);
  void FillRecordHeader(int32_t propertyId, DeviceTextureRecord* out);
  void ResolveMatrix(const MaterialPropertySheet* sheet, float out[16], bool* identity) const;

  // Reported when the declared dimension does not accept the texture's.
  static void CheckDimension(int32_t declared, int32_t textureDimension);

  void UnlinkFromTexture() { userNode.Unlink(); }
  bool IsLinkedToTexture() const { return userNode.IsLinked(); }

  int32_t dimension = kTextureDimensionNone;
  int32_t declaredDimension = kTextureDimensionAny;
  int32_t textureId = 0;
  int32_t effectiveTextureId = 0;
  TextureUserNode userNode;
  MaterialPropertySheet* owner = nullptr;
  float* scaleOffsetLink = nullptr;
  float uvScale[2] = {1.0f, 1.0f};
  float mipBias = 0.0f;
  float matrix[16];
  int32_t matrixPropertyId = kNoPropertyId;
  float transform[7] = {1, 1, 0, 0, 0, 0, 0};  // scale x, y, offset x, y, pivot x, y, rotation
  uint8_t isIdentity = 1;
  int32_t texGenMode = 0;
  int32_t fallbackId = kNoPropertyId;

 private:
  void RebuildMatrix();
  void MarkOwnerChanged();
};

// The binding to draw a texture parameter with (never null).
TexturePropertyBinding* FindTextureBinding(const MaterialPropertySheet* sheet, int32_t id, int32_t wantedDimension,
                                           PropertySource* source);
// Dimension and texGenMode of the binding for an id; -1 and -1 when none.
void QueryTextureBindingInfo(const MaterialPropertySheet* sheet, int32_t id, int32_t* dimension,
                             int32_t* texGenMode);
// Binds a texture unit of the executing device from a record.
void ApplyDeviceTextureRecord(int32_t unit, int32_t samplerIndex, const DeviceTextureRecord& record);
bool IsTextureDimensionSupported(int32_t dimension);

// The six default bindings, by dimension; null before the property globals
// exist.
TexturePropertyBinding* GetDefaultTextureBinding(int32_t dimension);

}  // namespace orrery
