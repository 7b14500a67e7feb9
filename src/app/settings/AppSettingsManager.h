// AppSettingsManager (class 129, global manager 0): the content's
// application-wide player settings. It holds data only: the company and
// product names that name the settings store, the per-user folders and the
// window; the default screen size and full-screen choice; when the launch
// dialog is shown; which aspect ratios the display-mode list keeps; the
// default rendering path and colour space; the renderer choices; the
// run-in-background and log-file switches; the window style; and the
// default cursor. The global-managers file stores it as local id 1; when
// the file lacks it the constructor's values stand.
//
// Fields without a meaning of their own in this program (the reservedN
// names, N being the field's position in the stored order) are stored and
// restored unchanged.
//
// Stored form (layout version 2), every archive kind in this order: the
// fields by ascending stored position (see Transfer), integers 32-bit, flags
// 1 byte, floats 32-bit, strings as a 32-bit length and the bytes, the
// cursor texture as a reference (file index, local id); padded to a multiple
// of 4 after positions 1, 6, 7, 8, 18, 28, 41, 48 and 50. The legacy-coded
// integer (position 5) is converted right after every transfer: 1 becomes 6
// and 2 becomes 0.
#pragma once

#include <cstdint>

#include "app/settings/SettingsManagerNames.h"
#include "core/archive/StoredMathRecordViews.h"
#include "core/log/Log.h"
#include "core/math/Color.h"
#include "core/math/Rect.h"
#include "core/math/Vector2.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

// Which screen aspect ratios the display-mode list keeps: flag 0 every ratio
// that matches none of the four fixed ones, flags 1 to 4 the fixed ratios.
// Stored as flags 1, 2, 3, 4, then flag 0.
struct AspectRatioFlags {
  static constexpr const char* kStoredTypeName = kAspectRatioFlagsTypeName;
  static constexpr int32_t kCount = 5;
  bool allowed[kCount] = {true, true, true, true, true};

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(allowed[1], "ratio1Allowed");
    transfer.Transfer(allowed[2], "ratio2Allowed");
    transfer.Transfer(allowed[3], "ratio3Allowed");
    transfer.Transfer(allowed[4], "ratio4Allowed");
    transfer.Transfer(allowed[0], "otherRatiosAllowed");
  }
};

// The four fixed aspect ratios (width / height), indexed 1 to 4 (entry 0 is
// unused), and how close a size's ratio must come to one to match it.
inline constexpr float kFixedAspectRatios[AspectRatioFlags::kCount] = {0.0f, 4.0f / 3.0f, 5.0f / 4.0f,
                                                                       16.0f / 10.0f, 16.0f / 9.0f};
inline constexpr double kAspectRatioTolerance = 0.02;

// Values of launchDialogMode.
inline constexpr int32_t kLaunchDialogAlways = 1;
inline constexpr int32_t kLaunchDialogWithModifierKey = 2;

