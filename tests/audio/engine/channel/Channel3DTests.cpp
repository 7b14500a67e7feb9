// 3D channels heard in the mix: a source of constant amplitude placed at
// distances and angles around the listener comes out at the amplitude the
// distance law, the cone and the pan across the listener's ears give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "PlaybackHarness.h"

namespace orrery::channel3_d_tests {
namespace {

using testing::Constant;
using testing::PlaybackSystem;
using testing::Wave16;

constexpr float kLevel = 0.5f;  // 16384 / 32768

// One placement of the source and the law it is heard under. The law is a mode flag that is
// combined with the 3D mode, and 0 adds none, which the cases expect to mean the inverse law. The
// volume function works the distance gain out separately from the engine, with the case's minimum,
// maximum and scale written into it, so those must change together.
struct DistanceCase {
  const char* name;
  uint32_t law;
  float rolloffScale;
  float minimum;
  float maximum;
  float x;
  float z;
  double (*volume)(double d);
};

// Minimum 1, maximum 100: distance 4 gives 1/4, and 300 is held at 100 and gives 0.01, not
// silence.
double Inverse(double d) { return d <= 1.0 ? 1.0 : 1.0 / (1.0 + (std::min(d, 100.0) - 1.0)); }
// The scale multiplies only the distance past the minimum: at 5 the gain is 1 / (1 + 2 x 4) = 1/9.
double InverseScaled(double d) { return d <= 1.0 ? 1.0 : 1.0 / (1.0 + 2.0 * (std::min(d, 100.0) - 1.0)); }
// Falls from 1 at distance 1 to 0 at 11: 6 gives 0.5, and 20 is held at 11 and gives 0.
double Linear(double d) { return d <= 1.0 ? 1.0 : (11.0 - std::min(d, 11.0)) / 10.0; }
double LinearSquared(double d) { return Linear(d) * Linear(d); }
// Straight lines between the curve's points: 5 gives 0.75, 15 gives 0.25, and from the last point
// on the gain stays 0.
double Custom(double d) {
  // points (0, 1), (10, 0.5), (20, 0)
  if (d >= 20.0) return 0.0;
  if (d < 10.0) return 1.0 - 0.05 * d;
  return 0.5 - 0.05 * (d - 10.0);
}

// Each test gets a fresh system and a check that the engine pool ends at the byte count it had
// before. The system has to be released before the comparison, or its own memory would count as a
// leak.
class Distance3D : public ::testing::TestWithParam<DistanceCase> {
 protected:
  void SetUp() override { poolBefore_ = GetEnginePool().GetCurrentBytes(); }
  void TearDown() override {
    system_.Release();
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  PlaybackSystem system_;
  uint64_t poolBefore_ = 0;
};

// The pan keeps the power constant: the squares of the two ear gains add up to 1. For the source
// at (-3, 4) the distance is 5, the volume 0.2 and across -0.6, so left is 0.5 x 0.2 x sqrt(0.8) =
// 0.089 and right is 0.5 x 0.2 x sqrt(0.2) = 0.045.
TEST_P(Distance3D, TheMixCarriesTheLawTimesThePanGains) {
  const DistanceCase& c = GetParam();
  system_.Init();
  ASSERT_EQ(AudioSystemSet3DSettings(system_.get(), 1.0f, 1.0f, c.rolloffScale), kAudioOk);
  AudioSound* sound = system_.SoundFromBytes(Wave16(Constant(96000, 16384), 1), kMode3D | c.law);
  ASSERT_NE(sound, nullptr);
  ASSERT_EQ(sound->Set3DMinMaxDistance(c.minimum, c.maximum), kAudioOk);
  const AudioRolloffPoint points[3] = {{0.0f, 1.0f, 0.0f}, {10.0f, 0.5f, 0.0f}, {20.0f, 0.0f, 0.0f}};
  // The curve is set in every case, also under the other laws. At distance 4 it would give 0.8
  // where the inverse law gives 0.25, so those cases also show that it counts only with the custom
  // mode flag.
  ASSERT_EQ(sound->Set3DCustomRolloff(points, 3), kAudioOk);
  AudioChannelHandle h = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &h), kAudioOk);
  const float position[3] = {c.x, 0.0f, c.z};
  ASSERT_EQ(AudioChannelSet3DAttributes(h, position, nullptr), kAudioOk);
  system_.MixBlocks(2);
  const double d = std::sqrt(static_cast<double>(c.x) * c.x + static_cast<double>(c.z) * c.z);
  const double across = d > 0.0 ? c.x / d : 0.0;  // the listener's right is +x
  const double volume = c.volume(d);
  const double left = kLevel * volume * std::sqrt(0.5 * (1.0 - across));
  const double right = kLevel * volume * std::sqrt(0.5 * (1.0 + across));
  const size_t frame = system_.Frames() - 10;
  EXPECT_NEAR(system_.At(frame, 0), left, 1e-4);
  EXPECT_NEAR(system_.At(frame, 1), right, 1e-4);
}

// The coordinates are picked for round distances, such as 5 for (3, 4) and 15 for (9, 12). The
// case names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Laws, Distance3D,
    ::testing::Values(DistanceCase{"InverseInsideTheMinimum", 0, 1.0f, 1.0f, 100.0f, 0.0f, 0.5f, Inverse},
                      DistanceCase{"InverseAhead", 0, 1.0f, 1.0f, 100.0f, 0.0f, 4.0f, Inverse},
                      DistanceCase{"InverseToTheRight", 0, 1.0f, 1.0f, 100.0f, 6.0f, 0.0f, Inverse},
                      DistanceCase{"InverseAtAnAngle", 0, 1.0f, 1.0f, 100.0f, -3.0f, 4.0f, Inverse},
                      DistanceCase{"InverseBeyondTheMaximum", 0, 1.0f, 1.0f, 100.0f, 0.0f, 300.0f, Inverse},
                      DistanceCase{"InverseWithRolloffScale", 0, 2.0f, 1.0f, 100.0f, 3.0f, 4.0f, InverseScaled},
                      DistanceCase{"Linear", kMode3DLinearRolloff, 1.0f, 1.0f, 11.0f, 0.0f, 6.0f, Linear},
                      DistanceCase{"LinearBeyond", kMode3DLinearRolloff, 1.0f, 1.0f, 11.0f, 20.0f, 0.0f, Linear},
                      DistanceCase{"LinearSquared", kMode3DLinearSquareRolloff, 1.0f, 1.0f, 11.0f, -4.0f, 3.0f,
                                   LinearSquared},
                      DistanceCase{"CustomFirstSpan", kMode3DCustomRolloff, 1.0f, 1.0f, 100.0f, 0.0f, 5.0f, Custom},
                      DistanceCase{"CustomSecondSpan", kMode3DCustomRolloff, 1.0f, 1.0f, 100.0f, 9.0f, 12.0f, Custom},
                      DistanceCase{"CustomBeyondTheLast", kMode3DCustomRolloff, 1.0f, 1.0f, 100.0f, 0.0f, 30.0f,
                                   Custom}),
    [](const ::testing::TestParamInfo<DistanceCase>& info) { return std::string(info.param.name); });

