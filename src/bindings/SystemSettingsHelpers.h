// What the system-settings binding module's rows call: the machine and the
// user (memory, processor, operating system, host name, machine id), the
// graphics device's record, the names of layers, and the script-object
// lookups by script type that take more than one call.
//
// The machine's facts come from the platform layer of the application
// shell, which sits above the binding layer: they reach the rows through
// services that the shell installs at start-up. An entry left empty gives
// 0 or the empty text.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

class ObjectBase;

struct SystemInformationBindingServices {
  // Physical memory in megabytes (rounded up); 0 when unknown.
  int32_t (*getSystemMemoryMegabytes)() = nullptr;
  // A 40-digit hexadecimal id of the machine.
  LabeledString (*getDeviceIdentifier)() = nullptr;
  LabeledString (*getComputerName)() = nullptr;
  // "<processor name>, <memory> MB".
  LabeledString (*getProcessorDescription)() = nullptr;
  LabeledString (*getProcessorName)() = nullptr;
  LabeledString (*getOperatingSystem)() = nullptr;
};

void SetSystemInformationBindingServices(const SystemInformationBindingServices& services);
const SystemInformationBindingServices& GetSystemInformationBindingServices();

// --- Texts ---
inline constexpr const char* kRenderTargetFormatRangeText =
    "GraphicsHardware.HasRenderTargetFormat: the format %d is not one of the %d render target formats";
inline constexpr const char* kScriptTypeMissingText = "The script type to look for is null";

// --- The machine ---
int32_t ScriptSystemMemoryMegabytes();
LabeledString ScriptDeviceIdentifier();
LabeledString ScriptComputerName();
LabeledString ScriptProcessorDescription();
LabeledString ScriptProcessorName();
LabeledString ScriptOperatingSystem();

// --- The graphics device ---
// The fill rate of a known device in megapixels per second (its render
// output units times its base clock in MHz); -1 when the pair is not listed.
int32_t LookupDeviceTableValue(int32_t vendorId, int32_t deviceId);
// The device's support byte of a render target format; a format outside the
// table is reported (one error) and gives false.
bool ScriptRenderTargetFormatSupported(int32_t format);

// --- Layers ---
// The layer's name; a layer outside 0..31 is reported once and gives the
// empty text.
LabeledString ScriptLayerName(int32_t layer);

// --- Script objects ---
// The built-in resource of that name whose script class is the type or
// derives from it; null when there is none. A null type raises
// ArgumentNullException, an empty name ArgumentException.
ScriptObject* FindBuiltinResourceForScript(ScriptObject* typeObject, const LabeledString& name);

}  // namespace orrery
