/*
 * Runs a cloth as a Bullet soft body that is stepped from here, one call per internal step of the
 * scene. Creation checks the mesh, spreads its mass over the vertices and builds links and faces;
 * a scene hook then drives the step, which moves attached vertices, solves, applies limits and
 * collisions, and tears last. The vertex arrays (rest positions, masses, pins, attachments)
 * outlive the soft body, because tearing grows them by one entry per split and then rebuilds the
 * body from them. A vertex is held by inverse mass 0, so each change of it must be followed by new
 * link constants.
 */
#include "physics/sdk/SimCloth.h"

#include <BulletSoftBody/btSoftBody.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "physics/sdk/SimBullet.h"

namespace orrery {

namespace {

// Stretching stiffness 0 would let the links go slack for good; the
// smallest value a clamp gives.
constexpr float kMinStretchingStiffness = 0.001f;

// Puts the smaller index in the high half, so both directions of an edge share one key: (5, 2) and
// (2, 5) both give 0x00020005. The indices must fit in 16 bits, which the vertex limit checked in
// Create ensures.
uint32_t EdgeKey(uint32_t a, uint32_t b) { return a < b ? (a << 16) | b : (b << 16) | a; }

}  // namespace

// Steps its cloth at the start of every internal step of the scene.
class SimClothStepper final : public SimStepHook {
 public:
  explicit SimClothStepper(SimCloth* cloth) : cloth_(cloth) {}
  void BeforeStep(float timeStep) override { cloth_->Step(timeStep); }

 private:
  // Not owned. The cloth owns this hook and takes it off the scene before deleting it, so the
  // pointer stays valid for as long as the hook can be called.
  SimCloth* cloth_;
};

// The soft body keeps a pointer to worldInfo, so the two live together, and the destructor deletes
// the soft body while worldInfo still exists. The two materials belong to the soft body: they die
// with it and are made anew by MakeBody.
struct SimCloth::Body {
  btSoftBodyWorldInfo worldInfo;
  btSoftBody* soft = nullptr;
  btSoftBody::Material* stretch = nullptr;
  btSoftBody::Material* bend = nullptr;
  // Set only by an explicit pin. An attached vertex has inverse mass 0 as well, so this is what
  // tells, when an attachment ends, whether the vertex may move again. It sits outside the soft
  // body in order to survive a rebuild.
  std::vector<uint8_t> pinned;
  ~Body() { delete soft; }
};

// The order of calls matters. The first group of setters runs before there is a soft body, the
// solver iteration count must be set before Build because MakeBody reads it, and the stiffness and
// damping setters need the finished body.
SimCloth* SimCloth::Create(SimScene* scene, const SimClothDesc& desc) {
  if (scene == nullptr) return nullptr;
  const SimEngine& engine = scene->GetEngine();
  const SimClothMeshDesc& mesh = desc.mesh;
  const char* refusal = nullptr;
  // Only the first refusal is reported, and the later checks lean on the earlier ones: the loops
  // below may index points and indices without a bounds test because the sizes were compared here
  // first.
  if (mesh.vertexCount == 0 || mesh.vertexCount > kSimClothMaxVertices) {
    refusal = "cloth refused: its vertex count is 0 or above 65536";
  } else if (mesh.points.size() < mesh.vertexCount) {
    refusal = "cloth refused: fewer points than its vertex count";
  } else if (mesh.triangleCount == 0 || mesh.indices.size() / 3 < mesh.triangleCount) {
    refusal = "cloth refused: no triangles, or fewer indices than three per triangle";
  } else if (!IsFinite(desc.density) || desc.density <= 0.0f) {
    refusal = "cloth refused: its density must be above 0";
  } else if (!IsFinite(desc.thickness) || desc.thickness <= 0.0f) {
    refusal = "cloth refused: its thickness must be above 0";
  } else if (desc.solverIterations == 0 || desc.solverIterations > 100) {
    refusal = "cloth refused: its solver iteration count must be 1 to 100";
  } else {
    for (uint32_t i = 0; i < mesh.vertexCount && refusal == nullptr; ++i) {
      if (!IsFinite(mesh.points[i])) refusal = "cloth refused: a point is not finite";
    }
    // Widened before multiplying, since three times a large 32-bit triangle count could wrap
    // around. The size check above divides by 3 for the same effect: 7 indices count as 2 whole
    // triangles.
    const size_t indexCount = static_cast<size_t>(mesh.triangleCount) * 3;
    for (size_t i = 0; i < indexCount && refusal == nullptr; ++i) {
      if (mesh.indices[i] >= mesh.vertexCount) refusal = "cloth refused: an index is past its vertices";
    }
  }
  if (refusal != nullptr) {
    engine.ReportError(kSimErrorInvalidParameter, refusal, __FILE__, __LINE__);
    return nullptr;
  }
  auto* cloth = new SimCloth(scene, desc);
  // A capacity below the mesh's own vertex count is raised to it, and the upper bound keeps each
  // vertex a tear may add within a 16-bit index. A mesh of 100 vertices with capacity 0 gets 100
  // and so can never split.
  cloth->vertexCapacity_ =
      std::min(std::max(desc.vertexCapacity, mesh.vertexCount), kSimClothMaxVertices);
  cloth->solverIterations_ = desc.solverIterations;
  cloth->SetFriction(desc.friction);
  cloth->SetPressure(desc.pressure);
  cloth->SetCollisionResponse(desc.collisionResponse);
  cloth->SetTearFactor(desc.tearFactor);
  cloth->SetAttachmentTearFactor(desc.attachmentTearFactor);
  cloth->SetAttachmentResponse(desc.attachmentResponse);
  cloth->SetCollisionGroup(desc.collisionGroup);
  // A failed Build has not yet made a body or a hook, and the cloth is not yet in the scene's
  // list, so deleting it here undoes everything.
  if (!cloth->Build(mesh)) {
    engine.ReportError(kSimErrorInvalidParameter, "cloth refused: its triangles have no area", __FILE__, __LINE__);
    delete cloth;
    return nullptr;
  }
  cloth->SetStretchingStiffness(desc.stretchingStiffness);
  cloth->SetBendingStiffness(desc.bendingStiffness);
  cloth->SetDamping(desc.damping);
  cloth->ApplyMaterials();
  // Registered last, so that the scene cannot step a cloth that is only partly set up.
  cloth->stepper_ = new SimClothStepper(cloth);
  scene->AddStepHook(cloth->stepper_);
  scene->cloths_.push_back(cloth);
  return cloth;
}

void SimCloth::Release(SimCloth* cloth) { delete cloth; }

SimCloth::SimCloth(SimScene* scene, const SimClothDesc& desc)
    : userData(desc.userData), scene_(scene), thickness_(desc.thickness), density_(desc.density), flags_(desc.flags) {}

// The scene must still be alive, since the cloth removes both its hook and its list entry from it.
// Because the entry is erased here, a loop that deletes cloths while walking cloths_ would have
// its iterators invalidated.
SimCloth::~SimCloth() {
  if (stepper_ != nullptr) scene_->RemoveStepHook(stepper_);
  auto& list = scene_->cloths_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  delete stepper_;
  delete body_;
}

bool SimCloth::Build(const SimClothMeshDesc& mesh) {
  const uint32_t n = mesh.vertexCount;
  // Each vertex carries a third of the area of the triangles it belongs to.
  restPositions_.assign(mesh.points.begin(), mesh.points.begin() + n);
  freeMass_.assign(n, 0.0f);
  indices_.clear();
  indices_.reserve(static_cast<size_t>(mesh.triangleCount) * 3);
  float totalMass = 0.0f;
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    const uint16_t a = mesh.indices[t * 3], b = mesh.indices[t * 3 + 1], c = mesh.indices[t * 3 + 2];
    if (a == b || b == c || a == c) continue;  // no area, no links of its own
    const float area = 0.5f * Magnitude(Cross(restPositions_[b] - restPositions_[a], restPositions_[c] - restPositions_[a]));
    const float share = area * density_ / 3.0f;
    // Finite points can still overflow in the cross product when they lie very far apart, and an
    // infinite mass would spoil the total.
    if (!IsFinite(share)) return false;
    freeMass_[a] += share;
    freeMass_[b] += share;
    freeMass_[c] += share;
    totalMass += 3.0f * share;
    indices_.insert(indices_.end(), {a, b, c});
  }
  // Written as a negated comparison so that a total that is not a number is refused too. Triangles
  // with three different corners in a line are kept in the list, but a mesh made only of them ends
  // here with mass 0.
  if (indices_.empty() || !(totalMass > 0.0f)) return false;
  // A vertex of no area gets a small mass of its own instead of none (which
  // would pin it).
  const float lightest = totalMass / static_cast<float>(n) * 1e-3f;
  // The floor is a thousandth of the average vertex mass: with a total of 0.15 over 3 vertices it
  // is 0.00005. It also keeps the later divisions by freeMass_ away from zero.
  for (float& m : freeMass_) m = std::max(m, lightest);
  parents_.resize(n);
  // A vertex of the original mesh is its own parent; one added by SplitVertex names the vertex it
  // was split from.
  for (uint32_t i = 0; i < n; ++i) parents_[i] = static_cast<uint16_t>(i);
  attachments_.assign(n, Attachment{});
  body_ = new Body;
  // Pins and attachments must have their full size before MakeBody, which reads both to decide
  // which vertices get mass 0.
  body_->pinned.assign(n, 0);
  MakeBody(restPositions_, std::vector<Vector3>(n, Vector3::Zero()));
  pendingAcceleration_.assign(n, Vector3::Zero());
  return true;
}

