// Writes the seed corpus of the skeleton_map_read fuzz target with the
// content tool's builder (the code behind `orrery-content build`): a human
// skeleton of 16 joints (hips, legs, spine, head, arms) with axes on its
// limbs, its human description, body points and volumes and joint names,
// and a three-joint map that is not human, in both byte orders; each seed
// is one asset's stored bytes after the two bytes that pick the reader.
//
// Usage: skeleton_map_read_seeds <output folder>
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

// Joints: name, parent, offset from the parent (y up, +x the first side).
struct Joint {
  const char* name;
  int parent;
  float x, y;
};
const Joint kJoints[] = {{"Root", -1, 0, 0},      {"Hips", 0, 0, 1},          {"LegUp.1", 1, 0.1f, -0.05f},
                         {"LegLow.1", 2, 0, -0.45f}, {"Foot.1", 3, 0, -0.45f},  {"LegUp.2", 1, -0.1f, -0.05f},
                         {"LegLow.2", 5, 0, -0.45f}, {"Foot.2", 6, 0, -0.45f},  {"Spine", 1, 0, 0.1f},
                         {"Head", 8, 0, 0.5f},       {"ArmUp.1", 8, 0.2f, 0.35f}, {"ArmLow.1", 10, 0.27f, 0},
                         {"Hand.1", 11, 0.27f, 0},   {"ArmUp.2", 8, -0.2f, 0.35f}, {"ArmLow.2", 13, -0.27f, 0},
                         {"Hand.2", 14, -0.27f, 0}};
constexpr int kCount = sizeof(kJoints) / sizeof(kJoints[0]);

std::string Vec(float x, float y, float z, float w) {
  char text[128];
  std::snprintf(text, sizeof(text), "{\"x\": %g, \"y\": %g, \"z\": %g, \"w\": %g}", x, y, z, w);
  return text;
}

std::string Skeleton() {
  std::string nodes, ids, axes, pose;
  int axesCount = 0;
  for (int j = 0; j < kCount; ++j) {
    const bool limb = j >= 2;
    if (j != 0) { nodes += ", "; ids += ", "; pose += ", "; }
    nodes += "{\"parent\": " + std::to_string(kJoints[j].parent) + ", \"axes\": " + std::to_string(limb ? axesCount : -1) + "}";
    ids += std::to_string(1000 + j);
    pose += "{\"translation\": " + Vec(kJoints[j].x, kJoints[j].y, 0, 0) + "}";
    if (limb) {
      if (axesCount != 0) axes += ", ";
      axes += "{\"limitMin\": " + Vec(-1.5f, -1.5f, -1.5f, 0) + ", \"limitMax\": " + Vec(1.5f, 1.5f, 1.5f, 0) +
              ", \"length\": 0.1, \"kind\": 1}";
      ++axesCount;
    }
  }
  return "{\"skeleton\": {\"nodes\": [" + nodes + "], \"ids\": [" + ids + "], \"axes\": [" + axes +
         "]}, \"pose\": {\"transforms\": [" + pose + "]}}";
}

std::string Maps() {
  const std::string s = Skeleton();
  // The skeleton and its pose, split for the two places they go.
  const size_t split = s.find(", \"pose\": ");
  const std::string skeleton = s.substr(std::string("{\"skeleton\": ").size(), split - std::string("{\"skeleton\": ").size());
  const std::string pose = s.substr(split + std::string(", \"pose\": ").size(), s.size() - split - std::string(", \"pose\": ").size() - 1);
  std::string humanJoints, names;
  for (int j = 0; j < kCount; ++j) {
    if (j != 0) { humanJoints += ", "; names += ", "; }
    humanJoints += std::to_string(j);
    names += "{\"hash\": " + std::to_string(1000 + j) + ", \"name\": \"" + kJoints[j].name + "\"}";
  }
  // Body slots: hips, legs (upper, lower, foot per side), spine, chest,
  // neck, head, shoulders, arms, toes, eyes, jaw.
  const int slots[24] = {1, 2, 5, 3, 6, 4, 7, 8, -1, -1, 9, -1, -1, 10, 13, 11, 14, 12, 15, -1, -1, -1, -1, -1};
  std::string boneNode;
  for (int i = 0; i < 24; ++i) boneNode += (i ? ", " : "") + std::to_string(slots[i]);
  const std::string human =
      "{\"skeleton\": " + skeleton + ", \"skeletonPose\": " + pose +
      ", \"leftHand\": {\"fingers\": [-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1]}"
      ", \"points\": [{\"first\": 1, \"second\": -1}], \"volumes\": [{\"kind\": 2, \"size0\": 0.3}]"
      ", \"boneNode\": [" + boneNode + "], \"scale\": 1.05, \"leftHandFlag\": 0}";
  return std::string("{\"objects\": [\n") +
         " {\"localId\": 1, \"class\": \"SkeletonMapAsset\", \"fields\": {\"name\": \"Walker\", \"root\": {\"skeleton\": " +
         skeleton + ", \"defaultPose\": " + pose + ", \"humanoid\": " + human + ", \"humanoidNodes\": [" + humanJoints +
         "], \"rootNodeIndex\": -1}, \"names\": [" + names + "]}},\n" +
         " {\"localId\": 2, \"class\": \"SkeletonMapAsset\", \"fields\": {\"name\": \"Crate\", \"root\": {"
         "\"skeleton\": {\"nodes\": [{\"parent\": -1, \"axes\": -1}, {\"parent\": 0, \"axes\": -1}, {\"parent\": 1, \"axes\": -1}],"
         " \"ids\": [0, 1111, 2222]}, \"defaultPose\": {\"transforms\": [{}, {}, {}]}, \"rootNodeIndex\": 1},"
         " \"names\": [{\"hash\": 1111, \"name\": \"Lid\"}, {\"hash\": 2222, \"name\": \"Handle\"}]}}\n]}";
}

}  // namespace

int main(int argc, char** argv) {
  return fuzz::WriteCurrentFormSeeds(argc, argv, Maps(),
                                     [](int32_t localId) -> std::string { return localId == 1 ? "walker" : "crate"; });
}
