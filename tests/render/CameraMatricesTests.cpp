#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "CameraTestSupport.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"

namespace orrery::render_test::camera_matrices_tests {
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

// The front camera with far plane 11 on an 800 x 400 screen: at depth z
// the view reaches 2z to either side and z up and down.
class CameraMatrices : public FrontCameraTest {
 protected:
  CameraMatrices() : FrontCameraTest(800.0f, 400.0f, 11.0f) {}
};

TEST_F(CameraMatrices, ViewProjectionAndClipMatricesOfAKnownCamera) {
  const Matrix4x4& view = camera_->GetWorldToCameraMatrix();
  EXPECT_FLOAT_EQ(view.m[10], -1.0f);  // the z flip
  EXPECT_FLOAT_EQ(view.m[0], 1.0f);
  const Matrix4x4& projection = camera_->GetProjectionMatrix();
  EXPECT_NEAR(projection.m[0], 0.5f, 1e-6f);  // 1 / aspect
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
  // Left and right: x = -2z and x = 2z; bottom and top: y = -z and y = z.
  const float a = 1.0f / std::sqrt(5.0f);
  const float r = 1.0f / std::sqrt(2.0f);
  ExpectPlane(planes[0], Plane{a, 0, 2 * a, 0});
  ExpectPlane(planes[1], Plane{-a, 0, 2 * a, 0});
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
    ::testing::Values(ProjectionCase{"Centre", {0, 0, 5}, {400, 200, 5}, {0.5f, 0.5f, 5}},
                      ProjectionCase{"RightEdge", {10, 0, 5}, {800, 200, 5}, {1, 0.5f, 5}},
                      ProjectionCase{"TopEdge", {0, 5, 5}, {400, 400, 5}, {0.5f, 1, 5}},
                      ProjectionCase{"OffCentre", {2.5f, -1.25f, 5}, {500, 150, 5}, {0.625f, 0.375f, 5}},
                      ProjectionCase{"Near", {0.5f, 0.5f, 1}, {500, 300, 1}, {0.625f, 0.75f, 1}},
                      ProjectionCase{"BeyondTheFarPlane", {-20, -20, 40}, {300, 100, 40}, {0.375f, 0.25f, 40}}),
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
  ExpectNear(camera_->WorldToScreen(Vector3(15, 0, 0)), Vector3(400, 200, 5));
  ExpectNear(camera_->ScreenToWorld(Vector3(400, 200, 5)), Vector3(15, 0, 0));
  // Its right is world -z, its up world +y.
  ExpectNear(camera_->WorldToScreen(Vector3(15, 2.5f, -2.5f)), Vector3(500, 300, 5));
  // The scale of the transform does not enter the view matrix.
  const Matrix4x4 before = camera_->GetWorldToCameraMatrix();
  transform->SetLocalScale(Vector3(3, 0.5f, 2));
  const Matrix4x4 after = camera_->GetWorldToCameraMatrix();
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(after.m[i], before.m[i], 1e-5f) << i;
  // The camera-to-world matrix is its inverse.
  ExpectNear(camera_->GetCameraToWorldMatrix().GetPosition(), Vector3(10, 0, 0));
}

// The camera-to-world matrix is kept between calls: after every kind of
// change of the view it is the inverse of the view as it is then (its
// product with the view is the identity, its position the camera's).
enum class ViewChange { kMoved, kTurned, kViewSet, kViewSetAgain, kImplicitAgain };

struct ViewChangeCase {
  const char* name;
  ViewChange change;
};
void PrintTo(const ViewChangeCase& c, std::ostream* out) { *out << c.name; }

class CameraToWorldAfterAChange : public CameraMatrices, public ::testing::WithParamInterface<ViewChangeCase> {};

TEST_P(CameraToWorldAfterAChange, IsTheInverseOfTheViewAsItIsNow) {
  TransformComponent* transform = TransformOf(cameraEntity_);
  transform->SetLocalPosition(Vector3(1, 2, 3));
  // Asked once before the change, so that an inverse is kept.
  ExpectNear(camera_->GetCameraToWorldMatrix().GetPosition(), Vector3(1, 2, 3));
  Matrix4x4 given = Matrix4x4::Identity();
  given.SetTranslate(Vector3(-4, 5, -6));
  Vector3 position(1, 2, 3);
  switch (GetParam().change) {
    case ViewChange::kMoved:
      transform->SetLocalPosition(Vector3(7, -8, 9));
      position = Vector3(7, -8, 9);
      break;
    case ViewChange::kTurned:
      transform->SetLocalRotation(Quaternion(0, std::sin(kPi / 4), 0, std::cos(kPi / 4)));
      break;
    case ViewChange::kViewSet:
      camera_->SetWorldToCameraMatrix(given);
      position = Vector3(4, -5, 6);
      break;
    case ViewChange::kViewSetAgain:
      camera_->SetWorldToCameraMatrix(given);
      (void)camera_->GetCameraToWorldMatrix();
      given.SetTranslate(Vector3(0, 0, -1));
      camera_->SetWorldToCameraMatrix(given);
      position = Vector3(0, 0, 1);
      break;
    case ViewChange::kImplicitAgain:
      camera_->SetWorldToCameraMatrix(given);
      (void)camera_->GetCameraToWorldMatrix();
      camera_->UseImplicitWorldToCamera();
      break;
  }
  const Matrix4x4 view = camera_->GetWorldToCameraMatrix();
  const Matrix4x4 inverse = camera_->GetCameraToWorldMatrix();
  ExpectNear(inverse.GetPosition(), position);
  Matrix4x4 product;
  MultiplyMatrix4x4(inverse, view, product);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-5f) << i;
}