// Replaces the whole soft body, for the first build and after tearing. The per-vertex arrays must
// already hold one entry for each position. References to the old nodes, links or materials dangle
// afterwards, and the new materials need a call of ApplyMaterials.
void SimCloth::MakeBody(const std::vector<Vector3>& positions, const std::vector<Vector3>& velocities) {
  const uint32_t n = static_cast<uint32_t>(positions.size());
  delete body_->soft;
  body_->worldInfo.m_gravity = btVector3(0, 0, 0);
  std::vector<btVector3> points(n);
  for (uint32_t i = 0; i < n; ++i) points[i] = ToBullet(positions[i]);
  std::vector<btScalar> masses(n);
  // Bullet turns mass 0 into inverse mass 0, which makes the node immovable for the solver.
  // freeMass_ keeps the real value, so the vertex can be let go later.
  for (uint32_t i = 0; i < n; ++i) masses[i] = body_->pinned[i] != 0 || attachments_[i].shape ? 0.0f : freeMass_[i];
  body_->soft = new btSoftBody(&body_->worldInfo, static_cast<int>(n), points.data(), masses.data());
  btSoftBody& soft = *body_->soft;
  for (uint32_t i = 0; i < n; ++i) soft.m_nodes[static_cast<int>(i)].m_v = ToBullet(velocities[i]);
  // Two materials, so that stretching and bending links can have different stiffnesses without
  // touching the links one by one.
  body_->stretch = soft.appendMaterial();
  body_->bend = soft.appendMaterial();
  soft.m_cfg.kDP = 0.0f;
  soft.m_cfg.kLF = 0.0f;
  soft.m_cfg.kDG = 0.0f;
  soft.m_cfg.piterations = static_cast<int>(solverIterations_);

  // Stretching links along the edges; bending links across each edge that
  // two triangles share, between their far corners. Rest lengths come from
  // the rest positions (the mesh as given; a vertex split off by tearing
  // keeps its parent's), never from the current shape.
  std::unordered_map<uint32_t, uint16_t> edges;  // edge -> the far corner of its first triangle
  edges.reserve(indices_.size());
  std::vector<std::pair<uint16_t, uint16_t>> bending;
  // Bullet measures a new link between the current node positions, which after a tear may already
  // be stretched. The rest length and its square, which the solver compares against, are therefore
  // overwritten from the rest positions. The bending mark keeps the tearing code from looking at
  // these links.
  auto append = [&](uint16_t a, uint16_t b, btSoftBody::Material* material) {
    soft.appendLink(a, b, material);
    btSoftBody::Link& link = soft.m_links[soft.m_links.size() - 1];
    link.m_rl = Magnitude(restPositions_[a] - restPositions_[b]);
    link.m_c1 = link.m_rl * link.m_rl;
    link.m_bbending = material == body_->bend ? 1 : 0;
  };
  // The first triangle at an edge makes the stretching link, the next one a bending pair.
  // Triangles (0, 1, 2) and (2, 1, 3) give five stretching links, and the shared edge 1-2 gives
  // the bending pair 0-3. At an edge with three triangles, the second and the third are each
  // paired with the first.
  for (size_t t = 0; t < indices_.size(); t += 3) {
    const uint16_t corner[3] = {indices_[t], indices_[t + 1], indices_[t + 2]};
    for (int e = 0; e < 3; ++e) {
      const uint16_t a = corner[e], b = corner[(e + 1) % 3], far = corner[(e + 2) % 3];
      auto [it, added] = edges.try_emplace(EdgeKey(a, b), far);
      if (added) {
        // The far corners are equal when the same triangle is listed twice; a link between them
        // would join a vertex to itself.
        append(a, b, body_->stretch);
      } else if (it->second != far) {
        bending.emplace_back(it->second, far);
      }
    }
    soft.appendFace(corner[0], corner[1], corner[2]);
  }
  for (const auto& [a, b] : bending) append(a, b, body_->bend);
  soft.updateArea();
  // With this flag set, Bullet's predictMotion recomputes its constants and resets the rest
  // lengths to the current shape, which would undo the lengths set above. It is cleared after each
  // change of the links for that reason.
  soft.m_bUpdateRtCst = false;
  // Normals are otherwise refreshed while stepping; this makes GetNormal usable before the first
  // step and right after a rebuild.
  soft.updateNormals();
}