float HalfRolloff(uint32_t, float) { return 0.3f; }

// Takes over the system and the pool check under a suite name of its own, because gtest does not
// let TEST_F and TEST_P share a suite. No parameter is set in these tests, so they must not call
// GetParam.
class Channel3D : public Distance3D {};

TEST_F(Channel3D, TheRolloffCallbackTakesPrecedenceOverTheLaw) {
  system_.Init();
  // The cast drops the function's type, so the compiler cannot check that its signature is the one
  // the engine calls.
  ASSERT_EQ(AudioSystemSet3DRolloffCallback(system_.get(), reinterpret_cast<void*>(&HalfRolloff)), kAudioOk);
  AudioSound* sound = system_.SoundFromBytes(Wave16(Constant(96000, 16384), 1), kMode3D | kMode3DLinearRolloff);
  AudioChannelHandle h = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &h), kAudioOk);
  const float position[3] = {0.0f, 0.0f, 5.0f};
  ASSERT_EQ(AudioChannelSet3DAttributes(h, position, nullptr), kAudioOk);
  system_.MixBlocks(2);
  EXPECT_NEAR(system_.At(system_.Frames() - 1, 0), kLevel * 0.3 * std::sqrt(0.5), 1e-4);
}

struct ConeCase {
  const char* name;
  float orientation[3];
  double volume;
};

