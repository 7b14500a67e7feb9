// Blend, depth, stencil and raster state objects, the fixed-function state
// and the matrices of the OpenGL device, each set through a cache of the
// last value given to OpenGL.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/Matrix4x4.h"
#include "gfx/gl/FixedFunctionLighting.h"
#include "gfx/gl/StateObjectCache.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderStateCodes.h"

namespace orrery {

namespace {

// The tables below are indexed by the codes found in the state descriptions, so their order has to
// follow those codes.
constexpr GLenum kBlendFactors[kBlendFactorCount] = {
    GL_ZERO,      GL_ONE,       GL_DST_COLOR,           GL_SRC_COLOR,          GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA,
    GL_ONE_MINUS_SRC_COLOR, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE, GL_ONE_MINUS_SRC_ALPHA};
constexpr GLenum kBlendOps[kBlendOpCount] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN,
                                              GL_MAX};
// A compare code of kCompareOff makes the alpha and depth setters disable the test instead of
// using the function looked up here.
constexpr GLenum kCompare[kCompareCount] = {GL_ALWAYS,  GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                            GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
constexpr GLenum kStencilOps[kStencilOpCount] = {GL_KEEP, GL_ZERO,   GL_REPLACE, GL_INCR,
                                                 GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
constexpr GLenum kFogModes[4] = {GL_LINEAR, GL_LINEAR, GL_EXP, GL_EXP2};
// Mode 0 turns color tracking off before any lookup, so the first entry only keeps the indices
// aligned.
constexpr GLenum kColorMaterialModes[3] = {GL_AMBIENT_AND_DIFFUSE, GL_EMISSION, GL_AMBIENT_AND_DIFFUSE};

// The polygon-offset pair after a forget: never a value a caller passes
// and different from the float sentinel of the other caches.
constexpr float kUnsetPolygonOffset = -1.0e30f;
constexpr float kShininessScale = kFixedShininessScale;
constexpr float kSpotCutoffFactor = kFixedSpotCutoffFactor;
constexpr float kSpotExponentConstant = kFixedSpotExponentConstant;
constexpr float kSpotExponentFactor = kFixedSpotExponentFactor;
constexpr float kNoSpotCutoff = kFixedNoSpotCutoff;

using device_state::FindOrInsert;
using device_state::Lookup;

// Compares bits rather than values: 0.0 and -0.0 count as different, which costs no more than a
// repeated call to OpenGL.
bool SameColor(const float a[4], const float b[4]) { return std::memcmp(a, b, 4 * sizeof(float)) == 0; }

// Puts a sentinel into a cached color so that the next real color differs from it and is sent.
void SetUnset(float value[4]) { std::fill(value, value + 4, kUnsetFloat); }

}  // namespace

BlendStateHandle OpenGLRenderDevice::CreateBlendState(const BlendStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  // The handle returned below is the address of this record, so the container must not move its
  // records while handles are in use. The record belongs to the device, not to the caller.
  GlBlendState& state = FindOrInsert(blendStates_, desc);
  state.alphaFunction = Lookup(kCompare, kCompareCount, desc->alphaTestCompare);
  state.factors[0] = Lookup(kBlendFactors, kBlendFactorCount, desc->sourceBlend);
  state.factors[1] = Lookup(kBlendFactors, kBlendFactorCount, desc->destinationBlend);
  state.factors[2] = Lookup(kBlendFactors, kBlendFactorCount, desc->sourceBlendAlpha);
  state.factors[3] = Lookup(kBlendFactors, kBlendFactorCount, desc->destinationBlendAlpha);
  state.equations[0] = Lookup(kBlendOps, kBlendOpCount, desc->blendOperation);
  state.equations[1] = Lookup(kBlendOps, kBlendOpCount, desc->blendOperationAlpha);
  // False only for GL_ONE, GL_ZERO on both color and alpha, the factors with which an add writes
  // the source unchanged. SetBlendState then switches blending off. GL_SRC_ALPHA with
  // GL_ONE_MINUS_SRC_ALPHA gives true.
  state.needsBlending = !(state.factors[0] == GL_ONE && state.factors[1] == GL_ZERO &&
                          state.factors[2] == state.factors[0] && state.factors[3] == state.factors[1]);
  return reinterpret_cast<BlendStateHandle>(&state);
}

DepthStateHandle OpenGLRenderDevice::CreateDepthState(const DepthStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  GlDepthState& state = FindOrInsert(depthStates_, desc);
  state.function = Lookup(kCompare, kCompareCount, desc->compareFunction);
  return reinterpret_cast<DepthStateHandle>(&state);
}

StencilStateHandle OpenGLRenderDevice::CreateStencilState(const StencilStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  GlStencilState& state = FindOrInsert(stencilStates_, desc);
  const StencilFaceDesc* faces[2] = {&desc->front, &desc->back};
  uint32_t* out[2] = {state.front, state.back};
  for (int32_t face = 0; face < 2; ++face) {
    // The four slots hold the compare function, then the stencil-fail, depth-fail and pass
    // operations, the order in which SetStencilState hands them to OpenGL.
    out[face][0] = Lookup(kCompare, kCompareCount, faces[face]->compareFunction);
    out[face][1] = Lookup(kStencilOps, kStencilOpCount, faces[face]->failOperation);
    out[face][2] = Lookup(kStencilOps, kStencilOpCount, faces[face]->depthFailOperation);
    out[face][3] = Lookup(kStencilOps, kStencilOpCount, faces[face]->passOperation);
  }
  return reinterpret_cast<StencilStateHandle>(&state);
}

RasterStateHandle OpenGLRenderDevice::CreateRasterState(const RasterStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  // Nothing is translated in advance; SetRasterState reads the description directly.
  return reinterpret_cast<RasterStateHandle>(&FindOrInsert(rasterStates_, desc));
}

void OpenGLRenderDevice::SetBlendState(BlendStateHandle handle, float reference) {
  const auto* state = reinterpret_cast<const GlBlendState*>(handle);
  // The reference belongs to the test because it can change between draws that share one state
  // object.
  if (state == currentBlend_ && reference == alphaReference_) return;
  currentBlend_ = state;
  // A null handle leaves OpenGL as it is. Only the remembered pointer is cleared, so the next real
  // state is examined in full.
  if (state == nullptr) return;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const int32_t mask = IsColorWriteAllowed() ? state->desc.colorWriteMask : 0;
  if (mask != colorMask_) {
    // Bit 8 is red, 4 green, 2 blue and 1 alpha, so a mask of 14 writes the three colors and keeps
    // the alpha.
    gl::ColorMask((mask & 8) != 0, (mask & 4) != 0, (mask & 2) != 0, (mask & 1) != 0);
    colorMask_ = mask;
  }
  // Factors and equations are sent only for a state that blends. A state that does not blend
  // leaves them in OpenGL and in the cache, where they still agree when blending comes back.
  if (state->needsBlending) {
    const int32_t* factors = reinterpret_cast<const int32_t*>(state->factors);
    if (std::memcmp(factors, blendFactors_, sizeof(blendFactors_)) != 0) {
      if (caps.hasBlendFuncSeparate != 0) {
        gl::BlendFuncSeparate(state->factors[0], state->factors[1], state->factors[2], state->factors[3]);
      } else {
        // Without separate factors the color pair also serves the alpha. The cache still stores
        // all four, so states that differ only in their alpha factors send the call again.
        gl::BlendFunc(state->factors[0], state->factors[1]);
      }
      std::memcpy(blendFactors_, factors, sizeof(blendFactors_));
    }
    const int32_t colorOp = static_cast<int32_t>(state->equations[0]);
    const int32_t alphaOp = static_cast<int32_t>(state->equations[1]);
    if (colorOp != blendEquations_[0] || alphaOp != blendEquations_[1]) {
      // Subtraction and min/max each depend on a capability. If either operation is unsupported,
      // the previous equation stays and the cache is left alone, so it keeps describing what
      // OpenGL really has.
      auto supported = [&](uint32_t op) {
        if (op == GL_FUNC_SUBTRACT || op == GL_FUNC_REVERSE_SUBTRACT) return caps.hasBlendSubtract != 0;
        if (op == GL_MIN || op == GL_MAX) return caps.hasBlendMinMax != 0;
        return true;
      };
      if (supported(state->equations[0]) && supported(state->equations[1])) {
        if (caps.hasBlendFuncSeparate != 0 && gl::HasEntryPoint(gl::kBlendEquationSeparate)) {
          gl::BlendEquationSeparate(state->equations[0], state->equations[1]);
        } else {
          gl::BlendEquation(state->equations[0]);
        }
        blendEquations_[0] = colorOp;
        blendEquations_[1] = alphaOp;
      }
    }
    if (blendOn_ != 1) {
      gl::Enable(GL_BLEND);
      blendOn_ = 1;
    }
  } else if (blendOn_ != 0) {
    gl::Disable(GL_BLEND);
    blendOn_ = 0;
  }
  // The cache holds the compare code of the description, not the OpenGL enum, so that a disabled
  // test can be told apart from one that always passes.
  if (state->desc.alphaTestCompare == alphaFunction_ && reference == alphaReference_) return;
  if (state->desc.alphaTestCompare == kCompareOff) {
    gl::Disable(GL_ALPHA_TEST);
  } else {
    gl::AlphaFunc(state->alphaFunction, reference);
    gl::Enable(GL_ALPHA_TEST);
  }
  alphaFunction_ = state->desc.alphaTestCompare;
  alphaReference_ = reference;
}

void OpenGLRenderDevice::SetDepthState(DepthStateHandle handle) {
  const auto* state = reinterpret_cast<const GlDepthState*>(handle);
  if (state == currentDepth_) return;
  currentDepth_ = state;
  if (state == nullptr) return;
  // Compare function and write flag are cached apart, so two state objects that differ in one of
  // them cost one change.
  if (state->desc.compareFunction != depthFunction_) {
    if (state->desc.compareFunction == kCompareOff) {
      // With the depth test disabled OpenGL writes no depth either, whatever the depth mask says.
      gl::Disable(GL_DEPTH_TEST);
    } else {
      gl::DepthFunc(state->function);
      gl::Enable(GL_DEPTH_TEST);
    }
    depthFunction_ = state->desc.compareFunction;
  }
  if (state->desc.depthWrite != depthWrite_) {
    gl::DepthMask(state->desc.depthWrite != 0);
    depthWrite_ = state->desc.depthWrite;
  }
}

void OpenGLRenderDevice::SetStencilState(StencilStateHandle handle, int32_t reference) {
  const auto* state = reinterpret_cast<const GlStencilState*>(handle);
  // Unlike the blend and depth states, no single field is cached here: a new handle or reference
  // sends the whole stencil setup.
  if (state == currentStencil_ && reference == stencilReference_) return;
  currentStencil_ = state;
  if (state == nullptr) return;
  if (state->desc.enabled != 0) {
    gl::Enable(GL_STENCIL_TEST);
  } else {
    gl::Disable(GL_STENCIL_TEST);
  }
  if (GetGraphicsCapabilities().hasTwoSidedStencil != 0) {
    gl::StencilFuncSeparate(GL_FRONT, state->front[0], reference, state->desc.readMask);
    gl::StencilOpSeparate(GL_FRONT, state->front[1], state->front[2], state->front[3]);
    gl::StencilFuncSeparate(GL_BACK, state->back[0], reference, state->desc.readMask);
    gl::StencilOpSeparate(GL_BACK, state->back[1], state->back[2], state->back[3]);
  } else {
    // Without two-sided stencil the front description is used for both faces and the back one has
    // no effect.
    gl::StencilFunc(state->front[0], reference, state->desc.readMask);
    gl::StencilOp(state->front[1], state->front[2], state->front[3]);
  }
  gl::StencilMask(state->desc.writeMask);
  stencilReference_ = reference;
}

void OpenGLRenderDevice::SetRasterState(RasterStateHandle handle) {
  const auto* state = reinterpret_cast<const GlRasterState*>(handle);
  currentRaster_ = state;
  if (state == nullptr) return;
  // This setter does not return early on an equal handle; the cached fields decide what is sent.
  // Mode 0 turns culling off, 1 culls front faces and any other value culls back faces.
  if (state->desc.cullMode != cullMode_) {
    if (state->desc.cullMode == 0) {
      gl::Disable(GL_CULL_FACE);
    } else {
      gl::CullFace(state->desc.cullMode == 1 ? GL_FRONT : GL_BACK);
      gl::Enable(GL_CULL_FACE);
    }
    cullMode_ = state->desc.cullMode;
  }
  const float factor = state->desc.slopeScaledDepthBias;
  const float units = static_cast<float>(static_cast<int32_t>(state->desc.depthBias));
  if (factor != polygonFactor_ || units != polygonUnits_) {
    gl::PolygonOffset(factor, units);
    // The fill offset is enabled only when one of the two terms is not zero.
    if (factor != 0.0f || units != 0.0f) {
      gl::Enable(GL_POLYGON_OFFSET_FILL);
    } else {
      gl::Disable(GL_POLYGON_OFFSET_FILL);
    }
    polygonFactor_ = factor;
    polygonUnits_ = units;
  }
}

void OpenGLRenderDevice::Clear(int32_t flags, const float color[4], float depth, int32_t stencil) {
  // While color writes are disallowed the color buffer is dropped from the clear; depth and
  // stencil are still cleared.
  if (!IsColorWriteAllowed()) flags &= ~kClearColor;
  GLbitfield bits = 0;
  if ((flags & kClearColor) != 0) {
    // glClear obeys the color mask, so the mask has to be opened first or masked channels would
    // keep their old content.
    if (colorMask_ != kColorWriteAll) {
      gl::ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      colorMask_ = kColorWriteAll;
      // Forgetting the state makes the next SetBlendState run in full even for the same handle,
      // which puts that state's own mask back.
      currentBlend_ = nullptr;
    }
    gl::ClearColor(color[0], color[1], color[2], color[3]);
    bits |= GL_COLOR_BUFFER_BIT;
  }
  if ((flags & kClearDepth) != 0) {
    // The depth clear obeys the depth mask in the same way. The cached flag follows, and the
    // dropped state pointer lets the next SetDepthState restore the flag it wants.
    gl::DepthMask(GL_TRUE);
    depthWrite_ = 1;
    currentDepth_ = nullptr;
    gl::ClearDepth(depth);
    bits |= GL_DEPTH_BUFFER_BIT;
  }
  if ((flags & kClearStencil) != 0) {
    gl::ClearStencil(stencil);
    bits |= GL_STENCIL_BUFFER_BIT;
  }
  if (bits != 0) gl::Clear(bits);
}

// A mirrored transform and a reversed winding cancel out: with neither or both set the front is
// clockwise, with exactly one it is counter-clockwise.
void OpenGLRenderDevice::ApplyFrontFace() { gl::FrontFace(windingFlipped_ == windingReversed_ ? GL_CW : GL_CCW); }

void OpenGLRenderDevice::SetReverseWinding(bool reverse) {
  const uint8_t value = reverse ? 1 : 0;
  if (value == windingReversed_) return;
  windingReversed_ = value;
  ApplyFrontFace();
}

void OpenGLRenderDevice::SetNormalizationMode(int32_t mode, bool mirrored) {
  const bool rescale = GetGraphicsCapabilities().hasRescaleNormal != 0;
  // Mode 0 leaves normals alone. Mode 1 prefers rescaling, which is cheaper but right only for
  // unit normals under a uniform scale, and falls back to full normalization. Other modes always
  // normalize.
  if (mode != normalMode_) {
    if (mode == 0) {
      gl::Disable(GL_NORMALIZE);
      if (rescale) gl::Disable(GL_RESCALE_NORMAL);
    } else if (mode == 1) {
      if (rescale) {
        gl::Enable(GL_RESCALE_NORMAL);
        gl::Disable(GL_NORMALIZE);
      } else {
        gl::Enable(GL_NORMALIZE);
      }
    } else {
      gl::Enable(GL_NORMALIZE);
      if (rescale) gl::Disable(GL_RESCALE_NORMAL);
    }
    normalMode_ = mode;
  }
  const uint8_t value = mirrored ? 1 : 0;
  // A mirrored transform turns the winding of its triangles around, so the front face is changed
  // along with it to keep culling on the same side.
  if (value != windingFlipped_) {
    windingFlipped_ = value;
    ApplyFrontFace();
  }
}

void OpenGLRenderDevice::SetLineFillMode(bool wireframe) {
  if (wireframe) {
    // OpenGL has separate offset switches for filled and line polygons. Turning on the line one
    // lets the depth bias of the raster state act on wireframes too.
    gl::Enable(GL_POLYGON_OFFSET_LINE);
    gl::PolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  } else {
    gl::Disable(GL_POLYGON_OFFSET_LINE);
    gl::PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  }
  lineFill_ = wireframe;
}

void OpenGLRenderDevice::SetFramebufferSrgbConversion(bool on) {
  if (on) {
    gl::Enable(GL_FRAMEBUFFER_SRGB);
  } else {
    gl::Disable(GL_FRAMEBUFFER_SRGB);
  }
}

// Asks OpenGL itself, since SetFramebufferSrgbConversion keeps no cached copy.
bool OpenGLRenderDevice::GetFramebufferSrgbConversion() { return gl::IsEnabled(GL_FRAMEBUFFER_SRGB) != GL_FALSE; }

void OpenGLRenderDevice::SetProjectionMatrix(const float projection[16]) {
  StoreProjectionMatrix(projection);
  gl::MatrixMode(GL_PROJECTION);
  gl::LoadMatrixf(projection);
  // Model-view stays the current matrix mode between calls. SetWorldMatrix loads its product
  // without choosing a mode, so leaving the projection mode active would overwrite the projection.
  gl::MatrixMode(GL_MODELVIEW);
}

void OpenGLRenderDevice::SetViewMatrix(const float view[16]) {
  gl::MatrixMode(GL_MODELVIEW);
  // From here until the next SetWorldMatrix the model-view matrix is the view alone.
  gl::LoadMatrixf(view);
  StoreViewMatrix(view);
}

void OpenGLRenderDevice::SetWorldMatrix(const float world[16]) {
  StoreWorldMatrix(world);
  // The model-view product is made here and loaded whole: a matrix the
  // driver multiplies itself counts as of unknown form, and lit draws then
  // pay for its general inverse every time (on Mesa about as much as a
  // small mesh's vertices).
  Matrix4x4 view;
  Matrix4x4 model;
  Matrix4x4 modelView;
  // Uses the stored view, so SetViewMatrix has to come first; changing the view later does not
  // update a product that is already loaded.
  std::memcpy(view.m, StoredViewMatrix(), sizeof(view.m));
  std::memcpy(model.m, world, sizeof(model.m));
  MultiplyMatrix4x4(view, model, modelView);
  gl::LoadMatrixf(modelView.m);
}

// Read back from OpenGL, so it gives whatever was loaded last, the view alone if no world matrix
// followed it.
void OpenGLRenderDevice::GetWorldViewMatrix(float out[16]) { gl::GetFloatv(GL_MODELVIEW_MATRIX, out); }

void OpenGLRenderDevice::SetColor(const float color[4]) { gl::Color4fv(color); }

void OpenGLRenderDevice::SetLightingState(bool lighting, bool separateSpecular, int32_t mode) {
  const int32_t on = lighting ? 1 : 0;
  if (on != lighting_) {
    if (on != 0) {
      gl::Enable(GL_LIGHTING);
    } else {
      gl::Disable(GL_LIGHTING);
    }
    lighting_ = on;
  }
  const int32_t specular = separateSpecular ? 1 : 0;
  // Without the capability the request is ignored and the cache stays untouched. With it, the
  // color sum is switched as well, which adds the specular color after texturing.
  if (GetGraphicsCapabilities().hasSeparateSpecular != 0 && specular != separateSpecular_) {
    if (specular != 0) {
      gl::LightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
      gl::Enable(GL_COLOR_SUM);
    } else {
      gl::LightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SINGLE_COLOR);
      gl::Disable(GL_COLOR_SUM);
    }
    separateSpecular_ = specular;
  }
  if (mode != colorMaterial_) {
    if (mode != 0) {
      // The tracked property is chosen before tracking is enabled. In the other order the current
      // color would first be copied into the property selected earlier.
      gl::ColorMaterial(GL_FRONT_AND_BACK, Lookup(kColorMaterialModes, 3, mode));
      gl::Enable(GL_COLOR_MATERIAL);
    } else {
      gl::Disable(GL_COLOR_MATERIAL);
      // While tracking was on, vertex colors were overwriting material values inside OpenGL, so
      // the cached colors may no longer match and are all marked unknown.
      for (float* color : materialColors_) SetUnset(color);
    }
    colorMaterial_ = mode;
  }
}

void OpenGLRenderDevice::SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                     const float emissive[4], float shininess) {
  const float* values[4] = {ambient, diffuse, specular, emissive};
  static constexpr GLenum kNames[4] = {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION};
  for (int32_t i = 0; i < 4; ++i) {
    if (SameColor(values[i], materialColors_[i])) continue;
    gl::Materialfv(GL_FRONT, kNames[i], values[i]);
    std::memcpy(materialColors_[i], values[i], 4 * sizeof(float));
  }
  if (shininess != shininess_) {
    // The value is limited to 0 to 1 before scaling, while the cache keeps the value as passed, so
    // that an equal argument is recognized next time.
    gl::Materialf(GL_FRONT, GL_SHININESS, std::clamp(shininess, 0.0f, 1.0f) * kShininessScale);
    shininess_ = shininess;
  }
  // A tracked property takes the current color and soon differs from what was just sent. Marking
  // its cache entry unknown forces it to be sent again by the next call.
  if (colorMaterial_ == kColorMaterialEmission) SetUnset(materialColors_[3]);
  if (colorMaterial_ == kColorMaterialAmbientDiffuse) {
    SetUnset(materialColors_[0]);
    SetUnset(materialColors_[1]);
  }
}

