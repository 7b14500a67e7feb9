/*
 * Hands shell functions to the Direct3D 9 and 11 layers as callbacks, through which they query
 * video memory, report start-up errors and read the anti-aliasing setting.
 */
#include "app/display/Direct3DDeviceServices.h"

#include "app/platform/DisplayDeviceInfo.h"
#include "app/platform/FatalErrorDialog.h"
#include "app/settings/ShellSettings.h"
#include "gfx/d3d/d3d11/D3D11DisplayHooks.h"
#include "gfx/d3d/d3d9/D3D9Capabilities.h"
#include "gfx/d3d/d3d9/D3D9DeviceCreation.h"

namespace orrery {

namespace {

// The fixed format keeps a percent sign in the text from being read as a conversion.
void AppendLoaderErrorText(const char* text) { AppendLoaderError("%s", text); }
void ShowFatalErrorText(const char* text) { ShowFatalErrorAndExit(text); }

}  // namespace

int32_t QueryVideoMemoryForDirect3D(const void* monitor) { return QueryVideoMemoryMegabytes(monitor, nullptr); }

void InstallDirect3DShellServices() {
  SetD3D9VideoMemoryQuery(&QueryVideoMemoryForDirect3D);
  D3D9ShellHooks hooks;
  hooks.appendLoaderError = &AppendLoaderErrorText;
  hooks.showFatalErrorAndExit = &ShowFatalErrorText;
  SetD3D9ShellHooks(hooks);
  SetD3D11QualityAntiAliasingHook(&GetQualityAntiAliasingSamples);
}

}  // namespace orrery
