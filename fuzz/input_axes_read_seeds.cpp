// Writes the seed corpus of the input_axes_read fuzz target with the content
// tool's builder: the default axes, and axes of every kind with keys, mouse
// and joystick buttons by name, one of whose key names is spoilt after
// building (the builder refuses it), in both byte orders, with and without
// layouts.
//
// Usage: input_axes_read_seeds <output folder>
#include <algorithm>
#include <cstdio>
#include <string>

#include "FuzzContentSupport.h"
#include "content/ContentToolStartup.h"

using namespace orrery;

namespace {

constexpr const char* kDefaults = R"({"objects": [{"localId": 2, "class": "InputAxisManager"}]})";

constexpr const char* kAxes = R"({"objects": [{"localId": 2, "class": "InputAxisManager", "fields": {"axes": [
  {"name": "Steer", "descriptiveName": "Right", "descriptiveNegativeName": "Left", "positiveKey": "RIGHT",
   "negativeKey": "LEFT", "altPositiveKey": "d", "altNegativeKey": "a", "gravity": 3, "deadZone": 0.001,
   "sensitivity": 3, "snap": true, "invert": false, "kind": 0, "axisIndex": 0, "joystickNumber": 0},
  {"name": "Fire", "positiveKey": "GAMEPAD 3 BTN 7", "altPositiveKey": "M BTN 0", "gravity": 1000,
   "sensitivity": 1000, "kind": 0},
  {"name": "Look", "kind": 1, "axisIndex": 2, "sensitivity": 0.1, "invert": true},
  {"name": "Throttle", "kind": 2, "axisIndex": 9, "joystickNumber": 11, "deadZone": 0.19, "sensitivity": 1},
  {"name": "Bad key", "positiveKey": "SCROLL LOCK"}
]}}]})";

// The axes file with the key name of "Bad key" spoilt.
bool WriteSpoiltAxesSeed(const std::string& path, const ContentBuildOverrides& overrides) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  if (!BuildObjectStoreBytesFromText(kAxes, overrides, bytes, error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.CStr());
    return false;
  }
  const std::string known = "SCROLL LOCK";
  auto at = std::search(bytes.begin(), bytes.end(), known.begin(), known.end());
  if (at != bytes.end()) at[static_cast<std::ptrdiff_t>(known.size()) - 1] = 'X';
  return WriteContentFile(path.c_str(), bytes.data(), bytes.size(), error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  EnsureContentObjectModel();
  const std::string folder = argv[1];
  bool ok = true;
  for (int big = 0; big <= 1; ++big) {
    for (int layouts = 0; layouts <= 1; ++layouts) {
      const std::string suffix = std::string(big ? "_big" : "_little") + (layouts ? "_layouts" : "_plain");
      const ContentBuildOverrides overrides{9, big, layouts, big == 0};
      ok &= fuzz::WriteDescribedSeed(folder + "/defaults" + suffix, kDefaults, overrides);
      ok &= fuzz::WriteDescribedSeed(folder + "/axes" + suffix, kAxes, overrides);
      ok &= WriteSpoiltAxesSeed(folder + "/spoilt" + suffix, overrides);
    }
  }
  return ok ? 0 : 1;
}
