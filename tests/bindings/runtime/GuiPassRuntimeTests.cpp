// The player's own GUI path: window events pushed through the window
// system into the main window's input handling (the input layer, then the
// GUI event builder) are queued by the GUI input state, and the frame's
// GUI input pass and repaint pass call a C# behaviour's GUI method with
// them (tests/bindings/managed/GuiPassBindingTests.cs), which hands each
// current event back here.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ApplicationState.h"
#include "app/FrameTickServices.h"
#include "app/input/GuiInputEvent.h"
#include "app/input/InputAxisManager.h"
#include "app/input/InputDeviceGlue.h"
#include "app/window/MainWindow.h"
#include "app/wiring/GuiServices.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "gui/GuiBehaviours.h"
#include "gui/GuiState.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "script/runtime/ScriptTestWorld.h"
#include "GuiInputPath.h"

namespace orrery::gui_pass_runtime_tests {
namespace {

using test::ScriptTestWorld;

constexpr int kWindowWidth = 96;
constexpr int kWindowHeight = 64;

struct SeenEvent {
  uint32_t kind;
  Vector2 position;
  uint32_t modifiers;
  int32_t button;
  int16_t keyCode;
};
std::vector<SeenEvent> gSeen;

void RecordCurrentEvent() {
  const GuiEvent& e = GetGuiState()->CurrentEvent();
  gSeen.push_back({e.kind, e.pointerPosition, e.modifiers, e.button, e.keyCode});
}

class GuiPassPlayerPath : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    ASSERT_TRUE(RegisterScriptNativeFunction("ScriptTests.GuiEventTap::Record",
                                             reinterpret_cast<const void*>(&RecordCurrentEvent)));
    path_.Open("gui", kWindowWidth, kWindowHeight);
    window_ = path_.window;
    ASSERT_NE(window_, nullptr);
    entity_ = ScriptTestWorld::MakeEntity("Gui");
    probe_ = ScriptTestWorld::AddBehaviour(entity_, "GuiEventProbe");
    ASSERT_NE(probe_, nullptr);
    gSeen.clear();
  }
  void TearDown() override {
    if (entity_ != nullptr) ScriptTestWorld::Destroy(entity_);
    path_.Close();
  }

  void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
  void PushMotion(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = SDL_GetWindowID(window_);
    event.motion.x = x;
    event.motion.y = y;
    Push(event);
  }
  // A motion with the left button held.
  void PushDrag(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = SDL_GetWindowID(window_);
    event.motion.state = SDL_BUTTON_LMASK;
    event.motion.x = x;
    event.motion.y = y;
    Push(event);
  }
  void PushButton(int x, int y, Uint8 button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = SDL_GetWindowID(window_);
    event.button.button = button;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    Push(event);
  }
  void PushKey(SDL_Keycode key, SDL_Scancode scancode, Uint16 mod, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = SDL_GetWindowID(window_);
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = mod;
    Push(event);
  }
  // Typed text as the window system delivers it (SDL's text input).
  void PushText(const std::string& text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = SDL_GetWindowID(window_);
    std::snprintf(event.text.text, sizeof(event.text.text), "%s", text.c_str());
    Push(event);
  }
  // The window system's events through the main window's handling, then
  // the frame's GUI input pass as the frame tick runs it.
  void RunFrame() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) MainWindowProc(event);
    const FrameTickServices& services = GetFrameTickServices();
    ASSERT_NE(services.gui.runInputPass, nullptr);
    services.gui.runInputPass();
  }
  // What the GUI method saw, without the layout calls.
  std::vector<SeenEvent> Dispatched() const {
    std::vector<SeenEvent> out;
    for (const SeenEvent& e : gSeen) {
      if (e.kind != kGuiArrange) out.push_back(e);
    }
    return out;
  }
  // The GUI's y for a window row: the row itself, counted from the top (the
  // input layer counts from the bottom, height - 1 - row).
  static float GuiY(int row) { return static_cast<float>(row); }

  test::GuiInputPath path_;
  SDL_Window* window_ = nullptr;
  EntityObject* entity_ = nullptr;
  ScriptBehaviourComponent* probe_ = nullptr;
};