// Carries the stored settings and flags over to the current soft body, which must exist. A feature
// whose flag is clear gets 0 in Bullet while its stored value stays, so setting the flag again
// brings the old strength back.
void SimCloth::ApplyMaterials() {
  btSoftBody& soft = *body_->soft;
  body_->stretch->m_kLST = stretchingStiffness_;
  body_->bend->m_kLST = (flags_ & kSimClothBending) != 0 ? bendingStiffness_ : 0.0f;
  soft.m_cfg.kDP = (flags_ & kSimClothDamping) != 0 ? damping_ : 0.0f;
  soft.m_cfg.kPR = (flags_ & kSimClothPressure) != 0 ? pressure_ : 0.0f;
  // Each link holds a constant made from its stiffness and the inverse masses of its ends, so a
  // new stiffness has no effect until this runs.
  soft.updateLinkConstants();
  soft.m_bUpdateRtCst = false;
}

// The order carries meaning: attachments give the solver its velocities first and are snapped into
// place after it, limits and collisions then correct the solved positions, and tearing comes after
// them because it replaces the soft body. The listener runs last and sees the final state of the
// step.
void SimCloth::Step(float timeStep) {
  // A skipped step leaves the pending accelerations alone, so forces added while the cloth sleeps
  // or is static act in the next step that does run.
  if (!IsFinite(timeStep) || timeStep <= 0.0f || sleeping_ || (flags_ & kSimClothStatic) != 0) return;
  ApplyAttachments(timeStep, false);
  btSoftBody& soft = *body_->soft;
  // Read anew for each step, so a change of the scene's gravity or of the flag takes effect at
  // once.
  body_->worldInfo.m_gravity =
      (flags_ & kSimClothGravity) != 0 ? ToBullet(scene_->GetGravity()) : btVector3(0, 0, 0);
  const btVector3 external = ToBullet(externalAcceleration_) * timeStep;
  for (int i = 0; i < soft.m_nodes.size(); ++i) {
    btSoftBody::Node& node = soft.m_nodes[i];
    // Held vertices take no accelerations. Bullet moves a node by its velocity even at inverse
    // mass 0, so anything added here would carry an attached vertex away from its shape's path.
    if (node.m_im <= 0.0f) continue;
    node.m_v += external;
    if (hasPending_) node.m_v += ToBullet(pendingAcceleration_[i]) * timeStep;
  }
  if (hasPending_) {
    std::fill(pendingAcceleration_.begin(), pendingAcceleration_.end(), Vector3::Zero());
    hasPending_ = false;
  }
  // Pressure needs an enclosed volume: an open or flattened cloth has none,
  // and Bullet would divide by it.
  if ((flags_ & kSimClothPressure) != 0 && pressure_ > 0.0f) {
    const btScalar volume = soft.getVolume();
    // Decided again in each step, so pressure returns once a flattened cloth has regained some
    // volume.
    soft.m_cfg.kPR = IsFinite(volume) && std::fabs(volume) > 1e-6f ? pressure_ : 0.0f;
  }
  soft.predictMotion(timeStep);
  soft.solveConstraints();
  soft.integrateMotion();
  ApplyAttachments(timeStep, true);
  Constrain(timeStep);
  if ((flags_ & kSimClothDisableCollision) == 0) Collide(timeStep);
  TearAttachments();
  if ((flags_ & kSimClothTearable) != 0) Tear();
  if (stepListener_ != nullptr) stepListener_(*this, stepListenerContext_);
}

// ---------------------------------------------------------------------------
// Attachments

