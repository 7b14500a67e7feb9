/*
 * Tests the application settings object from its class registration to the services that read it.
 * FillDistinctValues and DistinctValuesImage describe one object twice, as fields and as stored
 * bytes, and ExpectSameSettings compares two objects, so a new stored field has to be added to all
 * three. A SettingsHolder puts a manager in a slot for the length of a scope, while a ScopedObject
 * is a loose object for reading into or correcting. The hook and colour space tests change state
 * that belongs to the whole process, so they put it back before they end and later tests start
 * from a known state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include "app/settings/AppSettingsManager.h"
#include "app/levels/BuildListManager.h"
#include "app/settings/QualityLevelManager.h"
#include "app/platform/ApplicationIdentitySource.h"
#include "app/display/CursorManager.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistry.h"
#include "core/time/FrameTimeManager.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "render/device/GraphicsCapabilities.h"
#include "SettingsManagersTestSupport.h"

namespace application_settings_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

using SettingsHolder = ScopedManager<AppSettingsManager>;

// Every stored field set to a value different from its default.
void FillDistinctValues(AppSettingsManager& m) {
  m.reserved1 = true;
  m.reserved2 = 11;
  m.reserved3 = 12;
  m.reserved4 = 13;
  // Three is a value that the conversion after a read leaves alone, so the object read back can
  // equal this one. With 1 here the read would give 6, and with 2 it would give 0.
  m.legacyCoded5 = 3;
  m.reserved6 = 16;
  m.companyName = "Orrery Works";
  m.productName = "Star Chart";
  // An id is enough, since the object is written and compared but the texture is never looked up
  // in these tests.
  m.defaultCursorTexture.instanceId = 24;
  m.cursorHotspot = Vector2(3.5f, 4.25f);
  m.defaultScreenWidth = 1280;
  m.defaultScreenHeight = 720;
  m.secondScreenWidth = 640;
  m.secondScreenHeight = 480;
  m.defaultRenderPath = 2;
  m.colorSpace = 1;
  m.useThreadedRenderer = false;
  m.preferDirect3D11 = true;
  m.reserved19 = 19;
  m.reserved20 = 20;
  m.launchDialogMode = kLaunchDialogWithModifierKey;
  // The mixed pattern makes a flag that is read one place too early or too late show up as a
  // difference at some index.
  const bool flags22to28[7] = {false, true, false, true, false, true, true};
  for (int i = 0; i < 7; ++i) m.reserved22to28[i] = flags22to28[i];
  m.defaultFullScreen = true;
  m.runInBackground = true;
  m.reserved31 = true;
  m.reserved32 = false;
  m.useLogFile = false;
  m.reserved34 = true;
  m.resizableWindow = true;
  m.reserved36 = true;
  const bool flags37to40[4] = {false, true, true, false};
  for (int i = 0; i < 4; ++i) m.reserved37to40[i] = flags37to40[i];
  m.reserved41 = true;
  m.reserved42 = 42;
  // The value has its top bit set, so it does not fit a signed 32-bit integer and shows that the
  // field is stored as unsigned.
  m.reserved43 = 0xDEADBEEFu;
  m.reserved44 = 44;
  m.reserved45 = 45;
  m.reserved46 = ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f);
  m.reserved47 = 47;
  m.reserved48 = "note";
  m.reserved49 = Rect(1.0f, 2.0f, 3.0f, 4.0f);
  m.aspectRatioFlags.allowed[0] = false;
  m.aspectRatioFlags.allowed[1] = true;
  m.aspectRatioFlags.allowed[2] = false;
  m.aspectRatioFlags.allowed[3] = true;
  m.aspectRatioFlags.allowed[4] = false;
}

// The stored image of FillDistinctValues, field by field in stored order.
std::vector<uint8_t> DistinctValuesImage(bool swapped, int32_t legacyCoded = 3) {
  // The swapped argument picks the byte order of the image, and legacyCoded replaces the one
  // integer that reads convert, so the conversion test can use the same image with other stored
  // numbers.
  StoredImage image(swapped);
  // A lone flag takes one byte, and the padding after it brings the integers that follow back to
  // an aligned position.
  image.Byte(1).Align();
  image.Int(11).Int(12).Int(13).Int(legacyCoded).Int(16);
  image.String("Orrery Works").String("Star Chart");
  // The texture reference takes two integers, the id 24 and then a zero.
  image.Int(24).Int(0);
  image.Float(3.5f).Float(4.25f);
  image.Int(1280).Int(720).Int(640).Int(480).Int(2).Int(1);
  // Both renderer flags share one aligned group: the threaded renderer is off and the Direct3D 11
  // preference is on.
  image.Byte(0).Byte(1).Align();
  // The last number is the launch dialog mode, which pins the stored value of
  // kLaunchDialogWithModifierKey to 2.
  image.Int(19).Int(20).Int(2);
  for (uint8_t flag : {0, 1, 0, 1, 0, 1, 1}) image.Byte(flag);
  image.Align();
  // 29 to 41.
  for (uint8_t flag : {1, 1, 1, 0, 0, 1, 1, 1, 0, 1, 1, 0, 1}) image.Byte(flag);
  // Thirteen one-byte flags come before this point, so the integer reserved42 needs padding in
  // front of it.
  image.Align();
  // The second value goes through Put with an explicit unsigned type, because Int is used here for
  // the signed fields.
  image.Int(42).Put<uint32_t>(0xDEADBEEFu).Int(44).Int(45);
  image.Float(0.1f).Float(0.2f).Float(0.3f).Float(0.4f);
  image.Int(47).String("note");
  image.Float(1.0f).Float(2.0f).Float(3.0f).Float(4.0f);
  // The stored order of the aspect flags differs from the array order. The array holds 0, 1, 0, 1,
  // 0 and the bytes are 1, 0, 1, 0, 0, which fits the four fixed ratios coming first and the flag
  // at index 0, for the other ratios, coming last.
  image.Byte(1).Byte(0).Byte(1).Byte(0).Byte(0).Align();
  return image.Bytes();
}

// Compares field by field with EXPECT, so one run reports every field that differs instead of
// stopping at the first. A stored field left out here could be lost in a read without a test
// failing.
void ExpectSameSettings(const AppSettingsManager& a, const AppSettingsManager& b) {
  EXPECT_EQ(a.reserved1, b.reserved1);
  EXPECT_EQ(a.reserved2, b.reserved2);
  EXPECT_EQ(a.reserved3, b.reserved3);
  EXPECT_EQ(a.reserved4, b.reserved4);
  EXPECT_EQ(a.legacyCoded5, b.legacyCoded5);
  EXPECT_EQ(a.reserved6, b.reserved6);
  EXPECT_EQ(a.companyName, b.companyName);
  EXPECT_EQ(a.productName, b.productName);
  EXPECT_EQ(a.defaultCursorTexture, b.defaultCursorTexture);
  EXPECT_EQ(a.cursorHotspot, b.cursorHotspot);
  EXPECT_EQ(a.defaultScreenWidth, b.defaultScreenWidth);
  EXPECT_EQ(a.defaultScreenHeight, b.defaultScreenHeight);
  EXPECT_EQ(a.secondScreenWidth, b.secondScreenWidth);
  EXPECT_EQ(a.secondScreenHeight, b.secondScreenHeight);
  EXPECT_EQ(a.defaultRenderPath, b.defaultRenderPath);
  EXPECT_EQ(a.colorSpace, b.colorSpace);
  EXPECT_EQ(a.useThreadedRenderer, b.useThreadedRenderer);
  EXPECT_EQ(a.preferDirect3D11, b.preferDirect3D11);
  EXPECT_EQ(a.reserved19, b.reserved19);
  EXPECT_EQ(a.reserved20, b.reserved20);
  EXPECT_EQ(a.launchDialogMode, b.launchDialogMode);
  // The index is printed on a failure, since the field name alone does not tell which of the seven
  // flags differs.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(a.reserved22to28[i], b.reserved22to28[i]) << i;
  EXPECT_EQ(a.defaultFullScreen, b.defaultFullScreen);
  EXPECT_EQ(a.runInBackground, b.runInBackground);
  EXPECT_EQ(a.reserved31, b.reserved31);
  EXPECT_EQ(a.reserved32, b.reserved32);
  EXPECT_EQ(a.useLogFile, b.useLogFile);
  EXPECT_EQ(a.reserved34, b.reserved34);
  EXPECT_EQ(a.resizableWindow, b.resizableWindow);
  EXPECT_EQ(a.reserved36, b.reserved36);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.reserved37to40[i], b.reserved37to40[i]) << i;
  EXPECT_EQ(a.reserved41, b.reserved41);
  EXPECT_EQ(a.reserved42, b.reserved42);
  EXPECT_EQ(a.reserved43, b.reserved43);
  EXPECT_EQ(a.reserved44, b.reserved44);
  EXPECT_EQ(a.reserved45, b.reserved45);
  EXPECT_EQ(a.reserved46, b.reserved46);
  EXPECT_EQ(a.reserved47, b.reserved47);
  EXPECT_EQ(a.reserved48, b.reserved48);
  EXPECT_EQ(a.reserved49, b.reserved49);
  for (int i = 0; i < AspectRatioFlags::kCount; ++i)
    EXPECT_EQ(a.aspectRatioFlags.allowed[i], b.aspectRatioFlags.allowed[i]) << i;
}

// --- Registration ---

TEST(ShellSettingsClasses, TakeThePlaceOfTheirPlaceholders) {
  // The registry and manager table lookups below need the object model in place, so this comes
  // first.
  EnsureSettingsObjectModel();
  struct Row {
    int32_t classId;
    const char* name;
    int32_t slot;
  };
  // A row ties a class id to its registered name and to the manager slot that expects it.
  const Row rows[] = {{129, "AppSettingsManager", kManagerSlotAppSettings},
                      {141, "BuildListManager", kManagerSlotBuildList},
                      {47, "QualityLevelManager", kManagerSlotQualityLevels}};
  for (const Row& row : rows) {
    const ClassInfo* info = FindClassInfo(row.classId);
    // This stops the test on a null result, because the info is dereferenced a few lines further
    // down.
    ASSERT_NE(info, nullptr) << row.name;
    EXPECT_EQ(GetClassNameById(row.classId), row.name);
    EXPECT_EQ(GetParentClassId(row.classId), 6);
    EXPECT_FALSE(info->isAbstract);
    // The slot has to expect this same id, or the manager table and the class registry would
    // disagree about which class belongs there.
    EXPECT_EQ(GetManagerTable().expectedClassIds[row.slot], row.classId);
    ObjectBase* object = ProduceObject(ProduceObjectRequest{row.classId, 0});
    ASSERT_NE(object, nullptr) << row.name;
    EXPECT_EQ(object->GetClassId(), row.classId);
    // The class id alone does not prove the C++ type, so the cast does. Testing the id in the same
    // condition makes sure that a row passes only with its own class.
    const bool realClass = (row.classId == 129 && dynamic_cast<AppSettingsManager*>(object) != nullptr) ||
                           (row.classId == 141 && dynamic_cast<BuildListManager*>(object) != nullptr) ||
                           (row.classId == 47 && dynamic_cast<QualityLevelManager*>(object) != nullptr);
    EXPECT_TRUE(realClass) << row.name;
    // The object was produced by this test and sits in no holder, so it has to be freed here.
    DestroyObjectAndFree(object);
  }
  // Their hooks: the settings have an init and a post-device hook, the
  // quality levels empty init and clean-up hooks, the build list none.
  const ClassInitEntry settings = GetClassInitTable().GetEntry(129);
  EXPECT_NE(settings.initHook, nullptr);
  EXPECT_NE(settings.postDeviceHook, nullptr);
  EXPECT_EQ(settings.cleanupHook, nullptr);
  const ClassInitEntry buildList = GetClassInitTable().GetEntry(141);
  EXPECT_EQ(buildList.initHook, nullptr);
  EXPECT_EQ(buildList.postDeviceHook, nullptr);
  const ClassInitEntry quality = GetClassInitTable().GetEntry(47);
  EXPECT_NE(quality.initHook, nullptr);
  EXPECT_EQ(quality.postDeviceHook, nullptr);
  EXPECT_NE(quality.cleanupHook, nullptr);
}

// Walks the slot through empty, filled and empty again, which shows that the holder takes its
// manager out of the slot when its scope ends.
TEST(AppSettings, GettersFindOnlyTheRealManagerInItsSlot) {
  EnsureSettingsObjectModel();
  EXPECT_EQ(GetAppSettings(), nullptr);
  {
    SettingsHolder settings(kManagerSlotAppSettings);
    EXPECT_EQ(GetAppSettings(), settings.Get());
  }
  EXPECT_EQ(GetAppSettings(), nullptr);
  // Another manager in the slot is not taken for the settings.
  ScopedManager<BuildListManager> stranger(kManagerSlotAppSettings);
  // The slot is occupied at this point, so a null answer can only come from a check of the
  // object's type.
  EXPECT_EQ(GetAppSettings(), nullptr);
}

// These are also the values that fields missing from an older layout fall back to. The older
// layout test counts on the height of 768 and on the log file being in use.
TEST(AppSettings, DefaultsAreAWindowedScreenWithTheDialogAndTheLogFile) {
  SettingsHolder settings(kManagerSlotAppSettings);
  EXPECT_TRUE(settings->companyName.Empty());
  EXPECT_TRUE(settings->productName.Empty());
  EXPECT_EQ(settings->defaultScreenWidth, 1024);
  EXPECT_EQ(settings->defaultScreenHeight, 768);
  EXPECT_FALSE(settings->defaultFullScreen);
  EXPECT_EQ(settings->launchDialogMode, kLaunchDialogAlways);
  EXPECT_TRUE(settings->useLogFile);
  EXPECT_EQ(settings->defaultRenderPath, 1);
  EXPECT_TRUE(settings->useThreadedRenderer);
  EXPECT_EQ(settings->reserved6, 60);
  EXPECT_EQ(settings->reserved47, 1000);
  EXPECT_EQ(settings->secondScreenWidth, 960);
  EXPECT_EQ(settings->secondScreenHeight, 600);
  for (bool allowed : settings->aspectRatioFlags.allowed) EXPECT_TRUE(allowed);
}

// --- Stored form ---

TEST(AppSettings, StoredFormHasItsExactBytesAndReadsBackInBothByteOrders) {
  SettingsHolder source(kManagerSlotAppSettings);
  FillDistinctValues(*source);
  // Writing is checked against the hand-built image, and the reads below start from that image and
  // not from the written bytes. A mistake made the same way in writing and in reading therefore
  // cannot cancel itself out.
  EXPECT_EQ(WriteObjectBytes(*source), DistinctValuesImage(false));

  ScopedObject<AppSettingsManager> native;
  const std::vector<uint8_t> nativeImage = DistinctValuesImage(false);
  // The read returns the number of bytes it used. Equality with the image size shows that no
  // trailing field was left unread.
  EXPECT_EQ(ReadObjectBytes(*native, nativeImage), nativeImage.size());
  ExpectSameSettings(*native, *source);

  ScopedObject<AppSettingsManager> swapped;
  const std::vector<uint8_t> swappedImage = DistinctValuesImage(true);
  EXPECT_EQ(ReadObjectBytesSwapped(*swapped, swappedImage), swappedImage.size());
  ExpectSameSettings(*swapped, *source);

  // And by name, through the layout the class builds (version 2).
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*source, layout, 0);
  EXPECT_EQ(layout.version, AppSettingsManager::kStoredVersion);
  ASSERT_NE(layout.FindByPath("reserved43"), nullptr);
  ASSERT_NE(layout.FindByPath("reserved42"), nullptr);
  // One field is unsigned and its neighbour is signed, so the layout must give them different type
  // names.
  EXPECT_NE(layout.FindByPath("reserved43")->typeName, layout.FindByPath("reserved42")->typeName);
  ScopedObject<AppSettingsManager> named;
  // The named read takes field positions from the layout just built, so it also checks that this
  // layout describes the native image correctly.
  ReadObjectBytesByName(*named, layout, nativeImage);
  ExpectSameSettings(*named, *source);
}

TEST(AppSettings, LegacyCodedIntegerIsConvertedAfterEveryRead) {
  struct Case {
    int32_t stored;
    int32_t expected;
  };
  // A stored 1 becomes 6 and a stored 2 becomes 0, while 0, 3 and 6 stay as they are. Both results
  // are themselves left alone, so a value that was converted, written and read again does not
  // change a second time.
  const Case cases[] = {{1, 6}, {2, 0}, {3, 3}, {0, 0}, {6, 6}};
  SettingsHolder layoutSource(kManagerSlotAppSettings);
  FillDistinctValues(*layoutSource);
  // One layout serves all the cases, since they differ in a stored value and not in the fields.
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*layoutSource, layout, 0);
  for (const Case& c : cases) {
    ScopedObject<AppSettingsManager> native;
    // AfterLoad is not called in this test, so the conversion must happen inside the read itself,
    // in each of the three ways of reading.
    ReadObjectBytes(*native, DistinctValuesImage(false, c.stored));
    EXPECT_EQ(native->legacyCoded5, c.expected) << c.stored;
    ScopedObject<AppSettingsManager> swapped;
    ReadObjectBytesSwapped(*swapped, DistinctValuesImage(true, c.stored));
    EXPECT_EQ(swapped->legacyCoded5, c.expected) << c.stored;
    ScopedObject<AppSettingsManager> named;
    ReadObjectBytesByName(*named, layout, DistinctValuesImage(false, c.stored));
    EXPECT_EQ(named->legacyCoded5, c.expected) << c.stored;
  }
}

// The settings as an older writer stored them: version 1, the second screen
// size under its former names, most fields absent.
struct OlderAppSettings {
  // The values here differ from the current defaults, so finding them in the settings afterwards
  // proves that they were read.
  LabeledString productName{"Old Product"};
  int32_t secondWidth = 800;
  int32_t secondHeight = 500;
  int32_t defaultScreenWidth = 1600;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    // The current class stores version 2, so this marks the record as coming from an older writer.
    transfer.SetVersion(1);
    transfer.Transfer(productName, "productName");
    transfer.Transfer(secondWidth, kSecondScreenWidthFormerName);
    transfer.Transfer(secondHeight, kSecondScreenHeightFormerName);
    // The default width comes last here, while the current form stores it ahead of the second
    // screen size. A read by position would mix them up, but a read by name does not.
    transfer.Transfer(defaultScreenWidth, "defaultScreenWidth");
  }
};

TEST(AppSettings, NamedReadOfAnOlderLayoutFindsTheSecondSizeUnderItsFormerNames) {
  EnsureSettingsObjectModel();
  OlderAppSettings older;
  FieldLayoutNode layout;
  std::vector<uint8_t> bytes;
  // The record is written under the settings' class name and yields both the bytes and the layout
  // that describes them, which the named read needs together.
  WriteRecordAsObject(older, "AppSettingsManager", layout, bytes);
  ScopedObject<AppSettingsManager> settings;
  ReadObjectBytesByName(*settings, layout, bytes);
  EXPECT_EQ(settings->productName, "Old Product");
  // The defaults are 960 and 600, so 800 and 500 can only have arrived through the former names.
  EXPECT_EQ(settings->secondScreenWidth, 800);
  EXPECT_EQ(settings->secondScreenHeight, 500);
  EXPECT_EQ(settings->defaultScreenWidth, 1600);
  // Absent fields keep their defaults.
  EXPECT_EQ(settings->defaultScreenHeight, 768);
  EXPECT_TRUE(settings->useLogFile);
}

// --- Validation and after-load ---

TEST(AppSettings, AfterLoadClampsRenderPathAndColorSpace) {
  struct Case {
    int32_t renderPath;
    int32_t colorSpace;
    int32_t expectedPath;
    int32_t expectedColorSpace;
  };
  // The render path is held to 0 to 2 and the colour space to 0 to 1. A path of 7 becomes 2 and -3
  // becomes 0, a colour space of 5 becomes 1, and values at the ends of the ranges stay.
  const Case cases[] = {{7, 5, 2, 1}, {-3, -1, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, {2, 2, 2, 1}};
  for (const Case& c : cases) {
    ScopedObject<AppSettingsManager> settings;
    // The fields are set directly, without a read, so the corrections seen below come from
    // AfterLoad alone.
    settings->defaultRenderPath = c.renderPath;
    settings->colorSpace = c.colorSpace;
    settings->AfterLoad(0);
    EXPECT_EQ(settings->defaultRenderPath, c.expectedPath) << c.renderPath;
    EXPECT_EQ(settings->colorSpace, c.expectedColorSpace) << c.colorSpace;
  }
}

TEST(AppSettings, AfterLoadGivesAnUnsetColorSpaceSettingTheEffectiveColorSpace) {
  ScopedObject<AppSettingsManager> settings;
  settings->colorSpace = 1;
  // This is a reference into the process-wide capabilities, so assigning to it changes what the
  // rest of the program sees until the saved value is put back.
  uint8_t& linear = GetGraphicsCapabilities().hasLinearRendering;
  const uint8_t savedLinear = linear;
  const int32_t savedSetting = GetColorSpaceSetting();

  linear = 0;  // no linear rendering: the setting receives 0
  // The value -1 marks the setting as not yet made, which is the state in which AfterLoad fills it
  // in.
  SetColorSpaceSetting(-1);
  settings->AfterLoad(0);
  EXPECT_EQ(GetColorSpaceSetting(), 0);

  // With linear rendering available the stored colour space of 1 gets through unchanged, where
  // before it was reduced to 0.
  linear = 1;
  SetColorSpaceSetting(-1);
  settings->AfterLoad(0);
  EXPECT_EQ(GetColorSpaceSetting(), 1);
  // A setting already made stays.
  settings->colorSpace = 0;
  // The object now asks for 0, but the setting holds 1 and not -1, so AfterLoad leaves it.
  settings->AfterLoad(0);
  EXPECT_EQ(GetColorSpaceSetting(), 1);

  // The checks above are EXPECT, which does not leave the function on a failure, so these two
  // lines still run and restore the shared state.
  linear = savedLinear;
  SetColorSpaceSetting(savedSetting);
}

TEST(AppSettings, AspectRatiosAreKeptByTheirOwnFlagOrByTheOthersFlag) {
  struct Case {
    int32_t width;
    int32_t height;
    bool flags[5];  // others, 4:3, 5:4, 16:10, 16:9
    bool expected;
  };
  // A size that matches a fixed ratio is decided by that ratio's flag alone: 1024 x 768 is 4:3 and
  // is refused with that flag off, though the other four are on. A size that matches none, such as
  // 1000 x 300, is decided by the first flag, and so is 0 x 0. The match has a tolerance, since
  // 1366 / 768 is 1.7786 and 16 / 9 is 1.7778.
  const Case cases[] = {
      {1024, 768, {true, true, true, true, true}, true},
      {1024, 768, {true, false, true, true, true}, false},   // matches 4:3, whose flag is off
      {800, 600, {false, true, false, false, false}, true},  // 4:3 on, others off
      {1280, 1024, {true, true, false, true, true}, false},
      {1680, 1050, {false, false, false, true, false}, true},
      {1366, 768, {false, false, false, false, true}, true},  // within the tolerance of 16:9
      {1000, 300, {true, false, false, false, false}, true},  // no fixed ratio: the others' flag
      {1000, 300, {false, true, true, true, true}, false},
      {0, 0, {true, false, false, false, false}, true},
      {0, 0, {false, true, true, true, true}, false},
      {640, 0, {true, true, true, true, true}, true},
  };
  ScopedObject<AppSettingsManager> settings;
  for (const Case& c : cases) {
    // All five flags are written before each question, so nothing carries over from the case
    // before on the shared object.
    for (int i = 0; i < 5; ++i) settings->aspectRatioFlags.allowed[i] = c.flags[i];
    EXPECT_EQ(settings->IsAspectRatioAllowed(c.width, c.height), c.expected) << c.width << " x " << c.height;
  }
}

// --- Hooks and the services that read the settings ---

TEST(AppSettings, InitHookRegistersTheFormerNamesAndAnswersTheLogAndTheSettingsStore) {
  EnsureSettingsObjectModel();
  // The hook is taken from the class table and called directly, so the test sees its effects
  // without a full start-up.
  GetClassInitTable().GetEntry(129).initHook();
  const std::vector<LabeledString>* former =
      NamedFieldReader::FindFormerFieldNames("AppSettingsManager", kSecondScreenWidthFieldName);
  ASSERT_NE(former, nullptr);
  EXPECT_EQ(former->size(), 1u);
  EXPECT_EQ((*former)[0], kSecondScreenWidthFormerName);
  former = NamedFieldReader::FindFormerFieldNames("AppSettingsManager", kSecondScreenHeightFieldName);
  ASSERT_NE(former, nullptr);
  EXPECT_EQ((*former)[0], kSecondScreenHeightFormerName);

  LabeledString company;
  LabeledString product;
  // No settings manager is in the slot yet, so there is no identity to give.
  EXPECT_FALSE(GetApplicationIdentity(company, product));
  // Missing settings have an answer of their own, apart from a choice against the log file, so the
  // two situations can be told apart.
  EXPECT_EQ(GetLogFileSettingFromAppSettings(), LogFileSetting::kNoSettingsYet);
  {
    SettingsHolder settings(kManagerSlotAppSettings);
    settings->companyName = "Company";
    settings->productName = "Product";
    EXPECT_TRUE(GetApplicationIdentity(company, product));
    EXPECT_EQ(company, "Company");
    EXPECT_EQ(product, "Product");
    EXPECT_EQ(GetLogFileSettingFromAppSettings(), LogFileSetting::kUseLogFile);

    // The log asks the installed provider on its first line: without the
    // log file it settles on standard output.
    settings->useLogFile = false;
    EXPECT_EQ(GetLogFileSettingFromAppSettings(), LogFileSetting::kNoLogFile);
    // The log keeps the stream it has chosen, so the choice is cleared to make the next line ask
    // the provider again.
    ResetLogStreamChoice();
    LogPrintf("%s", "");
    EXPECT_EQ(GetLogStream(), stdout);
  }
  // The providers and the stream choice outlive this test, so they are cleared for the tests that
  // follow.
  SetLogFileSettingProvider(nullptr);
  SetApplicationIdentityProvider(nullptr);
  ResetLogStreamChoice();
}

// System cursors as numbered tokens.
class RecordingCursorPlatform final : public SystemCursorPlatform {
 public:
  // Ignores the pixels and the size, and keeps the hot spot for the scaling check. Handles count
  // up from 0x101, so a created cursor can be confused neither with null nor with the arrow.
  SystemCursorHandle CreateColorCursor(const uint8_t*, int32_t, int32_t, int32_t hotSpotX, int32_t hotSpotY) override {
    ++created;
    lastHotSpot = {hotSpotX, hotSpotY};
    return reinterpret_cast<SystemCursorHandle>(static_cast<uintptr_t>(0x100 + created));
  }
  // The handles are only numbers, so there is nothing to release.
  void DestroyCursor(SystemCursorHandle) override {}
  SystemCursorHandle GetArrowCursor() override { return kArrow; }
  void ShowCursorImage(SystemCursorHandle) override {}

  // The arrow is not null, which lets a test tell a default cursor set to the arrow from no
  // default cursor at all.
  static inline const SystemCursorHandle kArrow = reinterpret_cast<SystemCursorHandle>(0x1);
  int32_t created = 0;
  std::pair<int32_t, int32_t> lastHotSpot;
};

TEST(AppSettings, PostDeviceHookGivesTheCursorManagerTheDefaultCursor) {
  EnsureSettingsObjectModel();
  RecordingCursorPlatform cursors;
  // The platform is handed over by address and lives on this function's stack, so it has to be
  // taken out again before the function returns.
  SetSystemCursorPlatform(&cursors);
  CursorTextureHooks textures;  // every texture is 64 x 64
  textures.textureWidth = [](ObjectBase*) { return 64; };
  textures.textureHeight = [](ObjectBase*) { return 64; };
  textures.copyImageRGBA = [](ObjectBase*, int32_t, int32_t, uint8_t*) { return true; };
  SetCursorTextureHooks(textures);
  const ClassHook hook = GetClassInitTable().GetEntry(129).postDeviceHook;

  hook();  // no settings: nothing
  EXPECT_EQ(GetCursorManager().GetDefaultCursor().cursorHandle, nullptr);
  {
    SettingsHolder settings(kManagerSlotAppSettings);
    settings->cursorHotspot = Vector2(8.0f, 16.0f);
    hook();  // no texture: the system arrow
    EXPECT_EQ(GetCursorManager().GetDefaultCursor().cursorHandle, RecordingCursorPlatform::kArrow);
    // The arrow is fetched from the platform and not built, so the count of created cursors stays
    // at zero.
    EXPECT_EQ(cursors.created, 0);

    // A texture object (class 28) referenced by id is resolved and made
    // into the cursor, its hot spot scaled to the cursor size.
    ObjectBase* texture = ProduceObject(ProduceObjectRequest{28, 0});
    ASSERT_NE(texture, nullptr);
    // The settings get only the id, so the hook itself has to find the texture object.
    settings->defaultCursorTexture.instanceId = texture->GetInstanceId();
    hook();
    EXPECT_EQ(cursors.created, 1);
    EXPECT_NE(GetCursorManager().GetDefaultCursor().cursorHandle, RecordingCursorPlatform::kArrow);
    // The new default is also the applied cursor, so the hook changes what is in use and not just
    // a stored value.
    EXPECT_EQ(GetCursorManager().GetAppliedCursor().cursorHandle, GetCursorManager().GetDefaultCursor().cursorHandle);
    // The hot spot is halved in both directions, 8 to 4 and 16 to 8, as fits a 64 pixel texture
    // reduced to a 32 pixel cursor.
    EXPECT_EQ(cursors.lastHotSpot, std::make_pair(4, 8));
    DestroyObjectAndFree(texture);
  }
  // The cursor manager goes first, while the platform that gave it its handles is still installed.
  // The platform is removed last.
  DestroyCursorManager();
  SetCursorTextureHooks(CursorTextureHooks());
  SetSystemCursorPlatform(nullptr);
}

TEST(AppSettings, DeviceSelectionReadsTheRendererChoices) {
  EnsureSettingsObjectModel();
  // Without a settings manager there is no record, so a caller has to be ready for null.
  EXPECT_EQ(GetRendererAppSettings(), nullptr);
  SettingsHolder settings(kManagerSlotAppSettings);
  settings->useThreadedRenderer = false;
  settings->preferDirect3D11 = true;
  settings->colorSpace = 1;
  const RendererAppSettings* record = GetRendererAppSettings();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->multithreadedRendering, 0);
  EXPECT_EQ(record->preferDirect3D11, 1);
  // The record carries the effective colour space and not the raw field. The two can differ: a
  // field of 1 counts as 0 when the device has no linear rendering.
  EXPECT_EQ(record->colorSpace, GetEffectiveColorSpace(*settings));
}

}  // namespace

}  // namespace application_settings_tests
