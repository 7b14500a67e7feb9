// Writes the seed corpus of the input_axes_read fuzz target with the content
// tool's builder: the default axes, axes of every kind with keys, mouse and
// joystick buttons by name, and records a reader must refuse (unknown key
// names, kinds, joystick numbers and axes out of range, a dead zone of 1), in
// both byte orders, with and without layouts.
//
// Usage: input_axes_read_seeds <output folder>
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
  {"name": "Bad key", "positiveKey": "NO SUCH KEY"},
  {"name": "Bad kind", "kind": 3},
  {"name": "Bad joystick", "kind": 2, "joystickNumber": 12},
  {"name": "Bad axis", "kind": 2, "axisIndex": 20},
  {"name": "Bad dead zone", "kind": 2, "deadZone": 1}
]}}]})";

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
      ok &= fuzz::WriteDescribedSeed(folder + "/defaults" + suffix, kDefaults,
                                     ContentBuildOverrides{9, big, layouts, big == 0});
      // The refused records would fail the builder's read-back.
      ok &= fuzz::WriteDescribedSeed(folder + "/axes" + suffix, kAxes, ContentBuildOverrides{9, big, layouts, false});
    }
  }
  return ok ? 0 : 1;
}
