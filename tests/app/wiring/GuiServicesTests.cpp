// The player's own frame services run the GUI: the repaint pass after both
// camera kinds of a frame, and the input pass over the queued events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/FrameTick.h"
#include "app/FrameTickServices.h"
#include "app/wiring/GuiServices.h"
#include "gui/GuiBehaviours.h"
#include "gui/GuiState.h"
#include "script/ScriptBehaviourComponent.h"

namespace orrery::gui_services_tests {
namespace {

std::vector<std::string> gOrder;

bool RecordingCaller(void*, int32_t) {
  gOrder.push_back("gui:" + std::to_string(GetGuiState()->CurrentEvent().kind));
  return false;
}

class GuiFrameServices : public ::testing::Test {
 protected:
  void SetUp() override {
    gOrder.clear();
    // The GUI as a new player has it: CreateGuiSingletons keeps a GUI that
    // an earlier test of this program left, with its queued events and its
    // callers, and the player's dialog may still stand in for the callers.
    DestroyGuiSingletons();
    SetGuiOverrideSource(nullptr);
    CreateGuiSingletons();
    savedPassHooks_ = GetGuiPassHooks();
    savedBehaviourServices_ = GetScriptBehaviourServices();
    InstallGuiServices();
    FrameTickServices services = MakeDefaultFrameTickServices();
    services.render.renderTargetCameras = [] { gOrder.push_back("target cameras"); };
    services.render.renderScreenCameras = [] { gOrder.push_back("screen cameras"); };
    SetFrameTickServices(services);
    GuiCallerSource source;
    source.object = &caller_;
    source.call = &RecordingCaller;
    GetGuiInputState()->AddBehaviour(source);
  }
  void TearDown() override {
    SetFrameTickServices(FrameTickServices());
    DestroyGuiSingletons();
    SetGuiPassHooks(savedPassHooks_);
    SetScriptBehaviourServices(savedBehaviourServices_);
  }
  int caller_ = 0;
  GuiPassHooks savedPassHooks_;
  ScriptBehaviourServices savedBehaviourServices_;
};

TEST_F(GuiFrameServices, TheRepaintPassDrawsAfterEveryCamera) {
  RenderPausedFrameContent();
  EXPECT_EQ(gOrder, (std::vector<std::string>{"target cameras", "screen cameras", "gui:8", "gui:7"}));
}

TEST_F(GuiFrameServices, TheInputPassDispatchesEveryQueuedEventAndReportsTheMouse) {
  GuiEvent down;
  down.kind = kGuiPointerDown;
  PostGuiEventToGui(down);
  GuiEvent key;
  key.kind = kGuiKeyDown;
  PostGuiEventToGui(key);
  const FrameTickServices& services = GetFrameTickServices();
  services.gui.runInputPass();
  EXPECT_EQ(gOrder, (std::vector<std::string>{"gui:8", "gui:0", "gui:8", "gui:4"}));
  EXPECT_TRUE(GetGuiInputState()->eventQueue.empty());
  EXPECT_FALSE(services.gui.inputStateFlag());
}

}  // namespace
}  // namespace orrery::gui_services_tests
