/*
 * Answers the script layer's input queries from the current InputAxisManager through a table of
 * plain functions. InstallInputBindingServices fills the table and passes it to
 * SetInputBindingServices. The functions that use the manager fetch it again on every call and
 * keep no pointer, so the table may be installed while there is no manager; reads then give a
 * neutral value and writes do nothing.
 */
#include "app/input/InputBindingServices.h"

#include "app/input/InputAxisManager.h"
#include "app/input/KeyNames.h"
#include "app/input/InputDeviceGlue.h"
#include "bindings/InputHelpers.h"

namespace orrery {

namespace {

// ReadKey hands codes on without a range test of its own, so both layers must agree on the ranges;
// a mismatch stops the build.
static_assert(kScriptKeyCodeCount == kKeyCodeCount && kScriptFirstMouseButtonKeyCode == kFirstMouseButtonKeyCode,
              "the binding layer checks key codes against the key-name table's range");

bool ReadKey(int32_t code, KeyQuery query) {
  const InputAxisManager* input = GetInputAxisManager();
  if (input == nullptr) return false;
  switch (query) {
    case KeyQuery::kHeld: return input->IsKeyHeld(code);
    case KeyQuery::kWentDown: return input->IsKeyDown(code);
    case KeyQuery::kWentUp: return input->IsKeyUp(code);
  }
  return false;
}

bool AnyKey(KeyQuery query) {
  const InputAxisManager* input = GetInputAxisManager();
  if (input == nullptr) return false;
  // Every query other than kWentDown, kWentUp included, gets the held answer.
  return query == KeyQuery::kWentDown ? input->AnyKeyDown() : input->AnyKey();
}

float ReadAxis(std::string_view name, bool raw) {
  const InputAxisManager* input = GetInputAxisManager();
  if (input == nullptr) return 0.0f;
  return raw ? input->GetAxisRawValue(name) : input->GetAxisValue(name);
}

bool ReadAxisButton(std::string_view name, KeyQuery query) {
  const InputAxisManager* input = GetInputAxisManager();
  if (input == nullptr) return false;
  switch (query) {
    case KeyQuery::kHeld: return input->IsAxisButtonHeld(name);
    case KeyQuery::kWentDown: return input->IsAxisButtonPressed(name);
    case KeyQuery::kWentUp: return input->IsAxisButtonReleased(name);
  }
  return false;
}

// Drops the manager pointer that ResetAllInputState returns. Input the devices have collected is
// discarded too, not just the manager's frame state.
void ClearState() { ResetAllInputState(); }

LabeledString ReadText(InputText which) {
  const InputAxisManager* input = GetInputAxisManager();
  if (input == nullptr) return LabeledString();
  return which == InputText::kComposition ? input->compositionText : input->typedText;
}

Vector2 ReadPosition(InputPosition which) {
  const InputAxisManager* input = GetInputAxisManager();
  if (input == nullptr) return Vector2();
  return which == InputPosition::kCompositionCursor ? input->compositionCursorPosition : input->mousePosition;
}

void WriteCompositionCursor(const Vector2& position) {
  if (InputAxisManager* input = GetInputAxisManager()) input->compositionCursorPosition = position;
}

int32_t ReadSetting(InputSetting which) {
  const InputAxisManager* input = GetInputAxisManager();
  switch (which) {
    case InputSetting::kComposing: return input != nullptr && input->imeOpen ? 1 : 0;
    case InputSetting::kCompositionMode: return input != nullptr ? input->imeModeRequest : 0;
    // Without a manager this setting reads 1, while the other two read 0. The conditional binds
    // more loosely than ||, so the whole test selects 1 or 0.
    case InputSetting::kHoldKeysWhileTyping: return input == nullptr || input->blockKeysWhileTextFocused ? 1 : 0;
  }
  return 0;
}

// The composition byte belongs to the window layer: scripts only read it.
void WriteSetting(InputSetting which, int32_t value) {
  InputAxisManager* input = GetInputAxisManager();
  if (input == nullptr) return;
  if (which == InputSetting::kCompositionMode) input->imeModeRequest = value;
  // Any non-zero value turns the switch on, so a written 2 reads back as 1. A write of kComposing
  // matches neither test and changes nothing.
  if (which == InputSetting::kHoldKeysWhileTyping) input->blockKeysWhileTextFocused = value != 0;
}

}  // namespace

void InstallInputBindingServices() {
  InputBindingServices services;
  services.readKey = &ReadKey;
  services.keyCodeFromName = &KeyCodeFromName;
  services.anyKey = &AnyKey;
  services.readAxis = &ReadAxis;
  services.readAxisButton = &ReadAxisButton;
  // This entry and keyCodeFromName bypass the manager, so they answer without one.
  services.listControllers = &QueryJoystickNames;
  services.clearState = &ClearState;
  services.readText = &ReadText;
  services.readPosition = &ReadPosition;
  services.writeCompositionCursor = &WriteCompositionCursor;
  services.readSetting = &ReadSetting;
  services.writeSetting = &WriteSetting;
  SetInputBindingServices(services);
}

}  // namespace orrery
