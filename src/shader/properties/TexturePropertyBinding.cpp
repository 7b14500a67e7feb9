/*
 * Keeps a texture property's bound texture and coordinate transform, picks the binding a draw
 * should use and turns it into a device record. Bind settles the effective texture id from the
 * texture or from the fallback property, while the transform setters store single parameters and
 * rebuild the matrix from them. FindTextureBinding searches the built-in values, the sheet, the
 * sheet's fallback and the global sheet before it settles for a default. WriteDeviceRecord then
 * packs ids, flags and the resolved matrix, and ApplyDeviceTextureRecord passes such a record to
 * the device.
 */
#include "shader/properties/TexturePropertyBinding.h"

#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/MathConstants.h"
#include "core/text/FormatString.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/language/TextureDefaultDecl.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery {

namespace {

constexpr float kIdentityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr const char* kDimensionNames[kTextureDimensionCount] = {"None", "1D", "2D", "3D", "Cube", "Any"};

const char* DimensionName(int32_t dimension) {
  return dimension >= 0 && dimension < kTextureDimensionCount ? kDimensionNames[dimension] : "Unknown";
}

bool Near(float value, float target) { return std::fabs(value - target) <= kVectorTolerance; }

// Tests textureId and not effectiveTextureId, so a binding that merely borrowed its texture from a
// fallback in Bind does not count as a match.
bool IsAcceptable(const TexturePropertyBinding* binding, int32_t wanted) {
  return binding != nullptr && binding->textureId != 0 &&
         (wanted == kTextureDimensionAny || binding->dimension == wanted);
}

}  // namespace

TexturePropertyBinding::TexturePropertyBinding() {
  userNode.binding = this;
  std::memcpy(matrix, kIdentityMatrix, sizeof(matrix));
}

TexturePropertyBinding::TexturePropertyBinding(const TexturePropertyBinding& other)
    : dimension(other.dimension),
      declaredDimension(other.declaredDimension),
      textureId(other.textureId),
      effectiveTextureId(other.effectiveTextureId),
      mipBias(other.mipBias),
      matrixPropertyId(other.matrixPropertyId),
      isIdentity(other.isIdentity),
      texGenMode(other.texGenMode),
      fallbackId(other.fallbackId) {
  // The node must name the new object, so it is set here and not taken from `other`.
  userNode.binding = this;
  uvScale[0] = other.uvScale[0];
  uvScale[1] = other.uvScale[1];
  std::memcpy(matrix, other.matrix, sizeof(matrix));
  std::memcpy(transform, other.transform, sizeof(transform));
  // Inserting before the successor of `other` puts the copy right behind it in the same user list,
  // without needing the texture itself.
  if (other.userNode.IsLinked()) userNode.InsertBefore(other.userNode.next);
}

// Leaves the texture's user list, which would otherwise keep a node inside freed memory.
TexturePropertyBinding::~TexturePropertyBinding() { userNode.Unlink(); }

void TexturePropertyBinding::ResetTransform() {
  // Has to go as well: while a matrix property is set, ResolveMatrix ignores the matrix stored
  // here.
  matrixPropertyId = kNoPropertyId;
  std::memcpy(matrix, kIdentityMatrix, sizeof(matrix));
  isIdentity = 1;
  const float initial[7] = {1, 1, 0, 0, 0, 0, 0};
  std::memcpy(transform, initial, sizeof(transform));
}

void TexturePropertyBinding::ConstructFromDeclaration(const TextureDefaultDecl& declaration) {
  fallbackId = MakePropertyNameId(declaration.defaultTextureName.CStr());
  if (!declaration.matrixPropertyName.Empty()) {
    matrixPropertyId = MakePropertyNameId(declaration.matrixPropertyName.CStr());
    // The matrix is looked up only when a record is written, so it cannot be assumed to be the
    // identity.
    isIdentity = 0;
  } else {
    matrixPropertyId = kNoPropertyId;
    isIdentity = 1;
  }
  dimension = declaration.dimension;
  declaredDimension = declaration.dimension;
  texGenMode = declaration.texGenMode;
}

// A mismatch is only reported. Bind has stored the texture by then and keeps it.
void TexturePropertyBinding::CheckDimension(int32_t declared, int32_t textureDimension) {
  if (declared == kTextureDimensionAny || declared == textureDimension) return;
  ReportErrorString(FormatString("A %s texture is bound to a property declared as %s", DimensionName(textureDimension),
                                 DimensionName(declared)),
                    0, __FILE__, __LINE__, kReportError);
}

