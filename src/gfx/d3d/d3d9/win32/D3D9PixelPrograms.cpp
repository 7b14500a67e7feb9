// The fixed-function pixel programs of the Direct3D 9 device (see
// D3D9PixelPrograms.h): creation with the generated-shader cache,
// application per draw, and destruction.
#include "gfx/d3d/d3d9/win32/D3D9PixelPrograms.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "core/log/Log.h"
#include "core/objects/ColorConversion.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/win32/D3D9Programs.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/ShaderValueEvaluation.h"
#include "shader/properties/TexturePropertyBinding.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery {

// The Direct3D values the plain decoding names.
#define ORRERY_SAME(ours, theirs) static_assert(static_cast<uint32_t>(ours) == static_cast<uint32_t>(theirs), #ours)
// The check runs at compile time: a constant that drifts from its Direct3D value stops the build
// with its name. Stage words may therefore go to SetTextureStageState as they are, without a
// translation table.
ORRERY_SAME(d3d9::kTopDisable, D3DTOP_DISABLE);
ORRERY_SAME(d3d9::kTopSelectArg1, D3DTOP_SELECTARG1);
ORRERY_SAME(d3d9::kTopModulate, D3DTOP_MODULATE);
ORRERY_SAME(d3d9::kTopModulate2x, D3DTOP_MODULATE2X);
ORRERY_SAME(d3d9::kTopModulate4x, D3DTOP_MODULATE4X);
ORRERY_SAME(d3d9::kTopAdd, D3DTOP_ADD);
ORRERY_SAME(d3d9::kTopAddSigned, D3DTOP_ADDSIGNED);
ORRERY_SAME(d3d9::kTopAddSigned2x, D3DTOP_ADDSIGNED2X);
ORRERY_SAME(d3d9::kTopSubtract, D3DTOP_SUBTRACT);
ORRERY_SAME(d3d9::kTopBlendFactorAlpha, D3DTOP_BLENDFACTORALPHA);
ORRERY_SAME(d3d9::kTopDotProduct3, D3DTOP_DOTPRODUCT3);
ORRERY_SAME(d3d9::kTopMultiplyAdd, D3DTOP_MULTIPLYADD);
ORRERY_SAME(d3d9::kTopLerp, D3DTOP_LERP);
ORRERY_SAME(d3d9::kTaDiffuse, D3DTA_DIFFUSE);
ORRERY_SAME(d3d9::kTaCurrent, D3DTA_CURRENT);
ORRERY_SAME(d3d9::kTaTexture, D3DTA_TEXTURE);
ORRERY_SAME(d3d9::kTaTFactor, D3DTA_TFACTOR);
ORRERY_SAME(d3d9::kTaComplement, D3DTA_COMPLEMENT);
ORRERY_SAME(d3d9::kTaAlphaReplicate, D3DTA_ALPHAREPLICATE);
// Direct3D's capability bit for an operation is one shifted left by the operation's value less
// one: modulate is 4 and its bit 0x8, the dot product is 24 and its bit 0x800000. One low and one
// high operation check the helper.
ORRERY_SAME(d3d9::TextureOpCapBit(d3d9::kTopModulate), D3DTEXOPCAPS_MODULATE);
ORRERY_SAME(d3d9::TextureOpCapBit(d3d9::kTopDotProduct3), D3DTEXOPCAPS_DOTPRODUCT3);
ORRERY_SAME(d3d9::kTextureOpCapsMultiplyAdd, D3DTEXOPCAPS_MULTIPLYADD);
ORRERY_SAME(d3d9::kTextureOpCapsLerp, D3DTEXOPCAPS_LERP);
#undef ORRERY_SAME

namespace {

// Read from the shared device state at each call, so a replaced device is picked up. The result
// can be null, which callers test before they use it.
IDirect3DDevice9* Device() { return static_cast<IDirect3DDevice9*>(GetD3D9DeviceState().device); }

// The order of a stage entry's words and the stage states they go to.
constexpr D3DTEXTURESTAGESTATETYPE kStageStates[8] = {
    D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_COLORARG0,
    D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2, D3DTSS_ALPHAARG0,
};

// One serial per program made, across devices.
std::atomic<uint32_t> gNextProgramSerial{1};

void Report(const LabeledString& text) { ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError); }

