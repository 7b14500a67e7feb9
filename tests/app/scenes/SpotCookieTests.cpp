// Spot lights shape their pools with a cookie. The level of
// tests/app/data/cookie-scene-level.json stores a default light cookie in
// the shape of an arrow (a triangle, wide at one end and pointed at the
// other, clear around it) and two spot lights shining straight down on a
// white lit floor seen from above: the left one has no cookie of its own
// and takes the level's, the right one has a round cookie of its own. The
// window is twice as wide as high; the camera sees 27.7 units across and
// 13.9 up and down, the pools are 5.8 units wide.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"

namespace orrery::spot_cookie_tests {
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

// The same two spots with no cookie anywhere: neither the level nor the
// lights name one, so both shine through the player's built-in spot
// cookie. Its picture is clear at its border and is sampled clamped, so
// beyond each cone (with a margin for the cookie's soft edge) the floor
// stays as dark as the unlit black ambient leaves it: no repeated pools
// appear around the real ones.
TEST(SpotCookie, ASpotWithoutAnyCookieLightsNothingOutsideItsCone) {
  test::PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, ORRERY_TEST_COOKIE_SCENE);
  nlohmann::ordered_json level =
      nlohmann::ordered_json::parse(std::ifstream(std::string(ORRERY_TEST_LIGHT_COOKIE_DATA) + "/cookie-scene-level.json"));
  int32_t cookiesDropped = 0;
  for (auto& object : level["objects"]) {
    auto& fields = object["fields"];
    if (!fields.is_object()) continue;
    for (const char* name : {"defaultLightCookie", "cookie"}) {
      if (fields.contains(name) && !fields[name].is_null()) {
        fields[name] = nullptr;
        ++cookiesDropped;
      }
    }
  }
  ASSERT_EQ(cookiesDropped, 2);
  ASSERT_TRUE(test::WriteBuiltFile(level, copy.DataFolder() + "/content0"));
  Picture picture;
  std::string log;
  ASSERT_TRUE(test::CaptureScene(copy, "plain-spots", picture, log)) << log;

  // The pools are 5.8 units wide; the built-in cookie fades out by 1.15 of
  // the cone's radius.
  constexpr float kPoolRadius = 2.9f;
  constexpr float kBeyond = 1.25f * kPoolRadius;
  for (float x : {-5.0f, 5.0f}) EXPECT_GE(Brightness(picture, x, 0.0f), 80) << "the pool at " << x;
  int32_t lit = 0;
  std::string first;
  for (float z = -6.5f; z <= 6.5f; z += 0.25f) {
    for (float x = -13.5f; x <= 13.5f; x += 0.25f) {
      const float left = std::hypot(x + 5.0f, z), right = std::hypot(x - 5.0f, z);
      if (left < kBeyond || right < kBeyond) continue;
      const int value = Brightness(picture, x, z);
      if (value <= 10) continue;
      if (lit++ < 5) first += " (" + std::to_string(x) + ", " + std::to_string(z) + "): " + std::to_string(value);
    }
  }
  EXPECT_EQ(lit, 0) << "lit beyond the cones:" << first;
}

}  // namespace
}  // namespace orrery::spot_cookie_tests
