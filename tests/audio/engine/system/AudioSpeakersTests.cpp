#include "audio/engine/system/AudioSpeakers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace orrery::audio_speakers_tests {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The clockwise angle (seen from above, x right and z front) from the
// direction 45 degrees left of the front, in [0, 2 pi): the order the
// pseudo-angle must follow, computed with an arc tangent.
double ClockwiseFromFrontLeft(double x, double z) {
  double a = std::atan2(x, z) + kPi / 4.0;
  while (a < 0.0) a += 2.0 * kPi;
  while (a >= 2.0 * kPi) a -= 2.0 * kPi;
  return a;
}

TEST(SpeakerPseudoAngle, RisesSteadilyOnceAroundTheListener) {
  float last = -1.0f;
  for (int step = 0; step < 720; ++step) {
    const double a = step * (2.0 * kPi / 720.0) - kPi / 4.0;  // starting at front left
    const float x = static_cast<float>(std::sin(a)), z = static_cast<float>(std::cos(a));
    const float p = SpeakerPseudoAngle(x, z);
    EXPECT_GT(p, last) << "step " << step;
    EXPECT_GE(p, 1.0f);
    EXPECT_LT(p, 9.0f);
    // The length of the vector does not matter.
    EXPECT_NEAR(SpeakerPseudoAngle(x * 37.5f, z * 37.5f), p, 1e-5f);
    last = p;
  }
}

struct Landmark {
  const char* name;
  float x, z;
  float pseudoAngle;
};

void PrintTo(const Landmark& l, std::ostream* os) { *os << l.name; }

class SpeakerPseudoAngleAt : public ::testing::TestWithParam<Landmark> {};

TEST_P(SpeakerPseudoAngleAt, Landmarks) {
  EXPECT_FLOAT_EQ(SpeakerPseudoAngle(GetParam().x, GetParam().z), GetParam().pseudoAngle);
}

INSTANTIATE_TEST_SUITE_P(
    Directions, SpeakerPseudoAngleAt,
    ::testing::Values(Landmark{"Origin", 0, 0, 0}, Landmark{"FrontLeft", -1, 1, 1}, Landmark{"Front", 0, 1, 2},
                    Landmark{"FrontRight", 1, 1, 3}, Landmark{"Right", 1, 0, 4}, Landmark{"BackRight", 1, -1, 5},
                    Landmark{"Back", 0, -1, 6}, Landmark{"BackLeft", -1, -1, 7}, Landmark{"Left", -1, 0, 8},
                    Landmark{"HalfwayFrontToFrontRight", 0.5f, 1, 2.5f},
                    Landmark{"HalfwayLeftToFrontLeft", -1, 0.5f, 8.5f}),
    [](const ::testing::TestParamInfo<Landmark>& info) { return std::string(info.param.name); });

TEST(AudioSpeakerLayout, StartsWithTheEightSpeakersAroundTheListener) {
  AudioSpeakerLayout layout;
  const float expected[8][2] = {{-1, 1}, {1, 1}, {0, 1}, {0, 0}, {-1, -1}, {1, -1}, {-1, 0}, {1, 0}};
  for (int s = 0; s < 8; ++s) {
    const AudioSpeaker& speaker = layout.Speaker(s);
    EXPECT_EQ(speaker.index, s);
    EXPECT_EQ(speaker.x, expected[s][0]);
    EXPECT_EQ(speaker.y, 0.0f);
    EXPECT_EQ(speaker.z, expected[s][1]);
    EXPECT_TRUE(speaker.active);
    EXPECT_EQ(speaker.pseudoAngle, SpeakerPseudoAngle(expected[s][0], expected[s][1]));
  }
}

TEST(AudioSpeakerLayout, StoreRefusesSpeakersOutsideTheEightAndPlacesNotOnThePlane) {
  AudioSpeakerLayout layout;
  EXPECT_EQ(layout.Store(8, 0, 1, true), kAudioInvalidArgument);
  EXPECT_EQ(layout.Store(-1, 0, 1, true), kAudioInvalidArgument);
  EXPECT_EQ(layout.Store(2, std::nanf(""), 1, true), kAudioInvalidArgument);
  EXPECT_EQ(layout.Store(2, 0, INFINITY, true), kAudioInvalidArgument);
  EXPECT_EQ(layout.Speaker(2).x, 0.0f);
  EXPECT_EQ(layout.Speaker(2).z, 1.0f);
  EXPECT_EQ(layout.Store(7, 3, -4, false), kAudioOk);
  EXPECT_EQ(layout.Speaker(7).x, 3.0f);
  EXPECT_EQ(layout.Speaker(7).z, -4.0f);
  EXPECT_FALSE(layout.Speaker(7).active);
}

