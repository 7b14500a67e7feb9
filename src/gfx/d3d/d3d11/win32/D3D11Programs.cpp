/*
 * Turns program text into Direct3D 11 shader objects and picks the one a draw needs for its fog
 * mode. The constructor decodes and checks the text, creates the unpatched shader in slot 0 and
 * keeps the bytecode, because fog variants are patched from it later, on first request, and cached
 * in slots 1 to 3. Vertex programs also register their input signature in a process-wide set. The
 * factory registration at the end makes these programs available through the shared program
 * factories.
 */
#include "gfx/d3d/d3d11/win32/D3D11Programs.h"

#include <cstdio>
#include <set>

#include "core/log/Log.h"
#include "gfx/d3d/d3d11/D3D11FogPatch.h"
#include "gfx/d3d/d3d11/D3D11ProgramText.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery {

namespace {

ID3D11Device* Device() { return static_cast<ID3D11Device*>(GetD3D11RuntimeState().device); }

// Signatures live as long as the process's device objects may refer to
// them; std::set keeps the stored containers' addresses fixed.
std::set<std::vector<uint8_t>>& Signatures() {
  static std::set<std::vector<uint8_t>> signatures;
  return signatures;
}

// Returns a shader holding one reference that the caller must release, or null. The result starts
// as a failure, so a stage outside the five cases also gives null.
void* CreateStageShader(int32_t stage, const std::vector<uint8_t>& bytes) {
  ID3D11Device* device = Device();
  if (device == nullptr || bytes.empty()) return nullptr;
  HRESULT result = E_FAIL;
  void* shader = nullptr;
  switch (stage) {
    case kGpuProgramVertex:
      result = device->CreateVertexShader(bytes.data(), bytes.size(), nullptr,
                                          reinterpret_cast<ID3D11VertexShader**>(&shader));
      break;
    case kGpuProgramFragment:
      result = device->CreatePixelShader(bytes.data(), bytes.size(), nullptr,
                                         reinterpret_cast<ID3D11PixelShader**>(&shader));
      break;
    case kGpuProgramGeometry:
      result = device->CreateGeometryShader(bytes.data(), bytes.size(), nullptr,
                                            reinterpret_cast<ID3D11GeometryShader**>(&shader));
      break;
    case kGpuProgramHull:
      result = device->CreateHullShader(bytes.data(), bytes.size(), nullptr,
                                        reinterpret_cast<ID3D11HullShader**>(&shader));
      break;
    case kGpuProgramDomain:
      result = device->CreateDomainShader(bytes.data(), bytes.size(), nullptr,
                                          reinterpret_cast<ID3D11DomainShader**>(&shader));
      break;
    default: break;
  }
  return SUCCEEDED(result) ? shader : nullptr;
}

void Release(void* object) {
  if (object != nullptr) static_cast<IUnknown*>(object)->Release();
}

}  // namespace

const std::vector<uint8_t>* RegisterD3D11InputSignature(const uint8_t* bytecode, size_t size) {
  std::vector<uint8_t> cut;
  if (!d3d11::CutInputSignature(bytecode, size, cut)) return nullptr;
  // Inserting a signature already in the set yields the stored one, so programs with equal
  // signatures share one pointer.
  return &*Signatures().insert(std::move(cut)).first;
}

size_t D3D11InputSignatureCount() { return Signatures().size(); }

// A failure does not throw: the object stays, with failed set to 1 and no shader, and
// SetResolvedGpuPrograms then treats its stage as empty.
D3D11Program::D3D11Program(int32_t stage, const LabeledString& text) {
  kind = stage;
  d3d11::DecodedProgramText decoded;
  const std::string_view view = text.View();
  bool made = d3d11::DecodeProgramText(view, &decoded) &&
              d3d11::CheckProgramBytes(decoded.bytes.data(), decoded.bytes.size());
  if (made) {
    bytecodeKind_ = decoded.kind;
    bytecode_ = std::move(decoded.bytes);
    shaders_[0] = CreateStageShader(stage, bytecode_);
    made = shaders_[0] != nullptr;
  }
  if (!made) {
    // The text names the program in the log (cut, since content may be
    // long).
    LogPrintf("Direct3D 11 could not make a program of stage %d from: %.*s\n", stage,
              static_cast<int>(view.size() < 200 ? view.size() : 200), view.data());
    failed = 1;
    bytecode_.clear();
    return;
  }
  char name[48];
  std::snprintf(name, sizeof(name), "program %zu characters", view.size());
  SetD3D11DebugName(shaders_[0], name);
  if (stage == kGpuProgramVertex) inputSignature_ = RegisterD3D11InputSignature(bytecode_.data(), bytecode_.size());
}

