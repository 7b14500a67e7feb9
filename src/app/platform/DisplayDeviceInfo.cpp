/*
 * Reads the primary display device's PCI ids, driver and memory sizes from small sysfs text files
 * and links. The three query functions first pick a device folder with
 * FindPrimaryDisplayDeviceFolder and then read files below it, so without a folder they have no
 * ids or driver to give. Missing files come back as empty text, which the parsers turn into 0 or
 * false, so no error is reported separately. Nothing is cached: each call reads sysfs again.
 */
#include "app/platform/DisplayDeviceInfo.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/platform/SystemInformation.h"

namespace orrery {

namespace {

// A file that can't be opened and an empty one both give empty text. Content past 256 bytes is
// dropped; a shorter file ends the read early, and gcount then gives the length actually read.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::string();
  std::string text;
  text.resize(256);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  return text;
}

std::string LinkBaseName(const std::string& path) {
  char target[512];
  // readlink writes no terminating zero, so one byte is held back for it. A path that is not a
  // link gives -1 and so an empty name; a target ending in "drivers/foo" gives "foo".
  const ssize_t length = ::readlink(path.c_str(), target, sizeof(target) - 1);
  if (length <= 0) return std::string();
  target[length] = '\0';
  const std::string full(target);
  const size_t slash = full.rfind('/');
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

}  // namespace

int32_t ParseSysfsHexId(std::string_view text) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;
  int32_t value = 0;
  // Stops after eight digits or at the first character that is not a hex digit, such as the
  // newline sysfs appends. "0x1a\n" runs 1, then 1 * 16 + 10 = 26.
  for (size_t i = 2; i < text.size() && i < 10; ++i) {
    const char c = text[i];
    int32_t digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * 16 + digit;
  }
  return value;
}

// Missing parts stay 0 and text after the numbers is ignored: "535.54-x" gives parts 535, 54, 0,
// 0. When the result is false, words is left untouched.
bool ParseDriverVersionText(std::string_view text, uint32_t words[2]) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t position = 0;
  int32_t count = 0;
  while (count < 4 && position < text.size() && text[position] >= '0' && text[position] <= '9') {
    uint32_t value = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text[position] - '0');
      // Each part has 16 bits in its word, so 70000 becomes 65535 instead of spilling into its
      // neighbour. Clamping after each digit also keeps value * 10 from overflowing on long digit
      // runs.
      if (value > 0xFFFF) value = 0xFFFF;
      ++position;
    }
    parts[count++] = value;
    if (position < text.size() && text[position] == '.') ++position;
  }
  if (count == 0) return false;
  words[0] = (parts[0] << 16) | parts[1];
  words[1] = (parts[2] << 16) | parts[3];
  return true;
}

std::string FindPrimaryDisplayDeviceFolder(std::string_view sysfsRoot) {
  const std::string drm = std::string(sysfsRoot) + "/class/drm";
  std::string chosen;
  if (DIR* folder = ::opendir(drm.c_str())) {
    while (dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      // Cards only (card0), not their connectors (card0-HDMI-A-1).
      if (name.rfind("card", 0) != 0 || name.find('-') != std::string::npos) continue;
      const std::string device = drm + "/" + name + "/device";
      // A card without a readable vendor id has no PCI identity to report and is passed over.
      if (ReadSmallFile(device + "/vendor").empty()) continue;
      const bool primary = ReadSmallFile(device + "/boot_vga").rfind('1', 0) == 0;
      // The first usable card is kept as a fallback until one with boot_vga 1 replaces it and ends
      // the search. The fallback depends on readdir's order, which need not be by number.
      if (chosen.empty() || primary) chosen = device;
      if (primary) break;
    }
    ::closedir(folder);
  }
  return chosen;
}

