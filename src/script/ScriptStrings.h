// Conversions between native text (UTF-8 LabeledStrings, allocation label
// 43) and script strings (UTF-16), script string arrays and
// multi-dimensional arrays, array lengths, a few class tests and the running
// of a fresh script object's parameterless constructor. Lengths and element
// addresses come from the runtime's accessors.
//
// Every function here runs on a thread attached to the runtime.
#pragma once

#include <cstdint>
#include <vector>

#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

// --- Strings into scripts: never none (the empty script string instead) ---
ScriptString* NewScriptStringOrEmpty(const char* utf8);
ScriptString* NewScriptStringFromLabeledString(const LabeledString& text);
ScriptString* NewScriptStringUtf16OrEmpty(const char16_t* text);  // zero-terminated
ScriptString* NewScriptStringUtf16NOrEmpty(const char16_t* text, int32_t length);
ScriptArray* NewScriptStringArray(const std::vector<LabeledString>& texts);

// --- Strings out of scripts ---
// Short ASCII strings (at most kDirectCopyLimit units) are copied without a
// runtime call; others go through the runtime's conversion. None gives "".
inline constexpr int32_t kDirectCopyLimit = 256;
// `label` may be a temporary one for text that lives for one call (the
// thread's frame stack).
LabeledString ScriptStringToLabeledString(ScriptString* text, AllocationLabel label = kLabelString);
bool IsAsciiUtf16(const char16_t* units, size_t count);
// Copies the low byte of each unit; stops at the first unit above 127 and
// gives false (the bytes before it are written). No terminator.
bool CopyAsciiUtf16(char* destination, const char16_t* units, size_t count);

// --- Arrays ---
int32_t GetScriptArrayLength(ScriptArray* array);  // 0 for none
int32_t GetScriptArrayLengthUnchecked(ScriptArray* array);
ScriptArray* NewScriptArray2D(uintptr_t length0, uintptr_t length1, ScriptClass* elementClass);
ScriptArray* NewScriptArray3D(uintptr_t length0, uintptr_t length1, uintptr_t length2, ScriptClass* elementClass);

// --- Classes and objects ---
ScriptClass* ScriptTypeClass(ScriptType* type);
// True when the class lies in the engine library's image and is not a
// script behaviour class.
bool IsNativeEngineClass(ScriptClass* scriptClass);
// Runs the class's own parameterless instance constructor; the slot holds
// its exception (none when it ran cleanly or the class has none).
void RunParameterlessConstructor(ScriptObject* object, ScriptObject** exceptionSlot);
// The same, logging an exception (no context).
void ConstructScriptObject(ScriptObject* object);

}  // namespace orrery
