// The input module from a script's side: window events injected into the
// real input handler (a hidden window with the input devices), the devices'
// update and the axis update as a frame runs them, and the script reading
// keys, mouse buttons, axes, the pointer and typed text through the
// generated entries (tests/script/managed/InputBindingTests.cs) between the
// update and the end of the frame. Misuse raises the engine exception or
// gives the failure value; nothing crashes.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "app/input/InputAxisManager.h"
#include "app/input/InputNames.h"
#include "app/input/InputDeviceGlue.h"
#include "core/log/Log.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "script/ScriptStrings.h"
#include "bindings/InputHelpers.h"
#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::input_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

// Feeds SDL events to a real input handler one frame at a time and compares what a C# test class
// reads back, as short texts, with the expected text. A typical test queues events with Inject or
// a Push helper, calls BeginFrame to run them through the handler, devices and axes, reads through
// Ask, then calls EndFrame. Reads belong between those two calls, because "went down", "went up"
// and typed text last for one frame. The window, input manager and devices are made anew for each
// fixture test, so no test depends on keys another left held.
constexpr const char* kTests = "InputBindingTests";
// With the sensitivity of 2 and gravity of 4 that AddKeyAxis sets, one frame raises a held axis by
// 0.2 and lowers a released one by 0.4. The expected axis texts depend on this value.
constexpr float kFrameSeconds = 0.1f;
constexpr int kWindowWidth = 64;
constexpr int kWindowHeight = 48;

// Null and "" stay different arguments, so that a test can pass a script both a null string and an
// empty one, as the NullKeyName and EmptyKeyName cases do.
ScriptString* Text(const char* utf8) { return utf8 != nullptr ? NewScriptStringOrEmpty(utf8) : nullptr; }

// Runs a test method whose arguments are all texts (null stays null).
std::string Ask(const char* method, std::vector<const char*> texts = {}) {
  // Strings are references, so the string pointer itself is the argument; numbers passed to
  // CallTestStatic elsewhere go by the address of a local instead.
  std::vector<void*> arguments;
  for (const char* text : texts) arguments.push_back(Text(text));
  return TextOf(CallTestStatic(kTests, method, arguments));
}

// What a frame's injected events are.
enum class Injected { kKeyADown, kKeyARepeat, kKeyAUp, kLeftButtonDown, kLeftButtonUp, kKeyJDown, kKeyJUp };

class InputBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("input", 0, 0, kWindowWidth, kWindowHeight, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    input_ = ProduceObjectOfClass<InputAxisManager>();
    ASSERT_NE(input_, nullptr);
    // The manager goes into its slot before the devices are created, and the script-side queries
    // find it there: with the slot empty they answer with zeros and empty texts.
    SetManagerByIndex(kManagerSlotInputAxes, input_);
    ASSERT_TRUE(CreateInputDevices(window_));
    // The window is hidden and so gains no focus by itself; the devices are told that it has.
    NotifyInputDevicesFocus(true);
    // Creating the window and devices can queue events of its own. They are dropped so that the
    // first BeginFrame handles what the test pushed.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  // Runs even when SetUp stopped at a failed assertion, hence the null checks. Handles are
  // released before what they rest on: the pads and devices first, then the manager, the window
  // and last the video subsystem.
  void TearDown() override {
    for (SDL_Joystick* pad : pads_) SDL_JoystickClose(pad);
    // One test has already destroyed the devices by the time this runs, so a second call in a row
    // has to stay harmless.
    DestroyInputDevices();
    if (input_ != nullptr) DestroyObjectAndFree(input_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // Returns the fixture's own manager, not the one in the slot, so BeginFrame and EndFrame keep
  // working in the test that empties the slot.
  InputAxisManager& Input() { return *input_; }

  // SDL copies the event into its queue, so a local is enough. A result of 0 means that an event
  // filter dropped it and a negative one is an error; both fail here. The assertion leaves only
  // this helper, and the test goes on.
  void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
  void PushKey(SDL_Keycode key, SDL_Scancode scancode, bool down, bool repeat = false) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = SDL_GetWindowID(window_);
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    // Marks the key-down as the keyboard's auto-repeat. The key must then read as held but not as
    // gone down again, which is the "100" of the third frame in kPressHoldRelease.
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = scancode;
    Push(event);
  }
  void PushMouseButton(bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = SDL_GetWindowID(window_);
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    Push(event);
  }
  void PushText(const char* utf8) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = SDL_GetWindowID(window_);
    // The event is zeroed and the last byte is never written, so the text stays terminated. Longer
    // text is cut at that size, possibly inside a UTF-8 character, so keep test texts short.
    std::strncpy(event.text.text, utf8, sizeof(event.text.text) - 1);
    Push(event);
  }
  // Only queues the event; nothing changes for the script until the next BeginFrame. Several calls
  // before one BeginFrame put their events into the same frame, in call order.
  void Inject(Injected what) {
    switch (what) {
      case Injected::kKeyADown: PushKey(SDLK_a, SDL_SCANCODE_A, true); break;
      case Injected::kKeyARepeat: PushKey(SDLK_a, SDL_SCANCODE_A, true, true); break;
      case Injected::kKeyAUp: PushKey(SDLK_a, SDL_SCANCODE_A, false); break;
      case Injected::kLeftButtonDown: PushMouseButton(true); break;
      case Injected::kLeftButtonUp: PushMouseButton(false); break;
      case Injected::kKeyJDown: PushKey(SDLK_j, SDL_SCANCODE_J, true); break;
      case Injected::kKeyJUp: PushKey(SDLK_j, SDL_SCANCODE_J, false); break;
    }
  }

  // The first half of a frame as the message loop and the frame tick run
  // it: the window events through the input handler, the devices' update,
  // the axes. Scripts read after it; EndFrame ends the frame.
  void BeginFrame() {
    // Drains the whole queue, including events SDL itself adds, such as a joystick's arrival.
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
      bool handled = false;
      HandleInputMessage(event, handled);
    }
    // Comes before the axes because key axes follow the keys: in the other order a press would
    // move its axis one frame late.
    UpdateInputDevices();
    Input().UpdateAxes(kFrameSeconds);
  }
  void EndFrame() { Input().EndFrame(); }

  // A virtual joystick of that name plugged in, opened for the test to
  // press its buttons.
  SDL_Joystick* PlugInPad(const char* name) {
    // SDL checks the version field and refuses a description without it. With four buttons, the
    // valid indices for SDL_JoystickSetVirtualButton are 0 to 3.
    SDL_VirtualJoystickDesc pad{};
    pad.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    pad.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    pad.naxes = 2;
    pad.nbuttons = 4;
    pad.name = name;
    const int deviceIndex = SDL_JoystickAttachVirtualEx(&pad);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. A failure therefore comes back as null, and callers assert on the result.
    EXPECT_GE(deviceIndex, 0) << SDL_GetError();
    SDL_Joystick* joystick = deviceIndex >= 0 ? SDL_JoystickOpen(deviceIndex) : nullptr;
    // The open handle belongs to the fixture, which closes it in TearDown; callers must not close
    // it.
    if (joystick != nullptr) pads_.push_back(joystick);
    return joystick;
  }

  // Adds an axis of the given kind, mouse axes included, despite the name. Repeated names are
  // allowed and give separate records. Use the returned reference before adding another axis,
  // since growing the list may move the records.
  InputAxisRecord& AddKeyAxis(const char* name, int32_t kind, int32_t positiveKey, int32_t negativeKey = 0) {
    InputAxisRecord& axis = Input().axes.emplace_back(name);
    axis.kind = kind;
    axis.positiveKey = positiveKey;
    axis.negativeKey = negativeKey;
    axis.sensitivity = 2.0f;
    axis.gravity = 4.0f;
    return axis;
  }

  SDL_Window* window_ = nullptr;
  InputAxisManager* input_ = nullptr;
  std::vector<SDL_Joystick*> pads_;
};

// --- Keys, mouse buttons and axis buttons across frames ----------------------

struct FrameStep {
  // Pushed together before the frame begins; an empty list is a frame in which nothing new
  // happens.
  std::vector<Injected> events;
  const char* expected;  // held, went down, went up
};

// One key, button or axis followed over consecutive frames. State carries over from frame to
// frame, so each expected text depends on all the frames before it.
struct KeyFramesCase {
  const char* name;
  const char* query;     // KeyBits's query
  const char* argument;  // its argument
  std::vector<FrameStep> frames;
};

