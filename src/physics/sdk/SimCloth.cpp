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

uint32_t EdgeKey(uint32_t a, uint32_t b) { return a < b ? (a << 16) | b : (b << 16) | a; }

}  // namespace

// Steps its cloth at the start of every internal step of the scene.
class SimClothStepper final : public SimStepHook {
 public:
  explicit SimClothStepper(SimCloth* cloth) : cloth_(cloth) {}
  void BeforeStep(float timeStep) override { cloth_->Step(timeStep); }

 private:
  SimCloth* cloth_;
};

struct SimCloth::Body {
  btSoftBodyWorldInfo worldInfo;
  btSoftBody* soft = nullptr;
  btSoftBody::Material* stretch = nullptr;
  btSoftBody::Material* bend = nullptr;
  std::vector<uint8_t> pinned;
  ~Body() { delete soft; }
};

SimCloth* SimCloth::Create(SimScene* scene, const SimClothDesc& desc) {
  if (scene == nullptr) return nullptr;
  const SimEngine& engine = scene->GetEngine();
  const SimClothMeshDesc& mesh = desc.mesh;
  const char* refusal = nullptr;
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
  if (!cloth->Build(mesh)) {
    engine.ReportError(kSimErrorInvalidParameter, "cloth refused: its triangles have no area", __FILE__, __LINE__);
    delete cloth;
    return nullptr;
  }
  cloth->SetStretchingStiffness(desc.stretchingStiffness);
  cloth->SetBendingStiffness(desc.bendingStiffness);
  cloth->SetDamping(desc.damping);
  cloth->body_->soft->m_cfg.piterations = static_cast<int>(desc.solverIterations);
  cloth->ApplyMaterials();
  cloth->stepper_ = new SimClothStepper(cloth);
  scene->AddStepHook(cloth->stepper_);
  return cloth;
}

void SimCloth::Release(SimCloth* cloth) { delete cloth; }

SimCloth::SimCloth(SimScene* scene, const SimClothDesc& desc)
    : userData(desc.userData), scene_(scene), thickness_(desc.thickness), density_(desc.density), flags_(desc.flags) {}

SimCloth::~SimCloth() {
  if (stepper_ != nullptr) scene_->RemoveStepHook(stepper_);
  delete stepper_;
  delete body_;
}

bool SimCloth::Build(const SimClothMeshDesc& mesh) {
  const uint32_t n = mesh.vertexCount;
  // Each vertex carries a third of the area of the triangles it belongs to.
  std::vector<btVector3> points(n);
  for (uint32_t i = 0; i < n; ++i) points[i] = ToBullet(mesh.points[i]);
  freeMass_.assign(n, 0.0f);
  indices_.clear();
  indices_.reserve(static_cast<size_t>(mesh.triangleCount) * 3);
  float totalMass = 0.0f;
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    const uint16_t a = mesh.indices[t * 3], b = mesh.indices[t * 3 + 1], c = mesh.indices[t * 3 + 2];
    if (a == b || b == c || a == c) continue;  // no area, no links of its own
    const float area = 0.5f * (points[b] - points[a]).cross(points[c] - points[a]).length();
    const float share = area * density_ / 3.0f;
    if (!IsFinite(share)) return false;
    freeMass_[a] += share;
    freeMass_[b] += share;
    freeMass_[c] += share;
    totalMass += 3.0f * share;
    indices_.insert(indices_.end(), {a, b, c});
  }
  if (indices_.empty() || !(totalMass > 0.0f)) return false;
  // A vertex of no area gets a small mass of its own instead of none (which
  // would pin it).
  const float lightest = totalMass / static_cast<float>(n) * 1e-3f;
  for (float& m : freeMass_) m = std::max(m, lightest);

  body_ = new Body;
  body_->worldInfo.m_gravity = btVector3(0, 0, 0);
  body_->pinned.assign(n, 0);
  std::vector<btScalar> masses(freeMass_.begin(), freeMass_.end());
  body_->soft = new btSoftBody(&body_->worldInfo, static_cast<int>(n), points.data(), masses.data());
  btSoftBody& soft = *body_->soft;
  body_->stretch = soft.appendMaterial();
  body_->bend = soft.appendMaterial();
  soft.m_cfg.kDP = 0.0f;
  soft.m_cfg.kLF = 0.0f;
  soft.m_cfg.kDG = 0.0f;

  // Stretching links along the edges; bending links across each edge that
  // two triangles share, between their far corners.
  std::unordered_map<uint32_t, uint16_t> edges;  // edge -> the far corner of its first triangle
  edges.reserve(indices_.size());
  std::vector<std::pair<uint16_t, uint16_t>> bending;
  for (size_t t = 0; t < indices_.size(); t += 3) {
    const uint16_t corner[3] = {indices_[t], indices_[t + 1], indices_[t + 2]};
    for (int e = 0; e < 3; ++e) {
      const uint16_t a = corner[e], b = corner[(e + 1) % 3], far = corner[(e + 2) % 3];
      auto [it, added] = edges.try_emplace(EdgeKey(a, b), far);
      if (added) {
        soft.appendLink(a, b, body_->stretch);
      } else if (it->second != far) {
        bending.emplace_back(it->second, far);
      }
    }
    soft.appendFace(corner[0], corner[1], corner[2]);
  }
  for (const auto& [a, b] : bending) soft.appendLink(a, b, body_->bend);
  // Rest lengths come from the mesh as given; later changes (pins, masses,
  // stiffness) only refresh the link constants, never the rest lengths.
  soft.updateConstants();
  soft.m_bUpdateRtCst = false;
  soft.updateNormals();
  pendingAcceleration_.assign(n, Vector3::Zero());
  return true;
}

