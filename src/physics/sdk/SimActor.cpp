/*
 * Implements an actor on top of Bullet: a btRigidBody when it has a body, otherwise a static
 * btCollisionObject. The solid shapes are merged into one Bullet shape, while trigger shapes get
 * sensor objects of their own that follow the actor. Bullet puts a body's origin at its centre of
 * mass, so poses are converted through massLocalPose_ on the way in and out. Changes to shapes or
 * the mass frame go through RebuildCollisionShape, which then renews the broadphase filter,
 * sensors and materials. Mass, flags and thresholds are kept in the actor's own fields, from which
 * the Bullet state is derived again.
 */
#include <algorithm>
#include <cmath>

#include "core/math/MathConstants.h"
#include "physics/sdk/SimBullet.h"

namespace orrery {

namespace {

// The shape of actors without solid shapes (shared, never released).
btCollisionShape* EmptyShape() {
  // Bullet needs a collision shape on an object in the world, so actors with no shapes or with
  // triggers alone carry this one.
  static btCollisionShape* empty = new btEmptyShape();
  return empty;
}

// The rotation's w is not looked at: in a unit quaternion x, y and z near 0 leave w at 1 or -1,
// and both mean no rotation. The rotation must therefore be normalized before the test.
bool IsIdentityPose(const SimPose& pose) {
  constexpr float kTolerance = 1e-6f;
  return std::fabs(pose.position.x) <= kTolerance && std::fabs(pose.position.y) <= kTolerance &&
         std::fabs(pose.position.z) <= kTolerance && std::fabs(pose.rotation.x) <= kTolerance &&
         std::fabs(pose.rotation.y) <= kTolerance && std::fabs(pose.rotation.z) <= kTolerance;
}

bool PositiveFinite(float value) { return IsFinite(value) && value > 0.0f; }

// Volume and, for a mass of 1, the inertia about the shape's own centre in
// its own frame.
float VolumeAndUnitInertia(const SimShape& shape, btVector3& inertia) {
  switch (shape.GetKind()) {
    case SimShapeKind::kBox: {
      const Vector3 h = shape.GetHalfExtents();
      // The usual (H*H + D*D) / 12 for full sides becomes a division by 3 with half sides. Half
      // extents (1, 2, 3) give moments (13/3, 10/3, 5/3) and a volume of 48.
      inertia = btVector3(h.y * h.y + h.z * h.z, h.x * h.x + h.z * h.z, h.x * h.x + h.y * h.y) / 3.0f;
      return 8.0f * h.x * h.y * h.z;
    }
    case SimShapeKind::kSphere: {
      const float r = shape.GetRadius();
      const float moment = 0.4f * r * r;
      inertia = btVector3(moment, moment, moment);
      return 4.0f / 3.0f * kPi * r * r * r;
    }
    case SimShapeKind::kCapsule: {
      const float r = shape.GetRadius();
      // The height is that of the cylinder between the caps, without the caps themselves; the
      // volume formula below depends on this.
      const float h = shape.GetHeight();
      const float cylinder = kPi * r * r * h;
      const float caps = 4.0f / 3.0f * kPi * r * r * r;
      const float volume = cylinder + caps;
      // Shares of cylinder and caps in a total mass of 1, so the moments below are weighted sums.
      // The axis is the local y, which is why the axial moment goes into the second component.
      const float mc = cylinder / volume;
      const float ms = caps / volume;
      const float axial = mc * r * r * 0.5f + ms * 0.4f * r * r;
      // The caps sit half a height away from the centre, which adds the h terms to the sphere's
      // 0.4 * r * r. With h = 0 the cylinder's share is 0 and the result is exactly that of a
      // sphere.
      const float across =
          mc * (r * r * 0.25f + h * h / 12.0f) + ms * (0.4f * r * r + h * h * 0.25f + 0.375f * h * r);
      inertia = btVector3(across, axial, across);
      return volume;
    }
    case SimShapeKind::kConvexMesh: {
      const SimConvexMesh* mesh = shape.GetConvexMesh();
      inertia = ToBullet(mesh->GetUnitInertia());
      return mesh->GetVolume();
    }
    case SimShapeKind::kPlane:
    case SimShapeKind::kTriangleMesh:
    case SimShapeKind::kHeightfield:
      break;
  }
  // Planes, triangle meshes and heightfields enclose no volume; the 0 makes UpdateMassFromShapes
  // pass over them.
  inertia = btVector3(0, 0, 0);
  return 0.0f;
}

// Where a shape's mass sits in the actor's frame: its local position, or
// for a convex mesh its centroid placed by the local pose.
btVector3 MassCentreOf(const SimShape& shape) {
  // The centroid is given in the mesh's own frame, so it has to go through the full local pose: a
  // rotated mesh has its mass elsewhere than the local position plus the centroid.
  const SimPose pose = shape.GetLocalPose();
  if (shape.GetKind() != SimShapeKind::kConvexMesh) return ToBullet(pose.position);
  return ToBullet(pose) * ToBullet(shape.GetConvexMesh()->GetCentroid());
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation and release

bool SimActor::RefuseShapeDesc(const SimShapeDesc& desc) const {
  // Stays null while the description is usable. The checks form one chain, so a description with
  // several faults is reported once, for the first one found. True means refused, and callers test
  // it before they make a SimShape.
  const char* problem = nullptr;
  if (!IsUsablePose(desc.localPose)) {
    problem = "shape pose not finite";
  } else if (desc.group >= kSimGroupCount) {
    problem = "shape group outside 0..31";
  } else if (!IsFinite(desc.density) || desc.density < 0.0f || !IsFinite(desc.mass)) {
    problem = "shape density or mass not finite";
  } else {
    switch (desc.kind) {
      case SimShapeKind::kBox:
        if (!PositiveFinite(desc.halfExtents.x) || !PositiveFinite(desc.halfExtents.y) ||
            !PositiveFinite(desc.halfExtents.z))
          problem = "box size not above 0";
        break;
      case SimShapeKind::kSphere:
        if (!PositiveFinite(desc.radius)) problem = "sphere radius not above 0";
        break;
      case SimShapeKind::kCapsule:
        if (!PositiveFinite(desc.radius) || !IsFinite(desc.height) || desc.height < 0.0f)
          problem = "capsule radius or height out of range";
        break;
      case SimShapeKind::kConvexMesh:
        if (desc.convexMesh == nullptr) problem = "convex mesh shape without a mesh";
        break;
      case SimShapeKind::kTriangleMesh:
        if (desc.triangleMesh == nullptr) {
          problem = "triangle mesh shape without a mesh";
        } else if (body_ != nullptr && (bodyFlags_ & kSimBodyKinematic) == 0) {
          // Bullet's triangle meshes have no inside: they cannot tumble.
          problem = "a triangle mesh needs a static actor or a kinematic body";
        }
        break;
      case SimShapeKind::kHeightfield:
        // A heightfield has to be one that this scene's engine holds; a pointer from elsewhere is
        // turned down here, before geometry is built on it.
        if (desc.heightfield == nullptr || !scene_->GetEngine().HoldsHeightfield(desc.heightfield)) {
          problem = "heightfield shape without a heightfield of this engine";
        } else if (!PositiveFinite(desc.heightScale) || !PositiveFinite(desc.rowScale) ||
                   !PositiveFinite(desc.columnScale)) {
          problem = "heightfield shape scales not above 0";
        } else if ((desc.materialIndexHighBits & kSimHeightfieldSampleMaterialBits) != 0) {
          problem = "heightfield material high bits with low 7 bits set";
        } else if (body_ != nullptr && (bodyFlags_ & kSimBodyKinematic) == 0) {
          // As triangle meshes: a surface without an inside cannot tumble.
          problem = "a heightfield needs a static actor or a kinematic body";
        }
        break;
      case SimShapeKind::kPlane:
        // Unlike meshes and heightfields, a plane is refused on kinematic bodies too.
        if (body_ != nullptr) {
          problem = "a plane needs a static actor";
        } else if (!IsFinite(desc.planeNormal) || !IsFinite(desc.planeDistance) ||
                   SqrMagnitude(desc.planeNormal) <= 1e-12f) {
          problem = "plane normal or distance out of range";
        }
        break;
      default:
        problem = "unknown shape kind";
        break;
    }
  }
  if (problem == nullptr) return false;
  scene_->GetEngine().ReportError(kSimErrorInvalidParameter, problem, __FILE__, __LINE__);
  return true;
}

// Works in a fixed order: Bullet object, shapes, mass, placement, collision shape, and last the
// world. A refusal leaves object_ null, which RebuildCollisionShape, ApplyMaterials and the
// destructor test for.
SimActor::SimActor(SimScene* scene, const SimActorDesc& desc)
    : userData(desc.userData), scene_(scene), group_(desc.group), actorFlags_(desc.flags) {
  const SimBodyDesc* bodyDesc = desc.body;
  btCollisionObject* object = nullptr;
  if (bodyDesc != nullptr) {
    // Mass, inertia and shape are placeholders until ApplyMassToBody and RebuildCollisionShape set
    // the real ones. There is no motion state, so poses are read from and written to the world
    // transform directly.
    btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, EmptyShape(), btVector3(1, 1, 1));
    body_ = new btRigidBody(info);
    object = body_;
    // Must be set before the shapes are looked at, since RefuseShapeDesc allows meshes and
    // heightfields on a body only when it is kinematic.
    bodyFlags_ = bodyDesc->flags;
    massLocalPose_.position = bodyDesc->massLocalPose.position;
    massLocalPose_.rotation = NormalizedRotation(bodyDesc->massLocalPose.rotation);
    massPoseIsIdentity_ = IsIdentityPose(massLocalPose_);
    mass_ = bodyDesc->mass;
    inertia_ = bodyDesc->massSpaceInertia;
    linearDamping_ = bodyDesc->linearDamping;
    angularDamping_ = bodyDesc->angularDamping;
    sleepLinearVelocity_ = bodyDesc->sleepLinearVelocity;
    sleepAngularVelocity_ = bodyDesc->sleepAngularVelocity;
    maxAngularVelocity_ = bodyDesc->maxAngularVelocity;
    // The count is used as an index into the scene's solverIterationCounts_, so it has to stay
    // within 1..255.
    solverIterations_ = std::clamp(bodyDesc->solverIterationCount, 1, 255);
    continuousMotionThreshold_ = bodyDesc->continuousMotionThreshold;
  } else {
    object = new btCollisionObject();
    object->setCollisionShape(EmptyShape());
    object->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
  }
  // The user pointer holds a SimActor here but a SimShape on sensors; this tag tells which of the
  // two to cast to.
  object->setUserIndex(kSimActorObjectTag);
  object->setUserPointer(this);

  for (const SimShapeDesc& shapeDesc : desc.shapes) {
    // body_ points at the object being deleted, so it is cleared with it. Shapes accepted before
    // this one stay in shapes_ and are deleted by the destructor.
    if (RefuseShapeDesc(shapeDesc)) {
      delete object;
      body_ = nullptr;
      return;  // object_ stays null: the scene deletes the actor
    }
    auto* shape = new SimShape(this, shapeDesc);
    shape->BuildGeometry();
    shapes_.push_back(shape);
  }
  // Set before the mass is computed, because UpdateMassFromShapes reads the actor's pose through
  // object_.
  object_ = object;

  if (body_ != nullptr) {
    const bool noInertia = inertia_.x == 0.0f && inertia_.y == 0.0f && inertia_.z == 0.0f;
    // A description with a mass and at least one moment other than 0 is taken as given. Otherwise
    // the shapes decide, and when that succeeds the described mass frame is replaced as well.
    if (mass_ <= 0.0f || noInertia) {
      const float density = desc.density > 0.0f ? desc.density : 1.0f;
      // Above 0, this is what the shapes' masses are scaled to add up to; at 0 or below, density
      // and volume alone set the mass.
      const float total = mass_;
      if (!UpdateMassFromShapes(density, total)) {
        if (total > 0.0f) {
          // Shapes without volume: the mass alone, a unit inertia per kilogram.
          mass_ = total;
          inertia_ = Vector3(total, total, total);
        } else {
          scene_->GetEngine().ReportError(kSimErrorInvalidParameter,
                                          "dynamic actor refused: no mass and no shape with volume", __FILE__,
                                          __LINE__);
          delete object_;
          object_ = nullptr;
          body_ = nullptr;
          return;
        }
      }
    }
  }

  // Placement and shapes, then into the world.
  btTransform placement = ToBullet(SimPose{NormalizedRotation(desc.globalPose.rotation), desc.globalPose.position});
  // An actor at x = 10 whose mass frame sits at x = 1 puts its Bullet body at x = 11;
  // GetGlobalPose undoes this and returns 10.
  if (body_ != nullptr && !massPoseIsIdentity_) placement = placement * ToBullet(massLocalPose_);
  object_->setWorldTransform(placement);
  // With both transforms equal, a kinematic body does not start with a velocity made up from the
  // jump to its first pose.
  object_->setInterpolationWorldTransform(placement);
  // Has to follow the placement, because it reads the pose back when it moves a static object onto
  // its inner geometry. inWorld_ is still false, so the sensors it makes are not added to the
  // world yet.
  RebuildCollisionShape();
  int group = 0;
  int mask = 0;
  ComputeFilter(group, mask);
  btDiscreteDynamicsWorld* world = scene_->world_;
  if (body_ != nullptr) {
    ApplyMassToBody();
    // The flags equal the stored ones, so the kinematic branches do nothing here, and
    // ApplyMassToBody above did their part. What this call sets is gravity and the frozen axes,
    // before Bullet adds the body.
    SetBodyFlags(bodyFlags_);
    body_->setLinearVelocity(ToBullet(desc.body->linearVelocity));
    body_->setAngularVelocity(ToBullet(desc.body->angularVelocity));
    ApplySleepThresholds();
    // Needs solidShapes_, which the rebuild above has filled.
    ApplyContinuousCollision();
    if ((actorFlags_ & kSimActorDisableResponse) != 0)
      body_->setCollisionFlags(body_->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    world->addRigidBody(body_, group, mask);
    if ((bodyFlags_ & kSimBodyKinematic) != 0) body_->setActivationState(DISABLE_DEACTIVATION);
    scene_->AddDynamicActor(this);
    // Comes after the body is added and its velocities are set, as sleeping clears those
    // velocities. A kinematic body ignores it.
    if (desc.body->sleeping) PutToSleep();
  } else {
    if ((actorFlags_ & kSimActorDisableResponse) != 0)
      object_->setCollisionFlags(object_->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    world->addCollisionObject(object_, group, mask);
    object_->setActivationState(ISLAND_SLEEPING);
  }
  inWorld_ = true;
  for (SimShape* shape : shapes_) {
    // Adds the sensors that were made while the actor was outside the world. A sensor in group 3
    // gets group bit 8 and row 3 of the scene's collision table as its mask.
    if (shape->sensor_ != nullptr) world->addCollisionObject(shape->sensor_, static_cast<int>(1u << shape->group_),
                                                             static_cast<int>(scene_->groupCollisionRows_[shape->group_]));
  }
  SyncSensors();
}

// Bullet objects leave the world before they are deleted, and the shapes go last because object
// and compound point at their geometry without owning it. With object_ null after a refusal, there
// is no object to take out of the world.
SimActor::~SimActor() {
  btDiscreteDynamicsWorld* world = scene_->world_;
  for (SimShape* shape : shapes_) {
    if (shape->sensor_ != nullptr) {
      if (inWorld_) world->removeCollisionObject(shape->sensor_);
      --scene_->sensorCount_;
    }
    scene_->ForgetShape(shape);
  }
  if (object_ != nullptr && inWorld_) {
    if (body_ != nullptr) {
      world->removeRigidBody(body_);
      scene_->RemoveDynamicActor(this);
    } else {
      world->removeCollisionObject(object_);
    }
  }
  delete object_;
  delete compound_;
  for (SimShape* shape : shapes_) delete shape;
}

// Null means the description was refused and reported. Adding a shape does not change mass, centre
// or inertia; a caller who wants that must call UpdateMassFromShapes.
SimShape* SimActor::CreateShape(const SimShapeDesc& desc) {
  if (RefuseShapeDesc(desc)) return nullptr;
  auto* shape = new SimShape(this, desc);
  shape->BuildGeometry();
  shapes_.push_back(shape);
  RebuildCollisionShape();
  return shape;
}

// A shape of another actor is ignored. The shape leaves the list before the rebuild, so the new
// collision shape is made without it, and it is deleted last because the Bullet object uses its
// geometry until then.
void SimActor::ReleaseShape(SimShape* shape) {
  auto it = std::find(shapes_.begin(), shapes_.end(), shape);
  if (it == shapes_.end()) return;
  shapes_.erase(it);
  scene_->ForgetShape(shape);
  RemoveSensor(shape);
  RebuildCollisionShape();
  delete shape;
}

// ---------------------------------------------------------------------------
// The Bullet object in step with the shapes

void SimActor::CreateSensor(SimShape* shape) {
  // A trigger is a separate collision object that shares the shape's geometry and gives no contact
  // response, so it detects overlaps without pushing the actor or others.
  auto* sensor = new btCollisionObject();
  sensor->setCollisionShape(shape->geometry_);
  sensor->setUserIndex(kSimSensorObjectTag);
  sensor->setUserPointer(shape);
  // The sensor of a body is kinematic because SyncSensors moves it by hand; that of a static actor
  // is static.
  sensor->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE |
                            (body_ != nullptr ? btCollisionObject::CF_KINEMATIC_OBJECT
                                              : btCollisionObject::CF_STATIC_OBJECT));
  shape->sensor_ = sensor;
  ++scene_->sensorCount_;
  const btTransform placement = ToBullet(GetGlobalPose()) * ToBullet(shape->localPose_);
  sensor->setWorldTransform(placement);
  sensor->setInterpolationWorldTransform(placement);
  // While the constructor is still running, inWorld_ is false and the constructor adds the sensor
  // itself later.
  if (inWorld_) {
    scene_->world_->addCollisionObject(sensor, static_cast<int>(1u << shape->group_),
                                       static_cast<int>(scene_->groupCollisionRows_[shape->group_]));
  }
  if (body_ == nullptr) sensor->setActivationState(ISLAND_SLEEPING);
}

// Does nothing for a shape without a sensor, so RebuildCollisionShape may call it for each solid
// shape. The sensor leaves the world before it is deleted, since Bullet holds a pointer to it.
void SimActor::RemoveSensor(SimShape* shape) {
  if (shape->sensor_ == nullptr) return;
  if (inWorld_) scene_->world_->removeCollisionObject(shape->sensor_);
  delete shape->sensor_;
  shape->sensor_ = nullptr;
  --scene_->sensorCount_;
}

// Sorts the shapes into solids and triggers, gives the Bullet object the simplest geometry that
// fits the solids, and renews what depends on it. It is called after a change to the shape list or
// the mass frame, and does nothing when object_ is null.
void SimActor::RebuildCollisionShape() {
  if (object_ == nullptr) return;
  btDiscreteDynamicsWorld* world = scene_->world_;
  solidShapes_.clear();
  sensorCount_ = 0;
  for (SimShape* shape : shapes_) {
    if (shape->IsTrigger()) {
      ++sensorCount_;
      if (shape->sensor_ == nullptr) {
        CreateSensor(shape);
      } else if (shape->sensor_->getCollisionShape() != shape->geometry_) {
        // The sensor object survives and takes the new geometry; cached pairs were set up for the
        // old one and have to be dropped.
        shape->sensor_->setCollisionShape(shape->geometry_);
        if (inWorld_ && shape->sensor_->getBroadphaseHandle() != nullptr)
          world->getPairCache()->cleanProxyFromPairs(shape->sensor_->getBroadphaseHandle(), scene_->dispatcher_);
      }
    } else {
      // A shape that was a trigger before and is solid now loses its sensor here.
      RemoveSensor(shape);
      solidShapes_.push_back(shape);
    }
  }

  // Kept alive until the object has its new shape and the cached pairs are cleaned, since both
  // still refer to the old compound.
  btCompoundShape* oldCompound = compound_;
  compound_ = nullptr;
  btCollisionShape* geometry = EmptyShape();
  // Bullet places a body's shapes relative to its centre of mass, so local poses are carried into
  // the mass frame. With the mass frame at x = 1, a shape at local x = 1 ends up at 0.
  const btTransform toMassFrame =
      body_ != nullptr && !massPoseIsIdentity_ ? ToBullet(massLocalPose_).inverse() : btTransform::getIdentity();
  const bool hadStaticOffset = hasStaticOffset_;
  // Read before hasStaticOffset_ is cleared: GetGlobalPose needs the old offset to find the
  // actor's pose.
  const SimPose staticPose = body_ == nullptr ? GetGlobalPose() : SimPose{};
  hasStaticOffset_ = false;
  // A lone static shape whose geometry wraps an inner one can use the inner one directly, with its
  // placement moved into the object's transform. This works for one shape only, as the object has
  // a single transform to hold the offset.
  if (body_ == nullptr && solidShapes_.size() == 1 && solidShapes_[0]->innerGeometry_ != nullptr) {
    geometry = solidShapes_[0]->innerGeometry_;
    staticOffset_ = FromBullet(ToBullet(solidShapes_[0]->localPose_) * ToBullet(solidShapes_[0]->innerPlacement_));
    hasStaticOffset_ = true;
  } else if (solidShapes_.size() == 1 &&
             IsIdentityPose(FromBullet(toMassFrame * ToBullet(solidShapes_[0]->localPose_)))) {
    // The lone shape already sits at the body's origin, so no compound is needed to place it.
    geometry = solidShapes_[0]->geometry_;
  } else if (!solidShapes_.empty()) {
    // The first argument turns on the compound's tree of child boxes for more than 8 children; the
    // second is the number of children to make room for.
    compound_ = new btCompoundShape(solidShapes_.size() > 8, static_cast<int>(solidShapes_.size()));
    for (SimShape* shape : solidShapes_)
      compound_->addChildShape(toMassFrame * ToBullet(shape->localPose_), shape->geometry_);
    geometry = compound_;
  }
  object_->setCollisionShape(geometry);
  // An offset that appears, changes or goes away must not move the actor. With the actor at x = 5
  // and an offset of 2 the object goes to 7, and GetGlobalPose still returns 5.
  if (hadStaticOffset || hasStaticOffset_) {
    btTransform placement = ToBullet(staticPose);
    if (hasStaticOffset_) placement = placement * ToBullet(staticOffset_);
    object_->setWorldTransform(placement);
    object_->setInterpolationWorldTransform(placement);
  }
  if (inWorld_ && object_->getBroadphaseHandle() != nullptr) {
    // Bodies asleep on the old shapes would hang where they were.
    SimInternals::WakeBodiesTouching(*this);
    // The cached pairs hold collision algorithms chosen for the old shape and would go on using
    // it.
    world->getPairCache()->cleanProxyFromPairs(object_->getBroadphaseHandle(), scene_->dispatcher_);
    world->updateSingleAabb(object_);
  }
  delete oldCompound;
  UpdateBroadphase();
  SyncSensors();
  ApplyMaterials();
}

// Chooses between two ways to get friction and bounce: values on the Bullet object when the solid
// shapes all resolve to material 0, or the per-contact callback otherwise. Materials are compared
// after lookup, so a different index that yields the same material counts as default.
void SimActor::ApplyMaterials() {
  if (object_ == nullptr) return;
  bool allDefault = true;
  // A heightfield's contacts may take the samples' material (SimShape::
  // ContactMaterial): always through the callback.
  for (const SimShape* shape : solidShapes_)
    allDefault = allDefault && shape->kind_ != SimShapeKind::kHeightfield &&
                 scene_->GetMaterial(shape->material_) == scene_->GetMaterial(0);
  int flags = object_->getCollisionFlags();
  if (!allDefault) {
    object_->setCollisionFlags(flags | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    return;
  }
  object_->setCollisionFlags(flags & ~btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
  // Two such objects meet with material 0 on both sides: Bullet multiplies
  // their values, which gives material 0 combined with itself.
  const SimMaterial& material = *scene_->GetMaterial(0);
  // Bullet multiplies the values of both objects, so each side stores the square root. Friction
  // 0.6 is stored as about 0.775 and meets itself as 0.6; with the multiply mode 0.36 is wanted,
  // so each side stores 0.6.
  float friction = material.GetDynamicFriction();
  if (material.GetFrictionCombineMode() == kSimCombineMultiply) friction *= friction;
  if ((material.GetFlags() & kSimMaterialDisableFriction) != 0) friction = 0.0f;
  float restitution = material.GetRestitution();
  if (material.GetRestitutionCombineMode() == kSimCombineMultiply) restitution *= restitution;
  object_->setFriction(std::sqrt(friction));
  object_->setRestitution(std::sqrt(restitution));
}

// Joins the groups and collision rows of the solid shapes: shapes in groups 0 and 3 give group 9.
// The filter is coarse, since a pair passes when one of the shapes allows it. Shapes with
// collision disabled add nothing, and a disabled actor gets 0 for both.
void SimActor::ComputeFilter(int& group, int& mask) const {
  uint32_t groups = 0;
  uint32_t rows = 0;
  if ((actorFlags_ & kSimActorDisableCollision) == 0) {
    for (const SimShape* shape : solidShapes_) {
      if ((shape->flags_ & kSimShapeDisableCollision) != 0) continue;
      groups |= 1u << shape->group_;
      rows |= scene_->groupCollisionRows_[shape->group_];
    }
  }
  group = static_cast<int>(groups);
  mask = static_cast<int>(rows);
}

// Does nothing outside the world, where there is no proxy. Equal filters return early, because a
// refresh throws away the object's pairs.
void SimActor::UpdateBroadphase() {
  btBroadphaseProxy* proxy = object_ != nullptr ? object_->getBroadphaseHandle() : nullptr;
  if (proxy == nullptr) return;
  int group = 0;
  int mask = 0;
  ComputeFilter(group, mask);
  if (proxy->m_collisionFilterGroup == group && proxy->m_collisionFilterMask == mask) return;
  // Written into the old proxy first: Bullet's refresh makes the new proxy with the group and mask
  // it finds there.
  proxy->m_collisionFilterGroup = group;
  proxy->m_collisionFilterMask = mask;
  scene_->world_->refreshBroadphaseProxy(object_);
}

// Bullet does not tie sensors to their actor, so this has to run after a pose change. sensorCount_
// is the number of trigger shapes found by the last rebuild and spares actors without triggers the
// loop.
void SimActor::SyncSensors() {
  if (sensorCount_ == 0) return;
  const btTransform actorPlacement = ToBullet(GetGlobalPose());
  const bool awake = body_ != nullptr && body_->isActive();
  for (SimShape* shape : shapes_) {
    if (shape->sensor_ == nullptr) continue;
    const btTransform placement = actorPlacement * ToBullet(shape->localPose_);
    shape->sensor_->setWorldTransform(placement);
    shape->sensor_->setInterpolationWorldTransform(placement);
    // Bullet skips pairs in which both objects are inactive, so a sensor has to wake and sleep
    // with its body. Forcing the state gets past states that setActivationState would not leave.
    if (body_ != nullptr) shape->sensor_->forceActivationState(awake ? ACTIVE_TAG : ISLAND_SLEEPING);
    if (inWorld_ && shape->sensor_->getBroadphaseHandle() != nullptr) scene_->world_->updateSingleAabb(shape->sensor_);
  }
}

// ---------------------------------------------------------------------------
// Pose

SimPose SimActor::GetGlobalPose() const {
  // The actor must have its Bullet object. The object's transform includes the static offset or
  // the mass frame when there is one, and multiplying by the inverse takes it out again; without
  // either, the transform is the actor's pose.
  const btTransform& placement = object_->getWorldTransform();
  if (body_ == nullptr && hasStaticOffset_) return FromBullet(placement * ToBullet(staticOffset_).inverse());
  if (body_ == nullptr || massPoseIsIdentity_) return FromBullet(placement);
  return FromBullet(placement * ToBullet(massLocalPose_).inverse());
}

// Teleports the actor: no velocity comes from the jump, and the velocities the body has are kept.
// A pose that is not finite is reported and changes nothing.
void SimActor::SetGlobalPose(const SimPose& pose) {
  if (!IsUsablePose(pose)) {
    scene_->GetEngine().ReportError(kSimErrorInvalidParameter, "actor pose refused: not finite", __FILE__, __LINE__);
    return;
  }
  btTransform placement = ToBullet(SimPose{NormalizedRotation(pose.rotation), pose.position});
  if (body_ != nullptr) {
    if (!massPoseIsIdentity_) placement = placement * ToBullet(massLocalPose_);
    body_->setCenterOfMassTransform(placement);
    // For a kinematic body the call above leaves the previous pose in the interpolation transform,
    // from which Bullet would derive a velocity. Overwriting it makes this a jump, in contrast to
    // MoveGlobalPose.
    body_->setInterpolationWorldTransform(placement);
    // A sleeping body could otherwise hang in the air at its new place. Kinematic bodies are kept
    // from sleeping anyway.
    if ((bodyFlags_ & kSimBodyKinematic) == 0) body_->activate(true);
  } else {
    if (hasStaticOffset_) placement = placement * ToBullet(staticOffset_);
    object_->setWorldTransform(placement);
    object_->setInterpolationWorldTransform(placement);
  }
  if (inWorld_) scene_->world_->updateSingleAabb(object_);
  SyncSensors();
}

void SimActor::SetGlobalPosition(const Vector3& position) {
  SimPose pose = GetGlobalPose();
  pose.position = position;
  SetGlobalPose(pose);
}

void SimActor::SetGlobalOrientation(const Quaternion& rotation) {
  SimPose pose = GetGlobalPose();
  pose.rotation = rotation;
  SetGlobalPose(pose);
}

// For kinematic bodies this is a move that pushes what it meets: 0.1 m within a step of 0.02 s
// counts as 5 m/s. Other actors are teleported by SetGlobalPose.
void SimActor::MoveGlobalPose(const SimPose& pose) {
  if (body_ == nullptr || (bodyFlags_ & kSimBodyKinematic) == 0) {
    SetGlobalPose(pose);
    return;
  }
  if (!IsUsablePose(pose)) {
    scene_->GetEngine().ReportError(kSimErrorInvalidParameter, "kinematic target refused: not finite", __FILE__,
                                    __LINE__);
    return;
  }
  btTransform placement = ToBullet(SimPose{NormalizedRotation(pose.rotation), pose.position});
  if (!massPoseIsIdentity_) placement = placement * ToBullet(massLocalPose_);
  // The interpolation transform keeps the old pose: the next step gives
  // the body the velocity of the move.
  body_->setWorldTransform(placement);
  if (inWorld_) scene_->world_->updateSingleAabb(body_);
  SyncSensors();
}

void SimActor::MoveGlobalPosition(const Vector3& position) {
  SimPose pose = GetGlobalPose();
  pose.position = position;
  MoveGlobalPose(pose);
}

void SimActor::MoveGlobalOrientation(const Quaternion& rotation) {
  SimPose pose = GetGlobalPose();
  pose.rotation = rotation;
  MoveGlobalPose(pose);
}

// The actor's group is only counted in the scene here. The collision filter is built from the
// groups of the shapes, so it stays as it is.
void SimActor::SetGroup(uint16_t group) {
  if (group >= kSimGroupCount) {
    scene_->GetEngine().ReportError(kSimErrorInvalidParameter, "actor group outside 0..31", __FILE__, __LINE__);
    return;
  }
  --scene_->groupActorCounts_[group_];
  ++scene_->groupActorCounts_[group];
  group_ = group;
}

// ---------------------------------------------------------------------------
// Flags

void SimActor::SetActorFlags(uint32_t flags) {
  // Only flags that differ are acted on. That is why the constructor, which starts with
  // actorFlags_ already stored, applies the response flag itself.
  const uint32_t changed = flags ^ actorFlags_;
  actorFlags_ = flags;
  if ((changed & kSimActorDisableResponse) != 0) {
    int collisionFlags = object_->getCollisionFlags();
    if ((flags & kSimActorDisableResponse) != 0) {
      collisionFlags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    } else {
      collisionFlags &= ~btCollisionObject::CF_NO_CONTACT_RESPONSE;
    }
    object_->setCollisionFlags(collisionFlags);
  }
  if ((changed & kSimActorDisableCollision) != 0) {
    UpdateBroadphase();
    for (SimShape* shape : shapes_) {
      // The sensors keep their group and mask; the refresh drops their pairs, so that they are
      // formed and filtered again under the new flag.
      if (shape->sensor_ != nullptr && shape->sensor_->getBroadphaseHandle() != nullptr)
        scene_->world_->refreshBroadphaseProxy(shape->sensor_);
    }
  }
}

void SimActor::SetBodyFlags(uint32_t flags) {
  if (body_ == nullptr) return;
  const uint32_t changed = flags ^ bodyFlags_;
  bodyFlags_ = flags;
  btDiscreteDynamicsWorld* world = scene_->world_;
  if ((changed & kSimBodyKinematic) != 0 && inWorld_) {
    // Bullet decides what a body is when it is added: out and in again.
    int group = 0;
    int mask = 0;
    // Worked out before the body is removed, because removal destroys the proxy that held the
    // filter.
    ComputeFilter(group, mask);
    world->removeRigidBody(body_);
    // Has to happen between removal and adding: it sets the static and kinematic marks that Bullet
    // reads when the body is added.
    ApplyMassToBody();
    world->addRigidBody(body_, group, mask);
    if ((flags & kSimBodyKinematic) != 0) {
      body_->setLinearVelocity(btVector3(0, 0, 0));
      body_->setAngularVelocity(btVector3(0, 0, 0));
      body_->forceActivationState(DISABLE_DEACTIVATION);
    } else {
      // Plain setActivationState does not leave DISABLE_DEACTIVATION, so a body that stops being
      // kinematic needs the forced call to be able to sleep again.
      body_->forceActivationState(ACTIVE_TAG);
      // Starts the rest timer anew, so the body does not fall asleep on time gathered earlier.
      body_->setDeactivationTime(0.0f);
    }
    for (SimShape* shape : shapes_) {
      if (shape->sensor_ != nullptr && shape->sensor_->getBroadphaseHandle() != nullptr)
        world->refreshBroadphaseProxy(shape->sensor_);
    }
  } else if ((changed & kSimBodyKinematic) != 0) {
    ApplyMassToBody();
  }
  // Gravity: Bullet gives a body the world's gravity unless told not to.
  if ((flags & kSimBodyDisableGravity) != 0) {
    body_->setFlags(body_->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    body_->setGravity(btVector3(0, 0, 0));
  } else {
    body_->setFlags(body_->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
    body_->setGravity(ToBullet(scene_->gravity_));
  }
  // A frozen axis gets factor 0, so Bullet's forces and impulses have no effect along it: freezing
  // x alone gives (0, 1, 1).
  const btVector3 linear((flags & kSimBodyFrozenPositionX) ? 0.0f : 1.0f, (flags & kSimBodyFrozenPositionY) ? 0.0f : 1.0f,
                         (flags & kSimBodyFrozenPositionZ) ? 0.0f : 1.0f);
  const btVector3 angular((flags & kSimBodyFrozenRotationX) ? 0.0f : 1.0f, (flags & kSimBodyFrozenRotationY) ? 0.0f : 1.0f,
                          (flags & kSimBodyFrozenRotationZ) ? 0.0f : 1.0f);
  body_->setLinearFactor(linear);
  body_->setAngularFactor(angular);
}

// ---------------------------------------------------------------------------
// Mass

void SimActor::ApplyMassToBody() {
  // mass_ and inertia_ keep the real values while a kinematic body runs with mass 0 in Bullet, so
  // clearing the flag brings them back.
  if (body_ == nullptr) return;
  if ((bodyFlags_ & kSimBodyKinematic) != 0) {
    body_->setMassProps(0.0f, btVector3(0, 0, 0));
    // A kinematic body is not static: it moves and is stepped.
    body_->setCollisionFlags((body_->getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT) |
                             btCollisionObject::CF_KINEMATIC_OBJECT);
  } else {
    body_->setCollisionFlags(body_->getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT);
    body_->setMassProps(mass_, ToBullet(inertia_));
  }
  // The inverse inertia in world axes depends on both the moments and the current rotation, so it
  // is stale after new mass values.
  body_->updateInertiaTensor();
}

// The inertia stays as it was; a heavier body does not become harder to turn until its moments are
// set or computed too.
void SimActor::SetMass(float mass) {
  if (body_ == nullptr) return;
  if (!PositiveFinite(mass)) {
    scene_->GetEngine().ReportError(kSimErrorInvalidParameter, "mass refused: not above 0", __FILE__, __LINE__);
    return;
  }
  mass_ = mass;
  ApplyMassToBody();
}

// A moment of 0 is accepted. Bullet takes it as an infinite one, so torques do not turn the body
// about that axis.
void SimActor::SetMassSpaceInertiaTensor(const Vector3& inertia) {
  if (body_ == nullptr) return;
  if (!IsFinite(inertia) || inertia.x < 0.0f || inertia.y < 0.0f || inertia.z < 0.0f) {
    scene_->GetEngine().ReportError(kSimErrorInvalidParameter, "inertia refused", __FILE__, __LINE__);
    return;
  }
  inertia_ = inertia;
  ApplyMassToBody();
}

void SimActor::SetMassLocalPose(const SimPose& pose) {
  if (body_ == nullptr) return;
  if (!IsUsablePose(pose)) {
    scene_->GetEngine().ReportError(kSimErrorInvalidParameter, "mass frame refused: not finite", __FILE__, __LINE__);
    return;
  }
  // The actor stays where it is; its body moves to the new mass frame.
  const SimPose actorPose = GetGlobalPose();
  massLocalPose_.position = pose.position;
  massLocalPose_.rotation = NormalizedRotation(pose.rotation);
  massPoseIsIdentity_ = IsIdentityPose(massLocalPose_);
  btTransform placement = ToBullet(actorPose);
  if (!massPoseIsIdentity_) placement = placement * ToBullet(massLocalPose_);
  body_->setCenterOfMassTransform(placement);
  body_->setInterpolationWorldTransform(placement);
  // The solid shapes are stored relative to the mass frame and would shift with it if they were
  // not placed again.
  RebuildCollisionShape();
}

Vector3 SimActor::GetMassGlobalPosition() const {
  if (body_ == nullptr) return GetGlobalPosition();
  return FromBullet(body_->getCenterOfMassPosition());
}

// Computes mass, centre of mass and principal inertia from the solid shapes. False means no shape
// gave a usable mass, and nothing has been changed. With totalMass above 0 the shapes only decide
// how that mass is spread.
bool SimActor::UpdateMassFromShapes(float density, float totalMass) {
  if (body_ == nullptr) return false;
  struct Piece {
    const SimShape* shape;
    float volume;
    btVector3 unitInertia;
    float mass;
  };
  std::vector<Piece> pieces;
  float weightSum = 0.0f;
  for (const SimShape* shape : shapes_) {
    if (shape->IsTrigger()) continue;
    Piece piece{shape, 0.0f, btVector3(0, 0, 0), 0.0f};
    piece.volume = VolumeAndUnitInertia(*shape, piece.unitInertia);
    if (piece.volume <= 0.0f) continue;
    // The argument scales the shape's own density (1 when it has none).
    const float shapeDensity = (shape->density_ > 0.0f ? shape->density_ : 1.0f) * (density > 0.0f ? density : 1.0f);
    // A mass set on the shape itself wins over its density.
    piece.mass = shape->mass_ > 0.0f ? shape->mass_ : piece.volume * shapeDensity;
    // When a total is given only the ratios count, so the bare volume can serve as the weight.
    if (!(piece.mass > 0.0f) && totalMass > 0.0f) piece.mass = piece.volume;
    if (!(piece.mass > 0.0f) || !IsFinite(piece.mass)) continue;
    weightSum += piece.mass;
    pieces.push_back(piece);
  }
  if (pieces.empty() || !(weightSum > 0.0f) || !IsFinite(weightSum)) return false;
  if (totalMass > 0.0f) {
    // Raw masses of 1 and 3 with a total of 8 become 2 and 6.
    for (Piece& piece : pieces) piece.mass *= totalMass / weightSum;
    weightSum = totalMass;
  }
  btVector3 centre(0, 0, 0);
  // The average weighted by mass: 2 at x = 0 and 6 at x = 4 give 24 / 8 = 3.
  for (const Piece& piece : pieces) centre += MassCentreOf(*piece.shape) * piece.mass;
  centre /= weightSum;
  btMatrix3x3 tensor(0, 0, 0, 0, 0, 0, 0, 0, 0);
  for (const Piece& piece : pieces) {
    const btMatrix3x3 rotation(ToBullet(piece.shape->localPose_.rotation));
    const btVector3 moments = piece.unitInertia * piece.mass;
    // Turns the moments from the shape's own axes into the actor's, so that tensors of differently
    // rotated shapes can be added.
    btMatrix3x3 own = rotation.scaled(moments) * rotation.transpose();
    const btVector3 d = MassCentreOf(*piece.shape) - centre;
    const float d2 = d.length2();
    // The parallel axis rule moves each tensor to the common centre. A mass of 2 at 3 along x from
    // it adds 0 to the x moment and 18 to both y and z.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) own[r][c] += piece.mass * ((r == c ? d2 : 0.0f) - d[r] * d[c]);
    for (int r = 0; r < 3; ++r) tensor[r] += own[r];
  }
  btMatrix3x3 axes;
  axes.setIdentity();
  btMatrix3x3 diagonal = tensor;
  // Bullet stores three moments without cross terms, so the tensor is brought to diagonal form,
  // and the axes found become the rotation of the mass frame.
  diagonal.diagonalize(axes, 1e-7f, 32);
  btQuaternion frame;
  axes.getRotation(frame);
  // Read while massLocalPose_ still holds the old frame; afterwards the body is put where the new
  // frame needs it, and the actor does not move.
  const SimPose actorPose = GetGlobalPose();
  mass_ = weightSum;
  // Rounding can leave a moment slightly below 0, which is raised to 0.
  inertia_ = Vector3(std::max(0.0f, diagonal[0][0]), std::max(0.0f, diagonal[1][1]), std::max(0.0f, diagonal[2][2]));
  massLocalPose_.position = FromBullet(centre);
  massLocalPose_.rotation = NormalizedRotation(FromBullet(frame));
  massPoseIsIdentity_ = IsIdentityPose(massLocalPose_);
  btTransform placement = ToBullet(actorPose);
  if (!massPoseIsIdentity_) placement = placement * ToBullet(massLocalPose_);
  body_->setCenterOfMassTransform(placement);
  body_->setInterpolationWorldTransform(placement);
  ApplyMassToBody();
  // The shapes have to be placed again relative to the new mass frame.
  RebuildCollisionShape();
  return true;
}

// ---------------------------------------------------------------------------
// Damping, velocities, forces

void SimActor::SetLinearDamping(float damping) {
  // A negative or non-finite value is ignored without a report. The damping is stored on the actor
  // and is not handed to the Bullet body here.
  if (IsFinite(damping) && damping >= 0.0f) linearDamping_ = damping;
}

void SimActor::SetAngularDamping(float damping) {
  if (IsFinite(damping) && damping >= 0.0f) angularDamping_ = damping;
}

// Kinematic bodies, static actors and non-finite values are ignored without a report.
void SimActor::SetLinearVelocity(const Vector3& velocity) {
  if (body_ == nullptr || (bodyFlags_ & kSimBodyKinematic) != 0 || !IsFinite(velocity)) return;
  // The factor is 0 on frozen axes, so with y frozen a velocity of (3, 4, 0) becomes (3, 0, 0).
  body_->setLinearVelocity(ToBullet(velocity) * body_->getLinearFactor());
  body_->activate(true);
}

Vector3 SimActor::GetLinearVelocity() const {
  return body_ != nullptr ? FromBullet(body_->getLinearVelocity()) : Vector3::Zero();
}

void SimActor::SetAngularVelocity(const Vector3& velocity) {
  if (body_ == nullptr || (bodyFlags_ & kSimBodyKinematic) != 0 || !IsFinite(velocity)) return;
  body_->setAngularVelocity(ToBullet(velocity) * body_->getAngularFactor());
  body_->activate(true);
}

Vector3 SimActor::GetAngularVelocity() const {
  return body_ != nullptr ? FromBullet(body_->getAngularVelocity()) : Vector3::Zero();
}

Vector3 SimActor::GetPointVelocity(const Vector3& worldPoint) const {
  if (body_ == nullptr) return Vector3::Zero();
  // Despite its name, the Bullet call takes an offset from the centre of mass in world axes, and
  // adds the angular velocity crossed with it to the linear one.
  return FromBullet(body_->getVelocityInLocalPoint(ToBullet(worldPoint) - body_->getCenterOfMassPosition()));
}

Vector3 SimActor::GetLocalPointVelocity(const Vector3& localPoint) const {
  if (body_ == nullptr) return Vector3::Zero();
  // localPoint is in the actor's frame, not the mass frame, so it goes through the actor's pose
  // first.
  const btVector3 world = ToBullet(GetGlobalPose()) * ToBullet(localPoint);
  return FromBullet(body_->getVelocityInLocalPoint(world - body_->getCenterOfMassPosition()));
}

namespace {

bool AcceptsForces(btRigidBody* body, uint32_t bodyFlags, const Vector3& value) {
  return body != nullptr && (bodyFlags & kSimBodyKinematic) == 0 && IsFinite(value);
}

}  // namespace

// Forces gather until the step, while impulses change the velocity at once. The acceleration and
// velocity modes multiply by mass_ to cancel Bullet's division: a change of 3 on a mass of 2 is an
// impulse of 6 and gives 3 m/s. An unknown mode returns without waking the body.
void SimActor::AddForce(const Vector3& force, int32_t mode) {
  if (!AcceptsForces(body_, bodyFlags_, force)) return;
  const btVector3 f = ToBullet(force);
  switch (mode) {
    case kSimForce: body_->applyCentralForce(f); break;
    case kSimAcceleration: body_->applyCentralForce(f * mass_); break;
    case kSimImpulse:
    case kSimSmoothImpulse: body_->applyCentralImpulse(f); break;
    case kSimVelocityChange:
    case kSimSmoothVelocityChange: body_->applyCentralImpulse(f * mass_); break;
    default: return;
  }
  body_->activate(true);
}

void SimActor::AddLocalForce(const Vector3& force, int32_t mode) {
  if (!IsFinite(force)) return;
  // Only the actor's rotation is applied; the force still acts at the centre of mass and causes no
  // turning.
  AddForce(FromBullet(btMatrix3x3(ToBullet(GetGlobalOrientation())) * ToBullet(force)), mode);
}

void SimActor::AddForceAtPosition(const Vector3& force, const Vector3& worldPoint, int32_t mode) {
  if (!AcceptsForces(body_, bodyFlags_, force) || !IsFinite(worldPoint)) return;
  const btVector3 f = ToBullet(force);
  // The lever arm starts at the centre of mass, not at the actor's origin, and a force whose line
  // misses that centre also turns the body.
  const btVector3 arm = ToBullet(worldPoint) - body_->getCenterOfMassPosition();
  switch (mode) {
    case kSimForce: body_->applyForce(f, arm); break;
    case kSimAcceleration: body_->applyForce(f * mass_, arm); break;
    case kSimImpulse:
    case kSimSmoothImpulse: body_->applyImpulse(f, arm); break;
    case kSimVelocityChange:
    case kSimSmoothVelocityChange: body_->applyImpulse(f * mass_, arm); break;
    default: return;
  }
  body_->activate(true);
}

void SimActor::AddTorque(const Vector3& torque, int32_t mode) {
  if (!AcceptsForces(body_, bodyFlags_, torque)) return;
  btVector3 t = ToBullet(torque);
  // Velocity changes and accelerations go through the world inertia.
  if (mode == kSimVelocityChange || mode == kSimSmoothVelocityChange || mode == kSimAcceleration) {
    // The body's axes in Bullet are those of the mass frame, the one in which inertia_ is
    // diagonal. The vector is taken there, scaled per axis and turned back: a change of 4 about an
    // axis with moment 0.5 becomes an impulse of 2.
    const btMatrix3x3& basis = body_->getWorldTransform().getBasis();
    const btVector3 local = basis.transpose() * t;
    t = basis * (local * ToBullet(inertia_));
  }
  switch (mode) {
    case kSimForce:
    case kSimAcceleration: body_->applyTorque(t); break;
    case kSimImpulse:
    case kSimSmoothImpulse:
    case kSimVelocityChange:
    case kSimSmoothVelocityChange: body_->applyTorqueImpulse(t); break;
    default: return;
  }
  body_->activate(true);
}

void SimActor::AddLocalTorque(const Vector3& torque, int32_t mode) {
  if (!IsFinite(torque)) return;
  AddTorque(FromBullet(btMatrix3x3(ToBullet(GetGlobalOrientation())) * ToBullet(torque)), mode);
}

// ---------------------------------------------------------------------------
// Sleep, solver, continuous collision

void SimActor::ApplySleepThresholds() {
  if (body_ == nullptr) return;
  // The getters replace a negative stored value by the engine's default, so Bullet gets the
  // resolved speeds.
  body_->setSleepingThresholds(GetSleepLinearVelocity(), GetSleepAngularVelocity());
}

// A negative speed is accepted and puts the body back on the engine's default.
void SimActor::SetSleepLinearVelocity(float speed) {
  if (!IsFinite(speed)) return;
  sleepLinearVelocity_ = speed;
  ApplySleepThresholds();
}

float SimActor::GetSleepLinearVelocity() const {
  return sleepLinearVelocity_ >= 0.0f
             ? sleepLinearVelocity_
             : std::sqrt(scene_->GetEngine().GetParameter(kSimParamSleepLinearVelocitySquared));
}

void SimActor::SetSleepAngularVelocity(float speed) {
  if (!IsFinite(speed)) return;
  sleepAngularVelocity_ = speed;
  ApplySleepThresholds();
}

float SimActor::GetSleepAngularVelocity() const {
  return sleepAngularVelocity_ >= 0.0f
             ? sleepAngularVelocity_
             : std::sqrt(scene_->GetEngine().GetParameter(kSimParamSleepAngularVelocitySquared));
}

void SimActor::SetMaxAngularVelocity(float speed) {
  if (IsFinite(speed)) maxAngularVelocity_ = speed;
}

// A negative stored value means the engine's default, which unlike the sleep speeds is not
// squared.
float SimActor::GetMaxAngularVelocity() const {
  return maxAngularVelocity_ >= 0.0f ? maxAngularVelocity_
                                     : scene_->GetEngine().GetParameter(kSimParamMaxAngularVelocity);
}

void SimActor::WakeUp() {
  if (body_ != nullptr) body_->activate(true);
}

// The velocities are cleared so the body does not resume its old motion when woken. The sensors
// are synced to fall asleep with it.
void SimActor::PutToSleep() {
  if (body_ == nullptr || (bodyFlags_ & kSimBodyKinematic) != 0) return;
  body_->setLinearVelocity(btVector3(0, 0, 0));
  body_->setAngularVelocity(btVector3(0, 0, 0));
  body_->setActivationState(ISLAND_SLEEPING);
  SyncSensors();
}

// A static actor is never reported as sleeping, and neither is a kinematic body, whose state
// counts as active.
bool SimActor::IsSleeping() const { return body_ != nullptr && !body_->isActive(); }

void SimActor::SetSolverIterationCount(int32_t count) {
  count = std::clamp(count, 1, 255);
  if (count == solverIterations_) return;
  // The scene counts its dynamic bodies by iteration count. A body with no place in its list is
  // not in those counts and must not change them.
  if (dynamicIndex_ >= 0) {
    --scene_->solverIterationCounts_[solverIterations_];
    ++scene_->solverIterationCounts_[count];
  }
  solverIterations_ = count;
  // Called after the new count is stored, so that the scene works from up-to-date numbers.
  if (dynamicIndex_ >= 0) scene_->UpdateSolverIterations();
}

void SimActor::SetContinuousMotionThreshold(float speed) {
  if (!IsFinite(speed) || speed < 0.0f) return;
  continuousMotionThreshold_ = speed;
  ApplyContinuousCollision();
}

void SimActor::ApplyContinuousCollision() {
  if (body_ == nullptr) return;
  // Needs both a threshold above 0 on the body and the engine-wide switch.
  const bool enabled = continuousMotionThreshold_ > 0.0f &&
                       scene_->GetEngine().GetParameter(kSimParamContinuousCollision) != 0.0f;
  if (!enabled) {
    // A threshold of 0 turns Bullet's continuous test off for this body.
    body_->setCcdMotionThreshold(0.0f);
    return;
  }
  // The swept sphere: the smallest of the solid shapes' sizes.
  float radius = 0.0f;
  for (const SimShape* shape : solidShapes_) {
    // Right for spheres and capsules as it stands; the other kinds replace it below.
    float size = shape->radius_;
    if (shape->kind_ == SimShapeKind::kBox)
      size = std::min({shape->halfExtents_.x, shape->halfExtents_.y, shape->halfExtents_.z});
    if (shape->kind_ == SimShapeKind::kConvexMesh || shape->kind_ == SimShapeKind::kTriangleMesh ||
        shape->kind_ == SimShapeKind::kHeightfield) {
      btVector3 low;
      btVector3 high;
      btTransform identity;
      identity.setIdentity();
      shape->geometry_->getAabb(identity, low, high);
      const btVector3 half = (high - low) * 0.5f;
      // A flat mesh has a half size of 0 along one axis; the floor of 0.001 keeps the swept sphere
      // from vanishing.
      size = std::max(0.001f, std::min({half.x(), half.y(), half.z()}));
    }
    // 0 stands for no size yet. A box with half extents (0.5, 0.1, 2) next to a sphere of radius
    // 0.3 leaves 0.1.
    radius = radius == 0.0f ? size : std::min(radius, size);
  }
  body_->setCcdMotionThreshold(continuousMotionThreshold_);
  body_->setCcdSweptSphereRadius(radius);
}

// Fills a description from which an equal body can be made. The sleep and spin limits are written
// as stored, so a negative one stays tied to the engine's default. The actor's pose is not part of
// it, and for a static actor desc is left untouched.
bool SimActor::SaveBodyToDesc(SimBodyDesc& desc) const {
  if (body_ == nullptr) return false;
  desc.massLocalPose = massLocalPose_;
  desc.massSpaceInertia = inertia_;
  desc.mass = mass_;
  desc.linearVelocity = GetLinearVelocity();
  desc.angularVelocity = GetAngularVelocity();
  desc.linearDamping = linearDamping_;
  desc.angularDamping = angularDamping_;
  desc.sleepLinearVelocity = sleepLinearVelocity_;
  desc.sleepAngularVelocity = sleepAngularVelocity_;
  desc.maxAngularVelocity = maxAngularVelocity_;
  desc.flags = bodyFlags_;
  desc.solverIterationCount = solverIterations_;
  desc.continuousMotionThreshold = continuousMotionThreshold_;
  desc.sleeping = IsSleeping();
  return true;
}

}  // namespace orrery
