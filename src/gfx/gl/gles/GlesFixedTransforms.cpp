// Matrices, lights, material, colour, fog and the texture units of the
// fixed-function OpenGL ES device, with the texture-environment combiners
// and texture-coordinate generation emulated through the texture matrix.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "gfx/gl/FixedFunctionLighting.h"
#include "core/memory/MemoryManager.h"
#include "gfx/gl/gles/GlesCalls.h"
#include "gfx/gl/gles/GlesFixedRenderDevice.h"
#include "gfx/gl/gles/GlesTextureStages.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/ShaderValueEvaluation.h"
#include "render/device/TextureCombinerStage.h"
#include "shader/properties/TexturePropertyBinding.h"

namespace orrery {

namespace {

// Turns matrices, lights, material, fog and texture stages into fixed-function GL calls, with
// cached copies that let many of the setters skip a value GL already holds. Texture stages are
// resolved into records, then bound and sent as combiner words, while texture matrices are merely
// recorded. PrepareDraw loads those matrices just before a draw, because generated coordinates
// depend on the view and world matrices of that moment. Between calls the matrix mode rests on
// GL_MODELVIEW, which SetWorldMatrix relies on. The view has to be loaded before the lights, since
// GL transforms light positions by the current model-view matrix.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Indexed by the fog mode; ConfigureFog uses entry 0, linear, for a mode outside the table.
constexpr GLenum kFogModes[4] = {GL_LINEAR, GL_LINEAR, GL_EXP, GL_EXP2};
constexpr float kShininessBound = kFixedShininessBound;
constexpr float kShininessScale = kFixedShininessScale;
constexpr float kSpotCutoffFactor = kFixedSpotCutoffFactor;
constexpr float kSpotExponentConstant = kFixedSpotExponentConstant;
constexpr float kSpotExponentFactor = kFixedSpotExponentFactor;
constexpr float kNoSpotCutoff = kFixedNoSpotCutoff;
// Lights add no ambient of their own; it comes from SetAmbientLight alone.
constexpr float kLightAmbient[4] = {0, 0, 0, 0};
// Sphere maps: the eye-space normal's x and y in -1..1 become 0..1.
constexpr float kSphereMapScale = 0.5f;
constexpr float kSphereMapOffset = 0.5f;
// Indexed by the low three bits of the operation byte. The dot products must stay at 6 and 7,
// because IsDotProduct tests for those positions.
constexpr GLenum kOperations[8] = {GL_REPLACE,  GL_MODULATE,    GL_ADD,      GL_ADD_SIGNED,
                                   GL_SUBTRACT, GL_INTERPOLATE, GL_DOT3_RGB, GL_DOT3_RGBA};
// Indexed by the low two bits of an argument byte.
constexpr GLenum kSources[4] = {GL_PREVIOUS, GL_TEXTURE, GL_CONSTANT, GL_PRIMARY_COLOR};
// By operand code: bit 0 alpha, bit 1 one minus; codes 4-7 (the upper
// bit of the third argument of an interpolation) read as 0-3.
constexpr GLenum kOperands[8] = {GL_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_SRC_ALPHA,
                                 GL_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_SRC_ALPHA};
constexpr GLenum kWrapModes[2] = {GL_REPEAT, GL_CLAMP_TO_EDGE};
// Indexed by the filter setting 0 to 2, and used just for textures that have mip levels.
constexpr GLenum kMipFilters[3] = {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR};
// Lies far outside any usable bias, so the first real one differs from it and is sent.
constexpr float kUnsetLodBias = -1.0e30f;

// Compares bits, not numbers: 0.0 and -0.0 count as different, which costs one extra GL call at
// most.
bool SameColor(const float a[4], const float b[4]) { return std::memcmp(a, b, 4 * sizeof(float)) == 0; }
// Marks a cached colour as unknown, so the next comparison fails and the colour is sent again.
void SetUnset(float value[4]) { std::fill(value, value + 4, kUnsetFloat); }

// Sets the colour (alpha false) or alpha combiner of the active unit from
// a combiner word.
void SendCombinerWord(uint32_t word, bool alpha) {
  const GLenum combine = alpha ? GL_COMBINE_ALPHA : GL_COMBINE_RGB;
  const GLenum sources[3] = {alpha ? GLenum(GL_SRC0_ALPHA) : GLenum(GL_SRC0_RGB),
                             alpha ? GLenum(GL_SRC1_ALPHA) : GLenum(GL_SRC1_RGB),
                             alpha ? GLenum(GL_SRC2_ALPHA) : GLenum(GL_SRC2_RGB)};
  const GLenum operands[3] = {alpha ? GLenum(GL_OPERAND0_ALPHA) : GLenum(GL_OPERAND0_RGB),
                              alpha ? GLenum(GL_OPERAND1_ALPHA) : GLenum(GL_OPERAND1_RGB),
                              alpha ? GLenum(GL_OPERAND2_ALPHA) : GLenum(GL_OPERAND2_RGB)};
  // From the top byte down the word holds scale, first argument, operation and last argument.
  // 0x02010103 reads as scale 2, texture, modulate, primary colour: the texture times the vertex
  // colour, doubled.
  const uint32_t first = (word >> 16) & 0xFF;
  const uint32_t last = word & 0xFF;
  const uint32_t operation = (word >> 8) & 0xFF;
  // The low two bits pick the source and the next three the operand. Byte 0x09 is source 1, the
  // texture, with operand code 2, one minus colour. For the alpha combiner bit 0 is forced on,
  // giving code 3, one minus alpha, because GL accepts no colour operands there.
  auto argument = [&](int32_t slot, uint32_t byte) {
    uint32_t code = (byte >> 2) & 7;
    if (alpha) code |= 1;
    ORRERY_ES(glTexEnvi)(GL_TEXTURE_ENV, sources[slot], static_cast<GLint>(kSources[byte & 3]));
    ORRERY_ES(glTexEnvi)(GL_TEXTURE_ENV, operands[slot], static_cast<GLint>(kOperands[code]));
  };
  if ((operation & 0x80) == 0) {
    ORRERY_ES(glTexEnvi)(GL_TEXTURE_ENV, combine, static_cast<GLint>(kOperations[operation & 7]));
    argument(0, first);
    argument(1, last);
  } else {
    // Bit 7 marks the three-argument form, which gives first * third + last * (1 - third).
    ORRERY_ES(glTexEnvi)(GL_TEXTURE_ENV, combine, GL_INTERPOLATE);
    argument(0, first);
    argument(1, last);
    // The third argument sits in the operation byte. Bits 3 and 4 give code 1, 3, 5 or 7, so the
    // operand is an alpha one in every case. Operation 0x8A gives 8 / 4 + 1 = 3, one minus alpha,
    // of source 2, the constant colour.
    const uint32_t thirdCode = (operation & 0x18) / 4 + 1;
    ORRERY_ES(glTexEnvi)(GL_TEXTURE_ENV, sources[2], static_cast<GLint>(kSources[operation & 3]));
    ORRERY_ES(glTexEnvi)(GL_TEXTURE_ENV, operands[2], static_cast<GLint>(kOperands[thirdCode & 7]));
  }
  const uint32_t scale = (word >> 24) & 0xFF;
  // The byte is passed on as a plain number, and GL accepts 1, 2 and 4.
  ORRERY_ES(glTexEnvf)(GL_TEXTURE_ENV, alpha ? GL_ALPHA_SCALE : GL_RGB_SCALE, static_cast<float>(scale));
}

// The two dot-product operations of the two-argument form; their result
// fills alpha as well, so the alpha word is not sent with them.
bool IsDotProduct(uint32_t word) {
  const uint32_t operation = (word >> 8) & 0xFF;
  return (operation & 0x80) == 0 && (operation & 7) >= 6;
}

// Loads into whichever matrix stack is current, so the caller has to see to the matrix mode.
void LoadMatrix(const float m[16]) { ORRERY_ES(glLoadMatrixf)(m); }

}  // namespace

// --- Matrices ---

void GlesFixedRenderDevice::SetWorldMatrix(const float world[16]) {
  // Kept apart from the product because PrepareDraw needs the world matrix for generated
  // coordinates.
  StoreWorldMatrix(world);
  Matrix4x4 view;
  Matrix4x4 model;
  Matrix4x4 modelView;
  std::memcpy(view.m, StoredViewMatrix(), sizeof(view.m));
  std::memcpy(model.m, world, sizeof(model.m));
  // GL has a single matrix for both steps. With the view on the left, a vertex goes through the
  // world matrix first.
  MultiplyMatrix4x4(view, model, modelView);
  LoadMatrix(modelView.m);
}

// Leaves GL with the view alone, as if the world were identity, until the next SetWorldMatrix.
// Lights set in between are therefore taken in world space.
void GlesFixedRenderDevice::SetViewMatrix(const float view[16]) {
  ORRERY_ES(glMatrixMode)(GL_MODELVIEW);
  LoadMatrix(view);
  StoreViewMatrix(view);
}

void GlesFixedRenderDevice::SetProjectionMatrix(const float projection[16]) {
  StoreProjectionMatrix(projection);
  ORRERY_ES(glMatrixMode)(GL_PROJECTION);
  LoadMatrix(projection);
  // Puts back the resting mode; otherwise the next SetWorldMatrix would overwrite the projection.
  ORRERY_ES(glMatrixMode)(GL_MODELVIEW);
}

// Reads the matrix back from GL, so right after SetViewMatrix the result is the view alone.
void GlesFixedRenderDevice::GetWorldViewMatrix(float out[16]) { ORRERY_ES(glGetFloatv)(GL_MODELVIEW_MATRIX, out); }

// --- Lighting, material, colour ---

void GlesFixedRenderDevice::SetLightingState(bool lighting, bool, int32_t mode) {
  const int32_t on = lighting ? 1 : 0;
  if (on != lighting_) {
    if (on != 0) {
      ORRERY_ES(glEnable)(GL_LIGHTING);
    } else {
      ORRERY_ES(glDisable)(GL_LIGHTING);
    }
    lighting_ = on;
  }
  if (mode != colorMaterial_) {
    // OpenGL ES has no call to choose which material colours follow the vertex colour; it is
    // ambient and diffuse together. Any other mode is reported and then enabled with that same
    // effect.
    if (mode != kColorMaterialOff && mode != kColorMaterialAmbientDiffuse) {
      ORRERY_REPORT(kGlesColorMaterialText, kReportWarning);
    }
    if (mode != kColorMaterialOff) {
      ORRERY_ES(glEnable)(GL_COLOR_MATERIAL);
    } else {
      ORRERY_ES(glDisable)(GL_COLOR_MATERIAL);
      // While colour material was on, vertex colours replaced GL's ambient and diffuse. The cached
      // values no longer describe GL, so they are dropped and the next SetMaterial sends both.
      SetUnset(materialDiffuse_);
      SetUnset(materialAmbient_);
    }
    colorMaterial_ = mode;
  }
}

// Sends the colours that differ from the cache. The order matters at the end, where the colours
// that vertex colours may replace are marked unknown after they have been sent.
void GlesFixedRenderDevice::SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                        const float emissive[4], float shininess) {
  // Stores and sends the colour with alpha 1, because these three do not decide the alpha of a lit
  // vertex. An input with another alpha differs from the cached copy and is sent on each call.
  auto opaque = [](const float value[4], float cache[4], GLenum name) {
    if (SameColor(value, cache)) return;
    cache[0] = value[0];
    cache[1] = value[1];
    cache[2] = value[2];
    cache[3] = 1.0f;
    ORRERY_ES(glMaterialfv)(GL_FRONT_AND_BACK, name, cache);
  };
  opaque(ambient, materialAmbient_, GL_AMBIENT);
  // Diffuse keeps its own alpha, since GL takes the alpha of a lit vertex from it.
  if (!SameColor(diffuse, materialDiffuse_)) {
    std::memcpy(materialDiffuse_, diffuse, 4 * sizeof(float));
    ORRERY_ES(glMaterialfv)(GL_FRONT_AND_BACK, GL_DIFFUSE, materialDiffuse_);
  }
  opaque(specular, materialSpecular_, GL_SPECULAR);
  opaque(emissive, materialEmission_, GL_EMISSION);
  if (shininess != shininess_) {
    shininess_ = shininess;
    // The value is limited first and then scaled to GL's range, while the cache keeps the raw
    // input. Two inputs above the bound thus count as different although GL receives the same
    // number.
    ORRERY_ES(glMaterialf)(GL_FRONT_AND_BACK, GL_SHININESS,
                           std::clamp(shininess, 0.0f, kShininessBound) * kShininessScale);
  }
  // In these two modes ambient and diffuse are forgotten straight after sending, so each call
  // sends them again. In the emission mode the same holds for emission.
  if (colorMaterial_ == kColorMaterialOff || colorMaterial_ == kColorMaterialAmbientDiffuse) {
    SetUnset(materialAmbient_);
    SetUnset(materialDiffuse_);
  } else if (colorMaterial_ == kColorMaterialEmission) {
    SetUnset(materialEmission_);
  }
}

