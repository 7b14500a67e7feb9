// The repair of freshly loaded objects before any of them wakes: what
// content files say about entities, components and transforms is checked
// against itself, and every contradiction is repaired with one report, so
// that activation, messages, world matrices and destruction only ever see a
// sound forest of entities. The work is linear in the objects and their
// lists.
#pragma once

#include <cstddef>

namespace orrery {

class ObjectBase;

// In this order: every entity validates its component list
// (EntityObject::ValidateComponents: missing, wrong-class, duplicate and
// foreign entries); a component that names an entity as owner that does
// not list it is added to that entity's list; the transforms' links are
// repaired (TransformComponent::RepairLoadedLinks). Null objects are
// skipped.
void RepairLoadedObjects(ObjectBase* const* objects, size_t count);

}  // namespace orrery