void SimCloth::ApplyMaterials() {
  btSoftBody& soft = *body_->soft;
  body_->stretch->m_kLST = stretchingStiffness_;
  body_->bend->m_kLST = (flags_ & kSimClothBending) != 0 ? bendingStiffness_ : 0.0f;
  soft.m_cfg.kDP = (flags_ & kSimClothDamping) != 0 ? damping_ : 0.0f;
  soft.updateLinkConstants();
  soft.m_bUpdateRtCst = false;
}

void SimCloth::Step(float timeStep) {
  if (!IsFinite(timeStep) || timeStep <= 0.0f || sleeping_ || (flags_ & kSimClothStatic) != 0) return;
  btSoftBody& soft = *body_->soft;
  body_->worldInfo.m_gravity =
      (flags_ & kSimClothGravity) != 0 ? ToBullet(scene_->GetGravity()) : btVector3(0, 0, 0);
  const btVector3 external = ToBullet(externalAcceleration_) * timeStep;
  for (int i = 0; i < soft.m_nodes.size(); ++i) {
    btSoftBody::Node& node = soft.m_nodes[i];
    if (node.m_im <= 0.0f) continue;
    node.m_v += external;
    if (hasPending_) node.m_v += ToBullet(pendingAcceleration_[i]) * timeStep;
  }
  if (hasPending_) {
    std::fill(pendingAcceleration_.begin(), pendingAcceleration_.end(), Vector3::Zero());
    hasPending_ = false;
  }
  soft.predictMotion(timeStep);
  soft.solveConstraints();
  soft.integrateMotion();
}

uint32_t SimCloth::GetVertexCount() const { return static_cast<uint32_t>(body_->soft->m_nodes.size()); }

Vector3 SimCloth::GetPosition(uint32_t vertex) const {
  if (vertex >= GetVertexCount()) return Vector3::Zero();
  return FromBullet(body_->soft->m_nodes[static_cast<int>(vertex)].m_x);
}

Vector3 SimCloth::GetNormal(uint32_t vertex) const {
  if (vertex >= GetVertexCount()) return Vector3::Zero();
  btVector3 normal = body_->soft->m_nodes[static_cast<int>(vertex)].m_n;
  const btScalar length = normal.length();
  return length > 0.0f ? FromBullet(normal / length) : Vector3::Zero();
}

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
  if (vertex >= GetVertexCount() || (body_->pinned[vertex] != 0) == pinned) return;
  body_->pinned[vertex] = pinned ? 1 : 0;
  btSoftBody::Node& node = body_->soft->m_nodes[static_cast<int>(vertex)];
  node.m_im = pinned ? 0.0f : 1.0f / freeMass_[vertex];
  node.m_v = btVector3(0, 0, 0);
  body_->soft->updateLinkConstants();
  body_->soft->m_bUpdateRtCst = false;
}

bool SimCloth::IsPinned(uint32_t vertex) const { return vertex < GetVertexCount() && body_->pinned[vertex] != 0; }

void SimCloth::SetPosition(uint32_t vertex, const Vector3& position) {
  if (vertex >= GetVertexCount() || !IsFinite(position)) return;
  btSoftBody::Node& node = body_->soft->m_nodes[static_cast<int>(vertex)];
  node.m_x = ToBullet(position);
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

void SimCloth::SetThickness(float value) {
  if (!IsFinite(value) || value <= 0.0f) {
    scene_->GetEngine().ReportError(kSimErrorInvalidParameter, "cloth thickness must be above 0; refused", __FILE__,
                                    __LINE__);
    return;
  }
  thickness_ = value;
}

void SimCloth::SetFlags(uint32_t flags) {
  flags_ = flags;
  ApplyMaterials();
}

void SimCloth::SetExternalAcceleration(const Vector3& acceleration) {
  if (IsFinite(acceleration)) externalAcceleration_ = acceleration;
}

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

}  // namespace orrery
