/*
 * Asks the user, through the player's own GUI, whether content may use the camera or the
 * microphone, and hands the answer to FinishAuthorizationRequest. InstallCaptureAccessDialog
 * registers CaptureAccessDialogSource with the GUI; that function goes through
 * UpdateAuthorizationDialog, which makes or destroys the entity standing for the dialog, and then
 * fills in the callbacks that lead to CaptureAccessDialog::Call. The single dialog object outlives
 * the requests, while the entity's id lives in the CaptureAuthorization, so every update first has
 * to find out whether that entity still exists.
 */
#include "app/dialogs/CaptureAccessDialog.h"

#include <memory>
#include <string>

#include "app/dialogs/DialogNames.h"
#include "app/dialogs/DialogStyles.h"
#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/text/UnicodeConversion.h"
#include "gui/GuiDrawing.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneEntities.h"
#include "objectstore/content/CaptureAuthorization.h"
#include "texture/DisplayManager.h"

namespace orrery {

Rect CaptureAccessDialogRect(float screenWidth, float screenHeight) {
  // Half of the space left over goes on each side: on an 800 by 600 screen the 380 by 130 box
  // starts at (210, 235). A screen smaller than the box gives a negative origin.
  return Rect((screenWidth - kCaptureAccessDialogWidth) * 0.5f, (screenHeight - kCaptureAccessDialogHeight) * 0.5f,
              kCaptureAccessDialogWidth, kCaptureAccessDialogHeight);
}
Rect CaptureAccessAllowRect(float screenWidth, float screenHeight) {
  const Rect box = CaptureAccessDialogRect(screenWidth, screenHeight);
  // Both buttons are placed from the box's right edge: this one ends 120 pixels before it and Deny
  // starts 110 before it, which leaves a gap of 10.
  return Rect(box.x + box.width - 220.0f, box.y + box.height - 40.0f, 100.0f, 28.0f);
}
Rect CaptureAccessDenyRect(float screenWidth, float screenHeight) {
  const Rect box = CaptureAccessDialogRect(screenWidth, screenHeight);
  return Rect(box.x + box.width - 110.0f, box.y + box.height - 40.0f, 100.0f, 28.0f);
}

namespace {

// The permission dialog: the player's own GUI caller.
class CaptureAccessDialog {
 public:
  bool Call(int32_t layoutFlag);
  GuiControlIdList ids;

