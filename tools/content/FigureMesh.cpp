#include "FigureMesh.h"

#include <array>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace orrery {

namespace {

struct V3 {
  double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }

// One box of the figure, in the figure's space, moved by one bone.
struct FigureBox {
  int bone;
  V3 low, high;
};

constexpr double kLimb = 0.1;  // half thickness of the upper limbs

const FigureBox kFigureBoxes[] = {
    {0, {-0.17, 0.9, -0.1}, {0.17, 1.1, 0.1}},         // hips
    {1, {-0.15, 1.1, -0.09}, {0.15, 1.42, 0.09}},      // spine
    {2, {-0.21, 1.42, -0.11}, {0.21, 1.76, 0.11}},     // chest
    {3, {-0.05, 1.76, -0.05}, {0.05, 1.86, 0.05}},     // neck
    {4, {-0.11, 1.86, -0.12}, {0.11, 2.12, 0.12}},     // head
    {4, {-0.03, 1.95, -0.16}, {0.03, 2.0, -0.12}},     // nose, on the face (-z)
    {5, {0.25 - 0.06, 1.42, -0.06}, {0.25 + 0.06, 1.72, 0.06}},  // left upper arm
    {6, {0.25 - 0.05, 1.1, -0.05}, {0.25 + 0.05, 1.4, 0.05}},    // left lower arm
    {7, {0.25 - 0.04, 0.96, -0.05}, {0.25 + 0.04, 1.1, 0.05}},   // left hand
    {8, {-0.25 - 0.06, 1.42, -0.06}, {-0.25 + 0.06, 1.72, 0.06}},
    {9, {-0.25 - 0.05, 1.1, -0.05}, {-0.25 + 0.05, 1.4, 0.05}},
    {10, {-0.25 - 0.04, 0.96, -0.05}, {-0.25 + 0.04, 1.1, 0.05}},
    {11, {0.12 - kLimb * 0.8, 0.5, -kLimb * 0.8}, {0.12 + kLimb * 0.8, 0.93, kLimb * 0.8}},  // left thigh
    {12, {0.12 - kLimb * 0.6, 0.08, -kLimb * 0.6}, {0.12 + kLimb * 0.6, 0.5, kLimb * 0.6}},  // left shin
    {13, {0.12 - 0.06, 0.0, -0.2}, {0.12 + 0.06, 0.08, 0.06}},                               // left foot
    {14, {-0.12 - kLimb * 0.8, 0.5, -kLimb * 0.8}, {-0.12 + kLimb * 0.8, 0.93, kLimb * 0.8}},
    {15, {-0.12 - kLimb * 0.6, 0.08, -kLimb * 0.6}, {-0.12 + kLimb * 0.6, 0.5, kLimb * 0.6}},
    {16, {-0.12 - 0.06, 0.0, -0.2}, {-0.12 + 0.06, 0.08, 0.06}},
};

// The bone's rest position in the figure's space; parents come first.
V3 RestPosition(int bone) {
  V3 position{0, 0, 0};
  for (int b = bone; b >= 0; b = kFigureBones[b].parent) {
    position = position + V3{kFigureBones[b].x, kFigureBones[b].y, kFigureBones[b].z};
  }
  return position;
}

}  // namespace

std::string FigureBonePath(int bone) {
  std::string path;
  for (int b = bone; b >= 0; b = kFigureBones[b].parent) {
    path = path.empty() ? std::string(kFigureBones[b].name) : std::string(kFigureBones[b].name) + "/" + path;
  }
  return path;
}

ContentJson MakeFigureGeometry() {
  ContentJson positions = ContentJson::array(), normals = ContentJson::array(), uvs = ContentJson::array(),
              skin = ContentJson::array(), indices = ContentJson::array(), bindPoses = ContentJson::array();
  // Each face: its normal and two edge directions u, v with u x v = normal,
  // so that the corners c - u - v, c + u - v, c + u + v, c - u + v wind
  // towards the outside.
  struct Face {
    V3 n, u, v;
  };
  const Face faces[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
  };
  int vertex = 0;
  for (const FigureBox& box : kFigureBoxes) {
    const V3 centre = (box.low + box.high) * 0.5;
    const V3 half = (box.high - box.low) * 0.5;
    for (const Face& face : faces) {
      const auto scaled = [&](V3 axis) { return V3{axis.x * half.x, axis.y * half.y, axis.z * half.z}; };
      const V3 c = centre + scaled(face.n);
      const V3 u = scaled(face.u), v = scaled(face.v);
      const std::array<V3, 4> corners = {c - u - v, c + u - v, c + u + v, c - u + v};
      const double cornerUv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (int k = 0; k < 4; ++k) {
        positions.push_back({corners[k].x, corners[k].y, corners[k].z});
        normals.push_back({face.n.x, face.n.y, face.n.z});
        uvs.push_back({cornerUv[k][0], cornerUv[k][1]});
        skin.push_back({{"weights", {1.0}}, {"bones", {static_cast<uint32_t>(box.bone)}}});
      }
      for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<uint32_t>(vertex + k));
      vertex += 4;
    }
  }
  // A bone's bind pose takes the figure's space into the bone's: the rest
  // skeleton is unrotated, so it is the rest position's opposite shift.
  for (int bone = 0; bone < kFigureBoneCount; ++bone) {
    const V3 p = RestPosition(bone);
    bindPoses.push_back({1, 0, 0, -p.x, 0, 1, 0, -p.y, 0, 0, 1, -p.z, 0, 0, 0, 1});
  }
  ContentJson geometry = ContentJson::object();
  geometry["positions"] = std::move(positions);
  geometry["normals"] = std::move(normals);
  geometry["uv0"] = std::move(uvs);
  ContentJson subMesh = ContentJson::object();
  subMesh["topology"] = "triangles";
  subMesh["indices"] = std::move(indices);
  geometry["subMeshes"] = ContentJson::array({std::move(subMesh)});
  geometry["skin"] = std::move(skin);
  geometry["bindPoses"] = std::move(bindPoses);
  return geometry;
}

}  // namespace orrery
