/*
 * Runs the start-up dialog in which the user picks the screen size, the detail level, windowed
 * mode and the input bindings. ShowLaunchDialog decides from the settings and the held modifier
 * keys whether it appears; RunLaunchDialog then runs a LaunchDialogSession, which opens a window
 * and repeats Pass until End sets done_. Window input becomes GUI events in TakeInput and goes
 * through RunGui; Paint sends a paint event through the same RunGui into an off-screen target and
 * copies the pixels to the window. Drawing and hit testing therefore share one set of controls and
 * rectangles.
 */
#include "app/dialogs/LaunchDialog.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/ApplicationMain.h"
#include "app/dialogs/DialogNames.h"
#include "app/dialogs/DialogStyles.h"
#include "app/dialogs/LaunchDialogPages.h"
#include "app/dialogs/TabPages.h"
#include "app/display/PlatformDisplayManager.h"
#include "app/input/InputAxisManager.h"
#include "app/input/InputDeviceGlue.h"
#include "app/input/KeyNames.h"
#include "app/platform/DialogWindow.h"
#include "app/settings/AppSettingsManager.h"
#include "core/log/Log.h"
#include "texture/TextureSamplingSettings.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/PathUtilities.h"
#include "core/text/UnicodeConversion.h"
#include "gui/GuiDrawing.h"
#include "gui/GuiState.h"
#include "gui/GuiStyle.h"
#include "objectstore/content/BuiltinResources.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderDeviceTypes.h"
#include "texture/ImageBuffer.h"
#include "texture/ImageTexture.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"
#include "texture/TextureFormat.h"

namespace orrery {

namespace {

// Both callbacks used here are tested for null before each call. Setting beforePass also lifts
// ShowLaunchDialog's check that the user can see the window.
LaunchDialogHooks gHooks;

// --- Layout (client pixels of the dialog) ---

constexpr int32_t kMargin = 10;
constexpr int32_t kEntryHeight = 20;
constexpr int32_t kEntryStep = 22;
constexpr int32_t kResolutionRows = 10;
constexpr int32_t kListWidth = 220;
constexpr int32_t kButtonWidth = 100;
constexpr int32_t kButtonHeight = 28;

TabControl MakeTabStrip() {
  TabControl strip;
  // The strip starts at y 84 and is 298 high, so it ends at 382, 10 pixels above the Play and Quit
  // buttons at 392.
  strip.rect = TabArea{kMargin, kBannerAreaHeight + 4, kLaunchDialogWidth - 2 * kMargin,
                       kLaunchDialogHeight - kBannerAreaHeight - 4 - kButtonHeight - 2 * kMargin};
  strip.style = 0;
  strip.tabWidth = kTabWidth;
  strip.tabHeight = kTabHeight;
  return strip;
}

TabArea PageArea() { return ComputeTabPageArea(MakeTabStrip()); }

Rect ToRect(const TabArea& a) {
  return Rect(static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.width),
              static_cast<float>(a.height));
}

// Takes off 8 pixels on each side and 20 more on the right, then drops the remainder: a page 500
// wide gives columns of 154.
int32_t BindingColumnWidth() { return (PageArea().width - 16 - 20) / 3; }
// Counts whole rows only, below the heading row: a page 276 high leaves 248 pixels, which is 12
// rows.
int32_t VisibleBindingRows() { return (PageArea().height - 8 - kEntryHeight) / kEntryHeight; }

std::u16string Wide(const std::string& text) {
  std::u16string out;
  Utf8ToWide(text, out);
  return out;
}

}  // namespace