// An unchanged colour skips both the GL call and SetRecordedColor, so the recorded colour moves
// together with the cached one.
void GlesFixedRenderDevice::SetColor(const float color[4]) {
  if (SameColor(color, constantColor_)) return;
  ORRERY_ES(glColor4f)(color[0], color[1], color[2], color[3]);
  std::memcpy(constantColor_, color, 4 * sizeof(float));
  SetRecordedColor(color[0], color[1], color[2], color[3]);
}

// Enables and fills one light; an index out of range or a null description is ignored. Position
// and colours are sent on every call because the view may have changed since the last one, while
// attenuation and spot shape do not depend on it and are cached.
void GlesFixedRenderDevice::SetLight(int32_t index, const FixedLightDesc* light) {
  if (index < 0 || index >= kGlesLightCount || light == nullptr) return;
  const GLenum name = GL_LIGHT0 + index;
  LightRecord& record = lights_[index];
  // Tests for "not 1" rather than 0, so an unknown state also leads to an enable.
  if (record.enabled != 1) {
    ORRERY_ES(glEnable)(name);
    record.enabled = 1;
  }
  const float* p = light->position;
  // With w = 0 the position holds the direction in which the light shines, while GL wants the
  // direction towards the light. A light shining down, (0, -1, 0, 0), is sent as (0, 1, 0, 0).
  const float direction[4] = {-p[0], -p[1], -p[2], 0.0f};
  ORRERY_ES(glLightfv)(name, GL_POSITION, p[3] == 0.0f ? direction : p);
  // An angle of kUnsetFloat marks a light that is not a spot.
  const bool spot = light->spotAngle != kUnsetFloat;
  if (spot) ORRERY_ES(glLightfv)(name, GL_SPOT_DIRECTION, light->spotDirection);
  ORRERY_ES(glLightfv)(name, GL_DIFFUSE, light->color);
  ORRERY_ES(glLightfv)(name, GL_SPECULAR, light->color);
  ORRERY_ES(glLightfv)(name, GL_AMBIENT, kLightAmbient);
  // GL divides the light by constant + quadratic * distance squared. With an attenuation of 0.04
  // at distance 5 that is 1 + 0.04 * 25 = 2, so half the light arrives.
  if (light->attenuation != record.attenuation) {
    ORRERY_ES(glLightf)(name, GL_CONSTANT_ATTENUATION, 1.0f);
    ORRERY_ES(glLightf)(name, GL_QUADRATIC_ATTENUATION, light->attenuation);
    record.attenuation = light->attenuation;
  }
  if (light->spotAngle != record.spotAngle) {
    if (spot) {
      ORRERY_ES(glLightf)(name, GL_SPOT_CUTOFF, light->spotAngle * kSpotCutoffFactor);
      // The exponent falls as the angle grows, so wide cones get softer concentration; the clamp
      // keeps it within the 0 to 128 that GL accepts.
      ORRERY_ES(glLightf)(name, GL_SPOT_EXPONENT,
                          std::clamp(kSpotExponentConstant - light->spotAngle * kSpotExponentFactor, 0.0f, 128.0f));
    } else {
      // Must be sent when a spot becomes another kind of light, or the old cone would still cut it
      // off.
      ORRERY_ES(glLightf)(name, GL_SPOT_CUTOFF, kNoSpotCutoff);
    }
    record.spotAngle = light->spotAngle;
  }
}

