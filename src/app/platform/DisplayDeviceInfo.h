// What Linux tells about the primary display device: its PCI ids, its
// kernel driver and that driver's version, and its dedicated video memory,
// read from the DRM devices under sysfs. A machine without a display
// device (a software renderer) gives ids 0, no driver, and the system's
// memory as the amount of video memory the renderer can use.
#pragma once

#include <cstdint>
#include <string>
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

// Where a video-memory figure comes from.
inline constexpr const char* kVideoMemoryFromDevice = "the display device's memory (sysfs)";
inline constexpr const char* kVideoMemoryFromSystem = "system memory (a renderer without memory of its own)";
inline constexpr const char* kVideoMemoryAssumed = "an assumed figure (no device and no memory size known)";
// The figure when nothing is known.
inline constexpr int32_t kAssumedVideoMemoryMB = 64;

// The sysfs folder of the primary display device (the boot VGA card, else
// the first card); empty when there is none.
std::string FindPrimaryDisplayDeviceFolder(std::string_view sysfsRoot = "/sys");
// The video memory in MB and, when `source` is given, where the figure
// comes from: the device's own memory (plus half its shared memory while
// the own memory is below 512 MB), else its shared memory, else the
// system's memory (a software renderer draws from it), else the assumed
// 64 MB. There is one display here: `monitor` is not read.
int32_t QueryVideoMemoryMegabytes(const void* monitor, LabeledString* source, std::string_view sysfsRoot = "/sys");
// The device's sysfs folder, its kernel driver's name and the driver's
// version words (major << 16 | minor, build << 16 | revision); false when
// there is no device or driver, or the driver tells no version with major
// and minor parts other than 0.
bool GetVideoDriverInfo(LabeledString& keyPath, LabeledString& driverName, uint32_t version[2],
                        std::string_view sysfsRoot = "/sys");

// "0x10de\n" gives 0x10de; anything else 0.
int32_t ParseSysfsHexId(std::string_view text);
// Up to four dot-separated numbers ("5.18.2" gives (5 << 16 | 18, 2 << 16));
// false when the text does not start with a number.
bool ParseDriverVersionText(std::string_view text, uint32_t words[2]);

}  // namespace orrery