namespace {

// Missing, non-numeric and negative content all count as 0, which VideoMemory takes as "not
// reported".
int64_t ReadByteCount(const std::string& path) {
  const std::string text = ReadSmallFile(path);
  if (text.empty()) return 0;
  const long long bytes = std::strtoll(text.c_str(), nullptr, 10);
  return bytes > 0 ? static_cast<int64_t>(bytes) : 0;
}

// The figure and its source kind (1 dedicated, 2 shared, 3 system memory,
// 0 assumed).
int32_t VideoMemory(std::string_view sysfsRoot, int32_t& kind) {
  const std::string device = FindPrimaryDisplayDeviceFolder(sysfsRoot);
  if (!device.empty()) {
    const int64_t dedicated = ReadByteCount(device + "/mem_info_vram_total");
    const int64_t shared = ReadByteCount(device + "/mem_info_gtt_total");
    int64_t mb = dedicated >> 20;
    // A small own memory is helped out by the shared one.
    if (mb != 0 && mb < 512) mb += shared >> 21;
    if (mb != 0) {
      kind = 1;
      return static_cast<int32_t>(std::min<int64_t>(mb, INT32_MAX));
    }
    mb = shared >> 20;
    if (mb != 0) {
      kind = 2;
      return static_cast<int32_t>(std::min<int64_t>(mb, INT32_MAX));
    }
  }
  // A renderer without memory of its own draws from system memory.
  const int32_t system = sysfsRoot == "/sys" ? GetPhysicalMemoryMB() : 0;
  if (system > 0) {
    kind = 3;
    return system;
  }
  kind = 0;
  return kAssumedVideoMemoryMB;
}

}  // namespace

int32_t QueryVideoMemoryMegabytes(const void* monitor, LabeledString* source, std::string_view sysfsRoot) {
  (void)monitor;
  int32_t kind = 0;
  const int32_t mb = VideoMemory(sysfsRoot, kind);
  if (source != nullptr) {
    *source = kind == 1 || kind == 2 ? kVideoMemoryFromDevice : kind == 3 ? kVideoMemoryFromSystem : kVideoMemoryAssumed;
  }
  return mb;
}

// The outputs are filled step by step: keyPath is set even on failure (empty without a device),
// driverName once a driver is found, and version only on success.
bool GetVideoDriverInfo(LabeledString& keyPath, LabeledString& driverName, uint32_t version[2],
                        std::string_view sysfsRoot) {
  const std::string device = FindPrimaryDisplayDeviceFolder(sysfsRoot);
  keyPath = device;
  if (device.empty()) return false;
  const std::string driver = LinkBaseName(device + "/driver");
  if (driver.empty()) return false;
  driverName = driver;
  uint32_t words[2] = {0, 0};
  const std::string text = ReadSmallFile(std::string(sysfsRoot) + "/module/" + driver + "/version");
  if (!ParseDriverVersionText(text, words)) return false;
  // A version such as "6.0" is refused here because its minor part is 0, though
  // ParseDriverVersionText accepts it.
  if ((words[0] >> 16) == 0 || (words[0] & 0xFFFF) == 0) return false;
  version[0] = words[0];
  version[1] = words[1];
  return true;
}

DisplayDeviceInfo QueryPrimaryDisplayDevice(std::string_view sysfsRoot) {
  DisplayDeviceInfo info;
  const std::string chosen = FindPrimaryDisplayDeviceFolder(sysfsRoot);
  if (!chosen.empty()) {
    info.pciVendorId = ParseSysfsHexId(ReadSmallFile(chosen + "/vendor"));
    info.pciDeviceId = ParseSysfsHexId(ReadSmallFile(chosen + "/device"));
    const std::string driver = LinkBaseName(chosen + "/driver");
    if (!driver.empty()) {
      info.driverName = driver;
      const std::string version = ReadSmallFile(std::string(sysfsRoot) + "/module/" + driver + "/version");
      // Any parsed version counts here, even one with zero parts, unlike in GetVideoDriverInfo.
      // The driver's name stays set when its version can't be read.
      info.driverKnown = ParseDriverVersionText(version, info.driverVersion);
    }
  }
  int32_t kind = 0;
  info.videoMemoryMB = VideoMemory(sysfsRoot, kind);
  info.videoMemorySource = kind;
  return info;
}

}  // namespace orrery
