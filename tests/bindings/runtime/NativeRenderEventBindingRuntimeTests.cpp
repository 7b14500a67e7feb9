// A script issues render events for native plug-ins: each reaches the
// plug-in side once, in order, between the two points where the device
// forgets its cached state; without a device nothing is called.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/gl/null/NullRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::native_render_event_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

std::vector<std::string> gSteps;

void RecordPluginEvent(int32_t eventId, void (*around)(bool)) {
  gSteps.push_back("before");
  around(true);
  gSteps.push_back(std::to_string(eventId));
  around(false);
  gSteps.push_back("after");
}

class NativeRenderEventBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    gSteps.clear();
    static const GraphicsResourceHooks hooks{nullptr, nullptr, nullptr, &RecordPluginEvent};
    SetGraphicsResourceHooks(&hooks);
    previous_ = GetRenderDevice();
  }
  void TearDown() override {
    SetRenderDevice(previous_);
    SetGraphicsResourceHooks(nullptr);
  }
  RenderDevice* previous_ = nullptr;
};

TEST_F(NativeRenderEventBinding, EachEventReachesThePluginsOnceInOrder) {
  NullRenderDevice device;
  SetRenderDevice(&device);
  EXPECT_EQ(TextOf(CallTestStatic("NativeRenderEventBindingTests", "IssueTwo")), "ok");
  EXPECT_EQ(gSteps, (std::vector<std::string>{"before", "3", "after", "before", "-9", "after"}));
}

TEST_F(NativeRenderEventBinding, WithoutADeviceNothingIsCalled) {
  SetRenderDevice(nullptr);
  EXPECT_EQ(TextOf(CallTestStatic("NativeRenderEventBindingTests", "IssueTwo")), "ok");
  EXPECT_TRUE(gSteps.empty());
}

}  // namespace
}  // namespace orrery::native_render_event_binding_runtime_tests