class AppSettingsManager : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(AppSettingsManager, GlobalManagerBase, 129)
  ORRERY_DECLARE_TRANSFER(AppSettingsManager)
 public:
  static constexpr int32_t kStoredVersion = 2;

  AppSettingsManager(AllocationLabel label, ObjectCreationMode mode) : GlobalManagerBase(label, mode) {}

  // Whether the display-mode list keeps a width x height mode: a size
  // within the tolerance of fixed ratio i is kept exactly when flag i is
  // set; any other size (0 x 0 included) when flag 0 is set.
  bool IsAspectRatioAllowed(int32_t width, int32_t height) const;
  // Clamps defaultRenderPath into 0..2 and colorSpace into 0..1.
  void Validate();
  // Validates the loaded or created settings, then, while the colour-space
  // setting is unset (-1), hands it the effective colour space.
  void AfterLoad(int32_t mode) override;

  // The legacy code of the integer at stored position 5.
  static void ConvertLegacyCode(int32_t& value) {
    if (value == 1) {
      value = 6;
    } else if (value == 2) {
      value = 0;
    }
  }

  // Set-up of the class (its init hook): the former stored names of the
  // second screen size, and the settings' answers to the log (log file or
  // standard output) and to the per-user settings store and folders (company
  // and product names).
  static void InitClass();

  // Stored position 1 to 6.
  bool reserved1 = false;
  int32_t reserved2 = 0;
  int32_t reserved3 = 2;
  int32_t reserved4 = 1;
  int32_t legacyCoded5 = 0;
  int32_t reserved6 = 60;
  // Stored 7 and 8.
  LabeledString companyName{kLabelString};
  LabeledString productName{kLabelString};
  // Not stored.
  LabeledString runtimeText1{kLabelString};
  // Stored 9 and 10: the image of the default cursor and its hot spot in
  // pixels.
  ObjectRef defaultCursorTexture;
  Vector2 cursorHotspot;
  // Stored 11 to 14: the screen size used when the settings store holds
  // none, and a second size.
  int32_t defaultScreenWidth = 1024;
  int32_t defaultScreenHeight = 768;
  int32_t secondScreenWidth = 960;
  int32_t secondScreenHeight = 600;
  // Stored 21.
  int32_t launchDialogMode = kLaunchDialogAlways;
  // Stored 50.
  AspectRatioFlags aspectRatioFlags;
  // Stored 15 to 18: rendering path of cameras that ask for the default (0,
  // 1 or 2), colour space (0 or 1), whether the render-thread device may be
  // used, whether the Direct3D 11 device is tried first.
  int32_t defaultRenderPath = 1;
  int32_t colorSpace = 0;
  bool useThreadedRenderer = true;
  bool preferDirect3D11 = false;
  // Stored 20, then 19.
  int32_t reserved20 = -1;
  int32_t reserved19 = -1;
  // Stored 22 to 28.
  bool reserved22to28[7] = {true, true, true, true, true, true, false};
  // Stored 29 to 36.
  bool defaultFullScreen = false;
  bool runInBackground = false;
  bool reserved31 = false;
  bool reserved32 = false;
  // Log lines go to the log file (else to standard output).
  bool useLogFile = true;
  bool reserved34 = false;
  bool reserved36 = false;
  // Stored 42.
  int32_t reserved42 = 2;
  // Not stored.
  bool unstoredFlag = false;
  // Stored 35: the windowed-mode window has a sizing border and a maximise box.
  bool resizableWindow = false;
  // Stored 37 to 40.
  bool reserved37to40[4] = {true, false, false, false};
  // Stored 43 (its layout type is the second 32-bit integer type).
  uint32_t reserved43 = 0;
  // Stored 41, 44 to 49.
  bool reserved41 = false;
  int32_t reserved44 = -1;
  int32_t reserved45 = 0;
  ColorRGBA reserved46 = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
  int32_t reserved47 = 1000;
  LabeledString reserved48{kLabelString};
  Rect reserved49;
  // Not stored. Text 2 is appended to disk-cache keys when the cache asks
  // for it and is returned to scripts, as is text 3.
  int32_t unstoredInteger = 0;
  LabeledString runtimeText2{kLabelString};
  LabeledString runtimeText3{kLabelString};
  LabeledString runtimeText4{kLabelString};
};

