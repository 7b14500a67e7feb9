// The player's input path into the GUI, for tests that push SDL events: a
// hidden window, the input axes, the input layer with the GUI's hooks, the
// GUI's singletons and services and the frame's tick services; taken down
// again in the opposite order.
#pragma once

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "app/ApplicationState.h"
#include "app/FrameTickServices.h"
#include "app/input/GuiInputEvent.h"
#include "app/input/InputAxisManager.h"
#include "app/input/InputDeviceGlue.h"
#include "app/window/MainWindow.h"
#include "app/wiring/GuiServices.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "gui/GuiBehaviours.h"

namespace orrery::test {

class GuiInputPath {
 public:
  // No display manager in these processes: the display height the GUI
  // measures from is the window's.
  void Open(const char* title, int width, int height) {
    displayHeight() = height;
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow(title, 0, 0, width, height, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    input = ProduceObjectOfClass<InputAxisManager>();
    SetManagerByIndex(kManagerSlotInputAxes, input);
    InstallInputLayer();
    GuiInputHooks hooks;
    hooks.mousePosition = [] { return GetInputAxisManager()->mousePosition; };
    hooks.displayHeight = [] { return displayHeight(); };
    hooks.deliver = &PostGuiEventToGui;
    SetGuiInputHooks(hooks);
    ResetGuiMouseTracking();
    ASSERT_TRUE(CreateInputDevices(window));
    NotifyInputDevicesFocus(true);
    GetApplicationState().appRunning = true;
    CreateGuiSingletons();
    InstallGuiServices();
    SetFrameTickServices(MakeDefaultFrameTickServices());
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void Close() {
    DestroyGuiSingletons();
    SetFrameTickServices(FrameTickServices());
    GetApplicationState().appRunning = false;
    SetGuiInputHooks(GuiInputHooks());
    DestroyInputDevices();
    if (input != nullptr) {
      SetManagerByIndex(kManagerSlotInputAxes, nullptr);
      DestroyObjectAndFree(input);
      input = nullptr;
    }
    if (window != nullptr) SDL_DestroyWindow(window);
    window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  SDL_Window* window = nullptr;
  InputAxisManager* input = nullptr;

 private:
  static int& displayHeight() {
    static int height = 0;
    return height;
  }
};

}  // namespace orrery::test