void OpenGLRenderDevice::SetLight(int32_t index, const FixedLightDesc* light) {
  // Eight lights is the number that OpenGL guarantees and the size this code works with. Other
  // indices and a missing description are ignored.
  if (index < 0 || index >= 8 || light == nullptr) return;
  const GLenum name = GL_LIGHT0 + index;
  LightCache& cache = lights_[index];
  if (cache.enabled != 1) {
    gl::Enable(name);
    cache.enabled = 1;
  }
  const float* p = light->position;
  // For a directional light, with w equal to 0, OpenGL wants the direction towards the light, so
  // the given one is negated: (0, -1, 0), shining down, becomes (0, 1, 0).
  const float position[4] = {-p[0], -p[1], -p[2], 0.0f};
  // Sent on every call without a cache, because OpenGL transforms position and spot direction by
  // the model-view matrix current at that moment. The right matrix must therefore be loaded before
  // this method runs.
  gl::Lightfv(name, GL_POSITION, p[3] == 0.0f ? position : p);
  const bool spot = light->spotAngle != kUnsetFloat;
  if (spot) gl::Lightfv(name, GL_SPOT_DIRECTION, light->spotDirection);
  static constexpr float kBlack[4] = {0, 0, 0, 0};
  gl::Lightfv(name, GL_DIFFUSE, light->color);
  gl::Lightfv(name, GL_SPECULAR, light->color);
  // Lights add no ambient part of their own; the ambient light comes from SetAmbientLight alone.
  gl::Lightfv(name, GL_AMBIENT, kBlack);
  if (light->attenuation != cache.attenuation) {
    // The light falls off as 1 / (1 + a * d * d): with an attenuation of 0.25 it is halved at
    // distance 2.
    gl::Lightf(name, GL_CONSTANT_ATTENUATION, 1.0f);
    gl::Lightf(name, GL_QUADRATIC_ATTENUATION, light->attenuation);
    cache.attenuation = light->attenuation;
  }
  if (light->spotAngle != cache.spotAngle) {
    if (spot) {
      gl::Lightf(name, GL_SPOT_CUTOFF, light->spotAngle * kSpotCutoffFactor);
      // OpenGL accepts spot exponents from 0 to 128 and raises an error outside that range, hence
      // the limits.
      gl::Lightf(name, GL_SPOT_EXPONENT,
                 std::clamp(kSpotExponentConstant - light->spotAngle * kSpotExponentFactor, 0.0f, 128.0f));
    } else {
      gl::Lightf(name, GL_SPOT_CUTOFF, kNoSpotCutoff);
    }
    cache.spotAngle = light->spotAngle;
  }
  // The first four lights are also mirrored for shaders: vectors 0 to 3 hold the colors, 4 to 7
  // the view-space positions or directions and 8 to 11 the attenuation.
  if (index < 4) {
    BuiltinShaderValues& builtins = GetBuiltinValues();
    std::memcpy(builtins.vectors[index], light->color, 4 * sizeof(float));
    const float* view = StoredViewMatrix();
    float* out = builtins.vectors[4 + index];
    if (light->lightType == 1) {
      for (int32_t row = 0; row < 3; ++row) {
        // A direction is only rotated, without the translation in view[12] to view[14], and is
        // negated to point towards the light. The point case below adds the translation and stores
        // w as 1.
        out[row] = -(view[row] * p[0] + view[4 + row] * p[1] + view[8 + row] * p[2]);
      }
      out[3] = 0.0f;
    } else {
      for (int32_t row = 0; row < 3; ++row) {
        out[row] = view[row] * p[0] + view[4 + row] * p[1] + view[8 + row] * p[2] + view[12 + row];
      }
      out[3] = 1.0f;
    }
    float* attenuation = builtins.vectors[8 + index];
    attenuation[0] = kUnsetFloat;
    attenuation[1] = 1.0f;
    attenuation[2] = light->attenuation;
    attenuation[3] = 0.0f;  // the light description carries no range here
  }
}