// The cone angles are full widths, so they are compared with twice the angle between the cone's
// axis and the way to the listener. The source sits at +z, so facing -z gives 0 and full volume.
// Sideways gives 2 x 90 = 180, halfway from 90 to 270, hence 1 - 0.5 x 0.8 = 0.6. Facing away
// gives 360, past the outer angle, hence 0.2.
TEST_F(Channel3D, TheConeScalesBetweenItsInsideAndOutsideAngles) {
  const ConeCase cases[] = {{"FacingTheListener", {0.0f, 0.0f, -1.0f}, 1.0},
                            {"Sideways", {1.0f, 0.0f, 0.0f}, 0.6},
                            {"FacingAway", {0.0f, 0.0f, 1.0f}, 0.2}};
  system_.Init();
  AudioSound* sound = system_.SoundFromBytes(Wave16(Constant(96000, 16384), 1), kMode3D);
  for (const ConeCase& c : cases) {
    AudioChannelHandle h = 0;
    ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &h), kAudioOk);
    ASSERT_EQ(AudioChannelSet3DMinMaxDistance(h, 20.0f, 100.0f), kAudioOk);  // no distance attenuation at 10
    const float position[3] = {0.0f, 0.0f, 10.0f};
    ASSERT_EQ(AudioChannelSet3DAttributes(h, position, nullptr), kAudioOk);
    ASSERT_EQ(AudioChannelSet3DConeSettings(h, 90.0f, 270.0f, 0.2f), kAudioOk);
    ASSERT_EQ(AudioChannelSet3DConeOrientation(h, c.orientation), kAudioOk);
    // Drops the output of the case before, so that the last frame read belongs to this one.
    system_.ClearMixed();
    system_.MixBlocks(2);
    EXPECT_NEAR(system_.At(system_.Frames() - 1, 0), kLevel * c.volume * std::sqrt(0.5), 1e-4) << c.name;
    // A channel left playing would add its level to the next case's mix.
    ASSERT_EQ(AudioChannelStop(h), kAudioOk);
  }
}

TEST_F(Channel3D, DopplerFollowsTheRadialSpeedAndStaysAboveItsFloor) {
  system_.Init();
  ASSERT_EQ(AudioSystemSet3DSettings(system_.get(), 1.0f, 2.0f, 1.0f), kAudioOk);
  AudioSound* sound = system_.SoundFromBytes(Wave16(Constant(96000, 16384), 1), kMode3D);
  AudioChannelHandle h = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &h), kAudioOk);
  AudioChannel* c = nullptr;
  ASSERT_EQ(AudioCheckChannel(h, &c), kAudioOk);
  const float position[3] = {0.0f, 0.0f, 10.0f};
  // The source is at +z, so a negative z velocity brings it closer and raises the pitch: (680 +
  // 34) / 680 = 1.05.
  const float approaching[3] = {0.0f, 0.0f, -34.0f};
  ASSERT_EQ(AudioChannelSet3DAttributes(h, position, approaching), kAudioOk);
  system_.MixBlock();
  const double s = 2.0 * 340.0;  // distance factor x the speed of sound
  EXPECT_NEAR(c->dopplerFactor, (s + 34.0) / s, 1e-6);
  // The voice must step through the source at the shifted rate, 48000 x 1.05 = 50400, against an
  // output of 48000.
  EXPECT_EQ(c->voice->step, SoftwareVoice::StepFor(48000.0f * c->dopplerFactor, 48000.0f));
  // This level scales the speed, not the finished factor: half of 34 gives 697 / 680 = 1.025.
  ASSERT_EQ(AudioChannelSet3DLevelB(h, 0.5f), kAudioOk);
  system_.MixBlock();
  EXPECT_NEAR(c->dopplerFactor, (s + 0.5 * 34.0) / s, 1e-6);
  // Even at half level, 2500 is more than 680, so the plain formula would turn negative. The
  // factor stops at 0.01 instead.
  const float receding[3] = {0.0f, 0.0f, 5000.0f};
  ASSERT_EQ(AudioChannelSet3DAttributes(h, nullptr, receding), kAudioOk);
  system_.MixBlock();
  EXPECT_NEAR(c->dopplerFactor, 0.01, 1e-7);
}