// Must stay above kKeyFramesCases, which copies it during static initialisation; objects in one
// source file are initialised in the order they are written.
const std::vector<FrameStep> kPressHoldRelease = {
    {{Injected::kKeyADown}, "110"}, {{}, "100"}, {{Injected::kKeyARepeat}, "100"}, {{Injected::kKeyAUp}, "001"},
    {{}, "000"}};

// Key code 97 is 'a' and 98 is 'b', while mouse button 0 shares its state with key code 323. A
// press and release within one frame reads "111": the key still counts as held for that frame, so
// a quick tap is not lost.
const KeyFramesCase kKeyFramesCases[] = {
    {"KeyByCode", "code", "97", kPressHoldRelease},
    {"KeyByName", "name", "a", kPressHoldRelease},
    {"KeyPressedAndReleasedInOneFrame", "code", "97", {{{Injected::kKeyADown, Injected::kKeyAUp}, "111"}, {{}, "000"}}},
    {"LeftMouseButton", "mouse", "0",
     {{{Injected::kLeftButtonDown}, "110"}, {{}, "100"}, {{Injected::kLeftButtonUp}, "001"}, {{}, "000"}}},
    {"LeftMouseButtonAsKeyCode", "code", "323", {{{Injected::kLeftButtonDown}, "110"}, {{Injected::kLeftButtonUp}, "001"}}},
    {"ButtonOfAKeyAxis", "axis", "Jump",
     {{{Injected::kKeyJDown}, "110"}, {{}, "100"}, {{Injected::kKeyJUp}, "001"}, {{}, "000"}}},
    // Went down and went up come only from key axes; held from any kind.
    {"ButtonOfAMouseAxisIsOnlyHeld", "axis", "Look", {{{Injected::kKeyJDown}, "100"}, {{Injected::kKeyJUp}, "000"}}},
    {"UnknownAxisButton", "axis", "No Such Axis", {{{Injected::kKeyJDown}, "000"}}},
    {"OtherKeysLeaveTheKeyAlone", "code", "98", {{{Injected::kKeyADown}, "000"}, {{Injected::kKeyAUp}, "000"}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would print the case as raw bytes.
void PrintTo(const KeyFramesCase& c, std::ostream* out) { *out << c.name; }

class InputBindingKeyFrames : public InputBinding, public ::testing::WithParamInterface<KeyFramesCase> {};

TEST_P(InputBindingKeyFrames, ScriptReadsEachFrame) {
  // Both axes are driven by the J key and differ only in kind, so the different answers for "Jump"
  // and "Look" come from the kind alone.
  AddKeyAxis("Jump", kInputAxisKeys, 'j');
  AddKeyAxis("Look", kInputAxisMouse, 'j');
  const KeyFramesCase& c = GetParam();
  for (size_t f = 0; f < c.frames.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f + 1));
    for (Injected event : c.frames[f].events) Inject(event);
    BeginFrame();
    EXPECT_EQ(Ask("KeyBits", {c.query, c.argument}), c.frames[f].expected);
    EndFrame();
  }
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Frames, InputBindingKeyFrames, ::testing::ValuesIn(kKeyFramesCases),
                         [](const ::testing::TestParamInfo<KeyFramesCase>& info) { return info.param.name; });

// The two bits are "held" and "went down". In the fourth frame A is released while the mouse
// button is pressed, and the answer is "11": something is still held, and something new went down.
TEST_F(InputBinding, AnyKeyFollowsKeysAndMouseButtons) {
  const std::vector<FrameStep> frames = {{{}, "00"},
                                         {{Injected::kKeyADown}, "11"},
                                         {{}, "10"},
                                         {{Injected::kKeyAUp, Injected::kLeftButtonDown}, "11"},
                                         {{Injected::kLeftButtonUp}, "00"}};
  for (size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f + 1));
    for (Injected event : frames[f].events) Inject(event);
    BeginFrame();
    EXPECT_EQ(Ask("KeyBits", {"any", ""}), frames[f].expected);
    EndFrame();
  }
}