void OpenGLRenderDevice::TurnOffLightsFrom(int32_t first) {
  static constexpr float kBlack[4] = {0, 0, 0, 0};
  const int32_t maxLights = std::min(GetGraphicsCapabilities().maxLights, 8);
  for (int32_t i = std::max(first, 0); i < maxLights; ++i) {
    // Only a known 0 is skipped. A light in the unknown state -1, as left by ForgetCachedState, is
    // disabled as well.
    if (lights_[i].enabled == 0) continue;
    gl::Lightfv(GL_LIGHT0 + i, GL_DIFFUSE, kBlack);
    gl::Disable(GL_LIGHT0 + i);
    lights_[i].enabled = 0;
  }
  // The mirrored colors are cleared whatever the cache says, so a shader that still reads all four
  // lights gets nothing from the unused ones.
  for (int32_t i = std::max(first, 0); i < 4; ++i) std::memset(GetBuiltinValues().vectors[i], 0, 4 * sizeof(float));
}

void OpenGLRenderDevice::SetAmbientLight(const float color[4]) {
  if (SameColor(color, ambient_)) return;
  gl::LightModelfv(GL_LIGHT_MODEL_AMBIENT, color);
  std::memcpy(ambient_, color, sizeof(ambient_));
}

void OpenGLRenderDevice::ConfigureFog(const FogDesc* fog) {
  if (fog == nullptr) return;
  // Each fog value has its own cache entry, so a change of one parameter sends only that one.
  // SetFogMode is told only when the mode changes.
  if (fog->mode != cachedFogMode_) {
    gl::Fogi(GL_FOG_MODE, static_cast<GLint>(Lookup(kFogModes, 4, fog->mode)));
    gl::Enable(GL_FOG);
    cachedFogMode_ = fog->mode;
    SetFogMode(fog->mode);
  }
  if (fog->start != fogStart_) {
    gl::Fogf(GL_FOG_START, fog->start);
    fogStart_ = fog->start;
  }
  if (fog->end != fogEnd_) {
    gl::Fogf(GL_FOG_END, fog->end);
    fogEnd_ = fog->end;
  }
  if (fog->density != fogDensity_) {
    gl::Fogf(GL_FOG_DENSITY, fog->density);
    fogDensity_ = fog->density;
  }
  if (!SameColor(fog->color, fogColor_)) {
    gl::Fogfv(GL_FOG_COLOR, fog->color);
    std::memcpy(fogColor_, fog->color, sizeof(fogColor_));
  }
}