 private:
  // Made by the first call that finds a request open, not when gDialog is constructed at program
  // start, and then kept for later requests.
  std::unique_ptr<DialogStyles> styles_;
};

CaptureAccessDialog gDialog;

std::u16string Wide(const std::string& text) {
  std::u16string out;
  Utf8ToWide(text, out);
  return out;
}

std::string QuestionText(uint32_t requested) {
  std::string text = kCaptureAccessQuestionBefore;
  const bool video = (requested & kCaptureAccessVideo) != 0, audio = (requested & kCaptureAccessAudio) != 0;
  // Without the video bit the text names the microphone whatever else is set, so the caller has to
  // rule out zero first, as Call does.
  text += video && audio ? kCaptureAccessBoth : video ? kCaptureAccessCamera : kCaptureAccessMicrophone;
  text += kCaptureAccessQuestionAfter;
  return text;
}

bool CaptureAccessDialog::Call(int32_t) {
  GuiState* gui = GetGuiState();
  if (gui == nullptr) return false;
  // Only the input layer's events, in the GUI's own record.
  if (!gui->IsCurrentEventOwn()) return false;
  const uint32_t requested = GetCaptureAuthorization().GetRequested();
  if (requested == 0) return false;
  if (styles_ == nullptr) styles_ = std::make_unique<DialogStyles>(MakeDialogStyles());
  const DisplayManager* display = GetDisplayManager();
  // Without a display manager the size counts as 0 by 0, which puts the box partly off the screen
  // at (-190, -65).
  const float width = display != nullptr ? static_cast<float>(display->GetWidth()) : 0.0f;
  const float height = display != nullptr ? static_cast<float>(display->GetHeight()) : 0.0f;
  GuiEvent& e = gui->CurrentEvent();
  gui->clipStack.Begin(e);
  gui->BeginGuiCall(&ids);
  const Rect box = CaptureAccessDialogRect(width, height);
  LabelControl(*gui, box, ControlContent{{}, {}, {}}, styles_->box);
  LabelControl(*gui, Rect(box.x + 10.0f, box.y + 10.0f, box.width - 20.0f, box.height - 60.0f),
               ControlContent{Wide(QuestionText(requested)), {}, {}}, styles_->label);
  bool answered = false, allowed = false;
  // The else-if means that a pass in which Allow is pressed never reaches Deny, so one event gives
  // at most one answer.
  if (ButtonControl(*gui, CaptureAccessAllowRect(width, height), ControlContent{Wide(kCaptureAccessAllowCaption), {}, {}},
                    styles_->button)) {
    answered = allowed = true;
  } else if (ButtonControl(*gui, CaptureAccessDenyRect(width, height),
                           ControlContent{Wide(kCaptureAccessDenyCaption), {}, {}}, styles_->button)) {
    answered = true;
  }
  // The dialog is modal: a press anywhere is its own.
  const bool pointer = e.kind == kGuiPointerDown || e.kind == kGuiPointerUp || e.kind == kGuiPointerDrag;
  // This has to follow the buttons: consumed any earlier, the press would never reach them.
  if (pointer) e.kind = kGuiConsumed;
  const bool used = e.kind == kGuiConsumed;
  gui->EndGuiCall();
  gui->clipStack.End(gui->CurrentEvent());
  if (answered) {
    LogPrintf("%s\n", allowed ? kCaptureAccessAllowedLine : kCaptureAccessDeniedLine);
    // The answer goes out only after the GUI call and the clip stack are closed, so nothing it
    // sets off runs in the middle of this pass.
    FinishAuthorizationRequest(allowed);
  }
  return used;
}

bool CallDialog(void* object, int32_t layoutFlag) { return static_cast<CaptureAccessDialog*>(object)->Call(layoutFlag); }
GuiControlIdList* DialogIds(void* object) { return &static_cast<CaptureAccessDialog*>(object)->ids; }

EntityObject* DialogEntity(CaptureAuthorization& authorization) {
  if (authorization.GetDialogEntity() == 0) return nullptr;
  ObjectBase* object = ResolveHandle(authorization.GetDialogEntity());
  // Content may have destroyed it: a fresh one is made.
  if (object == nullptr || object->GetClassId() != kEntityClassId) {
    authorization.SetDialogEntity(0);
    return nullptr;
  }
  return static_cast<EntityObject*>(object);
}

}  // namespace

void* UpdateAuthorizationDialog() {
  CaptureAuthorization& authorization = GetCaptureAuthorization();
  EntityObject* entity = DialogEntity(authorization);
  if (IsAuthorizationIdle()) {
    if (entity != nullptr) DestroyObjectNow(entity);
    authorization.SetDialogEntity(0);
    return nullptr;
  }
  if (entity == nullptr) {
    const char* const components[] = {GetClassNameById(kTransformClassId).CStr(), nullptr};
    entity = CreateEntityWithComponents("", components);
    // The stored id is still 0 here, so the next update tries again.
    if (entity == nullptr) return nullptr;
    entity->SetObjectFlags(kCaptureAccessDialogObjectFlags);
    authorization.SetDialogEntity(entity->GetInstanceId());
    // The dialog object is reused, so a new request starts with an empty id list instead of the
    // one left by the last request.
    gDialog.ids = GuiControlIdList();
    LogPrintf("%s\n", kCaptureAccessShownLine);
  }
  return &gDialog;
}

void* CaptureAccessDialogSource(GuiCallerSource& source) {
  void* dialog = UpdateAuthorizationDialog();
  if (dialog == nullptr) return nullptr;
  source.object = dialog;
  source.call = &CallDialog;
  source.idList = &DialogIds;
  // Call is given the layout flag but ignores it, because its controls lie at computed rectangles.
  source.takesLayout = true;
  return dialog;
}

void InstallCaptureAccessDialog() { SetGuiOverrideSource(&CaptureAccessDialogSource); }

}  // namespace orrery
