#include "bindings/SoundHelpers.h"

#include "audio/ScriptFilterDsp.h"
#include "audio/SoundFilterComponents.h"
#include "core/objects/ObjectRef.h"
#include "script/ScriptBehaviourComponent.h"

namespace orrery {

namespace {

void* CreateFilter(ScriptBehaviourComponent* behaviour) { return CreateScriptFilter(behaviour); }

void DestroyFilter(void* filter) { DestroyScriptFilter(static_cast<ScriptFilterRecord*>(filter)); }

void* UnitOfFilter(void* filter) { return EnsureScriptFilterUnit(static_cast<ScriptFilterRecord*>(filter)); }

void SetUnitBypass(void* unit, bool bypass) { AudioDspSetBypass(static_cast<DspNode*>(unit), bypass); }

bool RunFilter(void* behaviour, float* samples, int32_t count, int32_t channels) {
  return InvokeBehaviourAudioFilter(static_cast<ScriptBehaviourComponent*>(behaviour), samples, count, channels);
}

bool FilterAttached(void* behaviour) {
  return static_cast<ScriptBehaviourComponent*>(behaviour)->IsAddedToManager();
}

DspNode* ScriptUnitOf(ComponentBase* component, bool create) {
  auto* behaviour = ObjectCast<ScriptBehaviourComponent>(component);
  if (behaviour == nullptr) return nullptr;
  return static_cast<DspNode*>(create ? behaviour->GetAudioFilterUnit() : behaviour->GetExistingAudioFilterUnit());
}

}  // namespace

void InstallScriptAudioFilterServices() {
  ScriptBehaviourServices services = GetScriptBehaviourServices();
  services.createAudioFilter = &CreateFilter;
  services.destroyAudioFilter = &DestroyFilter;
  services.getAudioFilterUnit = &UnitOfFilter;
  services.setAudioUnitBypass = &SetUnitBypass;
  SetScriptBehaviourServices(services);
  SetScriptFilterCall(&RunFilter, &FilterAttached);
  SetScriptFilterDspHook(&ScriptUnitOf);
}

}  // namespace orrery