D3D11Program::~D3D11Program() {
  // The device may still hold this pointer in its stage tables, so it must drop it before the
  // object goes.
  if (D3D11RenderDevice* device = GetLiveD3D11Device()) device->ForgetProgram(this);
  // A variant shared with variant 0 holds a reference of its own.
  for (void* shader : shaders_) Release(shader);
}

// Modes 1 to 3 have variants; any other mode, or a failed program, gets slot 0, which is null
// after a failure.
void* D3D11Program::ShaderForFogMode(int32_t fogMode, bool domainPresent, bool* fogOff) {
  if (fogMode <= 0 || fogMode > 3 || failed != 0) return shaders_[0];
  if (shaders_[fogMode] != nullptr) return shaders_[fogMode];
  if (VariantFailed(fogMode)) {
    if (fogOff != nullptr) *fogOff = true;
    return shaders_[0];
  }
  // Leaves without setting a failure bit, so a later draw with no domain program can still make
  // the vertex variant.
  if (kind == kGpuProgramVertex && domainPresent) return shaders_[0];
  if (MakeVariant(fogMode)) return shaders_[fogMode];
  // One bit per mode, so mode 2 sets the value 4 and the other modes can still be tried.
  failedVariants_ |= 1u << fogMode;
  return shaders_[0];
}

bool D3D11Program::MakeVariant(int32_t fogMode) {
  if (kind == kGpuProgramGeometry || kind == kGpuProgramHull) {
    // These stages need no patch and reuse the plain shader. The destructor releases every slot,
    // so each shared slot needs its own reference.
    static_cast<IUnknown*>(shaders_[0])->AddRef();
    shaders_[fogMode] = shaders_[0];
    return true;
  }
  if (bytecodeKind_ < d3d11::kBytecodeModel4) {
    LogPrintf("Direct3D 11 fog mode %d: no variant of a level-9 program\n", fogMode);
    return false;
  }
  ++patchAttempts_;
  std::vector<uint8_t> patched;
  // Domain programs take the vertex patch, which does not depend on the mode.
  const bool ok = kind == kGpuProgramFragment
                      ? d3d11::PatchPixelProgramForFog(bytecode_.data(), bytecode_.size(), fogMode, patched)
                      : d3d11::PatchVertexProgramForFog(bytecode_.data(), bytecode_.size(), patched);
  if (!ok) {
    LogPrintf("Direct3D 11 fog mode %d: the program could not be patched\n", fogMode);
    return false;
  }
  shaders_[fogMode] = CreateStageShader(kind, patched);
  if (shaders_[fogMode] == nullptr) {
    LogPrintf("Direct3D 11 fog mode %d: the patched program was refused\n", fogMode);
    return false;
  }
  char name[48];
  std::snprintf(name, sizeof(name), "fog %d variant %zu bytes", fogMode, patched.size());
  SetD3D11DebugName(shaders_[fogMode], name);
  return true;
}

GpuProgram* CreateD3D11Program(int32_t kind, const LabeledString& text) {
  // The caller gets a new object even when the text fails; null means only a kind out of range.
  if (kind < kGpuProgramVertex || kind > kGpuProgramDomain) return nullptr;
  return new D3D11Program(kind, text);
}

void RegisterD3D11ProgramFactory() {
  // Changes a copy of the current table, so the other factories stay registered.
  GpuProgramFactories factories = GetGpuProgramFactories();
  factories.d3d11 = &CreateD3D11Program;
  SetGpuProgramFactories(factories);
}

}  // namespace orrery
