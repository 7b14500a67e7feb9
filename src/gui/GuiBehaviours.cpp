/*
 * Connects script behaviours to the GUI through a table of function pointers, with behaviours and
 * control-id lists crossing as untyped pointers that are cast back here. AddBehaviour registers a
 * behaviour together with the callbacks that run its GUI method, find its id list and tell whether
 * it uses layout. The clip, call and event functions look up the GUI state on each call and do
 * nothing, or report a skipped event, while it is null. The functions at the end feed events in
 * and run the passes.
 */
#include "gui/GuiBehaviours.h"

#include "gui/GuiState.h"
#include "script/ScriptBehaviourComponent.h"

namespace orrery {

namespace {

bool CallBehaviour(void* object, int32_t layoutFlag) {
  return static_cast<ScriptBehaviourComponent*>(object)->OnGui(layoutFlag, 0);
}

// The cast is unchecked: the behaviour's GUI record has to be one that CreateIdList made.
GuiControlIdList* BehaviourIdList(void* object) {
  return static_cast<GuiControlIdList*>(static_cast<ScriptBehaviourComponent*>(object)->GetGuiRecord());
}

bool BehaviourUsesLayout(void* object) { return static_cast<ScriptBehaviourComponent*>(object)->GetUseGuiLayout(); }

void* CreateIdList() { return new GuiControlIdList(); }
// The cast back to the real type is needed for the list's destructor to run.
void ReleaseIdList(void* record) { delete static_cast<GuiControlIdList*>(record); }

void AddBehaviour(ScriptBehaviourComponent* behaviour) {
  GuiInputState* input = GetGuiInputState();
  if (input == nullptr || behaviour == nullptr) return;
  GuiCallerSource source;
  source.object = behaviour;
  source.call = &CallBehaviour;
  source.idList = &BehaviourIdList;
  source.usesLayout = &BehaviourUsesLayout;
  input->AddBehaviour(source);
}

void RemoveBehaviour(ScriptBehaviourComponent* behaviour) {
  if (GuiInputState* input = GetGuiInputState()) input->RemoveBehaviour(behaviour);
}

void BeginClips() {
  if (GuiState* gui = GetGuiState()) gui->clipStack.Begin(gui->CurrentEvent());
}
void EndClips() {
  if (GuiState* gui = GetGuiState()) gui->clipStack.End(gui->CurrentEvent());
}
void EmptyClips() {
  if (GuiState* gui = GetGuiState()) gui->clipStack.Clear();
}
void BeginCall(void* record) {
  if (GuiState* gui = GetGuiState()) gui->BeginGuiCall(static_cast<GuiControlIdList*>(record));
}
void EndCall() {
  if (GuiState* gui = GetGuiState()) gui->EndGuiCall();
}
int32_t CurrentKind() {
  GuiState* gui = GetGuiState();
  return gui != nullptr ? static_cast<int32_t>(gui->CurrentEvent().kind) : static_cast<int32_t>(kGuiSkip);
}

}  // namespace

void InstallGuiBehaviourServices() {
  // Starts from the services already installed and replaces the GUI entries, so that the other
  // entries survive the write back.
  ScriptBehaviourServices services = GetScriptBehaviourServices();
  services.createGuiRecord = &CreateIdList;
  services.releaseGuiRecord = &ReleaseIdList;
  services.addGuiBehaviour = &AddBehaviour;
  services.removeGuiBehaviour = &RemoveBehaviour;
  services.pushGuiClip = &BeginClips;
  services.popGuiClip = &EndClips;
  services.resetGuiClip = &EmptyClips;
  services.beginGuiBehaviour = &BeginCall;
  services.endGuiBehaviour = &EndCall;
  services.currentGuiEventType = &CurrentKind;
  SetScriptBehaviourServices(services);
}

void PostGuiEventToGui(const GuiEvent& event) {
  if (GuiInputState* input = GetGuiInputState()) input->PostEvent(event);
}

void RunGuiInputPass() {
  if (GuiInputState* input = GetGuiInputState()) input->ProcessQueuedEvents();
}

void RunGuiRepaintPass() {
  if (GuiInputState* input = GetGuiInputState()) input->Paint();
}

bool GuiHadMouse() {
  GuiInputState* input = GetGuiInputState();
  return input != nullptr && input->guiHasMouse != 0;
}

}  // namespace orrery