Rect LaunchDialogBannerRect() {
  return Rect(kMargin, 6, kLaunchDialogWidth - 2 * kMargin, kBannerAreaHeight - 12);
}
Rect LaunchDialogAcceptRect() {
  // Counts two buttons with their margins back from the right edge: x is 300 here and 410 for
  // Quit, with 10 pixels between them.
  return Rect(kLaunchDialogWidth - 2 * (kButtonWidth + kMargin), kLaunchDialogHeight - kButtonHeight - kMargin,
              kButtonWidth, kButtonHeight);
}
Rect LaunchDialogCancelRect() {
  return Rect(kLaunchDialogWidth - kButtonWidth - kMargin, kLaunchDialogHeight - kButtonHeight - kMargin, kButtonWidth,
              kButtonHeight);
}
Rect LaunchDialogTabRect(int32_t index) { return ToRect(TabHeaderRect(MakeTabStrip(), index)); }
Rect LaunchDialogResolutionRect(int32_t index) {
  const TabArea page = PageArea();
  // The index is a row on the screen, not a place in the list of sizes: DisplayPage adds the
  // scroll offset itself. The 26 clears the caption, which covers 4 to 24.
  return Rect(page.x + 8, page.y + 26 + index * kEntryHeight, kListWidth, kEntryHeight);
}
Rect LaunchDialogQualityRect(int32_t index) {
  const TabArea page = PageArea();
  return Rect(page.x + 250, page.y + 26 + index * kEntryStep, 200, kEntryHeight);
}
Rect LaunchDialogWindowedRect() {
  const TabArea page = PageArea();
  return Rect(page.x + 250, page.y + page.height - kEntryHeight - 6, 200, kEntryHeight);
}
Rect LaunchDialogBindingCellRect(int32_t row, int32_t column) {
  const TabArea page = PageArea();
  const int32_t width = BindingColumnWidth();
  // The row counts from the first visible one, and the extra kEntryHeight skips the column
  // headings.
  return Rect(page.x + 8 + column * width, page.y + 4 + kEntryHeight + row * kEntryHeight, width, kEntryHeight);
}

void SetLaunchDialogHooks(const LaunchDialogHooks& hooks) { gHooks = hooks; }

// In modifier mode any one of Shift, Control or Alt is enough, and other held bits do not count. A
// mode that is neither of the two named ones never shows the dialog.
bool LaunchDialogIsWanted(int32_t mode, uint32_t heldModifiers) {
  if (mode == kLaunchDialogAlways) return true;
  if (mode == kLaunchDialogWithModifierKey) return (heldModifiers & (kGuiShiftHeld | kGuiControlHeld | kGuiAltHeld)) != 0;
  return false;
}

namespace {

// One showing of the dialog: its window, its own GUI state (the content's
// GUI is left as it is), its pages and what the user chose.
class LaunchDialogSession {
 public:
  LaunchDialogSession() = default;
  ~LaunchDialogSession();

  bool Run();

 private:
  bool Open();
  void MakeStyles();
  void LoadBanner();
  void Pass();
  void TakeInput(const DialogInput& input);
  void RunGui(GuiEvent& event);
  void DrawPages();
  void DisplayPage(GuiEvent& event, const TabPage& page);
  void BindingsPage(GuiEvent& event, const TabPage& page);
  void Paint();
  void End(bool accepted);
  void EditInputBinding(int32_t row, int32_t column);
  bool CaptureInputBinding(int32_t row, int32_t& keyCode, int32_t& joystickNumber, int32_t& axisIndex);

  static void OnInput(void* user, const DialogInput& input) { static_cast<LaunchDialogSession*>(user)->TakeInput(input); }
  static void OnCaptureEvent(void*, const SDL_Event& event) {
    bool handled = false;
    HandleInputMessage(event, handled);
  }

