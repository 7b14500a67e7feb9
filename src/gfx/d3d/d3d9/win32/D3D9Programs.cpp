/*
 * Turns shader-assembly text into Direct3D 9 shaders and hands out the one that fits the current
 * fog mode. Text goes through the D3DX assembler to bytecode, and the device makes a shader from
 * that. Construction makes only the mode-0 shader; a model-3 program also keeps its text, from
 * which fog variants are patched and assembled when first asked for. Slot 0 of the shader array is
 * the fallback when a variant cannot be made, and a bit per mode remembers that failure. Two free
 * functions take the same route for callers that have text but no program object.
 */
#include "gfx/d3d/d3d9/win32/D3D9Programs.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/D3D9ErrorText.h"
#include "gfx/d3d/d3d9/D3D9ProgramText.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GraphicsCapabilities.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>

namespace orrery {

using namespace d3d9;

namespace {

IDirect3DDevice9* Device() { return static_cast<IDirect3DDevice9*>(GetD3D9DeviceState().device); }

using AssembleShaderEntry = HRESULT(WINAPI*)(const char*, UINT, const D3DXMACRO*, ID3DXInclude*, DWORD,
                                             ID3DXBuffer**, ID3DXBuffer**);

// D3DX is loaded on the first program, like the runtime itself: a program
// that links neither loads Direct3D only when it makes a device.
AssembleShaderEntry AssemblerEntry() {
  // The static runs its initialiser once, so a failed load is remembered too and logged a single
  // time. The module is never freed because the entry pointer into it stays in use.
  static AssembleShaderEntry entry = [] {
    HMODULE module = LoadLibraryA(kAssemblerModuleName);
    if (module == nullptr) {
      LogPrintf("Direct3D 9: %s could not be loaded; no program can be assembled\n", kAssemblerModuleName);
      return AssembleShaderEntry{nullptr};
    }
    // GetProcAddress gives null when the module lacks the entry; Assemble treats that like a
    // module that did not load.
    return reinterpret_cast<AssembleShaderEntry>(
        reinterpret_cast<void*>(GetProcAddress(module, kAssemblerEntryPointName)));
  }();
  return entry;
}

// D3DXAssembleShader without validation; null (reported with the
// assembler's message) when the text does not assemble.
ID3DXBuffer* Assemble(const std::string& text) {
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  const AssembleShaderEntry assemble = AssemblerEntry();
  if (assemble == nullptr) return nullptr;
  const HRESULT result = assemble(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr,
                                  D3DXSHADER_SKIPVALIDATION, &code, &errors);
  if (FAILED(result) || code == nullptr) {
    // The assembler's buffer can end in a terminating zero or a newline, which the loop below
    // trims. Without a buffer the text of the result code stands in.
    std::string message = errors != nullptr ? std::string(static_cast<const char*>(errors->GetBufferPointer()),
                                                          errors->GetBufferSize())
                                            : std::string(D3D9ErrorText(result));
    while (!message.empty() && (message.back() == '\0' || message.back() == '\n')) message.pop_back();
    // With no newline, find returns npos and the minimum leaves 40, so at most 40 characters name
    // the program.
    const std::string firstLine = text.substr(0, std::min(text.find('\n'), size_t{40}));
    ReportError(FormatString(kProgramAssemblyFailedFormat, firstLine.c_str(), message.c_str()).CStr(), 0, __FILE__,
                __LINE__, kReportError);
    if (code != nullptr) code->Release();
    code = nullptr;
  }
  if (errors != nullptr) errors->Release();
  return code;
}

}  // namespace

// On either failure path shaders_[0] and model3Text_ stay empty, so ShaderForFogMode then returns
// null for every mode.
D3D9Program::D3D9Program(int32_t programKind, const LabeledString& text) {
  kind = programKind;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const std::string body(text.View());
  name_ = body.substr(0, std::min(body.find('\n'), size_t{40}));
  if (IsVertex()) {
    modelKind_ = D3D9VertexProgramKind(body, caps.shaderLevel);
    if (caps.hasVertexPrograms == 0 || modelKind_ == 0) {
      LogPrintf("Direct3D 9: a vertex program of %.6s is beyond this device (shader level %d)\n", body.c_str(),
                caps.shaderLevel);
      failed = 1;
      return;
    }
  } else {
    // A text shorter than the prefix compares unequal and counts as kind 2. The device's shader
    // level is not checked here, so a pixel program beyond it fails in Create.
    modelKind_ = body.compare(0, kPixelModel3Prefix.size(), kPixelModel3Prefix) == 0 ? 3 : 2;
  }
  shaders_[0] = Create(body);
  if (shaders_[0] == nullptr) {
    failed = 1;
    return;
  }
  // ShaderForFogMode takes an empty model3Text_ to mean that the program has no fog variants, so
  // this is set only once the base shader exists.
  if (modelKind_ == 3) model3Text_ = body;
}

D3D9Program::~D3D9Program() {
  // The device must drop the program while its shaders still exist, so this comes before the
  // releases. There may be no live device by now.
  if (D3D9RenderDevice* device = GetLiveD3D9Device()) device->ForgetProgram(this);
  for (void*& shader : shaders_) {
    if (shader == nullptr) continue;
    // The slots are untyped, so the program kind decides which interface each pointer is cast back
    // to.
    if (IsVertex())
      static_cast<IDirect3DVertexShader9*>(shader)->Release();
    else
      static_cast<IDirect3DPixelShader9*>(shader)->Release();
    shader = nullptr;
  }
}

// Returns a shader whose one reference belongs to the caller, here a slot of shaders_ that the
// destructor releases. Null means no device, text that did not assemble, or a refusal by Direct3D.
void* D3D9Program::Create(const std::string& text) {
  if (Device() == nullptr) return nullptr;
  ID3DXBuffer* code = Assemble(text);
  if (code == nullptr) return nullptr;
  const auto* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
  HRESULT result;
  void* shader = nullptr;
  if (IsVertex()) {
    IDirect3DVertexShader9* made = nullptr;
    result = Device()->CreateVertexShader(tokens, &made);
    shader = made;
  } else {
    IDirect3DPixelShader9* made = nullptr;
    result = Device()->CreatePixelShader(tokens, &made);
    shader = made;
  }
  // Direct3D copies the bytecode when it makes the shader, so the buffer can go whether or not
  // that worked.
  code->Release();
  if (FAILED(result) || shader == nullptr) {
    LogPrintf("Direct3D 9: a program could not be made (%s):\n%s\n", D3D9ErrorText(result), text.c_str());
    return nullptr;
  }
  return shader;
}

// The caller owns the returned reference and must release it as an IDirect3DVertexShader9; no
// D3D9Program tracks it.
void* CreateD3D9VertexShaderFromText(const std::string& text) {
  if (Device() == nullptr) return nullptr;
  ID3DXBuffer* code = Assemble(text);
  if (code == nullptr) return nullptr;
  IDirect3DVertexShader9* made = nullptr;
  const HRESULT result = Device()->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &made);
  code->Release();
  if (FAILED(result) || made == nullptr) {
    LogPrintf("Direct3D 9: a vertex shader could not be made (%s):\n%s\n", D3D9ErrorText(result), text.c_str());
    return nullptr;
  }
  return made;
}

