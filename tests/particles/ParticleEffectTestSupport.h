// Effects on entities for the component tests: the object model with every
// class the player knows, entities with a transform and an effect, and their
// destruction.
#pragma once

#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "particles/ParticleEffectComponent.h"

namespace orrery::particle_test {

inline void EnsureParticleObjectModel() {
  EnsureContentObjectModel();
  TransformComponent::InitializeClass();
  // Effects hear their shape mesh's messages. Building consumes the
  // registrations, so only a process without a table builds one.
  if (GetMessageHandlerTable().GetClassStride() == 0) BuildMessageDispatchTable();
}

template <class T>
T* AttachNewComponent(EntityObject* entity) {
  auto* component = static_cast<T*>(ProduceObject(ProduceObjectRequest{T::kClassId, 0}));
  component->Reset();
  entity->AttachComponent(component);
  return component;
}

// An entity with a transform and an effect, activated when asked.
inline ParticleEffectComponent* MakeEffectEntity(const char* name, bool active = true) {
  EnsureParticleObjectModel();
  auto* entity = ProduceObjectOfClass<EntityObject>();
  entity->SetName(name);
  AttachNewComponent<TransformComponent>(entity);
  auto* effect = AttachNewComponent<ParticleEffectComponent>(entity);
  if (active) entity->Activate();
  return effect;
}

// Destroys an entity's components, then the entity.
inline void DestroyEntityWithComponents(EntityObject* entity) {
  std::vector<ComponentBase*> components;
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i)
    if (ComponentBase* component = entity->GetComponentAt(i)) components.push_back(component);
  for (ComponentBase* component : components) DestroyObjectAndFree(component);
  DestroyObjectAndFree(entity);
}

inline void DestroyEffectEntity(ParticleEffectComponent* effect) {
  EntityObject* entity = effect->GetEntity();
  if (entity == nullptr) {
    DestroyObjectAndFree(effect);
    return;
  }
  DestroyEntityWithComponents(entity);
}

// Destroys the objects of a level read for a test: components and assets
// first, then the entities (each only while it still lives).
inline void DestroyLevelObjects(std::vector<ObjectBase*>& objects) {
  for (int pass = 0; pass < 2; ++pass) {
    for (ObjectBase*& object : objects) {
      if (object == nullptr || FindObjectByIdLocked(object->GetInstanceId()) != object) continue;
      const bool entity = dynamic_cast<EntityObject*>(object) != nullptr;
      if ((pass == 0 && !entity) || pass == 1) {
        DestroyObjectAndFree(object);
        object = nullptr;
      }
    }
  }
}

}  // namespace orrery::particle_test
