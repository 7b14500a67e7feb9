// The camera the culling, matrix and light tests look through: 90 degrees
// at the origin, looking along +z (the entity's forward), near 1, on a
// square screen; the screen side and the far plane are the fixture's (512
// and 100 unless it says otherwise).
#pragma once

#include "RenderTestSupport.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"

namespace orrery::render_test {

class FrontCameraTest : public RenderTest {
 protected:
  explicit FrontCameraTest(float screenSide = 512.0f, float farClip = 100.0f)
      : screenSide_(screenSide), farClip_(farClip) {}

  void SetUp() override {
    RenderTest::SetUp();
    SetRegistryScreenRect(Rect(0, 0, screenSide_, screenSide_));
    cameraEntity_ = MakeEntity("Eye");
    camera_ = Attach<CameraComponent>(cameraEntity_);
    camera_->SetFieldOfView(90.0f);
    camera_->SetNearClip(1.0f);
    camera_->SetFarClip(farClip_);
    camera_->UseAutomaticAspect();
  }
  void TearDown() override {
    SetRegistryScreenRect(Rect(0, 0, kDefaultScreenSide, kDefaultScreenSide));
    RenderTest::TearDown();
  }

  float screenSide_;
  float farClip_;
  EntityObject* cameraEntity_ = nullptr;
  CameraComponent* camera_ = nullptr;
};

}  // namespace orrery::render_test