TEST_F(GuiPassPlayerPath, MouseAndKeyEventsReachTheGuiMethodWithKindsPositionsAndModifiers) {
  PushMotion(30, 20);
  PushButton(30, 20, SDL_BUTTON_LEFT, true);
  PushButton(30, 20, SDL_BUTTON_LEFT, false);
  PushKey(SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL, true);
  PushKey(SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT, false);
  RunFrame();
  const std::vector<SeenEvent> seen = Dispatched();
  // The move only updates the last event; down, up, key down, key up.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].kind, kGuiPointerDown);
  EXPECT_EQ(seen[0].position.x, 30.0f);
  EXPECT_EQ(seen[0].position.y, GuiY(20));
  EXPECT_EQ(seen[0].button, 0);
  EXPECT_EQ(seen[1].kind, kGuiPointerUp);
  EXPECT_EQ(seen[2].kind, kGuiKeyDown);
  EXPECT_EQ(seen[2].modifiers & kGuiControlHeld, kGuiControlHeld);
  EXPECT_EQ(seen[2].keyCode, 'a');
  EXPECT_EQ(seen[3].kind, kGuiKeyUp);
  EXPECT_EQ(seen[3].modifiers & kGuiShiftHeld, kGuiShiftHeld);
  // Each dispatched event came after a layout call of its own.
  EXPECT_EQ(gSeen.size(), 8u);
}

TEST_F(GuiPassPlayerPath, TheRepaintPassDrawsWithTheLastMousePosition) {
  PushMotion(41, 13);
  RunFrame();
  EXPECT_TRUE(Dispatched().empty());
  const FrameTickServices& services = GetFrameTickServices();
  ASSERT_NE(services.gui.runRepaintPass, nullptr);
  services.gui.runRepaintPass();
  const std::vector<SeenEvent> seen = Dispatched();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, kGuiPaint);
  EXPECT_EQ(seen[0].position.x, 41.0f);
  EXPECT_EQ(seen[0].position.y, GuiY(13));
}

TEST_F(GuiPassPlayerPath, ADestroyedBehaviourLeavesTheGui) {
  ScriptTestWorld::Destroy(entity_);
  entity_ = nullptr;
  EXPECT_EQ(GetGuiInputState()->BehaviourCount(), 0u);
  PushButton(30, 20, SDL_BUTTON_LEFT, true);
  RunFrame();
  EXPECT_TRUE(gSeen.empty());
}

// A C# window with a button: a click on the button is one click, and a
// drag on the title strip moves the window, which the script then keeps.
TEST_F(GuiPassPlayerPath, AScriptWindowTakesAClickOnItsButtonAndMovesByItsTitle) {
  ASSERT_NE(ScriptTestWorld::AddBehaviour(entity_, "GuiWindowProbe"), nullptr);
  ASSERT_EQ(test::TextOf(test::CallTestStatic("GuiWindowProbe", "Reset")), "ok");
  // The button at window (5, 20) 40 x 15, the window at (20, 10).
  PushMotion(30, 35);
  PushButton(30, 35, SDL_BUTTON_LEFT, true);
  PushButton(30, 35, SDL_BUTTON_LEFT, false);
  RunFrame();
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiWindowProbe", "State")), "clicks=1 front=0 calls>0=True rect=20,10,60,40");
  // Press on the title at (25, 12), drag by (+30, +20), release.
  PushMotion(25, 12);
  PushButton(25, 12, SDL_BUTTON_LEFT, true);
  RunFrame();
  PushDrag(40, 22);
  PushDrag(55, 32);
  RunFrame();
  PushButton(55, 32, SDL_BUTTON_LEFT, false);
  RunFrame();
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiWindowProbe", "State")), "clicks=1 front=0 calls>0=True rect=50,30,60,40");
}

