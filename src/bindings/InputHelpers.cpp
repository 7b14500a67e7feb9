/*
 * Answers script input queries by forwarding them to the function table the shell installs, held
 * in one file-wide copy. Each call checks its own entry for null and falls back to a fixed answer,
 * so queries work before anything is installed. Key codes, mouse buttons and key names are
 * range-checked before the key reader sees them; a bad one raises and then returns false. Sensors,
 * heading, holding and position tracking don't use the table and answer with constants.
 */
#include "bindings/InputHelpers.h"

#include "core/log/Log.h"
#include "script/ScriptExceptions.h"

namespace orrery {

namespace {

// Shared by every forwarding function below; all entries are null until SetInputBindingServices
// runs.
InputBindingServices gServices;

bool ReadKey(int32_t code, KeyQuery query) { return gServices.readKey != nullptr && gServices.readKey(code, query); }

// The caller picks the fallback, since the settings don't share one default: holding keys while
// typing starts at 1, the others at 0.
int32_t ReadSetting(InputSetting which, int32_t fallback) {
  return gServices.readSetting != nullptr ? gServices.readSetting(which) : fallback;
}

void WriteSetting(InputSetting which, int32_t value) {
  if (gServices.writeSetting != nullptr) gServices.writeSetting(which, value);
}

LabeledString ReadText(InputText which) {
  return gServices.readText != nullptr ? gServices.readText(which) : LabeledString();
}

Vector2 ReadPosition(InputPosition which) {
  return gServices.readPosition != nullptr ? gServices.readPosition(which) : Vector2();
}

// How much of a name a message shows: at most kShownKeyNameBytes, never
// ending inside a UTF-8 character.
int ShownNameBytes(const LabeledString& name) {
  size_t shown = name.Size();
  if (shown <= static_cast<size_t>(kShownKeyNameBytes)) return static_cast<int>(shown);
  // Here the name is longer than the limit, so name[shown] below is a valid byte: the first one
  // cut off. While it is a continuation byte the cut moves back. With a two-byte character at
  // bytes 199 and 200, the cut goes from 200 to 199 and drops the character whole.
  shown = kShownKeyNameBytes;
  while (shown > 0 && (static_cast<unsigned char>(name[shown]) & 0xC0) == 0x80) --shown;
  return static_cast<int>(shown);
}

}  // namespace

// Replaces the whole table: an entry left null in `services` also removes the one installed
// before.
void SetInputBindingServices(const InputBindingServices& services) { gServices = services; }
const InputBindingServices& GetInputBindingServices() { return gServices; }

bool QueryKeyCode(int32_t code, KeyQuery query) {
  if (code < 0 || code >= kScriptKeyCodeCount) {
    RaiseEngineScriptException(kInvalidKeyCodeFormat, code);
    return false;
  }
  // Code 0 passes the range check and reads false without raising or reaching the service.
  return code != 0 && ReadKey(code, query);
}

bool QueryMouseButton(int32_t button, KeyQuery query) {
  // In 64 bits: no button number can wrap around into a valid code.
  const int64_t code = int64_t{kScriptFirstMouseButtonKeyCode} + button;
  // Button 0 gives 323 and button 246 gives 569, the last code accepted; button 247 gives 570 and
  // raises.
  if (code < 1 || code >= kScriptKeyCodeCount) {
    RaiseEngineScriptException(kInvalidMouseButtonFormat, static_cast<long long>(button));
    return false;
  }
  return ReadKey(static_cast<int32_t>(code), query);
}

bool QueryKeyName(const LabeledString& keyName, KeyQuery query) {
  // Without a name lookup the code stays 0, so every name raises as unknown.
  const int32_t code = gServices.keyCodeFromName != nullptr ? gServices.keyCodeFromName(keyName.View()) : 0;
  if (code <= 0 || code >= kScriptKeyCodeCount) {
    // The byte count goes first because the format's "%.*s" takes its precision as an int ahead of
    // the text.
    RaiseEngineScriptException(kUnknownKeyNameFormat, ShownNameBytes(keyName), keyName.CStr());
    return false;
  }
  return ReadKey(code, query);
}

bool IsAnyKeyHeld() { return gServices.anyKey != nullptr && gServices.anyKey(KeyQuery::kHeld); }

bool DidAnyKeyGoDown() { return gServices.anyKey != nullptr && gServices.anyKey(KeyQuery::kWentDown); }

float ReadAxisValue(const LabeledString& axisName) {
  return gServices.readAxis != nullptr ? gServices.readAxis(axisName.View(), false) : 0.0f;
}

float ReadRawAxisValue(const LabeledString& axisName) {
  return gServices.readAxis != nullptr ? gServices.readAxis(axisName.View(), true) : 0.0f;
}

bool QueryAxisButton(const LabeledString& axisName, KeyQuery query) {
  return gServices.readAxisButton != nullptr && gServices.readAxisButton(axisName.View(), query);
}

std::vector<LabeledString> ListControllerNames() {
  std::vector<LabeledString> names;
  if (gServices.listControllers != nullptr) gServices.listControllers(names);
  return names;
}

void ClearInputState() {
  if (gServices.clearState != nullptr) gServices.clearState();
}

Vector3 ReadPointerPosition() {
  const Vector2 pointer = ReadPosition(InputPosition::kPointer);
  return Vector3(pointer.x, pointer.y, 0.0f);
}

LabeledString ReadTypedText() { return ReadText(InputText::kTyped); }
LabeledString ReadCompositionText() { return ReadText(InputText::kComposition); }

Vector2 ReadCompositionCursorPosition() { return ReadPosition(InputPosition::kCompositionCursor); }

void WriteCompositionCursorPosition(const Vector2& position) {
  if (gServices.writeCompositionCursor != nullptr) gServices.writeCompositionCursor(position);
}

bool IsCompositionInProgress() { return ReadSetting(InputSetting::kComposing, 0) != 0; }

int32_t ReadCompositionMode() { return ReadSetting(InputSetting::kCompositionMode, 0); }
void WriteCompositionMode(int32_t mode) { WriteSetting(InputSetting::kCompositionMode, mode); }

// Held back by default, as the shell's input state starts.
bool ReadHoldKeysWhileTyping() { return ReadSetting(InputSetting::kHoldKeysWhileTyping, 1) != 0; }
void WriteHoldKeysWhileTyping(bool hold) { WriteSetting(InputSetting::kHoldKeysWhileTyping, hold ? 1 : 0); }

int32_t GetSensorSampleCount() { return 0; }

Vector3 ReadSensorSample(int32_t index) {
  const int32_t count = GetSensorSampleCount();
  // The count is 0, so every index raises; the raise returns here and the caller still gets a zero
  // vector.
  if (index < 0 || index >= count) RaiseEngineScriptException(kSensorSampleIndexFormat, index, count);
  return Vector3::Zero();
}

const HeadingReading& GetHeadingReading() {
  // One shared reading, so the returned reference stays valid between calls.
  static const HeadingReading reading;
  return reading;
}

int32_t GetPositionTrackingStatus() { return kPositionTrackingStopped; }

int32_t GetDeviceHolding() { return 0; }

PositionFix ReadLastPositionFix() {
  // The status is constantly stopped, so each call logs the line before returning the empty fix.
  if (GetPositionTrackingStatus() != kPositionTrackingRunning) LogPrintf("%s", kPositionNotTrackedLine);
  return PositionFix();
}

}  // namespace orrery
