// The "figure" primitive of a mesh object in a content description: a
// skinned humanoid of boxes, one or more rigidly weighted to each bone of
// a fixed skeleton, with the skeleton's bind poses:
//
//   {"localId": 2002, "class": "MeshAsset", "fields": {"name": "Walking figure"},
//    "primitive": {"kind": "figure"}}
//
// The figure stands on y = 0 in its own space, about 2.1 units tall, facing
// -z, its left side towards +x. The level that draws it gives the skinned
// renderer the bone transforms in the order of kFigureBones, each placed at
// its offset from its parent (the first bone's parent is the renderer's
// own transform), unrotated; clips address them by the paths
// FigureBonePath gives (for example "Hips/LeftUpperLeg/LeftLowerLeg").
#pragma once

#include <string>

#include "core/text/LabeledString.h"
#include "ContentJson.h"

namespace orrery {

struct FigureBone {
  const char* name;
  int parent;  // -1: the renderer's transform
  double x, y, z;  // rest offset from the parent
};

inline constexpr FigureBone kFigureBones[] = {
    {"Hips", -1, 0.0, 1.0, 0.0},
    {"Spine", 0, 0.0, 0.12, 0.0},
    {"Chest", 1, 0.0, 0.3, 0.0},
    {"Neck", 2, 0.0, 0.33, 0.0},
    {"Head", 3, 0.0, 0.1, 0.0},
    {"LeftUpperArm", 2, 0.25, 0.28, 0.0},
    {"LeftLowerArm", 5, 0.0, -0.32, 0.0},
    {"LeftHand", 6, 0.0, -0.3, 0.0},
    {"RightUpperArm", 2, -0.25, 0.28, 0.0},
    {"RightLowerArm", 8, 0.0, -0.32, 0.0},
    {"RightHand", 9, 0.0, -0.3, 0.0},
    {"LeftUpperLeg", 0, 0.12, -0.05, 0.0},
    {"LeftLowerLeg", 11, 0.0, -0.45, 0.0},
    {"LeftFoot", 12, 0.0, -0.42, 0.0},
    {"RightUpperLeg", 0, -0.12, -0.05, 0.0},
    {"RightLowerLeg", 14, 0.0, -0.45, 0.0},
    {"RightFoot", 15, 0.0, -0.42, 0.0},
};
inline constexpr int kFigureBoneCount = static_cast<int>(sizeof(kFigureBones) / sizeof(kFigureBones[0]));

// The bone's path below the renderer's transform.
std::string FigureBonePath(int bone);

// The figure's geometry (positions, normals, texture coordinates, one
// triangle list, the skin and the bind poses) in the form
// MeshGeometryDescription.h reads.
ContentJson MakeFigureGeometry();

}  // namespace orrery