// Typing through the whole player path: a click into the window's first
// text field, "Orrery 42" typed as SDL key and text-input events, one
// Backspace, Tab to the second field (buttons take no keyboard focus), a
// Return the fields leave alone, then a click on the button, which copies
// the first field's text into the script's result.
TEST_F(GuiPassPlayerPath, TextTypedIntoAScriptFieldReachesTheScriptThroughTheInputLayer) {
  ASSERT_NE(ScriptTestWorld::AddBehaviour(entity_, "GuiTypingProbe"), nullptr);
  ASSERT_EQ(test::TextOf(test::CallTestStatic("GuiTypingProbe", "Reset")), "ok");
  // The window at (10, 5): the first field at window (4, 16), the second at
  // (4, 30), the button at (4, 43) 40 x 10.
  PushMotion(30, 25);
  PushButton(30, 25, SDL_BUTTON_LEFT, true);
  PushButton(30, 25, SDL_BUTTON_LEFT, false);
  RunFrame();
  // The frame's repaint: the focused field asks for text input, which SDL
  // delivers from then on.
  GetFrameTickServices().gui.runRepaintPass();
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiTypingProbe", "State")),
            "first=|second=|result=|clicks=0|changed=0|focus=first");
  for (char c : std::string("Orrery 42")) {
    const bool upper = c >= 'A' && c <= 'Z';
    const SDL_Keycode key = upper ? static_cast<SDL_Keycode>(c - 'A' + 'a') : static_cast<SDL_Keycode>(c);
    PushKey(key, SDL_GetScancodeFromKey(key), upper ? KMOD_LSHIFT : KMOD_NONE, true);
    PushText(std::string(1, c));
    PushKey(key, SDL_GetScancodeFromKey(key), upper ? KMOD_LSHIFT : KMOD_NONE, false);
  }
  RunFrame();
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiTypingProbe", "State")),
            "first=Orrery 42|second=|result=|clicks=0|changed=0|focus=first");
  PushKey(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, KMOD_NONE, true);
  PushKey(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, KMOD_NONE, false);
  PushKey(SDLK_TAB, SDL_SCANCODE_TAB, KMOD_NONE, true);
  PushKey(SDLK_TAB, SDL_SCANCODE_TAB, KMOD_NONE, false);
  PushKey(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_NONE, true);
  PushKey(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_NONE, false);
  RunFrame();
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiTypingProbe", "State")),
            "first=Orrery 4|second=|result=|clicks=0|changed=0|focus=second");
  PushMotion(20, 50);
  PushButton(20, 50, SDL_BUTTON_LEFT, true);
  PushButton(20, 50, SDL_BUTTON_LEFT, false);
  RunFrame();
  GetFrameTickServices().gui.runRepaintPass();
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiTypingProbe", "State")),
            "first=Orrery 4|second=|result=Orrery 4|clicks=1|changed=1|focus=second");
}

// A behaviour that declares it takes no part in automatic layout is called
// first for every kind, the repaint included, and never for the layout
// call; one that takes part gets the layout call before each dispatch.
TEST_F(GuiPassPlayerPath, BehavioursInAndOutOfAutomaticLayout) {
  ScriptTestWorld::Destroy(entity_);
  entity_ = ScriptTestWorld::MakeEntity("Layout");
  ASSERT_NE(ScriptTestWorld::AddBehaviour(entity_, "GuiLayoutProbe"), nullptr);
  ASSERT_NE(ScriptTestWorld::AddBehaviour(entity_, "GuiNoLayoutProbe"), nullptr);
  test::CallTestStatic("GuiLayoutProbe", "Seen");
  GetFrameTickServices().gui.runRepaintPass();
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiLayoutProbe", "Seen")), "N7- L8+ L7+");
  PushMotion(30, 20);
  PushButton(30, 20, SDL_BUTTON_LEFT, true);
  RunFrame();
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiLayoutProbe", "Seen")), "N0- L8+ L0+");
}

