/*
 * Gives the engine's listener the position, velocity and orientation of the receiver's entity, and
 * puts the entity's filter units into the master group. Attaching records a starting position,
 * registers with the manager and applies the filters; from then on one of the two update passes
 * moves the listener. Each update measures velocity from lastPosition and then replaces it, so
 * only one pass may do the work.
 */
#include "audio/SoundReceiverComponent.h"

#include "audio/SoundFilterComponents.h"
#include "audio/SoundSystemManager.h"
#include "core/math/Quaternion.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"

namespace orrery {

namespace {

TransformComponent* TransformOfEntity(EntityObject* entity) {
  if (entity == nullptr) return nullptr;
  return static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId));
}

// Forward and up of a rotation that cannot give them (a zero quaternion).
const Vector3 kDefaultForward(0.0f, 0.0f, 1.0f);
const Vector3 kDefaultUp(0.0f, 1.0f, 0.0f);

}  // namespace

void SoundReceiverComponent::RegisterClass() { RegisterConcreteClass<SoundReceiverComponent>(); }

namespace {

// A filter added after attaching would otherwise stay out of the mix. Before that nothing is done,
// as AttachToManager applies the filters itself.
int32_t ReceiverComponentAdded(ObjectBase* receiver, int32_t, MessageArgument*) {
  auto* self = static_cast<SoundReceiverComponent*>(receiver);
  if (self->IsAddedToManager()) self->ApplyFilters();
  return 1;
}

}  // namespace

void SoundReceiverComponent::InitClass() {
  RegisterMessageHandler(kClassId, kComponentAddedMessage, &ReceiverComponentAdded, kComponentAddedMessage.argumentKind);
}

void SoundReceiverComponent::ApplyFilters() {
  SoundSystemManager* manager = GetSoundSystemManager();
  // Leaves before collecting, so no units are made while there is no group to hold them.
  if (manager == nullptr || manager->GetMasterGroup() == nullptr) return;
  std::vector<DspNode*> units;
  CollectEntityFilterDsps(GetEntity(), units, true);
  for (DspNode* unit : units) {
    // The unit may already be in the group from an earlier call, so it is taken out first. A
    // failed removal is reported, but the unit is still added.
    const AudioResult removed = AudioDspRemove(unit);
    if (removed != kAudioOk) ReportAudioResult(kFilterRemoveContext, removed);
    AudioChannelGroupAddDsp(manager->GetMasterGroup(), unit, nullptr);
  }
}

void SoundReceiverComponent::ReleaseFilters() { ReleaseEntityFilterDsps(GetEntity()); }

SoundReceiverComponent::~SoundReceiverComponent() {
  if (SoundSystemManager* manager = GetSoundSystemManager()) manager->RemoveReceiver(this);
}

Vector3 SoundReceiverComponent::WorldPosition() const {
  TransformComponent* transform = TransformOfEntity(GetEntity());
  return transform != nullptr ? transform->GetWorldPosition() : Vector3::Zero();
}

void SoundReceiverComponent::AttachToManager() {
  // Without this the first update would measure from a stale position: at x = 100 from zero, with
  // an inverse delta of 60, that is a speed of 6000.
  lastPosition = WorldPosition();
  if (SoundSystemManager* manager = GetSoundSystemManager()) manager->AddReceiver(this);
  ApplyFilters();
}

void SoundReceiverComponent::DetachFromManager() {
  if (SoundSystemManager* manager = GetSoundSystemManager()) manager->RemoveReceiver(this);
}

void SoundReceiverComponent::UpdateListener() {
  TransformComponent* transform = TransformOfEntity(GetEntity());
  const Vector3 p = transform != nullptr ? transform->GetWorldPosition() : Vector3::Zero();
  FrameTimeManager* time = GetFrameTimeManager();
  const float inverseDelta = time != nullptr ? time->GetFrame().inverseDelta : FrameTimeManager::kDefaultInverseDelta;
  // Distance moved times updates per second: 0.5 units at an inverse delta of 60 gives 30 units a
  // second.
  const Vector3 velocity = (p - lastPosition) * inverseDelta;
  const Quaternion rotation = transform != nullptr ? transform->GetWorldRotation() : Quaternion::Identity();
  const Vector3 forward = NormalizeVector3Safe(RotateVectorByQuaternion(rotation, kDefaultForward), kDefaultForward);
  const Vector3 up = NormalizeVector3Safe(RotateVectorByQuaternion(rotation, kDefaultUp), kDefaultUp);
  const float position[3] = {p.x, p.y, p.z};
  const float speed[3] = {velocity.x, velocity.y, velocity.z};
  const float upArray[3] = {up.x, up.y, up.z};
  const float forwardArray[3] = {forward.x, forward.y, forward.z};
  if (SoundSystemManager* manager = GetSoundSystemManager())
    manager->SetListenerAttributes(position, speed, upArray, forwardArray);
  lastPosition = p;
}

void SoundReceiverComponent::FrameUpdate() {
  // 0 means not yet determined. The answer is then kept until SetUpdatePass changes it; 2 selects
  // this pass, 1 the fixed step.
  if (updatePass == 0) updatePass = GetUpdatePass(GetEntity());
  if (updatePass == 2) UpdateListener();
}

void SoundReceiverComponent::FixedStepUpdate() {
  if (updatePass == 0) updatePass = GetUpdatePass(GetEntity());
  if (updatePass == 1) UpdateListener();
}

}  // namespace orrery
