// The older family's quad renderer: the texture sheet's rectangles and
// frames, the tile setters, the quads of every mode against corners the
// test computes itself in double precision under a turned and moved view,
// the size limit, the stable depth sort, the vertex layout, the queued
// refresh of visibility and the bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "LegacyEmitterSupport.h"
#include "ParticleTestSupport.h"
#include "core/log/Log.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "particles/legacy/EmitterParticleRenderer.h"
#include "render/camera/CameraComponent.h"

namespace orrery::emitter_renderer_tests {
namespace {

using D3 = std::array<double, 3>;

// --- The test's own view: a camera at (1, 2, 5) turned 30 degrees about y
// and 10 degrees about x, as world-to-camera rows in double precision.
struct View {
  // A point p goes to r p + t. The rows of r are the camera's axes written in world coordinates,
  // so the third row is the camera's z axis in the world.
  double r[3][3];
  double t[3];
};

View MakeView() {
  const double ay = 30.0 * M_PI / 180.0, ax = 10.0 * M_PI / 180.0;
  // Camera-to-world rotation C = Ry(ay) Rx(ax); world-to-camera is C^T.
  const double ry[3][3] = {{std::cos(ay), 0, std::sin(ay)}, {0, 1, 0}, {-std::sin(ay), 0, std::cos(ay)}};
  const double rx[3][3] = {{1, 0, 0}, {0, std::cos(ax), -std::sin(ax)}, {0, std::sin(ax), std::cos(ax)}};
  double c[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += ry[i][k] * rx[k][j];
  View v{};
  const double eye[3] = {1, 2, 5};
  for (int i = 0; i < 3; ++i) {
    // The inverse of a rotation is its transpose, hence the exchanged indices.
    for (int j = 0; j < 3; ++j) v.r[i][j] = c[j][i];
    // The translation is minus the turned eye position, so the eye itself lands on the origin of
    // camera space.
    v.t[i] = -(v.r[i][0] * eye[0] + v.r[i][1] * eye[1] + v.r[i][2] * eye[2]);
  }
  return v;
}

Matrix4x4 ToMatrix(const View& v) {
  Matrix4x4 m = Matrix4x4::Identity();
  for (int i = 0; i < 3; ++i) {
    // Turns rows in double precision into the float matrix stored by columns: r[2][0] goes to
    // m[2], and the translation to m[12] to m[14].
    for (int j = 0; j < 3; ++j) m.m[j * 4 + i] = static_cast<float>(v.r[i][j]);
    m.m[12 + i] = static_cast<float>(v.t[i]);
  }
  return m;
}

D3 Apply(const View& v, const D3& p) {
  D3 q{};
  for (int i = 0; i < 3; ++i) q[i] = v.r[i][0] * p[0] + v.r[i][1] * p[1] + v.r[i][2] * p[2] + v.t[i];
  return q;
}
// Gives a + s b. A scale of -1 makes it a difference, and a negative stretch factor walks against
// the velocity.
D3 Add(const D3& a, const D3& b, double s = 1.0) { return {a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]}; }
double Len(const D3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
D3 Of(const Vector3& v) { return {v.x, v.y, v.z}; }

struct QuadCase {
  const char* name;
  int32_t mode;
  Vector3 position;
  Vector3 velocity;
  float size;
  float rotation;
};

// The corners by the shapes' definitions, computed in double precision.
std::array<D3, 4> ExpectedCorners(const View& view, const QuadCase& c, double lengthScale, double velocityScale) {
  const D3 p = Of(c.position);
  const D3 w = Of(c.velocity);
  const double h = 0.5 * c.size;  // the limit never binds in these cases
  std::array<D3, 4> out{};
  // The corners run top left, top right, bottom right, bottom left. The checks on texture
  // coordinates and on collapsed sides rely on the same order.
  const double signs[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  if (c.mode == kEmitterBillboard || c.mode == kEmitterSortedBillboard) {
    const D3 q = Apply(view, p);
    const double cr = std::cos(c.rotation), sr = std::sin(c.rotation);
    for (int k = 0; k < 4; ++k) {
      const double dx = signs[k][0] * h, dy = signs[k][1] * h;
      // A positive rotation turns clockwise on screen. At a quarter turn corner 0 goes from (-h,
      // h) to (h, h), the place of the top right corner. Turning happens after the move to camera
      // space, so the depth stays that of the centre.
      out[k] = {q[0] + dx * cr + dy * sr, q[1] - dx * sr + dy * cr, q[2]};
    }
  } else if (c.mode == kEmitterHorizontalBillboard || c.mode == kEmitterVerticalBillboard) {
    // A horizontal quad lies along the world's x and z axes and does not depend on the camera
    // until the final transform.
    D3 right{1, 0, 0}, up{0, 0, 1};
    if (c.mode == kEmitterVerticalBillboard) {
      up = {0, 1, 0};
      // The camera's forward (0, 0, 1) in the world is the third row of the
      // world-to-camera rotation; right = up x forward, normalised.
      const D3 f{view.r[2][0], view.r[2][1], view.r[2][2]};
      right = {up[1] * f[2] - up[2] * f[1], up[2] * f[0] - up[0] * f[2], up[0] * f[1] - up[1] * f[0]};
      const double l = Len(right);
      right = {right[0] / l, right[1] / l, right[2] / l};
    }
    const double cr = std::cos(c.rotation), sr = std::sin(c.rotation);
    for (int k = 0; k < 4; ++k) {
      const double x = signs[k][0], y = signs[k][1];
      // Here the sense is the opposite of the billboard's: at a quarter turn corner 0 goes from
      // (-1, 1) to (-1, -1) along right and up. Using one formula for both kinds would fail the
      // turned cases.
      const double a = (x * cr - y * sr) * h, b = (x * sr + y * cr) * h;
      out[k] = Apply(view, Add(Add(p, right, a), up, b));
    }
  } else {
    const double speed = Len(w);
    // The stretched length is lengthScale x size + velocityScale x speed. For velocity (2, 1,
    // -0.5) the speed is 2.291, so f = 1.5 x 0.6 / 2.291 + 0.25 = 0.643 and the length 1.473.
    // Below a speed of 1e-4 the factor is 0, which avoids the division and puts B on A.
    const double f = speed > 1e-4 ? lengthScale * c.size / speed + velocityScale : 0.0;
    const bool tail = c.mode == kEmitterStretchedTail;
    const D3 A = Apply(view, p);
    const D3 B = Apply(view, Add(p, w, tail ? -f : f));
    double sx, sy;
    if (!tail) {
      double dx = B[0] - A[0], dy = B[1] - A[1];
      // When the particle is still or moves straight along the depth axis, its direction on screen
      // vanishes. Screen x then takes its place, and the side below points straight up instead of
      // being 0 / 0.
      if (dx * dx + dy * dy < 1e-8) dx = 1, dy = 0;
      const double l = std::hypot(dx, dy);
      // The side is the screen direction turned by a quarter: for (3, 4) it is (-0.8, 0.6) x h.
      sx = -dy / l * h, sy = dx / l * h;
    } else {
      // Across the view ray: the xy of A x (A - B), normalised.
      const D3 d = Add(A, B, -1.0);
      const double cx = A[1] * d[2] - A[2] * d[1], cy = A[2] * d[0] - A[0] * d[2];
      // There is no substitute direction here, so a tail case must have a velocity that does not
      // run along the view ray, or l would be 0.
      const double l = std::hypot(cx, cy);
      sx = cx / l * h, sy = cy / l * h;
    }
    // The side is added in x and y only, so both corners at an end keep the depth of that end.
    out[0] = {A[0] + sx, A[1] + sy, A[2]};
    out[1] = {B[0] + sx, B[1] + sy, B[2]};
    out[2] = {B[0] - sx, B[1] - sy, B[2]};
    out[3] = {A[0] - sx, A[1] - sy, A[2]};
  }
  return out;
}

LegacyParticle MakeParticle(const Vector3& position, const Vector3& velocity, float size, float rotation) {
  LegacyParticle p{};
  p.position = position;
  p.velocity = velocity;
  p.size = size;
  p.rotation = rotation;
  // Half of the life is spent. The four colour bytes set below differ from one another, so that
  // exchanged channels show in the tests.
  p.energy = 1.0f;
  p.startEnergy = 2.0f;
  p.color = ColorRGBA32(10, 20, 30, 40);
  return p;
}

EmitterQuadSetup SetupFor(const View& view, int32_t mode) {
  EmitterQuadSetup s;
  s.toCamera = ToMatrix(view);
  s.mode = mode;
  // CornersAreTheComputedCameraSpaceCorners passes the same 1.5 and 0.25 to ExpectedCorners, so
  // the two places have to change together.
  s.lengthScale = 1.5f;
  s.velocityScale = 0.25f;
  // Orthographic, a limit far above every size here.
  SetEmitterSizeLimit(true, 1000.0f, 0.3f, 1.0f, s);
  if (mode == kEmitterVerticalBillboard) {
    s.up = Vector3(0, 1, 0);
    const Vector3 f(static_cast<float>(view.r[2][0]), static_cast<float>(view.r[2][1]),
                    static_cast<float>(view.r[2][2]));
    // The float counterpart of the cross product in ExpectedCorners, which the vertical mode
    // expects to find ready in the setup.
    s.right = NormalizeVector3Safe(Cross(s.up, f), Vector3(1, 0, 0));
  }
  return s;
}

class Quads : public ::testing::TestWithParam<QuadCase> {};

TEST_P(Quads, CornersAreTheComputedCameraSpaceCorners) {
  const QuadCase& c = GetParam();
  const View view = MakeView();
  const EmitterQuadSetup setup = SetupFor(view, c.mode);
  const LegacyParticle particle = MakeParticle(c.position, c.velocity, c.size, c.rotation);
  EmitterQuadVertex v[4];
  // The writer fills four vertices for each particle, so the target must hold four times the
  // particle count.
  WriteEmitterQuads(setup, &particle, 1, v);
  const auto want = ExpectedCorners(view, c, 1.5, 0.25);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(v[k].position.x, want[k][0], 2e-5) << "corner " << k;
    EXPECT_NEAR(v[k].position.y, want[k][1], 2e-5) << "corner " << k;
    EXPECT_NEAR(v[k].position.z, want[k][2], 2e-5) << "corner " << k;
    // The normal is the same for every mode, (0, 0, 1) in camera space, so it is compared exactly
    // and not with a tolerance.
    EXPECT_EQ(v[k].normal.x, 0.0f);
    EXPECT_EQ(v[k].normal.y, 0.0f);
    EXPECT_EQ(v[k].normal.z, 1.0f);
  }
}

// Both stretched cases with the same velocity must give the same corners, as the stretched branch
// of ExpectedCorners does not read the rotation. StretchedStill reaches the branch for a vanished
// direction. The names become parts of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, Quads,
    ::testing::Values(
        QuadCase{"Billboard", kEmitterBillboard, Vector3(0.5f, -1.0f, -3.0f), Vector3(1, 0, 0), 0.8f, 0.0f},
        QuadCase{"BillboardTurned", kEmitterBillboard, Vector3(0.5f, -1.0f, -3.0f), Vector3(1, 0, 0), 0.8f, 0.7f},
        QuadCase{"SortedBillboard", kEmitterSortedBillboard, Vector3(-2.0f, 1.0f, -6.0f), Vector3(0, 0, 0), 1.2f,
                 0.0f},
        QuadCase{"Stretched", kEmitterStretched, Vector3(0.5f, -1.0f, -3.0f), Vector3(2.0f, 1.0f, -0.5f), 0.6f,
                 0.0f},
        QuadCase{"StretchedIgnoresRotation", kEmitterStretched, Vector3(0.5f, -1.0f, -3.0f),
                 Vector3(2.0f, 1.0f, -0.5f), 0.6f, 1.1f},
        QuadCase{"StretchedStill", kEmitterStretched, Vector3(-1.0f, 0.5f, -4.0f), Vector3(0, 0, 0), 0.6f, 0.0f},
        QuadCase{"StretchedTail", kEmitterStretchedTail, Vector3(0.5f, -1.0f, -3.0f), Vector3(2.0f, 1.0f, -0.5f),
                 0.6f, 0.0f},
        QuadCase{"Horizontal", kEmitterHorizontalBillboard, Vector3(1.0f, -2.0f, -4.0f), Vector3(0, 0, 0), 1.0f,
                 0.0f},
        QuadCase{"HorizontalTurned", kEmitterHorizontalBillboard, Vector3(1.0f, -2.0f, -4.0f), Vector3(0, 0, 0),
                 1.0f, 0.4f},
        QuadCase{"Vertical", kEmitterVerticalBillboard, Vector3(-1.5f, 0.0f, -2.0f), Vector3(0, 0, 0), 0.9f, 0.0f},
        QuadCase{"VerticalTurned", kEmitterVerticalBillboard, Vector3(-1.5f, 0.0f, -2.0f), Vector3(0, 0, 0), 0.9f,
                 -0.9f}),
    [](const ::testing::TestParamInfo<QuadCase>& info) { return std::string(info.param.name); });

TEST(EmitterQuads, AStillStretchedParticleIsAQuadOfLengthZeroAlongScreenX) {
  const View view = MakeView();
  const EmitterQuadSetup setup = SetupFor(view, kEmitterStretched);
  const LegacyParticle p = MakeParticle(Vector3(-1.0f, 0.5f, -4.0f), Vector3(0, 0, 0), 0.6f, 0.0f);
  EmitterQuadVertex v[4];
  WriteEmitterQuads(setup, &p, 1, v);
  const D3 a = Apply(view, Of(p.position));
  // With no length the ends A and B fall together, and the side is upright, so the four corners
  // share the centre's x.
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(v[k].position.x, a[0], 1e-5) << k;
  EXPECT_NEAR(v[0].position.y - v[3].position.y, 0.6, 1e-5) << "its side is the size, upright on screen";
  EXPECT_FLOAT_EQ(v[0].position.y, v[1].position.y);
}

// Once a turned particle has been met, the writer may take its general path for the rest of the
// list. A particle without rotation after it must come out as it does alone, up to rounding, hence
// the tolerance.
TEST(EmitterQuads, FromTheFirstTurnedParticleOnARotationOfZeroGivesTheSameQuad) {
  const View view = MakeView();
  for (int32_t mode : {static_cast<int32_t>(kEmitterBillboard), static_cast<int32_t>(kEmitterHorizontalBillboard),
                       static_cast<int32_t>(kEmitterVerticalBillboard)}) {
    const EmitterQuadSetup setup = SetupFor(view, mode);
    const LegacyParticle list[3] = {MakeParticle(Vector3(0, 0, -3), Vector3(0, 0, 0), 0.5f, 0.0f),
                                    MakeParticle(Vector3(1, 0, -3), Vector3(0, 0, 0), 0.5f, 0.6f),
                                    MakeParticle(Vector3(-1, 1, -5), Vector3(0, 0, 0), 0.7f, 0.0f)};
    EmitterQuadVertex all[12];
    EmitterQuadVertex alone[4];
    WriteEmitterQuads(setup, list, 3, all);
    WriteEmitterQuads(setup, &list[2], 1, alone);
    for (int k = 0; k < 4; ++k) {
      // The third particle's vertices start at 4 x 2 = 8.
      EXPECT_NEAR(all[8 + k].position.x, alone[k].position.x, 1e-5) << mode << " corner " << k;
      EXPECT_NEAR(all[8 + k].position.y, alone[k].position.y, 1e-5) << mode << " corner " << k;
      EXPECT_NEAR(all[8 + k].position.z, alone[k].position.z, 1e-5) << mode << " corner " << k;
    }
  }
}

TEST(EmitterQuads, AFarBillboardIsNoWiderThanItsShareOfTheViewAtItsDepth) {
  // A perspective camera of 60 degrees on a 16:10 view, near 0.3.
  const float fov = 60.0f, aspect = 1.6f, nearClip = 0.3f, share = 0.1f;
  // 2 x 0.3 x tan 30 degrees x 1.6 = 0.554. The width of the view grows in proportion to the
  // depth, by 1.848 for each unit.
  const double widthAtNear = 2.0 * nearClip * std::tan(fov * 0.5 * M_PI / 180.0) * aspect;
  EmitterQuadSetup setup;
  SetEmitterSizeLimit(false, static_cast<float>(widthAtNear), nearClip, share, setup);
  struct Row {
    float depth;
    bool limited;
  };
  // A share of 0.1 allows 0.185 x depth: 3.70 at 20 and 0.92 at 5, both below the size of 10, so
  // the limit binds. At 60 it allows 11.1 and the quad keeps its 10. The change comes at a depth
  // of about 54, so near particles are cut and far ones are not.
  for (const Row row : {Row{-20.0f, true}, Row{-5.0f, true}, Row{-60.0f, false}, Row{-400.0f, false}}) {
    const LegacyParticle p = MakeParticle(Vector3(3.0f, -2.0f, row.depth), Vector3(0, 0, 0), 10.0f, 0.0f);
    EmitterQuadVertex v[4];
    WriteEmitterQuads(setup, &p, 1, v);
    const double viewWidth = widthAtNear / nearClip * -row.depth;
    const double drawn = v[1].position.x - v[0].position.x;
    EXPECT_LE(drawn, share * viewWidth * (1 + 1e-5)) << row.depth;
    EXPECT_NEAR(drawn, row.limited ? share * viewWidth : 10.0, 1e-3 * viewWidth) << row.depth;
  }
}

TEST(EmitterQuads, ANegativeLargestSizeDrawsNothingRatherThanAMirroredQuad) {
  const View view = MakeView();
  // The loop runs through the modes by number, so it needs the mode values to be consecutive
  // between these two.
  for (int32_t mode = kEmitterBillboard; mode <= kEmitterVerticalBillboard; ++mode) {
    EmitterQuadSetup setup = SetupFor(view, mode);
    SetEmitterSizeLimit(true, 2.0f, 0.3f, -0.5f, setup);
    const LegacyParticle p = MakeParticle(Vector3(0.5f, -1.0f, -3.0f), Vector3(1, 2, 0), 0.8f, 0.0f);
    EmitterQuadVertex v[4];
    WriteEmitterQuads(setup, &p, 1, v);
    // Size 0: each side of the quad collapses onto its axis.
    for (int k = 0; k < 4; ++k) {
      // k ^ 3 pairs corner 0 with 3 and 1 with 2, the two ends of each side. Only this pairing
      // holds in every mode, since a stretched quad of size 0 may still have a length.
      EXPECT_NEAR(v[k].position.x, v[k ^ 3].position.x, 1e-5) << mode << " " << k;
      EXPECT_NEAR(v[k].position.y, v[k ^ 3].position.y, 1e-5) << mode << " " << k;
    }
  }
}

TEST(EmitterQuads, TheVertexIs36BytesAndColoursSwapWhenTheDeviceAsks) {
  // The offsets are 12 bytes for the position, 12 for the normal, 4 for the colour and 4 for each
  // texture coordinate, 36 in all. A reordered or padded field would shift the data behind it.
  EXPECT_EQ(offsetof(EmitterQuadVertex, position), 0u);
  EXPECT_EQ(offsetof(EmitterQuadVertex, normal), 12u);
  EXPECT_EQ(offsetof(EmitterQuadVertex, color), 24u);
  EXPECT_EQ(offsetof(EmitterQuadVertex, u), 28u);
  EXPECT_EQ(offsetof(EmitterQuadVertex, v), 32u);
  const View view = MakeView();
  for (bool bgra : {false, true}) {
    EmitterQuadSetup setup = SetupFor(view, kEmitterBillboard);
    setup.colorsAsBgra = bgra;
    const LegacyParticle p = MakeParticle(Vector3(0, 0, -3), Vector3(0, 0, 0), 0.5f, 0.0f);
    EmitterQuadVertex v[4];
    WriteEmitterQuads(setup, &p, 1, v);
    // Only bytes 0 and 2 trade places; green and alpha stay where they are.
    const uint8_t want[4] = {static_cast<uint8_t>(bgra ? 30 : 10), 20, static_cast<uint8_t>(bgra ? 10 : 30), 40};
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 4; ++i) EXPECT_EQ(v[k].color[i], want[i]) << bgra << " " << k << " " << i;
  }
}

// --- Texture sheets and frames ---

TEST(EmitterSheet, FourByTwoGivesEightRectanglesFromTheTopLeft) {
  std::vector<UvRect> rects;
  ASSERT_TRUE(BuildSheetRects(4, 2, rects));
  ASSERT_EQ(rects.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(rects[i].u, 0.25f * static_cast<float>(i % 4)) << i;
    // v grows upwards, so the first row of tiles, indices 0 to 3, begins at v 0.5 and the second
    // at 0.
    EXPECT_FLOAT_EQ(rects[i].v, i < 4 ? 0.5f : 0.0f) << i;
    EXPECT_FLOAT_EQ(rects[i].width, 0.25f) << i;
    EXPECT_FLOAT_EQ(rects[i].height, 0.5f) << i;
  }
  EXPECT_FLOAT_EQ(rects[5].u, 0.25f);
  EXPECT_FLOAT_EQ(rects[5].v, 0.0f);
  ASSERT_TRUE(BuildSheetRects(1, 1, rects));
  // A single tile needs no table, because the quad writer uses the whole texture when there is
  // none.
  EXPECT_TRUE(rects.empty());
  ASSERT_TRUE(BuildSheetRects(0, -4, rects));
  EXPECT_TRUE(rects.empty()) << "values below 1 are 1";
  // The product is 2^32, which wraps to 0 in 32 bits. The count has to be checked without that
  // wrap, or the sheet would pass as a small one.
  EXPECT_FALSE(BuildSheetRects(65536, 65536, rects));
  EXPECT_TRUE(rects.empty());
}

struct FrameCase {
  const char* name;
  float energy, startEnergy;
  // `frames` is the number of frames played over a whole life, cycles times tiles, and `rects` is
  // the size of the table the frame is wrapped into.
  uint32_t frames, rects, want;
};
class Frames : public ::testing::TestWithParam<FrameCase> {};
TEST_P(Frames, FollowTheShareOfLifeSpent) {
  const FrameCase& c = GetParam();
  EXPECT_EQ(EmitterFrameOf(c.energy, c.startEnergy, c.frames, c.rects), c.want);
}
// NaN compares false with everything, so range checks written as a single comparison can let it
// through. The tests below use it for energies, positions and stored fields.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The frame is trunc((1 - energy / start) x frames) modulo the table size. A quarter of the life
// spent on 16 frames gives frame 4; half gives 8, which wraps to 0 in a table of 8; a spent
// particle on 12 frames gives 12 mod 8 = 4. The start energy of 0 and the empty table are here
// because both would otherwise be divisors.
INSTANTIATE_TEST_SUITE_P(
    Cases, Frames,
    ::testing::Values(FrameCase{"BirthShowsTheFirst", 2.0f, 2.0f, 16, 8, 0},
                      FrameCase{"TwoCyclesAtHalfLifeWrapToTheFirst", 1.0f, 2.0f, 16, 8, 0},
                      FrameCase{"OneCycleAtHalfLife", 1.0f, 2.0f, 8, 8, 4},
                      FrameCase{"TwoCyclesAtAQuarter", 1.5f, 2.0f, 16, 8, 4},
                      FrameCase{"AboveTheStartIsBirth", 3.0f, 2.0f, 8, 8, 0},
                      FrameCase{"SpentWrapsByTheTableSize", 0.0f, 2.0f, 12, 8, 4},
                      FrameCase{"NoTable", 0.5f, 2.0f, 8, 0, 0},
                      FrameCase{"NaNEnergyIsSpent", kNaN, 2.0f, 12, 8, 4},
                      FrameCase{"NaNStartEnergyIsSpent", 1.0f, kNaN, 12, 8, 4},
                      FrameCase{"ZeroStartEnergyIsBirth", 1.0f, 0.0f, 12, 8, 0}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(EmitterQuads, CornersTakeTheirFramesRectangleOrTheWholeTexture) {
  const View view = MakeView();
  std::vector<UvRect> rects;
  ASSERT_TRUE(BuildSheetRects(4, 2, rects));
  EmitterQuadSetup setup = SetupFor(view, kEmitterBillboard);
  LegacyParticle p = MakeParticle(Vector3(0, 0, -3), Vector3(0, 0, 0), 0.5f, 0.0f);
  p.energy = 0.75f;  // of 2: 5/8 of the life spent, frame 5 of one cycle
  setup.rects = rects.data();
  setup.rectCount = 8;
  setup.frameCount = 8;
  EmitterQuadVertex v[4];
  WriteEmitterQuads(setup, &p, 1, v);
  // Rectangle 5 is column 1 of the lower row, u 0.25 to 0.5 and v 0 to 0.5. The pairs follow the
  // corner order from the top left, so the first two take the upper v.
  const float want[4][2] = {{0.25f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.0f}, {0.25f, 0.0f}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(v[k].u, want[k][0]) << k;
    EXPECT_FLOAT_EQ(v[k].v, want[k][1]) << k;
  }
  // The same setup is used again without a table, and the age of the particle must then have no
  // effect.
  setup.rects = nullptr;
  setup.rectCount = 0;
  WriteEmitterQuads(setup, &p, 1, v);
  const float whole[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(v[k].u, whole[k][0]) << k;
    EXPECT_EQ(v[k].v, whole[k][1]) << k;
  }
}

// --- The depth sort ---

TEST(EmitterSort, IncreasingDepthWithEqualDepthsInTheirOrder) {
  const View view = MakeView();
  const Matrix4x4 T = ToMatrix(view);
  LegacyParticleArray particles{kLegacyAllocationLabel};
  // 2000 particles on 37 depth layers, sizes marking the original order.
  const uint32_t n = 2000;
  ASSERT_TRUE(particles.Reserve(n));
  particles.Resize(n);
  std::vector<std::pair<double, uint32_t>> reference;
  // A fixed seed makes each run sort the same list. The arithmetic is unsigned, so its overflow
  // wraps by definition.
  uint32_t state = 12345;
  for (uint32_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    // The lowest bits of such a generator repeat after short periods, so they are shifted out
    // before the remainder is taken. With 2000 particles on 37 layers there are about 54 equal
    // depths to a layer, enough to expose a sort that is not stable.
    const float layer = static_cast<float>((state >> 8) % 37);
    // The points of one layer are one point: their depths are equal.
    const Vector3 back(static_cast<float>(view.r[2][0]), static_cast<float>(view.r[2][1]),
                       static_cast<float>(view.r[2][2]));
    // `back` is a unit vector, the camera's z axis in the world, so the depth of back x layer is
    // the layer plus one constant for all particles. The size carries the original index, which a
    // float holds exactly in this range.
    particles[i] = MakeParticle(back * layer, Vector3(0, 0, 0), static_cast<float>(i), 0.0f);
    reference.push_back({layer, i});
  }
  SortParticlesByDepth(T, particles);
  // The standard stable sort on the layer alone serves as the reference, since it keeps equal
  // layers in their original order.
  std::stable_sort(reference.begin(), reference.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(particles[i].size, static_cast<float>(reference[i].second)) << i;
}

// A raw NaN depth would compare false both ways and break the ordering a sort depends on. Taken as
// 0 it has a definite place, between -2 and 2 here.
TEST(EmitterSort, NaNPositionsSortAsDepthZero) {
  LegacyParticleArray particles{kLegacyAllocationLabel};
  ASSERT_TRUE(particles.Reserve(3));
  particles.Resize(3);
  particles[0] = MakeParticle(Vector3(0, 0, 2), Vector3(0, 0, 0), 0.0f, 0.0f);
  particles[1] = MakeParticle(Vector3(0, 0, kNaN), Vector3(0, 0, 0), 1.0f, 0.0f);
  particles[2] = MakeParticle(Vector3(0, 0, -2), Vector3(0, 0, 0), 2.0f, 0.0f);
  SortParticlesByDepth(Matrix4x4::Identity(), particles);
  EXPECT_EQ(particles[0].size, 2.0f);
  EXPECT_EQ(particles[1].size, 1.0f);
  EXPECT_EQ(particles[2].size, 0.0f);
}

// --- The component ---

EmitterParticleRenderer* AttachRenderer(EmitterBase* emitter) {
  return particle_test::AttachNewComponent<EmitterParticleRenderer>(emitter->GetEntity());
}

TEST(EmitterRenderer, TileSettersStoreOneForValuesBelowOneAndRebuildTheTable) {
  auto* e = legacy_test::MakeEmitterEntity("Tiles", false);
  EmitterParticleRenderer* r = AttachRenderer(e);
  struct Row {
    int32_t columns, rows;
    int32_t storedColumns, storedRows;
    size_t rects;
  };
  for (const Row row : {Row{4, 2, 4, 2, 8}, Row{0, 2, 1, 2, 2}, Row{-3, -3, 1, 1, 0}, Row{3, 3, 3, 3, 9}}) {
    // Each setter rebuilds the table with the other count as it stands, so the size is checked
    // only after both calls. The row of -3 and -3 stores 1 and 1 and leaves no table.
    r->SetTileColumns(row.columns);
    r->SetTileRows(row.rows);
    EXPECT_EQ(r->uvAnimation.tileColumns, row.storedColumns);
    EXPECT_EQ(r->uvAnimation.tileRows, row.storedRows);
    EXPECT_EQ(r->GetUvRects().size(), row.rects);
  }
  r->SetAnimationCycles(-2.0f);
  EXPECT_EQ(r->uvAnimation.cycles, 0.0f);
  r->SetAnimationCycles(2.5f);
  EXPECT_EQ(r->uvAnimation.cycles, 2.5f);
  const UvRect mine[2] = {{0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f, 0.1f, 0.1f}};
  r->SetUvRects(mine, 2);
  ASSERT_EQ(r->GetUvRects().size(), 2u);
  EXPECT_EQ(r->GetUvRects()[1].u, 0.5f);
  // The array holds two entries, so the count has to be refused before anything is read from it.
  // 2^40 also becomes 0 when cut to 32 bits, and would then look like an empty table.
  r->SetUvRects(mine, int64_t{1} << 40);
  EXPECT_TRUE(r->GetUvRects().empty()) << "a table beyond the tile limit is refused";
  // The tile counts are still 3 x 3 from the last row above, hence nine rectangles.
  r->BuildUvRects();
  EXPECT_EQ(r->GetUvRects().size(), 9u) << "a build replaces a script table";
  legacy_test::DestroyEmitterEntity(e);
}

TEST(EmitterRenderer, AHostileSheetIsRefusedWithOneReport) {
  auto* e = legacy_test::MakeEmitterEntity("HugeSheet", false);
  EmitterParticleRenderer* r = AttachRenderer(e);
  particle_test::ReportCapture reports;
  // Each of the three calls asks for more than 4096 tiles, so each build is refused, yet the
  // report must appear once and not with each attempt. The capture starts before the first call,
  // so that none is missed.
  r->SetTileColumns(65536);
  r->SetTileRows(65536);
  r->SetTileColumns(65535);
  EXPECT_TRUE(r->GetUvRects().empty());
  EXPECT_EQ(reports.CountContaining("texture sheet of more than 4096 tiles"), 1u);
  legacy_test::DestroyEmitterEntity(e);
}

TEST(EmitterRenderer, TheConsistencyCheckRepairsSizeTilesAndCycles) {
  auto* e = legacy_test::MakeEmitterEntity("Check", false);
  EmitterParticleRenderer* r = AttachRenderer(e);
  r->maxParticleSize = kNaN;
  // Two kinds of bad tile count, zero and negative, are stored directly, past the setters that
  // would correct them. The check has to notice the state before the repair and accept it
  // afterwards.
  r->uvAnimation = EmitterUvAnimation{0, -5, -1.0f};
  EXPECT_FALSE(r->CheckConsistency());
  r->MakeConsistent();
  EXPECT_TRUE(r->CheckConsistency());
  EXPECT_EQ(r->maxParticleSize, 0.0f);
  EXPECT_EQ(r->uvAnimation.tileColumns, 1);
  EXPECT_EQ(r->uvAnimation.tileRows, 1);
  EXPECT_EQ(r->uvAnimation.cycles, 0.0f);
  // A valid value has to come through the repair unchanged.
  r->maxParticleSize = 0.3f;
  r->MakeConsistent();
  EXPECT_EQ(r->maxParticleSize, 0.3f);
  legacy_test::DestroyEmitterEntity(e);
}

TEST(EmitterRenderer, TheQueuedRefreshShowsItExactlyWhileItsEmitterHasParticles) {
  legacy_test::TestClock clock(0.05f);
  auto* e = legacy_test::MakeEmitterEntity("Refresh", false);
  // With emission off, the particles set by hand below are the only ones, so the test decides when
  // the emitter is empty.
  e->emitting = false;
  EmitterParticleRenderer* r = AttachRenderer(e);
  EXPECT_FALSE(r->IsShown()) << "a new renderer is not visible";
  e->Update(0.05f);
  EXPECT_TRUE(r->IsPendingSceneAdd()) << "each emitter step queues it";
  ProcessPendingSceneRenderers();
  // Being queued does not show the renderer. The refresh looks at the particle count, which is
  // still 0.
  EXPECT_FALSE(r->IsShown());
  ScriptParticle s{};
  s.size = 1.0f;
  // One second of energy outlasts the step of 0.05, so the particle is still there at the refresh.
  s.energy = s.startEnergy = 1.0f;
  e->SetParticles(&s, 1);
  e->Update(0.05f);
  ProcessPendingSceneRenderers();
  EXPECT_TRUE(r->IsShown());
  e->ClearParticles();
  e->Update(0.05f);
  ProcessPendingSceneRenderers();
  EXPECT_FALSE(r->IsShown()) << "an empty emitter is invisible after the next refresh";
  legacy_test::DestroyEmitterEntity(e);
}

TEST(EmitterRenderer, BoundsArePaddedByTheRenderSizeAndFollowTheEmittersSpace) {
  auto* e = legacy_test::MakeEmitterEntity("Bounds", false);
  EmitterParticleRenderer* r = AttachRenderer(e);
  TransformComponent* t = legacy_test::TransformOf(e);
  t->SetLocalPosition(Vector3(10, 0, 0));
  ScriptParticle s[2] = {};
  // The two particles span the box from (0, 0, -3) to (1, 0, 0) in their own space. Only the first
  // one moves, so only its tail can enlarge the box.
  s[0].position[0] = 1;
  s[0].velocity[1] = 2;  // up at 2 units a second
  s[0].size = 0.5f;
  s[1].position[2] = -3;
  s[1].size = 0.5f;
  for (ScriptParticle& q : s) q.energy = q.startEnergy = 1.0f;
  struct Row {
    bool worldSpace;
    int32_t mode;
    Vector3 min, max;  // the particle box before padding, particle space
  };
  r->lengthScale = 2.0f;
  r->velocityScale = 0.5f;
  // The tail of the first: p - v x (1/2 x 2 x 0.5 + 0.5) = (1, 0, 0) - (0, 2, 0) = (1, -2, 0).
  for (const Row row : {Row{true, kEmitterBillboard, Vector3(0, 0, -3), Vector3(1, 0, 0)},
                        Row{true, kEmitterStretchedTail, Vector3(0, -2, -3), Vector3(1, 0, 0)},
                        Row{false, kEmitterStretched, Vector3(0, 0, -3), Vector3(1, 0, 0)}}) {
    e->useWorldSpace = row.worldSpace;
    // The setting is held both in the component and in its info block, and the test writes both to
    // keep them in step.
    e->info.useWorldSpace = row.worldSpace ? 1 : 0;
    // The render size 0.4 differs from the particles' size of 0.5, so padding by the wrong one
    // would show.
    e->info.maxRenderSize = 0.4f;
    e->SetParticles(s, 2);
    r->renderMode = row.mode;
    // Marked before each update, because the entity itself has not moved between the rows.
    r->MarkTransformDirty();
    r->UpdateBounds();
    const Vector3 pad(0.4f * kEmitterBoundsPadding, 0.4f * kEmitterBoundsPadding, 0.4f * kEmitterBoundsPadding);
    const Vector3 center = (row.min + row.max) * 0.5f;
    const Vector3 extent = (row.max - row.min) * 0.5f + pad;
    // The box in the particles' own space is the world box for a world-space emitter and the local
    // box otherwise. The other one is derived from it through the entity's position.
    const CenterExtentBox& own = row.worldSpace ? r->GetNode().worldBounds : r->GetNode().localBounds;
    const CenterExtentBox& other = row.worldSpace ? r->GetNode().localBounds : r->GetNode().worldBounds;
    // The entity sits at x = 10 without turn or scale, so the two boxes differ by that shift alone
    // and have equal extents. For the tail row the world centre is (0.5, -1, -1.5) and the local
    // one (-9.5, -1, -1.5).
    const Vector3 shift = row.worldSpace ? Vector3(-10, 0, 0) : Vector3(10, 0, 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR((&own.center.x)[i], (&center.x)[i], 1e-5) << row.mode << " " << i;
      EXPECT_NEAR((&own.extent.x)[i], (&extent.x)[i], 1e-5) << row.mode << " " << i;
      EXPECT_NEAR((&other.center.x)[i], (&center.x)[i] + (&shift.x)[i], 1e-5) << row.mode << " " << i;
      EXPECT_NEAR((&other.extent.x)[i], (&extent.x)[i], 1e-5) << row.mode << " " << i;
    }
  }
  legacy_test::DestroyEmitterEntity(e);
}

TEST(EmitterRenderer, RegistersAsClass26UnderTheRendererBase) {
  // The object model has to be set up before a class can be looked up by its number.
  particle_test::EnsureParticleObjectModel();
  const ClassInfo* info = FindClassInfo(26);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->parent, nullptr);
  EXPECT_EQ(info->parent->classId, 25);
  EXPECT_STREQ(info->name.CStr(), "EmitterParticleRenderer");
  EXPECT_FALSE(info->isAbstract != 0);
}

}  // namespace
}  // namespace orrery::emitter_renderer_tests

namespace orrery::emitter_renderer_tests {
namespace {

TEST(EmitterRendererStored, TheLayoutIsTheRendererBaseThenItsFieldsAndTheSheetNode) {
  auto* e = legacy_test::MakeEmitterEntity("Layout", false);
  EmitterParticleRenderer* r = AttachRenderer(e);
  FieldLayoutNode root;
  BuildObjectFieldLayout(*r, root, 0);
  EXPECT_EQ(root.version, kEmitterRendererVersion);
  struct Row {
    const char* name;
    uint32_t meta;
  };
  const Row rows[] = {{kEmitterCameraVelocityScaleField, 0}, {kEmitterRenderModeField, 0x800},
                      {kEmitterLengthScaleField, 0x800},     {kEmitterVelocityScaleField, 0},
                      {kEmitterMaxParticleSizeField, 0},     {kEmitterUvAnimationField, 0}};
  const size_t n = root.ChildCount();
  // n is unsigned, so n - 6 would wrap around to a huge index if there were fewer children. This
  // must stay an ASSERT.
  ASSERT_GE(n, 6u);
  for (size_t i = 0; i < 6; ++i) {
    // Counting from the end skips the fields of the renderer base, however many there are, and
    // still fixes the order of the renderer's own six.
    const FieldLayoutNode& child = root.Child(n - 6 + i);
    EXPECT_STREQ(child.fieldName.CStr(), rows[i].name) << i;
    // Only the two flag bits in 0x801 are compared, so other flags on a field do not affect the
    // test.
    EXPECT_EQ(child.metaFlags & 0x801u, rows[i].meta) << rows[i].name;
  }
  const FieldLayoutNode& sheet = root.Child(n - 1);
  EXPECT_STREQ(sheet.typeName.CStr(), kEmitterUvAnimationTypeName);
  ASSERT_EQ(sheet.ChildCount(), 3u);
  const char* sheetNames[] = {kEmitterTileColumnsField, kEmitterTileRowsField, kEmitterCyclesField};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(sheet.Child(i).fieldName.CStr(), sheetNames[i]);
    EXPECT_EQ(sheet.Child(i).metaFlags & 0x801u, 0x800u) << sheetNames[i];
  }
  legacy_test::DestroyEmitterEntity(e);
}

TEST(EmitterRendererStored, ValuesSurviveTheBinaryPassAndDamagedOnesAreRepaired) {
  auto* e = legacy_test::MakeEmitterEntity("Pass", false);
  EmitterParticleRenderer* a = AttachRenderer(e);
  // A second renderer on the same entity receives what the first one wrote, so a value that is not
  // stored would show as the receiver's own.
  EmitterParticleRenderer* b = AttachRenderer(e);
  a->renderMode = kEmitterStretchedTail;
  a->lengthScale = 3.5f;
  a->velocityScale = 0.75f;
  a->maxParticleSize = 0.4f;
  a->cameraVelocityScale = 0.5f;
  a->uvAnimation = EmitterUvAnimation{4, 2, 2.0f};
  particle_test::ReadRecord<BinaryObjectReader>(particle_test::WriteRecord(*a), *b);
  EXPECT_EQ(b->renderMode, kEmitterStretchedTail);
  EXPECT_EQ(b->lengthScale, 3.5f);
  EXPECT_EQ(b->velocityScale, 0.75f);
  EXPECT_EQ(b->maxParticleSize, 0.4f);
  EXPECT_EQ(b->cameraVelocityScale, 0.5f);
  EXPECT_EQ(b->uvAnimation.tileColumns, 4);
  EXPECT_EQ(b->uvAnimation.tileRows, 2);
  EXPECT_EQ(b->uvAnimation.cycles, 2.0f);
  // Reading fills in the fields only. The 4 x 2 table appears with the step that follows a load.
  b->AfterLoad(0);
  EXPECT_EQ(b->GetUvRects().size(), 8u) << "the table is built after load";
  // b holds valid values from the first pass, so the repaired ones checked below can only come
  // from the second read. The repair is part of the read: AfterLoad is not called again.
  a->maxParticleSize = -1.0f;
  a->uvAnimation = EmitterUvAnimation{-2, 0, kNaN};
  particle_test::ReadRecord<BinaryObjectReader>(particle_test::WriteRecord(*a), *b);
  EXPECT_EQ(b->maxParticleSize, 0.0f);
  EXPECT_EQ(b->uvAnimation.tileColumns, 1);
  EXPECT_EQ(b->uvAnimation.tileRows, 1);
  EXPECT_EQ(b->uvAnimation.cycles, 0.0f);
  legacy_test::DestroyEmitterEntity(e);
}

}  // namespace
}  // namespace orrery::emitter_renderer_tests

