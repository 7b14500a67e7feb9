// Writes the seed corpus of the clip_read fuzz target with the content
// tool's builder (the code behind `orrery-content build`): a clip with
// curves of every kind, events and rig data, plain and with packed rotation
// curves, and a bare clip, in both byte orders; each seed is one clip's
// stored bytes after the two bytes that pick the reader.
//
// Usage: clip_read_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzContentSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentFiles.h"
#include "content/ContentToolStartup.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreFormat.h"

using namespace orrery;

namespace {

const char* const kClips = R"J({"objects": [
  {"localId": 1, "class": "KeyframeClipAsset", "fields": {
    "name": "Walk", "sampleRate": 30, "wrapMode": %d, "packed": %s, "animationType": 3,
    "rotationCurves": [{"path": "Hips", "curve": {"preWrap": 2, "postWrap": 1, "keys": [
      {"time": 0, "value": {"x": 0, "y": 0, "z": 0, "w": 1}},
      {"time": 0.5, "value": {"x": 0, "y": 0.6, "z": 0, "w": 0.8}, "inSlope": {"x": 0, "y": 1, "z": 0, "w": -0.5},
       "outSlope": {"x": 0, "y": 1, "z": 0, "w": -0.5}},
      {"time": 1, "value": {"x": 0, "y": 0, "z": 0, "w": 1}}]}}],
    "positionCurves": [{"path": "Hips/Leg", "curve": {"preWrap": 0, "postWrap": 0, "keys": [
      {"time": 0, "value": {"x": 1, "y": 2, "z": 3}},
      {"time": 0.25, "value": {"x": 2, "y": 2, "z": 3}, "outSlope": {"x": 1, "y": 0, "z": 0}},
      {"time": 1, "value": {"x": 1, "y": 2, "z": 3}}]}}],
    "scaleCurves": [{"path": "Hips", "curve": {"keys": [{"time": 0, "value": {"x": 1, "y": 1, "z": 1}}]}}],
    "floatCurves": [{"path": "Lamp", "property": "intensity", "classId": 108, "script": null,
      "curve": {"preWrap": 1, "postWrap": 0, "keys": [{"time": 0, "value": 0, "outSlope": 2},
                                                   {"time": 0.5, "value": 1, "inSlope": "inf"}, {"time": 1, "value": 0}]}}],
    "events": [{"time": 0, "function": "Start"}, {"time": 0.5, "function": "Footstep", "stringValue": "left",
                "floatValue": 0.25, "intValue": 3}, {"time": 0.5, "function": "Sound"}, {"time": 1, "function": "End"}],
    "bounds": {"center": {"x": 0, "y": 1, "z": 0}, "extent": {"x": 1, "y": 1, "z": 1}},
    "rig": {"startTime": 0, "stopTime": 1, "curveIndices": [0, 1, 2, -1, 3], "parameterCurves": [1, 2],
            "loopValues": [{"x": 1, "y": 2}, {"x": 3, "y": 4}], "loop": 1,
            "curveData": {"streamed": {"values": [0, 1, 2, 3, 4, 5], "count": 1},
                          "dense": {"curveCount": 1, "frameCount": 2, "sampleRate": 30, "samples": [0.5, 1.5]},
                          "valueTable": {"descriptors": [{"id": 17, "second": 0, "valueType": 1, "index": 0}]}}}
  }},
  {"localId": 2, "class": "KeyframeClipAsset", "fields": {"name": "Bare"}}
]})J";

bool WriteSeeds(const std::string& folder, bool packed, bool bigEndian) {
  char description[8192];
  std::snprintf(description, sizeof(description), kClips, packed ? 2 : 4, packed ? "true" : "false");
  // Native files seed the native reader and both named forms; big-endian
  // files seed the swapped reader.
  return fuzz::WriteStoredObjectSeeds(
      folder, description, bigEndian, {1, 2}, {0, 2, 3},
      [&](int32_t localId) -> std::string { return localId == 1 ? (packed ? "packed" : "plain") : "bare"; },
      [](uint8_t kind) { return std::vector<uint8_t>{kind, static_cast<uint8_t>(kind == 3 ? 1 : 0)}; });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  bool ok = true;
  for (bool packed : {false, true}) {
    ok &= WriteSeeds(folder, packed, false);
    ok &= WriteSeeds(folder, packed, true);
  }
  return ok ? 0 : 1;
}
