/*
 * Sorts a loaded batch into entities, components and transforms, then repairs it in passes that
 * build on each other. Component lists are settled first, ownership claims are then compared with
 * those lists, and the transform links come last. A transform goes through both the ownership pass
 * and the link pass.
 */
#include "core/transform/LoadedObjectRepair.h"

#include <unordered_set>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"

namespace orrery {

void RepairLoadedObjects(ObjectBase* const* objects, size_t count) {
  std::vector<EntityObject*> entities;
  std::vector<ComponentBase*> components;
  std::vector<TransformComponent*> transforms;
  for (size_t i = 0; i < count; ++i) {
    ObjectBase* object = objects[i];
    if (EntityObject* entity = ObjectCast<EntityObject>(object)) {
      entities.push_back(entity);
    } else if (ComponentBase* component = ObjectCast<ComponentBase>(object)) {
      components.push_back(component);
      if (TransformComponent* transform = ObjectCast<TransformComponent>(component)) transforms.push_back(transform);
    }
  }
  // Must precede the gathering below, which records the lists as validation leaves them.
  for (EntityObject* entity : entities) entity->ValidateComponents();

  // The components each owner lists, gathered once per owner entity by id
  // (nothing is resolved or loaded for it).
  std::unordered_set<const EntityObject*> gathered;
  std::unordered_set<InstanceId> listed;
  gathered.reserve(entities.size() * 2);
  listed.reserve(components.size() * 2);
  auto gather = [&](EntityObject* entity) {
    // A second component of the same owner stops here, so each list is read once.
    if (!gathered.insert(entity).second) return;
    for (const ComponentEntry& entry : entity->GetComponentEntries()) listed.insert(entry.component.GetInstanceId());
  };
  for (ComponentBase* component : components) {
    EntityObject* owner = component->GetEntity();
    if (owner == nullptr) continue;
    gather(owner);
    // The insert both tests and records: a component added to its owner below counts as listed if
    // the batch holds it twice.
    if (!listed.insert(component->GetInstanceId()).second) continue;
    // An entity keeps one transform. If two unlisted transforms name an entity that has none, the
    // first is added and the second loses its owner.
    if (ObjectCast<TransformComponent>(component) != nullptr && owner->CountComponentsOfClass(kTransformClassId) > 0) {
      ReportErrorString(FormatString("The transform %d names the entity \"%s\" as owner, which has a transform "
                                     "already; it is left without owner",
                                     component->GetInstanceId(), owner->GetName()),
                        0, __FILE__, __LINE__, kReportError, owner->GetInstanceId());
      component->SetEntity(nullptr);
      continue;
    }
    ReportErrorString(FormatString("The %s component is not listed by its entity \"%s\"; it is added to its list",
                                   GetClassNameById(component->GetClassId()).CStr(), owner->GetName()),
                      0, __FILE__, __LINE__, kReportError, owner->GetInstanceId());
    owner->AddComponentEntry(component);
  }
  TransformComponent::RepairLoadedLinks(transforms);
}

}  // namespace orrery