// The second pair of reads happens in the same frame with no key-up injected, so the zeros can
// come only from the clearing, which takes effect at once.
TEST_F(InputBinding, ClearingTheStateDropsHeldKeysAndAxisValues) {
  AddKeyAxis("Steer", kInputAxisKeys, 'a');
  Inject(Injected::kKeyADown);
  BeginFrame();
  // One frame of 0.1 s at sensitivity 2 gives 0.2. The number after the slash is the raw value,
  // which jumps straight to 1.
  EXPECT_EQ(Ask("Axis", {"Steer"}), "0.2/1");
  CallTestStatic(kTests, "ClearState");
  EXPECT_EQ(Ask("KeyBits", {"code", "97"}), "000");
  EXPECT_EQ(Ask("Axis", {"Steer"}), "0/0");
  EndFrame();
}

// --- Axes ----------------------------------------------------------------------

TEST_F(InputBinding, AKeyAxisRisesWhileHeldAndFallsBackWithGravity) {
  AddKeyAxis("Steer", kInputAxisKeys, 'a');
  // Held for two frames the axis climbs to 0.4; on release gravity takes 4 x 0.1 = 0.4 away and
  // lands on 0. The last frame shows that it stays there and does not go below.
  const std::vector<FrameStep> frames = {{{Injected::kKeyADown}, "0.2/1"},
                                         {{}, "0.4/1"},
                                         {{Injected::kKeyAUp}, "0/0"},
                                         {{}, "0/0"}};
  for (size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f + 1));
    for (Injected event : frames[f].events) Inject(event);
    BeginFrame();
    EXPECT_EQ(Ask("Axis", {"Steer"}), frames[f].expected);
    EndFrame();
  }
}

TEST_F(InputBinding, AxesOfOneNameGiveTheValueOfLargestMagnitude) {
  // The values are written straight into the records and no BeginFrame follows, since an axis
  // update would pull these unpressed axes towards zero before the read.
  AddKeyAxis("Throttle", kInputAxisKeys, 0).value = 0.5f;
  AddKeyAxis("Throttle", kInputAxisKeys, 0).value = -0.8f;
  AddKeyAxis("Brake", kInputAxisKeys, 0).value = 0.3f;
  AddKeyAxis("Brake", kInputAxisKeys, 0).value = -0.3f;
  EXPECT_EQ(Ask("Axis", {"Throttle"}), "-0.8/0");
  // The first of equal magnitudes.
  EXPECT_EQ(Ask("Axis", {"Brake"}), "0.3/0");
}

TEST_F(InputBinding, UnknownOrMissingAxisNamesGiveZero) {
  for (const char* name : std::vector<const char*>{"No Such Axis", "", "left/right", nullptr}) {
    SCOPED_TRACE(name != nullptr ? name : "null");
    EXPECT_EQ(Ask("Axis", {name}), "0/0");
    EXPECT_EQ(Ask("KeyBits", {"axis", name}), "000");
  }
}

// --- Pointer, typed text, composition ------------------------------------------

TEST_F(InputBinding, PointerPositionCountsFromTheBottomLeft) {
  // SDL counts rows from the top: row 20 of 48 becomes 48 - 20 - 1 = 27, so the script must read
  // "10,27,0".
  SDL_WarpMouseInWindow(window_, 10, 20);
  BeginFrame();
  EXPECT_EQ(Ask("Pointer"), "10," + std::to_string(kWindowHeight - 20 - 1) + ",0");
  EndFrame();
}

TEST_F(InputBinding, TypedTextLastsOneFrame) {
  // The accented letter is two bytes in UTF-8. The two events of the frame must come out joined,
  // in the order they were pushed.
  PushText("h\xC3\xA9");
  PushText("!");
  BeginFrame();
  EXPECT_EQ(Ask("Typed"), "h\xC3\xA9!");
  EndFrame();
  BeginFrame();
  EXPECT_EQ(Ask("Typed"), "");
  EndFrame();
}

