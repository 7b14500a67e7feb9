// The camera the culling and light tests look through: 90 degrees at the
// origin, looking along +z, near 1 and far 100, on a square screen of the
// fixture's side (512 unless a fixture says otherwise).
#pragma once

#include "RenderTestSupport.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"

namespace orrery::render_test {

class FrontCameraTest : public RenderTest {
 protected:
  explicit FrontCameraTest(float screenSide = 512.0f) : screenSide_(screenSide) {}

  void SetUp() override {
    RenderTest::SetUp();
    SetRegistryScreenRect(Rect(0, 0, screenSide_, screenSide_));
    cameraEntity_ = MakeEntity("Eye");
    camera_ = Attach<CameraComponent>(cameraEntity_);
    camera_->SetFieldOfView(90.0f);
    camera_->SetNearClip(1.0f);
    camera_->SetFarClip(100.0f);
    camera_->UseAutomaticAspect();
  }
  void TearDown() override {
    SetRegistryScreenRect(Rect(0, 0, kDefaultScreenSide, kDefaultScreenSide));
    RenderTest::TearDown();
  }

  float screenSide_;
  EntityObject* cameraEntity_ = nullptr;
  CameraComponent* camera_ = nullptr;
};

}  // namespace orrery::render_test
