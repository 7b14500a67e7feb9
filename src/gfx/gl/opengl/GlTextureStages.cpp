// Fixed-function texture stages: per unit the texture, its matrix and
// coordinate generation, the environment colour and the combiners of
// GL_ARB_texture_env_combine with the three-operand extensions.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/ShaderValueEvaluation.h"
#include "render/device/TextureCombinerStage.h"
#include "shader/properties/TexturePropertyBinding.h"

namespace orrery {

namespace {

// What a TextureCombinerHandle points to. The stages are borrowed, not copied, so the caller's
// array has to stay alive and in place as long as the handle is used.
struct GlTextureStageSetup {
  int32_t count;
  const TextureCombinerStage* stages;
};

// Indexed by the low two bits of an operand byte.
constexpr GLenum kSources[4] = {GL_PREVIOUS, GL_TEXTURE, GL_CONSTANT, GL_PRIMARY_COLOR};
// By operand-selector bits: bit 0 alpha, bit 1 one minus.
constexpr GLenum kColorOperands[4] = {GL_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_SRC_ALPHA};
// An alpha combiner can read only alpha, so selector bit 0 makes no difference here and each pair
// of entries is equal.
constexpr GLenum kAlphaOperands[4] = {GL_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
// Indexed by the low four bits of an operation below 128. Values without a function of their own
// fall back to GL_MODULATE.
constexpr GLenum kTwoOperandFunctions[16] = {
    GL_REPLACE,  GL_MODULATE, GL_ADD,      GL_ADD_SIGNED, GL_SUBTRACT, GL_MODULATE, GL_DOT3_RGB, GL_DOT3_RGBA,
    GL_MODULATE, GL_MODULATE, GL_MODULATE, GL_MODULATE,   GL_MODULATE, GL_MODULATE, GL_MODULATE, GL_MODULATE};
// Three-operand modes: 0 interpolate, 1 multiply-add, 2 multiply-add
// signed, 3 multiply-subtract. The four-operand combiner adds two products
// (a x b + c x 1), so it has no subtracting form (mode 3 is refused there).
constexpr GLenum kThreeOperandAti[4] = {GL_INTERPOLATE, GL_MODULATE_ADD_ATI, GL_MODULATE_SIGNED_ADD_ATI,
                                        GL_MODULATE_SUBTRACT_ATI};
// Used with GL_COMBINE4_NV, where GL_ADD means a x b + c x d. Entry 0 only holds the place,
// because ApplyCombinerWord takes interpolation from the other table.
constexpr GLenum kThreeOperandNv[4] = {GL_INTERPOLATE, GL_ADD, GL_ADD_SIGNED, GL_ADD};

struct Operand {
  GLenum source;
  GLenum colorOperand;
  GLenum alphaOperand;
};

// Bits 0-1 pick the source and bits 2-3 the selector; higher bits are ignored. Byte 0x05 gives
// source 1, GL_TEXTURE, with selector 1, so both channels read its alpha.
Operand DecodeOperand(uint32_t byte) {
  const uint32_t selector = (byte >> 2) & 3;
  return {kSources[byte & 3], kColorOperands[selector], kAlphaOperands[selector]};
}

// The parameter names of one channel, so that ApplyCombinerWord can serve colour and alpha with
// the same code. The fourth slot exists only in the four-operand combiner.
struct CombinerNames {
  GLenum combine, source[4], operand[4], scale;
};
constexpr CombinerNames kColorNames = {GL_COMBINE_RGB,
                                       {GL_SOURCE0_RGB, GL_SOURCE1_RGB, GL_SOURCE2_RGB, GL_SOURCE3_RGB_NV},
                                       {GL_OPERAND0_RGB, GL_OPERAND1_RGB, GL_OPERAND2_RGB, GL_OPERAND3_RGB_NV},
                                       GL_RGB_SCALE};
constexpr CombinerNames kAlphaNames = {GL_COMBINE_ALPHA,
                                       {GL_SOURCE0_ALPHA, GL_SOURCE1_ALPHA, GL_SOURCE2_ALPHA, GL_SOURCE3_ALPHA_NV},
                                       {GL_OPERAND0_ALPHA, GL_OPERAND1_ALPHA, GL_OPERAND2_ALPHA, GL_OPERAND3_ALPHA_NV},
                                       GL_ALPHA_SCALE};

// One channel (colour or alpha) of a combiner word.
void ApplyCombinerWord(uint32_t word, bool alpha) {
  const CombinerNames& names = alpha ? kAlphaNames : kColorNames;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // From the top byte down, a word holds the scale, the first operand, the operation and the last
  // operand. For example 0x02010100 is scale 2, texture, modulate, previous: the texture times the
  // previous stage, doubled.
  const Operand first = DecodeOperand((word >> 16) & 0xFF);
  const Operand last = DecodeOperand(word & 0xFF);
  const uint32_t operation = (word >> 8) & 0xFF;
  auto operandOf = [&](const Operand& operand) { return alpha ? operand.alphaOperand : operand.colorOperand; };
  auto setOperand = [&](int32_t slot, const Operand& operand) {
    gl::TexEnvi(GL_TEXTURE_ENV, names.source[slot], static_cast<GLint>(operand.source));
    gl::TexEnvi(GL_TEXTURE_ENV, names.operand[slot], static_cast<GLint>(operandOf(operand)));
  };
  if (operation < 128) {
    gl::TexEnvi(GL_TEXTURE_ENV, names.combine, static_cast<GLint>(kTwoOperandFunctions[operation & 15]));
    setOperand(0, first);
    setOperand(1, last);
  } else {
    // Bits 5-6 of the operation byte give the mode: 0x80 is 0, 0xA0 is 1, 0xC0 is 2 and 0xE0 is 3.
    const int32_t mode = static_cast<int32_t>((operation >> 5) & 3);
    // The middle operand sits in the low bits of the operation byte with the
    // modifier bits of every operand byte. Interpolation reads it as alpha
    // (one weight for all channels); the multiply forms read it as written,
    // a x b + c with b's colour unless the text asks for its alpha.
    const uint32_t middle = operation & 0x0F;
    const Operand third = DecodeOperand(mode == 0 ? (middle | kCombinerAlphaBit) : middle);
    if (mode != 0 && caps.combinerCaps[0] == 0) {
      if (!alpha) gl::TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE4_NV);
      setOperand(0, first);
      setOperand(2, last);
      gl::TexEnvi(GL_TEXTURE_ENV, names.combine, static_cast<GLint>(kThreeOperandNv[mode]));
      setOperand(1, third);
      // Zero read through a one-minus operand is 1, the constant factor that lets the last operand
      // in slot 2 be added unchanged.
      gl::TexEnvi(GL_TEXTURE_ENV, names.source[3], GL_ZERO);
      gl::TexEnvi(GL_TEXTURE_ENV, names.operand[3], alpha ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE_MINUS_SRC_COLOR);
    } else {
      setOperand(0, first);
      // These functions multiply slots 0 and 2 and take the added operand from slot 1, so the last
      // operand goes before the middle one. For interpolation slot 2 is the weight: 0.25 gives a
      // quarter of the first operand and three quarters of the last.
      setOperand(1, last);
      gl::TexEnvi(GL_TEXTURE_ENV, names.combine, static_cast<GLint>(kThreeOperandAti[mode]));
      setOperand(2, third);
    }
  }
  // A scale byte of 0 counts as 1. OpenGL accepts only 1, 2 and 4 here.
  gl::TexEnvf(GL_TEXTURE_ENV, names.scale, static_cast<float>(std::max<uint32_t>((word >> 24) & 0xFF, 1)));
}

bool IsDotProduct(uint32_t word) {
  const uint32_t operation = (word >> 8) & 0xFF;
  return operation < 128 && (operation & 7) > 5;
}

}  // namespace

bool OpenGLRenderDevice::IsCombinerStageSupported(int32_t word) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const uint32_t operation = (static_cast<uint32_t>(word) >> 8) & 0xFF;
  if (operation >= 128) {
    const int32_t mode = static_cast<int32_t>((operation >> 5) & 3);
    // Interpolation needs neither extension. The other modes need combinerCaps[0], or
    // combinerCaps[1] for the four-operand form, which has no mode 3. ApplyCombinerWord picks its
    // path by combinerCaps[0] alone, so the two tests have to stay in step.
    return mode == 0 || caps.combinerCaps[0] != 0 || (caps.combinerCaps[1] != 0 && mode != 3);
  }
  if (operation == 6 || operation == 7) return caps.combinerCaps[2] != 0;
  return true;
}