namespace {

// The signed distance of `point` from the shape's surface (negative
// inside) and the outward direction there, for the shapes whose surface
// has a closed form. False for the mesh kinds.
bool ShapeDistance(const SimShape& shape, const Vector3& point, float& distance, Vector3& outward) {
  // The distance is worked out in the shape's own frame, where boxes are axis-aligned and capsules
  // stand along y. The conjugate undoes a unit rotation, and only the direction has to be turned
  // back at the end.
  const SimPose pose = shape.GetGlobalPose();
  const Quaternion inverse = Conjugate(pose.rotation);
  const Vector3 local = RotateVectorByQuaternion(inverse, point - pose.position);
  Vector3 localOutward(0.0f, 1.0f, 0.0f);
  switch (shape.GetKind()) {
    case SimShapeKind::kSphere: {
      const float length = Magnitude(local);
      distance = length - shape.GetRadius();
      // A point at the very centre has no direction of its own, so the upward default stays and
      // the division is avoided.
      if (length > 1e-6f) localOutward = local / length;
      break;
    }
    case SimShapeKind::kCapsule: {
      // The nearest point on the axis segment turns the capsule into a sphere test. With radius
      // 0.5 and height 1, the local point (0, 1.25, 0) clamps to y = 0.5, lies 0.75 from it, and
      // so has distance 0.25.
      const float half = 0.5f * shape.GetHeight();
      const Vector3 axisPoint(0.0f, std::clamp(local.y, -half, half), 0.0f);
      const Vector3 away = local - axisPoint;
      const float length = Magnitude(away);
      distance = length - shape.GetRadius();
      if (length > 1e-6f) localOutward = away / length;
      break;
    }
    case SimShapeKind::kBox: {
      const Vector3 h = shape.GetHalfExtents();
      // Each component says how far the point lies beyond the faces of that axis, negative when
      // between them. For half extents of 1, the point (2, 0.5, 0) gives (1, -0.5, -1): only x
      // counts, so the distance is 1.
      const Vector3 q(std::fabs(local.x) - h.x, std::fabs(local.y) - h.y, std::fabs(local.z) - h.z);
      if (q.x > 0.0f || q.y > 0.0f || q.z > 0.0f) {
        const Vector3 outside(std::max(q.x, 0.0f), std::max(q.y, 0.0f), std::max(q.z, 0.0f));
        distance = Magnitude(outside);
        // The absolute values above dropped the side the point lies on; the signs of the local
        // point bring it back.
        const Vector3 signedOutside(std::copysign(outside.x, local.x), std::copysign(outside.y, local.y),
                                    std::copysign(outside.z, local.z));
        localOutward = signedOutside / std::max(distance, 1e-6f);
      } else {
        // Inside: out through the nearest face.
        distance = std::max(q.x, std::max(q.y, q.z));
        if (distance == q.x) {
          localOutward = Vector3(std::copysign(1.0f, local.x), 0.0f, 0.0f);
        } else if (distance == q.y) {
          localOutward = Vector3(0.0f, std::copysign(1.0f, local.y), 0.0f);
        } else {
          localOutward = Vector3(0.0f, 0.0f, std::copysign(1.0f, local.z));
        }
      }
      break;
    }
    case SimShapeKind::kPlane: {
      // A plane shape is the half space below its local y = 0.
      distance = local.y;
      break;
    }
    default:
      return false;
  }
  outward = RotateVectorByQuaternion(pose.rotation, localOutward);
  return true;
}

// Inverse of FromShapeFrame. An attachment stores the result once, and the other function turns it
// back into a world position from wherever the shape is in a later step.
Vector3 ToShapeFrame(const SimShape& shape, const Vector3& point) {
  const SimPose pose = shape.GetGlobalPose();
  return RotateVectorByQuaternion(Conjugate(pose.rotation), point - pose.position);
}

Vector3 FromShapeFrame(const SimShape& shape, const Vector3& local) {
  const SimPose pose = shape.GetGlobalPose();
  return pose.position + RotateVectorByQuaternion(pose.rotation, local);
}

// Whether `shape` is still one of the scene's.
bool SceneHoldsShape(const std::vector<SimActor*>& actors, const SimShape* shape) {
  // Compares addresses only and does not look into the shape asked about, so it can be called with
  // a pointer whose shape has since been released.
  for (const SimActor* actor : actors) {
    for (uint32_t s = 0; s < actor->GetShapeCount(); ++s) {
      if (actor->GetShapes()[s] == shape) return true;
    }
  }
  return false;
}

}  // namespace

// Fixes the vertices that touch the shape at their present place relative to it and returns how
// many there were. A vertex already attached elsewhere moves over to this shape, as each has room
// for one attachment. Triggers and shapes of another scene attach nothing.
uint32_t SimCloth::AttachToShape(SimShape* shape, uint32_t flags) {
  if (shape == nullptr || &shape->GetActor().GetScene() != scene_ || shape->IsTrigger() ||
      !SceneHoldsShape(scene_->actors_, shape))
    return 0;
  btSoftBody& soft = *body_->soft;
  uint32_t attached = 0;
  for (int i = 0; i < soft.m_nodes.size(); ++i) {
    const Vector3 point = FromBullet(soft.m_nodes[i].m_x);
    float distance = 0.0f;
    Vector3 outward;
    bool inside = false;
    if (ShapeDistance(*shape, point, distance, outward)) {
      // The distance is negative inside, so this takes vertices within the shape and those up to
      // one thickness outside it.
      inside = distance <= thickness_;
    } else {
      // Mesh shapes: inside when a ray from the point to far above finds
      // the shape's surface from within (an odd crossing), or the point is
      // within the thickness of the surface.
      Vector3 minimum, maximum;
      shape->GetWorldBounds(minimum, maximum);
      inside = point.x >= minimum.x - thickness_ && point.y >= minimum.y - thickness_ &&
               point.z >= minimum.z - thickness_ && point.x <= maximum.x + thickness_ &&
               point.y <= maximum.y + thickness_ && point.z <= maximum.z + thickness_;
    }
    if (!inside) continue;
    Attachment& attachment = attachments_[static_cast<size_t>(i)];
    attachment.shape = shape;
    attachment.local = ToShapeFrame(*shape, point);
    attachment.flags = flags;
    // Makes the vertex immovable for the solver. The step sets its velocity from the shape's
    // motion, so the old one is dropped.
    soft.m_nodes[i].m_im = 0.0f;
    soft.m_nodes[i].m_v = btVector3(0, 0, 0);
    ++attached;
  }
  if (attached > 0) {
    // The inverse masses of link ends changed, and the link constants are built from them.
    soft.updateLinkConstants();
    soft.m_bUpdateRtCst = false;
  }
  return attached;
}

// The shape is only compared, not read. Its vertices get their mass back unless they are also
// pinned: a free mass of 0.05 gives inverse mass 20.
void SimCloth::DetachFromShape(const SimShape* shape) {
  if (shape == nullptr) return;
  btSoftBody& soft = *body_->soft;
  bool changed = false;
  for (size_t i = 0; i < attachments_.size(); ++i) {
    if (attachments_[i].shape != shape) continue;
    attachments_[i] = Attachment{};
    if (body_->pinned[i] == 0) soft.m_nodes[static_cast<int>(i)].m_im = 1.0f / freeMass_[i];
    changed = true;
  }
  if (changed) {
    soft.updateLinkConstants();
    soft.m_bUpdateRtCst = false;
  }
}

uint32_t SimCloth::GetAttachedVertexCount() const {
  uint32_t count = 0;
  for (const Attachment& attachment : attachments_) count += attachment.shape != nullptr ? 1 : 0;
  return count;
}

