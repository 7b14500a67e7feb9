/*
 * Connects script behaviours to a camera's image effects through two functions placed in the
 * script layer's service table. Adding builds an entry that pairs the behaviour with one shared
 * callback, and that callback later gets the behaviour back as its user data and passes the images
 * on to it.
 */
#include "app/wiring/CameraImageEffectServices.h"

#include "core/objects/ObjectRef.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/ImageEffectChain.h"
#include "script/ScriptBehaviourComponent.h"

namespace orrery {

namespace {

// The behaviour comes back here as a plain object, so it is cast again; when the cast gives null,
// the call does nothing with either image.
void RunScriptImageMethod(ObjectBase* userData, ObjectBase* source, ObjectBase* destination) {
  if (auto* behaviour = ObjectCast<ScriptBehaviourComponent>(userData)) {
    ScriptBehaviourComponent::OnCameraImage(behaviour, source, destination);
  }
}

void AddCameraImageCallback(ComponentBase* camera, ScriptBehaviourComponent* behaviour, bool toLowRange,
                            bool afterOpaque) {
  auto* cameraComponent = ObjectCast<CameraComponent>(camera);
  if (cameraComponent == nullptr || behaviour == nullptr) return;
  ImageEffectEntry entry;
  entry.userData = behaviour;
  entry.callback = &RunScriptImageMethod;
  entry.toLowRange = toLowRange ? 1 : 0;
  entry.afterOpaque = afterOpaque ? 1 : 0;
  cameraComponent->AddImageEffect(entry);
}

void RemoveCameraImageCallback(ComponentBase* camera, ScriptBehaviourComponent* behaviour) {
  auto* cameraComponent = ObjectCast<CameraComponent>(camera);
  if (cameraComponent == nullptr) return;
  // Carries the same pair of behaviour and callback that was added. The two flags keep their
  // defaults, since the caller does not pass them.
  ImageEffectEntry entry;
  entry.userData = behaviour;
  entry.callback = &RunScriptImageMethod;
  cameraComponent->RemoveImageEffect(entry);
}

}  // namespace

void InstallCameraImageEffectServices() {
  // Starts from the table already in place, so that services set by other installers are kept.
  ScriptBehaviourServices services = GetScriptBehaviourServices();
  services.addCameraImageCallback = &AddCameraImageCallback;
  services.removeCameraImageCallback = &RemoveCameraImageCallback;
  SetScriptBehaviourServices(services);
}

}  // namespace orrery