// Keeps the lights below first and turns off the rest, so first = 3 leaves lights 0 to 2 alone. A
// negative value counts as 0, and the loop stays within both GL's limit and the lights_ array.
void GlesFixedRenderDevice::TurnOffLightsFrom(int32_t first) {
  static constexpr float kBlack[4] = {0, 0, 0, 0};
  const int32_t count = std::min(GetGraphicsCapabilities().maxLights, kGlesLightCount);
  for (int32_t i = std::max(first, 0); i < count; ++i) {
    // Skips only lights known to be off; any other recorded state is turned off to be sure.
    if (lights_[i].enabled == 0) continue;
    // SetLight sends the colour on every call, so the black does not outlast the light's next use.
    // Attenuation and spot angle are not touched here, and their cached values stay true.
    ORRERY_ES(glLightfv)(GL_LIGHT0 + i, GL_DIFFUSE, kBlack);
    ORRERY_ES(glDisable)(GL_LIGHT0 + i);
    lights_[i].enabled = 0;
  }
}

// Sets the scene-wide ambient term of the light model, which does not belong to any single light.
void GlesFixedRenderDevice::SetAmbientLight(const float color[4]) {
  if (SameColor(color, ambientLight_)) return;
  std::memcpy(ambientLight_, color, 4 * sizeof(float));
  ORRERY_ES(glLightModelfv)(GL_LIGHT_MODEL_AMBIENT, color);
}

