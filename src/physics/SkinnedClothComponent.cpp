/*
 * Couples the skinned vertex stream of the renderer on the same entity to an engine cloth, in both
 * directions. SetSkinnedVertices creates the cloth when needed, welds the stream into simulation
 * vertices, hands them over as targets and remembers where the stream lies. After the cloth's step
 * the listener collects the result and WriteBack puts it into that same stream, using the
 * pointers, stride, count and root rotation remembered from the last hand-over. TickLate
 * separately turns root motion into an acceleration and moves the blend weight, which
 * ApplyCoefficients multiplies into each vertex's maximum distance.
 */
#include "physics/SkinnedClothComponent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "mesh/SkinnedRendererComponent.h"
#include "physics/ClothAcceleration.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimCloth.h"

namespace orrery {

namespace {

// The engine's step listener: the buffers receive the cloth's vertices and
// the renderer's stream gets them back (on the cloth scene's job).
void ReceiveSkinnedCloth(SimCloth& cloth, void* context) {
  // The context is the component that CreateCloth registered with the listener. The receive has to
  // come first, because WriteBack reads the arrays it fills.
  auto* component = static_cast<SkinnedClothComponent*>(context);
  ClothComponentBase::ReceiveFromCloth(cloth, component->GetReceiveBuffers());
  component->WriteBack();
}

float FrameDelta() {
  const FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr ? time->GetFrame().delta : FrameTimeManager::kDefaultDelta;
}

// The stream is plain bytes with a caller-given stride, so memcpy is used instead of a cast that
// would demand float alignment. Widening the index to size_t keeps the product from wrapping at 32
// bits.
Vector3 ReadVector3(const uint8_t* base, uint32_t stride, uint32_t index) {
  Vector3 value;
  std::memcpy(&value, base + size_t{index} * stride, sizeof(value));
  return value;
}

void WriteVector3(uint8_t* base, uint32_t stride, uint32_t index, const Vector3& value) {
  std::memcpy(base + size_t{index} * stride, &value, sizeof(value));
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(SkinnedClothComponent)

void SkinnedClothComponent::RegisterClass() { RegisterConcreteClass<SkinnedClothComponent>(); }

SkinnedClothComponent::SkinnedClothComponent(AllocationLabel label, ObjectCreationMode mode)
    : ClothComponentBase(label, mode), lateNode_(this) {}

SkinnedClothComponent::~SkinnedClothComponent() {
  // Has to happen here: once the base destructor runs, a virtual call no longer reaches this
  // override, and the renderer would keep a pointer to a destroyed sink.
  SkinnedClothComponent::ReleaseCloth();
  lateNode_.Unlink();
}

void SkinnedClothComponent::Reset() {
  ClothComponentBase::Reset();
  worldVelocityScale = kDefaultWorldVelocityScale;
  worldAccelerationScale = 1.0f;
}

SkinnedRendererComponent* SkinnedClothComponent::FindRenderer() const {
  EntityObject* entity = GetEntity();
  return entity != nullptr
             ? static_cast<SkinnedRendererComponent*>(entity->FindComponentOfClass(SkinnedRendererComponent::kClassId))
             : nullptr;
}

Vector3 SkinnedClothComponent::RootPosition() const {
  SkinnedRendererComponent* renderer = FindRenderer();
  TransformComponent* root = renderer != nullptr ? renderer->GetRootTransform() : nullptr;
  return root != nullptr ? root->GetWorldPosition() : Vector3::Zero();
}

// ---------------------------------------------------------------------------
// Life cycle

void SkinnedClothComponent::AttachToManager() {
  if (BehaviourCallbackRegistry* registry = GetLateUpdateRegistry()) registry->Add(lateNode_, kBuiltInBehaviourOrderKey);
}

void SkinnedClothComponent::DetachFromManager() { BehaviourCallbackRegistry::Remove(lateNode_); }

// A call that changes nothing returns at once, so enabling an enabled cloth does not restart its
// fade. On disabling, the renderer's sink is cleared only if it is still this component, which
// leaves another cloth's registration alone.
void SkinnedClothComponent::SetEnabled(bool enabled) {
  if (enabled == IsEnabled()) return;
  ClothComponentBase::SetEnabled(enabled);
  SkinnedRendererComponent* renderer = FindRenderer();
  if (!enabled) {
    if (renderer != nullptr && renderer->GetSkinnedCloth() == this) renderer->SetSkinnedCloth(nullptr);
    return;
  }
  // Enabling fades the constraints in from nothing.
  pushPositions_ = 1;
  blendWeight_ = 0.0f;
  blendTarget_ = 1.0f;
  blendTime_ = kDefaultBlendTime;
  if (renderer != nullptr) renderer->SetSkinnedCloth(this);
  // Without a fresh starting point the first tick would read the whole distance moved while
  // disabled as one frame's motion and produce a huge drag.
  previousRootPosition_ = RootPosition();
  previousRootVelocity_ = Vector3::Zero();
}

// Builds the cloth from the renderer's current mesh and gives up quietly when the renderer, its
// mesh, the mesh data or a cloth scene is lacking. The renderer registration follows the release
// because ReleaseCloth clears it. The mesh id stored here is what SetSkinnedVertices later
// compares to notice a swapped mesh.
void SkinnedClothComponent::CreateCloth() {
  SkinnedClothComponent::ReleaseCloth();
  SkinnedRendererComponent* renderer = FindRenderer();
  if (renderer == nullptr) return;
  MeshAsset* rendererMesh = renderer->GetMesh();
  if (rendererMesh == nullptr) return;
  previousRootPosition_ = RootPosition();
  previousRootVelocity_ = Vector3::Zero();
  renderer->SetSkinnedCloth(this);
  mesh = ObjectRef(rendererMesh->GetInstanceId());
  if (!SetupMeshData(false, true, 1)) return;
  SimClothDesc desc;
  desc.flags = kSimClothGravity;
  FillClothDescriptor(desc, false);
  desc.flags |= kSimClothDisableCollision;
  PhysicsWorld* world = GetPhysicsWorld();
  clothScene_ = world != nullptr ? world->PickClothScene() : nullptr;
  sdkCloth_ = clothScene_ != nullptr ? SimCloth::Create(clothScene_, desc) : nullptr;
  // With no cloth left, the next SetSkinnedVertices call tries the creation again.
  if (sdkCloth_ == nullptr) {
    clothScene_ = nullptr;
    return;
  }
  sdkCloth_->SetStepListener(&ReceiveSkinnedCloth, this);
  ApplyCoefficients();
  // With no stream known, WriteBack does nothing until SetSkinnedVertices supplies one.
  streamPositions_ = nullptr;
  streamNormals_ = nullptr;
  streamTangents_ = nullptr;
  streamStride_ = 0;
  streamVertexCount_ = 0;
}

void SkinnedClothComponent::ReleaseCloth() {
  ClothComponentBase::ReleaseCloth();
  streamPositions_ = nullptr;
  streamNormals_ = nullptr;
  streamTangents_ = nullptr;
  SkinnedRendererComponent* renderer = FindRenderer();
  if (renderer != nullptr && renderer->GetSkinnedCloth() == this) renderer->SetSkinnedCloth(nullptr);
}

// ---------------------------------------------------------------------------
// Coefficients and blending

void SkinnedClothComponent::ApplyCoefficients() {
  // There is one record per welded simulation vertex, not per rendered vertex. Resizing keeps
  // existing records, fills new ones with the defaults and cuts off any surplus, even while there
  // is no cloth.
  coefficients.resize(simVertexCount_,
                      ClothConstraintCoefficient{kDefaultMaxDistance, 0.0f, kDefaultWorldVelocityScale, 0.0f});
  if (sdkCloth_ == nullptr) return;
  std::vector<SimClothConstraint> limits(coefficients.size());
  for (size_t i = 0; i < coefficients.size(); ++i) {
    const ClothConstraintCoefficient& c = coefficients[i];
    // Only the maximum distance fades: 0.05 at weight 0.5 allows 0.025, and weight 0 holds the
    // vertex on its target. The product goes into a temporary list, so repeated calls never
    // compound the weight into the stored records.
    limits[i] = SimClothConstraint{blendWeight_ == 1.0f ? c.maxDistance : c.maxDistance * blendWeight_,
                                   c.maxDistanceBias, c.collisionSphereRadius, c.collisionSphereDistance};
  }
  sdkCloth_->SetConstraintCoefficients(limits);
}

void SkinnedClothComponent::SetCoefficients(const ClothConstraintCoefficient* records, size_t count) {
  if (records == nullptr) return;
  // Records beyond the existing count are ignored, and with fewer records the remaining ones keep
  // their values.
  std::copy(records, records + std::min(count, coefficients.size()), coefficients.begin());
  ApplyCoefficients();
}

void SkinnedClothComponent::SetBlend(bool enable, float time) {
  if (enable) {
    // SetEnabled resets the blend time to its default, so the requested time has to be stored
    // after it, at the end.
    if (!IsEnabled()) SetEnabled(true);
    blendTarget_ = 1.0f;
  } else {
    // Fading out leaves the component enabled; TickLate disables it once the weight has come down
    // to 0.
    blendTarget_ = 0.0f;
  }
  // A zero, negative or non-finite time becomes 0, which makes the next tick jump straight to the
  // target.
  blendTime_ = std::isfinite(time) && time > 0.0f ? time : 0.0f;
}

// ---------------------------------------------------------------------------
// Skinned input and write-back

void SkinnedClothComponent::SetSkinnedVertices(uint8_t* positions, uint8_t* normals, uint8_t* tangents,
                                               uint32_t stride, uint32_t vertexCount) {
  SkinnedRendererComponent* renderer = FindRenderer();
  if (renderer == nullptr || positions == nullptr || stride < sizeof(Vector3)) return;
  MeshAsset* rendererMesh = renderer->GetMesh();
  if (rendererMesh == nullptr) return;
  // A renderer that swapped or resized its mesh gets a new cloth.
  if (rendererMesh->GetInstanceId() != mesh.instanceId || rendererMesh->GetVertexCount() != weldMap_.size() ||
      sdkCloth_ == nullptr)
    CreateCloth();
  if (sdkCloth_ == nullptr) return;
  TransformComponent* root = renderer->GetRootTransform();
  // The conjugate equals the inverse for a unit quaternion. It is kept for WriteBack, which runs
  // later and does not consult the transform itself.
  rootInverseRotation_ = root != nullptr ? Conjugate(root->GetWorldRotation()) : Quaternion::Identity();
  // Only the vertices both the stream and the weld know.
  const uint32_t count = std::min<uint32_t>(vertexCount, static_cast<uint32_t>(weldMap_.size()));
  for (uint32_t i = 0; i < count; ++i) {
    // Several rendered vertices may share one simulation vertex; the last one read then decides
    // its target.
    const uint16_t simVertex = weldMap_[i];
    if (simVertex >= simPositions_.size()) continue;
    simPositions_[simVertex] = ReadVector3(positions, stride, i);
    if (normals != nullptr) simNormals_[simVertex] = ReadVector3(normals, stride, i);
  }
  const std::span<const Vector3> targets(simPositions_.data(), simVertexCount_);
  // Done once after enabling: the particles themselves are placed on the targets, so the cloth
  // starts from the current pose.
  if (pushPositions_ != 0) {
    pushPositions_ = 0;
    sdkCloth_->SetParticlePositions(targets);
  }
  sdkCloth_->SetConstraintPositions(targets);
  if (normals != nullptr) sdkCloth_->SetConstraintNormals(std::span<const Vector3>(simNormals_.data(), simVertexCount_));
  // These pointers outlive the call, so the renderer's buffers must stay valid until the step
  // listener has written into them.
  streamPositions_ = positions;
  streamNormals_ = normals;
  streamTangents_ = tangents;
  streamStride_ = stride;
  streamVertexCount_ = count;
}

void SkinnedClothComponent::WriteBack() {
  if (streamPositions_ == nullptr) return;
  const uint32_t simulated = std::min<uint32_t>(simVertexCount_, static_cast<uint32_t>(simPositions_.size()));
  // The turn is done in place and per simulation vertex, before the copy loop, so a vertex shared
  // by several rendered ones is turned just once. A second call without newly received vertices
  // would turn them again.
  for (uint32_t v = 0; v < simulated; ++v) {
    simPositions_[v] = RotateVectorByQuaternion(rootInverseRotation_, simPositions_[v]);
    simNormals_[v] = RotateVectorByQuaternion(rootInverseRotation_, simNormals_[v]);
  }
  for (uint32_t i = 0; i < streamVertexCount_; ++i) {
    const uint16_t simVertex = weldMap_[i];
    if (simVertex >= simulated) continue;
    WriteVector3(streamPositions_, streamStride_, i, simPositions_[simVertex]);
    if (streamNormals_ != nullptr) WriteVector3(streamNormals_, streamStride_, i, simNormals_[simVertex]);
    if (streamTangents_ != nullptr) {
      // Tangents are not simulated; the skinned ones are merely turned into the root's axes. Just
      // three floats are rewritten, so whatever follows them in the vertex stays as it was.
      const Vector3 turned = RotateVectorByQuaternion(rootInverseRotation_, ReadVector3(streamTangents_, streamStride_, i));
      WriteVector3(streamTangents_, streamStride_, i, turned);
    }
  }
}

// ---------------------------------------------------------------------------
// Per-frame step

void SkinnedClothComponent::TickLate() {
  const float delta = FrameDelta();
  if (sdkCloth_ != nullptr) {
    Vector3 acceleration = ClothStepAcceleration(externalAcceleration, randomAcceleration);
    const Vector3 root = RootPosition();
    // A frame of no time moves nothing: no drag, no inertia.
    if (std::isfinite(delta) && delta > 0.0f) {
      const float k = 1.0f / delta;
      // The velocity is previous minus current, so it points against the motion and the drag can
      // be added. From rest, a root moving 1 along x in 0.5 s gives velocity -2; at scale 0.5 the
      // drag is -2 * (2 * 0.5) = -2. The change is (0 + 2) * 2 = 4, the root's true acceleration,
      // and subtracting it at scale 1 adds -4 of inertia.
      const Vector3 velocity = (previousRootPosition_ - root) * k;
      acceleration = acceleration + velocity * (Magnitude(velocity) * worldVelocityScale);
      const Vector3 change = (previousRootVelocity_ - velocity) * k;
      previousRootVelocity_ = velocity;
      acceleration = acceleration - change * worldAccelerationScale;
    }
    // Updated on a frame of no time as well, so a move made in such a frame is dropped instead of
    // being charged to the next one.
    previousRootPosition_ = root;
    sdkCloth_->SetExternalAcceleration(acceleration);
  }
  if (blendWeight_ != blendTarget_) {
    if (blendTime_ == 0.0f) {
      blendWeight_ = blendTarget_;
    } else {
      // The step is the frame's share of a full fade: 0.02 s of 0.1 s moves the weight by 0.2,
      // about five frames from 0 to 1. The min and max make it land exactly on the target, which
      // the equality tests here depend on.
      const float step = std::isfinite(delta) && delta > 0.0f ? delta / blendTime_ : 0.0f;
      blendWeight_ = blendWeight_ < blendTarget_ ? std::min(blendWeight_ + step, blendTarget_)
                                                 : std::max(blendWeight_ - step, blendTarget_);
    }
    ApplyCoefficients();
    if (blendWeight_ == 0.0f && blendTarget_ == 0.0f) SetEnabled(false);
  }
}

}  // namespace orrery
