/*
 * Tests the quality level manager: its default levels, the choice and storing of a level, the
 * values a level pushes into other services, the ranges its setters and Validate keep, and its
 * stored form back to older versions. The fixture replaces the services with recording functions,
 * so a test changes the manager and then reads from gRecorder what was pushed or requested. The
 * store fixture adds what the settings store needs, a company and product name and a private user
 * folder. Small records that write themselves in former layouts feed the named reader in the last
 * tests.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/settings/AppSettingsManager.h"
#include "app/display/PlatformDisplayManager.h"
#include "app/settings/QualityLevelManager.h"
#include "app/settings/QualityLevelServices.h"
#include "texture/GlobalTextureSettings.h"
#include "app/settings/RegistrySettings.h"
#include "app/platform/ApplicationIdentitySource.h"
#include "core/objects/RuntimePlayState.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "../platform/ScopedUserFolders.h"
#include "SettingsManagersTestSupport.h"

namespace quality_level_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

// What the quality levels pushed into the services.
struct ScreenRequest {
  int32_t width;
  int32_t height;
  bool fullScreen;
  int32_t refreshRate;
  // The defaulted comparison lets a whole request be checked in one EXPECT_EQ.
  bool operator==(const ScreenRequest&) const = default;
};

// The lists collect what the manager sends out. The playing flag, the display manager flag and the
// screen state go the other way: a test sets them and the recording services answer with them.
struct Recorder {
  std::vector<int32_t> anisotropyModes;
  std::vector<std::pair<int32_t, bool>> mipLevelSkips;
  std::vector<float> lodBiases;
  std::vector<int32_t> maxLodLevels;
  std::vector<ScreenRequest> screenRequests;
  bool playing = false;
  bool hasDisplayManager = true;
  ScreenModeState screen;

  // Counts applications of a level by one service only, as an application sets the anisotropy mode
  // once.
  size_t Pushes() const { return anisotropyModes.size(); }
};
// The services are plain function pointers whose lambdas cannot capture anything, so the recorder
// has to be reachable as a global.
Recorder gRecorder;

// The table is built by a lambda that is called on the spot, which allows it to be const. It lives
// as long as the program, so the pointer that SetUp installs stays valid.
const QualityLevelServices kRecordingServices = [] {
  QualityLevelServices services;
  services.setGlobalAnisotropyMode = [](int32_t mode) { gRecorder.anisotropyModes.push_back(mode); };
  services.setGlobalMipLevelSkip = [](int32_t levels, bool reupload) {
    gRecorder.mipLevelSkips.emplace_back(levels, reupload);
  };
  services.setLodBias = [](float bias) { gRecorder.lodBiases.push_back(bias); };
  services.setMaxLodLevel = [](int32_t level) { gRecorder.maxLodLevels.push_back(level); };
  services.isRuntimePlaying = [] { return gRecorder.playing; };
  services.getScreenMode = [](ScreenModeState& state) {
    // The state is filled in even when the answer is false, so a manager that ignored the answer
    // would send a request and be noticed.
    state = gRecorder.screen;
    return gRecorder.hasDisplayManager;
  };
  services.requestResolution = [](int32_t width, int32_t height, bool fullScreen, int32_t refreshRate) {
    gRecorder.screenRequests.push_back(ScreenRequest{width, height, fullScreen, refreshRate});
  };
  return services;
}();

class QualityLevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureSettingsObjectModel();
    // The recorder is shared by the whole program, so it starts empty for each test.
    gRecorder = Recorder{};
    // This screen mode comes back in the expected requests: 800 x 600, full screen, 75 hertz.
    gRecorder.screen.width = 800;
    gRecorder.screen.height = 600;
    gRecorder.screen.fullScreen = true;
    gRecorder.screen.refreshRate = 75;
    SetQualityLevelServices(&kRecordingServices);
    manager_ = std::make_unique<ScopedManager<QualityLevelManager>>(kManagerSlotQualityLevels);
    // A manager has no levels until it is reset or loaded. Reset gives it the six defaults with
    // level 3 in use, which the tests take as their starting point.
    levels().Reset();
  }
  void TearDown() override {
    // The manager is destroyed while the recording services are still installed, in the reverse
    // order of SetUp.
    manager_.reset();
    SetQualityLevelServices(nullptr);
  }

  // The first dereference reaches the scoped holder and the second reaches the manager inside it.
  QualityLevelManager& levels() { return **manager_; }

  // Held by pointer so that a test can remove the manager from its slot before the fixture ends.
  std::unique_ptr<ScopedManager<QualityLevelManager>> manager_;
};

// The settings store needs the application settings' names and a private
// per-user folder.
class QualityLevelStoreTest : public QualityLevelTest {
 protected:
  void SetUp() override {
    QualityLevelTest::SetUp();
    settings_ = std::make_unique<ScopedManager<AppSettingsManager>>(kManagerSlotAppSettings);
    (*settings_)->companyName = "Quality Test Company";
    (*settings_)->productName = "Quality Test Product";
    // The settings' answer to the store (installed by their init hook at
    // start-up; other tests of this program replace it).
    SetApplicationIdentityProvider(&GetApplicationIdentityFromAppSettings);
  }
  void TearDown() override {
    // The provider reads its names from the settings manager, so it is removed before that manager
    // is destroyed.
    SetApplicationIdentityProvider(nullptr);
    settings_.reset();
    QualityLevelTest::TearDown();
  }

  // As a member this is built before SetUp and destroyed after TearDown, so the private folders
  // cover the whole life of the managers.
  ScopedUserFolders folders_;
  std::unique_ptr<ScopedManager<AppSettingsManager>> settings_;
};

TEST_F(QualityLevelTest, GetterFindsTheManagerInSlotThirteen) {
  EXPECT_EQ(GetQualityLevels(), &levels());
  // Emptying the holder early does no harm, since the reset in TearDown then finds a null pointer.
  manager_.reset();
  EXPECT_EQ(GetQualityLevels(), nullptr);
}

TEST_F(QualityLevelTest, ResetGivesTheSixDefaultLevelsWithLevelThreeInUse) {
  // Per level: lights, shadow mode, resolution, cascades, skin, mip skip,
  // anisotropy, anti-aliasing, vertical sync, camera flag, variant flag,
  // particle budget.
  const int32_t expected[6][12] = {
      {0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 4},    {0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 16},
      {1, 1, 0, 1, 2, 0, 1, 0, 0, 0, 0, 64},   {2, 2, 1, 2, 2, 0, 1, 0, 1, 0, 1, 256},
      {3, 2, 2, 2, 4, 0, 2, 2, 1, 1, 1, 1024}, {4, 2, 2, 4, 4, 0, 2, 2, 1, 1, 1, 4096}};
  // Five distances serve six levels, so levels 1 and 2 share the second one and the later levels
  // use an index one lower than their own.
  const float shadowDistances[6] = {kDefaultShadowDistances[0], kDefaultShadowDistances[1],
                                    kDefaultShadowDistances[1], kDefaultShadowDistances[2],
                                    kDefaultShadowDistances[3], kDefaultShadowDistances[4]};
  // Level 3 has a bias of exactly 1 that is not in the table of constants, so levels 4 and 5 take
  // the constants at 3 and 4.
  const float lodBiases[6] = {kDefaultLodBiases[0], kDefaultLodBiases[1], kDefaultLodBiases[2],
                              1.0f,                 kDefaultLodBiases[3], kDefaultLodBiases[4]};
  // The loop below indexes six levels, so a wrong count has to end the test here.
  ASSERT_EQ(levels().GetLevelCount(), 6);
  EXPECT_EQ(levels().GetCurrentLevelIndex(), 3);
  const std::vector<LabeledString> names = levels().GetQualityLevelNames();
  ASSERT_EQ(names.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const QualityLevelRecord& level = levels().levels[i];
    // The order must match the columns of the expected table. It is not the stored order, in which
    // the vertical sync count follows the two flags.
    const int32_t actual[12] = {level.lightCount,          level.shadowMode,     level.shadowResolution,
                                level.shadowCascades,      level.skinQuality,    level.mipLevelSkip,
                                level.anisotropyMode,      level.antiAliasingSamples, level.vSyncCount,
                                level.cameraKeywordFlag,   level.renderVariantFlag,   level.particleBudget};
    for (int field = 0; field < 12; ++field) EXPECT_EQ(actual[field], expected[i][field]) << i << "/" << field;
    EXPECT_EQ(names[i], kDefaultQualityLevelNames[i]);
    EXPECT_EQ(level.shadowProjection, 1);
    EXPECT_EQ(level.maxLodLevel, 0);
    EXPECT_EQ(level.shadowDistance, shadowDistances[i]);
    EXPECT_EQ(level.lodBias, lodBiases[i]);
  }
  // Level 3 is in use, and by the table above its distance is the constant at index 2.
  EXPECT_EQ(levels().GetCurrentShadowDistance(), kDefaultShadowDistances[2]);
  // A default record is level 0.
  const QualityLevelRecord record;
  EXPECT_EQ(record.name, kDefaultQualityLevelNames[0]);
  EXPECT_EQ(record.shadowDistance, kDefaultShadowDistances[0]);
  EXPECT_EQ(record.lodBias, kDefaultLodBiases[0]);
}

TEST_F(QualityLevelStoreTest, ChosenLevelIsClampedAndWrittenToTheSettingsStore) {
  struct Case {
    int32_t asked;
    int32_t chosen;
  };
  // With six levels the valid indices are 0 to 5, so 99 and 6 both end at 5 and -4 ends at 0.
  const Case cases[] = {{99, 5}, {-4, 0}, {2, 2}, {5, 5}, {6, 5}};
  for (const Case& c : cases) {
    levels().SetQualityLevel(c.asked, false);
    EXPECT_EQ(levels().GetCurrentLevelIndex(), c.chosen) << c.asked;
    // The store receives the clamped index and not the one asked for. The fallback of -1 is never
    // a valid index, so a value that was not written would be seen.
    EXPECT_EQ(RegistryGetInt(kQualityLevelSettingName, -1), c.chosen) << c.asked;
  }
}

TEST_F(QualityLevelStoreTest, StepsUpAndDownStopAtTheEnds) {
  levels().SetQualityLevel(5, false);
  // Level 5 is the last one, so the step up has no effect and does not wrap round to 0.
  levels().IncreaseLevel(false);
  EXPECT_EQ(levels().GetCurrentLevelIndex(), 5);
  levels().DecreaseLevel(false);
  EXPECT_EQ(levels().GetCurrentLevelIndex(), 4);
  levels().SetQualityLevel(0, false);
  levels().DecreaseLevel(false);
  EXPECT_EQ(levels().GetCurrentLevelIndex(), 0);
  // The store still agrees with the level in use after a step down that could not go further.
  EXPECT_EQ(RegistryGetInt(kQualityLevelSettingName, -1), 0);
}

TEST_F(QualityLevelStoreTest, AfterLoadTakesTheStoredLevelAndClampsIt) {
  struct Case {
    int32_t stored;
    int32_t expected;
  };
  const Case cases[] = {{12, 5}, {-3, 0}, {1, 1}};
  for (const Case& c : cases) {
    // The value goes straight into the store, as if left by an earlier run, so it may lie outside
    // the range and AfterLoad has to clamp it.
    ASSERT_TRUE(RegistrySetInt(kQualityLevelSettingName, c.stored));
    levels().AfterLoad(0);
    EXPECT_EQ(levels().GetCurrentLevelIndex(), c.expected) << c.stored;
  }
  // Without a stored value the loaded index stays (clamped).
  RegistryDeleteKey(kQualityLevelSettingName);
  // The index is set directly, because SetQualityLevel would write it to the store again and so
  // undo the deletion above.
  levels().currentLevel = 4;
  levels().AfterLoad(0);
  EXPECT_EQ(levels().GetCurrentLevelIndex(), 4);
}

TEST_F(QualityLevelTest, ApplyingALevelPushesTextureAndDetailValues) {
  // Level 4 has other anti-aliasing than level 3, but expensive changes are not asked for, so no
  // screen request may follow.
  levels().SetQualityLevel(4, false);
  const QualityLevelRecord& level = levels().levels[4];
  ASSERT_EQ(gRecorder.Pushes(), 1u);
  EXPECT_EQ(gRecorder.anisotropyModes[0], 2);
  // Level 4 skips no mip levels, and the true flag asks for a new upload of the textures.
  EXPECT_EQ(gRecorder.mipLevelSkips[0], std::make_pair(0, true));
  EXPECT_EQ(gRecorder.lodBiases[0], level.lodBias);
  EXPECT_EQ(gRecorder.maxLodLevels[0], 0);
  EXPECT_TRUE(gRecorder.screenRequests.empty());
  // AfterLoad pushes the same values, never a screen change.
  levels().AfterLoad(0);
  EXPECT_EQ(gRecorder.Pushes(), 2u);
  EXPECT_TRUE(gRecorder.screenRequests.empty());
}

TEST_F(QualityLevelTest, PlayingRaisesTheMaximumDetailLevelToTheFloor) {
  // The level asks for 1 and the floor is 3. While playing the larger of the two is pushed, and
  // otherwise the level's own value is.
  levels().levels[3].maxLodLevel = 1;
  levels().playingLodFloor = 3;
  gRecorder.playing = true;
  levels().ApplyQualityLevel(3, false);
  gRecorder.playing = false;
  levels().ApplyQualityLevel(3, false);
  ASSERT_EQ(gRecorder.maxLodLevels.size(), 2u);
  EXPECT_EQ(gRecorder.maxLodLevels[0], 3);
  EXPECT_EQ(gRecorder.maxLodLevels[1], 1);
  // A floor beyond the levels' range is not handed on.
  levels().playingLodFloor = 1000;
  gRecorder.playing = true;
  levels().ApplyQualityLevel(3, false);
  // The pushed value stops at 7, the same upper end that Validate keeps for the level's own
  // maximum.
  EXPECT_EQ(gRecorder.maxLodLevels.back(), 7);
}

TEST_F(QualityLevelTest, ExpensiveChangesAskForTheScreenModeWhenAntiAliasingOrVSyncDiffer) {
  struct Case {
    int32_t from;
    int32_t to;
    bool expensive;
    bool requested;
  };
  // The expected answers follow from the default table. Levels 0 to 2 have neither anti-aliasing
  // nor vertical sync, level 3 adds vertical sync, and levels 4 and 5 have both with equal values,
  // so a move from 4 to 5 needs no request.
  const Case cases[] = {
      {3, 4, true, true},    // anti-aliasing 0 -> 2
      {1, 2, true, false},   // same anti-aliasing and vertical sync
      {2, 3, true, true},    // vertical sync 0 -> 1
      {4, 5, true, false},
      {5, 5, true, false},
      {3, 4, false, false},  // not asked to apply expensive changes
  };
  for (const Case& c : cases) {
    // The starting level is reached without expensive changes, and the requests are then cleared,
    // so what is counted below belongs to the second step.
    levels().SetQualityLevel(c.from, false);
    gRecorder.screenRequests.clear();
    levels().SetQualityLevel(c.to, c.expensive);
    if (c.requested) {
      ASSERT_EQ(gRecorder.screenRequests.size(), 1u) << c.from << " -> " << c.to;
      // The request repeats the present mode unchanged. It serves to have the screen set up again,
      // not to give it another size.
      EXPECT_EQ(gRecorder.screenRequests[0], (ScreenRequest{800, 600, true, 75}));
    } else {
      EXPECT_TRUE(gRecorder.screenRequests.empty()) << c.from << " -> " << c.to;
    }
  }
}

TEST_F(QualityLevelTest, ScreenModeRequestTakesThePendingSizeAndNeedsADisplayManager) {
  // A pending size takes the place of the present one, so the request is for 1280 x 720 and not
  // 800 x 600, while the full screen flag and the refresh rate stay as they are.
  gRecorder.screen.pendingWidth = 1280;
  gRecorder.screen.pendingHeight = 720;
  levels().ReapplyScreenMode();
  ASSERT_EQ(gRecorder.screenRequests.size(), 1u);
  EXPECT_EQ(gRecorder.screenRequests[0], (ScreenRequest{1280, 720, true, 75}));

  gRecorder.hasDisplayManager = false;
  levels().ReapplyScreenMode();
  // The count is still 1, so without a display manager no second request was sent, although the
  // state had been filled in.
  EXPECT_EQ(gRecorder.screenRequests.size(), 1u);

  // No services installed: nothing happens at all.
  SetQualityLevelServices(nullptr);
  // The level is still chosen and its index kept. Only the pushes to the services fall away.
  levels().SetQualityLevel(5, true);
  EXPECT_EQ(levels().GetCurrentLevelIndex(), 5);
}

TEST(QualityLevelServices, DefaultsAskThePlayFlagTheTexturesAndTheDisplayManager) {
  const QualityLevelServices defaults = DefaultQualityLevelServices();
  EXPECT_EQ(defaults.isRuntimePlaying, &IsRuntimePlaying);
  EXPECT_EQ(defaults.setGlobalAnisotropyMode, &SetGlobalAnisotropyMode);
  EXPECT_EQ(defaults.setGlobalMipLevelSkip, &SetGlobalMipLevelSkip);
  // These two entries have no default function, so code that uses the default table has to check
  // them for null before a call.
  EXPECT_EQ(defaults.setLodBias, nullptr);
  EXPECT_EQ(defaults.setMaxLodLevel, nullptr);
  // The expectations below hold only without a display manager, so the test stops if one is
  // present.
  ASSERT_EQ(GetPlatformDisplayManager(), nullptr);
  ScreenModeState state;
  EXPECT_FALSE(defaults.getScreenMode(state));
  defaults.requestResolution(640, 480, false, 0);  // no display manager: nothing to ask
}

TEST(QualityLevelServices, DefaultScreenModeEntriesAskTheSourceTheDisplayRoomInstalled) {
  // Statics can be used by lambdas without a capture, which is why the state and the list are not
  // ordinary locals. They also keep their contents between runs in one process, so both are set
  // afresh below.
  static ScreenModeState sourceState;
  static std::vector<ScreenRequest> sourceRequests;
  // The values are the width, height, full screen flag, refresh rate and then the pending width
  // and height. The pending size differs from the present one, so an exchange of the two would
  // show.
  sourceState = ScreenModeState{1280, 720, true, 60, 1024, 768};
  sourceRequests.clear();
  ScreenModeSource source;
  source.getScreenMode = [](ScreenModeState& state) {
    state = sourceState;
    return true;
  };
  source.requestResolution = [](int32_t width, int32_t height, bool fullScreen, int32_t refreshRate) {
    sourceRequests.push_back(ScreenRequest{width, height, fullScreen, refreshRate});
  };
  SetScreenModeSource(source);
  const QualityLevelServices defaults = DefaultQualityLevelServices();
  ScreenModeState state;
  ASSERT_TRUE(defaults.getScreenMode(state));
  EXPECT_EQ(state.width, 1280);
  EXPECT_EQ(state.height, 720);
  EXPECT_TRUE(state.fullScreen);
  EXPECT_EQ(state.refreshRate, 60);
  EXPECT_EQ(state.pendingWidth, 1024);
  EXPECT_EQ(state.pendingHeight, 768);
  defaults.requestResolution(640, 480, false, 75);
  ASSERT_EQ(sourceRequests.size(), 1u);
  EXPECT_EQ(sourceRequests[0], (ScreenRequest{640, 480, false, 75}));

  // An empty source: no display manager, nothing asked.
  SetScreenModeSource(ScreenModeSource());
  // The table made earlier already gives the new answer, so its entries look up the source at each
  // call and do not keep the one that was installed when the table was made.
  EXPECT_FALSE(defaults.getScreenMode(state));
  defaults.requestResolution(800, 600, true, 0);
  EXPECT_EQ(sourceRequests.size(), 1u);
}

TEST_F(QualityLevelTest, AnUnknownPreviousLevelAsksForTheScreenModeWhenExpensive) {
  // The first argument is the level that was in use before. With -1 there is nothing to compare
  // with, but a request still needs the expensive flag.
  levels().ApplyQualityLevel(-1, false);
  EXPECT_TRUE(gRecorder.screenRequests.empty());
  levels().ApplyQualityLevel(-1, true);
  EXPECT_EQ(gRecorder.screenRequests.size(), 1u);
  // An index past the last level counts as unknown too, just like a negative one.
  levels().ApplyQualityLevel(17, true);
  EXPECT_EQ(gRecorder.screenRequests.size(), 2u);
}

TEST_F(QualityLevelTest, SettersKeepRangesAndFollowAChangeAsTheirKindAsks) {
  // The setters work on the level in use, which is 3 after Reset. The reference stays valid
  // because nothing in this test changes the size of the list.
  QualityLevelRecord& level = levels().levels[3];
  // Stored only: no notification, nothing pushed.
  struct CascadeCase {
    int32_t asked;
    int32_t stored;
  };
  // The stored count is 1, 2 or 4, and a number between them goes down to the next lower one: 3
  // becomes 2. Below the range 0 becomes 1, and above it 9 becomes 4.
  for (const CascadeCase& c : {CascadeCase{3, 2}, CascadeCase{0, 1}, CascadeCase{9, 4}, CascadeCase{4, 4}}) {
    levels().SetShadowCascades(c.asked);
    EXPECT_EQ(level.shadowCascades, c.stored) << c.asked;
  }
  levels().SetShadowProjection(5);
  EXPECT_EQ(level.shadowProjection, 1);
  levels().SetShadowDistance(-2.0f);
  EXPECT_EQ(level.shadowDistance, 0.0f);
  levels().SetLightCount(6);
  EXPECT_EQ(level.lightCount, 6);
  levels().SetRenderVariantFlag(false);
  EXPECT_FALSE(level.renderVariantFlag);
  // None of the setters so far counts as a change, although the values of the level did change.
  EXPECT_EQ(levels().GetChangeCount(), 0u);
  EXPECT_EQ(gRecorder.Pushes(), 0u);
  EXPECT_TRUE(gRecorder.screenRequests.empty());

  // Vertical sync and anti-aliasing: notification and a screen request, only
  // on a change.
  levels().SetVSyncCount(1);  // unchanged
  EXPECT_TRUE(gRecorder.screenRequests.empty());
  levels().SetVSyncCount(2);
  EXPECT_EQ(level.vSyncCount, 2);
  EXPECT_EQ(gRecorder.screenRequests.size(), 1u);
  // Five is not a valid sample count and is stored as 4, which still differs from the 0 of level 3
  // and so counts as a change.
  levels().SetAntiAliasing(5);
  EXPECT_EQ(level.antiAliasingSamples, 4);
  EXPECT_EQ(gRecorder.screenRequests.size(), 2u);
  EXPECT_EQ(levels().GetChangeCount(), 2u);

  // Level-of-detail, particles, skinning, mip skip: notification and the
  // global values pushed, only on a change.
  levels().SetLodBias(2.5f);
  EXPECT_EQ(gRecorder.Pushes(), 1u);
  EXPECT_EQ(gRecorder.lodBiases.back(), 2.5f);
  levels().SetLodBias(2.5f);
  EXPECT_EQ(gRecorder.Pushes(), 1u);
  levels().SetMaxLodLevel(2);
  EXPECT_EQ(gRecorder.maxLodLevels.back(), 2);
  levels().SetParticleBudget(77);
  EXPECT_EQ(level.particleBudget, 77);
  levels().SetSkinQuality(3);
  EXPECT_EQ(level.skinQuality, 2);  // unchanged: 3 is stored as 2
  levels().SetSkinQuality(4);
  EXPECT_EQ(level.skinQuality, 4);
  levels().SetMipLevelSkip(-5);
  EXPECT_EQ(level.mipLevelSkip, 0);  // unchanged
  levels().SetMipLevelSkip(3);
  EXPECT_EQ(gRecorder.mipLevelSkips.back(), std::make_pair(3, true));
  // The five pushes are one each for the bias, the maximum detail level, the particle budget, the
  // skin quality of 4 and the mip skip of 3. The repeated or clamped calls that changed nothing
  // add none.
  EXPECT_EQ(gRecorder.Pushes(), 5u);
  // Two changes came from vertical sync and anti-aliasing, and five from the setters after them.
  EXPECT_EQ(levels().GetChangeCount(), 7u);
}

TEST_F(QualityLevelTest, ValidateBringsEveryLevelIntoItsRanges) {
  struct Case {
    int32_t antiAliasing;
    int32_t expected;
  };
  // Sample counts go down to the nearest of 0, 2, 4 and 8. So 5 gives 4, 3 gives 2, 1 gives 0, and
  // 16 stops at 8.
  for (const Case& c : {Case{5, 4}, Case{3, 2}, Case{1, 0}, Case{16, 8}, Case{-2, 0}, Case{8, 8}}) {
    levels().levels[0].antiAliasingSamples = c.antiAliasing;
    levels().Validate();
    EXPECT_EQ(levels().levels[0].antiAliasingSamples, c.expected) << c.antiAliasing;
  }
  QualityLevelRecord& level = levels().levels[1];
  // Zero is a valid bias and has to stay. Only the negative value set further down is raised to
  // zero.
  level.lodBias = 0.0f;
  levels().Validate();
  EXPECT_EQ(level.lodBias, 0.0f);
  level.lodBias = -1.0f;
  level.lightCount = -3;
  level.shadowMode = 9;
  level.shadowResolution = -1;
  level.shadowProjection = 4;
  // Three lies between two valid cascade counts, so it is lowered to 2 and not merely held to a
  // range.
  level.shadowCascades = 3;
  level.shadowDistance = -5.0f;
  level.skinQuality = 0;
  level.mipLevelSkip = 11;
  level.anisotropyMode = 4;
  level.vSyncCount = 3;
  level.maxLodLevel = 8;
  level.particleBudget = -9;
  level.name = "Kept";
  // The index in use is checked together with the levels, so 40 comes back as the last index, 5.
  levels().currentLevel = 40;
  levels().Validate();
  EXPECT_EQ(level.lodBias, 0.0f);
  EXPECT_EQ(level.lightCount, 0);
  EXPECT_EQ(level.shadowMode, 2);
  EXPECT_EQ(level.shadowResolution, 0);
  EXPECT_EQ(level.shadowProjection, 1);
  EXPECT_EQ(level.shadowCascades, 2);
  EXPECT_EQ(level.shadowDistance, 0.0f);
  EXPECT_EQ(level.skinQuality, 1);
  EXPECT_EQ(level.mipLevelSkip, 10);
  EXPECT_EQ(level.anisotropyMode, 3);
  EXPECT_EQ(level.vSyncCount, 2);
  EXPECT_EQ(level.maxLodLevel, 7);
  // The particle budget has no range in Validate, so even a negative value passes through
  // unchanged.
  EXPECT_EQ(level.particleBudget, -9);
  EXPECT_EQ(level.name, "Kept");
  EXPECT_EQ(levels().currentLevel, 5);
}

// The stored image of a manager with two levels.
void PutLevel(StoredImage& image, const std::string& name, int32_t base, bool flags) {
  // The layout of one record, to be kept in step with the stored order of QualityLevelRecord. The
  // base number becomes the light count and, times 100, the particle budget, so levels with
  // different bases can be told apart.
  image.String(name);
  image.Int(base).Int(1).Int(2).Int(0).Int(4).Float(12.5f).Int(2).Int(3).Int(1).Int(8);
  // The two flags have opposite values, so reading them in the wrong order would be noticed. They
  // share one padding.
  image.Byte(flags ? 1 : 0).Byte(flags ? 0 : 1).Align();
  image.Int(2).Float(0.75f).Int(5).Int(base * 100);
}

std::vector<uint8_t> StoredQualityLevels(bool swapped, int32_t current, int32_t count) {
  StoredImage image(swapped);
  // The image begins with the index in use and the number of levels, and ends with the playing
  // floor after the last level.
  image.Int(current).Int(count);
  // The first level is "Low" with base 3 and its camera flag set. The later ones are "Ultra" with
  // bases from 4 up and the variant flag set instead.
  for (int32_t i = 0; i < count; ++i) PutLevel(image, i == 0 ? "Low" : "Ultra", 3 + i, i == 0);
  image.Int(6);
  return image.Bytes();
}

void ExpectStoredLevels(const QualityLevelManager& manager) {
  EXPECT_EQ(manager.currentLevel, 1);
  EXPECT_EQ(manager.playingLodFloor, 6);
  // The levels are indexed below, so a wrong size returns from this helper. It does not end the
  // test that called it.
  ASSERT_EQ(manager.levels.size(), 2u);
  const QualityLevelRecord& low = manager.levels[0];
  EXPECT_EQ(low.name, "Low");
  EXPECT_EQ(low.lightCount, 3);
  EXPECT_EQ(low.shadowMode, 1);
  EXPECT_EQ(low.shadowResolution, 2);
  EXPECT_EQ(low.shadowProjection, 0);
  EXPECT_EQ(low.shadowCascades, 4);
  EXPECT_EQ(low.shadowDistance, 12.5f);
  EXPECT_EQ(low.skinQuality, 2);
  EXPECT_EQ(low.mipLevelSkip, 3);
  EXPECT_EQ(low.anisotropyMode, 1);
  EXPECT_EQ(low.antiAliasingSamples, 8);
  EXPECT_TRUE(low.cameraKeywordFlag);
  EXPECT_FALSE(low.renderVariantFlag);
  EXPECT_EQ(low.vSyncCount, 2);
  EXPECT_EQ(low.lodBias, 0.75f);
  EXPECT_EQ(low.maxLodLevel, 5);
  // Base 3 times 100. The second level has base 4 and therefore 400.
  EXPECT_EQ(low.particleBudget, 300);
  EXPECT_EQ(manager.levels[1].name, "Ultra");
  EXPECT_EQ(manager.levels[1].particleBudget, 400);
  EXPECT_TRUE(manager.levels[1].renderVariantFlag);
}

TEST_F(QualityLevelTest, StoredFormHasItsExactBytesAndReadsBackEveryWay) {
  const std::vector<uint8_t> image = StoredQualityLevels(false, 1, 2);
  ScopedObject<QualityLevelManager> native;
  EXPECT_EQ(ReadObjectBytes(*native, image), image.size());
  ExpectStoredLevels(*native);
  // The object just read is written again without AfterLoad in between, so nothing has corrected
  // its values and the bytes must be identical.
  EXPECT_EQ(WriteObjectBytes(*native), image);

  ScopedObject<QualityLevelManager> swapped;
  const std::vector<uint8_t> swappedImage = StoredQualityLevels(true, 1, 2);
  EXPECT_EQ(ReadObjectBytesSwapped(*swapped, swappedImage), swappedImage.size());
  ExpectStoredLevels(*swapped);

  FieldLayoutNode layout;
  BuildObjectFieldLayout(*native, layout, 0);
  EXPECT_EQ(layout.version, QualityLevelManager::kStoredVersion);
  // The index in use carries the 0x800 bit and the playing floor does not, so the two fields have
  // to be declared with different flags.
  EXPECT_EQ(layout.FindByPath("currentLevel")->metaFlags & 0x800u, 0x800u);
  EXPECT_EQ(layout.FindByPath("playingLodFloor")->metaFlags & 0x800u, 0u);
  // The path goes through the list's own nodes down to the record of one element, whose version is
  // kept apart from that of the manager.
  const FieldLayoutNode* record = layout.FindByPath("levels.items.item");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->version, QualityLevelRecord::kStoredVersion);
  // A record's own fields: 0x800 each, 0x801 for the variant flag.
  QualityLevelRecord standalone;
  FieldLayoutNode recordLayout;
  // The layout is built from a record outside any manager, which gives field paths without the
  // list in front of them.
  BuildFieldLayoutOf(standalone, kQualityLevelTypeName, recordLayout, 0);
  EXPECT_EQ(recordLayout.version, QualityLevelRecord::kStoredVersion);
  EXPECT_EQ(recordLayout.FindByPath("renderVariantFlag")->metaFlags & 0x801u, 0x801u);
  EXPECT_EQ(recordLayout.FindByPath("vSyncCount")->metaFlags & 0x801u, 0x800u);
  EXPECT_EQ(recordLayout.FindByPath("name")->metaFlags & 0x801u, 0x800u);
  ScopedObject<QualityLevelManager> named;
  ReadObjectBytesByName(*named, layout, image);
  ExpectStoredLevels(*named);
}

TEST_F(QualityLevelTest, AStoredListWithoutLevelsGetsACopyOfLevelThree) {
  ScopedObject<QualityLevelManager> loaded;
  // The stored index is 4 but the list is empty, so the index points at nothing until AfterLoad
  // has run.
  ReadObjectBytes(*loaded, StoredQualityLevels(false, 4, 0));
  loaded->AfterLoad(0);
  ASSERT_EQ(loaded->GetLevelCount(), 1);
  // One level was added, so the stored index of 4 is clamped to 0.
  EXPECT_EQ(loaded->GetCurrentLevelIndex(), 0);
  const QualityLevelRecord expected = MakeDefaultQualityLevel(3);
  const QualityLevelRecord& level = loaded->levels[0];
  EXPECT_EQ(level.name, expected.name);
  EXPECT_EQ(level.lightCount, expected.lightCount);
  EXPECT_EQ(level.shadowCascades, expected.shadowCascades);
  EXPECT_EQ(level.vSyncCount, expected.vSyncCount);
  EXPECT_EQ(level.particleBudget, expected.particleBudget);
}

TEST_F(QualityLevelTest, QueriesOfAManagerWithoutLevelsAnswerWithTheDefaultRecord) {
  // This object is neither reset nor loaded, which leaves its list empty.
  ScopedObject<QualityLevelManager> bare;
  EXPECT_EQ(bare->GetLevelCount(), 0);
  EXPECT_EQ(bare->GetCurrentLevel().name, kDefaultQualityLevelNames[0]);
  // There is no record to change, so this call and the next must simply return without touching
  // the list.
  bare->SetVSyncCount(2);
  bare->SetQualityLevel(3, true);
  // No index is valid in an empty list, so asking for level 3 leaves the index at 0.
  EXPECT_EQ(bare->GetCurrentLevelIndex(), 0);
}

// --- Older stored layouts, read by name ---

// A level as older writers stored it: only some of today's fields.
struct OlderLevel {
  // The record is stored under the type name of today's level, so the layout names the type that
  // the reader expects for an element.
  static constexpr const char* kStoredTypeName = kQualityLevelTypeName;
  // The name is none of the default names, so a test can tell whether the reader kept it or
  // replaced it.
  LabeledString name{"Stored"};
  int32_t lightCount = 7;
  int32_t vSyncCount = 2;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(name, "name");
    transfer.Transfer(lightCount, "lightCount");
    transfer.Transfer(vSyncCount, "vSyncCount");
  }
};

// Version 4: the former default-level integers and a list of levels.
struct QualityVersion4 {
  int32_t version = 4;
  // A test can leave out the first of the two former default fields to see what the reader does
  // without it.
  bool withFirstDefault = true;
  std::vector<OlderLevel> levels;
  int32_t floor = 2;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.SetVersion(version);
    // The two numbers differ, so the index that results shows which of the fields the reader used.
    int32_t first = 1;
    int32_t second = 4;
    if (withFirstDefault) transfer.Transfer(first, kFormerDefaultLevelFieldNames[0]);
    transfer.Transfer(second, kFormerDefaultLevelFieldNames[1]);
    transfer.Transfer(levels, "levels");
    transfer.Transfer(floor, "playingLodFloor");
  }
};

// Version 3 and older: six record fields named after the default levels
// (here only the first and the fifth).
struct QualityVersion3 {
  // The version can be changed by a test, because version 2 has the same fields but is read with
  // another shadow projection.
  int32_t version = 3;
  OlderLevel first;
  OlderLevel fifth;
  int32_t floor = 4;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.SetVersion(version);
    // The four levels that are not written have to come from the defaults when this is read.
    transfer.Transfer(first, kFormerLevelFieldNames[0]);
    transfer.Transfer(fifth, kFormerLevelFieldNames[4]);
    transfer.Transfer(floor, "playingLodFloor");
  }
};

template <class Older>
void ReadOlder(Older& older, QualityLevelManager& manager) {
  // Writes the older record under the manager's class name and reads it back by name. AfterLoad is
  // not called, so the tests see the result of the version handling alone.
  FieldLayoutNode layout;
  std::vector<uint8_t> bytes;
  WriteRecordAsObject(older, "QualityLevelManager", layout, bytes);
  ReadObjectBytesByName(manager, layout, bytes);
}

TEST_F(QualityLevelTest, VersionFourTakesTheFirstFormerDefaultAndNamesSixLevels) {
  QualityVersion4 older;
  // Six records, each with the name "Stored", which is the count at which the default names are
  // put in their place.
  older.levels.resize(6);
  older.levels[2].lightCount = 9;
  ScopedObject<QualityLevelManager> loaded;
  ReadOlder(older, *loaded);
  // The record held 1 and 4 in the two former fields, so the first one was taken.
  EXPECT_EQ(loaded->currentLevel, 1);
  EXPECT_EQ(loaded->playingLodFloor, 2);
  ASSERT_EQ(loaded->GetLevelCount(), 6);
  // The stored name "Stored" is gone from all six levels, while the numbers stored with them were
  // kept.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(loaded->levels[static_cast<size_t>(i)].name, kDefaultQualityLevelNames[i]);
  EXPECT_EQ(loaded->levels[2].lightCount, 9);
  EXPECT_EQ(loaded->levels[2].vSyncCount, 2);
  // Fields the old records lack keep a new record's values.
  EXPECT_EQ(loaded->levels[2].particleBudget, QualityLevelRecord().particleBudget);
}

TEST_F(QualityLevelTest, VersionFourWithAnotherLevelCountKeepsTheStoredNames) {
  QualityVersion4 older;
  older.withFirstDefault = false;
  older.levels.resize(2);
  older.levels[1].name = "Second";
  ScopedObject<QualityLevelManager> loaded;
  ReadOlder(older, *loaded);
  EXPECT_EQ(loaded->currentLevel, 3);  // the first former default is absent
  // The index of 3 lies beyond these two levels, since the read does not clamp it. That is left to
  // AfterLoad.
  ASSERT_EQ(loaded->GetLevelCount(), 2);
  EXPECT_EQ(loaded->levels[1].name, "Second");
}

TEST_F(QualityLevelTest, VersionThreeReadsEachLevelOverItsDefault) {
  QualityVersion3 older;
  // Both changed values differ from the defaults of their levels, so they prove that the stored
  // record was laid over the default one.
  older.first.lightCount = 5;
  older.fifth.vSyncCount = 0;
  ScopedObject<QualityLevelManager> loaded;
  ReadOlder(older, *loaded);
  EXPECT_EQ(loaded->currentLevel, 3);
  EXPECT_EQ(loaded->playingLodFloor, 4);
  ASSERT_EQ(loaded->GetLevelCount(), 6);
  EXPECT_EQ(loaded->levels[0].lightCount, 5);
  EXPECT_EQ(loaded->levels[0].name, kDefaultQualityLevelNames[0]);
  EXPECT_EQ(loaded->levels[4].vSyncCount, 0);
  // Everything not stored is the default level's.
  const QualityLevelRecord defaultFive = MakeDefaultQualityLevel(4);
  // Seven is the light count in the stored record, while the default for this level is 4.
  EXPECT_EQ(loaded->levels[4].lightCount, 7);
  EXPECT_EQ(loaded->levels[4].antiAliasingSamples, defaultFive.antiAliasingSamples);
  // The third level was not in the stored form at all, so it is the default level throughout.
  EXPECT_EQ(loaded->levels[2].lightCount, MakeDefaultQualityLevel(2).lightCount);
  for (const QualityLevelRecord& level : loaded->levels) EXPECT_EQ(level.shadowProjection, 1);
}

TEST_F(QualityLevelTest, VersionTwoHasNoShadowProjectionInAnyLevel) {
  QualityVersion3 older;
  // The same record as in the test before, with only the version lowered, so the different shadow
  // projection below is due to the version.
  older.version = 2;
  ScopedObject<QualityLevelManager> loaded;
  ReadOlder(older, *loaded);
  ASSERT_EQ(loaded->GetLevelCount(), 6);
  // The default projection is 1, so the reader must set 0 in all six levels, including the four
  // that were not stored.
  for (const QualityLevelRecord& level : loaded->levels) EXPECT_EQ(level.shadowProjection, 0);
}

}  // namespace

}  // namespace quality_level_tests