void OpenGLRenderDevice::TurnOffFog() {
  if (cachedFogMode_ == 0) return;
  gl::Fogf(GL_FOG_DENSITY, 0.0f);
  gl::Disable(GL_FOG);
  // The cached density follows the 0 just sent, so the next ConfigureFog with a real density sends
  // it again.
  fogDensity_ = 0.0f;
  cachedFogMode_ = 0;
  SetFogMode(0);
}

void OpenGLRenderDevice::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  viewport_[0] = x;
  viewport_[1] = y;
  viewport_[2] = width;
  viewport_[3] = height;
  // Always sent; the stored copy only lets GetViewport answer without asking OpenGL.
  gl::Viewport(x, y, width, height);
}

void OpenGLRenderDevice::GetViewport(int32_t out[4]) { std::memcpy(out, viewport_, sizeof(viewport_)); }

void OpenGLRenderDevice::SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (scissorOn_ != 1) {
    gl::Enable(GL_SCISSOR_TEST);
    scissorOn_ = 1;
  }
  // The rectangle is remembered apart from the switch, so GetScissorRect still returns the last
  // one after DisableScissor.
  scissor_[0] = x;
  scissor_[1] = y;
  scissor_[2] = width;
  scissor_[3] = height;
  gl::Scissor(x, y, width, height);
}