// --- Fog ---

void GlesFixedRenderDevice::ConfigureFog(const FogDesc* fog) {
  if (fog == nullptr) return;
  if (fog->mode != cachedFogMode_) {
    // This is the fixed-point call, but an enum is passed as it is, without scaling by 65536.
    ORRERY_ES(glFogx)(GL_FOG_MODE, static_cast<GLfixed>(kFogModes[fog->mode >= 0 && fog->mode < 4 ? fog->mode : 0]));
    // Fog is enabled on a change of mode only. TurnOffFog leaves the cached mode at 0, so any
    // other mode enables fog again, and a description with mode 0 leaves it off.
    ORRERY_ES(glEnable)(GL_FOG);
    cachedFogMode_ = fog->mode;
    SetFogMode(fog->mode);
  }
  if (fog->start != fogStart_) {
    ORRERY_ES(glFogf)(GL_FOG_START, fog->start);
    fogStart_ = fog->start;
  }
  if (fog->end != fogEnd_) {
    ORRERY_ES(glFogf)(GL_FOG_END, fog->end);
    fogEnd_ = fog->end;
  }
  if (fog->density != fogDensity_) {
    ORRERY_ES(glFogf)(GL_FOG_DENSITY, fog->density);
    fogDensity_ = fog->density;
  }
  if (!SameColor(fog->color, fogColor_)) {
    ORRERY_ES(glFogfv)(GL_FOG_COLOR, fog->color);
    std::memcpy(fogColor_, fog->color, 4 * sizeof(float));
  }
}

