// What the physics tests that load levels share: levels described in JSON
// (entities with transforms, components, materials, stored layouts), built
// by the content tool and read object by object into the running object
// world, as a level load does, with the level's references resolved to
// fixed instance ids.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "content/ContentBuilder.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/math/Vector3.h"
#include "core/objects/LoadedObjectQueue.h"
#include "objectstore/LoadedObjectAwakening.h"
#include "physics/PrimitiveColliders.h"
#include "physics/RigidBodyComponent.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery::physics_test {

using json = nlohmann::json;

// The instance id of a level object, and the file reference hook that
// gives it (other files' objects get ids of their own).
inline InstanceId IdOf(int32_t localId) { return 100000 * 7 + localId * 2; }
inline InstanceId ResolveForTest(int32_t fileIndex, int32_t localId) {
  return fileIndex == 0 ? IdOf(localId) : fileIndex * 100000 + localId * 2;
}

// Floats JSON cannot hold are written as the content tool's texts.
inline json Num(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0.0f ? "inf" : "-inf";
  return value;
}
inline json Vec(const Vector3& v) { return json{{"x", Num(v.x)}, {"y", Num(v.y)}, {"z", Num(v.z)}}; }
inline json Ref(int32_t localId) { return json{{"localId", localId}}; }

class LevelDescription {
 public:
  // An entity with a transform; returns the transform's local id.
  int32_t Entity(const std::string& name, const Vector3& position, const Vector3& scale = Vector3::One(),
                 int32_t parentTransform = 0, bool active = true) {
    EntityRecord record;
    record.entity = next_++;
    record.transform = next_++;
    record.name = name;
    record.active = active;
    record.transformFields = {{"owner", {{"localId", record.entity}}},
                              {"position", Vec(position)},
                              {"scale", Vec(scale)},
                              {"rotation", {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}, {"w", 1.0}}}};
    if (parentTransform != 0) {
      record.transformFields["parent"] = {{"localId", parentTransform}};
      for (EntityRecord& parent : entities_)
        if (parent.transform == parentTransform) parent.children.push_back(record.transform);
    }
    record.components.push_back({4, record.transform});
    entities_.push_back(record);
    return record.transform;
  }
  // A component on the entity of `transform`; returns its local id.
  int32_t Component(int32_t transform, int32_t classId, const std::string& className, json fields = json::object()) {
    const int32_t id = next_++;
    for (EntityRecord& record : entities_) {
      if (record.transform != transform) continue;
      fields["owner"] = {{"localId", record.entity}};
      record.components.push_back({classId, id});
    }
    others_.push_back({{"localId", id}, {"class", className}, {"fields", fields}});
    return id;
  }
  // A body with a box collider (its inertia from the box).
  int32_t Body(int32_t transform, float mass = 1.0f, const Vector3& size = Vector3::One()) {
    const int32_t body = Component(transform, RigidBodyComponent::kClassId, "RigidBodyComponent",
                                   {{"mass", Num(mass)}, {"linearDamping", 0.0}, {"angularDamping", 0.0},
                                    {"useGravity", 1}});
    Component(transform, BoxColliderComponent::kClassId, "BoxColliderComponent",
              {{"size", Vec(size)}, {"center", Vec(Vector3::Zero())}, {"enabled", 1}});
    return body;
  }
  int32_t Material(const std::string& name, float bounciness, int32_t bounceCombine = kSimCombineAverage) {
    const int32_t id = next_++;
    others_.push_back({{"localId", id},
                       {"class", "SurfaceMaterial"},
                       {"fields",
                        {{"name", name},
                         {"dynamicFriction", 0.6},
                         {"staticFriction", 0.6},
                         {"bounciness", bounciness},
                         {"bounceCombineMode", bounceCombine}}}});
    return id;
  }
  int32_t Count() const { return next_ - 1; }
  int32_t next() { return next_++; }
  void Other(json object) { others_.push_back(std::move(object)); }
  // A stored layout of another version for a class's objects.
  void Layout(json layout) { layouts_.push_back(std::move(layout)); }

  std::string Text() const {
    json objects = json::array();
    for (const EntityRecord& record : entities_) {
      json components = json::array();
      for (const auto& [classId, id] : record.components)
        components.push_back({{"classId", classId}, {"component", {{"localId", id}}}});
      objects.push_back({{"localId", record.entity},
                         {"class", "EntityObject"},
                         {"fields", {{"name", record.name}, {"activeSelf", record.active ? 1 : 0}, {"components", components}}}});
      json transform = record.transformFields;
      json children = json::array();
      for (int32_t child : record.children) children.push_back({{"localId", child}});
      transform["children"] = children;
      objects.push_back({{"localId", record.transform}, {"class", "TransformComponent"}, {"fields", transform}});
    }
    for (const json& other : others_) objects.push_back(other);
    json description = {{"objects", objects}};
    if (!layouts_.empty()) description["fieldLayouts"] = layouts_;
    return description.dump();
  }

 private:
  struct EntityRecord {
    int32_t entity = 0;
    int32_t transform = 0;
    std::string name;
    bool active = true;
    json transformFields;
    std::vector<int32_t> children;
    std::vector<std::pair<int32_t, int32_t>> components;
  };
  std::vector<EntityRecord> entities_;
  std::vector<json> others_;
  json layouts_ = json::array();
  int32_t next_ = 1;
};

// Builds the level and reads each of its objects (ids from IdOf), then
// registers and awakes them together, as a level load does. The objects
// (and, when asked, their ids) are added to the lists.
inline void LoadLevelObjects(const LevelDescription& level, bool verify, std::vector<uint8_t>& bytes,
                             std::vector<ObjectBase*>& objects, std::vector<InstanceId>* ids = nullptr) {
  LabeledString error;
  ContentBuildOverrides overrides;
  overrides.verify = verify;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(level.Text(), overrides, bytes, error)) << error.CStr();
  ObjectStoreFile file;
  ASSERT_TRUE(file.OpenFromMemory("level", ObjectStoreMemoryBlocks(bytes), static_cast<uint32_t>(bytes.size()), 0, 0));
  LoadedObjectQueue queue;
  for (int32_t localId = 1; localId <= level.Count(); ++localId) {
    ObjectBase* object = nullptr;
    const FieldLayoutNode* layout = nullptr;
    bool converted = false;
    ASSERT_TRUE(file.ReadObject(localId, IdOf(localId), true, false, layout, converted, object)) << localId;
    objects.push_back(object);
    if (ids != nullptr) ids->push_back(IdOf(localId));
    queue.Add(object);
  }
  RegisterQueuedObjects(queue);
  AwakeQueuedObjects(queue);
  queue.Release();
}

}  // namespace orrery::physics_test