void* CreateD3D9PixelShaderFromText(const std::string& text) {
  if (Device() == nullptr) return nullptr;
  ID3DXBuffer* code = Assemble(text);
  if (code == nullptr) return nullptr;
  IDirect3DPixelShader9* made = nullptr;
  const HRESULT result = Device()->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &made);
  code->Release();
  if (FAILED(result) || made == nullptr) {
    LogPrintf("Direct3D 9: a pixel shader could not be made (%s):\n%s\n", D3D9ErrorText(result), text.c_str());
    return nullptr;
  }
  return made;
}

bool D3D9Program::Owns(const void* shader) const {
  // Unused slots hold null, so without this test a null shader would match one of them.
  if (shader == nullptr) return false;
  for (void* own : shaders_)
    if (own == shader) return true;
  return false;
}

// Reports only what has been made so far and never makes a variant. Mode 0 is the base shader and
// gives false.
bool D3D9Program::HasFogVariant(int32_t fogMode) const {
  return fogMode > 0 && fogMode < 4 && shaders_[fogMode] != nullptr;
}

void* D3D9Program::ShaderForFogMode(int32_t fogMode, bool* fogOff) {
  *fogOff = false;
  // Modes outside 1 to 3 would index past the array. They and programs without model-3 text get
  // the base shader with fogOff left false.
  if (fogMode <= 0 || fogMode >= 4 || model3Text_.empty()) return shaders_[0];
  if (shaders_[fogMode] != nullptr) return shaders_[fogMode];
  // One bit per mode: a failure for mode 2 sets 1 << 2 = 4, and later calls for mode 2 skip
  // straight to the fallback.
  if ((failedModes_ & (1u << fogMode)) == 0) {
    std::string patched;
    bool made = false;
    if (IsVertex()) {
      made = PatchVertexFogVariant(model3Text_, patched);
    } else {
      // The fog constants go one above every constant the program uses.
      int32_t highest = HighestDefinedConstant(model3Text_);
      if (const GpuProgramParamLayout* layout = FindParamLayout(0)) {
        for (const GpuValueParam& param : layout->GetValueParams()) {
          // A matrix fills four registers: at register 10 it reaches 10 + 4 - 1 = 13. If nothing
          // lies higher, the fog constants start at 14.
          const int32_t registers = param.rows != 1 || param.arraySize > 1 ? 4 : 1;
          highest = std::max(highest, param.registerIndex + registers - 1);
        }
      }
      fogConstant_ = highest + 1;
      made = PatchPixelFogVariant(model3Text_, fogMode, fogConstant_, patched);
    }
    if (made) shaders_[fogMode] = Create(patched);
    if (shaders_[fogMode] != nullptr) return shaders_[fogMode];
    failedModes_ |= 1u << fogMode;
  }
  *fogOff = true;
  return shaders_[0];
}

GpuProgram* CreateD3D9Program(int32_t kind, const LabeledString& text) {
  if (kind != kGpuProgramVertex && kind != kGpuProgramFragment) return nullptr;
  // The shader layer deletes its programs with delete.
  return new D3D9Program(kind, text);
}

}  // namespace orrery