namespace orrery::emitter_renderer_tests {
namespace {

// The first stored format: the sheet kept only its column count, under
// another name.
struct FirstFormatRenderer {
  // The record goes out under the renderer's own type name, so the named reader takes it for an
  // older state of the same class.
  static constexpr const char* kStoredTypeName = "EmitterParticleRenderer";
  int32_t mode = kEmitterStretched;
  float length = 4.0f;
  int32_t columns = 6;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    // The version is set before the fields. It marks the record as the first format, in which the
    // column count stands directly among the renderer's fields and no sheet node exists.
    transfer.SetVersion(1);
    transfer.Transfer(mode, kEmitterRenderModeField, 0x800);
    transfer.Transfer(length, kEmitterLengthScaleField, 0x800);
    transfer.Transfer(columns, kEmitterOldTileColumnsField, 0x800);
  }
};

TEST(EmitterRendererStored, TheNamedReaderReadsTheSheetNodeNowAndTheColumnCountFromTheFirstFormat) {
  auto* e = legacy_test::MakeEmitterEntity("Named", false);
  EmitterParticleRenderer* a = AttachRenderer(e);
  EmitterParticleRenderer* b = AttachRenderer(e);
  a->uvAnimation = EmitterUvAnimation{3, 5, 1.5f};
  a->renderMode = kEmitterVerticalBillboard;
  // The named reader finds fields by name, so it also covers the sheet node with its three values
  // nested inside the record.
  particle_test::ReadNamedRecord(*a, "EmitterParticleRenderer", particle_test::WriteRecord(*a), *b);
  EXPECT_EQ(b->renderMode, kEmitterVerticalBillboard);
  EXPECT_EQ(b->uvAnimation.tileColumns, 3);
  EXPECT_EQ(b->uvAnimation.tileRows, 5);
  EXPECT_EQ(b->uvAnimation.cycles, 1.5f);
  FirstFormatRenderer old;
  EmitterParticleRenderer* c = AttachRenderer(e);
  particle_test::ReadNamedRecord(old, FirstFormatRenderer::kStoredTypeName, particle_test::WriteRecord(old), *c);
  EXPECT_EQ(c->renderMode, kEmitterStretched);
  EXPECT_EQ(c->lengthScale, 4.0f);
  EXPECT_EQ(c->uvAnimation.tileColumns, 6) << "the one stored integer is the column count";
  // The first format has no row count, so a single row is the only value that keeps the old
  // sheet's meaning.
  EXPECT_EQ(c->uvAnimation.tileRows, 1);
  legacy_test::DestroyEmitterEntity(e);
}

}  // namespace
}  // namespace orrery::emitter_renderer_tests