TextureCombinerHandle OpenGLRenderDevice::CreateTextureCombiners(TextureCombinerHandle* outHandle, int32_t count,
                                                                 const TextureCombinerStage* stages,
                                                                 const MaterialPropertySheet* sheet, bool, bool) {
  *outHandle = nullptr;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // A count of 0 is valid, even with null stages: applying such a setup just releases the texture
  // units.
  if (count < 0 || count > caps.maxTextureUnits || (count > 0 && stages == nullptr)) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (!IsCombinerStageSupported(stages[i].colorCombiner)) return nullptr;
  }
  if (sheet != nullptr) {
    for (int32_t i = 0; i < count; ++i) {
      int32_t dimension = -1;
      int32_t texGen = -1;
      QueryTextureBindingInfo(sheet, stages[i].textureProperty, &dimension, &texGen);
      // A stage whose lookup leaves the dimension at -1 doesn't cause a refusal; only a known
      // dimension that the device can't sample does.
      if (dimension >= 0 && !IsTextureDimensionSupported(dimension)) return nullptr;
    }
  }
  // Every refusal comes before this allocation, so a failed call has nothing to free and leaves
  // the output handle null.
  auto* setup = ORRERY_NEW(GlTextureStageSetup, kLabelDeviceObjects);
  if (setup == nullptr) return nullptr;
  setup->count = count;
  setup->stages = stages;
  *outHandle = reinterpret_cast<TextureCombinerHandle>(setup);
  return *outHandle;
}

