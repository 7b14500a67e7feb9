// What the frame tick tests share: a services set whose every entry records
// its call (queries answer from a script the test sets), and a display
// manager over a scripted platform with a window, so that presents happen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/display/PlatformDisplayManager.h"
#include "app/FrameTick.h"
#include "app/FrameTickServices.h"
#include "app/platform/FakeDisplayPlatform.h"
#include "core/objects/RuntimePlayState.h"

namespace orrery::testing {

// The recorded calls and the answers the queries give.
struct TickScript {
  std::vector<std::string> calls;
  // Fixed steps due in each tick (StepFixed answers true this many times).
  int32_t fixedStepsPerTick = 2;
  int32_t fixedStepsLeft = 0;
  int32_t presentPoint = kPresentAtEndOfTick;
  bool deviceExists = true;
  bool deviceValid = true;
  bool insideFrame = false;
  RendererKind deviceKind = kRendererNull;
  bool animationRegistry = true;
  float timeScale = 0.0f;  // the reference value: the physics world hears of it
  float fixedDelta = 0.02f;
  float frameDelta = 0.016f;
  bool guiInputFlag = true;
  // isTextFieldFocused answers these in turn (the last one from then on).
  std::vector<bool> textFocusAnswers{false, true};
  int32_t textFocusQueries = 0;
  // What the cursor query reports.
  bool cursorReadable = true;
  WindowHandle cursorWindow = FakeWindow();
  int32_t cursorX = 10;
  int32_t cursorY = 10;
  // Runs after the entry of that name recorded itself (once per call).
  std::string hookAfter;
  void (*hook)() = nullptr;
};

inline TickScript*& CurrentTickScript() {
  static TickScript* script = nullptr;
  return script;
}

inline void NoteTickCall(const std::string& call) {
  TickScript* script = CurrentTickScript();
  script->calls.push_back(call);
  if (script->hook != nullptr && script->hookAfter == call) script->hook();
}

// Every entry records itself.
FrameTickServices RecordingFrameTickServices();

// A display manager on a scripted platform, with a window (presents need
// one), and the recording services installed; playing. Everything is put
// back at the end.
class FrameTickFixture {
 public:
  FrameTickFixture();
  ~FrameTickFixture();
  FrameTickFixture(const FrameTickFixture&) = delete;
  FrameTickFixture& operator=(const FrameTickFixture&) = delete;

  // Runs ticks and returns the calls they made (the record is emptied first).
  std::vector<std::string> Tick(bool windowless = false, int32_t count = 1);

  TickScript script;
  FakeDisplayPlatform platform;
};

}  // namespace orrery::testing