// Called twice per step. Before the solver it gives each attached vertex the velocity that takes
// it to its place on the shape; afterwards, with snap, it puts the vertex exactly there, removing
// what rounding or the solver left over.
void SimCloth::ApplyAttachments(float timeStep, bool snap) {
  bool any = false;
  for (const Attachment& attachment : attachments_) any = any || attachment.shape != nullptr;
  if (!any) return;
  btSoftBody& soft = *body_->soft;
  // A shape released since leaves its vertices free.
  std::vector<const SimShape*> gone;
  for (size_t i = 0; i < attachments_.size(); ++i) {
    const SimShape* shape = attachments_[i].shape;
    if (shape == nullptr) continue;
    // Checked before the shape's pose is read, since a released shape must not be touched. The
    // list spares further searches of the scene for a shape already found missing.
    if (std::find(gone.begin(), gone.end(), shape) != gone.end() || !SceneHoldsShape(scene_->actors_, shape)) {
      gone.push_back(shape);
      attachments_[i] = Attachment{};
      if (body_->pinned[i] == 0) soft.m_nodes[static_cast<int>(i)].m_im = 1.0f / freeMass_[i];
      continue;
    }
    btSoftBody::Node& node = soft.m_nodes[static_cast<int>(i)];
    const btVector3 target = ToBullet(FromShapeFrame(*shape, attachments_[i].local));
    if (snap) {
      node.m_x = target;
    } else {
      // The solver sees the vertex move with the shape over the step.
      node.m_v = (target - node.m_x) / timeStep;
    }
  }
  if (!gone.empty()) {
    soft.updateLinkConstants();
    soft.m_bUpdateRtCst = false;
  }
}

void SimCloth::TearAttachments() {
  // Most cloths hang free: no link needs a look then.
  bool anyTearable = false;
  for (const Attachment& attachment : attachments_)
    anyTearable = anyTearable || (attachment.shape != nullptr && (attachment.flags & kSimClothAttachTearable) != 0);
  if (!anyTearable) return;
  btSoftBody& soft = *body_->soft;
  bool changed = false;
  // A tearable attachment gives way when a stretching link at its vertex grows past the factor
  // times its rest length: with rest length 0.1 and factor 1.5, beyond 0.15. Both ends are tested,
  // since either or both may be attached.
  for (int l = 0; l < soft.m_links.size(); ++l) {
    const btSoftBody::Link& link = soft.m_links[l];
    if (link.m_bbending != 0) continue;
    // Links hold node pointers; the distance from the first node gives the index shared with the
    // per-vertex arrays.
    const int a = static_cast<int>(link.m_n[0] - &soft.m_nodes[0]);
    const int b = static_cast<int>(link.m_n[1] - &soft.m_nodes[0]);
    for (int end : {a, b}) {
      Attachment& attachment = attachments_[static_cast<size_t>(end)];
      if (attachment.shape == nullptr || (attachment.flags & kSimClothAttachTearable) == 0) continue;
      const float length = (link.m_n[0]->m_x - link.m_n[1]->m_x).length();
      if (length <= attachmentTearFactor_ * link.m_rl) continue;
      attachment = Attachment{};
      if (body_->pinned[static_cast<size_t>(end)] == 0) soft.m_nodes[end].m_im = 1.0f / freeMass_[static_cast<size_t>(end)];
      changed = true;
    }
  }
  if (changed) {
    soft.updateLinkConstants();
    soft.m_bUpdateRtCst = false;
  }
}

// ---------------------------------------------------------------------------
// Collision with the scene's shapes

void SimCloth::Collide(float timeStep) {
  // Bounds pick the candidate shapes, then each movable vertex is tested against each of them.
  // Corrections are written back at once, so a later shape sees the position an earlier one left.
  btSoftBody& soft = *body_->soft;
  if (soft.m_nodes.size() == 0) return;
  btVector3 lo = soft.m_nodes[0].m_x, hi = lo;
  for (int i = 1; i < soft.m_nodes.size(); ++i) {
    lo.setMin(soft.m_nodes[i].m_x);
    hi.setMax(soft.m_nodes[i].m_x);
  }
  const btVector3 margin(thickness_, thickness_, thickness_);
  lo -= margin;
  hi += margin;
  // Every shape whose bounds meet the cloth's, however many: Bullet's
  // broadphase finds them.
  SimQueryFilter filter;
  filter.hitTriggers = false;
  scene_->ShapesInBounds(FromBullet(lo), FromBullet(hi), filter, nearShapes_);
  const bool twoWay = (flags_ & kSimClothCollisionTwoWay) != 0 && collisionResponse_ > 0.0f;
  for (SimShape* candidate : nearShapes_) {
    SimShape& shape = *candidate;
    if ((shape.GetFlags() & kSimShapeDisableCollision) != 0 || shape.IsTrigger()) continue;
    if (!scene_->GetGroupCollisionFlag(collisionGroup_, shape.GetGroup())) continue;
    SimActor& actor = shape.GetActor();
    Vector3 shapeMin, shapeMax;
    shape.GetWorldBounds(shapeMin, shapeMax);
    for (int i = 0; i < soft.m_nodes.size(); ++i) {
      btSoftBody::Node& node = soft.m_nodes[i];
      // Pinned and attached vertices go where they are held, even inside a shape. Skipping them
      // also makes the division by the inverse mass below valid.
      if (node.m_im <= 0.0f) continue;
      const Vector3 point = FromBullet(node.m_x);
      if (point.x < shapeMin.x - thickness_ || point.y < shapeMin.y - thickness_ || point.z < shapeMin.z - thickness_ ||
          point.x > shapeMax.x + thickness_ || point.y > shapeMax.y + thickness_ || point.z > shapeMax.z + thickness_) {
        // A mesh is tested by the path of the vertex, which may have crossed the surface and ended
        // outside the bounds. The other kinds are tested by the end point alone, which is too far
        // away here to touch.
        if (shape.GetKind() != SimShapeKind::kTriangleMesh && shape.GetKind() != SimShapeKind::kConvexMesh) continue;
      }
      float distance = 0.0f;
      Vector3 outward;
      Vector3 resolved;
      if (ShapeDistance(shape, point, distance, outward)) {
        if (distance >= thickness_) continue;
        // Moves the vertex out until it is one thickness from the surface: at distance -0.01 with
        // thickness 0.02 it is pushed 0.03.
        resolved = point + outward * (thickness_ - distance);
      } else {
        // Mesh shapes: the surface crossed by this step's motion.
        const Vector3 previous = FromBullet(node.m_q);
        SimRayHit hit;
        const Vector3 motion = point - previous;
        const float length = Magnitude(motion);
        if (length <= 1e-7f) continue;
        // The ray runs one thickness past the end point, so a surface just ahead is found before
        // the vertex reaches it. A motion of 0.1 with thickness 0.02 is tested over 0.12.
        const Vector3 reach = point + motion * (thickness_ / length);
        if (!shape.Raycast(previous, reach, hit)) continue;
        outward = hit.normal;
        resolved = hit.point + outward * thickness_;
      }
      // The vertex leaves the surface; the speed into it is taken away,
      // the speed along it lessened by friction.
      const Vector3 surfaceVelocity = actor.IsDynamic() ? actor.GetPointVelocity(resolved) : Vector3::Zero();
      const Vector3 velocity = FromBullet(node.m_v) - surfaceVelocity;
      // Negative when the vertex moves into the surface. A velocity of (1, -2, 0) against outward
      // (0, 1, 0) gives -2; removing it leaves (1, 0, 0), and friction 0.5 makes that (0.5, 0, 0).
      // All of this is relative to the surface, whose own velocity is added back afterwards.
      const float into = Dot(velocity, outward);
      Vector3 relative = velocity;
      if (into < 0.0f) relative = relative - outward * into;
      relative = relative * (1.0f - friction_);
      const Vector3 newVelocity = relative + surfaceVelocity;
      if (twoWay && actor.IsDynamic() && into < 0.0f) {
        const float mass = 1.0f / node.m_im;
        // As the speed into the surface is negative, the impulse points into the shape. A vertex
        // of mass 0.05 arriving at speed 2 with response 1 pushes with 0.1.
        actor.AddForceAtPosition(outward * (into * mass * collisionResponse_), resolved, kSimImpulse);
      }
      node.m_x = ToBullet(resolved);
      node.m_v = ToBullet(newVelocity);
    }
  }
  (void)timeStep;
}