// Frees the setup but not the stage array, which still belongs to the caller. The handle is
// cleared, so a second call with the same variable does nothing.
void OpenGLRenderDevice::DestroyTextureCombiners(TextureCombinerHandle* combiners) {
  if (combiners == nullptr || *combiners == nullptr) return;
  ORRERY_DELETE(reinterpret_cast<GlTextureStageSetup*>(*combiners), kLabelDeviceObjects);
  *combiners = nullptr;
}

// Resolves each stage's texture record and constant colour from the sheet, then hands the arrays
// to ApplyResolvedTextureCombiners, which makes the OpenGL calls. Callers that already hold
// resolved values can go there directly.
void OpenGLRenderDevice::ApplyTextureCombiners(TextureCombinerHandle handle, const MaterialPropertySheet* sheet) {
  const auto* setup = reinterpret_cast<const GlTextureStageSetup*>(handle);
  if (setup == nullptr) return;
  const int32_t count = std::min(setup->count, GetGraphicsCapabilities().maxTextureUnits);
  DeviceTextureRecord records[kGlTextureUnitCount];
  CombinerExtraValue colors[kGlTextureUnitCount];
  const DeviceShaderServices& services = GetDeviceShaderServices();
  for (int32_t i = 0; i < count; ++i) {
    const TextureCombinerStage& stage = setup->stages[i];
    int32_t dimension = -1;
    int32_t texGen = -1;
    QueryTextureBindingInfo(sheet, stage.textureProperty, &dimension, &texGen);
    // A texture property that didn't resolve is written with dimension 2, so that the record still
    // has a valid one.
    services.writeTextureRecord(sheet, stage.textureProperty, dimension < 0 ? 2 : dimension, &records[i]);
    EvaluateShaderValueVector(&stage.constantColor, sheet, colors[i].color);
  }
  ApplyResolvedTextureCombiners(handle, records, colors);
}

void OpenGLRenderDevice::ApplyTextureRecord(int32_t unit, const DeviceTextureRecord& record) {
  SetTexture(2, unit, -1, record.textureId, record.Dimension(), record.mipBias);
  // Texture matrix and coordinate generation are set only for the first eight units; higher units
  // get just their texture.
  if (unit < 8) SetTexCoordTransform(unit, record.Dimension(), record.TexGenMode(), record.IsIdentity(), record.matrix);
}

void OpenGLRenderDevice::ApplyResolvedTextureCombiners(TextureCombinerHandle handle,
                                                       const DeviceTextureRecord* records,
                                                       const CombinerExtraValue* colors) {
  const auto* setup = reinterpret_cast<const GlTextureStageSetup*>(handle);
  if (setup == nullptr) return;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const int32_t units = std::min(caps.maxTextureUnits, kGlTextureUnitCount);
  const int32_t count = std::min(setup->count, units);
  for (int32_t i = 0; i < count; ++i) {
    // The environment and combiner calls below act on the active unit and don't select one, so
    // this call has to come first and leave unit i active.
    ApplyTextureRecord(i, records[i]);
    std::memcpy(units_[i].environmentColor, colors[i].color, sizeof(colors[i].color));
    gl::TexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, colors[i].color);
    SetCombiners(i, setup->stages[i].colorCombiner, setup->stages[i].alphaCombiner);
  }
  // Units past the last stage may still hold textures of an earlier setup, which would go on
  // blending into the result. With two stages, units 2 and up are released.
  ReleaseUnitsFrom(count);
}

void OpenGLRenderDevice::ReleaseUnitsFrom(int32_t first) {
  const int32_t units = std::min(GetGraphicsCapabilities().maxTextureUnits, kGlTextureUnitCount);
  for (int32_t i = first; i < units; ++i) {
    // A target of 0 marks a unit that is already off.
    if (units_[i].target == 0) continue;
    // While a fragment program is bound the units are only marked unknown:
    // the program decides what they sample.
    if (stages_[2].kind <= 0) {
      SelectUnit(i);
      DisableUnitTarget(i);
    } else {
      // The mark is not 0, so a later release without a fragment program doesn't skip this unit
      // and really disables it.
      units_[i].target = -1;
    }
  }
  if (units > 1) gl::ActiveTexture(GL_TEXTURE0);
}

