// The camera the culling, matrix and light tests look through: 90 degrees
// (vertically) at the origin, looking along +z (the entity's forward), near
// 1, on a wide screen, so that an aspect or flip error shows; the screen
// size and the far plane are the fixture's (768 x 512 and 100 unless it
// says otherwise).
#pragma once

#include "RenderTestSupport.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"

namespace orrery::render_test {

class FrontCameraTest : public RenderTest {
 protected:
  explicit FrontCameraTest(float screenWidth = 768.0f, float screenHeight = 512.0f, float farClip = 100.0f)
      : screenWidth_(screenWidth), screenHeight_(screenHeight), farClip_(farClip) {}

  void SetUp() override {
    RenderTest::SetUp();
    SetRegistryScreenRect(Rect(0, 0, screenWidth_, screenHeight_));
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

  float screenWidth_;
  float screenHeight_;
  float farClip_;
  EntityObject* cameraEntity_ = nullptr;
  CameraComponent* camera_ = nullptr;
};

}  // namespace orrery::render_test
