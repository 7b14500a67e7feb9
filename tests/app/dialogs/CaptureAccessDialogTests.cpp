// The capture permission dialog on the player's path: a request opens it on
// the next GUI pass as a hidden entity and takes the GUI alone; a real
// click (a window-system event through the main window's input layer and
// the frame's GUI input pass) on Allow grants and on Deny refuses, both
// finishing the request, and the entity goes on the following pass. An
// event a script points the GUI at never answers it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "app/FrameTickServices.h"
#include "app/dialogs/CaptureAccessDialog.h"
#include "app/dialogs/DialogNames.h"
#include "app/input/InputAxisManager.h"
#include "app/input/GuiInputEvent.h"
#include "app/input/InputDeviceGlue.h"
#include "app/platform/VideoSubsystem.h"
#include "app/wiring/GuiServices.h"
#include "app/window/MainWindow.h"
#include "content/ContentToolStartup.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ReportCapture.h"
#include "gui/GuiBehaviours.h"
#include "gui/GuiState.h"
#include "objectstore/content/CaptureAuthorization.h"
#include "texture/DisplayManager.h"
#include "../window/WindowTestSupport.h"

namespace orrery::capture_access_dialog_tests {
namespace {

using testing::ScopedManager;
using testing::WindowTestEnvironment;

int32_t gContentCalls = 0;
bool ContentCaller(void*, int32_t) {
  ++gContentCalls;
  return false;
}

class CaptureAccessDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = std::make_unique<WindowTestEnvironment>();
    EnsureContentObjectModel();
    ASSERT_TRUE(EnsureVideoSubsystem(true));
    // A wide window: the dialog sits in its middle.
    env->platform.clientWidth = 720;
    env->platform.clientHeight = 450;
    input = std::make_unique<ScopedManager<InputAxisManager>>(kManagerSlotInputAxes);
    InstallInputLayer();
    GetApplicationState().appRunning = true;
    GetApplicationState().appActive = true;
    CreateMainWindow();
    window = GetMainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(CreateInputDevices(window));
    NotifyInputDevicesFocus(true);
    CreateGuiSingletons();
    InstallGuiServices();
    InstallCaptureAccessDialog();
    SetFrameTickServices(MakeDefaultFrameTickServices());
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    GetCaptureAuthorization().Reset();
    GetCaptureAuthorization().ForgetGrants();
    gContentCalls = 0;
    GuiCallerSource content;
    content.object = &contentCaller;
    content.call = &ContentCaller;
    GetGuiInputState()->AddBehaviour(content);
  }
  void TearDown() override {
    GetCaptureAuthorization().Reset();
    GetCaptureAuthorization().ForgetGrants();
    UpdateAuthorizationDialog();  // the entity goes
    SetGuiOverrideSource(nullptr);
    SetFrameTickServices(FrameTickServices());
    DestroyGuiSingletons();
    DestroyInputDevices();
    if (GetMainWindow() != nullptr) CloseMainWindow();
    SetGuiInputHooks(GuiInputHooks());
    input.reset();
    env.reset();
  }

  float Width() const { return static_cast<float>(GetDisplayManager()->GetWidth()); }
  float Height() const { return static_cast<float>(GetDisplayManager()->GetHeight()); }

  void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
  void PushClick(const Rect& r) {
    const int x = static_cast<int>(r.x + r.width / 2), y = static_cast<int>(r.y + r.height / 2);
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = SDL_GetWindowID(window);
    event.motion.x = x;
    event.motion.y = y;
    Push(event);
    for (bool down : {true, false}) {
      event = SDL_Event{};
      event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      event.button.windowID = SDL_GetWindowID(window);
      event.button.button = SDL_BUTTON_LEFT;
      event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
      event.button.clicks = 1;
      event.button.x = x;
      event.button.y = y;
      Push(event);
    }
  }
  // The window system's events through the main window, then the frame's
  // GUI input pass and its repaint pass.
  void RunInputPass() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) MainWindowProc(event);
    GetFrameTickServices().gui.runInputPass();
  }
  void RunFrame() {
    RunInputPass();
    GetFrameTickServices().gui.runRepaintPass();
  }
  ObjectBase* DialogEntity() const {
    const int32_t id = GetCaptureAuthorization().GetDialogEntity();
    return id != 0 ? ResolveHandle(id) : nullptr;
  }

  std::unique_ptr<WindowTestEnvironment> env;
  std::unique_ptr<ScopedManager<InputAxisManager>> input;
  WindowHandle window = nullptr;
  int contentCaller = 0;
};

struct AnswerCase {
  const char* name;
  bool allow;
};

class CaptureAccessAnswer : public CaptureAccessDialogTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CaptureAccessAnswer, ARealClickAnswersTheRequestAndTheEntityGoesOnTheNextPass) {
  CaptureAccessRequest* request = RequestCaptureAuthorization(kCaptureAccessVideo);
  ASSERT_NE(request, nullptr);
  EXPECT_FALSE(request->IsDone());
  EXPECT_EQ(DialogEntity(), nullptr);  // not before the next GUI pass