// Sends only the words that differ from those recorded for the unit, which saves a row of OpenGL
// calls when materials share combiners. The unit must be in range and already active, as neither
// is checked here.
void OpenGLRenderDevice::SetCombiners(int32_t unit, int32_t colorWord, int32_t alphaWord) {
  TextureUnit& record = units_[unit];
  if (colorWord != record.colorCombiner) {
    gl::TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    ApplyCombinerWord(static_cast<uint32_t>(colorWord), false);
    record.colorCombiner = colorWord;
    if (IsDotProduct(static_cast<uint32_t>(colorWord))) {
      record.alphaCombiner = alphaWord;
      return;
    }
  }
  if (alphaWord != record.alphaCombiner) {
    ApplyCombinerWord(static_cast<uint32_t>(alphaWord), true);
    record.alphaCombiner = alphaWord;
  }
}

void OpenGLRenderDevice::SetTexCoordTransform(int32_t unit, int32_t, int32_t texGenMode, bool,
                                              const float matrix[16]) {
  if (unit < 0 || unit >= kGlTextureUnitCount) return;
  // The matrix is loaded on every call, while the generation mode below is compared with the
  // unit's record first. Both act on the active unit. The matrix mode goes back to GL_MODELVIEW so
  // that later matrix calls don't change the texture matrix.
  if (unit < GetGraphicsCapabilities().maxTextureUnits && matrix != nullptr) {
    gl::MatrixMode(GL_TEXTURE);
    gl::LoadMatrixf(matrix);
    gl::MatrixMode(GL_MODELVIEW);
  }
  // While this capability is on, generation is turned off whatever mode was asked for. The change
  // comes before the comparison so that the record holds the mode really in effect.
  if (IsCapabilityEnabled(1)) texGenMode = 0;
  TextureUnit& record = units_[unit];
  if (texGenMode == record.texGenMode) return;
  // Makes r the object-space z: a vertex at (2, 3, 5) gets r = 5.
  static constexpr float kRPlane[4] = {0, 0, 1, 0};
  auto enableAll = [](bool r) {
    gl::Enable(GL_TEXTURE_GEN_S);
    gl::Enable(GL_TEXTURE_GEN_T);
    if (r) {
      gl::Enable(GL_TEXTURE_GEN_R);
    } else {
      gl::Disable(GL_TEXTURE_GEN_R);
    }
  };
  auto generate = [](GLint mode, bool r) {
    gl::TexGeni(GL_S, GL_TEXTURE_GEN_MODE, mode);
    gl::TexGeni(GL_T, GL_TEXTURE_GEN_MODE, mode);
    if (r) gl::TexGeni(GL_R, GL_TEXTURE_GEN_MODE, mode);
  };
  switch (texGenMode) {
    case 0:
      gl::Disable(GL_TEXTURE_GEN_S);
      gl::Disable(GL_TEXTURE_GEN_T);
      gl::Disable(GL_TEXTURE_GEN_R);
      break;
    case 1:
      // Sphere mapping yields only s and t; OpenGL has no such mode for r, so r generation is
      // switched off in case an earlier mode left it on.
      generate(GL_SPHERE_MAP, false);
      enableAll(false);
      break;
    case 2:
      generate(GL_OBJECT_LINEAR, true);
      gl::TexGenfv(GL_R, GL_OBJECT_PLANE, kRPlane);
      enableAll(true);
      break;
    case 3:
      generate(GL_EYE_LINEAR, true);
      enableAll(true);
      break;
    case 4:
      // Reflection and normal mapping produce a direction, which needs all three coordinates to
      // look up a cube map.
      generate(GL_REFLECTION_MAP, true);
      enableAll(true);
      break;
    case 5:
      generate(GL_NORMAL_MAP, true);
      enableAll(true);
      break;
    default: break;
  }
  record.texGenMode = texGenMode;
}

void OpenGLRenderDevice::ReleaseTextureUnitsAndPrograms() {
  // This runs while the current programs are still set, so with a fragment program bound the units
  // are marked here rather than disabled, and a later release turns them off.
  ReleaseUnitsFrom(0);
  // Null entries for all stages leave no program set.
  GpuProgram* none[kProgramStageCount] = {};
  void* values[kProgramStageCount] = {};
  SetResolvedGpuPrograms(none, values);
  UnbindBuffers();
}

}  // namespace orrery