TEST_F(InputBinding, CompositionStateIsReadAndWritten) {
  // The fields are the composed text, the open flag, the cursor position, the mode and the
  // key-blocking flag. On a new manager the last one is already 1.
  EXPECT_EQ(Ask("Composition"), "|0|0,0|0|1");
  Input().compositionText = "\xE3\x81\x8B\xE3\x81\xAA";
  Input().imeOpen = true;
  EXPECT_EQ(Ask("Composition"), "\xE3\x81\x8B\xE3\x81\xAA|1|0,0|0|1");

  // Numbers are passed by address, so the same locals can be changed and sent again below.
  float x = 12.5f;
  float y = 40.0f;
  int32_t mode = 1;
  uint8_t hold = 0;
  CallTestStatic(kTests, "SetComposition", {&x, &y, &mode, &hold});
  EXPECT_EQ(Input().compositionCursorPosition, Vector2(12.5f, 40.0f));
  EXPECT_EQ(Input().imeModeRequest, 1);
  EXPECT_TRUE(Input().IsImeEnabled());
  EXPECT_FALSE(Input().blockKeysWhileTextFocused);
  // The mode is stored as given: any other number means never.
  mode = 7;
  hold = 1;
  CallTestStatic(kTests, "SetComposition", {&x, &y, &mode, &hold});
  EXPECT_EQ(Input().imeModeRequest, 7);
  EXPECT_FALSE(Input().IsImeEnabled());
  // The text and open flag set directly above are unchanged: SetComposition writes only the
  // cursor, the mode and the blocking flag.
  EXPECT_EQ(Ask("Composition"), "\xE3\x81\x8B\xE3\x81\xAA|1|12.5,40|7|1");
}

// --- Controllers ---------------------------------------------------------------

TEST_F(InputBinding, ConnectedControllersAreNamedInJoystickOrder) {
  EXPECT_EQ(Ask("Controllers"), "0:");
  SDL_Joystick* first = PlugInPad("Left Hand Pad");
  ASSERT_NE(first, nullptr);
  // Pressed before the frame starts and never released, so the button is still held in the second
  // frame, where it is read.
  SDL_JoystickSetVirtualButton(first, 0, SDL_PRESSED);
  BeginFrame();  // its arrival
  EXPECT_EQ(Ask("Controllers"), "1:Left Hand Pad");
  EndFrame();
  SDL_Joystick* second = PlugInPad("Right Hand Pad");
  ASSERT_NE(second, nullptr);
  // A pad is listed only once a frame has handled its arrival. The second one goes after the
  // first, which keeps its number 1.
  BeginFrame();
  EXPECT_EQ(Ask("Controllers"), "2:Left Hand Pad|Right Hand Pad");
  // The first pad's first button, as any joystick's and as joystick 1's.
  EXPECT_EQ(Ask("KeyBits", {"name", "ANY GAMEPAD BTN 0"}).substr(0, 1), "1");
  // Only the first bit, "held", is compared. Pad 2 has the same button but it is not pressed, so
  // its 0 shows that the pads are told apart.
  EXPECT_EQ(Ask("KeyBits", {"name", "GAMEPAD 1 BTN 0"}).substr(0, 1), "1");
  EXPECT_EQ(Ask("KeyBits", {"name", "GAMEPAD 2 BTN 0"}).substr(0, 1), "0");
  EndFrame();
}

TEST_F(InputBinding, WithoutInputDevicesThereAreNoControllers) {
  DestroyInputDevices();
  EXPECT_EQ(Ask("Controllers"), "0:");
}

// --- Misuse ------------------------------------------------------------------

struct MisuseCase {
  const char* name;
  const char* query;     // EachKeyQuery's query
  const char* argument;  // its argument (null: a null string)
  // A text starting with kBadCode is matched as the beginning of the exception; other texts must
  // match the whole answer.
  const char* expected;  // for each of the three forms: a bit or the failure's start
};

// Decides which way a case is checked, for bad key names and mouse buttons as well as bad codes.
constexpr const char* kBadCode = "EngineException: ";

