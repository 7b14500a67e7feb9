// The fixed-function operations of the Direct3D 11 device: the setters
// write the plain state (D3D11FixedFunctionState), stage programs bind
// their textures and give their words, and the draw preparation's
// fixed-function branch looks the key up in the program cache, making a
// pair through the generator on a miss, and fills the pair's buffers from
// the constant block.
#include "gfx/d3d/d3d11/win32/D3D11FixedFunction.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d11/D3D11ConstantBuffers.h"
#include "gfx/d3d/d3d11/D3D11FixedFunctionHlsl.h"
#include "gfx/d3d/d3d11/win32/D3D11Draws.h"
#include "gfx/d3d/d3d11/win32/D3D11DynamicBuffers.h"
#include "gfx/d3d/d3d11/win32/D3D11Programs.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/ShaderValueEvaluation.h"
#include "render/device/VertexChannelLayout.h"
#include "shader/properties/TexturePropertyBinding.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery {

namespace {

ID3D11Device* Device() { return static_cast<ID3D11Device*>(GetD3D11RuntimeState().device); }
ID3D11DeviceContext* Context() { return static_cast<ID3D11DeviceContext*>(GetD3D11RuntimeState().context); }

using CompileEntry = HRESULT(WINAPI*)(const void*, SIZE_T, const char*, const D3D_SHADER_MACRO*, ID3DInclude*,
                                      const char*, const char*, UINT, UINT, ID3DBlob**, ID3DBlob**);
using StripEntry = HRESULT(WINAPI*)(const void*, SIZE_T, UINT, ID3DBlob**);

// The compiler's entry points: the runtime's (loaded below 10_0), else the
// library loaded here on first use (the compiled-text path asked for at a
// higher level), kept for the process.
void* CompilerEntry(int32_t index) {
  // An entry the runtime already holds wins. When the runtime has loaded a module of its own, a
  // null entry is the final answer and no second library is tried.
  void* entry = GetD3D11RuntimeState().compilerEntries[index];
  if (entry != nullptr || GetD3D11RuntimeState().compilerModule != nullptr) return entry;
  static HMODULE module = nullptr;
  static bool tried = false;
  const D3D11RuntimeSeams& seams = GetD3D11RuntimeSeams();
  if (!tried) {
    // Set before the load, so a library that fails to load is not looked for again at the next
    // compile; later calls then return null from the check below.
    tried = true;
    module = LoadLibraryA(seams.compilerModuleName);
  }
  if (module == nullptr || seams.compilerEntryPointNames == nullptr) return nullptr;
  // The same index serves the runtime's entry table and this list of names, so the two must keep
  // one order.
  return reinterpret_cast<void*>(GetProcAddress(module, seams.compilerEntryPointNames[index]));
}

// Takes the device's shaders and the compiler's blobs alike, since a COM interface begins with
// IUnknown. Null is passed over, which lets the failure paths release whatever happens to exist.
void Release(void* object) {
  if (object != nullptr) static_cast<IUnknown*>(object)->Release();
}

// Makes a program in two steps: the writer turns the key into text and fills the parameter and
// offset fields of the result, then the compile fills its container. A writer that refuses the key
// ends the step before the compiler is called. The level is fixed for the generator's life, so
// text and profile agree.
class HlslGenerator final : public d3d11::FixedFunctionGenerator {
 public:
  explicit HlslGenerator(bool levelThree) : levelThree_(levelThree) {}
  bool GenerateVertex(const d3d11::FixedFunctionKey& key, d3d11::FixedProgramCode* out) override {
    std::string text;
    return d3d11::WriteFixedFunctionVertexHlsl(key, levelThree_, &text, out) &&
           CompileFixedFunctionHlsl(true, levelThree_, text, &out->container);
  }
  bool GeneratePixel(const d3d11::FixedFunctionKey& key, d3d11::FixedProgramCode* out) override {
    std::string text;
    return d3d11::WriteFixedFunctionPixelHlsl(key, levelThree_, &text, out) &&
           CompileFixedFunctionHlsl(false, levelThree_, text, &out->container);
  }

 private:
  bool levelThree_;
};

}  // namespace

