/*
 * Checks a primitive's description and turns the bone table into the JSON fields of a skeleton
 * map. The nodes, ids and transforms are parallel arrays with one entry per joint, so each step
 * that adds a joint must append to all three.
 */
#include "FigureRig.h"

#include <nlohmann/json.hpp>

#include "FigureMesh.h"
#include "animation/rig/RigParameters.h"

namespace orrery {

namespace {

ContentJson Vector4(double x, double y, double z, double w) { return {{"x", x}, {"y", y}, {"z", z}, {"w", w}}; }

ContentJson RestTransform(double x, double y, double z) {
  return {{"translation", Vector4(x, y, z, 0)}, {"rotation", Vector4(0, 0, 0, 1)}, {"scale", Vector4(1, 1, 1, 1)}};
}

}  // namespace

bool MakePrimitiveSkeletonMapFields(const ContentJson& primitive, const ContentJson& described, ContentJson& fields,
                                    LabeledString& error) {
  const auto kind = primitive.is_object() ? primitive.find("kind") : primitive.end();
  if (!primitive.is_object() || kind == primitive.end() || !kind->is_string() || *kind != "figure") {
    error = LabeledString("a skeleton map's \"primitive\" must be {\"kind\": \"figure\"}");
    return false;
  }
  if (!described.is_null() && !described.is_object()) {
    error = LabeledString("\"fields\" must be an object");
    return false;
  }
  ContentJson nodes = ContentJson::array(), ids = ContentJson::array(), pose = ContentJson::array(),
              names = ContentJson::array();
  nodes.push_back({{"parent", -1}, {"axes", -1}});
  ids.push_back(0);
  pose.push_back(RestTransform(0, 0, 0));
  for (int bone = 0; bone < kFigureBoneCount; ++bone) {
    const FigureBone& b = kFigureBones[bone];
    const uint32_t hash = NameCrc32(b.name);
    // Joint 0 is already taken, so bone i becomes joint i + 1 and parent numbers shift by the same
    // one: parent 2 is stored as 3, and a parent of -1 as joint 0.
    nodes.push_back({{"parent", b.parent + 1}, {"axes", -1}});
    ids.push_back(hash);
    pose.push_back(RestTransform(b.x, b.y, b.z));
    names.push_back({{"hash", hash}, {"name", b.name}});
  }
  // Starts from the described keys so that they survive; "root" and "names" are then overwritten
  // even if described.
  fields = described.is_object() ? described : ContentJson::object();
  fields["root"] = {{"skeleton", {{"nodes", nodes}, {"ids", ids}}},
                    {"defaultPose", {{"transforms", pose}}},
                    {"rootNodeIndex", 0}};
  fields["names"] = std::move(names);
  return true;
}

}  // namespace orrery
