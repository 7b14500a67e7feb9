#include <algorithm>

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

#include "physics/sdk/SimBullet.h"

namespace orrery {

namespace {

bool PositiveSize(float value) { return IsFinite(value) && value > 0.0f; }

}  // namespace

SimShape::SimShape(SimActor* actor, const SimShapeDesc& desc)
    : userData(desc.userData),
      actor_(actor),
      kind_(desc.kind),
      localPose_(desc.localPose),
      flags_(desc.flags),
      group_(desc.group),
      material_(desc.materialIndex),
      density_(desc.density),
      mass_(desc.mass),
      halfExtents_(desc.halfExtents),
      radius_(desc.radius),
      height_(desc.height),
      planeNormal_(desc.planeNormal),
      planeDistance_(desc.planeDistance),
      meshFlags_(desc.meshFlags) {
  localPose_.rotation = NormalizedRotation(localPose_.rotation);
  if (kind_ == SimShapeKind::kConvexMesh) convexMesh_ = desc.convexMesh;
  if (kind_ == SimShapeKind::kTriangleMesh) triangleMesh_ = desc.triangleMesh;
  if (kind_ == SimShapeKind::kHeightfield) {
    heightfield_ = desc.heightfield;
    heightScale_ = desc.heightScale;
    rowScale_ = desc.rowScale;
    columnScale_ = desc.columnScale;
    materialIndexHighBits_ = desc.materialIndexHighBits;
    holeMaterial_ = desc.holeMaterial;
  }
  if (convexMesh_ != nullptr) ++convexMesh_->shapeCount_;
  if (triangleMesh_ != nullptr) ++triangleMesh_->shapeCount_;
  if (heightfield_ != nullptr) {
    ++heightfield_->shapeCount_;
    heightfield_->shapes_.push_back(this);
  }
}

SimShape::~SimShape() {
  delete sensor_;
  delete geometry_;
  delete innerGeometry_;
  if (convexMesh_ != nullptr) --convexMesh_->shapeCount_;
  if (triangleMesh_ != nullptr) --triangleMesh_->shapeCount_;
  if (heightfield_ != nullptr) {
    --heightfield_->shapeCount_;
    auto& shapes = heightfield_->shapes_;
    shapes.erase(std::remove(shapes.begin(), shapes.end(), this), shapes.end());
  }
}

uint16_t SimShape::ContactMaterial(uint32_t row, uint32_t column, bool second) const {
  if (material_ != 0 || heightfield_ == nullptr) return material_;
  const uint32_t word = heightfield_->GetSampleWord(row, column);
  const auto low = static_cast<uint16_t>((second ? word >> 24 : word >> 16) & kSimHeightfieldSampleMaterialBits);
  return static_cast<uint16_t>(materialIndexHighBits_ | low);
}

// The descriptor's checks live with the actor (CreateShape); this builds
// the Bullet geometry for the current sizes.
bool SimShape::BuildGeometry() {
  btCollisionShape* geometry = nullptr;
  switch (kind_) {
    case SimShapeKind::kBox:
      geometry = new btBoxShape(ToBullet(halfExtents_));
      break;
    case SimShapeKind::kSphere:
      geometry = new btSphereShape(radius_);
      break;
    case SimShapeKind::kCapsule:
      geometry = new btCapsuleShape(radius_, height_);
      break;
    case SimShapeKind::kPlane: {
      const float length = Magnitude(planeNormal_);
      geometry = new btStaticPlaneShape(ToBullet(planeNormal_ / length), planeDistance_);
      break;
    }
    case SimShapeKind::kConvexMesh: {
      const std::vector<Vector3>& points = convexMesh_->points_;
      auto* hull = new btConvexHullShape();
      for (const Vector3& point : points) hull->addPoint(ToBullet(point), false);
      hull->recalcLocalAabb();
      // Bullet grows a hull by its margin; a small one keeps the hull close
      // to the mesh while its contacts stay robust.
      hull->setMargin(kSimConvexMeshMargin);
      geometry = hull;
      break;
    }
    case SimShapeKind::kTriangleMesh: {
      // Every shape of the mesh shares its Bullet mesh and tree.
      auto* mesh = new btBvhTriangleMeshShape(triangleMesh_->array_, true, false);
      mesh->setOptimizedBvh(triangleMesh_->tree_);
      geometry = mesh;
      break;
    }
    case SimShapeKind::kHeightfield: {
      // Bullet reads the heightfield's 16-bit heights in place, row after
      // row, with the column along its own x, the row along its y and the
      // height along its z (up axis 2), centred on the grid and on the
      // height range; a turn (x <- row, y <- height, z <- column) and an
      // offset put sample (r, c) at (r x rowScale, h x heightScale,
      // c x columnScale). Flipped quad edges split each cell along the
      // diagonal from (r, c) to (r + 1, c + 1), as the terrain's own
      // interpolation and drawing do; the flipped winding makes the
      // triangles face up after the turn.
      const SimHeightfield& field = *heightfield_;
      const float low = static_cast<float>(field.GetMinHeight()) * heightScale_;
      const float high = static_cast<float>(field.GetMaxHeight()) * heightScale_;
      auto* terrain = new btHeightfieldTerrainShape(static_cast<int>(field.GetColumns()),
                                                    static_cast<int>(field.GetRows()), field.heights_.data(),
                                                    heightScale_, low, high, 2, true);
      terrain->setFlipTriangleWinding(true);
      terrain->setLocalScaling(btVector3(columnScale_, rowScale_, 1.0f));
      terrain->setUserPointer(this);
      btTransform place;
      place.setBasis(btMatrix3x3(0, 1, 0, 0, 0, 1, 1, 0, 0));
      place.setOrigin(btVector3(0.5f * static_cast<float>(field.GetRows() - 1) * rowScale_, 0.5f * (low + high),
                                0.5f * static_cast<float>(field.GetColumns() - 1) * columnScale_));
      innerPlacement_ = FromBullet(place);
      auto* holder = new btCompoundShape(false, 1);
      holder->addChildShape(place, terrain);
      geometry = holder;
      btCollisionShape* oldInner = innerGeometry_;
      innerGeometry_ = terrain;
      geometry->setUserPointer(this);
      btCollisionShape* old = geometry_;
      geometry_ = geometry;
      if (old != nullptr) {
        actor_->RebuildCollisionShape();
        delete old;
      }
      delete oldInner;
      return true;
    }
  }
  if (geometry == nullptr) return false;
  geometry->setUserPointer(this);
  btCollisionShape* old = geometry_;
  geometry_ = geometry;
  if (old != nullptr) {
    // The actor's object (or this shape's trigger object) takes the new
    // geometry and drops the pairs that knew the old one before it goes.
    actor_->RebuildCollisionShape();
    delete old;
  }
  return true;
}

void SimShape::SetLocalPose(const SimPose& pose) {
  if (!IsUsablePose(pose)) {
    actor_->scene_->GetEngine().ReportError(kSimErrorInvalidParameter, "shape pose refused: not finite", __FILE__,
                                            __LINE__);
    return;
  }
  localPose_.position = pose.position;
  localPose_.rotation = NormalizedRotation(pose.rotation);
  actor_->RebuildCollisionShape();
}

SimPose SimShape::GetGlobalPose() const {
  return FromBullet(ToBullet(actor_->GetGlobalPose()) * ToBullet(localPose_));
}

void SimShape::SetFlag(uint32_t flag, bool on) {
  const uint32_t flags = on ? (flags_ | flag) : (flags_ & ~flag);
  if (flags == flags_) return;
  const bool wasTrigger = IsTrigger();
  const bool collisionChanged = ((flags ^ flags_) & kSimShapeDisableCollision) != 0;
  flags_ = flags;
  if (wasTrigger != IsTrigger()) {
    actor_->scene_->ForgetShape(this);
    actor_->RebuildCollisionShape();
  } else if (collisionChanged) {
    actor_->UpdateBroadphase();
    btCollisionObject* object = sensor_ != nullptr ? sensor_ : actor_->object_;
    if (object->getBroadphaseHandle() != nullptr) actor_->scene_->world_->refreshBroadphaseProxy(object);
  }
}

void SimShape::SetGroup(uint16_t group) {
  if (group >= kSimGroupCount) {
    actor_->scene_->GetEngine().ReportError(kSimErrorInvalidParameter, "shape group outside 0..31", __FILE__,
                                            __LINE__);
    return;
  }
  if (group == group_) return;
  group_ = group;
  SimScene& scene = *actor_->scene_;
  if (sensor_ != nullptr) {
    if (btBroadphaseProxy* proxy = sensor_->getBroadphaseHandle()) {
      proxy->m_collisionFilterGroup = static_cast<int>(1u << group_);
      proxy->m_collisionFilterMask = static_cast<int>(scene.groupCollisionRows_[group_]);
      scene.world_->refreshBroadphaseProxy(sensor_);
    }
    return;
  }
  actor_->UpdateBroadphase();
  if (actor_->object_->getBroadphaseHandle() != nullptr) scene.world_->refreshBroadphaseProxy(actor_->object_);
}

void SimShape::SetMaterial(uint16_t index) {
  if (index == material_) return;
  material_ = index;
  actor_->ApplyMaterials();
}

void SimShape::GetWorldBounds(Vector3& minimum, Vector3& maximum) const {
  btVector3 low;
  btVector3 high;
  const btTransform transform = sensor_ != nullptr ? sensor_->getWorldTransform() : ToBullet(GetGlobalPose());
  geometry_->getAabb(transform, low, high);
  minimum = FromBullet(low);
  maximum = FromBullet(high);
}

void SimShape::SetHalfExtents(const Vector3& halfExtents) {
  if (kind_ != SimShapeKind::kBox) return;
  if (!PositiveSize(halfExtents.x) || !PositiveSize(halfExtents.y) || !PositiveSize(halfExtents.z)) {
    actor_->scene_->GetEngine().ReportError(kSimErrorInvalidParameter, "box size refused", __FILE__, __LINE__);
    return;
  }
  halfExtents_ = halfExtents;
  BuildGeometry();
}

void SimShape::SetRadius(float radius) {
  if (kind_ != SimShapeKind::kSphere && kind_ != SimShapeKind::kCapsule) return;
  if (!PositiveSize(radius)) {
    actor_->scene_->GetEngine().ReportError(kSimErrorInvalidParameter, "radius refused", __FILE__, __LINE__);
    return;
  }
  radius_ = radius;
  BuildGeometry();
}

void SimShape::SetHeight(float height) {
  if (kind_ != SimShapeKind::kCapsule) return;
  if (!IsFinite(height) || height < 0.0f) {
    actor_->scene_->GetEngine().ReportError(kSimErrorInvalidParameter, "capsule height refused", __FILE__, __LINE__);
    return;
  }
  height_ = height;
  BuildGeometry();
}

uint32_t SimInternals::HeightfieldFace(const SimShape& shape, const btVector3& point, const btTransform* frame,
                                       bool frameIsBullets) {
  if (frame == nullptr) {
    // The shape's pose, made only when the caller has no frame.
    const btTransform pose = ToBullet(shape.GetGlobalPose());
    return HeightfieldFace(shape, point, &pose, false);
  }
  const SimHeightfield* field = shape.heightfield_;
  if (field == nullptr) return 0;
  const uint32_t rows = field->GetRows();
  const uint32_t columns = field->GetColumns();
  if (rows < 2 || columns < 2) return 0;
  // Only two of the point's local coordinates are needed (each as
  // btTransform::invXform computes it).
  const btVector3 offset = point - frame->getOrigin();
  const btMatrix3x3& basis = frame->getBasis();
  float row = 0.0f;
  float column = 0.0f;
  if (frameIsBullets) {
    // The object is Bullet's heightfield itself, centred on the grid: its
    // x runs along the columns, its y along the rows.
    row = basis.tdoty(offset) / shape.rowScale_ + 0.5f * static_cast<float>(rows - 1);
    column = basis.tdotx(offset) / shape.columnScale_ + 0.5f * static_cast<float>(columns - 1);
  } else {
    row = basis.tdotx(offset) / shape.rowScale_;
    column = basis.tdotz(offset) / shape.columnScale_;
  }
  // The cell's index: the coordinate's floor (truncation, as it is above
  // 0), the last cell at and past the grid's far edge, the first below 0
  // and for NaN.
  const auto cell = [](float at, uint32_t cells) {
    if (!(at > 0.0f)) return 0u;
    const float last = static_cast<float>(cells - 1);
    return at >= last ? cells - 1 : static_cast<uint32_t>(at);
  };
  const uint32_t r = cell(row, rows - 1);
  const uint32_t c = cell(column, columns - 1);
  const bool second = column - static_cast<float>(c) > row - static_cast<float>(r);
  return 2u * (r * (columns - 1) + c) + (second ? 1u : 0u);
}

}  // namespace orrery
