// The camera the light tests look through: 90 degrees at the origin, looking
// along +z, near 1 and far 100, on a 512 x 512 screen.
#pragma once

#include "RenderTestSupport.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"

namespace orrery::render_test {

class LightCameraTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    SetRegistryScreenRect(Rect(0, 0, 512, 512));
    camera_ = Attach<CameraComponent>(MakeEntity("Eye"));
    camera_->SetFieldOfView(90.0f);
    camera_->SetNearClip(1.0f);
    camera_->SetFarClip(100.0f);
    camera_->UseAutomaticAspect();
  }
  void TearDown() override {
    SetRegistryScreenRect(Rect(0, 0, kDefaultScreenSide, kDefaultScreenSide));
    RenderTest::TearDown();
  }

  CameraComponent* camera_ = nullptr;
};

}  // namespace orrery::render_test