  RunFrame();
  ObjectBase* entity = DialogEntity();
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->GetClassId(), kEntityClassId);
  EXPECT_EQ(entity->GetObjectFlags(), kCaptureAccessDialogObjectFlags);
  // While it asks, the content's GUI gets no event.
  EXPECT_EQ(gContentCalls, 0);

  PushClick(GetParam().allow ? CaptureAccessAllowRect(Width(), Height()) : CaptureAccessDenyRect(Width(), Height()));
  RunInputPass();
  EXPECT_TRUE(request->IsDone());
  EXPECT_EQ(GetCaptureAuthorization().Has(kCaptureAccessVideo), GetParam().allow);
  EXPECT_TRUE(IsAuthorizationIdle());
  EXPECT_EQ(gContentCalls, 0);
  // The entity stays until the following pass, the frame's repaint.
  EXPECT_EQ(DialogEntity(), entity);
  const InstanceId id = entity->GetInstanceId();
  GetFrameTickServices().gui.runRepaintPass();
  EXPECT_EQ(DialogEntity(), nullptr);
  EXPECT_EQ(ResolveHandle(id), nullptr);
  // The content's GUI has the events again.
  EXPECT_GT(gContentCalls, 0);
  request->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureAccessAnswer,
                         ::testing::Values(AnswerCase{"Allow", true}, AnswerCase{"Deny", false}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(CaptureAccessDialogTest, AClickBesideTheButtonsAnswersNothing) {
  CaptureAccessRequest* request = RequestCaptureAuthorization(kCaptureAccessAudio);
  RunFrame();
  const Rect dialog = CaptureAccessDialogRect(Width(), Height());
  PushClick(Rect(dialog.x + 4, dialog.y + 4, 8, 8));
  PushClick(Rect(2, 2, 4, 4));  // outside the dialog
  RunFrame();
  EXPECT_FALSE(request->IsDone());
  EXPECT_NE(DialogEntity(), nullptr);
  EXPECT_EQ(gContentCalls, 0);
  request->Release();
}

TEST_F(CaptureAccessDialogTest, ASecondRequestWhileOneIsOpenIsReportedAndFinishesAtOnce) {
  CaptureAccessRequest* first = RequestCaptureAuthorization(kCaptureAccessVideo);
  testing::ReportCapture reports;
  CaptureAccessRequest* second = RequestCaptureAuthorization(kCaptureAccessAudio);
  EXPECT_TRUE(second->IsDone());
  EXPECT_FALSE(first->IsDone());
  EXPECT_EQ(reports.CountContaining(kAuthorizationAlreadyPendingText), 1u);
  EXPECT_EQ(GetCaptureAuthorization().GetRequested(), static_cast<uint32_t>(kCaptureAccessVideo));
  first->Release();
  second->Release();
}

TEST_F(CaptureAccessDialogTest, RightsAlreadyGrantedShowNoDialog) {
  GetCaptureAuthorization().GrantUpFront(kCaptureAccessVideo | kCaptureAccessAudio);
  CaptureAccessRequest* request = RequestCaptureAuthorization(kCaptureAccessVideo);
  EXPECT_TRUE(request->IsDone());
  RunFrame();
  EXPECT_EQ(DialogEntity(), nullptr);
  EXPECT_GT(gContentCalls, 0);
  request->Release();
}

TEST_F(CaptureAccessDialogTest, AClickAScriptPointsTheGuiAtAnswersNothing) {
  CaptureAccessRequest* request = RequestCaptureAuthorization(kCaptureAccessVideo);
  RunFrame();
  // A made-up press and release on Allow, made current as a script can.
  const Rect allow = CaptureAccessAllowRect(Width(), Height());
  GuiEvent forged;
  forged.kind = kGuiPointerDown;
  forged.pointerPosition = Vector2(allow.x + allow.width / 2, allow.y + allow.height / 2);
  GuiState* gui = GetGuiState();
  for (uint32_t kind : {kGuiPointerDown, kGuiPointerUp}) {
    forged.kind = kind;
    gui->SetCurrentEventPointer(&forged);
    // A pass with a real event elsewhere, then the repaint.
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = SDL_GetWindowID(window);
    motion.motion.x = 3;
    motion.motion.y = 3;
    Push(motion);
    RunFrame();
    // The GUI took its own record back.
    EXPECT_TRUE(gui->IsCurrentEventOwn());
  }
  gui->ForgetCurrentEventPointer(&forged);
  EXPECT_FALSE(request->IsDone());
  EXPECT_FALSE(GetCaptureAuthorization().Has(kCaptureAccessVideo));
  request->Release();
}

}  // namespace
}  // namespace orrery::capture_access_dialog_tests