// A fault that belongs to no single stage is reported with stage -1 and may come with null stages;
// both combiner words are then given as 0 instead of being read from the table.
void ReportRefused(int32_t count, D3D9CombinerFault fault, int32_t stage, const TextureCombinerStage* stages) {
  const bool known = stages != nullptr && stage >= 0 && stage < count;
  Report(FormatString(d3d9::kCombinerSetupRefusedFormat, count, D3D9CombinerFaultName(fault), stage,
                      known ? stages[stage].colorCombiner : 0u, known ? stages[stage].alphaCombiner : 0u));
}

// The input is ordered red, green, blue, alpha, while the packed colour has alpha in its top byte,
// so index 3 goes first. Channel bytes 255, 0, 0 and 128 give 0x80FF0000.
D3DCOLOR PackColour(const float colour[4]) {
  auto channel = [](float value) { return static_cast<DWORD>(UnitFloatToByte(value)); };
  return D3DCOLOR_ARGB(channel(colour[3]), channel(colour[0]), channel(colour[1]), channel(colour[2]));
}

}  // namespace

// The caller owns the result, which DestroyTextureCombiners deletes; null means that the
// allocation failed. The program has no texture factor stage, so applying it leaves the factor's
// value as it was set elsewhere.
D3D9FixedFunctionPixelProgram* MakeD3D9EmptyPixelProgram(bool useVertexColour) {
  auto* program = new (std::nothrow) D3D9FixedFunctionPixelProgram;
  if (program == nullptr) return nullptr;
  // The primary colour: the vertex colour (lit or given) or the texture
  // factor, for colour and alpha alike.
  const uint32_t source = useVertexColour ? D3DTA_DIFFUSE : D3DTA_TFACTOR;
  // The words follow the order of kStageStates. The select operation reads argument 1 alone; the
  // other arguments are filled so that all eight states have a defined value.
  const uint32_t entry[8] = {D3DTOP_SELECTARG1, source, source, D3DTA_CURRENT,
                             D3DTOP_SELECTARG1, source, source, D3DTA_CURRENT};
  for (int i = 0; i < 8; ++i) program->stages[0][i] = entry[i];
  // The two counts differ on purpose: with no stage descriptions the loops over textures and
  // constants must run zero times, yet one Direct3D stage has to be set to output the colour.
  program->stageCount = 0;
  program->stagesUsed = 1;
  // The counter starts at 1 and fetch_add returns the value before the increment, which leaves 0
  // in appliedCombinerSerial_ to mean that no program's shader is known to be set.
  program->serial = gNextProgramSerial.fetch_add(1);
  return program;
}