// Gives true with the program's bytes in the output. The output is emptied first, so after a false
// return it holds nothing from an earlier program.
bool CompileFixedFunctionHlsl(bool isVertex, bool levelThree, const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  auto compile = reinterpret_cast<CompileEntry>(CompilerEntry(d3d11::kCompilerCompileEntry));
  const char* profile = isVertex ? (levelThree ? d3d11::kFixedHlslVertexProfile : d3d11::kFixedHlslVertexProfileLevel9)
                                 : (levelThree ? d3d11::kFixedHlslPixelProfile : d3d11::kFixedHlslPixelProfileLevel9);
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  // A missing compiler counts as a failed compile: both blobs stay null, and the branch below logs
  // the text and says that there were no messages.
  const HRESULT result =
      compile == nullptr ? E_FAIL
                         : compile(text.data(), text.size(), d3d11::kFixedHlslSourceName, nullptr, nullptr,
                                   d3d11::kFixedHlslEntryPoint, profile, d3d11::kFixedHlslCompileFlags, 0, &code, &errors);
  if (FAILED(result) || code == nullptr) {
    LogPrintf("Direct3D 11: a fixed-function program did not compile:\n%s\n", text.c_str());
    if (errors != nullptr) {
      // The length is given with the text, so the print stops at the blob's size and does not
      // depend on a terminating zero.
      LogPrintf("%.*s\n", static_cast<int>(errors->GetBufferSize()), static_cast<const char*>(errors->GetBufferPointer()));
    } else {
      LogPrintf("Direct3D 11: the compiler gave no messages\n");
    }
    Release(errors);
    Release(code);
    return false;
  }
  // Stripping is optional. Without the entry point, or when the call fails, the unstripped program
  // is kept and the compile still succeeds.
  if (auto strip = reinterpret_cast<StripEntry>(CompilerEntry(d3d11::kCompilerStripEntry))) {
    ID3DBlob* stripped = nullptr;
    if (SUCCEEDED(strip(code->GetBufferPointer(), code->GetBufferSize(), d3d11::kFixedHlslStripFlags, &stripped)) &&
        stripped != nullptr) {
      // The full program may go at this point and no earlier, because the strip call reads from
      // its memory.
      code->Release();
      code = stripped;
    }
  }
  // A compile that succeeded can still hand back a blob of warnings, so it is released on this
  // path too.
  Release(errors);
  const auto* bytes = static_cast<const uint8_t*>(code->GetBufferPointer());
  // The bytes belong to the blob and are copied out before its release on the next line.
  out->assign(bytes, bytes + code->GetBufferSize());
  code->Release();
  return true;
}

std::unique_ptr<d3d11::FixedFunctionGenerator> MakeFixedFunctionHlslGenerator(bool levelThree) {
  return std::make_unique<HlslGenerator>(levelThree);
}

// --- The setters ---

void D3D11RenderDevice::SetLightingState(bool lighting, bool separateSpecular, int32_t colorMaterialMode) {
  fixed_.SetLightingState(lighting, separateSpecular, colorMaterialMode);
}
void D3D11RenderDevice::SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                    const float emissive[4], float shininess) {
  fixed_.SetMaterial(ambient, diffuse, specular, emissive, shininess);
}
void D3D11RenderDevice::SetColor(const float colour[4]) { fixed_.SetColor(colour); }
void D3D11RenderDevice::TurnOffLightsFrom(int32_t first) { fixed_.TurnOffLightsFrom(first); }
void D3D11RenderDevice::SetLight(int32_t index, const FixedLightDesc* light) {
  // The light goes in together with the view matrix stored at the time of this call, so the view
  // has to be set before the light.
  fixed_.SetLight(index, light, StoredViewMatrix());
}
bool D3D11RenderDevice::IsCombinerStageSupported(int32_t colourWord) {
  d3d11::FixedCombiner decoded;
  // The decoder itself is the test: a word it can take apart is supported, and the decoded form is
  // dropped.
  return d3d11::DecodeFixedCombiner(static_cast<uint32_t>(colourWord), &decoded);
}

void D3D11RenderDevice::SetAmbientLight(const float colour[4]) { fixed_.SetAmbientLight(colour); }