// The sample's pause window over the player's input path: a click on its
// button stops the cube's clock (its rotation a second of frames later is
// the same), a second click sets it turning again.
TEST_F(GuiPassPlayerPath, TheSamplesPauseWindowStopsAndRestartsTheCube) {
  EntityObject* cube = ScriptTestWorld::MakeEntity("Cube");
  ASSERT_NE(ScriptTestWorld::AddBehaviour(cube, "SampleOrbitClock"), nullptr);
  ASSERT_NE(ScriptTestWorld::AddBehaviour(cube, "SamplePausePanel"), nullptr);
  ASSERT_EQ(test::TextOf(test::CallTestStatic("SamplePanelChecks", "Reset")), "ok");
  auto* transform = static_cast<TransformComponent*>(cube->FindComponentOfClass(TransformComponent::kClassId));
  ASSERT_NE(transform, nullptr);
  auto turnOver = [&](int frames) {
    const Quaternion before = transform->GetWorldRotation();
    for (int i = 0; i < frames; ++i) {
      ScriptTestWorld::Frame();
      GetFrameTickServices().gui.runRepaintPass();
    }
    const Quaternion after = transform->GetWorldRotation();
    return std::fabs(before.x - after.x) + std::fabs(before.y - after.y) + std::fabs(before.z - after.z) +
           std::fabs(before.w - after.w);
  };
  auto clickTheButton = [&] {
    // The window at (10, 40), its button at window (8, 44) 70 x 22.
    PushMotion(40, 95);
    PushButton(40, 95, SDL_BUTTON_LEFT, true);
    PushButton(40, 95, SDL_BUTTON_LEFT, false);
    RunFrame();
  };
  EXPECT_GT(turnOver(60), 0.1f);
  clickTheButton();
  EXPECT_EQ(test::TextOf(test::CallTestStatic("SamplePanelChecks", "Paused")), "paused");
  EXPECT_LT(turnOver(60), 1e-6f);
  clickTheButton();
  EXPECT_EQ(test::TextOf(test::CallTestStatic("SamplePanelChecks", "Paused")), "turning");
  EXPECT_GT(turnOver(60), 0.1f);
  ScriptTestWorld::Destroy(cube);
}

// A text field asks for the input method on every repaint while it holds
// the keyboard, so that text composition follows the focus: on after a
// click into the field, off again after a click on empty space.
TEST_F(GuiPassPlayerPath, AFocusedTextFieldAsksForTheInputMethodOnEveryRepaint) {
  ASSERT_NE(ScriptTestWorld::AddBehaviour(entity_, "GuiTypingProbe"), nullptr);
  ASSERT_EQ(test::TextOf(test::CallTestStatic("GuiTypingProbe", "Reset")), "ok");
  path_.input->imeModeRequest = 0;
  GetFrameTickServices().gui.runRepaintPass();
  EXPECT_FALSE(path_.input->IsImeEnabled());
  PushMotion(30, 25);
  PushButton(30, 25, SDL_BUTTON_LEFT, true);
  PushButton(30, 25, SDL_BUTTON_LEFT, false);
  RunFrame();
  GetFrameTickServices().gui.runRepaintPass();
  EXPECT_TRUE(path_.input->IsImeEnabled());
  GetFrameTickServices().gui.runRepaintPass();
  EXPECT_TRUE(path_.input->IsImeEnabled());
  // Empty space inside the window, then outside it.
  PushMotion(60, 50);
  PushButton(60, 50, SDL_BUTTON_LEFT, true);
  PushButton(60, 50, SDL_BUTTON_LEFT, false);
  RunFrame();
  GetFrameTickServices().gui.runRepaintPass();
  EXPECT_FALSE(path_.input->IsImeEnabled());
}

// Composition through the input method: while SDL reports text being
// composed the field keeps its text (it only shows the composition at its
// cursor on the repaint), and the committed text arrives as typed text.
TEST_F(GuiPassPlayerPath, ComposedTextEntersTheFieldOnlyWhenCommitted) {
  ASSERT_NE(ScriptTestWorld::AddBehaviour(entity_, "GuiTypingProbe"), nullptr);
  ASSERT_EQ(test::TextOf(test::CallTestStatic("GuiTypingProbe", "Reset")), "ok");
  path_.input->imeModeRequest = 0;
  PushMotion(30, 25);
  PushButton(30, 25, SDL_BUTTON_LEFT, true);
  PushButton(30, 25, SDL_BUTTON_LEFT, false);
  RunFrame();
  GetFrameTickServices().gui.runRepaintPass();
  ASSERT_TRUE(path_.input->IsImeEnabled());
  PushText("ab");
  RunFrame();
  SDL_Event editing{};
  editing.type = SDL_TEXTEDITING;
  editing.edit.windowID = SDL_GetWindowID(window_);
  std::snprintf(editing.edit.text, sizeof(editing.edit.text), "%s", "\xe3\x82\x8f");  // U+308F
  editing.edit.start = 1;
  Push(editing);
  RunFrame();
  GetFrameTickServices().gui.runRepaintPass();
  EXPECT_EQ(path_.input->compositionText.View(), "\xe3\x82\x8f");
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiTypingProbe", "State")),
            "first=ab|second=|result=|clicks=0|changed=0|focus=first");
  PushText("\xe3\x82\x8f");
  RunFrame();
  EXPECT_TRUE(path_.input->compositionText.Empty());
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiTypingProbe", "State")),
            "first=ab\xe3\x82\x8f|second=|result=|clicks=0|changed=0|focus=first");
}