INSTANTIATE_TEST_SUITE_P(Changes, CameraToWorldAfterAChange,
                         ::testing::Values(ViewChangeCase{"Moved", ViewChange::kMoved},
                                           ViewChangeCase{"Turned", ViewChange::kTurned},
                                           ViewChangeCase{"ViewSet", ViewChange::kViewSet},
                                           ViewChangeCase{"ViewSetAgain", ViewChange::kViewSetAgain},
                                           ViewChangeCase{"ImplicitAgain", ViewChange::kImplicitAgain}),
                         [](const ::testing::TestParamInfo<ViewChangeCase>& info) { return info.param.name; });

TEST_F(CameraMatrices, RaysThroughScreenPoints) {
  Ray ray = camera_->RayThroughScreen(Vector3(400, 200, 0));
  ExpectNear(ray.origin, Vector3(0, 0, 1));
  ExpectNear(ray.direction, Vector3(0, 0, 1));
  ray = camera_->RayThroughScreen(Vector3(800, 200, 0));
  ExpectNear(ray.origin, Vector3(2, 0, 1));
  ExpectNear(ray.direction, NormalizeVector3(Vector3(2, 0, 1)));
  ray = camera_->RayThroughScreen(Vector3(400, 400, 0));
  ExpectNear(ray.origin, Vector3(0, 1, 1));
  ray = camera_->RayThroughViewport(Vector3(0.5f, 1.0f, 0));
  ExpectNear(ray.direction, NormalizeVector3(Vector3(0, 1, 1)));
  ray = camera_->RayThroughViewport(Vector3(0.25f, 0.0f, 0));
  ExpectNear(ray.direction, NormalizeVector3(Vector3(-1, -1, 1)));
}

// At depth z the front camera's view reaches 2z to either side: on the near
// plane the viewport is four near distances wide; an orthographic camera's
// width is twice its half height times the aspect at any depth.
TEST_F(CameraMatrices, TheViewportWidthAtTheNearPlane) {
  const float nearDistance = camera_->GetNearClip();
  EXPECT_NEAR(camera_->GetViewportWorldWidthAtNear(), 4.0f * nearDistance, 1e-3f * nearDistance);
  camera_->SetOrthographic(true);
  camera_->SetOrthoHalfHeight(5.0f);
  EXPECT_NEAR(camera_->GetViewportWorldWidthAtNear(), 20.0f, 1e-3f);
}

TEST_F(CameraMatrices, OrthographicRaysAreParallelAndTheirOriginsMove) {
  camera_->SetOrthographic(true);
  camera_->SetOrthoHalfHeight(5.0f);
  const Ray centre = camera_->RayThroughScreen(Vector3(400, 200, 0));
  const Ray left = camera_->RayThroughScreen(Vector3(0, 200, 0));
  const Ray top = camera_->RayThroughScreen(Vector3(400, 400, 0));
  ExpectNear(centre.direction, Vector3(0, 0, 1));
  ExpectNear(left.direction, Vector3(0, 0, 1));
  ExpectNear(centre.origin, Vector3(0, 0, 1));
  ExpectNear(left.origin, Vector3(-10, 0, 1));
  ExpectNear(top.origin, Vector3(0, 5, 1));
  ExpectNear(camera_->WorldToScreen(Vector3(2.5f, 2.5f, 7)), Vector3(500, 300, 7));
  ExpectNear(camera_->ScreenToWorld(Vector3(500, 300, 7)), Vector3(2.5f, 2.5f, 7));
}

TEST_F(CameraMatrices, ViewportToCameraSpaceAndTheFarPlaneWidth) {
  // Depth 5 maps to c = 4 / 11 and clip depth 2c - 1; through the inverse
  // projection that is camera depth -2.2 / (1.2 - (2c - 1)), at whose
  // distance the right edge of the view lies.
  const float c = 4.0f / 11.0f;
  const float depth = 2.2f / (1.2f - (2.0f * c - 1.0f));
  ExpectNear(camera_->ViewportToCameraSpace(Vector3(1, 0.5f, 5)), Vector3(2.0f * depth, 0, 5));
  ExpectNear(camera_->ViewportToCameraSpace(Vector3(0.5f, 1, 5)), Vector3(0, depth, 5));
  EXPECT_NEAR(camera_->GetFarPlaneWorldWidth(), 44.0f, 0.01f);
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
}  // namespace orrery::render_test::camera_matrices_tests