// ---------------------------------------------------------------------------
// Tearing

bool SimCloth::SplitVertex(uint16_t a, uint16_t b, std::vector<Vector3>& positions, std::vector<Vector3>& velocities) {
  // Splits vertex a in the per-vertex arrays and the index list only; the caller must rebuild the
  // soft body afterwards. On false nothing has changed. The capacity also keeps the new index
  // within 16 bits.
  if (positions.size() >= vertexCapacity_) return false;
  const Vector3 xa = positions[a];
  const Vector3 direction = positions[b] - xa;
  // The triangles of `a` on b's side of the plane through `a` across the
  // link take the new vertex; the others keep `a`.
  std::vector<size_t> far, near;
  for (size_t t = 0; t < indices_.size(); t += 3) {
    if (indices_[t] != a && indices_[t + 1] != a && indices_[t + 2] != a) continue;
    const Vector3 centre = (positions[indices_[t]] + positions[indices_[t + 1]] + positions[indices_[t + 2]]) / 3.0f;
    (Dot(centre - xa, direction) > 0.0f ? far : near).push_back(t);
  }
  if (far.empty() || near.empty()) {
    // All on one side: the triangles sharing the link take the new vertex.
    far.clear();
    near.clear();
    for (size_t t = 0; t < indices_.size(); t += 3) {
      const bool hasA = indices_[t] == a || indices_[t + 1] == a || indices_[t + 2] == a;
      if (!hasA) continue;
      const bool hasB = indices_[t] == b || indices_[t + 1] == b || indices_[t + 2] == b;
      (hasB ? far : near).push_back(t);
    }
    // Without triangles on both sides there is nothing to part: a corner that belongs to a single
    // triangle cannot be split.
    if (far.empty() || near.empty()) return false;
  }
  const uint16_t split = static_cast<uint16_t>(positions.size());
  for (size_t t : far) {
    for (size_t k = 0; k < 3; ++k) {
      if (indices_[t + k] == a) indices_[t + k] = split;
    }
  }
  // The new vertex starts at the same place and speed as the old one. Each per-vertex array must
  // grow here by one entry, or MakeBody and the step would read past its end.
  positions.push_back(xa);
  velocities.push_back(velocities[a]);
  restPositions_.push_back(restPositions_[a]);
  // Both halves share the mass, so the total stays the same: 0.05 becomes twice 0.025.
  freeMass_[a] *= 0.5f;
  freeMass_.push_back(freeMass_[a]);
  parents_.push_back(a);
  // Pins and attachments are copied, so both sides of a tear through a held vertex stay held.
  body_->pinned.push_back(body_->pinned[a]);
  attachments_.push_back(attachments_[a]);
  pendingAcceleration_.push_back(Vector3::Zero());
  return true;
}

void SimCloth::Tear() {
  btSoftBody& soft = *body_->soft;
  // Collected before anything is split, because the rebuild replaces the links. The pairs stay
  // usable throughout, as splitting only adds vertices and renumbers none.
  std::vector<std::pair<uint16_t, uint16_t>> torn;
  for (int l = 0; l < soft.m_links.size(); ++l) {
    const btSoftBody::Link& link = soft.m_links[l];
    if (link.m_bbending != 0) continue;
    const float length = (link.m_n[0]->m_x - link.m_n[1]->m_x).length();
    if (length <= tearFactor_ * link.m_rl) continue;
    torn.emplace_back(static_cast<uint16_t>(link.m_n[0] - &soft.m_nodes[0]),
                      static_cast<uint16_t>(link.m_n[1] - &soft.m_nodes[0]));
  }
  if (torn.empty()) return;
  const uint32_t n = static_cast<uint32_t>(soft.m_nodes.size());
  std::vector<Vector3> positions(n), velocities(n);
  for (uint32_t i = 0; i < n; ++i) {
    positions[i] = FromBullet(soft.m_nodes[static_cast<int>(i)].m_x);
    velocities[i] = FromBullet(soft.m_nodes[static_cast<int>(i)].m_v);
  }
  // A few splits per step: each one relieves its neighbours' links.
  constexpr size_t kMaxSplitsPerStep = 16;
  size_t splits = 0;
  for (const auto& [a, b] : torn) {
    // Links left over are not remembered; those still too long are found again in the next step.
    if (splits == kMaxSplitsPerStep) break;
    if (SplitVertex(a, b, positions, velocities)) {
      ++splits;
      ++tearCount_;
    }
  }
  if (splits == 0) return;
  // Passing the present velocities lets the torn cloth move on without a halt. The rebuilt body
  // has fresh materials, which is why the settings are applied again.
  MakeBody(positions, velocities);
  ApplyMaterials();
}

