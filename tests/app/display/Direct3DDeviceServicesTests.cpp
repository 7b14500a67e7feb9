// What graphics start-up gives the Direct3D devices of the shell: the video
// memory of the adapter's monitor and the start-up error services.
#include <gtest/gtest.h>

#include <string>

#include "app/display/Direct3DDeviceServices.h"
#include "app/platform/DisplayDeviceInfo.h"
#include "app/platform/FatalErrorDialog.h"
#include "gfx/d3d/d3d9/D3D9Capabilities.h"
#include "gfx/d3d/d3d9/D3D9DeviceCreation.h"

using namespace orrery;

TEST(Direct3DShellServices, TheDeviceAsksTheShellsVideoMemoryQueryAndAppendsToTheStartUpErrors) {
  // Both services are emptied first, so whatever is found afterwards was put there by the install
  // call.
  SetD3D9VideoMemoryQuery(nullptr);
  SetD3D9ShellHooks(D3D9ShellHooks{});
  InstallDirect3DShellServices();
  D3D9VideoMemoryQuery query = GetD3D9VideoMemoryQuery();
  ASSERT_NE(query, nullptr);
  // The installed query must agree with the shell's own one, called here directly for comparison.
  EXPECT_EQ(query(nullptr), QueryVideoMemoryMegabytes(nullptr, nullptr));
  EXPECT_GT(query(nullptr), 0);
  const D3D9ShellHooks& hooks = GetD3D9ShellHooks();
  ASSERT_NE(hooks.appendLoaderError, nullptr);
  ASSERT_NE(hooks.showFatalErrorAndExit, nullptr);
  ClearLoaderErrors();
  hooks.appendLoaderError("the reference device is missing");
  EXPECT_NE(std::string(GetLoaderErrors().CStr()).find("the reference device is missing"), std::string::npos);
  ClearLoaderErrors();
  // The exit happens in a child process of the death test, so the clean-up below still runs in
  // this one.
  EXPECT_EXIT(hooks.showFatalErrorAndExit("no device"), ::testing::ExitedWithCode(1), "");
  // The services are global, so they are emptied again for the tests that follow.
  SetD3D9VideoMemoryQuery(nullptr);
  SetD3D9ShellHooks(D3D9ShellHooks{});
}