void GlesFixedRenderDevice::TurnOffFog() {
  // Mode 0 in the cache means that fog is already off.
  if (cachedFogMode_ == 0) return;
  ORRERY_ES(glFogf)(GL_FOG_DENSITY, 0.0f);
  ORRERY_ES(glDisable)(GL_FOG);
  // Matches the density just sent, so the next ConfigureFog with a nonzero density sends it again.
  fogDensity_ = 0.0f;
  cachedFogMode_ = 0;
  SetFogMode(0);
}

// --- Texture units ---

void GlesFixedRenderDevice::ResetUnit(int32_t unit) {
  // Resets the record without any GL call. The values chosen make later comparisons fail, so the
  // next use of the unit sends its texture and combiner words afresh.
  GlesTextureUnitState& state = units_[unit];
  state.texture = -1;
  state.colorCombiner = -1;
  state.alphaCombiner = -1;
  state.texGenMode = -1;
  std::memcpy(state.matrix, kIdentity, sizeof(kIdentity));
  state.lodBias = kUnsetLodBias;
  state.matrixIsIdentity = 1;
  // The record says identity, but GL may still hold another matrix; 0 here makes PrepareDraw load
  // it.
  state.identityLoaded = 0;
  state.enabled = 0;
  state.texGenFromPosition = 0;
  state.texGenFromNormal = 0;
}

// Each mask has one bit per unit, so unit 2 owns bit value 4. That bit is cleared and then set
// from the unit's flags, which leaves the other units' bits alone.
void GlesFixedRenderDevice::UpdateTexGenMasks(int32_t unit) {
  const uint32_t bit = 1u << unit;
  positionTexGenMask_ = (positionTexGenMask_ & ~bit) | (units_[unit].texGenFromPosition != 0 ? bit : 0);
  normalTexGenMask_ = (normalTexGenMask_ & ~bit) | (units_[unit].texGenFromNormal != 0 ? bit : 0);
}

// Skips the GL call when the unit is already active. This holds only while activeUnit_ matches GL,
// so unit changes should go through here.
void GlesFixedRenderDevice::SelectUnit(int32_t unit) {
  if (unit == activeUnit_) return;
  ORRERY_ES(glActiveTexture)(GL_TEXTURE0 + unit);
  activeUnit_ = unit;
}

// Binds a 2D texture to a unit and enables the unit; a unit out of range is ignored. The unit is
// selected even when the texture is already in place, so callers can go on with calls that act on
// the active unit.
void GlesFixedRenderDevice::SetTexture(int32_t, int32_t unit, int32_t, int32_t textureId, int32_t, float mipBias) {
  if (unit < 0 || unit >= kGlesTextureUnitCount) return;
  SelectUnit(unit);
  GlesTextureUnitState& state = units_[unit];
  // The texture id alone is not enough: ApplyResolvedTextureCombiners disables unused units but
  // keeps their ids, and such a unit has to be enabled again.
  if (state.enabled != 0 && state.texture == textureId) return;
  ORRERY_ES(glEnable)(GL_TEXTURE_2D);
  ORRERY_ES(glBindTexture)(GL_TEXTURE_2D, static_cast<GLuint>(textureId));
  state.texture = textureId;
  state.enabled = 1;
  // Brings back the mask bits that were cleared when the unit was disabled; its flags had stayed
  // in the record.
  UpdateTexGenMasks(unit);
  // The bias belongs to the texture unit, not to the texture, so it is cached per unit.
  // kDefaultMipBias means that the caller has no wish and the present value stays.
  if (GetGraphicsCapabilities().hasLodBias != 0 && mipBias != state.lodBias && mipBias != kDefaultMipBias) {
    ORRERY_ES(glTexEnvf)(GL_TEXTURE_FILTER_CONTROL_EXT, GL_TEXTURE_LOD_BIAS_EXT, mipBias);
    state.lodBias = mipBias;
  }
}