// The input-method request of a text field: the input layer composes while
// it is set (automatic mode), and the repaint clears it again.
TEST_F(GuiPassPlayerPath, TheInputMethodRequestFollowsTheScriptAndTheRepaintClearsIt) {
  path_.input->imeModeRequest = 0;
  bool yes = true, no = false;
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiInputMethodChecks", "Request", {&yes})), "ok");
  EXPECT_TRUE(path_.input->IsImeEnabled());
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiInputMethodChecks", "Request", {&no})), "ok");
  EXPECT_FALSE(path_.input->IsImeEnabled());
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiInputMethodChecks", "Request", {&yes})), "ok");
  GetFrameTickServices().gui.runRepaintPass();
  EXPECT_FALSE(path_.input->IsImeEnabled());
}

struct EditKey {
  SDL_Keycode key;
  Uint16 mod;
  const char* text;  // typed with the key, or null
};

struct TextEditCase {
  const char* name;
  std::vector<EditKey> keys;
  const char* expected;
};

class GuiPassTextEdits : public GuiPassPlayerPath, public ::testing::WithParamInterface<TextEditCase> {};

// The field's editing keys after "abcdef" was typed into the first field
// (the cursor at its end), each case its own run of SDL key events.
TEST_P(GuiPassTextEdits, EditTheFieldsText) {
  ASSERT_NE(ScriptTestWorld::AddBehaviour(entity_, "GuiTypingProbe"), nullptr);
  ASSERT_EQ(test::TextOf(test::CallTestStatic("GuiTypingProbe", "Reset")), "ok");
  SDL_SetClipboardText("");
  PushMotion(30, 25);
  PushButton(30, 25, SDL_BUTTON_LEFT, true);
  PushButton(30, 25, SDL_BUTTON_LEFT, false);
  RunFrame();
  GetFrameTickServices().gui.runRepaintPass();  // the field asks for text input
  for (char c : std::string("abcdef")) {
    PushKey(c, SDL_GetScancodeFromKey(c), KMOD_NONE, true);
    PushText(std::string(1, c));
  }
  RunFrame();
  for (const EditKey& k : GetParam().keys) {
    PushKey(k.key, SDL_GetScancodeFromKey(k.key), k.mod, true);
    if (k.text != nullptr) PushText(k.text);
    PushKey(k.key, SDL_GetScancodeFromKey(k.key), k.mod, false);
  }
  RunFrame();
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiTypingProbe", "State")),
            std::string("first=") + GetParam().expected + "|second=|result=|clicks=0|changed=0|focus=first");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuiPassTextEdits,
    ::testing::Values(
        TextEditCase{"DeleteAfterHome", {{SDLK_HOME, KMOD_NONE, nullptr}, {SDLK_DELETE, KMOD_NONE, nullptr}}, "bcdef"},
        TextEditCase{"BackspaceAfterTwoLefts",
                     {{SDLK_LEFT, KMOD_NONE, nullptr}, {SDLK_LEFT, KMOD_NONE, nullptr},
                      {SDLK_BACKSPACE, KMOD_NONE, nullptr}},
                     "abcef"},
        TextEditCase{"DeleteAtTheEndDoesNothing", {{SDLK_DELETE, KMOD_NONE, nullptr}}, "abcdef"},
        TextEditCase{"ShiftLeftsSelectAndBackspaceRemovesTheSelection",
                     {{SDLK_LEFT, KMOD_LSHIFT, nullptr}, {SDLK_LEFT, KMOD_LSHIFT, nullptr},
                      {SDLK_BACKSPACE, KMOD_NONE, nullptr}},
                     "abcd"},
        TextEditCase{"TypingReplacesAShiftHomeSelection",
                     {{SDLK_HOME, KMOD_LSHIFT, nullptr}, {SDLK_x, KMOD_NONE, "X"}}, "X"},
        TextEditCase{"ShiftEndFromTheSecondCharacter",
                     {{SDLK_HOME, KMOD_NONE, nullptr}, {SDLK_RIGHT, KMOD_NONE, nullptr},
                      {SDLK_END, KMOD_LSHIFT, nullptr}, {SDLK_z, KMOD_NONE, "Z"}},
                     "aZ"},
        TextEditCase{"CopyAllAndPasteAtTheEnd",
                     {{SDLK_a, KMOD_LCTRL, nullptr}, {SDLK_c, KMOD_LCTRL, nullptr}, {SDLK_END, KMOD_NONE, nullptr},
                      {SDLK_v, KMOD_LCTRL, nullptr}},
                     "abcdefabcdef"},
        TextEditCase{"CutAllLeavesNothing", {{SDLK_a, KMOD_LCTRL, nullptr}, {SDLK_x, KMOD_LCTRL, nullptr}}, ""},
        TextEditCase{"CutTwoAndPasteThemAtTheStart",
                     {{SDLK_LEFT, KMOD_LSHIFT, nullptr}, {SDLK_LEFT, KMOD_LSHIFT, nullptr},
                      {SDLK_x, KMOD_LCTRL, nullptr}, {SDLK_HOME, KMOD_NONE, nullptr}, {SDLK_v, KMOD_LCTRL, nullptr}},
                     "efabcd"}),
    [](const ::testing::TestParamInfo<TextEditCase>& info) { return std::string(info.param.name); });