  WindowHandle window_ = nullptr;
  // Stays null when Open fails to make the window, which is why the destructor tests it.
  std::unique_ptr<GuiState> gui_;
  GuiControlIdList ids_;
  GuiStyle labelStyle_, buttonStyle_, entryStyle_, chosenStyle_, boxStyle_;
  TabControl tabs_;
  TabPageSet pages_;
  LaunchDialogChoices choices_;
  // The cell texts, indexed by the same row number that AxisForBindingRow takes. They are a copy,
  // so EditInputBinding has to update them along with the axis.
  std::vector<BindingRowCells> rows_;
  int32_t resolutionScroll_ = 0;
  int32_t bindingScroll_ = 0;
  std::string title_;
  // Set only while a capture runs; when it is not empty, RunGui shows it in place of the Play and
  // Quit buttons.
  std::string prompt_;
  ImageTexture* banner_ = nullptr;
  int32_t bannerTextureWidth_ = 0;
  int32_t bannerTextureHeight_ = 0;
  // The whole banner area at first, then narrowed to the fitted picture once one is loaded.
  Rect bannerRect_;
  float mouseX_ = 0.0f, mouseY_ = 0.0f;
  // Numbers the calls of Pass for the beforePass hook; a capture counts its own passes from 0.
  int32_t pass_ = 0;
  bool done_ = false;
  bool accepted_ = false;
  // Starts true so that the first pass paints without waiting for input.
  bool dirty_ = true;
  // A double click on a cell asks for a capture once the event is handled.
  int32_t editRow_ = -1, editColumn_ = -1;
};

LaunchDialogSession::~LaunchDialogSession() {
  // Run destroys the pages itself when its loop ends, so this call meets a set that is already
  // destroyed or, when Open failed, was never made.
  DestroyTabPages(pages_);
  if (banner_ != nullptr) DestroyObjectAndFree(banner_);
  DestroyDialogWindow(window_);
  // The capture control is shared by every GUI state: the content's GUI
  // starts with none.
  if (gui_ != nullptr) gui_->SetCaptureControl(0);
}

void LaunchDialogSession::MakeStyles() {
  const DialogStyles styles = MakeDialogStyles();
  labelStyle_ = styles.label;
  buttonStyle_ = styles.button;
  entryStyle_ = styles.entry;
  chosenStyle_ = styles.chosen;
  boxStyle_ = styles.box;
}

void LaunchDialogSession::LoadBanner() {
  bannerRect_ = LaunchDialogBannerRect();
  const LabeledString path = PathJoin(GetDataFolder().View(), kLaunchBannerFileName);
  int32_t width = 0, height = 0;
  // Belongs to this method once the load succeeds. Every path past the early return has to reach
  // FreeDialogPicture at the end.
  uint8_t* rgba = nullptr;
  // A missing picture leaves the space empty.
  if (!LoadDialogPicture(path.CStr(), width, height, rgba)) return;
  const BannerRect fitted = FitBannerControl(
      BannerRect{static_cast<int32_t>(bannerRect_.x), static_cast<int32_t>(bannerRect_.y),
                 static_cast<int32_t>(bannerRect_.width), static_cast<int32_t>(bannerRect_.height)},
      width, height);
  bannerRect_ = Rect(fitted.x, fitted.y, fitted.width, fitted.height);
  // A texture of power-of-two sides with the picture in its top-left
  // corner, drawn under a clip of the picture's size: every device shows
  // it texel for texel.
  bannerTextureWidth_ = 1;
  while (bannerTextureWidth_ < width) bannerTextureWidth_ *= 2;
  // Doubling from 1 stops at the first power of two that is not below the side, so a 300 by 60
  // picture gets a 512 by 64 texture.
  bannerTextureHeight_ = 1;
  while (bannerTextureHeight_ < height) bannerTextureHeight_ *= 2;
  banner_ = ProduceObjectOfClass<ImageTexture>();
  if (banner_ != nullptr) {
    banner_->Reset();
    if (banner_->InitTexture(bannerTextureWidth_, bannerTextureHeight_, kFormatRGBA32, 0, 1)) {
      // The texture's rows run from the bottom.
      std::vector<ColorRGBA32> pixels(static_cast<size_t>(bannerTextureWidth_) * static_cast<size_t>(bannerTextureHeight_));
      for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = rgba + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        // With a picture 60 high in a texture 64 high, picture row 0 goes to texture row 63 and
        // row 59 to row 4; rows 0 to 3 hold no picture.
        const size_t textureRow = static_cast<size_t>(bannerTextureHeight_ - 1 - y);
        for (int32_t x = 0; x < width; ++x) {
          ColorRGBA32& p = pixels[textureRow * static_cast<size_t>(bannerTextureWidth_) + static_cast<size_t>(x)];
          p = ColorRGBA32{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
        }
      }
      banner_->SetPixels32(0, pixels.data(), static_cast<int64_t>(pixels.size()));
      banner_->SetFilterMode(kFilterPoint);
      banner_->Apply(false, false);
    } else {
      DestroyObjectAndFree(banner_);
      // The null pointer tells RunGui to draw no banner and keeps the destructor from destroying
      // the object a second time.
      banner_ = nullptr;
    }
  }
  FreeDialogPicture(rgba);
}

bool LaunchDialogSession::Open() {
  // Step 4: the sizes the display offers.
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  const std::vector<Resolution> resolutions = display != nullptr ? display->GetResolutions(0) : std::vector<Resolution>();
  PrepareLaunchDialog(choices_, resolutions);

  const AppSettingsManager* settings = GetAppSettings();
  title_ = settings != nullptr ? settings->productName.CStr() : "";
  title_ += kLaunchDialogTitleSuffix;
  window_ = CreateDialogWindow(title_.c_str(), kLaunchDialogWidth, kLaunchDialogHeight);
  // Returns before the GUI state, styles and banner exist. Run takes this as a reason to go on
  // with the stored settings.
  if (window_ == nullptr) return false;
  gui_ = std::make_unique<GuiState>();
  MakeStyles();
  LoadBanner();

  tabs_ = MakeTabStrip();
  const TabArea area = ComputeTabPageArea(tabs_);
  CreateTabPages(pages_, tabs_, {kDisplayPageTitle, kInputPageTitle},
                 {TabArea{0, 0, area.width, area.height}, TabArea{0, 0, area.width, area.height}}, 0);
  BringDialogWindowToFront(window_);
  InitialiseFirstPage(choices_, display != nullptr ? display->GetResolutions(0) : std::vector<Resolution>());
  // Scrolls just far enough to make the selected size the last visible row: selection 14 gives an
  // offset of 5, which shows entries 5 to 14.
  if (choices_.resolutionSelection >= kResolutionRows) resolutionScroll_ = choices_.resolutionSelection - kResolutionRows + 1;
  // Input devices that exist already are only pointed at the dialog's window, not made a second
  // time.
  if (HasInputDevices()) {
    SetInputDevicesWindow(window_);
  } else {
    CreateInputDevices(window_);
  }
  // Without an axis manager the list stays empty, and the bindings page shows nothing but its
  // headings.
  if (InputAxisManager* input = GetInputAxisManager()) rows_ = FillInputBindingList(*input);
  return true;
}

void LaunchDialogSession::End(bool accepted) {
  // The size, detail and windowed choices take effect only here, so quitting drops them. A
  // captured binding is different: EditInputBinding has already written it to its axis.
  if (accepted) AcceptLaunchDialog(choices_);
  accepted_ = accepted;
  done_ = true;
}

void LaunchDialogSession::TakeInput(const DialogInput& input) {
  // More events can follow in the same batch after the one that ended the dialog; they are dropped
  // so that they cannot change the answer.
  if (done_) return;
  if (input.kind == DialogInput::kClose) {
    End(false);
    return;
  }
  GuiEvent event;
  event.Init();
  // Key events keep the last pointer position. Paint uses it too, so a key press does not move the
  // pointer in the drawing.
  mouseX_ = input.kind == DialogInput::kKeyDown || input.kind == DialogInput::kKeyUp ? mouseX_ : input.x;
  mouseY_ = input.kind == DialogInput::kKeyDown || input.kind == DialogInput::kKeyUp ? mouseY_ : input.y;
  event.pointerPosition = Vector2(mouseX_, mouseY_);
  event.modifiers = input.modifiers;
  event.button = input.button;
  event.clickCount = input.clicks;
  switch (input.kind) {
    case DialogInput::kPointerDown:
      event.kind = kGuiPointerDown;
      break;
    case DialogInput::kPointerUp:
      event.kind = kGuiPointerUp;
      break;
    case DialogInput::kPointerMove:
      // A move that reports button 0 is passed on as a drag, and any other as a plain move.
      event.kind = input.button == 0 ? kGuiPointerDrag : kGuiPointerMove;
      break;
    case DialogInput::kWheel:
      event.kind = kGuiWheelTurn;
      event.pointerDelta = Vector2(0.0f, input.wheel);
      break;
    case DialogInput::kKeyDown:
      // Key 27 quits and key 13 accepts, both before the GUI sees the event and whichever page is
      // open.
      if (input.key == 27) {
        End(false);
        return;
      }
      if (input.key == 13) {
        End(true);
        return;
      }
      event.kind = kGuiKeyDown;
      break;
    // Key releases end here as well, so the dialog's controls never receive one.
    default:
      return;
  }
  RunGui(event);
  dirty_ = true;
  // The capture has to wait until RunGui has returned: it paints, which calls RunGui again, and
  // starting it from BindingsPage would nest one GUI call inside another. The request is cleared
  // first so that the next event does not start it again.
  if (editRow_ >= 0) {
    const int32_t row = editRow_, column = editColumn_;
    editRow_ = editColumn_ = -1;
    EditInputBinding(row, column);
  }
}

void LaunchDialogSession::RunGui(GuiEvent& event) {
  GuiState& gui = *gui_;
  gui.SetCurrentEvent(event);
  GuiEvent& e = gui.CurrentEvent();
  gui.clipStack.Begin(e);
  gui.BeginGuiCall(&ids_);
  const uint32_t kind = e.kind;

  if (kind == kGuiPaint && banner_ != nullptr) {
    gui.clipStack.Push(e, bannerRect_, Vector2(0.0f, 0.0f), Vector2(0.0f, 0.0f), false);
    DrawTextureWithBorders(Rect(0.0f, 0.0f, static_cast<float>(bannerTextureWidth_), static_cast<float>(bannerTextureHeight_)),
                           banner_, 0.0f, 0.0f, 0.0f, 0.0f, ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
    gui.clipStack.Pop(e);
  }

  // The tab strip: a click selects (a click on the selected tab selects it
  // again).
  for (int32_t i = 0; i < static_cast<int32_t>(pages_.pages.size()); ++i) {
    ControlContent title{Wide(pages_.pages[static_cast<size_t>(i)].title), {}, {}};
    const GuiStyle& style = tabs_.selection == i ? chosenStyle_ : buttonStyle_;
    if (ButtonControl(gui, LaunchDialogTabRect(i), title, style)) SelectTab(pages_, i);
  }
  for (const TabPage& page : pages_.pages) {
    if (!page.visible) continue;
    // The page is told by its position, so this relies on Open creating the display page first.
    if (&page == &pages_.pages[0]) DisplayPage(gui.CurrentEvent(), page);
    else BindingsPage(gui.CurrentEvent(), page);
  }
  // While a capture runs its prompt replaces both buttons, so the paint passes of the capture
  // cannot end the dialog.
  if (!prompt_.empty()) {
    ControlContent text{Wide(prompt_), {}, {}};
    LabelControl(gui, Rect(60, 180, kLaunchDialogWidth - 120, 60), text, boxStyle_);
  } else {
    if (ButtonControl(gui, LaunchDialogAcceptRect(), ControlContent{Wide(kAcceptCaption), {}, {}}, buttonStyle_))
      End(true);
    // If Play was pressed in this same pass, done_ is already set and Quit is skipped, so a second
    // End cannot overturn the answer.
    if (!done_ &&
        ButtonControl(gui, LaunchDialogCancelRect(), ControlContent{Wide(kCancelCaption), {}, {}}, buttonStyle_))
      End(false);
  }
  gui.EndGuiCall();
  gui.clipStack.End(gui.CurrentEvent());
}

void LaunchDialogSession::DisplayPage(GuiEvent& e, const TabPage& page) {
  GuiState& gui = *gui_;
  LabelControl(gui, Rect(page.x + 8, page.y + 4, kListWidth, kEntryHeight),
               ControlContent{Wide(kResolutionCaption), {}, {}}, labelStyle_);
  const int32_t count = static_cast<int32_t>(choices_.resolutionTexts.size());
  const Rect list(page.x + 8, page.y + 26, kListWidth, kResolutionRows * kEntryHeight);
  if (e.kind == kGuiWheelTurn && list.Contains(e.pointerPosition.x, e.pointerPosition.y)) {
    // Each wheel event moves one row, however large its delta is. With 15 sizes the offset stays
    // within 0 to 5; the inner max keeps the upper bound from going negative with fewer than 10,
    // since std::clamp needs ordered bounds.
    resolutionScroll_ = std::clamp(resolutionScroll_ + (e.pointerDelta.y > 0 ? 1 : -1), 0,
                                   std::max(0, count - kResolutionRows));
    e.kind = kGuiConsumed;
  }
  for (int32_t shown = 0; shown < kResolutionRows && resolutionScroll_ + shown < count; ++shown) {
    const int32_t i = resolutionScroll_ + shown;
    const GuiStyle& style = choices_.resolutionSelection == i ? chosenStyle_ : entryStyle_;
    // Rows are placed by their position on the screen, but a click stores the index in the full
    // list, so the selection survives scrolling.
    if (ButtonControl(gui, LaunchDialogResolutionRect(shown),
                      ControlContent{Wide(choices_.resolutionTexts[static_cast<size_t>(i)]), {}, {}}, style))
      choices_.resolutionSelection = i;
  }
  LabelControl(gui, Rect(page.x + 250, page.y + 4, 200, kEntryHeight), ControlContent{Wide(kQualityCaption), {}, {}},
               labelStyle_);
  for (int32_t i = 0; i < static_cast<int32_t>(choices_.qualityNames.size()); ++i) {
    const GuiStyle& style = choices_.qualitySelection == i ? chosenStyle_ : entryStyle_;
    if (ButtonControl(gui, LaunchDialogQualityRect(i),
                      ControlContent{Wide(choices_.qualityNames[static_cast<size_t>(i)]), {}, {}}, style))
      choices_.qualitySelection = i;
  }
  // ToggleControl takes its id from the caller, unlike the button calls above, so one is allocated
  // here on every pass.
  const int32_t toggleId = gui.AllocateControlId(0x57494E44, kGuiFocusNone, LaunchDialogWindowedRect());
  choices_.windowed = ToggleControl(gui, LaunchDialogWindowedRect(), toggleId, choices_.windowed,
                                    ControlContent{Wide(kWindowedCaption), {}, {}}, buttonStyle_);
}

void LaunchDialogSession::BindingsPage(GuiEvent& e, const TabPage& page) {
  GuiState& gui = *gui_;
  const int32_t width = BindingColumnWidth();
  const char* titles[] = {kBindingActionColumnTitle, kBindingMainColumnTitle, kBindingSpareColumnTitle};
  for (int32_t column = 0; column < 3; ++column)
    LabelControl(gui, Rect(page.x + 8 + column * width, page.y + 4, width, kEntryHeight),
                 ControlContent{Wide(titles[column]), {}, {}}, chosenStyle_);
  const int32_t count = static_cast<int32_t>(rows_.size());
  const int32_t visible = VisibleBindingRows();
  const Rect list(page.x + 8, page.y + 4 + kEntryHeight, 3 * width, visible * kEntryHeight);
  if (e.kind == kGuiWheelTurn && list.Contains(e.pointerPosition.x, e.pointerPosition.y)) {
    // The same one-row scrolling as for the screen sizes, limited by the number of rows that fit
    // on the page.
    bindingScroll_ = std::clamp(bindingScroll_ + (e.pointerDelta.y > 0 ? 1 : -1), 0, std::max(0, count - visible));
    e.kind = kGuiConsumed;
  }
  // The second click of a double click on a cell edits it.
  if (e.kind == kGuiPointerUp && e.clickCount >= 2 && e.button == 0 &&
      list.Contains(e.pointerPosition.x, e.pointerPosition.y)) {
    // Turns the position into a cell: 45 pixels below the list's top is visible row 2, and with a
    // scroll offset of 3 that edits row 5. In the same way 310 pixels from the left, with columns
    // 154 wide, is column 2.
    const int32_t shown = static_cast<int32_t>((e.pointerPosition.y - list.y) / kEntryHeight);
    const int32_t column = static_cast<int32_t>((e.pointerPosition.x - list.x) / static_cast<float>(width));
    // A double click below the last binding asks for no edit, but the event is still consumed. The
    // check against count is also what lets EditInputBinding index rows_ without one of its own.
    if (bindingScroll_ + shown < count && column >= 0 && column < 3) {
      editRow_ = bindingScroll_ + shown;
      editColumn_ = column;
    }
    e.kind = kGuiConsumed;
  }
  for (int32_t shown = 0; shown < visible && bindingScroll_ + shown < count; ++shown) {
    const BindingRowCells& cells = rows_[static_cast<size_t>(bindingScroll_ + shown)];
    const std::string* texts[] = {&cells.action, &cells.main, &cells.spare};
    for (int32_t column = 0; column < 3; ++column)
      LabelControl(gui, LaunchDialogBindingCellRect(shown, column), ControlContent{Wide(*texts[column]), {}, {}},
                   labelStyle_);
  }
}

void LaunchDialogSession::Paint() {
  // Cleared before the early returns, so a paint that cannot be done waits for the next input
  // instead of being tried on every pass.
  dirty_ = false;
  RenderDevice* device = GetRenderDevice();
  TemporaryRenderTargetPool* pool = GetTemporaryRenderTargetPool();
  if (device == nullptr || pool == nullptr) return;
  RenderTargetTexture* target = pool->GetTemporary(kLaunchDialogWidth, kLaunchDialogHeight, 0, kTargetFormatColor32, 0, 0);
  if (target == nullptr) return;
  RenderTargetTexture* previous = device->GetActiveRenderTexture();
  const bool insideFrame = device->IsInsideFrame();
  // A frame is begun only when none is open, and ended below under the same condition, so a frame
  // the caller has open stays open.
  if (!insideFrame) device->BeginFrame();
  RenderTargetTexture::SetActive(target, 0, 0, 0);
  const float clear[4] = {0.93f, 0.93f, 0.94f, 1.0f};
  device->Clear(kClearColor | kClearDepth, clear, 1.0f, 0);
  GuiEvent paint;
  paint.Init();
  paint.kind = kGuiPaint;
  paint.pointerPosition = Vector2(mouseX_, mouseY_);
  RunGui(paint);
  ImageBuffer image;
  // The pixels have to be read while the dialog's target is still active. A failed allocation
  // skips the read, and the result is tested only after the old target is restored and the
  // temporary one released.
  const bool read = image.Allocate(kLaunchDialogWidth, kLaunchDialogHeight, kFormatRGBA32) &&
                    device->CopyPixelsToImage(0, 0, kLaunchDialogWidth, kLaunchDialogHeight,
                                              reinterpret_cast<ImageReference*>(image.pixels));
  RenderTargetTexture::SetActive(previous, 0, 0, 0);
  if (!insideFrame) device->EndFrame();
  pool->ReleaseTemporary(target);
  if (!read) return;
  // The device reads rows from the bottom; the window takes them from the
  // top.
  const size_t rowBytes = static_cast<size_t>(kLaunchDialogWidth) * 4;
  // One row is 520 * 4 = 2080 bytes. The loop below fills output row 0 from source row 429 and so
  // on, up to the last output row from source row 0.
  std::vector<uint8_t> rows(rowBytes * kLaunchDialogHeight);
  const uint8_t* pixels = static_cast<const uint8_t*>(image.pixels);
  for (int32_t y = 0; y < kLaunchDialogHeight; ++y)
    std::copy_n(pixels + rowBytes * static_cast<size_t>(kLaunchDialogHeight - 1 - y), rowBytes,
                rows.data() + rowBytes * static_cast<size_t>(y));
  PresentDialogPixels(window_, rows.data(), kLaunchDialogWidth, kLaunchDialogHeight);
  if (gHooks.shown != nullptr) gHooks.shown(gHooks.user, rows.data(), kLaunchDialogWidth, kLaunchDialogHeight);
}

void LaunchDialogSession::Pass() {
  if (gHooks.beforePass != nullptr) gHooks.beforePass(gHooks.user, window_, pass_, false);
  ++pass_;
  TakeDialogEvents(window_, &OnInput, nullptr, this);
  // The batch just taken may have ended the dialog, in which case there is nothing left to paint
  // or wait for.
  if (done_) return;
  if (dirty_) Paint();
  // Waits for input between passes so that the loop does not spin; the hook still gets its turn
  // when no input comes.
  WaitForDialogInput(50);
}

bool LaunchDialogSession::Run() {
  if (!Open()) {
    // Without its window the dialog cannot ask: the start goes on with the
    // stored choices.
    LogPrintf("The launch dialog could not be shown; the stored settings are used\n");
    // True means that the start-up goes on, so a window that fails to open does not count as the
    // user quitting.
    return true;
  }
  while (!done_) Pass();
  DestroyTabPages(pages_);
  return accepted_;
}

void LaunchDialogSession::EditInputBinding(int32_t row, int32_t column) {
  InputAxisManager* input = GetInputAxisManager();
  // Cells that cannot be edited are turned away before the capture starts, so a double click on
  // one shows no prompt.
  if (input == nullptr || !BindingCellIsEditable(*input, row, column)) return;
  bool negative = false;
  InputAxisRecord* axis = AxisForBindingRow(*input, row, negative);
  if (axis == nullptr) return;
  // -1 stands for nothing captured, and a key axis relies on it below to tell that no key came.
  int32_t keyCode = -1, joystickNumber = -1, axisIndex = -1;
  const bool found = CaptureInputBinding(row, keyCode, joystickNumber, axisIndex);
  // The capture's passes may have changed the axes' list no more than the
  // row's axis: look it up again.
  axis = AxisForBindingRow(*input, row, negative);
  if (axis == nullptr) return;
  BindingRowCells& cells = rows_[static_cast<size_t>(row)];
  if (axis->kind == kInputAxisKeys) {
    // A captured key arrives through keyCode alone: CaptureInputBinding returns true just for a
    // joystick axis. So a key axis must not look at found, and without a key the old binding
    // stays.
    if (keyCode < 0) return;
    ApplyCapturedKey(*axis, negative, column == 2, keyCode);
    (column == 2 ? cells.spare : cells.main) = BindingKeyName(keyCode).CStr();
  } else if (found) {
    ApplyCapturedJoystickAxis(*axis, joystickNumber, axisIndex);
    // A joystick binding is shown in the main column whichever column was clicked.
    cells.main = JoystickCellText(joystickNumber, axisIndex);
  }
  // The capture's last Paint ran before the cell text changed, so another one is needed to show
  // the new binding.
  dirty_ = true;
}

// Blocks in its own loop until the user answers, reading the input devices directly instead of
// going through the GUI. The row decides what it waits for: a joystick row takes the first axis
// that moves, any other row the first pressed key. Only a moved axis makes it return true.
bool LaunchDialogSession::CaptureInputBinding(int32_t row, int32_t& keyCode, int32_t& joystickNumber,
                                              int32_t& axisIndex) {
  keyCode = joystickNumber = axisIndex = -1;
  InputAxisManager* input = GetInputAxisManager();
  if (input == nullptr) return false;
  bool negative = false;
  const InputAxisRecord* axis = AxisForBindingRow(*input, row, negative);
  if (axis == nullptr) return false;
  const bool joystick = axis->kind == kInputAxisJoystick;
  prompt_ = CapturePromptText(*axis, negative);
  // Painted by hand, because Pass does not run again until the capture is over.
  Paint();
  SetInputDevicesWindow(window_);
  // Paired with the call that passes false after the loop. Every way out of the loop is a break,
  // so that call is reached each time.
  NotifyInputDevicesFocus(true);
  JoystickRows snapshot{};
  bool found = false;
  for (int32_t pass = 0;; ++pass) {
    if (gHooks.beforePass != nullptr) gHooks.beforePass(gHooks.user, window_, pass, true);
    // The launch dialog itself takes no input while the capture runs.
    TakeDialogEvents(window_, nullptr, &OnCaptureEvent, this);
    UpdateInputDevices();
    if (pass == 0) {
      // The first pass only records where the sticks rest, so one that sits off centre does not
      // count as moved. At rest on 0.3 with a threshold of 0.5, an axis has to reach 0.8 or -0.2.
      snapshot = input->joystickAxisValues;
    } else if (joystick) {
      if (FindMovedJoystickAxis(input->joystickAxisValues, snapshot, joystickNumber, axisIndex)) {
        found = true;
        break;
      }
      // Gives up with found still false, so EditInputBinding leaves the joystick binding as it
      // was.
      if (input->IsKeyHeld(27) || input->IsKeyHeld(kFirstMouseButtonKeyCode)) break;
    } else {
      int32_t code = 0;
      if (input->GetFirstPressedKey(code)) {
        keyCode = code;
        break;
      }
    }
    input->EndFrame();
    WaitForDialogInput(kCaptureWaitMilliseconds);
  }
  // A break skips the EndFrame at the foot of the loop, so the last pass gets its own here.
  input->EndFrame();
  NotifyInputDevicesFocus(false);
  prompt_.clear();
  // The presses of the capture are not clicks on the dialog.
  gui_->SetCaptureControl(0);
  Paint();
  return found;
}

}  // namespace

namespace {
// Stays false when the dialog was never run. It turns true not only for Play but also when the
// window could not be opened, because Run returns true then as well.
bool gLaunchDialogAccepted = false;
}  // namespace

bool WasLaunchDialogAccepted() { return gLaunchDialogAccepted; }

bool RunLaunchDialog() {
  LogPrintf("%s\n", kLaunchDialogShownLine);
  LaunchDialogSession session;
  const bool accepted = session.Run();
  gLaunchDialogAccepted = accepted;
  if (!accepted) LogPrintf("%s\n", kLaunchDialogQuitLine);
  return accepted;
}

// Returns true when the start-up should go on, and false only when the dialog was shown and the
// user quit it. The bindings are loaded before any early return. Held modifier keys are queried
// only in the mode that depends on them.
bool ShowLaunchDialog() {
  const AppSettingsManager* settings = GetAppSettings();
  // Without settings the mode counts as 0.
  const int32_t mode = settings != nullptr ? settings->launchDialogMode : 0;
  // The user's bindings hold on every windowed start, whether the dialog
  // shows or not (it reads them again when it does).
  if (InputAxisManager* input = GetInputAxisManager()) LoadInputBindingsFromRegistry(*input);
  // Settles any other mode early, before the window system is asked anything.
  if (mode != kLaunchDialogAlways && mode != kLaunchDialogWithModifierKey) return true;
  // The modifiers as the window system knows them once it has taken its
  // first events.
  if (!LaunchDialogIsWanted(mode, mode == kLaunchDialogWithModifierKey ? QueryHeldModifierKeys() : 0)) return true;
  // A window nobody sees would hold the start-up for ever; a test that
  // drives the dialog through its hooks answers it.
  if (gHooks.beforePass == nullptr && !DialogWindowsReachTheUser()) {
    LogPrintf("%s\n", kLaunchDialogUnseenLine);
    return true;
  }
  return RunLaunchDialog();
}

}  // namespace orrery
