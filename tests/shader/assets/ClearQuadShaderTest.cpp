// The clear shader's pass that the device base's clear by a drawn quad
// applies: pass (flags & 3) of a shader with exactly four passes, through
// the service the shader layer installs for the device base.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/device/DeviceShaderServices.h"
#include "shader/assets/ShaderAssetTestSupport.h"
#include "shader/properties/ShaderPropertyServices.h"

namespace orrery::shader_test::clear_quad_shader_tests {
namespace {

// Colour written in passes 1 and 3, depth in passes 2 and 3.
constexpr const char* kFourPasses = R"(shader "Test/Clear Four" {
  alternative {
    pass { color_mask none; depth_write off; }
    pass { color_mask rgba; depth_write off; }
    pass { color_mask none; depth_write on; }
    pass { color_mask rgba; depth_write on; }
  }
})";
constexpr const char* kThreePasses = R"(shader "Test/Clear Three" {
  alternative {
    pass { color_mask none; depth_write off; }
    pass { color_mask rgba; depth_write off; }
    pass { color_mask none; depth_write on; }
  }
})";

class ClearQuadShader : public ::testing::Test {
 protected:
  ClearQuadShader() { StartShaderWorld(); }
  ~ClearQuadShader() override {
    for (ShaderAsset* shader : shaders_) DestroyObjectAndFree(shader);
  }
  ShaderAsset* Compile(const char* text) {
    ShaderAsset* shader = ProduceObjectOfClass<ShaderAsset>();
    shader->SetName("clear");
    shader->SetTextAndCompile(text);
    shaders_.push_back(shader);
    return shader;
  }
  // The depth description the device was last given (null without one).
  const DepthStateDesc* LastDepthState() const {
    const auto& calls = Device().calls;
    for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
      if (call->rfind("SetDepthState(", 0) != 0) continue;
      const size_t handle = std::strtoul(call->c_str() + 14, nullptr, 10);
      return handle >= 1 && handle <= Device().depthDescs.size() ? &Device().depthDescs[handle - 1] : nullptr;
    }
    return nullptr;
  }
  std::vector<ShaderAsset*> shaders_;
};

struct PassCase {
  const char* name;
  int32_t flags;
  bool depthWrite;
};
class ClearQuadShaderPasses : public ClearQuadShader, public ::testing::WithParamInterface<PassCase> {};

TEST_P(ClearQuadShaderPasses, AreChosenByTheClearFlagsLowBits) {
  ShaderAsset* shader = Compile(kFourPasses);
  ASSERT_EQ(shader->GetCompiled()->GetActiveSubShader()->GetPassCount(), 4);
  Device().calls.clear();
  ASSERT_TRUE(ApplyClearQuadShaderPass(shader, GetParam().flags));
  const DepthStateDesc* depth = LastDepthState();
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->depthWrite != 0, GetParam().depthWrite);
}
INSTANTIATE_TEST_SUITE_P(Flags, ClearQuadShaderPasses,
                         ::testing::Values(PassCase{"Nothing", 0, false}, PassCase{"Colour", 1, false},
                                           PassCase{"Depth", 2, true}, PassCase{"ColourAndDepth", 3, true},
                                           PassCase{"StencilBitLeftOut", 4 | 1, false},
                                           PassCase{"AllBits", 7, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClearQuadShader, WithoutFourPassesNothingIsApplied) {
  ShaderAsset* three = Compile(kThreePasses);
  Device().calls.clear();
  EXPECT_FALSE(ApplyClearQuadShaderPass(three, 1));
  EXPECT_FALSE(ApplyClearQuadShaderPass(nullptr, 1));
  EXPECT_TRUE(Device().calls.empty());
}

// The service the device base calls is the shader layer's, not the
// default that answers "no clear shader" whatever is loaded.
TEST_F(ClearQuadShader, TheShaderLayerInstallsTheClearPassService) {
  InstallShaderPropertyServices();
  EXPECT_NE(GetDeviceShaderServices().applyClearShaderPass, GetDefaultDeviceShaderServices().applyClearShaderPass);
  // No device of the kind that clears by quads: no clear shader was taken.
  EXPECT_FALSE(GetDeviceShaderServices().applyClearShaderPass(3));
}

}  // namespace
}  // namespace orrery::shader_test::clear_quad_shader_tests