struct WindowClickCase {
  const char* name;
  const char* setUp;  // a static of the probe, or null
  const char* expected;
};

class GuiPassWindowClicks : public GuiPassPlayerPath, public ::testing::WithParamInterface<WindowClickCase> {};

// The same click on the button at (30, 35): taken by the button, ignored
// by a disabled one, and taken by a window in front of it.
TEST_P(GuiPassWindowClicks, TheClickOnTheButtonIsTakenByWhatLiesFrontmost) {
  ASSERT_NE(ScriptTestWorld::AddBehaviour(entity_, "GuiWindowProbe"), nullptr);
  ASSERT_EQ(test::TextOf(test::CallTestStatic("GuiWindowProbe", "Reset")), "ok");
  if (GetParam().setUp != nullptr) {
    ASSERT_EQ(test::TextOf(test::CallTestStatic("GuiWindowProbe", GetParam().setUp)), "ok");
  }
  PushMotion(30, 35);
  PushButton(30, 35, SDL_BUTTON_LEFT, true);
  PushButton(30, 35, SDL_BUTTON_LEFT, false);
  RunFrame();
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiWindowProbe", "State")), GetParam().expected);
}

// A script window whose rectangle is not finite is never called nor drawn
// and takes no click; each registration is refused with one report.
TEST_F(GuiPassPlayerPath, AScriptWindowWithANaNRectangleIsRefusedAtEveryRegistration) {
  ASSERT_NE(ScriptTestWorld::AddBehaviour(entity_, "GuiWindowProbe"), nullptr);
  ASSERT_EQ(test::TextOf(test::CallTestStatic("GuiWindowProbe", "Reset")), "ok");
  ASSERT_EQ(test::TextOf(test::CallTestStatic("GuiWindowProbe", "MakeRectNotFinite")), "ok");
  test::ScriptTestRuntime::ClearReports();
  PushMotion(30, 35);
  PushButton(30, 35, SDL_BUTTON_LEFT, true);
  PushButton(30, 35, SDL_BUTTON_LEFT, false);
  RunFrame();
  EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiWindowProbe", "State")),
            "clicks=0 front=0 calls>0=False rect=NaN,10,Infinity,40");
  const int32_t registrations = test::IntOf(test::CallTestStatic("GuiWindowProbe", "Registrations"));
  EXPECT_GT(registrations, 0);
  EXPECT_EQ(static_cast<int32_t>(test::ScriptTestRuntime::ReportsContaining("GUI window 7").size()), registrations);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuiPassWindowClicks,
    ::testing::Values(WindowClickCase{"AnEnabledButton", nullptr, "clicks=1 front=0 calls>0=True rect=20,10,60,40"},
                      WindowClickCase{"ADisabledButton", "DisableButton",
                                      "clicks=0 front=0 calls>0=True rect=20,10,60,40"},
                      WindowClickCase{"AWindowInFront", "AddFrontWindow",
                                      "clicks=0 front=1 calls>0=True rect=20,10,60,40"}),
    [](const ::testing::TestParamInfo<WindowClickCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gui_pass_runtime_tests