// The fallback is resolved once, here, and its effective id is copied. With id 0 and a fallback
// whose effective id is 12, textureId stays 0 and effectiveTextureId becomes 12. If the fallback
// property gets another texture later, this binding keeps 12 until its effective id is set again.
void TexturePropertyBinding::Bind(int32_t id, int32_t newDimension, BindableTexture* texture, float* link) {
  scaleOffsetLink = link;
  textureId = id;
  if (textureId != 0) {
    effectiveTextureId = textureId;
  } else if (fallbackId == kNoPropertyId) {
    effectiveTextureId = 0;
  } else if (IsBuiltinPropertyId(fallbackId)) {
    const TexturePropertyBinding* builtin = GetActiveBuiltinShaderValues().FindTexture(fallbackId);
    effectiveTextureId = builtin != nullptr ? builtin->effectiveTextureId : 0;
  } else {
    const MaterialPropertySheet* global = GetGlobalPropertySheet();
    const TexturePropertyBinding* binding = global != nullptr ? global->GetTextureBinding(fallbackId) : nullptr;
    effectiveTextureId = binding != nullptr ? binding->effectiveTextureId : 0;
  }
  // Neutral values come first, so that binding without a texture object does not keep the scale
  // and bias of the previous one.
  uvScale[0] = 1.0f;
  uvScale[1] = 1.0f;
  dimension = newDimension;
  mipBias = 0.0f;
  if (texture != nullptr) {
    uvScale[0] = texture->GetUVScaleX();
    uvScale[1] = texture->GetUVScaleY();
    mipBias = texture->GetMipBias();
    userNode.InsertBefore(&texture->UserListHead());
    CheckDimension(declaredDimension, texture->GetTextureDimension());
  }
}

// Changes the effective id but leaves textureId alone. No texture object stands behind a raw
// device id, so the binding also leaves the user list and drops its scale-offset link.
void TexturePropertyBinding::SetDeviceTexture(int32_t id, float uvScaleX, float uvScaleY) {
  effectiveTextureId = id;
  uvScale[0] = uvScaleX;
  uvScale[1] = uvScaleY;
  mipBias = 0.0f;
  scaleOffsetLink = nullptr;
  userNode.Unlink();
}

void TexturePropertyBinding::BindBuiltinTexture(BindableTexture* texture, float* texelOut, int32_t builtinVectorIndex) {
  if (texture == nullptr) {
    // A null texture clears the binding but leaves texelOut and the built-in vector as they were.
    Bind(0, 0, nullptr, nullptr);
    return;
  }
  Bind(texture->GetDeviceTextureId(), texture->GetTextureDimension(), texture, nullptr);
  float texel[4];
  texture->GetTexelSizeVector(texel);
  if (texelOut != nullptr) std::memcpy(texelOut, texel, sizeof(texel));
  // The range test also covers the -1 that means no built-in vector.
  if (builtinVectorIndex >= 0 && builtinVectorIndex < kBuiltinVectorCount) {
    std::memcpy(GetActiveBuiltinShaderValues().vectors[builtinVectorIndex], texel, sizeof(texel));
  }
}

void TexturePropertyBinding::MarkOwnerChanged() {
  // A binding without an owner sheet, or whose sheet has no owner, changes without notice to
  // anyone.
  if (owner != nullptr && owner->GetOwner() != nullptr) NotifyMaterialChanged(owner->GetOwner());
}

void TexturePropertyBinding::SetMipBias(float bias) {
  mipBias = bias;
  MarkOwnerChanged();
}

void TexturePropertyBinding::SetUVScale(float x, float y) {
  uvScale[0] = x;
  uvScale[1] = y;
  // The linked floats hold the property's scale multiplied by the texture's UV scale: a scale of 2
  // with a UV scale of 0.5 gives 1. Only the first two floats are written here.
  if (scaleOffsetLink != nullptr) {
    scaleOffsetLink[0] = transform[0] * x;
    scaleOffsetLink[1] = transform[1] * y;
  }
  MarkOwnerChanged();
}

void TexturePropertyBinding::SetMatrix(const float values[16]) {
  std::memcpy(matrix, values, sizeof(matrix));
  // ResolveMatrix uses the stored matrix only when no matrix property is set. The transform
  // parameters are not touched, so the next scale, offset, pivot or rotation call rebuilds the
  // matrix from them and replaces these values.
  matrixPropertyId = kNoPropertyId;
  isIdentity = 0;
}

void TexturePropertyBinding::SetScale(float x, float y) {
  // Values within the tolerance are stored as exactly 1. The identity flag is left as it was,
  // because an offset or rotation may still be in effect.
  if (Near(x, 1.0f) && Near(y, 1.0f)) {
    transform[0] = 1.0f;
    transform[1] = 1.0f;
  } else {
    transform[0] = x;
    transform[1] = y;
    isIdentity = 0;
  }
  RebuildMatrix();
}