TextureCombinerHandle D3D11RenderDevice::CreateTextureCombiners(TextureCombinerHandle* outHandle, int32_t stageCount,
                                                                const TextureCombinerStage* stages,
                                                                const MaterialPropertySheet*, bool, bool) {
  // More stages than the device's units are refused; up to 16 are kept,
  // and the draws combine the first eight.
  TextureCombinerHandle handle = nullptr;
  if (stageCount >= 0 && stageCount <= GetGraphicsCapabilities().maxTextureUnits &&
      (stages != nullptr || stageCount == 0)) {
    // The handle is this record's address. The caller owns it and gives it back through
    // DestroyTextureCombiners.
    auto* record = new D3D11StageProgram;
    // The stages are copied, so the caller's array may go after the call. A count of zero gives a
    // valid program without stages.
    record->stages.assign(stages, stages + stageCount);
    handle = reinterpret_cast<TextureCombinerHandle>(record);
  }
  // Written on refusal as well, so the caller's variable then holds null and not an older handle.
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

void D3D11RenderDevice::DestroyTextureCombiners(TextureCombinerHandle* combiners) {
  if (combiners == nullptr) return;
  // Deleting null does nothing, and the handle is set to null afterwards, so a second call with
  // the same variable is harmless.
  delete reinterpret_cast<D3D11StageProgram*>(*combiners);
  *combiners = nullptr;
}

// Resolves what the stages name in the property sheet, textures and constant colours, into two
// arrays and hands these to ApplyResolvedTextureCombiners. Both methods cut the stage count in the
// same way, so the arrays have exactly the entries the other one reads.
void D3D11RenderDevice::ApplyTextureCombiners(TextureCombinerHandle combiners, const MaterialPropertySheet* sheet) {
  const auto* program = reinterpret_cast<const D3D11StageProgram*>(combiners);
  if (program == nullptr) return;
  const int32_t count = std::min(static_cast<int32_t>(program->stages.size()), d3d11::kFixedKeyUnits);
  // The records and colours on the stack while they fit in 1,999 bytes,
  // else in a block of their own.
  const size_t bytes = static_cast<size_t>(count) * (sizeof(DeviceTextureRecord) + sizeof(CombinerExtraValue));
  alignas(16) uint8_t stack[1999];
  std::unique_ptr<uint8_t[]> heap;
  uint8_t* storage = stack;
  if (bytes > sizeof(stack)) {
    heap.reset(new (std::nothrow) uint8_t[bytes]);
    // Without memory nothing is applied, and the stages set before stay in force.
    if (heap == nullptr) return;
    storage = heap.get();
  }
  auto* records = reinterpret_cast<DeviceTextureRecord*>(storage);
  // One block holds both arrays: with three stages the colours begin behind the third record, at
  // three times the record's size.
  auto* colours = reinterpret_cast<CombinerExtraValue*>(storage + static_cast<size_t>(count) * sizeof(DeviceTextureRecord));
  const DeviceShaderServices& services = GetDeviceShaderServices();
  for (int32_t i = 0; i < count; ++i) {
    const TextureCombinerStage& stage = program->stages[static_cast<size_t>(i)];
    int32_t dimension = -1;
    int32_t texGen = -1;
    QueryTextureBindingInfo(sheet, stage.textureProperty, &dimension, &texGen);
    // The storage is raw bytes, so the record is constructed in place, and its defaults stand when
    // no writer is installed. No destructor is run for it; a member that owns memory would leak.
    new (&records[i]) DeviceTextureRecord{};
    if (services.writeTextureRecord != nullptr)
      services.writeTextureRecord(sheet, stage.textureProperty, dimension < 0 ? 2 : dimension, &records[i]);
    // The constant colour may depend on the sheet, so it is worked out at each apply and not when
    // the program is created.
    EvaluateShaderValueVector(&stage.constantColor, sheet, colours[i].color);
  }
  ApplyResolvedTextureCombiners(combiners, records, colours);
}

void D3D11RenderDevice::ApplyResolvedTextureCombiners(TextureCombinerHandle combiners,
                                                      const DeviceTextureRecord* records,
                                                      const CombinerExtraValue* colours) {
  auto* program = reinterpret_cast<D3D11StageProgram*>(combiners);
  // A null program leaves textures and stages as they are, unlike a program of zero stages, which
  // still reaches ApplyStages with a count of zero.
  if (program == nullptr) return;
  const int32_t count = std::min(static_cast<int32_t>(program->stages.size()), d3d11::kFixedKeyUnits);
  // Null records skip the texture bindings and coordinate transforms, while the stages and colours
  // below are applied all the same.
  for (int32_t i = 0; i < count && records != nullptr; ++i) {
    const DeviceTextureRecord& record = records[i];
    SetTexture(kGpuProgramFragment, i, i, record.textureId, record.Dimension(), record.mipBias);
    SetTexCoordTransform(i, record.Dimension(), record.TexGenMode(), record.IsIdentity(), record.matrix);
  }
  fixed_.ApplyStages(count, program->stages.data(), colours);
  // The flag sits in the program, so each program reports once, not at each apply. With ten stages
  // the message names ten and eight. The count has already been cut to kFixedKeyUnits, so the
  // message does not name more than that.
  if (count > d3d11::kFixedDrawnUnits && !program->reportedCut) {
    // The programs have eight coordinate outputs and room for eight stage
    // constants: later stages are not drawn.
    program->reportedCut = true;
    ReportError(FormatString("Direct3D 11: a texture-stage program of %d stages draws its first %d", count,
                             d3d11::kFixedDrawnUnits)
                    .CStr(),
                0, __FILE__, __LINE__, kReportError);
  }
}

void D3D11RenderDevice::SetFixedFunctionVertexLayout(const VertexChannelLayout& layout) {
  // All eight units get the same channel. A dimension of 0 means that the layout lacks a channel:
  // with the second set alone, all read kChannelTexCoord1, and with neither set all get -1.
  int32_t channels[d3d11::kFixedDrawnUnits];
  // A unit reads the first coordinate set when the layout has it, else the
  // second.
  const int32_t channel = layout.channels[kChannelTexCoord0].dimension != 0   ? kChannelTexCoord0
                          : layout.channels[kChannelTexCoord1].dimension != 0 ? kChannelTexCoord1
                                                                              : -1;
  std::fill(std::begin(channels), std::end(channels), channel);
  fixed_.SetSourcesFromLayout(channels, layout.channels[kChannelColor].dimension != 0);
}

void D3D11RenderDevice::UseFixedFunctionHlslPath(bool on) {
  forceFixedHlsl_ = on;
  // Dropping the generator makes the next FixedGenerator call choose again. Pairs already in the
  // cache stay, so a key that was drawn before keeps its programs until ReleaseFixedPrograms.
  fixedGenerator_.reset();
}

// The generator is made on first need and kept; the capability level is read at that moment and
// not again until UseFixedFunctionHlslPath drops it.
d3d11::FixedFunctionGenerator* D3D11RenderDevice::FixedGenerator() {
  if (fixedGenerator_ == nullptr) {
    const bool levelThree = GetD3D11RuntimeState().capabilityLevel >= 3;
    if (levelThree && !forceFixedHlsl_) fixedGenerator_ = d3d11::MakeFixedFunctionTokenGenerator();
    // Until the token path exists every level compiles the texts.
    if (fixedGenerator_ == nullptr) fixedGenerator_ = MakeFixedFunctionHlslGenerator(levelThree);
  }
  return fixedGenerator_.get();
}

// Returns the pair for a key, making it on the first request. The entry is returned even when
// making it failed, so callers must check vertexShader for null.
D3D11FixedProgram& D3D11RenderDevice::FixedProgramFor(const d3d11::FixedFunctionKey& key) {
  auto found = fixedPrograms_.find(key);
  if (found != fixedPrograms_.end()) return found->second;
  // The entry goes into the cache before anything is made. A key that fails is therefore found at
  // the next draw and not generated again.
  D3D11FixedProgram& entry = fixedPrograms_[key];
  d3d11::FixedFunctionGenerator* generator = FixedGenerator();
  // The checks run from cheap to costly and stop at the first failure: a key whose combiners do
  // not decode never reaches a generator.
  const bool made = generator != nullptr && d3d11::FixedKeyCombinersDecode(key) &&
                    generator->GenerateVertex(key, &entry.vertex) && generator->GeneratePixel(key, &entry.pixel);
  ID3D11Device* device = Device();
  if (made && device != nullptr) {
    ID3D11VertexShader* vertex = nullptr;
    ID3D11PixelShader* pixel = nullptr;
    // The pointers enter the entry when both shaders exist. If the pixel shader fails, the
    // finished vertex shader is released below, so a non-null vertexShader means a whole pair.
    if (SUCCEEDED(device->CreateVertexShader(entry.vertex.container.data(), entry.vertex.container.size(), nullptr,
                                             &vertex)) &&
        SUCCEEDED(device->CreatePixelShader(entry.pixel.container.data(), entry.pixel.container.size(), nullptr,
                                            &pixel))) {
      entry.vertexShader = vertex;
      entry.pixelShader = pixel;
      SetD3D11DebugName(vertex, FormatString("fixed-function vertex program of %d bytes",
                                             static_cast<int32_t>(entry.vertex.container.size()))
                                    .CStr());
      SetD3D11DebugName(pixel, FormatString("fixed-function pixel program of %d bytes",
                                            static_cast<int32_t>(entry.pixel.container.size()))
                                   .CStr());
      // The signature is taken from the vertex program's bytes, so this has to come before the
      // containers are emptied below.
      entry.signature = RegisterD3D11InputSignature(entry.vertex.container.data(), entry.vertex.container.size());
      ++fixedProgramsMade_;
    } else {
      Release(vertex);
      Release(pixel);
    }
  }
  // The bytes have served once the shaders exist. Parameters and matrix offsets stay, because each
  // draw fills the buffers from them.
  entry.vertex.container.clear();
  entry.vertex.container.shrink_to_fit();
  entry.pixel.container.clear();
  entry.pixel.container.shrink_to_fit();
  if (entry.vertexShader == nullptr) {
    entry.vertex.parameters.clear();
    entry.pixel.parameters.clear();
    // One report for the device, however many keys fail.
    if (!reportedFixedFailure_) {
      reportedFixedFailure_ = true;
      ReportError("Direct3D 11: the programs of a fixed-function state could not be made; its draws show nothing", 0,
                  __FILE__, __LINE__, kReportError);
    }
  }
  return entry;
}

void D3D11RenderDevice::ReleaseFixedPrograms() {
  // Entries of failed keys hold null shaders, which Release passes over. Emptying the map forgets
  // the failures too, so those keys are tried afresh at their next draw.
  for (auto& [key, entry] : fixedPrograms_) {
    Release(entry.vertexShader);
    Release(entry.pixelShader);
  }
  fixedPrograms_.clear();
}

// Works in a fixed order: fog, recorded sources and alpha test first complete the state, then the
// key selects the pair, then shaders are set, and last the constant buffers are filled and
// uploaded. A new setting that enters the key belongs before the lookup.
void D3D11RenderDevice::PrepareFixedFunctionDraw() {
  ID3D11DeviceContext* context = Context();
  D3D11DrawState& state = ProgramDrawState();
  // The device's fog mode; -1 (not configured nor turned off since the
  // last reset of dynamic state) draws unfogged.
  fixed_.key.fogMode = d3d11::KeyFogMode(fogModeSet_ < 0 ? -1 : GetFogMode());
  if (fixed_.key.fogMode != 0) {
    // Two groups of four floats, passed to SetFog as the start of the array and the start plus
    // four. An unfogged draw skips the computation.
    float constants[8];
    ComputeFogConstantsNow(constants);
    fixed_.SetFog(constants, constants + 4);
  }
  const D3D11DynamicState& dynamic = DynamicGeometry();
  // Recorded vertices have a layout of their own, so their sources are set here, per draw, and not
  // by SetFixedFunctionVertexLayout.
  if (dynamic.recordedDraw) fixed_.SetRecordedSources(dynamic.recordedColourMissing);
  fixed_.SetAlphaTest(alphaTestFunction_, alphaReference_[0]);
  D3D11FixedProgram& entry = FixedProgramFor(fixed_.key);
  // Taken over for a failed pair as well, so that the signature of an earlier pair does not stay
  // behind.
  state.fixedSignature = entry.signature;
  // The index is the shader stage: 1 vertex, 2 pixel, 3 geometry, 4 hull, 5 domain, with 0 unused.
  // The last three are null, which turns off whatever an earlier program had set there.
  void* shaders[6] = {nullptr, entry.vertexShader, entry.pixelShader, nullptr, nullptr, nullptr};
  // A stage is set when its shader differs from the one last applied, or when shadersApplied is
  // false and the remembered pointers do not count. Two draws with one key thus make no shader
  // calls the second time.
  if (!state.shadersApplied || shaders[1] != state.appliedShaders[1])
    context->VSSetShader(static_cast<ID3D11VertexShader*>(shaders[1]), nullptr, 0);
  if (!state.shadersApplied || shaders[2] != state.appliedShaders[2])
    context->PSSetShader(static_cast<ID3D11PixelShader*>(shaders[2]), nullptr, 0);
  if (!state.shadersApplied || shaders[3] != state.appliedShaders[3]) context->GSSetShader(nullptr, nullptr, 0);
  if (!state.shadersApplied || shaders[4] != state.appliedShaders[4]) context->HSSetShader(nullptr, nullptr, 0);
  if (!state.shadersApplied || shaders[5] != state.appliedShaders[5]) context->DSSetShader(nullptr, nullptr, 0);
  std::copy(std::begin(shaders), std::end(shaders), state.appliedShaders);
  state.shadersApplied = true;
  d3d11::ConstantBufferSet& buffers = state.constantBuffers;
  // Starts at 1 because 0 is no stage. Buffers that an earlier program used in any stage are
  // dropped before this pair names its own.
  for (int32_t stage = 1; stage < kD3D11ShaderStages; ++stage) buffers.ClearStage(stage);
  // Placed after the shader calls, so a failed pair leaves null shaders set and not those of the
  // draw before.
  if (entry.vertexShader == nullptr) return;
  // The vertex buffer: the block's slots, then the built-in matrices.
  const int32_t vertexBuffer = buffers.Register(d3d11::kFixedVertexBufferNameId, entry.vertex.bufferBytes);
  // The index from Register is what SetValue takes; this call names the buffer for the vertex
  // stage again after the clearing above, and its result is not needed.
  buffers.Find(d3d11::kFixedVertexBufferNameId, kGpuProgramVertex, 0, entry.vertex.bufferBytes);
  // Each entry moves p.size bytes from its slot in the constant block to its offset in the buffer,
  // so a pair receives just the values it reads.
  for (const d3d11::FixedParameterEntry& p : entry.vertex.parameters)
    buffers.SetValue(vertexBuffer, p.offset, fixed_.block[p.slot], p.size);
  d3d11::BuiltInMatrices matrices;
  d3d11::ComputeBuiltInMatrices(StoredWorldMatrix(), StoredViewMatrix(), DeviceProjection(), 1.0f, &matrices);
  // A negative offset means that the program does not read the matrix. Offset 0 is valid, hence
  // the comparison with >=. The 64 bytes are sixteen floats of four bytes.
  if (entry.vertex.modelViewProjectionOffset >= 0)
    buffers.SetValue(vertexBuffer, static_cast<uint32_t>(entry.vertex.modelViewProjectionOffset),
                     matrices.modelViewProjection, 64);
  if (entry.vertex.modelViewOffset >= 0)
    buffers.SetValue(vertexBuffer, static_cast<uint32_t>(entry.vertex.modelViewOffset), matrices.modelView, 64);
  for (int32_t unit = 0; unit < d3d11::kFixedDrawnUnits; ++unit) {
    if (entry.vertex.textureMatrixOffsets[unit] >= 0)
      buffers.SetValue(vertexBuffer, static_cast<uint32_t>(entry.vertex.textureMatrixOffsets[unit]),
                       TextureMatrix(unit), 64);
  }
  // A pixel program without constants has a size of 0 and gets no buffer.
  if (entry.pixel.bufferBytes != 0) {
    const int32_t pixelBuffer = buffers.Register(d3d11::kFixedPixelBufferNameId, entry.pixel.bufferBytes);
    buffers.Find(d3d11::kFixedPixelBufferNameId, kGpuProgramFragment, 0, entry.pixel.bufferBytes);
    for (const d3d11::FixedParameterEntry& p : entry.pixel.parameters)
      buffers.SetValue(pixelBuffer, p.offset, fixed_.block[p.slot], p.size);
  }
  // Comes last, when the values of both buffers are in; a value set after it would miss this draw.
  buffers.Upload();
}

}  // namespace orrery