void OpenGLRenderDevice::DisableScissor() {
  if (scissorOn_ == 0) return;
  gl::Disable(GL_SCISSOR_TEST);
  scissorOn_ = 0;
}

void OpenGLRenderDevice::GetScissorRect(int32_t out[4]) { std::memcpy(out, scissor_, sizeof(scissor_)); }

// Brings cache and context back together when OpenGL's state can no longer be relied on. The first
// half sets cached entries to values that no caller passes, so the next setters send theirs; the
// second half puts some OpenGL state into a known form.
void OpenGLRenderDevice::ForgetCachedState() {
  storageBindings_.clear();
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  alphaFunction_ = -1;
  alphaReference_ = kUnsetFloat;
  depthFunction_ = -1;
  depthWrite_ = -1;
  blendOn_ = -1;
  std::fill(blendFactors_, blendFactors_ + 4, -1);
  cullMode_ = -1;
  normalMode_ = -1;
  scissorOn_ = -1;
  lighting_ = -1;
  separateSpecular_ = -1;
  for (float* color : materialColors_) SetUnset(color);
  shininess_ = kUnsetFloat;
  colorMaterial_ = -1;
  SetUnset(ambient_);
  polygonFactor_ = kUnsetPolygonOffset;
  polygonUnits_ = kUnsetPolygonOffset;
  colorMask_ = -1;
  stencilReference_ = -1;
  // Without this an equal handle would make the blend, depth and stencil setters return before
  // they look at the entries reset above.
  currentBlend_ = nullptr;
  currentDepth_ = nullptr;
  currentStencil_ = nullptr;
  currentRaster_ = nullptr;
  for (StageBinding& stage : stages_) stage = {nullptr, -1, -1};
  for (int32_t unit = 0; unit < kGlTextureUnitCount; ++unit) ResetUnit(unit);
  for (LightCache& light : lights_) light = {-1, kUnsetFloat, kUnsetFloat};
  // Fills each byte with 255, which is neither the off nor the on value, so the next comparison
  // sees a difference.
  std::memset(enabledArrays_, 255, sizeof(enabledArrays_));
  ForgetArrayPointers();

  // Matches the stage bindings emptied above: no GLSL program is in use and the assembly stages
  // are off.
  if (caps.hasGlsl != 0) gl::UseProgram(0);
  if (caps.hasVertexPrograms != 0) gl::Disable(GL_VERTEX_PROGRAM_ARB);
  if (caps.hasFragmentPrograms != 0) gl::Disable(GL_FRAGMENT_PROGRAM_ARB);
  gl::Hint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  gl::LightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
  // Must come before the texture planes below, because OpenGL multiplies an eye plane by the
  // inverse of the current model-view matrix when it is set. With the identity loaded, the plane
  // is kept exactly as given.
  gl::LoadIdentity();
  ResetStoredMatrices();
  static constexpr float kRPlane[4] = {0, 0, 1, 0};
  const int32_t units = caps.maxTextureUnits;
  for (int32_t unit = 0; unit < units; ++unit) {
    if (units > 1) gl::ActiveTexture(GL_TEXTURE0 + unit);
    // The default plane for R is all zeros, so generated R coordinates would always be 0. This one
    // makes R the eye-space z. It is kept per texture unit, hence the loop.
    gl::TexGenfv(GL_R, GL_EYE_PLANE, kRPlane);
  }
  // Leaves unit 0 active after the loop.
  if (units > 1) gl::ActiveTexture(GL_TEXTURE0);
  // The two winding flags are not reset here, so the front face they describe is sent to OpenGL
  // again.
  ApplyFrontFace();
  boundArrayBuffer_ = 1;  // force the unbinds below
  boundElementBuffer_ = 1;
  UnbindBuffers();
  // Geometry recorded so far is dropped together with its mode.
  recordedMode_ = 0;
  recorded_.Clear();
}

}  // namespace orrery
