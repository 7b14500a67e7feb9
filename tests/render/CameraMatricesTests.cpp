#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "CameraTestSupport.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"

namespace orrery::render_test {
namespace {

constexpr float kTolerance = 1e-3f;

void ExpectNear(const Vector3& actual, const Vector3& expected, float tolerance = kTolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void ExpectPlane(const Plane& actual, const Plane& expected) {
  EXPECT_NEAR(actual.nx, expected.nx, kTolerance);
  EXPECT_NEAR(actual.ny, expected.ny, kTolerance);
  EXPECT_NEAR(actual.nz, expected.nz, kTolerance);
  EXPECT_NEAR(actual.d, expected.d, kTolerance);
}

// The front camera with far plane 11 on a 640 x 640 screen.
class CameraMatrices : public FrontCameraTest {
 protected:
  CameraMatrices() : FrontCameraTest(640.0f, 11.0f) {}
};

TEST_F(CameraMatrices, ViewProjectionAndClipMatricesOfAKnownCamera) {
  const Matrix4x4& view = camera_->GetWorldToCameraMatrix();
  EXPECT_FLOAT_EQ(view.m[10], -1.0f);  // the z flip
  EXPECT_FLOAT_EQ(view.m[0], 1.0f);
  const Matrix4x4& projection = camera_->GetProjectionMatrix();
  EXPECT_NEAR(projection.m[0], 1.0f, 1e-6f);
  EXPECT_NEAR(projection.m[5], 1.0f, 1e-6f);
  EXPECT_NEAR(projection.m[10], -1.2f, 1e-6f);
  EXPECT_FLOAT_EQ(projection.m[11], -1.0f);
  EXPECT_NEAR(projection.m[14], -2.2f, 1e-6f);
  EXPECT_FLOAT_EQ(projection.m[15], 0.0f);
  const Matrix4x4& clip = camera_->GetWorldToClipMatrix();
  EXPECT_NEAR(clip.m[10], 1.2f, 1e-6f);
  EXPECT_FLOAT_EQ(clip.m[11], 1.0f);
  EXPECT_FALSE(camera_->IsWorldToClipDirty());
}

TEST_F(CameraMatrices, SixFrustumPlanesAndTheCullingPlanes) {
  Plane planes[6];
  ExtractFrustumPlanes(camera_->GetWorldToClipMatrix(), planes);
  const float r = 1.0f / std::sqrt(2.0f);
  ExpectPlane(planes[0], Plane{r, 0, r, 0});
  ExpectPlane(planes[1], Plane{-r, 0, r, 0});
  ExpectPlane(planes[2], Plane{0, r, r, 0});
  ExpectPlane(planes[3], Plane{0, -r, r, 0});
  ExpectPlane(planes[4], Plane{0, 0, 1, -1});
  ExpectPlane(planes[5], Plane{0, 0, -1, 11});
  Plane nearPlane;
  ExtractNearPlane(camera_->GetWorldToClipMatrix(), nearPlane);
  ExpectPlane(nearPlane, planes[4]);

  // Moved to (0, 0, 3): the culling planes are rebuilt from the axis.
  TransformOf(cameraEntity_)->SetLocalPosition(Vector3(0, 0, 3));
  float base = 0.0f;
  camera_->CalculateCullingPlanes(camera_->GetWorldToClipMatrix(), 50.0f, planes, base, false);
  EXPECT_FLOAT_EQ(base, 3.0f);
  ExpectPlane(planes[4], Plane{0, 0, 1, -4});
  ExpectPlane(planes[5], Plane{0, 0, -1, 53});
}

struct ProjectionCase {
  const char* name;
  Vector3 world;
  Vector3 screen;
  Vector3 viewport;
};

class CameraPointConversions : public CameraMatrices, public ::testing::WithParamInterface<ProjectionCase> {};

TEST_P(CameraPointConversions, WorldScreenAndViewportBothWays) {
  const ProjectionCase& c = GetParam();
  bool ok = false;
  ExpectNear(camera_->WorldToScreen(c.world, &ok), c.screen);
  EXPECT_TRUE(ok);
  ExpectNear(camera_->WorldToViewport(c.world), c.viewport);
  ExpectNear(camera_->ScreenToWorld(c.screen), c.world);
  ExpectNear(camera_->ViewportToWorld(c.viewport), c.world);
  ExpectNear(camera_->ScreenToViewport(c.screen), c.viewport);
  ExpectNear(camera_->ViewportToScreen(c.viewport), c.screen);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CameraPointConversions,
    ::testing::Values(ProjectionCase{"Centre", {0, 0, 5}, {320, 320, 5}, {0.5f, 0.5f, 5}},
                      ProjectionCase{"RightEdge", {5, 0, 5}, {640, 320, 5}, {1, 0.5f, 5}},
                      ProjectionCase{"OffCentre", {2.5f, -1.25f, 5}, {480, 240, 5}, {0.75f, 0.375f, 5}},
                      ProjectionCase{"Near", {0.5f, 0.5f, 1}, {480, 480, 1}, {0.75f, 0.75f, 1}},
                      ProjectionCase{"BeyondTheFarPlane", {0, -20, 40}, {320, 160, 40}, {0.5f, 0.25f, 40}}),
    [](const ::testing::TestParamInfo<ProjectionCase>& info) { return std::string(info.param.name); });

TEST_F(CameraMatrices, APointInTheCameraPlaneFailsToProject) {
  bool ok = true;
  ExpectNear(camera_->WorldToScreen(Vector3(3, 1, 0), &ok), Vector3(0, 0, 0), 0.0f);
  EXPECT_FALSE(ok);
}

TEST_F(CameraMatrices, ConversionsFollowTheCameraTransform) {
  // At (10, 0, 0), turned 90 degrees about y: it looks along +x.
  TransformComponent* transform = TransformOf(cameraEntity_);
  transform->SetLocalPosition(Vector3(10, 0, 0));
  transform->SetLocalRotation(Quaternion(0, std::sin(kPi / 4), 0, std::cos(kPi / 4)));
  ExpectNear(camera_->WorldToScreen(Vector3(15, 0, 0)), Vector3(320, 320, 5));
  ExpectNear(camera_->ScreenToWorld(Vector3(320, 320, 5)), Vector3(15, 0, 0));
  // The scale of the transform does not enter the view matrix.
  const Matrix4x4 before = camera_->GetWorldToCameraMatrix();
  transform->SetLocalScale(Vector3(3, 0.5f, 2));
  const Matrix4x4 after = camera_->GetWorldToCameraMatrix();
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(after.m[i], before.m[i], 1e-5f) << i;
  // The camera-to-world matrix is its inverse.
  ExpectNear(camera_->GetCameraToWorldMatrix().GetPosition(), Vector3(10, 0, 0));
}

TEST_F(CameraMatrices, RaysThroughScreenPoints) {
  Ray ray = camera_->RayThroughScreen(Vector3(320, 320, 0));
  ExpectNear(ray.origin, Vector3(0, 0, 1));
  ExpectNear(ray.direction, Vector3(0, 0, 1));
  ray = camera_->RayThroughScreen(Vector3(640, 320, 0));
  ExpectNear(ray.origin, Vector3(1, 0, 1));
  ExpectNear(ray.direction, NormalizeVector3(Vector3(1, 0, 1)));
  ray = camera_->RayThroughViewport(Vector3(0.5f, 1.0f, 0));
  ExpectNear(ray.direction, NormalizeVector3(Vector3(0, 1, 1)));
}

TEST_F(CameraMatrices, OrthographicRaysAreParallelAndTheirOriginsMove) {
  camera_->SetOrthographic(true);
  camera_->SetOrthoHalfHeight(5.0f);
  const Ray centre = camera_->RayThroughScreen(Vector3(320, 320, 0));
  const Ray left = camera_->RayThroughScreen(Vector3(0, 320, 0));
  ExpectNear(centre.direction, Vector3(0, 0, 1));
  ExpectNear(left.direction, Vector3(0, 0, 1));
  ExpectNear(centre.origin, Vector3(0, 0, 1));
  ExpectNear(left.origin, Vector3(-5, 0, 1));
  ExpectNear(camera_->WorldToScreen(Vector3(2.5f, 0, 7)), Vector3(480, 320, 7));
  ExpectNear(camera_->ScreenToWorld(Vector3(480, 320, 7)), Vector3(2.5f, 0, 7));
}

TEST_F(CameraMatrices, ViewportToCameraSpaceAndTheFarPlaneWidth) {
  // Depth 5 maps to c = 4 / 11 and clip depth 2c - 1; through the inverse
  // projection that is camera depth -2.2 / (1.2 - (2c - 1)), at whose
  // distance the right edge of the view lies.
  const float c = 4.0f / 11.0f;
  const float depth = 2.2f / (1.2f - (2.0f * c - 1.0f));
  ExpectNear(camera_->ViewportToCameraSpace(Vector3(1, 0.5f, 5)), Vector3(depth, 0, 5));
  EXPECT_NEAR(camera_->GetFarPlaneWorldWidth(), 22.0f, 0.01f);
}

TEST_F(CameraMatrices, AnExplicitProjectionStaysUntilTheImplicitOneIsAskedForAgain) {
  Matrix4x4 set;
  set.SetPerspective(60.0f, 2.0f, 0.5f, 40.0f);
  camera_->SetProjectionMatrix(set);
  EXPECT_FALSE(camera_->IsProjectionImplicit());
  camera_->SetFieldOfView(20.0f);
  EXPECT_TRUE(camera_->IsProjectionDirty());
  EXPECT_FLOAT_EQ(camera_->GetProjectionMatrix().m[5], set.m[5]);
  // Near and far come from the explicit matrix.
  EXPECT_NEAR(camera_->GetProjectionNear(), 0.5f, 1e-4f);
  EXPECT_NEAR(camera_->GetProjectionFar(), 40.0f, 1e-2f);
  // A matrix with a rotation term: the camera's own distances.
  Matrix4x4 rotated = set;
  rotated.m[1] = 0.25f;
  camera_->SetProjectionMatrix(rotated);
  EXPECT_FLOAT_EQ(camera_->GetProjectionNear(), 1.0f);
  EXPECT_FLOAT_EQ(camera_->GetProjectionFar(), 11.0f);
  camera_->UseImplicitProjection();
  EXPECT_NEAR(camera_->GetProjectionMatrix().m[5], 1.0f / std::tan(10.0f * kDegreesToRadians), 1e-4f);
  // Projections with other clip planes cache nothing.
  Matrix4x4 other;
  camera_->MakeProjectionWithClip(2.0f, 4.0f, other);
  EXPECT_NEAR(other.m[14], 2.0f * 2.0f * 4.0f / (2.0f - 4.0f), 1e-5f);
  EXPECT_FALSE(camera_->IsProjectionDirty());
}

TEST_F(CameraMatrices, AnExplicitViewMatrixIsNeverRebuilt) {
  Matrix4x4 view;
  view.SetTranslate(Vector3(0, 0, -7));
  camera_->SetWorldToCameraMatrix(view);
  TransformOf(cameraEntity_)->SetLocalPosition(Vector3(4, 4, 4));
  EXPECT_FLOAT_EQ(camera_->GetWorldToCameraMatrix().m[14], -7.0f);
  camera_->UseImplicitWorldToCamera();
  EXPECT_FLOAT_EQ(camera_->GetWorldToCameraMatrix().m[12], -4.0f);
}

TEST(CameraMatrixHelpers, OffDiagonalTermsAndByteColours) {
  Matrix4x4 m = Matrix4x4::Identity();
  EXPECT_FALSE(HasOffDiagonal3x3(m));
  m.m[12] = 5.0f;  // translation is not in the 3x3 part
  EXPECT_FALSE(HasOffDiagonal3x3(m));
  m.m[9] = std::nanf("");
  EXPECT_TRUE(HasOffDiagonal3x3(m));
  const ColorRGBA color = ColorRGBA32ToColorRGBA(ColorRGBA32(255, 0, 51, 102));
  EXPECT_FLOAT_EQ(color.r, 1.0f);
  EXPECT_FLOAT_EQ(color.b, 0.2f);
  EXPECT_FLOAT_EQ(color.a, 0.4f);
}

}  // namespace
}  // namespace orrery::render_test