void TexturePropertyBinding::SetOffset(float x, float y) {
  if (Near(x, 0.0f) && Near(y, 0.0f)) {
    transform[2] = 0.0f;
    transform[3] = 0.0f;
  } else {
    transform[2] = x;
    transform[3] = y;
    isIdentity = 0;
  }
  RebuildMatrix();
}

void TexturePropertyBinding::SetPivot(float x, float y) {
  transform[4] = x;
  transform[5] = y;
  RebuildMatrix();
}

void TexturePropertyBinding::SetRotation(float degrees) {
  transform[6] = degrees;
  if (!Near(degrees, 0.0f)) isIdentity = 0;
  RebuildMatrix();
}

void TexturePropertyBinding::SetTransformParam(int32_t index, float value) {
  // Valid indices are 0 to 6, in the order of the transform array; others are ignored. Unlike
  // SetScale and SetOffset, a neutral value clears the identity flag here too.
  if (index < 0 || index > 6) return;
  transform[index] = value;
  isIdentity = 0;
  RebuildMatrix();
}

// Scales and rotates about the pivot, then adds the offset; the translation sits in elements 12
// and 13. With scale 2, pivot 0.5 and no rotation or offset, element 12 is 0.5 - 2 * 0.5 = -0.5,
// so coordinate 0.5 maps to 2 * 0.5 - 0.5 = 0.5 and the pivot stays in place.
void TexturePropertyBinding::RebuildMatrix() {
  const float sx = transform[0], sy = transform[1], ox = transform[2], oy = transform[3];
  const float px = transform[4], py = transform[5];
  float s = 0.0f, c = 1.0f;
  // Without rotation the sine and cosine stay exactly 0 and 1, free of rounding.
  if (transform[6] != 0.0f) {
    const float radians = transform[6] * 2.0f * kPi / 360.0f;
    s = std::sin(radians);
    c = std::cos(radians);
  }
  std::memset(matrix, 0, sizeof(matrix));
  matrix[0] = sx * c;
  matrix[1] = -sx * s;
  matrix[4] = sy * s;
  matrix[5] = sy * c;
  matrix[10] = 1.0f;
  matrix[15] = 1.0f;
  matrix[12] = ox + px - sx * c * px - sy * s * py;
  matrix[13] = oy + py + sx * s * px - sy * c * py;
}

void TexturePropertyBinding::FillRecordHeader(int32_t propertyId, DeviceTextureRecord* out) {
  if (effectiveTextureId == 0) {
    // The default is written back into the binding, so this method changes its object and later
    // records reuse the id until the effective texture is set again.
    effectiveTextureId = DefaultTextureIdForDimension(declaredDimension);
    // With a default texture the record needs a concrete dimension, so "any" and "none" become 2D.
    if (dimension == kTextureDimensionAny || dimension == kTextureDimensionNone) dimension = kTextureDimension2D;
  }
  out->textureId = effectiveTextureId;
  out->propertyId = propertyId;
  out->mipBias = mipBias;
  // The dimension takes the low four bits and the coordinate generation mode the next four: mode 3
  // with dimension 2 gives 0x32.
  out->flags = (static_cast<uint32_t>(texGenMode & 15) << 4) | static_cast<uint32_t>(dimension & 15);
}

void TexturePropertyBinding::ResolveMatrix(const MaterialPropertySheet* sheet, float out[16], bool* identity) const {
  bool isIdentityNow = isIdentity != 0;
  if (matrixPropertyId == kNoPropertyId) {
    std::memcpy(out, matrix, 16 * sizeof(float));
  } else {
    int32_t count = 0;
    PropertySource source;
    const float* value = LookupMatrixProperty(sheet, matrixPropertyId, 16, &count, &source);
    // Starting from the identity lets a shorter property value replace just the leading elements:
    // with 4 floats, the other 12 stay as in the identity. A longer value is cut to 16.
    std::memcpy(out, kIdentityMatrix, sizeof(kIdentityMatrix));
    std::memcpy(out, value, static_cast<size_t>(count > 16 ? 16 : count) * sizeof(float));
    isIdentityNow = false;
  }
  if (uvScale[0] != 1.0f || uvScale[1] != 1.0f) {
    isIdentityNow = false;
    // Multiplies the first two elements of each column, so the UV scale acts after the transform
    // and also scales the translation: an offset of 0.5 with a UV scale of 0.5 becomes 0.25.
    for (int i = 0; i < 4; ++i) {
      out[i * 4] *= uvScale[0];
      out[i * 4 + 1] *= uvScale[1];
    }
  }
  *identity = isIdentityNow;
}