TEST_F(Channel3D, AudibilityIsTheProductOfTheFactorsBlendedByThe3DLevel) {
  system_.Init();
  AudioSound* sound = system_.SoundFromBytes(Wave16(Constant(96000, 16384), 1), kMode3D);
  AudioChannelHandle h = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &h), kAudioOk);
  AudioChannel* c = nullptr;
  ASSERT_EQ(AudioCheckChannel(h, &c), kAudioOk);
  const float position[3] = {0.0f, 0.0f, 4.0f};
  ASSERT_EQ(AudioChannelSet3DAttributes(h, position, nullptr), kAudioOk);
  ASSERT_EQ(AudioChannelSetVolume(h, 0.8f), kAudioOk);
  system_.MixBlock();
  // Distance 4 gives 0.25, so the product is 0.8 x 0.25 = 0.2.
  EXPECT_NEAR(c->ComputeAudibility(false), 0.8 * 0.25, 1e-6);
  // At half 3D level the distance gain moves halfway to 1, from 0.25 to 0.625, and audibility
  // rises to 0.8 x 0.625 = 0.5.
  ASSERT_EQ(AudioChannelSet3DFraction(h, 0.5f), kAudioOk);
  system_.MixBlock();
  // 1 - L + L x distance volume
  EXPECT_NEAR(c->ComputeAudibility(false), 0.8 * (0.5 + 0.5 * 0.25), 1e-6);
  EXPECT_NEAR(system_.At(system_.Frames() - 1, 0), kLevel * 0.8 * (0.5 + 0.5 * 0.25) * std::sqrt(0.5), 1e-4);
  ASSERT_EQ(AudioChannelSetMute(h, true), kAudioOk);
  // No block is mixed after the mute, so audibility has to follow the flag at once. The zero is
  // exact, hence no tolerance.
  EXPECT_EQ(c->ComputeAudibility(false), 0.0f);
}

// The same scene told in either handedness: described in right-handed
// coordinates with the right-handed flag, and mirrored in z (left-handed)
// without it. Both give the pan, pitch and cone gain worked out here in the
// right-handed world, where the listener's right is forward x up.
struct HandednessCase {
  const char* name;
  // Must have length 1 and no y part, since Expected uses its cross product with up as the right
  // vector without normalizing it.
  float forward[3];  // the listener's, at the origin with up +y
  float source[3];
  float velocity[3];
  // The direction the cone points in. Any length but 0 will do, because Expected divides by it.
  float cone[3];
};

struct Heard {
  double across;   // -1 left .. 1 right
  double doppler;
  double cone;
};

