// Adding components to entities at run time: by class id with the
// composition rules checked (required classes first, one-per-entity classes,
// entities that may not change), without checks, and by name (a component
// class or a script). Also the add-by-class operation the core's entity uses
// to give itself a missing transform. Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

namespace orrery {

class ComponentBase;
class EntityObject;
class LabeledString;
class ObjectBase;

// Reset, AfterReset, AfterLoad(0).
void CreateObjectWithDefaults(ObjectBase* object);

// The checked add. Null on refusal, with the message written when one is
// asked for (else reported). Requirements added on the way stay when a later
// step fails.
ComponentBase* AddComponentChecked(EntityObject& entity, int32_t classId, ObjectBase* scriptAsset,
                                   LabeledString* message);
// The unchecked add: produce (run-time id), Reset, attach, a script
// behaviour's script, Reset, AfterReset, AfterLoad(4).
ComponentBase* AddComponentOfClass(EntityObject& entity, int32_t classId, ObjectBase* scriptAsset,
                                   LabeledString* message);
// A component class of that name (the class-name prefix is stripped), else a
// script of that name.
ComponentBase* AddComponentByName(EntityObject& entity, std::string_view name, LabeledString* message);
// The same; a refusal is reported as a warning naming the entity.
ComponentBase* AddComponentByClassName(EntityObject& entity, std::string_view name);
// Adds each name (up to the first null); failures are reported and the next
// name is tried.
void AddComponentsByName(EntityObject& entity, const char* const* names);

// The core's add-by-class (ObjectStoreHooks.h): AddComponentOfClass for a
// component class; the script source is not used (scripts are added by
// asset).
ComponentBase* AddComponentByClass(EntityObject& entity, int32_t classId, const char* scriptSource,
                                   LabeledString* errorText);
// Hands AddComponentByClass to the core.
void InstallSceneComponentHooks();

// The prefix that may stand before a class name given by name.
inline constexpr const char* kClassNamePrefix = "Orrery.Core.";  // 12 characters

}  // namespace orrery
