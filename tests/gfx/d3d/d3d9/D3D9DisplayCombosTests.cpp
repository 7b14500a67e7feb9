/*
 * Checks two stages that lead to the present settings of a Direct3D 9 device. The first asks an
 * adapter for its modes, formats and multisample types and fills a list of display combinations;
 * here a scripted adapter answers, and each test takes away or adds support before enumerating.
 * The second picks one combination from a list and derives depth format, interval and
 * multisampling; its tests build that list by hand, so they do not depend on the enumeration. A
 * scripted limiter with global state stands between the requested and the chosen sample count, so
 * its answer has to be set before the choice is made.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/d3d/d3d9/D3D9DisplayCombos.h"
#include "gfx/d3d/d3d9/ScriptedD3D9Adapter.h"

namespace d3d9_display_combos_tests {

using namespace orrery;
using namespace orrery::d3d9;
using orrery::test::ScriptedD3D9Adapter;

namespace {

// The expected depth lists and conflicts below follow this order, so reordering it means
// reordering them as well.
constexpr Format kDepthOrder[] = {kFormatD24S8, kFormatD24X8, kFormatD24X4S4, kFormatD16, kFormatD15S1, kFormatD32};

// An adapter like Wine's: one 1280 x 1024 mode for X8R8G8B8 and R5G6B5,
// every depth format, multisample types 0, 1 and 4.
ScriptedD3D9Adapter WineLikeAdapter() {
  ScriptedD3D9Adapter adapter;
  adapter.modes[kFormatX8R8G8B8] = {{1280, 1024, 0, kFormatX8R8G8B8}};
  adapter.modes[kFormatR5G6B5] = {{1280, 1024, 0, kFormatR5G6B5}};
  adapter.caps.devCaps = kDevCapsHwTransformAndLight;
  adapter.caps.presentationIntervals = kPresentIntervalOne | kPresentIntervalImmediate;
  // Accepts all 16 triples of adapter format, back-buffer format and windowed flag. Tests that
  // need fewer combinations clear or erase entries afterwards.
  for (Format a : {kFormatX8R8G8B8, kFormatR5G6B5})
    for (Format b : {kFormatA8R8G8B8, kFormatX8R8G8B8, kFormatA2R10G10B10, kFormatR5G6B5})
      for (bool w : {false, true}) adapter.deviceTypes.insert({a, b, w});
  for (Format depth : kDepthOrder) adapter.Accept(kUsageDepthStencil, kResourceTypeSurface, depth);
  // The key is surface format and multisample type, the value the number of quality levels. Depth
  // formats are listed beside the colour formats because a type the back buffer takes and the
  // depth surface refuses is reported as a conflict.
  for (Format surface : {kFormatA8R8G8B8, kFormatX8R8G8B8, kFormatA2R10G10B10, kFormatR5G6B5, kFormatD24S8,
                         kFormatD24X8, kFormatD24X4S4, kFormatD16, kFormatD15S1, kFormatD32})
    for (uint32_t type : {0u, 1u, 4u}) adapter.multisample[{surface, type}] = 1;
  return adapter;
}

}  // namespace

TEST(D3D9DisplayCombos, CountsModesOfUsableSizeAndFormatInDiscoveryOrder) {
  ScriptedD3D9Adapter adapter = WineLikeAdapter();
  // 511 is one short of the 512 wide limit and 383 one short of the 384 high limit, each paired
  // with a large enough other side. That shows both sides are tested separately and leaves 640 x
  // 480 as the one mode that counts.
  adapter.modes[kFormatX8R8G8B8] = {{640, 480, 60, kFormatX8R8G8B8}, {511, 1024, 60, kFormatX8R8G8B8},
                                    {1024, 383, 60, kFormatX8R8G8B8}};
  // Only this 512 x 384 mode counts: R5G6B5 comes first.
  adapter.modes[kFormatX1R5G5B5] = {{400, 300, 60, kFormatX1R5G5B5}};
  // R5G6B5 offers two modes against the single usable one of X8R8G8B8, yet X8R8G8B8 is still
  // expected as the preferred format, so the larger number of modes does not decide.
  adapter.modes[kFormatR5G6B5] = {{512, 384, 60, kFormatR5G6B5}, {800, 600, 60, kFormatR5G6B5}};
  // A format outside the list is not counted even when its modes are large.
  adapter.modes[kFormatA2R10G10B10] = {{1280, 1024, 60, Format{40}}};
  D3D9DisplayComboList list;
  ASSERT_TRUE(EnumerateD3D9DisplayCombos(list, adapter, 0, kDeviceTypeHal));
  EXPECT_EQ(list.preferredAdapterFormat, kFormatX8R8G8B8);  // 640 x 480 counts
  for (const D3D9DisplayCombo& combo : list.combos)
    EXPECT_TRUE(combo.adapterFormat == kFormatX8R8G8B8 || combo.adapterFormat == kFormatR5G6B5);
  // The first and last combination show the discovery order: those of X8R8G8B8 come before those
  // of R5G6B5.
  EXPECT_EQ(list.combos.front().adapterFormat, kFormatX8R8G8B8);
  EXPECT_EQ(list.combos.back().adapterFormat, kFormatR5G6B5);
}

TEST(D3D9DisplayCombos, NoUsableModeLeavesX8R8G8B8PreferredAndNothingToEnumerate) {
  ScriptedD3D9Adapter adapter = WineLikeAdapter();
  adapter.modes.clear();
  // Caps, device types and depth formats remain as the helper set them, so the mode being too
  // small is the sole reason for the empty result.
  adapter.modes[kFormatX8R8G8B8] = {{320, 240, 60, kFormatX8R8G8B8}};
  D3D9DisplayComboList list;
  EXPECT_FALSE(EnumerateD3D9DisplayCombos(list, adapter, 0, kDeviceTypeHal));
  EXPECT_EQ(list.preferredAdapterFormat, kFormatX8R8G8B8);
  EXPECT_TRUE(list.combos.empty());
}

TEST(D3D9DisplayCombos, FailingCapsEndTheEnumeration) {
  ScriptedD3D9Adapter adapter = WineLikeAdapter();
  // Modes and formats stay usable here, so the false result comes from the caps query alone.
  adapter.capsResult = kErrInvalidCall;
  D3D9DisplayComboList list;
  EXPECT_FALSE(EnumerateD3D9DisplayCombos(list, adapter, 0, kDeviceTypeHal));
}

struct VertexProcessingCase {
  const char* name;
  uint32_t devCaps;
  int32_t kind;
};
class D3D9VertexProcessingKind : public ::testing::TestWithParam<VertexProcessingCase> {};

TEST_P(D3D9VertexProcessingKind, FollowsTheDeviceCaps) {
  ScriptedD3D9Adapter adapter = WineLikeAdapter();
  // Replaces the hardware bit that the helper sets, so the row alone decides the kind.
  adapter.caps.devCaps = GetParam().devCaps;
  D3D9DisplayComboList list;
  ASSERT_TRUE(EnumerateD3D9DisplayCombos(list, adapter, 0, kDeviceTypeHal));
  EXPECT_EQ(list.vertexProcessingKind, GetParam().kind);
}

// The pure-device bit matters only together with the hardware bit: alone it leaves the software
// result 8, while next to hardware it raises 14 to 15.
INSTANTIATE_TEST_SUITE_P(
    Kinds, D3D9VertexProcessingKind,
    ::testing::Values(VertexProcessingCase{"Software", 0, 8}, VertexProcessingCase{"PureWithoutHardware", kDevCapsPureDevice, 8},
                    VertexProcessingCase{"Hardware", kDevCapsHwTransformAndLight, 14},
                    VertexProcessingCase{"PureHardware", kDevCapsHwTransformAndLight | kDevCapsPureDevice, 15}),
    [](const ::testing::TestParamInfo<VertexProcessingCase>& info) { return std::string(info.param.name); });

TEST(D3D9DisplayCombos, CombinationsInCandidateOrderWithDepthsMultisamplesAndConflicts) {
  ScriptedD3D9Adapter adapter = WineLikeAdapter();
  adapter.modes.erase(kFormatR5G6B5);
  // Four triples replace the helper's sixteen. They are inserted in another order than the one
  // expected below, so the order of the results has to come from the enumeration.
  adapter.deviceTypes.clear();
  adapter.deviceTypes.insert({kFormatX8R8G8B8, kFormatX8R8G8B8, true});
  adapter.deviceTypes.insert({kFormatX8R8G8B8, kFormatA8R8G8B8, true});
  adapter.deviceTypes.insert({kFormatX8R8G8B8, kFormatA8R8G8B8, false});
  adapter.deviceTypes.insert({kFormatX8R8G8B8, kFormatR5G6B5, true});
  // R5G6B5 matches no depth format: its combination is dropped.
  for (Format depth : kDepthOrder) adapter.depthMismatches.insert({kFormatR5G6B5, depth});
  // D24X8 is no depth surface; D16 does not match A8R8G8B8.
  adapter.formats.erase({kUsageDepthStencil, kResourceTypeSurface, kFormatD24X8});
  // The pair is back buffer and depth format, so D16 goes missing from the A8R8G8B8 combinations
  // but stays in the X8R8G8B8 one.
  adapter.depthMismatches.insert({kFormatA8R8G8B8, kFormatD16});
  // X8R8G8B8 takes 2 samples too, with 3 quality levels; D32 takes no 4.
  adapter.multisample[{kFormatX8R8G8B8, 2}] = 3;
  // No depth format accepts type 16 or type 2, so both become conflicts for every depth format of
  // the X8R8G8B8 combination.
  adapter.multisample[{kFormatX8R8G8B8, 16}] = 2;
  adapter.multisample.erase({kFormatD32, 4});
  adapter.multisample.erase({kFormatD24S8, 2});
  D3D9DisplayComboList list;
  ASSERT_TRUE(EnumerateD3D9DisplayCombos(list, adapter, 0, kDeviceTypeHal));
  // Four device types were accepted and the R5G6B5 one is dropped for want of a depth format,
  // which leaves three. The assertion also guards the indexing below.
  ASSERT_EQ(list.combos.size(), 3u);
  // Back-buffer order A8R8G8B8 before X8R8G8B8, full-screen before windowed.
  EXPECT_EQ(list.combos[0].backBufferFormat, kFormatA8R8G8B8);
  EXPECT_EQ(list.combos[0].windowed, 0);
  EXPECT_EQ(list.combos[1].backBufferFormat, kFormatA8R8G8B8);
  EXPECT_EQ(list.combos[1].windowed, 1);
  EXPECT_EQ(list.combos[2].backBufferFormat, kFormatX8R8G8B8);
  EXPECT_EQ(list.combos[2].presentIntervals, kPresentIntervalOne | kPresentIntervalImmediate);
  // Two of the six probed formats are gone: D24X8 is refused as a depth surface, and D16 does not
  // match this back buffer.
  EXPECT_EQ(list.combos[0].depthFormats,
            (std::vector<Format>{kFormatD24S8, kFormatD24X4S4, kFormatD15S1, kFormatD32}));
  EXPECT_EQ(list.combos[2].depthFormats,
            (std::vector<Format>{kFormatD24S8, kFormatD24X4S4, kFormatD16, kFormatD15S1, kFormatD32}));
  EXPECT_EQ(list.combos[0].multiSampleTypes, (std::vector<uint32_t>{0, 1, 4}));
  EXPECT_EQ(list.combos[2].multiSampleTypes, (std::vector<uint32_t>{0, 1, 2, 4, 16}));
  // Qualities run parallel to the types: index 2 holds the 3 levels of type 2 and index 4 the 2
  // levels of type 16.
  EXPECT_EQ(list.combos[2].multiSampleQualities, (std::vector<uint32_t>{1, 1, 3, 1, 2}));
  // Conflicts, depth format by depth format in probe order, types ascending.
  std::vector<std::pair<Format, uint32_t>> conflicts;
  // A conflict is a type the back buffer accepts and the depth format does not. Five depth formats
  // times the types 2 and 16 give ten, and D32 without type 4 makes eleven.
  for (const D3D9DepthMultisampleConflict& c : list.combos[2].depthMultiSampleConflicts)
    conflicts.push_back({c.depthFormat, c.multiSampleType});
  EXPECT_EQ(conflicts, (std::vector<std::pair<Format, uint32_t>>{{kFormatD24S8, 2},
                                                                  {kFormatD24S8, 16},
                                                                  {kFormatD24X4S4, 2},
                                                                  {kFormatD24X4S4, 16},
                                                                  {kFormatD16, 2},
                                                                  {kFormatD16, 16},
                                                                  {kFormatD15S1, 2},
                                                                  {kFormatD15S1, 16},
                                                                  {kFormatD32, 2},
                                                                  {kFormatD32, 4},
                                                                  {kFormatD32, 16}}));
}

TEST(D3D9DisplayCombos, ACombinationWithoutMultisampleTypesIsDropped) {
  ScriptedD3D9Adapter adapter = WineLikeAdapter();
  // The device types still accept R5G6B5 back buffers; with all three multisample types erased,
  // the list of types would be empty. The enumeration as a whole must still succeed with the other
  // back buffers.
  for (uint32_t type : {0u, 1u, 4u}) adapter.multisample.erase({kFormatR5G6B5, type});
  D3D9DisplayComboList list;
  ASSERT_TRUE(EnumerateD3D9DisplayCombos(list, adapter, 0, kDeviceTypeHal));
  for (const D3D9DisplayCombo& combo : list.combos) EXPECT_NE(combo.backBufferFormat, kFormatR5G6B5);
}

namespace {

// Builds a combination as the enumeration would leave it, with one quality entry per type so that
// both arrays keep the same length. D24S8 comes before D16, so a test can tell the first depth
// format from the D16 fallback.
D3D9DisplayCombo Combo(Format adapter, Format backBuffer, bool windowed, uint32_t intervals,
                       std::vector<uint32_t> types = {0, 1, 4}) {
  D3D9DisplayCombo combo;
  combo.adapterFormat = adapter;
  combo.backBufferFormat = backBuffer;
  combo.windowed = windowed ? 1 : 0;
  combo.presentIntervals = intervals;
  combo.depthFormats = {kFormatD24S8, kFormatD16};
  combo.multiSampleTypes = types;
  combo.multiSampleQualities.assign(types.size(), 1);
  return combo;
}

// The answer and the recorded arguments outlive a test, so each test sets the answer before it
// calls the chooser.
int32_t gLimiterAnswer = 0;
int32_t gLimiterAsked[6] = {};
int32_t ScriptedLimiter(int32_t width, int32_t height, int32_t backBytes, int32_t desktopBytes, int32_t depthBytes,
                        int32_t requested) {
  const int32_t asked[6] = {width, height, backBytes, desktopBytes, depthBytes, requested};
  for (int i = 0; i < 6; ++i) gLimiterAsked[i] = asked[i];
  return gLimiterAnswer;
}

}  // namespace

TEST(D3D9PresentChoice, FirstOfEqualScoresWinsAndTheAlphaTwinScores) {
  D3D9DisplayComboList list;
  list.combos = {Combo(22, kFormatA8R8G8B8, true, 1), Combo(22, kFormatX8R8G8B8, true, 1),
                 Combo(22, kFormatA2R10G10B10, true, 1)};
  D3D9PresentChoice choice;
  gLimiterAnswer = 0;
  // After the list come width, height, desktop format, windowed flag, vertical sync count and
  // requested samples.
  ChooseD3D9PresentSettings(list, 96, 64, 22, true, 1, 0, choice, &ScriptedLimiter);
  EXPECT_EQ(choice.backBufferFormat, kFormatA8R8G8B8);  // twin + desktop + alpha = 3
  EXPECT_EQ(choice.depthFormat, kFormatD24S8);
  // Without A8R8G8B8, X8R8G8B8 (1 + 0 + 0 ... desktop 1) loses to A2R10G10B10's alpha (desktop 1 + alpha 1).
  list.combos.erase(list.combos.begin());
  // The same choice object is passed again, so each call must overwrite what the previous one
  // left.
  ChooseD3D9PresentSettings(list, 96, 64, 22, true, 1, 0, choice, &ScriptedLimiter);
  EXPECT_EQ(choice.backBufferFormat, kFormatA2R10G10B10);
  // Two equal scores: the first stays.
  list.combos = {Combo(22, kFormatX8R8G8B8, true, 1), Combo(22, kFormatR5G6B5, true, 1)};
  ChooseD3D9PresentSettings(list, 96, 64, 22, true, 1, 0, choice, &ScriptedLimiter);
  EXPECT_EQ(choice.backBufferFormat, kFormatX8R8G8B8);
}

TEST(D3D9PresentChoice, OnlyTheRequestedWindowModeAndTheDesktopFormatWindowedQualify) {
  D3D9DisplayComboList list;
  // Each entry misses one condition of the windowed request: the first has adapter format 23
  // instead of 22, the second is full-screen.
  list.combos = {Combo(23, kFormatA8R8G8B8, true, 1), Combo(22, kFormatA8R8G8B8, false, 1)};
  D3D9PresentChoice choice;
  // The limiter would allow the 4 requested samples, so the multisample type 0 below results from
  // the fallback and not from the limit.
  gLimiterAnswer = 4;
  ChooseD3D9PresentSettings(list, 96, 64, 22, true, 1, 4, choice, &ScriptedLimiter);
  // Nothing qualifies: the desktop format, D16, the default interval, no multisampling.
  EXPECT_EQ(choice.backBufferFormat, Format{22});
  EXPECT_EQ(choice.depthFormat, kFormatD16);
  EXPECT_EQ(choice.presentationInterval, kPresentIntervalDefault);
  EXPECT_EQ(choice.multiSampleType, 0u);
  EXPECT_EQ(choice.multiSampleQuality, 0u);
  // The same list asked for full-screen: the second entry now qualifies and replaces the fallback
  // values.
  ChooseD3D9PresentSettings(list, 96, 64, 22, false, 1, 0, choice, &ScriptedLimiter);
  EXPECT_EQ(choice.backBufferFormat, kFormatA8R8G8B8);
}

struct IntervalCase {
  const char* name;
  bool windowed;
  int32_t vSync;
  uint32_t intervals;
  uint32_t expected;
};
class D3D9PresentInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(D3D9PresentInterval, FollowsTheVSyncCountAndTheCaps) {
  const IntervalCase& c = GetParam();
  D3D9DisplayComboList list;
  // With a single qualifying combination, the interval can depend only on the sync count, the
  // window mode and the offered intervals.
  list.combos = {Combo(22, kFormatA8R8G8B8, c.windowed, c.intervals)};
  D3D9PresentChoice choice;
  gLimiterAnswer = 0;
  ChooseD3D9PresentSettings(list, 96, 64, 22, c.windowed, c.vSync, 0, choice, &ScriptedLimiter);
  EXPECT_EQ(choice.presentationInterval, c.expected);
}

constexpr uint32_t kAll = kPresentIntervalOne | kPresentIntervalTwo | kPresentIntervalImmediate;
// The count is first brought into range, 0 to 2 full-screen and 0 to 1 windowed, then matched with
// the offered intervals. A 3 full-screen becomes 2 and gives two; if two is not offered it falls
// to one. A 1 without one gives the default 0 even though immediate is offered.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D9PresentInterval,
    ::testing::Values(IntervalCase{"FullScreenTwo", false, 2, kAll, kPresentIntervalTwo},
                    IntervalCase{"FullScreenThreeCountsAsTwo", false, 3, kAll, kPresentIntervalTwo},
                    IntervalCase{"WindowedNeverTwo", true, 2, kAll, kPresentIntervalOne},
                    IntervalCase{"WindowedHugeCountsAsOne", true, 1000000, kAll, kPresentIntervalOne},
                    IntervalCase{"TwoWithoutTwoFallsToOne", false, 2, kPresentIntervalOne, kPresentIntervalOne},
                    IntervalCase{"OneWithoutOneIsDefault", false, 1, kPresentIntervalImmediate, 0},
                    IntervalCase{"ZeroImmediateWhereOffered", true, 0, kAll, kPresentIntervalImmediate},
                    IntervalCase{"ZeroWithoutImmediateIsDefault", true, 0, kPresentIntervalOne, 0},
                    IntervalCase{"NegativeCountsAsZero", true, -5, kAll, kPresentIntervalImmediate}),
    [](const ::testing::TestParamInfo<IntervalCase>& info) { return std::string(info.param.name); });

struct MultisampleCase {
  const char* name;
  int32_t limiterAnswer;
  std::vector<uint32_t> accepted;
  uint32_t expected;
};
class D3D9PresentMultisample : public ::testing::TestWithParam<MultisampleCase> {};

TEST_P(D3D9PresentMultisample, TakesTheLargestAcceptedTypeNotAboveTheLimit) {
  const MultisampleCase& c = GetParam();
  D3D9DisplayComboList list;
  list.combos = {Combo(22, kFormatA8R8G8B8, true, 1, c.accepted)};
  D3D9PresentChoice choice;
  gLimiterAnswer = c.limiterAnswer;
  // The request is 8 in each row, so differences in the result come from the limiter's answer and
  // the accepted types.
  ChooseD3D9PresentSettings(list, 96, 64, 22, true, 0, 8, choice, &ScriptedLimiter);
  EXPECT_EQ(choice.multiSampleType, c.expected);
  EXPECT_EQ(choice.multiSampleQuality, 0u);
  // The limiter was asked with the byte sizes of back buffer, desktop and depth.
  EXPECT_EQ(gLimiterAsked[0], 96);
  EXPECT_EQ(gLimiterAsked[1], 64);
  // A8R8G8B8, the desktop format and D24S8 each take 4 bytes per pixel, which is why the three
  // sizes are equal.
  EXPECT_EQ(gLimiterAsked[2], 4);
  EXPECT_EQ(gLimiterAsked[3], 4);
  EXPECT_EQ(gLimiterAsked[4], 4);
  EXPECT_EQ(gLimiterAsked[5], 8);
}

// With a limit of 6, type 8 is too large and 4 is taken; with 2 and the types 0, 1 and 4, it is 1.
// A limit of 1 or 0 takes the first entry instead of searching: {0, 1, 4} gives 0 although 1 would
// fit, and {1, 4} gives 1 although it exceeds 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D9PresentMultisample,
    ::testing::Values(MultisampleCase{"LimitEight", 8, {0, 1, 2, 4, 8}, 8},
                    MultisampleCase{"LimitBetweenTypes", 6, {0, 1, 2, 4, 8}, 4},
                    MultisampleCase{"LimitTwo", 2, {0, 1, 4}, 1},
                    MultisampleCase{"LimitOneTakesTheFirst", 1, {0, 1, 4}, 0},
                    MultisampleCase{"NoneAllowedTakesTheFirst", 0, {1, 4}, 1}),
    [](const ::testing::TestParamInfo<MultisampleCase>& info) { return std::string(info.param.name); });

}  // namespace d3d9_display_combos_tests
