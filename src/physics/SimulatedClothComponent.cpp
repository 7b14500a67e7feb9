/*
 * Keeps a freely simulated cloth in step with its stored settings. CreateCloth is the centre: it
 * welds the mesh into simulation data, fills a descriptor from the fields, makes the engine cloth
 * in the main scene and attaches the listed colliders. The parameter setters store a checked value
 * and then either pass it to the living cloth or call CreateCloth again when the change cannot be
 * made in place. After each engine step the listener copies vertices into the receive buffers, and
 * the tick and render updates compare the vertex counts to notice tearing. The torn mark then
 * holds the pressure off until CreateCloth clears it.
 */
#include "physics/SimulatedClothComponent.h"

#include <cmath>

#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/time/FrameTimeManager.h"
#include "mesh/MeshAsset.h"
#include "physics/ColliderBase.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimCloth.h"

namespace orrery {

namespace {

// The engine's step listener: the cloth's buffers receive its vertices.
void ReceiveSimulatedCloth(SimCloth& cloth, void* context) {
  // The context is the component that CreateCloth passed to SetStepListener, so the cast must
  // match the type registered there.
  auto* component = static_cast<SimulatedClothComponent*>(context);
  ClothComponentBase::ReceiveFromCloth(cloth, component->GetReceiveBuffers());
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(SimulatedClothComponent)

void SimulatedClothComponent::RegisterClass() { RegisterConcreteClass<SimulatedClothComponent>(); }

SimulatedClothComponent::SimulatedClothComponent(AllocationLabel label, ObjectCreationMode mode)
    : ClothComponentBase(label, mode) {}

// The engine cloth keeps a pointer to this component for its step listener, so it has to go before
// the component does.
SimulatedClothComponent::~SimulatedClothComponent() { ReleaseCloth(); }

// Only stored fields change here; none of these assignments reaches an engine cloth that already
// exists.
void SimulatedClothComponent::Reset() {
  ClothComponentBase::Reset();
  friction = kDefaultFriction;
  density = 1.0f;
  pressure = 0.0f;
  collisionResponse = 0.0f;
  tearFactor = 0.0f;
  attachmentTearFactor = kDefaultFriction;
  attachmentResponse = kDefaultThickness;
  attachments.clear();
}

// ---------------------------------------------------------------------------
// Parameters

void SimulatedClothComponent::SetFriction(float value) {
  // StoreParameter may answer something other than the argument, so the engine gets the returned
  // value.
  value = StoreParameter(friction, value, kClothFrictionField, kBelowZero, true);
  if (sdkCloth_ != nullptr) sdkCloth_->SetFriction(value);
}

void SimulatedClothComponent::SetDensity(float value) {
  value = StoreParameter(density, value, kClothDensityField, kNotAboveZero, false);
  // The masses come from the density when the cloth is made.
  if (sdkCloth_ != nullptr && sdkCloth_->GetDensity() != value) CreateCloth();
}

void SimulatedClothComponent::SetPressure(float value) {
  value = StoreParameter(pressure, value, kClothPressureField, kBelowZero, false);
  if (sdkCloth_ == nullptr) return;
  // A torn cloth stores the new pressure but does not feel it: setting 2 after a tear leaves the
  // flag off, and the 2 takes effect when CreateCloth next runs and resets torn_.
  if (value > 0.0f && torn_ == 0) sdkCloth_->SetPressure(value);
  SetClothFlag(kSimClothPressure, value > 0.0f && torn_ == 0);
}

void SimulatedClothComponent::SetCollisionResponse(float value) {
  value = StoreParameter(collisionResponse, value, kClothCollisionResponseField, kBelowZero, false);
  if (sdkCloth_ == nullptr) return;
  // Zero is expressed by clearing the two-way flag, not by sending a response of 0.
  if (value > 0.0f) sdkCloth_->SetCollisionResponse(value);
  SetClothFlag(kSimClothCollisionTwoWay, value > 0.0f);
}

void SimulatedClothComponent::SetTearFactor(float value) {
  value = StoreParameter(tearFactor, value, kClothTearFactorField, kBelowZero, false);
  if (sdkCloth_ == nullptr) return;
  // The flag tells how the living cloth was made. Going from 0 to 0.5 crosses between untearable
  // and tearable and remakes it; going from 0.5 to 0.8 only sends the new ratio, 1.8.
  const bool tearable = (sdkCloth_->GetFlags() & kSimClothTearable) != 0;
  if ((value > 0.0f) != tearable) {
    // The buffers are sized for tearing when the cloth is made.
    CreateCloth();
  } else if (value > 0.0f) {
    sdkCloth_->SetTearFactor(value + 1.0f);
  }
}

void SimulatedClothComponent::SetAttachmentTearFactor(float value) {
  value = StoreParameter(attachmentTearFactor, value, kClothAttachmentTearFactorField, kBelowZero, false);
  if (sdkCloth_ != nullptr && value > 0.0f) sdkCloth_->SetAttachmentTearFactor(value + 1.0f);
}

void SimulatedClothComponent::SetAttachmentResponse(float value) {
  value = StoreParameter(attachmentResponse, value, kClothAttachmentResponseField, kBelowZero, true);
  if (sdkCloth_ != nullptr) sdkCloth_->SetAttachmentResponse(value);
}

void SimulatedClothComponent::SetMesh(InstanceId meshId) {
  if (meshId == meshInUse_) return;
  mesh = ObjectRef(meshId);
  CreateCloth();
}

// ---------------------------------------------------------------------------
// Creation

void SimulatedClothComponent::CreateCloth() {
  ReleaseCloth();
  // Recorded before the mesh is resolved, so a mesh that fails to resolve still counts as the one
  // in use and SetMesh with the same id does nothing.
  meshInUse_ = mesh.instanceId;
  if (mesh.ResolveAs<MeshAsset>(ReferenceSite{this, kClothMeshField}) == nullptr) return;
  torn_ = 0;
  // The last argument doubles the vertex room for a tearable cloth, because tearing adds vertices.
  if (!SetupMeshData(true, false, tearFactor > 0.0f ? 2 : 1)) return;
  SimClothDesc desc;
  desc.flags = kSimClothGravity;
  FillClothDescriptor(desc, true);
  // A density of 0 (stored after a report) cannot give masses: the
  // engine's cloth is made with the default.
  desc.density = density > 0.0f ? density : 1.0f;
  desc.pressure = pressure;
  desc.friction = friction;
  if (tearFactor > 0.0f) desc.tearFactor = tearFactor + 1.0f;
  desc.collisionResponse = collisionResponse;
  desc.attachmentTearFactor = attachmentTearFactor + 1.0f;
  desc.attachmentResponse = attachmentResponse;
  if (pressure > 0.0f) desc.flags |= kSimClothPressure;
  if (collisionResponse > 0.0f) desc.flags |= kSimClothCollisionTwoWay;
  if (tearFactor > 0.0f) desc.flags |= kSimClothTearable;
  clothScene_ = GetMainScene();
  sdkCloth_ = clothScene_ != nullptr ? SimCloth::Create(clothScene_, desc) : nullptr;
  // Both pointers end up null together when there is no scene or the engine refuses the
  // descriptor.
  if (sdkCloth_ == nullptr) {
    clothScene_ = nullptr;
    return;
  }
  sdkCloth_->SetStepListener(&ReceiveSimulatedCloth, this);
  for (ClothAttachment& attachment : attachments) {
    auto* collider = attachment.collider.ResolveAs<ColliderBase>(ReferenceSite{this, kClothAttachmentsField});
    if (collider == nullptr) continue;
    // The shape may not have been made yet when the cloth is, so it is asked for here; an entry
    // without a collider or shape is skipped and the others still attach.
    SimShape* shape = collider->EnsureShape();
    if (shape == nullptr) continue;
    sdkCloth_->AttachToShape(shape, (attachment.twoWay != 0 ? kSimClothAttachTwoWay : 0u) |
                                        (attachment.tearable != 0 ? kSimClothAttachTearable : 0u));
    parametersChanged_ = 1;
  }
}

void SimulatedClothComponent::AfterLoad(int32_t mode) {
  // A cloth made from another mesh is replaced first. The setters then run on the loaded fields
  // themselves, which puts each value through the same check as a value set by a caller.
  if (sdkCloth_ != nullptr && mesh.instanceId != meshInUse_) CreateCloth();
  SetFriction(friction);
  SetPressure(pressure);
  SetCollisionResponse(collisionResponse);
  SetAttachmentTearFactor(attachmentTearFactor);
  SetAttachmentResponse(attachmentResponse);
  SetTearFactor(tearFactor);
  SetDensity(density);
  ClothComponentBase::AfterLoad(mode);
}

// ---------------------------------------------------------------------------
// Steps

void SimulatedClothComponent::TickFixed() {
  ClothComponentBase::TickFixed();
  // More vertices received than simulated at the start means a link has split: with 100 simulated
  // vertices, receiving 101 marks the cloth torn.
  if (sdkCloth_ != nullptr && receivedVertexCount_ > simVertexCount_) {
    torn_ = 1;
    SetClothFlag(kSimClothPressure, false);
  }
}

void SimulatedClothComponent::UpdateRenderBuffers() {
  // The same test as in TickFixed, so a tear received since the last fixed tick is also noticed
  // before the buffers are updated.
  if (sdkCloth_ != nullptr && receivedVertexCount_ > simVertexCount_) {
    torn_ = 1;
    SetClothFlag(kSimClothPressure, false);
  }
  ClothComponentBase::UpdateRenderBuffers();
}

void SimulatedClothComponent::Pause() {
  ClothComponentBase::Pause();
  // A paused cloth keeps its engine object but neither moves nor collides; Resume clears the same
  // two flags.
  SetClothFlag(kSimClothStatic | kSimClothDisableCollision, true);
}

void SimulatedClothComponent::Resume() {
  ClothComponentBase::Resume();
  SetClothFlag(kSimClothStatic | kSimClothDisableCollision, false);
}

// ---------------------------------------------------------------------------
// Forces and attachments

void SimulatedClothComponent::AddForceAtPosition(const Vector3& force, const Vector3& position, float radius,
                                                 int32_t mode) {
  if (sdkCloth_ == nullptr) return;
  if (pausedByComponent_ == 0) sdkCloth_->WakeUp();
  // The engine spreads a force over one step; the other modes reach it as
  // that force: an impulse or velocity change over a fixed step's time.
  const FrameTimeManager* time = GetFrameTimeManager();
  const float fixedDelta = time != nullptr ? time->GetFixedDelta() : FrameTimeManager::kDefaultDelta;
  // The division below needs a positive step. At 0.02 seconds an impulse of 3 becomes a force of
  // 150, while a plain force of 3 stays 3.
  const float step = fixedDelta > 0.0f ? fixedDelta : FrameTimeManager::kDefaultDelta;
  Vector3 asForce = force;
  if (mode == kSimImpulse || mode == kSimSmoothImpulse || mode == kSimVelocityChange ||
      mode == kSimSmoothVelocityChange)
    asForce = force / step;
  sdkCloth_->AddForceAtPosition(asForce, position, radius);
}

void SimulatedClothComponent::AttachToCollider(ColliderBase* collider, bool tearable, bool twoWay) {
  if (collider == nullptr || sdkCloth_ == nullptr) return;
  SimShape* shape = collider->EnsureShape();
  if (shape == nullptr) return;
  // The attachment goes to the engine cloth only, not into the stored list, so CreateCloth does
  // not repeat it.
  sdkCloth_->AttachToShape(shape, (twoWay ? kSimClothAttachTwoWay : 0u) | (tearable ? kSimClothAttachTearable : 0u));
  parametersChanged_ = 1;
}

void SimulatedClothComponent::DetachFromCollider(ColliderBase* collider) {
  if (collider == nullptr || sdkCloth_ == nullptr) return;
  EntityObject* entity = collider->GetEntity();
  // Nothing is detached for a collider whose entity is missing or inactive, and parametersChanged_
  // stays as it was.
  if (entity == nullptr || !entity->IsActiveInHierarchy()) return;
  sdkCloth_->DetachFromShape(collider->GetShape());
  parametersChanged_ = 1;
}

}  // namespace orrery