struct ModeCase {
  const char* name;
  int32_t mode;
  int32_t channels;
  std::vector<int32_t> order;  // the speakers in the order list, in order
};

void PrintTo(const ModeCase& m, std::ostream* os) { *os << m.name; }

class SpeakerOrder : public ::testing::TestWithParam<ModeCase> {};

// Every mode lists its speakers (never the low-frequency one, nor the centre
// in quad) clockwise from front left, the order an arc tangent gives.
TEST_P(SpeakerOrder, ListsTheModesSpeakersClockwise) {
  const ModeCase& m = GetParam();
  AudioSpeakerLayout layout;
  int32_t channels = -1;
  ASSERT_TRUE(layout.PlaceForMode(m.mode, &channels));
  EXPECT_EQ(channels, m.channels);
  layout.Reorder(m.mode, channels);
  ASSERT_EQ(layout.OrderCount(), static_cast<int32_t>(m.order.size()));
  std::vector<int32_t> listed;
  for (int32_t k = 0; k < layout.OrderCount(); ++k) listed.push_back(layout.OrderAt(k));
  EXPECT_EQ(listed, m.order);
  EXPECT_EQ(layout.OrderAt(layout.OrderCount()), -1);
  EXPECT_EQ(layout.OrderAt(-1), -1);

  std::vector<int32_t> byArcTangent = m.order;
  std::sort(byArcTangent.begin(), byArcTangent.end(), [&](int32_t a, int32_t b) {
    return ClockwiseFromFrontLeft(layout.Speaker(a).x, layout.Speaker(a).z) <
           ClockwiseFromFrontLeft(layout.Speaker(b).x, layout.Speaker(b).z);
  });
  EXPECT_EQ(listed, byArcTangent);
  for (int32_t s : listed) {
    const AudioSpeaker& speaker = layout.Speaker(s);
    EXPECT_TRUE(speaker.active);
    const double length = std::hypot(speaker.x, speaker.z);
    EXPECT_NEAR(speaker.direction[0], speaker.x / length, 1e-6);
    EXPECT_EQ(speaker.direction[1], 0.0f);
    EXPECT_NEAR(speaker.direction[2], speaker.z / length, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, SpeakerOrder,
    ::testing::Values(ModeCase{"Single", 1, 1, {0}}, ModeCase{"Stereo", 2, 2, {1, 0}},
                    ModeCase{"Quad", 3, 4, {0, 1, 5, 4}}, ModeCase{"FiveSpeakers", 4, 5, {0, 2, 1, 5, 4}},
                    ModeCase{"SixSpeakers", 5, 6, {0, 2, 1, 5, 4}},
                    ModeCase{"EightSpeakers", 6, 8, {0, 2, 1, 7, 5, 4, 6}}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(AudioSpeakerLayout, UnknownModesPlaceNothing) {
  for (int32_t mode : {-1, 7, 8, 9, 1000}) {
    AudioSpeakerLayout layout;
    int32_t channels = 3;
    EXPECT_FALSE(layout.PlaceForMode(mode, &channels)) << mode;
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(layout.Speaker(0).z, 1.0f);
  }
}

TEST(AudioSpeakerLayout, InactiveSpeakersAndSpeakersBeyondTheChannelsAreLeftOut) {
  AudioSpeakerLayout layout;
  int32_t channels = 0;
  ASSERT_TRUE(layout.PlaceForMode(5, &channels));
  ASSERT_EQ(layout.Store(2, 0, 1, false), kAudioOk);
  layout.Reorder(5, channels);
  ASSERT_EQ(layout.OrderCount(), 4);
  EXPECT_EQ(layout.OrderAt(1), 1);
  // A raw count above the eight records is held to them.
  layout.Reorder(1, 16);
  EXPECT_EQ(layout.OrderCount(), 6);
  // Mode 0 keeps the list as it was.
  layout.Reorder(0, 2);
  EXPECT_EQ(layout.OrderCount(), 6);
}

// Both speakers of a stereo pair moved to the front leave the back as a gap
// wider than half a turn: their directions are turned to face apart, along
// the line between them, while their positions stay.
TEST(AudioSpeakerLayout, SpeakersAllInFrontAreSpreadApart) {
  AudioSpeakerLayout layout;
  int32_t channels = 0;
  ASSERT_TRUE(layout.PlaceForMode(2, &channels));
  ASSERT_EQ(layout.Store(0, -0.5f, 0.8660254f, true), kAudioOk);
  ASSERT_EQ(layout.Store(1, 0.5f, 0.8660254f, true), kAudioOk);
  layout.Reorder(2, channels);
  ASSERT_EQ(layout.OrderCount(), 2);
  EXPECT_EQ(layout.OrderAt(0), 0);
  EXPECT_EQ(layout.OrderAt(1), 1);
  const AudioSpeaker& left = layout.Speaker(0);
  const AudioSpeaker& right = layout.Speaker(1);
  // The right speaker comes first in the wide pair (right to left across the back).
  EXPECT_NEAR(right.direction[0], 1.0f, 1e-6f);
  EXPECT_NEAR(right.direction[2], 0.0f, 1e-6f);
  EXPECT_NEAR(left.direction[0], -1.0f, 1e-6f);
  EXPECT_NEAR(left.direction[2], 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(right.pseudoAngle, 4.0f);
  EXPECT_FLOAT_EQ(left.pseudoAngle, 8.0f);
  EXPECT_EQ(left.x, -0.5f);
  EXPECT_EQ(right.z, 0.8660254f);
  // Opposite now: neither pair is flagged.
  EXPECT_FALSE(left.pairFlag);
  EXPECT_FALSE(right.pairFlag);
}

TEST(AudioSpeakerLayout, SpeakersAroundTheListenerKeepTheirDirections) {
  AudioSpeakerLayout layout;
  int32_t channels = 0;
  ASSERT_TRUE(layout.PlaceForMode(6, &channels));
  layout.Reorder(6, channels);
  for (int32_t k = 0; k < layout.OrderCount(); ++k) {
    const AudioSpeaker& s = layout.Speaker(layout.OrderAt(k));
    const double length = std::hypot(s.x, s.z);
    EXPECT_NEAR(s.direction[0], s.x / length, 1e-6) << s.index;
    EXPECT_NEAR(s.direction[2], s.z / length, 1e-6) << s.index;
  }
}

// The pair data of every neighbouring pair in the list (the last with the
// first), checked against the angle between the two directions and their
// cross product, both worked out here.
TEST_P(SpeakerOrder, PairsAreFlaggedUnlessOppositeAndSignedByTheirTurn) {
  const ModeCase& m = GetParam();
  AudioSpeakerLayout layout;
  int32_t channels = 0;
  ASSERT_TRUE(layout.PlaceForMode(m.mode, &channels));
  layout.Reorder(m.mode, channels);
  const int32_t n = layout.OrderCount();
  for (int32_t k = 0; k < n; ++k) {
    const AudioSpeaker& first = layout.Speaker(layout.OrderAt(k));
    const AudioSpeaker& second = layout.Speaker(layout.OrderAt((k + 1) % n));
    SCOPED_TRACE("speaker " + std::to_string(first.index));
    if (first.index == second.index) {
      EXPECT_FALSE(first.pairFlag);
      continue;
    }
    const double a = ClockwiseFromFrontLeft(first.direction[0], first.direction[2]);
    const double b = ClockwiseFromFrontLeft(second.direction[0], second.direction[2]);
    double turn = b - a;
    if (turn < 0) turn += 2.0 * kPi;
    const bool opposite = std::fabs(turn - kPi) < 1e-3;
    EXPECT_EQ(first.pairFlag, !opposite);
    if (opposite) continue;
    const double cross = static_cast<double>(first.direction[0]) * second.direction[2] -
                         static_cast<double>(first.direction[2]) * second.direction[0];
    EXPECT_EQ(first.pairSign, cross > 0 ? 1.0f : -1.0f);
  }
}

}  // namespace
}  // namespace orrery::audio_speakers_tests