void TexturePropertyBinding::WriteDeviceRecord(int32_t propertyId, const MaterialPropertySheet* sheet,
                                               DeviceTextureRecord* out) {
  std::memset(out, 0, sizeof(*out));
  FillRecordHeader(propertyId, out);
  bool identity = true;
  ResolveMatrix(sheet, out->matrix, &identity);
  // Has to follow FillRecordHeader, which assigns the flags as a whole and would wipe this bit.
  if (identity) out->flags |= kTextureRecordIdentityBit;
}

TexturePropertyBinding* FindTextureBinding(const MaterialPropertySheet* sheet, int32_t id, int32_t wanted,
                                           PropertySource* source) {
  // An unknown dimension code is treated as "any" and so does not rule out a binding.
  if (wanted < 0 || wanted >= kTextureDimensionCount) wanted = kTextureDimensionAny;
  // A built-in id without an acceptable texture is not the end of the search; it goes on to the
  // sheets with the same id.
  if (IsBuiltinPropertyId(id)) {
    TexturePropertyBinding* builtin = GetActiveBuiltinShaderValues().FindTexture(id);
    if (IsAcceptable(builtin, wanted)) {
      *source = kSourceDeviceBuiltin;
      return builtin;
    }
  }
  const MaterialPropertySheet* global = GetGlobalPropertySheet();
  TexturePropertyBinding* own = sheet != nullptr ? sheet->GetTextureBinding(id) : nullptr;
  if (own != nullptr) {
    if (IsAcceptable(own, wanted)) {
      *source = kSourceSheet;
      return own;
    }
    // The fallback counts only when the sheet itself has the property, and it is tried before the
    // global sheet's binding for the original id. A property missing from the sheet goes straight
    // to the global one.
    if (own->fallbackId != kNoPropertyId) {
      if (IsBuiltinPropertyId(own->fallbackId)) {
        TexturePropertyBinding* builtin = GetActiveBuiltinShaderValues().FindTexture(own->fallbackId);
        if (IsAcceptable(builtin, wanted)) {
          *source = kSourceDeviceBuiltin;
          return builtin;
        }
      } else if (global != nullptr) {
        TexturePropertyBinding* fallback = global->GetTextureBinding(own->fallbackId);
        if (IsAcceptable(fallback, wanted)) {
          *source = kSourceGlobalSheet;
          return fallback;
        }
      }
    }
  }
  // When the sheet is the global one, its binding has already been tried above.
  if (global != nullptr && global != sheet) {
    TexturePropertyBinding* fromGlobal = global->GetTextureBinding(id);
    if (IsAcceptable(fromGlobal, wanted)) {
      *source = kSourceGlobalSheet;
      return fromGlobal;
    }
  }
  *source = kSourceDefault;
  return GetDefaultTextureBinding(wanted);
}

// Unlike FindTextureBinding, this does not ask for a bound texture, so an empty binding still
// reports its dimension. Built-in ids are looked up only among the device's built-in values, with
// no step on to the sheets.
void QueryTextureBindingInfo(const MaterialPropertySheet* sheet, int32_t id, int32_t* dimension, int32_t* texGenMode) {
  const TexturePropertyBinding* binding = nullptr;
  if (IsBuiltinPropertyId(id)) {
    binding = GetActiveBuiltinShaderValues().FindTexture(id);
  } else {
    binding = sheet != nullptr ? sheet->GetTextureBinding(id) : nullptr;
    const MaterialPropertySheet* global = GetGlobalPropertySheet();
    if (binding == nullptr && global != nullptr) binding = global->GetTextureBinding(id);
  }
  *dimension = binding != nullptr ? binding->dimension : -1;
  *texGenMode = binding != nullptr ? binding->texGenMode : -1;
}

void ApplyDeviceTextureRecord(int32_t unit, int32_t samplerIndex, const DeviceTextureRecord& record) {
  RenderDevice* device = GetRealRenderDevice();
  if (device == nullptr) return;
  device->SetTexture(2, unit, samplerIndex, record.textureId, record.Dimension(), record.mipBias);
  // Coordinate transforms are set just for units 0 to 7; a higher unit gets its texture alone.
  if (unit >= 0 && unit < 8) {
    device->SetTexCoordTransform(unit, record.Dimension(), record.TexGenMode(), record.IsIdentity(), record.matrix);
  }
}

// Only 3D and cube textures depend on the capabilities; every other code answers true, even one
// out of range.
bool IsTextureDimensionSupported(int32_t dimension) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (dimension == kTextureDimension3D) return caps.has3DTextures != 0;
  if (dimension == kTextureDimensionCube) return caps.hasCubeMaps != 0;
  return true;
}

}  // namespace orrery