// Grows when the cloth tears, so callers should not keep an earlier count or buffer size.
uint32_t SimCloth::GetVertexCount() const { return static_cast<uint32_t>(body_->soft->m_nodes.size()); }

Vector3 SimCloth::GetPosition(uint32_t vertex) const {
  if (vertex >= GetVertexCount()) return Vector3::Zero();
  return FromBullet(body_->soft->m_nodes[static_cast<int>(vertex)].m_x);
}

// Zero for an index past the end and for a vertex whose normal has no length, such as one that
// belongs to no face.
Vector3 SimCloth::GetNormal(uint32_t vertex) const {
  if (vertex >= GetVertexCount()) return Vector3::Zero();
  btVector3 normal = body_->soft->m_nodes[static_cast<int>(vertex)].m_n;
  const btScalar length = normal.length();
  return length > 0.0f ? FromBullet(normal / length) : Vector3::Zero();
}

// Fills as much as fits and returns that number, so a span shorter than the cloth is filled and
// the rest left out.
size_t SimCloth::ReadPositions(std::span<Vector3> out) const {
  const size_t count = std::min<size_t>(out.size(), GetVertexCount());
  for (size_t i = 0; i < count; ++i) out[i] = GetPosition(static_cast<uint32_t>(i));
  return count;
}

size_t SimCloth::ReadNormals(std::span<Vector3> out) const {
  const size_t count = std::min<size_t>(out.size(), GetVertexCount());
  for (size_t i = 0; i < count; ++i) out[i] = GetNormal(static_cast<uint32_t>(i));
  return count;
}

void SimCloth::SetPinned(uint32_t vertex, bool pinned) {
  // A repeated call changes nothing, so pinning a pinned vertex again does not reset its velocity.
  if (vertex >= GetVertexCount() || (body_->pinned[vertex] != 0) == pinned) return;
  body_->pinned[vertex] = pinned ? 1 : 0;
  btSoftBody::Node& node = body_->soft->m_nodes[static_cast<int>(vertex)];
  // Unpinning an attached vertex leaves it immovable until the attachment ends as well.
  node.m_im = pinned || attachments_[vertex].shape != nullptr ? 0.0f : 1.0f / freeMass_[vertex];
  node.m_v = btVector3(0, 0, 0);
  body_->soft->updateLinkConstants();
  body_->soft->m_bUpdateRtCst = false;
}

bool SimCloth::IsPinned(uint32_t vertex) const { return vertex < GetVertexCount() && body_->pinned[vertex] != 0; }

void SimCloth::SetPosition(uint32_t vertex, const Vector3& position) {
  if (vertex >= GetVertexCount() || !IsFinite(position)) return;
  btSoftBody::Node& node = body_->soft->m_nodes[static_cast<int>(vertex)];
  node.m_x = ToBullet(position);
  // The previous position moves along, so the jump does not count as motion. The velocity is kept,
  // unlike in SetParticlePositions.
  node.m_q = node.m_x;
}

namespace {

// The value within [low, high] (low itself excluded when `lowOpen`, then
// `openFloor` stands for it), reporting once when it had to change. A value
// that is not finite keeps `current`.
float ClampReported(const SimEngine& engine, float value, float current, float low, bool lowOpen, float openFloor,
                    float high, const char* what) {
  if (!IsFinite(value)) {
    engine.ReportError(kSimErrorInvalidParameter, what, __FILE__, __LINE__);
    return current;
  }
  // For stretching stiffness, whose lower end is open, 0 becomes 0.001; for damping, 0 is a valid
  // value and passes unreported.
  if (lowOpen ? value <= low : value < low) {
    engine.ReportError(kSimErrorInvalidParameter, what, __FILE__, __LINE__);
    return lowOpen ? openFloor : low;
  }
  if (value > high) {
    engine.ReportError(kSimErrorInvalidParameter, what, __FILE__, __LINE__);
    return high;
  }
  return value;
}

}  // namespace

void SimCloth::SetStretchingStiffness(float value) {
  stretchingStiffness_ =
      ClampReported(scene_->GetEngine(), value, stretchingStiffness_, 0.0f, true, kMinStretchingStiffness, 1.0f,
                    "cloth stretching stiffness must be above 0 and at most 1; clamped");
  ApplyMaterials();
}

void SimCloth::SetBendingStiffness(float value) {
  bendingStiffness_ = ClampReported(scene_->GetEngine(), value, bendingStiffness_, 0.0f, false, 0.0f, 1.0f,
                                    "cloth bending stiffness must be within 0 and 1; clamped");
  ApplyMaterials();
}

void SimCloth::SetDamping(float value) {
  damping_ = ClampReported(scene_->GetEngine(), value, damping_, 0.0f, false, 0.0f, 1.0f,
                           "cloth damping must be within 0 and 1; clamped");
  ApplyMaterials();
}

// Refused instead of clamped, since there is no natural smallest thickness. Existing attachments
// are not measured again.
void SimCloth::SetThickness(float value) {
  if (!IsFinite(value) || value <= 0.0f) {
    scene_->GetEngine().ReportError(kSimErrorInvalidParameter, "cloth thickness must be above 0; refused", __FILE__,
                                    __LINE__);
    return;
  }
  thickness_ = value;
}

// Bending, damping and pressure change at once through the materials; the other flags are looked
// up while stepping.
void SimCloth::SetFlags(uint32_t flags) {
  flags_ = flags;
  ApplyMaterials();
}

void SimCloth::SetExternalAcceleration(const Vector3& acceleration) {
  if (IsFinite(acceleration)) externalAcceleration_ = acceleration;
}