// Works the result out in right-handed coordinates from the case as written. For
// AheadRightAndApproaching, right is (1, 0, 0) and the distance 5, so across is 3 / 5 = 0.6. The
// radial speed is (-9 - 16) / 5 = -5, which gives a doppler of 345 / 340. The cone points straight
// at the listener, so its gain is 1. The source must not be at the origin, as the distance is a
// divisor.
Heard Expected(const HandednessCase& c) {
  const double up[3] = {0.0, 1.0, 0.0};
  const double f[3] = {c.forward[0], c.forward[1], c.forward[2]};
  const double right[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
  const double p[3] = {c.source[0], c.source[1], c.source[2]};
  const double d = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  Heard h{};
  h.across = (p[0] * right[0] + p[1] * right[1] + p[2] * right[2]) / d;
  // Positive when the source moves away, which lowers the pitch: 34 outward gives 306 / 340 = 0.9.
  const double radial = (c.velocity[0] * p[0] + c.velocity[1] * p[1] + c.velocity[2] * p[2]) / d;
  h.doppler = (340.0 - radial) / 340.0;
  // Twice the angle between the cone and the way from the source to the
  // listener, against a cone of 90 and 270 degrees with 0.2 outside.
  const double o = std::sqrt(c.cone[0] * c.cone[0] + c.cone[1] * c.cone[1] + c.cone[2] * c.cone[2]);
  // The minus sign turns the source's position into the way back to the listener at the origin.
  const double cosine = -(c.cone[0] * p[0] + c.cone[1] * p[1] + c.cone[2] * p[2]) / (o * d);
  // Rounding can push the cosine just past 1 or -1, where acos returns NaN, hence the clamp.
  const double angle = 2.0 * std::acos(std::clamp(cosine, -1.0, 1.0)) * 180.0 / 3.14159265358979323846;
  h.cone = angle <= 90.0 ? 1.0 : angle >= 270.0 ? 0.2 : 1.0 + (angle - 90.0) / 180.0 * (0.2 - 1.0);
  return h;
}

// Runs one scene per Play call and checks it there. An ASSERT that fails inside Play leaves only
// Play, so the test body still goes on to its second run.
class Handedness : public ::testing::TestWithParam<HandednessCase> {
 protected:
  void TearDown() override { system_.Release(); }
  // Plays the case, mirrored in z when mirror is set, and reports what the
  // channel made of it.
  void Play(bool rightHanded, bool mirror) {
    const HandednessCase& c = GetParam();
    // Multiplies the z part of the listener's forward vector, the position, the velocity and the
    // cone alike. One vector left out would make it a different scene instead of a mirrored one.
    const float z = mirror ? -1.0f : 1.0f;
    testing::PlaybackOptions options;
    if (rightHanded) options.initFlags |= kAudioInitNegateListenerZ;
    system_.Init(options);
    const float at[3] = {0.0f, 0.0f, 0.0f};
    const float forward[3] = {c.forward[0], c.forward[1], z * c.forward[2]};
    const float up[3] = {0.0f, 1.0f, 0.0f};
    ASSERT_EQ(AudioSystemSet3DListenerAttributes(system_.get(), 0, at, at, forward, up), kAudioOk);
    AudioSound* sound = system_.SoundFromBytes(Wave16(Constant(96000, 16384), 1), kMode3D);
    AudioChannelHandle h = 0;
    ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &h), kAudioOk);
    ASSERT_EQ(AudioChannelSet3DMinMaxDistance(h, 20.0f, 100.0f), kAudioOk);  // no distance law inside 20
    const float position[3] = {c.source[0], c.source[1], z * c.source[2]};
    const float velocity[3] = {c.velocity[0], c.velocity[1], z * c.velocity[2]};
    const float cone[3] = {c.cone[0], c.cone[1], z * c.cone[2]};
    ASSERT_EQ(AudioChannelSet3DAttributes(h, position, velocity), kAudioOk);
    ASSERT_EQ(AudioChannelSet3DConeSettings(h, 90.0f, 270.0f, 0.2f), kAudioOk);
    ASSERT_EQ(AudioChannelSet3DConeOrientation(h, cone), kAudioOk);
    system_.MixBlocks(2);
    AudioChannel* channel = nullptr;
    ASSERT_EQ(AudioCheckChannel(h, &channel), kAudioOk);
    // Always taken from the unmirrored case, so both runs are held to the same numbers.
    const Heard e = Expected(c);
    EXPECT_NEAR(channel->coneVolume, e.cone, 1e-5);
    EXPECT_NEAR(channel->dopplerFactor, e.doppler, 1e-5);
    EXPECT_EQ(channel->voice->step, SoftwareVoice::StepFor(48000.0f * channel->dopplerFactor, 48000.0f));
    const size_t frame = system_.Frames() - 1;
    EXPECT_NEAR(system_.At(frame, 0), kLevel * e.cone * std::sqrt(0.5 * (1.0 - e.across)), 1e-4);
    EXPECT_NEAR(system_.At(frame, 1), kLevel * e.cone * std::sqrt(0.5 * (1.0 + e.across)), 1e-4);
  }
  PlaybackSystem system_;
};

// Agreement between the two runs alone could hide an error common to both, so each is compared
// with Expected instead of with the other.
TEST_P(Handedness, ARightHandedSceneSoundsAsItsLeftHandedMirror) {
  {
    SCOPED_TRACE("right-handed, with the flag");
    Play(true, false);
  }
  // Ends the first run's system so that the second Play can initialize it again with other flags.
  system_.Release();
  {
    SCOPED_TRACE("mirrored in z, without the flag");
    Play(false, true);
  }
}

// The first scene puts the source wholly in the right ear. Read as left-handed, the same numbers
// would put it in the left one, so a flag without effect shows at once. BehindLeftMovingAcross
// reaches the outside of the cone: the cosine is -0.8, twice the angle about 286 degrees, and the
// gain 0.2.
INSTANTIATE_TEST_SUITE_P(
    Scenes, Handedness,
    ::testing::Values(
        HandednessCase{"OnPlusZOfAListenerFacingPlusX", {1, 0, 0}, {0, 0, 5}, {0, 0, 0}, {0, 0, -1}},
        HandednessCase{"RecedingAlongZ", {0, 0, -1}, {0, 0, 10}, {0, 0, 34}, {0, 0, -1}},
        HandednessCase{"AheadRightAndApproaching", {0, 0, -1}, {3, 0, -4}, {-3, 0, 4}, {-3, 0, 4}},
        HandednessCase{"BehindLeftMovingAcross", {0, 0, -1}, {-6, 0, 8}, {0, 0, -20}, {0, 0, 1}},
        HandednessCase{"ConeSideways", {1, 0, 0}, {0, 0, -10}, {5, 0, 5}, {1, 0, 0}}),
    [](const ::testing::TestParamInfo<HandednessCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::channel3_d_tests
