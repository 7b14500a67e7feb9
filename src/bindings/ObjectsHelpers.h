// What the rows of the objects table (Objects.bindings) call beyond the
// object model's own operations: the owner entity of a component with its
// misuse raised, tags by name, the entity's built-in sibling components,
// searches and creation by script type, and the script's own construction
// of an entity. Every helper accepts the null a failed resolution or a
// raised exception leaves behind and then does nothing.
//
// Main thread only (binding entries run on the calling script thread).
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

// Messages of the engine exceptions raised here.
inline constexpr const char* kComponentWithoutEntityText = "The component is not attached to an entity";
inline constexpr const char* kUndefinedTagText = "The entity's tag is not defined";
inline constexpr const char* kUnknownTagFormat = "No tag is named \"%s\"";
inline constexpr const char* kEntityNotCreatedText = "The entity could not be created";

// The component's owner entity; without one, the engine exception
// (kComponentWithoutEntityText) and none.
EntityObject* OwnerEntityOrRaise(ComponentBase* component);
// The owner entity of a component, none for none.
EntityObject* EntityOfComponent(ComponentBase* component);

// Whether the component's owner is active in the hierarchy (false without
// owner); switching the owner on (Activate) or off (Deactivate, mode 0).
bool IsOwnerActiveInHierarchy(ComponentBase* component);
void SetOwnerActive(ComponentBase* component, bool active);

// --- Tags ---

// The index of a tag name; an unknown name raises the engine exception
// naming it and gives -1.
int32_t TagIndexOfNameOrRaise(const LabeledString& name);
// The name of the entity's tag; an undefined one raises the engine
// exception and gives the empty name.
LabeledString TagNameOrRaise(EntityObject* entity);
void SetTagByName(EntityObject* entity, const LabeledString& name);
bool HasTagNamed(EntityObject* entity, const LabeledString& name);
// The first active entity with the tag, and all of them in list order.
EntityObject* FindEntityTagged(const LabeledString& name);
// The same vector each call, emptied first (its storage is kept): the
// generated entry copies it into a script array before anything else runs.
const std::vector<EntityObject*>& FindEntitiesTagged(const LabeledString& name);

// --- Built-in sibling components ---

// A built-in component class and whether only that exact class counts.
struct BuiltinComponentKind {
  int32_t classId;
  bool exactClass;
};
inline constexpr BuiltinComponentKind kBuiltinTransform{4, true};
inline constexpr BuiltinComponentKind kBuiltinRigidBody{54, false};
inline constexpr BuiltinComponentKind kBuiltinCamera{20, true};
inline constexpr BuiltinComponentKind kBuiltinLight{108, true};
inline constexpr BuiltinComponentKind kBuiltinClipPlayer{111, true};
inline constexpr BuiltinComponentKind kBuiltinContinuousForce{75, false};
inline constexpr BuiltinComponentKind kBuiltinRenderer{25, false};
inline constexpr BuiltinComponentKind kBuiltinSoundEmitter{82, false};
inline constexpr BuiltinComponentKind kBuiltinScreenText{132, false};
inline constexpr BuiltinComponentKind kBuiltinNetworkSync{148, false};
inline constexpr BuiltinComponentKind kBuiltinScreenElement{133, false};
inline constexpr BuiltinComponentKind kBuiltinScreenImage{131, false};
inline constexpr BuiltinComponentKind kBuiltinCollider{56, false};
inline constexpr BuiltinComponentKind kBuiltinHingeJoint{59, false};
inline constexpr BuiltinComponentKind kBuiltinEmitter{88, false};
inline constexpr BuiltinComponentKind kBuiltinParticleEffect{198, false};

// The entity's first component of the kind; none for no entity.
ComponentBase* FindBuiltinComponent(EntityObject* entity, BuiltinComponentKind kind);

// --- Searches and creation by script type ---

// The live objects of the script type (FindObjectsOfScriptType's modes);
// none for a type that is no engine object type (reported).
std::vector<ObjectBase*> ObjectsOfScriptType(ScriptObject* typeObject, int32_t mode);
std::vector<ObjectBase*> ComponentsOfScriptType(EntityObject* entity, ScriptObject* typeObject, bool inChildren,
                                                bool includeInactive);
// The entity of the transform that a global path names, or none.
EntityObject* FindEntityByPath(const LabeledString& path);

// A copy (named after the original with a suffix; at a pose when given);
// engine managers are not copied (reported, none).
ObjectBase* DuplicateForScript(ObjectBase* original);
ObjectBase* DuplicateForScript(ObjectBase* original, const Vector3& position, const Quaternion& rotation);

// The script's construction of an entity: a new active entity with a
// transform, named as given (the default name for an empty one), bound to
// the script object under construction. A failed creation raises the
// engine exception.
void ConstructEntityForScript(ScriptObject* wrapper, const LabeledString& name);

// Where settings go that the player does not store and nobody reads back
// (the static flag of entities, which always reads false).
void SharedNoStoreOperation(ObjectBase* object, int32_t value);
// The last call's object and value and the number of calls so far: what
// tests read to see that a setter went there.
struct SharedNoStoreCall {
  InstanceId object = 0;
  int32_t value = 0;
  int64_t count = 0;
};
SharedNoStoreCall GetLastSharedNoStoreOperation();

}  // namespace orrery
