/*
 * Runs a text through the D3DX assembler and keeps only the verdict and any error text, releasing
 * the assembled code unused.
 */
#include "gfx/d3d/d3d9/win32/ShaderAssembly.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3dx9.h>

namespace orrery::test {

bool AssemblesWithD3DX(const std::string& text, std::string* message) {
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  const HRESULT result = D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr,
                                            D3DXSHADER_SKIPVALIDATION, &code, &errors);
  if (errors != nullptr) {
    // GetBufferSize sets the length, so the copy needs no terminator; without an error buffer,
    // message stays unchanged.
    if (message != nullptr)
      *message = std::string(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    errors->Release();
  }
  if (code != nullptr) code->Release();
  return SUCCEEDED(result);
}

}  // namespace orrery::test
