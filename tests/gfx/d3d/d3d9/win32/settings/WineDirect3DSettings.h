// Wine's own Direct3D settings for this program alone (the prefix's
// AppDefaults key of the program's name), written before the runtime is
// loaded, so that a test sees another adapter than Wine's default one. No
// Win32 header here.
#pragma once

#include <cstdint>
#include <string>

namespace orrery::test {

struct WineDirect3DSettings {
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;
  uint32_t maxVertexShaderModel = 0;
  uint32_t maxPixelShaderModel = 0;
};

// Writes the settings; false when the key cannot be written.
bool WriteWineDirect3DSettings(const WineDirect3DSettings& settings);
// Removes the program's key again.
void RemoveWineDirect3DSettings();
// The program's name as Wine's settings know it.
std::string WineProgramName();
// True when the Direct3D 9 runtime module is in the process already (then
// the settings come too late).
bool IsD3D9RuntimeLoaded();

}  // namespace orrery::test
