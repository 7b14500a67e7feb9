// Random-write targets on the desktop OpenGL device (Mesa): where the
// context has image units, a texture bound to a unit reaches the context
// (one bind, no error) and clearing unbinds exactly the bound units; units
// past what the device offers are left alone.
#include <gtest/gtest.h>

#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery::gl_shader_write_target_test {
namespace {

class GlShaderWriteTargets : public GlDeviceTest {};

TEST_F(GlShaderWriteTargets, ABoundTextureReachesItsUnitAndClearingUnbindsOnlyTheBoundUnits) {
  const int32_t offered = GetGraphicsCapabilities().maxShaderWriteTargets;
  ASSERT_GE(offered, 0);
  ASSERT_LE(offered, kMaxShaderWriteTargets);
  // Mesa's contexts here are 4.2 or later: image units are there.
  ASSERT_GT(offered, 1) << "the context offers no image units";
  const int32_t texture = MakeTexture(4, 2, std::vector<uint8_t>(4 * 2 * 4, 200));
  gl::ResetCallCounts();
  device->BindShaderWriteTexture(1, texture);
  EXPECT_EQ(gl::CallCount(gl::kBindImageTexture), 1u);
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(device->GetShaderWriteTexture(1), texture);
  EXPECT_EQ(device->GetShaderWriteTexture(0), 0);
  // An index past the device's units changes nothing.
  device->BindShaderWriteTexture(offered, texture);
  device->BindShaderWriteTexture(-1, texture);
  EXPECT_EQ(gl::CallCount(gl::kBindImageTexture), 1u);
  device->ClearShaderWriteBindings();
  EXPECT_EQ(gl::CallCount(gl::kBindImageTexture), 2u) << "only unit 1 was bound";
  EXPECT_EQ(device->GetShaderWriteTexture(1), 0);
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
  device->ClearShaderWriteBindings();
  EXPECT_EQ(gl::CallCount(gl::kBindImageTexture), 2u) << "nothing left to unbind";
}

}  // namespace
}  // namespace orrery::gl_shader_write_target_test
