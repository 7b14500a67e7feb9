/*
 * Answers script queries about the machine, the graphics device, layer names and built-in
 * resources. Machine facts are read through one shared table of function pointers, which the
 * setter replaces and each query consults when called, so a query made before installation gets
 * the fallback value. The device rate comes from a sorted constant table, while the remaining
 * queries check or convert their arguments and pass them on to the engine.
 */
#include "bindings/SystemSettingsHelpers.h"

#include <algorithm>
#include <cstdarg>
#include <iterator>

#include "core/log/Log.h"
#include "core/objects/NameLists.h"
#include "core/text/FormatString.h"
#include "render/device/GraphicsCapabilities.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptObjectQueries.h"
#include "script/ScriptStrings.h"

namespace orrery {

namespace {

// The function-local static is constructed on the first call, so the table exists even if another
// file's static initialiser asks for it early.
SystemInformationBindingServices& Services() {
  static SystemInformationBindingServices services;
  return services;
}

LabeledString TextOrEmpty(LabeledString (*query)()) {
  return query != nullptr ? query() : LabeledString(kLabelString);
}

// A row of the device table: a PCI vendor and device id and the device's
// fill rate in megapixels per second (render output units x base clock in
// MHz), sorted by vendor, then device.
struct DeviceTableRow {
  int32_t vendorId;
  int32_t deviceId;
  int32_t megapixelsPerSecond;
};

// Rows must stay in RowBefore order, since the lookup is a binary search; insert a new device at
// its sorted place, not at the end.
constexpr DeviceTableRow kDeviceTable[] = {
    {0x10de, 0x1b80, 64 * 1607},  // 64 units at 1607 MHz
    {0x10de, 0x1b81, 64 * 1506},  // 64 units at 1506 MHz
    {0x10de, 0x1c03, 48 * 1506},  // 48 units at 1506 MHz
};

// The rate takes no part in the order, so a search key can leave it at 0.
constexpr bool RowBefore(const DeviceTableRow& row, const DeviceTableRow& key) {
  return row.vendorId != key.vendorId ? row.vendorId < key.vendorId : row.deviceId < key.deviceId;
}

void RaiseArgumentNull(const char* format, ...) __attribute__((format(printf, 1, 2)));
void RaiseArgumentNull(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  RaiseScriptExceptionByName("System", "ArgumentNullException", format, arguments);
  va_end(arguments);
}

}  // namespace

// The whole struct is assigned: an entry left null here also clears the one installed before.
void SetSystemInformationBindingServices(const SystemInformationBindingServices& services) { Services() = services; }

const SystemInformationBindingServices& GetSystemInformationBindingServices() { return Services(); }

int32_t ScriptSystemMemoryMegabytes() {
  return Services().getSystemMemoryMegabytes != nullptr ? Services().getSystemMemoryMegabytes() : 0;
}

LabeledString ScriptDeviceIdentifier() { return TextOrEmpty(Services().getDeviceIdentifier); }
LabeledString ScriptComputerName() { return TextOrEmpty(Services().getComputerName); }
LabeledString ScriptProcessorDescription() { return TextOrEmpty(Services().getProcessorDescription); }
LabeledString ScriptProcessorName() { return TextOrEmpty(Services().getProcessorName); }
LabeledString ScriptOperatingSystem() { return TextOrEmpty(Services().getOperatingSystem); }

int32_t LookupDeviceTableValue(int32_t vendorId, int32_t deviceId) {
  static_assert(std::is_sorted(std::begin(kDeviceTable), std::end(kDeviceTable), RowBefore));
  const DeviceTableRow key{vendorId, deviceId, 0};
  const DeviceTableRow* found = std::lower_bound(std::begin(kDeviceTable), std::end(kDeviceTable), key, RowBefore);
  // lower_bound gives the first row not before the key, which need not be a match. Device 0x1b81
  // of vendor 0x10de finds its own row and gives 64 * 1506 = 96384; 0x1b82 lands on the 0x1c03 row
  // and gives -1.
  if (found == std::end(kDeviceTable) || found->vendorId != vendorId || found->deviceId != deviceId) return -1;
  return found->megapixelsPerSecond;
}

bool ScriptRenderTargetFormatSupported(int32_t format) {
  // The format comes from a script and indexes the array below, so both bounds are tested first.
  if (format < 0 || format >= kRenderTargetFormatSlots) {
    ReportErrorString(FormatString(kRenderTargetFormatRangeText, format, kRenderTargetFormatSlots), 0, __FILE__,
                      __LINE__, kReportError);
    return false;
  }
  return GetGraphicsCapabilities().renderTextureFormats[format] != 0;
}

LabeledString ScriptLayerName(int32_t layer) {
  // Negative layers become large ones, which the name list reports.
  return GetLayerName(static_cast<uint32_t>(layer));
}

ScriptObject* FindBuiltinResourceForScript(ScriptObject* typeObject, const LabeledString& name) {
  if (typeObject == nullptr) {
    RaiseArgumentNull("%s", kScriptTypeMissingText);
    return nullptr;
  }
  return FindBuiltinResourceOfScriptType(typeObject, NewScriptStringFromLabeledString(name));
}

}  // namespace orrery
