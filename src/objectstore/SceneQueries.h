// Entity queries and messages used by the script bindings and the shell:
// entities by tag, the main camera, broadcasting a message to every active
// entity, and the texts that describe objects in messages. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/text/LabeledString.h"

namespace orrery {

class ComponentBase;
class EntityObject;
class MessageIdentifier;
class ObjectBase;
struct MessageArgument;

// The tag entities of the main camera carry.
inline constexpr uint16_t kMainCameraTag = 5;

// The first active entity with the tag (null: none).
EntityObject* FindEntityWithTag(uint16_t tag);
void FindEntitiesWithTag(uint16_t tag, std::vector<EntityObject*>& entities);
// The first enabled camera component (exactly class 20) on an active entity
// tagged kMainCameraTag.
ComponentBase* FindMainCamera();

// The ids of every entity active in the hierarchy are collected first; then,
// in id order, each that still resolves and is still active receives the
// message on all its handling components.
void BroadcastMessageToActiveEntities(const MessageIdentifier& message, MessageArgument* argument);

// For class 114 the first script behaviour whose script class is the
// asset's class or derives from it; otherwise the first component of the
// class or a derived one.
ComponentBase* FindComponentForRule(EntityObject& entity, int32_t classId, ObjectBase* scriptAsset);
// True when the object's script class is the type or derives from it.
bool ObjectHasScriptType(ObjectBase* object, const char* typeName);

// A script behaviour: its script's name with kScriptClassSuffix; other
// objects: the class name.
LabeledString GetClassDisplayName(ObjectBase* object);
// "<name> (<class display name>)"; kNullObjectText for null.
LabeledString DescribeObject(ObjectBase* object);
inline constexpr const char* kScriptClassSuffix = " (Script)";
inline constexpr const char* kNullObjectText = "null";

// Opens the log file in the desktop's viewer: a first verb, and a second one
// when the first is refused. False when neither worked or no opener is set.
bool OpenLogFileInShell();
// The shell's open operation (the platform layer installs it): the path and a
// verb; a result of 32 or less means failure.
using ShellOpenFunction = intptr_t (*)(const char* path, const char* verb);
void SetShellOpenFunction(ShellOpenFunction function);
inline constexpr const char* kShellFirstVerb = "edit";
inline constexpr const char* kShellSecondVerb = "open";

}  // namespace orrery