// Key codes run from 0 to 569, and a mouse button's code is 323 plus its number. Button 247 gives
// 570, one too many, and -323 gives 0, which is refused here although code 0 itself is accepted.
// The highest button would overflow 32 bits when added and must be refused as well. Joysticks go
// up to 11 and their buttons up to 19.
const MisuseCase kMisuseCases[] = {
    {"KeyCodeZeroIsNoKey", "code", "0", "0|0|0"},
    {"LastKeyCode", "code", "569", "0|0|0"},
    {"KeyCodePastTheLast", "code", "570", "EngineException: 570 is not a key code"},
    {"NegativeKeyCode", "code", "-1", "EngineException: -1 is not a key code"},
    {"LowestKeyCode", "code", "-2147483648", "EngineException: -2147483648 is not a key code"},
    {"MouseButtonBelowTheFirst", "mouse", "-1", "0|0|0"},  // key code 322
    {"MouseButtonOfKeyCodeZero", "mouse", "-323", "EngineException: Mouse button -323 has no key code"},
    {"MouseButtonPastTheLastCode", "mouse", "247", "EngineException: Mouse button 247 has no key code"},
    {"HighestMouseButton", "mouse", "2147483647", "EngineException: Mouse button 2147483647 has no key code"},
    {"UnknownKeyName", "name", "hyperspace", "EngineException: There is no key named \"hyperspace\""},
    {"KeyNamesAreCaseSensitive", "name", "space", "EngineException: There is no key named \"space\""},
    {"EmptyKeyName", "name", "", "EngineException: There is no key named \"\""},
    {"NullKeyName", "name", nullptr, "EngineException: There is no key named \"\""},
    {"NamedKey", "name", "SPACE", "0|0|0"},
    {"LastJoystickButton", "name", "GAMEPAD 11 BTN 19", "0|0|0"},
    {"JoystickPastTheLast", "name", "GAMEPAD 12 BTN 0", "EngineException: There is no key named \"GAMEPAD 12 BTN 0\""},
    {"JoystickButtonPastTheLast", "name", "GAMEPAD 1 BTN 20",
     "EngineException: There is no key named \"GAMEPAD 1 BTN 20\""},
};

void PrintTo(const MisuseCase& c, std::ostream* out) { *out << c.name; }

class InputBindingMisuse : public InputBinding, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(InputBindingMisuse, RaisesBeforeReadingOrGivesFalse) {
  const MisuseCase& c = GetParam();
  const std::string answer = Ask("EachKeyQuery", {c.query, c.argument});
  if (std::strncmp(c.expected, kBadCode, std::strlen(kBadCode)) != 0) {
    EXPECT_EQ(answer, c.expected);
    return;
  }
  // Each of the three forms raises the same exception.
  const std::string one = c.expected;
  EXPECT_EQ(answer.substr(0, one.size()), one) << answer;
  // The answer is three texts joined by '|'. With a first text of length n, the second starts at n
  // + 1 and the third at 2n + 2: for n = 40 that is 41 and 82. This works because no expected
  // message contains a '|' itself.
  const size_t first = answer.find('|');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(answer.substr(0, first), answer.substr(first + 1, first));
  EXPECT_EQ(answer.substr(0, first), answer.substr(2 * first + 2));
}

