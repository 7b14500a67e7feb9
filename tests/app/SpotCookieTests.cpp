// Spot lights shape their pools with a cookie. The level of
// tests/app/data/cookie-scene-level.json stores a default light cookie in
// the shape of an arrow (a triangle, wide at one end and pointed at the
// other, clear around it) and two spot lights shining straight down on a
// white lit floor seen from above: the left one has no cookie of its own
// and takes the level's, the right one has a round cookie of its own. The
// window is twice as wide as high; the camera sees 27.7 units across and
// 13.9 up and down, the pools are 5.8 units wide.
#include <gtest/gtest.h>

#include <string>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"

namespace orrery {
namespace {

using test::Picture;

constexpr float kAcross = 2.0f * 13.856f;
constexpr float kUpDown = 2.0f * 6.928f;

// The floor's brightness at world (x, z) (screen up is +z).
int Brightness(const Picture& picture, float x, float z) {
  const uint8_t* pixel = picture.At(0.5f + x / kAcross, 0.5f - z / kUpDown);
  return (pixel[0] + pixel[1] + pixel[2]) / 3;
}

// Four probes around the pool at (x, 0), 1.16 units (a fifth of the
// pool's width) off its axis in x and z: left above, left below, right
// above, right below.
struct Quarters {
  int q[4];
  std::string Text() const {
    return std::to_string(q[0]) + ", " + std::to_string(q[1]) + ", " + std::to_string(q[2]) + ", " +
           std::to_string(q[3]);
  }
};

Quarters PoolQuarters(const Picture& picture, float x) {
  constexpr float d = 1.16f;
  return {{Brightness(picture, x - d, d), Brightness(picture, x - d, -d), Brightness(picture, x + d, d),
           Brightness(picture, x + d, -d)}};
}

TEST(SpotCookie, ASpotWithoutACookieTakesTheLevelsAndItsOwnCookieWins) {
  test::PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, ORRERY_TEST_COOKIE_SCENE);
  Picture picture;
  std::string log;
  ASSERT_TRUE(test::CaptureScene(copy, "cookie", picture, log)) << log;
  EXPECT_FALSE(test::Contains(log, "Shader '")) << log;

  // The level's cookie: the arrow's wide end lights both probes on one
  // side; its narrow end leaves both on the other side dark.
  const Quarters level = PoolQuarters(picture, -5.0f);
  const bool leftLit = level.q[0] > level.q[2];
  const int lit[2] = {leftLit ? level.q[0] : level.q[2], leftLit ? level.q[1] : level.q[3]};
  const int dark[2] = {leftLit ? level.q[2] : level.q[0], leftLit ? level.q[3] : level.q[1]};
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(lit[i], 80) << level.Text();
    EXPECT_LE(dark[i], 10) << level.Text();
  }
  EXPECT_GE(Brightness(picture, -5.0f, 0.0f), 80) << "the arrow's middle";

  // The light's own round cookie: all four probes lit alike.
  const Quarters own = PoolQuarters(picture, 5.0f);
  for (int value : own.q) {
    EXPECT_GE(value, 80) << own.Text();
    EXPECT_NEAR(value, own.q[0], 12) << own.Text();
  }
  // Outside both pools (both cookies are clear at their edges): dark.
  for (float x : {-9.0f, 0.0f, 9.0f}) EXPECT_LE(Brightness(picture, x, 0.0f), 10) << x;
  EXPECT_LE(Brightness(picture, 5.0f, 4.0f), 10);
}

}  // namespace
}  // namespace orrery
