// What Linux tells about the primary display device: its PCI ids, its
// kernel driver and that driver's version, and its dedicated video memory,
// read from the DRM devices under sysfs. A machine without a display
// device (a software renderer) gives ids 0, no driver, and the system's
// memory as the amount of video memory the renderer can use.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

struct DisplayDeviceInfo {
  int32_t pciVendorId = 0;
  int32_t pciDeviceId = 0;
  int32_t videoMemoryMB = 0;
  int32_t videoMemorySource = 0;  // 0 unknown, 1 dedicated, 2 shared, 3 system memory
  LabeledString driverName;
  uint32_t driverVersion[2] = {0, 0};  // (major << 16 | minor, build << 16 | revision)
  bool driverKnown = false;
};

// `sysfsRoot` is "/sys" except in tests.
DisplayDeviceInfo QueryPrimaryDisplayDevice(std::string_view sysfsRoot = "/sys");

// "0x10de\n" gives 0x10de; anything else 0.
int32_t ParseSysfsHexId(std::string_view text);
// Up to four dot-separated numbers ("5.18.2" gives (5 << 16 | 18, 2 << 16));
// false when the text does not start with a number.
bool ParseDriverVersionText(std::string_view text, uint32_t words[2]);

}  // namespace orrery