// Filter and wrap settings are stored in the texture object, so the texture is bound first and
// keeps them on whichever unit it is used later.
void GlesFixedRenderDevice::ApplySamplerSettings(int32_t textureId, int32_t, int32_t filter, int32_t wrap,
                                                 int32_t aniso, bool hasMipMaps, const uint8_t*) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  SetTexture(0, 0, -1, textureId, 2, kDefaultMipBias);
  if (caps.hasAnisotropicFilter != 0) {
    ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(caps.maxAnisotropy, aniso));
  }
  const GLint wrapMode = static_cast<GLint>(kWrapModes[wrap == 1 ? 1 : 0]);
  ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapMode);
  ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapMode);
  // Without mip levels there is nothing to blend between, so filter 2 becomes 1.
  if (!hasMipMaps && filter == 2) filter = 1;
  // Keeps the value inside kMipFilters, which it indexes below.
  filter = std::clamp(filter, 0, 2);
  const GLint magnification = filter == 0 ? GL_NEAREST : GL_LINEAR;
  ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magnification);
  // A mip filter on a texture without its levels would make it incomplete, so such a texture uses
  // the magnification filter both ways. Filter 1 with mip levels gives linear magnification and
  // GL_LINEAR_MIPMAP_NEAREST.
  ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                             hasMipMaps ? static_cast<GLint>(kMipFilters[filter]) : magnification);
}

// Records the unit's matrix and coordinate source without touching GL; PrepareDraw loads the
// matrix later.
void GlesFixedRenderDevice::SetTexCoordTransform(int32_t unit, int32_t, int32_t texGenMode, bool identity,
                                                 const float matrix[16]) {
  if (unit < 0 || unit >= kGlesTextureUnitCount) return;
  GlesTextureUnitState& state = units_[unit];
  state.texGenMode = texGenMode;
  // Modes 2 and 3 build the coordinates from the vertex position, mode 1 from the normal.
  state.texGenFromPosition = (texGenMode == 2 || texGenMode == 3) ? 1 : 0;
  state.texGenFromNormal = texGenMode == 1 ? 1 : 0;
  // A null matrix counts as identity.
  std::memcpy(state.matrix, identity || matrix == nullptr ? kIdentity : matrix, sizeof(state.matrix));
  state.matrixIsIdentity = (identity || matrix == nullptr) ? 1 : 0;
  UpdateTexGenMasks(unit);
}

// True for an enabled unit whose coordinates come from the position, modes 2 and 3. A unit in mode
// 0 gives false here and in UsesSecondTexCoordArray.
bool GlesFixedRenderDevice::UsesTexCoordArray(int32_t unit) {
  if (unit < 0 || unit >= kGlesTextureUnitCount) return false;
  return units_[unit].enabled != 0 && (units_[unit].texGenMode == 2 || units_[unit].texGenMode == 3);
}

// The counterpart for mode 1, where the coordinates come from the normal.
bool GlesFixedRenderDevice::UsesSecondTexCoordArray(int32_t unit) {
  if (unit < 0 || unit >= kGlesTextureUnitCount) return false;
  return units_[unit].enabled != 0 && units_[unit].texGenMode == 1;
}

// Deletes the texture and forgets it in every unit that held it. GL may hand out the same name
// again, and a stale record would make SetTexture skip the bind for the new texture.
void GlesFixedRenderDevice::ReleaseTexture(int32_t textureId) {
  const GLuint name = static_cast<GLuint>(textureId);
  ORRERY_ES(glDeleteTextures)(1, &name);
  for (int32_t unit = 0; unit < kGlesTextureUnitCount; ++unit) {
    if (units_[unit].texture != textureId) continue;
    const uint8_t position = units_[unit].texGenFromPosition;
    const uint8_t normal = units_[unit].texGenFromNormal;
    ResetUnit(unit);
    // The mask bits stay as they were until the unit is set again.
    units_[unit].texGenFromPosition = position;
    units_[unit].texGenFromNormal = normal;
  }
}

// --- Texture stages ---

bool GlesFixedRenderDevice::IsCombinerStageSupported(int32_t word) {
  // Bits 5 and 6 mark variants of the three-argument form: operation 0x80 passes, 0xA0 does not.
  // Two-argument forms pass whatever those bits are.
  const uint32_t operation = (static_cast<uint32_t>(word) >> 8) & 0xFF;
  // Of the three-argument forms only the plain interpolation exists here.
  return (operation & 0x80) == 0 || (operation & 0x60) == 0;
}

