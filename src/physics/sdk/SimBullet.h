// Inside the simulation layer: Bullet's headers, conversions between the
// layer's value types and Bullet's, and the tags that tell the layer's
// collision objects apart. Included only by the layer's own sources.
#pragma once

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>

#include "core/math/FiniteValues.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

inline btVector3 ToBullet(const Vector3& v) { return btVector3(v.x, v.y, v.z); }
inline Vector3 FromBullet(const btVector3& v) { return Vector3(v.x(), v.y(), v.z()); }
inline btQuaternion ToBullet(const Quaternion& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
inline Quaternion FromBullet(const btQuaternion& q) { return Quaternion(q.x(), q.y(), q.z(), q.w()); }
inline btTransform ToBullet(const SimPose& pose) {
  return btTransform(ToBullet(pose.rotation), ToBullet(pose.position));
}
inline SimPose FromBullet(const btTransform& transform) {
  SimPose pose;
  pose.rotation = FromBullet(transform.getRotation());
  pose.position = FromBullet(transform.getOrigin());
  return pose;
}

// A usable rotation: finite and not of zero length (it is normalised).
inline bool IsUsablePose(const SimPose& pose) { return IsFinite(pose.position) && IsUsableRotation(pose.rotation); }
inline Quaternion NormalizedRotation(const Quaternion& q) {
  const float length = std::sqrt(Dot(q, q));
  return Quaternion(q.x / length, q.y / length, q.z / length, q.w / length);
}

// btCollisionObject::getUserIndex() of the layer's objects; the user
// pointer is the SimActor (actor objects) or the SimShape (trigger objects).
inline constexpr int kSimActorObjectTag = 0x51A1;
inline constexpr int kSimSensorObjectTag = 0x51A2;
// btTypedConstraint::getUserConstraintType() of a joint's constraint; its
// user pointer is the SimJoint.
inline constexpr int kSimJointConstraintTag = 0x51A3;

// The constraint solver of every scene: Bullet's sequential-impulse solver
// that, after each solve, breaks the joints whose rows carried more than
// their limits (SimJoint.cpp).
btSequentialImpulseConstraintSolver* CreateSceneSolver();

// Access to the classes' private parts for the layer's callbacks.
struct SimInternals {
  static SimActor* ActorOf(const btCollisionObject* object) {
    if (object == nullptr) return nullptr;
    if (object->getUserIndex() == kSimActorObjectTag) return static_cast<SimActor*>(object->getUserPointer());
    if (object->getUserIndex() == kSimSensorObjectTag)
      return static_cast<SimShape*>(object->getUserPointer())->actor_;
    return nullptr;
  }
  static SimShape* SensorShapeOf(const btCollisionObject* object) {
    return object != nullptr && object->getUserIndex() == kSimSensorObjectTag
               ? static_cast<SimShape*>(object->getUserPointer())
               : nullptr;
  }
  // The shape of an actor object that a manifold point's child index names.
  static SimShape* SolidShapeAt(const SimActor& actor, int childIndex) {
    if (actor.solidShapes_.empty()) return nullptr;
    if (actor.compound_ == nullptr) return actor.solidShapes_[0];
    if (childIndex < 0 || static_cast<size_t>(childIndex) >= actor.solidShapes_.size()) return nullptr;
    return actor.solidShapes_[static_cast<size_t>(childIndex)];
  }
  static SimShape* ShapeOfGeometry(const btCollisionShape* shape) {
    return shape != nullptr ? static_cast<SimShape*>(shape->getUserPointer()) : nullptr;
  }
  static bool IsDynamicSide(const SimActor& actor) {
    return actor.body_ != nullptr && (actor.bodyFlags_ & kSimBodyKinematic) == 0;
  }
  static bool IsMovingSide(const SimActor& actor) { return actor.body_ != nullptr; }
  static btRigidBody* BodyOf(const SimActor& actor) { return actor.body_; }
  static uint32_t ActorFlags(const SimActor& actor) { return actor.actorFlags_; }
  static uint16_t ActorGroup(const SimActor& actor) { return actor.group_; }
  static uint16_t ShapeMaterial(const SimShape& shape) { return shape.material_; }
  static uint32_t ShapeFlags(const SimShape& shape) { return shape.flags_; }
  static uint16_t ShapeGroup(const SimShape& shape) { return shape.group_; }
  static SimScene& SceneOf(const SimShape& shape) { return *shape.actor_->scene_; }
  static bool HasSingleSolidShape(const SimActor& actor) {
    return actor.compound_ == nullptr && actor.solidShapes_.size() == 1;
  }
  static const std::vector<SimShape*>& SolidShapes(const SimActor& actor) { return actor.solidShapes_; }
  static void BeforeInternalStep(SimScene& scene, float timeStep) { scene.BeforeInternalStep(timeStep); }
  static bool ShapesMayCollide(const SimShape& a, const SimShape& b);
  // Where `point` lies on triangle `face` of a mesh shape, as
  // point = (1 - u - v) p0 + u p1 + v p2; (0, 0) for other shapes and
  // faces the mesh does not have.
  static void Barycentric(const SimShape& shape, uint32_t face, const btVector3& point, float& u, float& v);
  // A hit on triangle `face` of a mesh shape as the mesh's source numbers
  // it (SimTriangleMesh::SetSourceTriangles): the face renumbered and, for
  // triangles turned the other way, the two weights exchanged. Nothing for
  // other shapes.
  static void ToSourceFace(const SimShape& shape, uint32_t& face, float* u, float* v);
  // Triangle `face` of a mesh shape in world space; false for other shapes
  // and faces the mesh does not have.
  static bool WorldTriangle(const SimShape& shape, uint32_t face, btVector3 (&corners)[3]);
  // The triangle of a heightfield shape under a world point: 2 x (row x
  // (columns - 1) + column) for the cell's first triangle (the one holding
  // corner (row + 1, column)), one more for its second; cells outside the
  // grid are clamped to its border cells.
  // `frame` is the shape's world transform when the caller has it (null:
  // taken from the shape's pose), or with `frameIsBullets` the world
  // transform of Bullet's heightfield shape itself (centred on the grid).
  static uint32_t HeightfieldFace(const SimShape& shape, const btVector3& point, const btTransform* frame = nullptr,
                                  bool frameIsBullets = false);
  // A new contact point with the heightfield shape `shape` (the side A of
  // the point when `fieldIsA`; `innerWorld` the world transform of Bullet's
  // heightfield inside it) that lies on an edge or a corner of the grid's
  // triangles where they lie in one plane or bend upwards: its normal
  // becomes the nearest meeting triangle's, with depth and points found
  // again along it (SimHeightfieldContacts.cpp). False when it stays.
  static bool CorrectHeightfieldContact(btManifoldPoint& point, const SimShape& shape, const btTransform& innerWorld,
                                        bool fieldIsA, const btCollisionObjectWrapper* wrapperA,
                                        const btCollisionObjectWrapper* wrapperB);
  // Whether `geometry` is the Bullet heightfield inside the shape.
  static bool IsInnerGeometry(const SimShape& shape, const btCollisionShape* geometry) {
    return geometry != nullptr && geometry == shape.innerGeometry_;
  }
  // Wakes the sleeping bodies whose contacts touch the actor's object (its
  // shapes are about to go or to change under them).
  static void WakeBodiesTouching(const SimActor& actor);
  static bool ObjectsMayCollide(const btCollisionObject& a, const btCollisionObject& b);
  // Breaks `joint` when the force or torque its constraint carried in the
  // last solve passes its limits.
  static void BreakIfOverloaded(SimJoint& joint, float force, float torque);
};

}  // namespace orrery