namespace orrery::emitter_renderer_tests {
namespace {

TEST(EmitterRendererSetup, ALocalEmitterOnAScaledTurnedEntityDrawsUnscaledInItsPose) {
  auto* e = legacy_test::MakeEmitterEntity("Local", false);
  // A local emitter keeps its particles in the entity's space, so the setup's matrix has to carry
  // the entity's position and turn as well as the view.
  e->useWorldSpace = false;
  e->info.useWorldSpace = 0;
  EmitterParticleRenderer* r = AttachRenderer(e);
  r->renderMode = kEmitterVerticalBillboard;
  TransformComponent* t = legacy_test::TransformOf(e);
  t->SetLocalPosition(Vector3(2.0f, 0.0f, -10.0f));
  // A scale other than 1 is needed to tell the two results apart, as the distance of the particle
  // from the entity would be three times as long with it.
  t->SetLocalScale(Vector3(3.0f, 3.0f, 3.0f));
  t->SetLocalRotation(AxisAngleToQuaternion(Vector3(0, 1, 0), 1.5707963267948966f));  // local x is world -z
  auto* cameraEntity = ProduceObjectOfClass<EntityObject>();
  particle_test::AttachNewComponent<TransformComponent>(cameraEntity);
  auto* camera = particle_test::AttachNewComponent<CameraComponent>(cameraEntity);
  ScriptParticle s{};
  s.position[0] = 1.0f;  // one unit along the entity's own x
  s.size = 0.5f;
  s.energy = s.startEnergy = 1.0f;
  e->SetParticles(&s, 1);
  EmitterQuadSetup setup;
  // With an identity view the matrix in the setup is the entity's pose alone, and the numbers
  // below can be read as world positions.
  const Matrix4x4 view = Matrix4x4::Identity();
  ASSERT_TRUE(r->MakeQuadSetup(*e, *camera, view.m, setup));
  // Unscaled: (2, 0, -10) + 1 x world -z = (2, 0, -11); scaled it would be -13.
  const Vector3 q = setup.toCamera.MultiplyPoint3(e->particles[0].position);
  EXPECT_NEAR(q.x, 2.0f, 1e-5);
  EXPECT_NEAR(q.y, 0.0f, 1e-5);
  EXPECT_NEAR(q.z, -11.0f, 1e-5);
  // The camera looks along world +z: in the entity's turned frame that is
  // local -x, and right = (0, 1, 0) x (-1, 0, 0) = (0, 0, 1).
  EXPECT_NEAR(setup.right.x, 0.0f, 1e-5);
  EXPECT_NEAR(setup.right.y, 0.0f, 1e-5);
  EXPECT_NEAR(setup.right.z, 1.0f, 1e-5);
  // The components are collected before any is destroyed, since destroying one may change the list
  // being indexed. The entity goes last, after its parts.
  std::vector<ComponentBase*> parts;
  for (int32_t i = 0; i < cameraEntity->GetComponentCount(); ++i) parts.push_back(cameraEntity->GetComponentAt(i));
  for (ComponentBase* c : parts) DestroyObjectAndFree(c);
  DestroyObjectAndFree(cameraEntity);
  legacy_test::DestroyEmitterEntity(e);
}

}  // namespace
}  // namespace orrery::emitter_renderer_tests