// Tests whether the device can show these stages and, if so, returns a new setup, which
// DestroyTextureCombiners frees. Null means that the count, a colour combiner word or a texture
// dimension was not acceptable.
TextureCombinerHandle GlesFixedRenderDevice::CreateTextureCombiners(TextureCombinerHandle* outHandle, int32_t count,
                                                                    const TextureCombinerStage* stages,
                                                                    const MaterialPropertySheet* sheet, bool, bool) {
  if (outHandle != nullptr) *outHandle = nullptr;
  if (count < 0 || count > GetGraphicsCapabilities().maxTextureUnits || (count > 0 && stages == nullptr)) {
    return nullptr;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!IsCombinerStageSupported(static_cast<int32_t>(stages[i].colorCombiner))) return nullptr;
    if (sheet != nullptr) {
      int32_t dimension = -1;
      int32_t texGen = -1;
      QueryTextureBindingInfo(sheet, stages[i].textureProperty, &dimension, &texGen);
      // A dimension still at -1 means the query gave none, and the stage passes. Dimensions 3 and
      // 4 are refused even if the capabilities allow them, because this device handles 2D textures
      // only.
      if (dimension >= 0 && (!IsTextureDimensionSupported(dimension) || dimension == 3 || dimension == 4)) {
        return nullptr;
      }
    }
  }
  auto* setup = ORRERY_NEW(GlesTextureStageSetup, kLabelDeviceObjects);
  if (setup == nullptr) return nullptr;
  setup->count = count;
  // Stores the caller's pointer, so the stage array has to live as long as the setup.
  setup->stages = stages;
  auto handle = reinterpret_cast<TextureCombinerHandle>(setup);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

void GlesFixedRenderDevice::DestroyTextureCombiners(TextureCombinerHandle* combiners) {
  if (combiners == nullptr || *combiners == nullptr) return;
  // A later setup could be allocated at the same address and be taken for the one applied last, so
  // the remembered pair is cleared first.
  if (*combiners == lastStages_) {
    lastStages_ = nullptr;
    lastSheet_ = nullptr;
  }
  ORRERY_DELETE(reinterpret_cast<GlesTextureStageSetup*>(*combiners), kLabelDeviceObjects);
  *combiners = nullptr;
}

// Resolves the stages against the property sheet into local records, applies them, and then
// remembers handle and sheet as the last ones applied. A null handle changes nothing.
void GlesFixedRenderDevice::ApplyTextureCombiners(TextureCombinerHandle handle, const MaterialPropertySheet* sheet) {
  const auto* setup = reinterpret_cast<const GlesTextureStageSetup*>(handle);
  if (setup == nullptr) return;
  DeviceTextureRecord records[kGlesTextureUnitCount];
  CombinerExtraValue colors[kGlesTextureUnitCount];
  ResolveGlesTextureStages(*setup, sheet, std::min(GetGraphicsCapabilities().maxTextureUnits, kGlesTextureUnitCount),
                           records, colors);
  ApplyResolvedTextureCombiners(handle, records, colors);
  lastStages_ = handle;
  lastSheet_ = sheet;
}

// Applies values that are already resolved. Both arrays need an entry for each stage used, that is
// the smaller of the setup's count and the number of units.
void GlesFixedRenderDevice::ApplyResolvedTextureCombiners(TextureCombinerHandle handle,
                                                          const DeviceTextureRecord* records,
                                                          const CombinerExtraValue* colors) {
  const auto* setup = reinterpret_cast<const GlesTextureStageSetup*>(handle);
  if (setup == nullptr) return;
  const int32_t units = std::min(GetGraphicsCapabilities().maxTextureUnits, kGlesTextureUnitCount);
  const int32_t count = std::min(setup->count, units);
  for (int32_t i = 0; i < count; ++i) {
    const DeviceTextureRecord& record = records[i];
    // Comes first in the loop because it makes unit i active, and the constant colour below goes
    // to the active unit.
    SetTexture(2, i, -1, record.textureId, record.Dimension(), record.mipBias);
    SetTexCoordTransform(i, record.Dimension(), record.TexGenMode(), record.IsIdentity(), record.matrix);
    if (setup->stages[i].hasConstantColor != 0) {
      ORRERY_ES(glTexEnvfv)(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, colors[i].color);
    }
    ApplyCombiners(i, setup->stages[i].colorCombiner, setup->stages[i].alphaCombiner);
  }
  // Units beyond the last stage would still add their texture to the result, so they are disabled:
  // with 1 stage and 4 units these are units 1 to 3. Texture id and generation flags stay in the
  // record for SetTexture.
  for (int32_t i = count; i < units; ++i) {
    if (units_[i].enabled == 0) continue;
    SelectUnit(i);
    ORRERY_ES(glDisable)(GL_TEXTURE_2D);
    units_[i].enabled = 0;
    positionTexGenMask_ &= ~(1u << i);
    normalTexGenMask_ &= ~(1u << i);
  }
  SelectUnit(0);
}

