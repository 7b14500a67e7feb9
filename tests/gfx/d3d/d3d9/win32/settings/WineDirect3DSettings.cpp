/*
 * Writes and removes a per-program registry key under HKEY_CURRENT_USER. Writing and removal both
 * build the path from the running executable's file name, so they reach the same key.
 */
#include "gfx/d3d/d3d9/win32/settings/WineDirect3DSettings.h"

#include <cstring>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

namespace orrery::test {

namespace {

std::string KeyPath() { return "Software\\Wine\\AppDefaults\\" + WineProgramName() + "\\Direct3D"; }

bool SetDword(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
         ERROR_SUCCESS;
}

}  // namespace

// Keeps what follows the last backslash: C:\build\tests.exe gives tests.exe.
std::string WineProgramName() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path));
  const char* slash = std::strrchr(path, '\\');
  return slash != nullptr ? slash + 1 : path;
}

bool WriteWineDirect3DSettings(const WineDirect3DSettings& settings) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, KeyPath().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  // The chain stops at the first failure, and values set before it stay in the key.
  bool written = SetDword(key, "VideoPciVendorID", settings.vendorId) &&
                 SetDword(key, "VideoPciDeviceID", settings.deviceId) &&
                 SetDword(key, "MaxShaderModelVS", settings.maxVertexShaderModel) &&
                 SetDword(key, "MaxShaderModelPS", settings.maxPixelShaderModel);
  RegCloseKey(key);
  return written;
}

void RemoveWineDirect3DSettings() {
  // RegDeleteKeyA refuses a key that has subkeys, so Direct3D goes before its parent. Results are
  // ignored, so an absent key is no error.
  RegDeleteKeyA(HKEY_CURRENT_USER, KeyPath().c_str());
  const std::string program = "Software\\Wine\\AppDefaults\\" + WineProgramName();
  RegDeleteKeyA(HKEY_CURRENT_USER, program.c_str());
}

bool IsD3D9RuntimeLoaded() { return GetModuleHandleA("d3d9.dll") != nullptr || GetModuleHandleA("wined3d.dll") != nullptr; }

}  // namespace orrery::test
