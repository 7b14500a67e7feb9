/*
 * Puts components on entities at run time, either through a chain of rule checks or directly. A
 * name is resolved to a class id or a script asset and enters the checked add, which first adds
 * missing required classes by coming back to itself through AddRequirement, then hands over to
 * AddComponentOfClass to produce, attach and set up the object. A refusal comes back as null, its
 * text written to the caller's string or reported against the entity. Script work goes through the
 * installed SceneScriptHooks, whose members may be null.
 */
#include "objectstore/SceneComponents.h"

#include <string_view>

#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectStoreHooks.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "objectstore/ComponentRules.h"
#include "objectstore/SceneQueries.h"
#include "objectstore/SceneScriptHooks.h"

namespace orrery {

namespace {

// Script behaviours share this one native class and differ only by their script asset, so the id
// alone does not say what is being added.
constexpr int32_t kScriptBehaviourClassId = 114;
// The entity flag that, on an entity read from a file, forbids changing its
// components (object flag value 8).
constexpr uint32_t kEntityLockedFlag = 0x8;

const char* ClassName(int32_t classId) { return GetClassNameById(classId).CStr(); }

// Writes the message when the caller asked for it, else reports it.
void Deliver(LabeledString* message, const LabeledString& text, InstanceId id) {
  if (message != nullptr) {
    *message = text;
  } else {
    ReportErrorString(text, 0, __FILE__, __LINE__, kReportError, id);
  }
}

void ReportAddFailure(const LabeledString& text, InstanceId id) {
  ReportErrorString(text, 0, __FILE__, __LINE__, kReportError, id);
}

// Adds a required class; false (reported, and the text kept in `text`)
// when it cannot be added.
bool AddRequirement(EntityObject& entity, int32_t requiredClass, ObjectBase* scriptAsset, LabeledString& text) {
  // The class check comes first and stops the line, so the add is tried only for a class that
  // passed. Both write into the same text, so one report serves either refusal.
  if (!CheckConcreteClass(entity, requiredClass, &text) ||
      AddComponentChecked(entity, requiredClass, scriptAsset, &text) == nullptr) {
    ReportAddFailure(text, entity.GetInstanceId());
    return false;
  }
  return true;
}

// Carries the entity through the untyped context pointer of forEachRequiredType. It lives on the
// stack of CheckScriptBehaviourAdd, so it is valid only during that call.
struct ScriptRequirementContext {
  EntityObject* entity;
};

// Handles one required type name: a native component class of that name is preferred, then a
// script asset. It returns nothing, so a requirement that fails is reported but does not stop the
// behaviour that asked for it.
void AddScriptRequirement(void* context, const char* typeName) {
  auto* state = static_cast<ScriptRequirementContext*>(context);
  EntityObject& entity = *state->entity;
  if (typeName == nullptr) return;
  // A component that already has the type meets the requirement. Without the objectHasScriptType
  // hook nothing matches here, and the add below decides.
  for (int32_t i = 0; i < entity.GetComponentCount(); ++i)
    if (ObjectHasScriptType(entity.GetComponentAt(i), typeName)) return;
  int32_t classId = FindClassIdByCString(typeName);
  // A negative id means that no native class has the name. The script behaviour class is left out
  // because it cannot be added without an asset.
  const bool nativeComponent = classId >= 0 && classId != kScriptBehaviourClassId &&
                               IsClassDerivedFrom(classId, kComponentClassId);
  LabeledString text;
  if (nativeComponent) {
    AddRequirement(entity, classId, nullptr, text);
    return;
  }
  const SceneScriptHooks& hooks = GetSceneScriptHooks();
  ObjectBase* asset = hooks.findScriptAssetByName != nullptr ? hooks.findScriptAssetByName(typeName) : nullptr;
  // A name that is neither a native component class nor a known script is passed over without a
  // report.
  if (asset == nullptr) return;
  AddRequirement(entity, kScriptBehaviourClassId, asset, text);
}

// Step 5 of the checked add for script behaviours; false with the message.
bool CheckScriptBehaviourAdd(EntityObject& entity, ObjectBase* scriptAsset, LabeledString& text) {
  if (scriptAsset == nullptr) {
    text = FormatString("A script behaviour cannot be added to \"%s\" without a script", entity.GetName());
    return false;
  }
  const SceneScriptHooks& hooks = GetSceneScriptHooks();
  // The hook is null until a script runtime installs it; refusing here keeps an unchecked script
  // from being attached.
  if (hooks.checkScriptAsset == nullptr) {
    text = FormatString("The script \"%s\" cannot be added to \"%s\": scripts are not available",
                        scriptAsset->GetName(), entity.GetName());
    return false;
  }
  if (!hooks.checkScriptAsset(scriptAsset, text)) return false;
  // Required types are added only once the asset has passed its check, so a script refused there
  // adds none of them to the entity.
  if (hooks.forEachRequiredType != nullptr) {
    ScriptRequirementContext context{&entity};
    hooks.forEachRequiredType(scriptAsset, &context, &AddScriptRequirement);
  }
  return true;
}

}  // namespace

// Runs the set-up sequence on an object that already exists, with the default load mode instead of
// the one for components created at run time. CreatePrimitiveEntity uses it on a collider that is
// already attached.
void CreateObjectWithDefaults(ObjectBase* object) {
  if (object == nullptr) return;
  object->Reset();
  object->AfterReset();
  object->AfterLoad(kAfterLoadDefault);
}

// The checks before the requirements leave the entity untouched; after them a null result may
// still mean that it has gained components. Each missing requirement passes through this same
// function, so its own rules apply and the deepest requirement is attached first.
ComponentBase* AddComponentChecked(EntityObject& entity, int32_t classId, ObjectBase* scriptAsset,
                                   LabeledString* message) {
  const InstanceId entityId = entity.GetInstanceId();
  if (!IsClassDerivedFrom(classId, kComponentClassId)) {
    Deliver(message,
            FormatString("\"%s\" is not a component class and cannot be added to \"%s\"",
                         FindClassInfo(classId) != nullptr ? ClassName(classId) : "(unknown class)",
                         entity.GetName()),
            entityId);
    return nullptr;
  }
  if (!AllowsMultiple(classId) && entity.FindComponentOfClass(classId) != nullptr) {
    Deliver(message,
            FormatString("\"%s\" already has a %s, and only one is allowed", entity.GetName(), ClassName(classId)),
            entityId);
    return nullptr;
  }
  // The flag alone does not refuse: an entity that is not persistent still takes components. This
  // matters to CreateEntityWithFlags, which sets the flags before it adds components.
  if (entity.HasAnyObjectFlags(kEntityLockedFlag) && entity.IsPersistent()) {
    Deliver(message,
            FormatString("A %s cannot be added to \"%s\": the entity belongs to its file and cannot be changed",
                         ClassName(classId), entity.GetName()),
            entityId);
    return nullptr;
  }
  // Requirements first, in ascending class id; they stay when a later step
  // fails.
  for (int32_t required : GetRequiredComponentClasses(classId)) {
    if (entity.FindComponentOfClass(required) != nullptr) continue;
    LabeledString text;
    if (!AddRequirement(entity, required, nullptr, text)) {
      // Already reported; the caller who asked gets the same text.
      if (message != nullptr) *message = text;
      return nullptr;
    }
  }
  if (classId == kScriptBehaviourClassId) {
    LabeledString text;
    if (!CheckScriptBehaviourAdd(entity, scriptAsset, text)) {
      Deliver(message, text, entityId);
      return nullptr;
    }
  }
  const ClassInfo* info = FindClassInfo(classId);
  // A class added through AddRequirement has been through CheckConcreteClass already; this test
  // covers a class asked for directly.
  if (info == nullptr || info->isAbstract != 0) {
    Deliver(message,
            FormatString("A %s cannot be added to \"%s\": the class is abstract", ClassName(classId), entity.GetName()),
            entityId);
    return nullptr;
  }
  return AddComponentOfClass(entity, classId, scriptAsset, message);
}

// Applies none of the composition rules. Null can come back with no message written, when the cast
// to a component fails or when script code destroyed the new behaviour, so callers must not count
// on a text.
ComponentBase* AddComponentOfClass(EntityObject& entity, int32_t classId, ObjectBase* scriptAsset,
                                   LabeledString* message) {
  ObjectBase* object = nullptr;
  if (IsClassDerivedFrom(classId, kComponentClassId)) object = ProduceObject(ProduceObjectRequest{classId, 0});
  if (object == nullptr) {
    Deliver(message, FormatString("A component of class %s (%d) cannot be created", ClassName(classId), classId),
            entity.GetInstanceId());
    return nullptr;
  }
  auto* component = ObjectCast<ComponentBase>(object);
  if (component == nullptr) return nullptr;
  // The id is read while the object is known to exist. After script code has run, the pointer may
  // be stale and can only be compared with what the id resolves to.
  const InstanceId id = component->GetInstanceId();
  // This Reset gives the entity a component with its defaults in place; the later one runs once it
  // has an owner and, for a behaviour, its script.
  component->Reset();
  entity.AttachComponent(component);
  if (classId == kScriptBehaviourClassId) {
    const SceneScriptHooks& hooks = GetSceneScriptHooks();
    if (hooks.setScriptAsset != nullptr && scriptAsset != nullptr) hooks.setScriptAsset(component, scriptAsset);
    // Setting the script runs script code, which may destroy the behaviour.
    if (FindObjectByIdLocked(id) != component) return nullptr;
  }
  component->Reset();
  component->AfterReset();
  component->AfterLoad(kAfterLoadCreatedAtRuntime);
  return component;
}

// A native component class wins over a script of the same name.
ComponentBase* AddComponentByName(EntityObject& entity, std::string_view name, LabeledString* message) {
  const std::string_view prefix(kClassNamePrefix);
  // "Orrery.Core.Mover" has 17 characters and loses the first 12, leaving "Mover". Both the class
  // lookup and the script lookup get the shortened name.
  if (name.size() >= prefix.size() && name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
  const LabeledString className(name);
  const int32_t classId = FindClassIdByName(className);
  if (classId >= 0 && IsClassDerivedFrom(classId, kComponentClassId))
    return AddComponentChecked(entity, classId, nullptr, message);
  const SceneScriptHooks& hooks = GetSceneScriptHooks();
  // This lookup stands before the refusals, so a class that is not a component does not hide a
  // script of the same name.
  if (ObjectBase* asset = hooks.findScriptAssetByName != nullptr ? hooks.findScriptAssetByName(name) : nullptr)
    return AddComponentChecked(entity, kScriptBehaviourClassId, asset, message);
  if (classId >= 0) {
    Deliver(message,
            FormatString("\"%s\" is not a component class and cannot be added to \"%s\"", className.CStr(),
                         entity.GetName()),
            entity.GetInstanceId());
  } else {
    Deliver(message,
            FormatString("No component class or script is named \"%s\" (adding to \"%s\")", className.CStr(),
                         entity.GetName()),
            entity.GetInstanceId());
  }
  return nullptr;
}

// Passing its own text brings the final refusal back here, to go out as a warning. A null result
// with an empty text stays silent.
ComponentBase* AddComponentByClassName(EntityObject& entity, std::string_view name) {
  LabeledString text;
  ComponentBase* added = AddComponentByName(entity, name, &text);
  if (added == nullptr && !text.Empty()) ReportErrorString(text, 0, __FILE__, __LINE__, kReportWarning, entity.GetInstanceId());
  return added;
}

// No count is passed, so a list that is not null must end in a null pointer. Names are added in
// order, so an earlier component can already meet a requirement of a later one.
void AddComponentsByName(EntityObject& entity, const char* const* names) {
  if (names == nullptr) return;
  for (const char* const* name = names; *name != nullptr; ++name) {
    LabeledString text;
    if (AddComponentByName(entity, *name, &text) == nullptr) ReportAddFailure(text, entity.GetInstanceId());
  }
}

// A script behaviour added this way gets no script, since no asset is passed on. The caller's
// errorText is written only on failure and otherwise keeps its content.
ComponentBase* AddComponentByClass(EntityObject& entity, int32_t classId, const char* scriptSource,
                                   LabeledString* errorText) {
  (void)scriptSource;
  LabeledString text;
  ComponentBase* component = AddComponentOfClass(entity, classId, nullptr, &text);
  if (component == nullptr && errorText != nullptr) *errorText = text;
  return component;
}

void InstallSceneComponentHooks() {
  SetAddComponentByClassHook([](EntityObject& entity, int32_t classId, const char* scriptSource,
                                LabeledString* errorText) {
    return AddComponentByClass(entity, classId, scriptSource, errorText);
  });
}

}  // namespace orrery
