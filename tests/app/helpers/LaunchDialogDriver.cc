// The player with a stand-in for the user at its launch dialog, for tests
// that run the real start-up: it answers the dialog by window-system
// events pushed into the dialog's loop. What it does is given by the
// environment variable ORRERY_TEST_DIALOG_ACTION:
//   quit               clicks the dialog's quit button
//   play               clicks its play button
//   picture:<file>     writes the first picture the dialog shows to <file>
//                      (a "P7" header line with width and height, then RGBA
//                      rows from the top), prints the listed sizes, quits
//   allow-capture      leaves the launch dialog alone; once the capture
//                      permission dialog is up, clicks its Allow button in
//                      the main window (events pushed from a thread of its
//                      own, as the window system would deliver them)
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/ApplicationMain.h"
#include "app/dialogs/CaptureAccessDialog.h"
#include "app/dialogs/LaunchDialog.h"
#include "app/dialogs/LaunchDialogPages.h"
#include "app/display/PlatformDisplayManager.h"
#include "app/window/MainWindow.h"
#include "objectstore/content/CaptureAuthorization.h"
#include "texture/DisplayManager.h"

using namespace orrery;

namespace {

std::string gAction;
bool gPictureWritten = false;

void Click(WindowHandle window, const Rect& r) {
  const int x = static_cast<int>(r.x + r.width / 2), y = static_cast<int>(r.y + r.height / 2);
  for (Uint32 type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_MOUSEMOTION) {
      event.motion.windowID = SDL_GetWindowID(window);
      event.motion.x = x;
      event.motion.y = y;
    } else {
      event.button.windowID = SDL_GetWindowID(window);
      event.button.button = SDL_BUTTON_LEFT;
      event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      event.button.clicks = 1;
      event.button.x = x;
      event.button.y = y;
    }
    SDL_PushEvent(&event);
  }
}

void BeforePass(void*, WindowHandle window, int32_t pass, bool) {
  if (gAction == "quit" && pass == 3) Click(window, LaunchDialogCancelRect());
  if (gAction == "play" && pass == 3) Click(window, LaunchDialogAcceptRect());
  if (gAction.rfind("picture:", 0) == 0 && gPictureWritten) Click(window, LaunchDialogCancelRect());

}

void Shown(void*, const uint8_t* rgba, int32_t width, int32_t height) {
  if (gPictureWritten || gAction.rfind("picture:", 0) != 0) return;
  FILE* file = std::fopen(gAction.substr(8).c_str(), "wb");
  if (file == nullptr) return;
  std::fprintf(file, "P7 %d %d\n", width, height);
  std::fwrite(rgba, 4, static_cast<size_t>(width) * static_cast<size_t>(height), file);
  std::fclose(file);
  if (PlatformDisplayManager* display = GetPlatformDisplayManager()) {
    for (const Resolution& r : display->GetResolutions(0)) std::printf("listed %d x %d\n", r.width, r.height);
  }
  std::fflush(stdout);
  gPictureWritten = true;
}

// Waits for the permission dialog, then clicks Allow once.
void ClickAllowWhenAsked() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (GetCaptureAuthorization().GetDialogEntity() == 0) continue;
    const DisplayManager* display = GetDisplayManager();
    WindowHandle window = GetMainWindow();
    if (display == nullptr || window == nullptr) continue;
    std::printf("clicking Allow\n");
    std::fflush(stdout);
    Click(window, CaptureAccessAllowRect(static_cast<float>(display->GetWidth()), static_cast<float>(display->GetHeight())));
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* action = std::getenv("ORRERY_TEST_DIALOG_ACTION");
  gAction = action != nullptr ? action : "";
  if (gAction == "allow-capture") {
    std::thread clicker(&ClickAllowWhenAsked);
    clicker.detach();
    return ApplicationMain(argc, argv);
  }
  LaunchDialogHooks hooks;
  hooks.beforePass = &BeforePass;
  hooks.shown = &Shown;
  SetLaunchDialogHooks(hooks);
  return ApplicationMain(argc, argv);
}