template <class TransferFunction>
void AppSettingsManager::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  transfer.Transfer(reserved1, "reserved1");
  transfer.Align();
  transfer.Transfer(reserved2, "reserved2");
  transfer.Transfer(reserved3, "reserved3");
  transfer.Transfer(reserved4, "reserved4");
  transfer.Transfer(legacyCoded5, "legacyCoded5");
  ConvertLegacyCode(legacyCoded5);
  transfer.Transfer(reserved6, "reserved6");
  transfer.Align();
  transfer.Transfer(companyName, "companyName");
  transfer.Align();
  transfer.Transfer(productName, "productName");
  transfer.Align();
  transfer.Transfer(defaultCursorTexture, "defaultCursorTexture");
  StoredVector2View hotspot{&cursorHotspot};
  transfer.Transfer(hotspot, "cursorHotspot");
  transfer.Transfer(defaultScreenWidth, "defaultScreenWidth");
  transfer.Transfer(defaultScreenHeight, "defaultScreenHeight");
  transfer.Transfer(secondScreenWidth, kSecondScreenWidthFieldName);
  transfer.Transfer(secondScreenHeight, kSecondScreenHeightFieldName);
  transfer.Transfer(defaultRenderPath, "defaultRenderPath");
  transfer.Transfer(colorSpace, "colorSpace");
  transfer.Transfer(useThreadedRenderer, "useThreadedRenderer");
  transfer.Transfer(preferDirect3D11, "preferDirect3D11");
  transfer.Align();
  transfer.Transfer(reserved19, "reserved19");
  transfer.Transfer(reserved20, "reserved20");
  transfer.Transfer(launchDialogMode, "launchDialogMode");
  transfer.Transfer(reserved22to28[0], "reserved22");
  transfer.Transfer(reserved22to28[1], "reserved23");
  transfer.Transfer(reserved22to28[2], "reserved24");
  transfer.Transfer(reserved22to28[3], "reserved25");
  transfer.Transfer(reserved22to28[4], "reserved26");
  transfer.Transfer(reserved22to28[5], "reserved27");
  transfer.Transfer(reserved22to28[6], "reserved28");
  transfer.Align();
  transfer.Transfer(defaultFullScreen, "defaultFullScreen");
  transfer.Transfer(runInBackground, "runInBackground");
  transfer.Transfer(reserved31, "reserved31");
  transfer.Transfer(reserved32, "reserved32");
  transfer.Transfer(useLogFile, "useLogFile");
  transfer.Transfer(reserved34, "reserved34");
  transfer.Transfer(resizableWindow, "resizableWindow");
  transfer.Transfer(reserved36, "reserved36");
  transfer.Transfer(reserved37to40[0], "reserved37");
  transfer.Transfer(reserved37to40[1], "reserved38");
  transfer.Transfer(reserved37to40[2], "reserved39");
  transfer.Transfer(reserved37to40[3], "reserved40");
  transfer.Transfer(reserved41, "reserved41");
  transfer.Align();
  transfer.Transfer(reserved42, "reserved42");
  transfer.Transfer(reserved43, "reserved43");
  transfer.Transfer(reserved44, "reserved44");
  transfer.Transfer(reserved45, "reserved45");
  StoredColorView color{&reserved46};
  transfer.Transfer(color, "reserved46");
  transfer.Transfer(reserved47, "reserved47");
  transfer.Transfer(reserved48, "reserved48");
  transfer.Align();
  StoredRectView rect{&reserved49};
  transfer.Transfer(rect, "reserved49");
  transfer.Transfer(aspectRatioFlags, "aspectRatioFlags");
  transfer.Align();
}

// The manager in slot 0, or null before it exists (or when the slot holds
// an object of another C++ class).
AppSettingsManager* GetAppSettings();

// colorSpace when the device can render in linear colour (the graphics
// capabilities' linear-rendering byte, which no device sets yet), else 0.
int32_t GetEffectiveColorSpace(const AppSettingsManager& manager);

// The log's question (core/log): log file, standard output, or no settings
// yet.
LogFileSetting GetLogFileSettingFromAppSettings();
// The settings store's and folders' question (app/platform): the company
// and product names; false without application settings.
bool GetApplicationIdentityFromAppSettings(LabeledString& companyName, LabeledString& productName);
// What device selection reads (render/device: RendererStartupEnvironment):
// the threaded-renderer and Direct3D 11 choices and the effective colour
// space; null without application settings. The record is rebuilt on every
// call (main thread).
const RendererAppSettings* GetRendererAppSettings();

}  // namespace orrery