// Sends the colour and alpha words that differ from what the unit holds.
void GlesFixedRenderDevice::ApplyCombiners(int32_t unit, uint32_t colorWord, uint32_t alphaWord) {
  GlesTextureUnitState& state = units_[unit];
  SelectUnit(unit);
  if (static_cast<int32_t>(colorWord) != state.colorCombiner) {
    // The combiner settings take effect only in this mode. It is set along with the colour word,
    // and the -1 from ResetUnit makes the first word after a reset differ.
    ORRERY_ES(glTexEnvi)(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    SendCombinerWord(colorWord, false);
    state.colorCombiner = static_cast<int32_t>(colorWord);
    if (IsDotProduct(colorWord)) {
      // Recorded as if it had been sent, so that the same pair of words causes no GL call next
      // time.
      state.alphaCombiner = static_cast<int32_t>(alphaWord);
      return;
    }
  }
  if (static_cast<int32_t>(alphaWord) != state.alphaCombiner) {
    SendCombinerWord(alphaWord, true);
    state.alphaCombiner = static_cast<int32_t>(alphaWord);
  }
}

void GlesFixedRenderDevice::ResetCameraState() {
  // Forgets which stages and sheet were applied last, without changing any GL state.
  lastStages_ = nullptr;
  lastSheet_ = nullptr;
}

// Loads the texture matrix of each enabled unit. It has to run after the view and world matrices
// are set, as modes 1 and 3 are built from them.
void GlesFixedRenderDevice::PrepareDraw(bool) {
  const int32_t units = std::min(GetGraphicsCapabilities().maxTextureUnits, kGlesTextureUnitCount);
  bool touched = false;
  for (int32_t unit = 0; unit < units; ++unit) {
    GlesTextureUnitState& state = units_[unit];
    if (state.enabled == 0) continue;
    const int32_t mode = state.texGenMode;
    // These modes need the unit's own matrix alone; in mode 2 the untransformed position serves as
    // the coordinate.
    if (mode <= 0 || mode == 2) {
      // Skips the usual case where GL already holds identity. Any other matrix is loaded again for
      // each draw.
      if (state.matrixIsIdentity != 0 && state.identityLoaded != 0) continue;
      SelectUnit(unit);
      ORRERY_ES(glMatrixMode)(GL_TEXTURE);
      touched = true;
      if (state.matrixIsIdentity != 0) {
        ORRERY_ES(glLoadIdentity)();
      } else {
        LoadMatrix(state.matrix);
      }
      state.identityLoaded = state.matrixIsIdentity;
      continue;
    }
    // GL is about to hold something other than a tracked identity, so a later return to a plain
    // mode must load it again.
    state.identityLoaded = 0;
    SelectUnit(unit);
    ORRERY_ES(glMatrixMode)(GL_TEXTURE);
    touched = true;
    Matrix4x4 unitMatrix;
    Matrix4x4 view;
    Matrix4x4 world;
    Matrix4x4 viewWorld;
    Matrix4x4 result;
    std::memcpy(unitMatrix.m, state.matrix, sizeof(unitMatrix.m));
    std::memcpy(view.m, StoredViewMatrix(), sizeof(view.m));
    std::memcpy(world.m, StoredWorldMatrix(), sizeof(world.m));
    MultiplyMatrix4x4(view, world, viewWorld);
    if (mode == 1) {
      // The normals come in as coordinates: turned into eye space, their x
      // and y scaled and shifted into 0..1.
      Matrix4x4 normalMatrix = viewWorld;
      // Normals are directions, so the translation must not move them.
      normalMatrix.m[12] = 0.0f;
      normalMatrix.m[13] = 0.0f;
      normalMatrix.m[14] = 0.0f;
      const float* c = normalMatrix.m;
      // The length of the first column is the scale of the object, taken as the same on all axes.
      // At scale 2, s is 0.5 * 0.5 = 0.25; a normal (1, 0, 0) that lands at x = 2 gives 2 * 0.25 +
      // 0.5 = 1, the edge of the map. A zero length uses factor 1 to avoid the division.
      const float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
      const float s = (length > 0.0f ? 1.0f / length : 1.0f) * kSphereMapScale;
      Matrix4x4 scale;
      scale.SetIdentity();
      scale.m[0] = s;
      scale.m[5] = s;
      // The lookup uses x and y only, so depth is dropped.
      scale.m[10] = 0.0f;
      scale.m[12] = kSphereMapOffset;
      scale.m[13] = kSphereMapOffset;
      Matrix4x4 scaled;
      MultiplyMatrix4x4(scale, normalMatrix, scaled);
      // The unit's matrix is applied last, to coordinates already in 0..1.
      MultiplyMatrix4x4(unitMatrix, scaled, result);
      LoadMatrix(result.m);
    } else if (mode == 3) {
      // Eye-space position first, then the unit's matrix.
      MultiplyMatrix4x4(unitMatrix, viewWorld, result);
      LoadMatrix(result.m);
    } else {
      // Modes above 3 cannot be built here; they get identity and a warning on each draw.
      ORRERY_ES(glLoadIdentity)();
      ORRERY_REPORT(kGlesCubeTexGenText, kReportWarning);
    }
  }
  // Returns to the resting mode. If no unit was touched, the mode was not changed either.
  if (touched) ORRERY_ES(glMatrixMode)(GL_MODELVIEW);
}

}  // namespace orrery