// Sends every state of the used stages without comparing it with what is already set. It leaves
// the pixel shader alone: the caller must unbind one, since Direct3D ignores these operations
// while a pixel shader is set.
void ApplyD3D9FixedFunctionPixelProgram(const D3D9FixedFunctionPixelProgram& program) {
  IDirect3DDevice9* device = Device();
  if (device == nullptr) return;
  // Clamped to the table, because the count both indexes the program's rows and names the Direct3D
  // stage.
  const int32_t used = program.stagesUsed < 0                         ? 0
                       : program.stagesUsed > kD3D9CombinerStageLimit ? kD3D9CombinerStageLimit
                                                                      : program.stagesUsed;
  for (int32_t stage = 0; stage < used; ++stage) {
    for (int i = 0; i < 8; ++i)
      device->SetTextureStageState(static_cast<DWORD>(stage), kStageStates[i], program.stages[stage][i]);
  }
  // Direct3D has eight stages: after the eighth there is none to disable.
  if (used >= kD3D9CombinerStageLimit) return;
  // A disabled colour operation ends the chain, so states left in later stages by a longer setup
  // have no effect. With three stages used, 0 to 2 are set and stage 3 is disabled.
  device->SetTextureStageState(static_cast<DWORD>(used), D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetTextureStageState(static_cast<DWORD>(used), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// --- The generated-shader cache ---

void* D3D9RenderDevice::CombinerShaderFor(int32_t count, const TextureCombinerStage* stages, bool useVertexColour,
                                          bool addSpecular) {
  // The count must be 1 to kD3D9ShaderCombinerStages, which CreateTextureCombiners ensures. Count
  // and vertex colour choose the list, so entries need not store them: three stages with the
  // vertex colour use list (3 - 1) * 2 + 1 = 5, without it list 4.
  std::vector<CombinerShaderEntry>& list = combinerShaders_[(count - 1) * 2 + (useVertexColour ? 1 : 0)];
  for (const CombinerShaderEntry& entry : list) {
    // Only what shapes the shader's text is compared. Textures and constant colours are supplied
    // when a program is applied, so passes that differ in those alone share one shader.
    bool same = entry.specular == addSpecular;
    for (int32_t i = 0; same && i < count; ++i)
      same = entry.colour[i] == stages[i].colorCombiner && entry.alpha[i] == stages[i].alphaCombiner;
    if (same) return entry.shader;
  }
  CombinerShaderEntry entry{};
  for (int32_t i = 0; i < count; ++i) {
    entry.colour[i] = stages[i].colorCombiner;
    entry.alpha[i] = stages[i].alphaCombiner;
  }
  entry.specular = addSpecular;
  std::string text;
  if (!WriteD3D9CombinerShaderText(count, stages, useVertexColour, addSpecular, &text)) {
    Report(FormatString(d3d9::kCombinerShaderFailedFormat, "the stages need more temporaries than ps_1_1 has",
                        text.c_str()));
  } else {
    // A null result is no final refusal: CreateTextureCombiners then tries the texture-stage
    // states for the same setup.
    entry.shader = CreateD3D9PixelShaderFromText(text);
    if (entry.shader == nullptr)
      Report(FormatString(d3d9::kCombinerShaderFailedFormat, "the text was refused", text.c_str()));
  }
  // A failure is remembered too: the setup is not tried again.
  list.push_back(entry);
  return entry.shader;
}

// Setups whose shader could not be made are counted too, as they keep an entry with a null shader.
// A stage count outside the lists gives 0 before it can be used as an index.
size_t D3D9RenderDevice::CombinerShaderCount(int32_t count, bool useVertexColour) const {
  if (count < 1 || count > kD3D9ShaderCombinerStages) return 0;
  return combinerShaders_[(count - 1) * 2 + (useVertexColour ? 1 : 0)].size();
}

// Programs hold these shaders as plain pointers without a reference of their own, so a program
// made before this call must not be applied with its old shader afterwards.
void D3D9RenderDevice::ReleaseCombinerShaders() {
  for (std::vector<CombinerShaderEntry>& list : combinerShaders_) {
    for (CombinerShaderEntry& entry : list) {
      if (entry.shader == nullptr) continue;
      // Unbinding keeps currentPixelShader_ from naming a released shader. A later shader could be
      // created at the same address and would then be taken for the one already set.
      if (entry.shader == currentPixelShader_ && Device() != nullptr) {
        Device()->SetPixelShader(nullptr);
        currentPixelShader_ = nullptr;
      }
      static_cast<IDirect3DPixelShader9*>(entry.shader)->Release();
    }
    list.clear();
  }
  appliedCombinerSerial_ = 0;
}

// --- The device's operations ---

TextureCombinerHandle D3D9RenderDevice::CreateTextureCombiners(TextureCombinerHandle* outHandle, int32_t stageCount,
                                                               const TextureCombinerStage* stages,
                                                               const MaterialPropertySheet* sheet,
                                                               bool useVertexColour, bool addSpecular) {
  // Cleared before the checks, so each refusal below leaves the caller with a null handle as well
  // as a null result.
  if (outHandle != nullptr) *outHandle = nullptr;
  if (stageCount < 0 || stageCount > kD3D9CombinerStageLimit || (stageCount > 0 && stages == nullptr)) {
    ReportRefused(stageCount, D3D9CombinerFault::kBadStageCount, -1, nullptr);
    return nullptr;
  }
  // The empty setup is finished here: it has no words to check, no textures to query and needs no
  // generated shader, and it would have no list in the shader cache.
  if (stageCount == 0) {
    const auto handle = reinterpret_cast<TextureCombinerHandle>(MakeD3D9EmptyPixelProgram(useVertexColour));
    if (outHandle != nullptr) *outHandle = handle;
    return handle;
  }
  // Words are content: every field must lie within the tables before
  // anything is looked up by it.
  for (int32_t i = 0; i < stageCount; ++i) {
    // Colour and alpha words are checked alike, and the first bad one refuses the whole setup.
    // Nothing has been allocated yet, so there is nothing to undo.
    for (const uint32_t word : {stages[i].colorCombiner, stages[i].alphaCombiner}) {
      const D3D9CombinerFault fault = CheckD3D9CombinerWord(word);
      if (fault == D3D9CombinerFault::kNone) continue;
      ReportRefused(stageCount, fault, i, stages);
      return nullptr;
    }
  }
  // With a sheet, every stage's texture must be one this device samples.
  if (sheet != nullptr) {
    for (int32_t i = 0; i < stageCount; ++i) {
      int32_t dimension = -1;
      int32_t texGen = -1;
      QueryTextureBindingInfo(sheet, stages[i].textureProperty, &dimension, &texGen);
      // A dimension that is still negative says nothing about the texture and is let through. An
      // unsupported one returns null without a report, unlike the other refusals of a setup.
      if (dimension >= 0 && !IsTextureDimensionSupported(dimension)) return nullptr;
    }
  }
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const D3D9AdapterCaps& adapter = GetD3D9DeviceState().adapterCaps;
  auto* program = new (std::nothrow) D3D9FixedFunctionPixelProgram;
  if (program == nullptr) return nullptr;
  program->stageCount = stageCount;
  program->stagesUsed = stageCount;
  // Only the pointer is kept. ApplyTextureCombiners reads the texture properties and constant
  // colours through it on each call, so the array must outlive the program.
  program->stageDescriptions = stages;
  // Direct3D has a single texture factor, so the first stage with a constant colour supplies it:
  // with constants in stages 1 and 2 the loop stops at 1. Without any, the index stays -1.
  for (int32_t i = 0; i < stageCount && program->textureFactorStage < 0; ++i)
    if (stages[i].hasConstantColor != 0) program->textureFactorStage = i;
  // All three conditions must hold for a generated shader. If one fails, or the cache yields null,
  // the stages are decoded into texture-stage states below.
  if (caps.hasPixelShader11 != 0 && stageCount <= kD3D9ShaderCombinerStages && Device() != nullptr)
    program->pixelShader = CombinerShaderFor(stageCount, stages, useVertexColour, addSpecular);
  if (program->pixelShader == nullptr) {
    D3D9CombinerFault fault = D3D9CombinerFault::kNone;
    int32_t failedStage = -1;
    // This limit counts only for the texture-stage path, where each combiner stage takes a texture
    // stage of its own; a setup that got its shader above never reaches it.
    if (static_cast<uint32_t>(stageCount) > adapter.maxSimultaneousTextures) {
      fault = D3D9CombinerFault::kTooManyStages;
    } else {
      // Decoded into a local table and copied only when the whole setup succeeded, so a fault in a
      // later stage leaves no half-filled program.
      D3D9StageEntry entries[kD3D9CombinerStageLimit];
      fault = DecodeD3D9CombinerStages(stageCount, stages, useVertexColour, adapter.textureOpCaps, entries,
                                       &failedStage);
      if (fault == D3D9CombinerFault::kNone) {
        for (int32_t i = 0; i < stageCount; ++i)
          std::memcpy(program->stages[i], entries[i].values, sizeof(entries[i].values));
      }
    }
    // The handle has not been given out, so deleting the program is all the cleanup needed; its
    // shader is null on this path.
    if (fault != D3D9CombinerFault::kNone) {
      ReportRefused(stageCount, fault, failedStage, stages);
      delete program;
      return nullptr;
    }
  }
  // Taken last, so a refused setup uses up no serial.
  program->serial = gNextProgramSerial.fetch_add(1);
  const auto handle = reinterpret_cast<TextureCombinerHandle>(program);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

// Takes the address of the handle so that it can be cleared: a second call through the same
// variable finds null and deletes nothing.
void D3D9RenderDevice::DestroyTextureCombiners(TextureCombinerHandle* combiners) {
  if (combiners == nullptr) return;
  auto* program = reinterpret_cast<D3D9FixedFunctionPixelProgram*>(*combiners);
  // The serial is never given out again: a later program is never taken
  // for this one. Its shader belongs to the cache.
  if (program != nullptr && program->serial == appliedCombinerSerial_) appliedCombinerSerial_ = 0;
  delete program;
  *combiners = nullptr;
}

// Resolves the sheet's textures and constants into local arrays and leaves all device work to
// ApplyResolvedTextureCombiners. For the empty setup the loop does not run, so its null stage
// descriptions are never read.
void D3D9RenderDevice::ApplyTextureCombiners(TextureCombinerHandle combiners, const MaterialPropertySheet* sheet) {
  const auto* program = reinterpret_cast<const D3D9FixedFunctionPixelProgram*>(combiners);
  if (program == nullptr) return;
  const int32_t count = program->stageCount;
  DeviceTextureRecord records[kD3D9CombinerStageLimit];
  CombinerExtraValue colours[kD3D9CombinerStageLimit];
  const DeviceShaderServices& services = GetDeviceShaderServices();
  for (int32_t i = 0; i < count && i < kD3D9CombinerStageLimit; ++i) {
    const TextureCombinerStage& stage = program->stageDescriptions[i];
    int32_t dimension = -1;
    int32_t texGen = -1;
    QueryTextureBindingInfo(sheet, stage.textureProperty, &dimension, &texGen);
    // Cleared first, so that without the record service the device still gets a defined record.
    records[i] = {};
    if (services.writeTextureRecord != nullptr)
      services.writeTextureRecord(sheet, stage.textureProperty, dimension < 0 ? 2 : dimension, &records[i]);
    // Evaluated for every stage, with or without a constant of its own, because the shader path
    // writes one register per stage.
    EvaluateShaderValueVector(&stage.constantColor, sheet, colours[i].color);
  }
  ApplyResolvedTextureCombiners(combiners, records, colours);
}

void D3D9RenderDevice::ApplyResolvedTextureCombiners(TextureCombinerHandle combiners,
                                                     const DeviceTextureRecord* records,
                                                     const CombinerExtraValue* colours) {
  const auto* program = reinterpret_cast<const D3D9FixedFunctionPixelProgram*>(combiners);
  IDirect3DDevice9* device = Device();
  // A lost device is left untouched, and so are the cached shader and serial.
  if (program == nullptr || lost_ || device == nullptr) return;
  const int32_t count = program->stageCount < kD3D9CombinerStageLimit ? program->stageCount : kD3D9CombinerStageLimit;
  // The stage textures on pixel samplers 0 to count - 1; the units beyond
  // are left alone.
  for (int32_t i = 0; i < count && records != nullptr; ++i) {
    const DeviceTextureRecord& record = records[i];
    SetTexture(2, i, i, record.textureId, record.Dimension(), record.mipBias);
    SetTexCoordTransform(i, record.Dimension(), record.TexGenMode(), record.IsIdentity(), record.matrix);
  }
  // Set for both paths and on each call, since the colour can change while the program stays the
  // same.
  if (program->textureFactorStage >= 0 && program->textureFactorStage < count && colours != nullptr)
    device->SetRenderState(D3DRS_TEXTUREFACTOR, PackColour(colours[program->textureFactorStage].color));
  if (program->pixelShader != nullptr) {
    // Stage i's colour goes to pixel constant register i. The shadow only collects the values;
    // FlushConstants sends them to the device, so it must run before the draw.
    for (int32_t i = 0; i < count && colours != nullptr; ++i) pixelShadow_.Write(i, colours[i].color, 1);
    // Two programs can share one cached shader, and binding a GPU program can replace the shader
    // between two calls. Either a different serial or a different shader therefore sets it again.
    if (program->serial != appliedCombinerSerial_ || currentPixelShader_ != program->pixelShader) {
      device->SetPixelShader(static_cast<IDirect3DPixelShader9*>(program->pixelShader));
      currentPixelShader_ = program->pixelShader;
      appliedCombinerSerial_ = program->serial;
    }
    // The stage operations are not sent, because Direct3D ignores them while a pixel shader is
    // set.
    return;
  }
  ApplyD3D9FixedFunctionPixelProgram(*program);
  // A pixel shader left from an earlier pass would override the stages just set.
  if (currentPixelShader_ != nullptr) {
    device->SetPixelShader(nullptr);
    currentPixelShader_ = nullptr;
  }
  // Texture-stage programs are not remembered by serial: their states are sent again on each call,
  // and the next program with a shader binds it anew.
  appliedCombinerSerial_ = 0;
}

// Judges a single word by itself. A setup made of supported words can still be refused for its
// number of stages.
bool D3D9RenderDevice::IsCombinerStageSupported(int32_t word) {
  return IsD3D9CombinerWordSupported(static_cast<uint32_t>(word), GetD3D9DeviceState().adapterCaps.textureOpCaps,
                                     GetGraphicsCapabilities().hasPixelShader11 != 0);
}

}  // namespace orrery