INSTANTIATE_TEST_SUITE_P(Cases, InputBindingMisuse, ::testing::ValuesIn(kMisuseCases),
                         [](const ::testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

// The message shows the first 200 bytes of the name, whole characters only.
TEST_F(InputBinding, AHugeKeyNameIsNamedShortened) {
  const std::string prefix = "EngineException: There is no key named \"";
  // With 199 letters in front, the two-byte character would occupy bytes 200 and 201, so it is
  // left out whole and 199 bytes are shown. With 198 in front it ends exactly at byte 200 and
  // stays.
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {{std::string(100000, 'k'), std::string(200, 'k')},
               {std::string(199, 'k') + "\xC3\xA9" + std::string(50, 'k'), std::string(199, 'k')},
               {std::string(198, 'k') + "\xC3\xA9" + std::string(50, 'k'), std::string(198, 'k') + "\xC3\xA9"}};
  for (const auto& c : cases) {
    // Compares the whole answer, so a longer text or a mark added for the cut would fail.
    EXPECT_EQ(Ask("KeyBits", {"name", c.name.c_str()}), prefix + c.shown + "\"");
  }
}

TEST_F(InputBinding, WithoutAnInputManagerQueriesGiveNothingAndChecksStillRaise) {
  // Empties only the slot; the manager lives on in input_, and BeginFrame still feeds it.
  SetManagerByIndex(kManagerSlotInputAxes, nullptr);
  // A key really is down, so the zeros below come from the missing manager and not from missing
  // input.
  Inject(Injected::kKeyADown);
  BeginFrame();
  EXPECT_EQ(Ask("KeyBits", {"code", "97"}), "000");
  EXPECT_EQ(Ask("KeyBits", {"any", ""}), "00");
  EXPECT_EQ(Ask("Axis", {"Steer"}), "0/0");
  EXPECT_EQ(Ask("Pointer"), "0,0,0");
  EXPECT_EQ(Ask("Typed"), "");
  EXPECT_EQ(Ask("Composition"), "|0|0,0|0|1");
  float x = 1.0f;
  int32_t mode = 1;
  uint8_t hold = 0;
  // There is nothing to write to, so the call only has to return without failing.
  CallTestStatic(kTests, "SetComposition", {&x, &x, &mode, &hold});
  // rfind with position 0 tests whether the text starts with the word. The argument checks do not
  // depend on a manager, so bad codes and names are still refused.
  EXPECT_EQ(Ask("KeyBits", {"code", "570"}).rfind("EngineException", 0), 0u);
  EXPECT_EQ(Ask("KeyBits", {"name", "nope"}).rfind("EngineException", 0), 0u);
  // Put back so that TearDown destroys a manager that is in its slot, as in the other tests.
  SetManagerByIndex(kManagerSlotInputAxes, input_);
}

// --- Sensors: fixed answers ------------------------------------------------------

std::vector<std::string> gLogLines;
// The hook is a plain function pointer and can carry no state, so the lines are collected in a
// global. Lines longer than 511 bytes are cut.
void CaptureLogLine(int, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  gLogLines.emplace_back(text);
}

TEST_F(InputBinding, SensorsAnswerWithFixedReadings) {
  gLogLines.clear();
  // Set only around the one script call, so that lines logged by set-up or tear-down are not
  // counted.
  SetLogLineHook(&CaptureLogLine);
  EXPECT_EQ(Ask("Sensors"),
            "0,0,0 0 0,0,0 0,0,0,1 0,0,0,1 0,0,0,1 001 0,0,0,0,0,0 Stopped 0,0,0,0,0,0 0");
  SetLogLineHook(nullptr);
  // The position is read while tracking is stopped: said once, in the log.
  EXPECT_EQ(gLogLines, std::vector<std::string>{kPositionNotTrackedLine});
}

// The position fix crosses by pointer: the script side lays it out as the
// native record is.
TEST(InputBindingValues, PositionFixHasTheNativeLayout) {
  ScriptClass* type = ScriptTestRuntime::Manager().FindEngineScriptClass("PositionFix", false);
  ASSERT_NE(type, nullptr);
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  uint32_t alignment = 0;
  // The size alone would not reveal two swapped fields of equal size, so the offsets are compared
  // one by one as well.
  EXPECT_EQ(static_cast<size_t>(api.ScriptApiClassValueSize(type, &alignment)), sizeof(PositionFix));
  const struct {
    const char* name;
    size_t offset;
  } fields[] = {{"latitudeDegrees", offsetof(PositionFix, latitudeDegrees)},
                {"longitudeDegrees", offsetof(PositionFix, longitudeDegrees)},
                {"altitudeMetres", offsetof(PositionFix, altitudeMetres)},
                {"horizontalErrorMetres", offsetof(PositionFix, horizontalErrorMetres)},
                {"verticalErrorMetres", offsetof(PositionFix, verticalErrorMetres)},
                {"fixSeconds", offsetof(PositionFix, fixSeconds)}};
  // A value type's field offsets count the object header of its boxed form.
  const size_t header = 2 * sizeof(void*);
  for (const auto& field : fields) {
    SCOPED_TRACE(field.name);
    ScriptField* scriptField = api.ScriptApiClassGetFieldByName(type, field.name);
    ASSERT_NE(scriptField, nullptr);
    // On a 64-bit platform the header is 16 bytes, so a field at native offset 8 is reported by
    // the runtime at 24.
    EXPECT_EQ(static_cast<size_t>(api.ScriptApiFieldGetOffset(scriptField)) - header, field.offset);
  }
}

TEST_F(InputBinding, ThereAreNoSensorSamples) {
  // Index 0 is refused like the rest, as there is not even a first sample; the extremes check that
  // no index slips through by wrapping round.
  for (int32_t index : {0, -1, 1, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(TextOf(CallTestStatic(kTests, "SensorSample", {&index})).rfind("EngineException: Sensor sample", 0), 0u);
  }
}

}  // namespace
}  // namespace orrery::input_binding_runtime_tests