// The force fades linearly from the centre to nothing at the radius and is stored as an
// acceleration for the next step, where calls add up. At distance 0.5 of radius 2 the weight is
// 0.75, so a force of 4 on a mass of 0.05 gives 60. What falls on held vertices is discarded by
// the step.
void SimCloth::AddForceAtPosition(const Vector3& force, const Vector3& position, float radius) {
  if (!IsFinite(force) || !IsFinite(position) || !IsFinite(radius) || radius <= 0.0f) return;
  const uint32_t n = GetVertexCount();
  for (uint32_t i = 0; i < n; ++i) {
    const float distance = Magnitude(GetPosition(i) - position);
    if (distance >= radius) continue;
    const float weight = 1.0f - distance / radius;
    pendingAcceleration_[i] = pendingAcceleration_[i] + force * (weight / freeMass_[i]);
    hasPending_ = true;
  }
}

// ---------------------------------------------------------------------------
// Constraints (skinned cloth)

void SimCloth::SetParticlePositions(std::span<const Vector3> positions) {
  btSoftBody& soft = *body_->soft;
  const size_t count = std::min<size_t>(positions.size(), static_cast<size_t>(soft.m_nodes.size()));
  for (size_t i = 0; i < count; ++i) {
    // An entry that is not finite leaves its vertex as it was. The others are placed without any
    // motion, their velocity set to 0.
    if (!IsFinite(positions[i])) continue;
    btSoftBody::Node& node = soft.m_nodes[static_cast<int>(i)];
    node.m_x = ToBullet(positions[i]);
    node.m_q = node.m_x;
    node.m_v = btVector3(0, 0, 0);
  }
}

void SimCloth::SetConstraintPositions(std::span<const Vector3> positions) {
  // Copied, and cut to the current vertex count. A shorter span is allowed and limits only the
  // first vertices.
  constraintPositions_.assign(positions.begin(), positions.begin() + std::min<size_t>(positions.size(), GetVertexCount()));
}

void SimCloth::SetConstraintNormals(std::span<const Vector3> normals) {
  constraintNormals_.assign(normals.begin(), normals.begin() + std::min<size_t>(normals.size(), GetVertexCount()));
}

void SimCloth::SetConstraintCoefficients(std::span<const SimClothConstraint> constraints) {
  constraints_.assign(constraints.begin(), constraints.begin() + std::min<size_t>(constraints.size(), GetVertexCount()));
}

void SimCloth::Constrain(float timeStep) {
  // A vertex needs both a position and coefficients to be limited. Vertices added by tearing lie
  // past the end of arrays given earlier and move freely until longer ones are set. Normals are
  // optional; without one the bias shifts nothing.
  const size_t count = std::min(constraintPositions_.size(), constraints_.size());
  if (count == 0) return;
  btSoftBody& soft = *body_->soft;
  const float inverseStep = 1.0f / timeStep;
  for (size_t i = 0; i < count && i < static_cast<size_t>(soft.m_nodes.size()); ++i) {
    const SimClothConstraint& limit = constraints_[i];
    const Vector3 target = constraintPositions_[i];
    if (!IsFinite(target) || !IsFinite(limit.maxDistance) || !IsFinite(limit.maxDistanceBias) ||
        !IsFinite(limit.collisionSphereRadius) || !IsFinite(limit.collisionSphereDistance))
      continue;
    const Vector3 normal = i < constraintNormals_.size() && IsFinite(constraintNormals_[i])
                               ? NormalizeVector3Safe(constraintNormals_[i])
                               : Vector3::Zero();
    btSoftBody::Node& node = soft.m_nodes[static_cast<int>(i)];
    Vector3 position = FromBullet(node.m_x);
    const Vector3 before = position;
    // A negative distance counts as 0, which holds the vertex exactly at the centre.
    const float reach = std::max(limit.maxDistance, 0.0f);
    const Vector3 centre = target + normal * limit.maxDistanceBias;
    const Vector3 away = position - centre;
    const float distance = Magnitude(away);
    // Pulls the vertex back onto the sphere of its reach: at distance 0.4 with reach 0.1 the
    // offset is scaled by 0.25.
    if (distance > reach) position = distance > 1e-7f ? centre + away * (reach / distance) : centre;
    // The sphere sits behind the surface: one at the target itself (distance
    // 0) would push every vertex beyond its own reach, so it acts only when
    // set back.
    if (limit.collisionSphereRadius > 0.0f && limit.collisionSphereDistance > 0.0f) {
      // With radius and distance both 0.5, the sphere just touches the target from behind. A
      // vertex 0.1 behind the target is 0.4 from the sphere's centre and is pushed out to 0.5,
      // back to the target. Coming after the reach, this push has the last word.
      const Vector3 sphere = target - normal * limit.collisionSphereDistance;
      const Vector3 out = position - sphere;
      const float length = Magnitude(out);
      if (length < limit.collisionSphereRadius && length > 1e-7f)
        position = sphere + out * (limit.collisionSphereRadius / length);
    }
    if (position == before) continue;
    node.m_x = ToBullet(position);
    // The move is the vertex's own: its speed follows it.
    node.m_v += ToBullet(position - before) * inverseStep;
  }
}

namespace {

// The silent counterpart of ClampReported: a value that is not finite keeps the current setting
// and nothing is reported.
float FiniteOr(float value, float current) { return IsFinite(value) ? value : current; }

}  // namespace

void SimCloth::SetFriction(float value) { friction_ = std::clamp(FiniteOr(value, friction_), 0.0f, 1.0f); }

void SimCloth::SetPressure(float value) {
  pressure_ = std::max(FiniteOr(value, pressure_), 0.0f);
  // Create sets the pressure before the soft body exists; the value is then applied once Build has
  // made it.
  if (body_ != nullptr) ApplyMaterials();
}

void SimCloth::SetCollisionResponse(float value) {
  // No upper bound, so values above 1 push bodies harder than the vertex's own impact would. At 0
  // the two-way push is off whatever the flag says.
  collisionResponse_ = std::max(FiniteOr(value, collisionResponse_), 0.0f);
}

// Below 1 a link would count as torn at its rest length, and the cloth would come apart without
// any load.
void SimCloth::SetTearFactor(float value) { tearFactor_ = std::max(FiniteOr(value, tearFactor_), 1.0f); }

void SimCloth::SetAttachmentTearFactor(float value) {
  attachmentTearFactor_ = std::max(FiniteOr(value, attachmentTearFactor_), 1.0f);
}

void SimCloth::SetAttachmentResponse(float value) {
  attachmentResponse_ = std::clamp(FiniteOr(value, attachmentResponse_), 0.0f, 1.0f);
}

}  // namespace orrery
