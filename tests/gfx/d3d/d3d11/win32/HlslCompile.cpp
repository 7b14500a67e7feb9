/*
 * Runs HLSL text through D3DCompile and copies the resulting blobs into standard containers before
 * releasing them, so the caller holds no COM object.
 */
#include "gfx/d3d/d3d11/win32/HlslCompile.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3dcompiler.h>

namespace orrery::test {

bool CompileHlsl(const std::string& text, const char* profile, std::vector<uint8_t>& container,
                 std::string* message) {
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  const HRESULT result =
      D3DCompile(text.data(), text.size(), "orrery", nullptr, nullptr, "main", profile, 0, 0, &code, &errors);
  // Warnings can arrive here on success too, so message may be filled when the function returns
  // true; without any text it keeps its old value.
  if (errors != nullptr) {
    if (message != nullptr)
      *message = std::string(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    errors->Release();
  }
  container.clear();
  if (code != nullptr) {
    const uint8_t* bytes = static_cast<const uint8_t*>(code->GetBufferPointer());
    container.assign(bytes, bytes + code->GetBufferSize());
    code->Release();
  }
  return SUCCEEDED(result) && !container.empty();
}

}  // namespace orrery::test
