/*
 * Answers script queries by turning a type object into a script class, and that into a native
 * class id or, failing that, a match on the script classes of script behaviours; the entity
 * searches share one component walk. Delayed and immediate destruction refuse managers first, and
 * an undelayed request disables behaviours before the object goes. A standalone script object gets
 * a script behaviour component without an entity as its host, whether it is created here or was
 * constructed by a script. Script code that runs along the way can destroy objects, so destruction
 * and hosting look the instance id up again afterwards.
 */
#include "script/ScriptObjectQueries.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/RuntimePlayState.h"
#include "core/objects/TimerScheduler.h"
#include "core/objects/TransformLinks.h"
#include "core/text/FormatString.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/content/BuiltinResources.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptAsset.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptManager.h"
#include "script/ScriptNames.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectLayout.h"
#include "script/ScriptStrings.h"

namespace orrery {

namespace {

constexpr int32_t kCameraClassId = 20;
constexpr int32_t kCubeTextureClassId = 89;
constexpr int32_t kClipPlayerClassId = 111;
// Objects with this object flag are left out of searches unless asked for.
constexpr uint32_t kHiddenObjectFlag = 4;

// Gives null without a script manager, so callers cover that case and an unknown type with one
// test.
ScriptClass* ClassOfType(ScriptObject* typeObject) {
  ScriptManager* manager = GetScriptManager();
  return manager != nullptr ? manager->GetClassCache().FindByTypeObject(typeObject) : nullptr;
}

// ClassMatches skips the derivation test for these ids: a search for one of them finds components
// of that very class, while other ids accept derived classes too.
bool MatchesExactlyOnly(int32_t classId) {
  return classId == kTransformClassId || classId == kCameraClassId || classId == kClipPlayerClassId;
}

// The bound wrapper, or one made and bound (not for script behaviours,
// which bind through their script).
ScriptObject* WrapperOf(ObjectBase* object) {
  if (auto* bound = static_cast<ScriptObject*>(object->GetScriptObject())) return bound;
  // A script behaviour with no bound object gives null, and CollectObjectsOfScriptType then leaves
  // it out of its results.
  if (object->GetClassId() == ScriptBehaviourComponent::kClassId) return nullptr;
  return GetOrCreateScriptObject(object);
}

// Visits the entity's components; `match` decides, `stopAtFirst` ends the
// walk at the first match.
template <class Match>
bool CollectMatching(EntityObject* entity, bool includeInactive, std::vector<ObjectBase*>& out, bool stopAtFirst,
                     Match match) {
  if (entity == nullptr) return false;
  // The activity test concerns the entity as a whole: an inactive one adds nothing, while a
  // disabled component on an active entity still counts.
  if (!includeInactive && !entity->IsActiveInHierarchy()) return false;
  // Tracks matches of this call alone. The vector may already hold results, since the descendant
  // walks gather many entities into the same one.
  bool appended = false;
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i) {
    ComponentBase* component = entity->GetComponentAt(i);
    if (component == nullptr || !match(component)) continue;
    out.push_back(component);
    appended = true;
    if (stopAtFirst) break;
  }
  return appended;
}

bool ClassMatches(ComponentBase* component, int32_t classId) {
  const int32_t id = component->GetClassId();
  // With classId 20, a component whose class derives from 20 fails: the ids differ and the
  // exact-only rule cuts off the derivation test. With an id outside that rule, derivation
  // decides.
  return id == classId || (!MatchesExactlyOnly(classId) && IsClassDerivedFrom(id, classId));
}

bool ScriptClassMatches(ComponentBase* component, ScriptClass* scriptClass) {
  // The exact id is what makes the cast below valid.
  if (component->GetClassId() != ScriptBehaviourComponent::kClassId) return false;
  ScriptClass* own = static_cast<ScriptBehaviourComponent*>(component)->GetScriptClass();
  // A behaviour without a script class matches no search, not even one for a broad base class.
  return own != nullptr && IsScriptSubclassOf(own, scriptClass);
}

// The entity, then its descendants in child order (a queue). An entity met
// twice (a hierarchy that content made into a cycle) is visited once; the
// set keeps that check constant per child, so wide hierarchies stay linear.
template <class Visit>
void VisitDescendants(EntityObject* entity, Visit visit) {
  if (entity == nullptr) return;
  std::vector<EntityObject*> pending{entity};
  std::unordered_set<EntityObject*> queued{entity};
  // The vector grows during the walk, so it is read by index: push_back would invalidate an
  // iterator. For A with children B and C, and D under B, the visits run A, B, C, D.
  for (size_t i = 0; i < pending.size(); ++i) {
    EntityObject* current = pending[i];
    visit(current);
    ComponentBase* transform = current->FindComponentExactClass(kTransformClassId);
    // An entity without a transform is still visited, but the walk finds no children through it.
    const int32_t count = transform != nullptr ? GetChildTransformCount(transform) : 0;
    for (int32_t c = 0; c < count; ++c) {
      ComponentBase* child = GetChildTransform(transform, c);
      EntityObject* childEntity = child != nullptr ? child->GetEntity() : nullptr;
      if (childEntity != nullptr && queued.insert(childEntity).second) pending.push_back(childEntity);
    }
  }
}

}  // namespace

// --- Searches ---

bool IsObjectActiveForQuery(ObjectBase* object) {
  // Persistent objects count as inactive whatever their class, so this test comes before the ones
  // by class.
  if (object == nullptr || object->IsPersistent()) return false;
  if (object->GetClassId() == kEntityClassId) return static_cast<EntityObject*>(object)->IsActiveInHierarchy();
  // An object that is neither an entity nor a component has no entity to ask, so it passes.
  if (!IsClassDerivedFrom(object->GetClassId(), kComponentClassId)) return true;
  if (object->GetClassId() == ScriptBehaviourComponent::kClassId) {
    ScriptAsset* asset = static_cast<ScriptBehaviourComponent*>(object)->ResolveScriptAsset();
    // A standalone object's host has no entity; without this exit, the entity test below would
    // call it inactive.
    if (asset != nullptr && asset->GetStateCode() == kScriptStateStandalone) return true;
  }
  EntityObject* entity = static_cast<ComponentBase*>(object)->GetEntity();
  return entity != nullptr && entity->IsActiveInHierarchy();
}

bool CollectObjectsOfScriptType(ScriptObject* typeObject, int32_t mode, std::vector<ObjectBase*>& out) {
  ScriptClass* scriptClass = ClassOfType(typeObject);
  if (scriptClass == nullptr) {
    ReportError(kQueryWithoutTypeText, 0, __FILE__, __LINE__, kReportError);
    return false;
  }
  // Here -1 ends the query with a report. The component searches below instead take -1 as the sign
  // to compare script classes.
  const int32_t classId = GetNativeClassIdForScriptClass(scriptClass);
  if (classId == -1) {
    LabeledString text(kQueryTypeNotEngineText);
    text += GetScriptClassName(scriptClass);
    text += kQueryTypeNotEngineEnd;
    ReportErrorString(text, 0, __FILE__, __LINE__, kReportError);
    return false;
  }
  std::vector<InstanceId> ids;
  FindObjectIdsOfClass(classId, &ids, true);
  for (InstanceId id : ids) {
    // Each id is resolved only when its turn comes, so an object that has gone by then is skipped
    // rather than reached through a stale pointer.
    ObjectBase* object = ResolveHandle(id);
    if (object == nullptr) continue;
    // Modes 0 and 1 both drop flagged objects. Mode 2 keeps them and also passes the activity test
    // below, so no mode gives active objects with the flagged ones included.
    if (object->HasAnyObjectFlags(kHiddenObjectFlag) && mode != kQueryIncludeHidden) continue;
    if (mode == kQueryActiveOnly && !IsObjectActiveForQuery(object)) continue;
    // The class test below reads the wrapper's class, so the wrapper has to exist first. An object
    // rejected there may therefore still have gained a wrapper.
    ScriptObject* wrapper = WrapperOf(object);
    if (wrapper == nullptr) continue;
    const int32_t objectClass = object->GetClassId();
    // Script behaviours share one native class whatever their script, so the native id cannot tell
    // them apart and the wrapper's script class decides. Objects under the cube texture class get
    // the same test; for the others the search by native id is final.
    if ((IsClassDerivedFrom(objectClass, ScriptBehaviourComponent::kClassId) ||
         IsClassDerivedFrom(objectClass, kCubeTextureClassId)) &&
        !IsScriptSubclassOf(GetScriptObjectClass(wrapper), scriptClass))
      continue;
    out.push_back(object);
  }
  return true;
}

ScriptArray* FindObjectsOfScriptType(ScriptObject* typeObject, int32_t mode) {
  std::vector<ObjectBase*> accepted;
  // Null means that the type was refused and reported. A valid type without matches goes on to the
  // array call with an empty list.
  if (!CollectObjectsOfScriptType(typeObject, mode, accepted)) return nullptr;
  return NewScriptObjectArray(accepted, ClassOfType(typeObject));
}

ComponentBase* FindComponentOfScriptType(EntityObject* entity, ScriptObject* typeObject) {
  ScriptClass* scriptClass = ClassOfType(typeObject);
  ScriptManager* manager = GetScriptManager();
  // Unlike the search over live objects, this one gives null for an unknown type without a report.
  if (scriptClass == nullptr || manager == nullptr || entity == nullptr) return nullptr;
  const int32_t classId = manager->FindNativeClassIdForScriptClass(scriptClass);
  ObjectBase* found = nullptr;
  if (classId != -1 ? FindFirstComponentOfClass(entity, true, classId, found)
                    : FindFirstScriptComponentOfClass(entity, true, scriptClass, found))
    return static_cast<ComponentBase*>(found);
  return nullptr;
}

void CollectComponentsOfScriptType(EntityObject* entity, ScriptObject* typeObject, bool inChildren,
                                   bool includeInactive, std::vector<ObjectBase*>& out) {
  ScriptManager* manager = GetScriptManager();
  ScriptClass* scriptClass = ClassOfType(typeObject);
  if (manager == nullptr || scriptClass == nullptr || entity == nullptr) return;
  const int32_t classId = manager->FindNativeClassIdForScriptClass(scriptClass);
  // Two choices make four cases: the id selects native or script class matching, and inChildren
  // selects the one entity or the walk through its descendants.
  if (classId != -1) {
    if (inChildren)
      CollectComponentsOfClassInChildren(entity, includeInactive, classId, out);
    else
      CollectComponentsOfClass(entity, includeInactive, classId, out);
  } else if (inChildren) {
    CollectScriptComponentsOfClassInChildren(entity, includeInactive, scriptClass, out);
  } else {
    CollectScriptComponentsOfClass(entity, includeInactive, scriptClass, out);
  }
}

ComponentBase* AddComponentForScriptType(EntityObject* entity, ScriptObject* typeObject) {
  ScriptManager* manager = GetScriptManager();
  ScriptClass* scriptClass = ClassOfType(typeObject);
  if (entity == nullptr || manager == nullptr) return nullptr;
  LabeledString message;
  ComponentBase* added = nullptr;
  // A null class falls through both branches, with id -1 and then no record, and ends in the
  // message with "(none)" as its type name.
  const int32_t classId = scriptClass != nullptr ? manager->FindNativeClassIdForScriptClass(scriptClass) : -1;
  if (classId != -1) {
    added = AddComponentChecked(*entity, classId, nullptr, &message);
  } else if (ScriptAsset* asset = scriptClass != nullptr ? manager->FindScriptClassRecord(scriptClass) : nullptr) {
    // Every script type is added under the same native class; the asset is what tells them apart.
    added = AddComponentChecked(*entity, ScriptBehaviourComponent::kClassId, asset, &message);
  } else {
    message = FormatString(kNotComponentTypeFormat, scriptClass != nullptr ? GetScriptClassName(scriptClass) : "(none)",
                           entity->GetName());
  }
  // Both kinds of refusal meet here: the text from the checked add and the one for a type that is
  // no component. A null result with no text stays unreported.
  if (added == nullptr && !message.Empty())
    ReportErrorString(message, 0, __FILE__, __LINE__, kReportWarning, entity->GetInstanceId());
  return added;
}

bool CollectComponentsOfClass(EntityObject* entity, bool includeInactive, int32_t classId, std::vector<ObjectBase*>& out) {
  return CollectMatching(entity, includeInactive, out, false,
                         [classId](ComponentBase* component) { return ClassMatches(component, classId); });
}

bool CollectScriptComponentsOfClass(EntityObject* entity, bool includeInactive, ScriptClass* scriptClass,
                                    std::vector<ObjectBase*>& out) {
  return CollectMatching(entity, includeInactive, out, false,
                         [scriptClass](ComponentBase* component) { return ScriptClassMatches(component, scriptClass); });
}

bool CollectComponentsOfClassInChildren(EntityObject* entity, bool includeInactive, int32_t classId,
                                        std::vector<ObjectBase*>& out) {
  // The activity test applies to each visited entity on its own; the walk still goes through the
  // children of inactive ones. The collector's result is dropped, so a caller has to look at the
  // vector to learn whether anything matched.
  VisitDescendants(entity, [&](EntityObject* current) { CollectComponentsOfClass(current, includeInactive, classId, out); });
  return false;
}

bool CollectScriptComponentsOfClassInChildren(EntityObject* entity, bool includeInactive, ScriptClass* scriptClass,
                                              std::vector<ObjectBase*>& out) {
  VisitDescendants(entity,
                   [&](EntityObject* current) { CollectScriptComponentsOfClass(current, includeInactive, scriptClass, out); });
  return false;
}

bool FindFirstComponentOfClass(EntityObject* entity, bool includeInactive, int32_t classId, ObjectBase*& out) {
  std::vector<ObjectBase*> found;
  const bool any = CollectMatching(entity, includeInactive, found, true,
                                   [classId](ComponentBase* component) { return ClassMatches(component, classId); });
  // The walk stops at its first match, so the vector holds one entry or none, and front() is valid
  // only when there was a match. Without one, the caller's pointer is overwritten with null.
  out = any ? found.front() : nullptr;
  return any;
}

bool FindFirstScriptComponentOfClass(EntityObject* entity, bool includeInactive, ScriptClass* scriptClass,
                                     ObjectBase*& out) {
  std::vector<ObjectBase*> found;
  const bool any = CollectMatching(entity, includeInactive, found, true, [scriptClass](ComponentBase* component) {
    return ScriptClassMatches(component, scriptClass);
  });
  out = any ? found.front() : nullptr;
  return any;
}

ComponentBase* FindComponentByTypeName(EntityObject* entity, const char* typeName) {
  if (entity == nullptr || typeName == nullptr) return nullptr;
  const int32_t classId = FindClassIdByCString(typeName);
  // Native names win: a script class sharing its name with a registered component class is not
  // reached. A registered name that is no component class falls through to the script lookup.
  if (classId != -1 && IsClassDerivedFrom(classId, kComponentClassId)) return entity->FindComponentOfClass(classId);
  ScriptManager* manager = GetScriptManager();
  ScriptAsset* asset = manager != nullptr ? manager->FindScriptAssetByClassName(typeName) : nullptr;
  if (asset == nullptr || asset->GetScriptClass() == nullptr) return nullptr;
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i) {
    ComponentBase* component = entity->GetComponentAt(i);
    if (component == nullptr || !IsClassDerivedFrom(component->GetClassId(), ScriptBehaviourComponent::kClassId)) continue;
    // The class is read from the bound wrapper, so a behaviour without one is passed over here,
    // whereas ScriptClassMatches asks the component itself.
    auto* wrapper = static_cast<ScriptObject*>(component->GetScriptObject());
    if (wrapper != nullptr && IsScriptSubclassOf(GetScriptObjectClass(wrapper), asset->GetScriptClass())) return component;
  }
  return nullptr;
}

ScriptObject* GetComponentScriptObjectByName(EntityObject* entity, const char* typeName) {
  ComponentBase* found = FindComponentByTypeName(entity, typeName);
  // A component found through its script class already has its wrapper; a native one may get its
  // wrapper made here.
  return found != nullptr ? WrapperOf(found) : nullptr;
}

ScriptObject* FindBuiltinResourceOfScriptType(ScriptObject* typeObject, ScriptString* name) {
  const LabeledString text = ScriptStringToLabeledString(name);
  if (text.Empty()) {
    RaiseArgumentScriptException("%s", kEmptyResourceNameText);
    return nullptr;
  }
  ScriptClass* scriptClass = ClassOfType(typeObject);
  const int32_t classId = GetNativeClassIdForScriptClass(scriptClass);
  if (classId == -1) return nullptr;
  ScriptObject* wrapper = GetOrCreateScriptObject(GetBuiltinResources().Find(classId, text.View()));
  // The resource was looked up by native id, so its wrapper's own class is tested before it is
  // handed out as the type asked for.
  if (wrapper == nullptr || GetScriptRuntimeApi().ScriptApiClassIsSubclassOf(GetScriptObjectClass(wrapper), scriptClass, 0) == 0)
    return nullptr;
  return wrapper;
}

int32_t GetClassIdForScriptTypeName(ScriptString* name) {
  const LabeledString text = ScriptStringToLabeledString(name);
  const int32_t id = FindClassIdByName(text);
  if (id == -1) RaiseEngineScriptException(kUnknownClassNameFormat, text.CStr());
  return id;
}

ObjectBase* ResolveBehaviourHandle(InstanceId reference) {
  ObjectBase* object = ResolveHandle(reference);
  // An object of another class gives null just as a dead reference does, so a caller may cast a
  // non-null result to the behaviour class.
  return object != nullptr && IsClassDerivedFrom(object->GetClassId(), kBehaviourClassId) ? object : nullptr;
}

ObjectBase* ResolveEntityHandle(InstanceId reference) {
  ObjectBase* object = ResolveHandle(reference);
  // The same rule for entities: a component's id gives null, not the entity it sits on.
  return object != nullptr && IsClassDerivedFrom(object->GetClassId(), kEntityClassId) ? object : nullptr;
}

// --- Destruction ---

bool RefuseManagerForScript(ObjectBase* object, const char* action) {
  // Null counts as no manager and gives false without a report, so false does not promise an
  // object.
  if (object == nullptr || !IsClassDerivedFrom(object->GetClassId(), ManagerBase::kClassId)) return false;
  ReportErrorString(FormatString(kManagerRefusedFormat, GetClassNameById(object->GetClassId()).CStr(), action), 0,
                    __FILE__, __LINE__, kReportError, object->GetInstanceId());
  return true;
}

void DisableEntityBehaviours(EntityObject* entity) {
  if (entity == nullptr) return;
  // SetEnabled can run script code, so the count is read afresh on each round in case the
  // component list has shrunk.
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i) {
    ComponentBase* component = entity->GetComponentAt(i);
    if (component != nullptr && IsClassDerivedFrom(component->GetClassId(), kBehaviourClassId))
      static_cast<BehaviourBase*>(component)->SetEnabled(false);
  }
}

void DestroyObjectWithDelay(InstanceId reference, float delay) {
  if (!IsRuntimePlaying()) {
    ReportError(kDestroyWhileNotPlayingText, 0, __FILE__, __LINE__, kReportError);
    return;
  }
  ObjectBase* object = ResolveHandle(reference);
  if (object == nullptr || RefuseManagerForScript(object, kDestroyedAction)) return;
  // The negated form also catches NaN: NaN > 0 is false, so NaN is treated like zero and negative
  // delays, while a test for delay <= 0 would miss it. With a positive delay nothing is disabled
  // here.
  if (!(delay > 0.0f)) {
    if (IsClassDerivedFrom(object->GetClassId(), kBehaviourClassId)) {
      static_cast<BehaviourBase*>(object)->SetEnabled(false);
    } else if (object->GetClassId() == kEntityClassId) {
      auto* entity = static_cast<EntityObject*>(object);
      DisableEntityBehaviours(entity);
      ComponentBase* transform = entity->FindComponentExactClass(kTransformClassId);
      const int32_t count = transform != nullptr ? GetChildTransformCount(transform) : 0;
      // Only direct children are covered. For A with child B and grandchild C, this step disables
      // the behaviours of A and B and leaves those of C alone.
      for (int32_t c = 0; c < count; ++c) {
        ComponentBase* child = GetChildTransform(transform, c);
        DisableEntityBehaviours(child != nullptr ? child->GetEntity() : nullptr);
      }
    }
  }
  // A disable method may have destroyed the object: it goes by id.
  ObjectBase* still = ResolveHandle(reference);
  if (still != nullptr) DestroyObjectDelayed(still, delay);
}

// Unlike the delayed form, this neither asks whether the runtime is playing nor disables
// behaviours first; the two share only the manager refusal.
void DestroyObjectImmediately(ObjectBase* object) {
  if (!RefuseManagerForScript(object, kDestroyedAction)) DestroyObjectNow(object, false);
}

// Makes no manager check, so the caller has to know that the object is not an engine manager.
void DeleteObjectIfAny(ObjectBase* object) {
  if (object != nullptr) DestroyObjectAndFree(object);
}

// --- Standalone script objects ---

namespace {

// The asset when it is of a standalone class whose class is loaded; null
// (reported with the class's name) otherwise.
ScriptAsset* CheckedStandaloneAsset(ScriptAsset* asset, const char* name) {
  if (asset == nullptr) {
    ReportErrorString(FormatString(kNoScriptAssetForClassFormat, name), 0, __FILE__, __LINE__, kReportError);
    return nullptr;
  }
  // The kind of class is judged before its presence: an asset that fails both tests gets only the
  // report about not being standalone.
  if (asset->GetStateCode() != kScriptStateStandalone) {
    ReportErrorString(FormatString(kNotStandaloneClassFormat, name), 0, __FILE__, __LINE__, kReportError);
    return nullptr;
  }
  if (asset->GetScriptClass() == nullptr) {
    ReportErrorString(FormatString(kStandaloneClassMissingFormat, name), 0, __FILE__, __LINE__, kReportError);
    return nullptr;
  }
  return asset;
}

}  // namespace

ScriptAsset* FindScriptAssetForStandaloneClass(ScriptClass* scriptClass) {
  if (scriptClass == nullptr) {
    ReportError(kNoStandaloneClassText, 0, __FILE__, __LINE__, kReportError);
    return nullptr;
  }
  ScriptManager* manager = GetScriptManager();
  // Without a manager the record is null, and the check reports that as a class without a script
  // asset.
  return CheckedStandaloneAsset(manager != nullptr ? manager->FindScriptClassRecord(scriptClass) : nullptr,
                                GetScriptClassName(scriptClass));
}

namespace {

// Steps 2 to 4 of the creation: a new component without entity hosts the
// object (the given one, or a new one).
ScriptObject* HostStandaloneObject(ScriptAsset* asset, ScriptObject* scriptObject) {
  // The asset is used below without a null test; callers pass one that CheckedStandaloneAsset has
  // accepted.
  auto* component = static_cast<ScriptBehaviourComponent*>(
      ProduceObject(ProduceObjectRequest{ScriptBehaviourComponent::kClassId, 0, kLabelStoredObjects}));
  if (component == nullptr) return nullptr;
  // Taken now, because the component may no longer be readable after the calls below.
  const InstanceId id = component->GetInstanceId();
  // The script is set before the three calls further down, so that they act on a component that
  // already has its script object.
  component->SetScriptAsset(asset->GetInstanceId(), scriptObject);
  // Fetched ahead of those calls for the same reason as the id.
  ScriptObject* bound = component->GetBoundScriptObject();
  component->Reset();
  component->AfterReset();
  component->AfterLoad(kAfterLoadCreatedAtRuntime);
  // The object's own calls may have destroyed its host.
  return FindObjectByIdLocked(id) == component ? bound : nullptr;
}

}  // namespace

ScriptObject* CreateStandaloneScriptObject(ScriptObject* typeObject) {
  // A refused type has already been reported by the lookup, so null is passed on without another
  // report.
  ScriptAsset* asset = FindScriptAssetForStandaloneClass(ClassOfType(typeObject));
  return asset != nullptr ? HostStandaloneObject(asset, nullptr) : nullptr;
}

ScriptObject* CreateStandaloneScriptObjectByName(const char* className) {
  ScriptManager* manager = GetScriptManager();
  // A null name or a missing manager leaves the asset null, which the check below turns into the
  // report for a class without an asset.
  ScriptAsset* asset = manager != nullptr && className != nullptr ? manager->FindScriptAssetByClassName(className) : nullptr;
  asset = CheckedStandaloneAsset(asset, className != nullptr ? className : "");
  return asset != nullptr ? HostStandaloneObject(asset, nullptr) : nullptr;
}

void AdoptScriptConstructedObject(ScriptObject* object) {
  // An id other than 0 marks an object that is already bound; hosting it again would give it a
  // second component.
  if (object == nullptr || ReadWrapperInstanceId(object) != 0) return;
  ScriptClass* scriptClass = GetScriptObjectClass(object);
  const char* namespaceName = GetScriptClassNamespace(scriptClass);
  const char* name = GetScriptClassName(scriptClass);
  const bool hasNamespace = namespaceName != nullptr && namespaceName[0] != '\0';
  // For namespace Game and class Item the pieces are "Game", "." and "Item"; without a namespace
  // the dot is dropped too. The warning precedes the asset check, so a class that cannot be hosted
  // gets this warning and then the error.
  ReportErrorString(FormatString(kAdoptedObjectFormat, hasNamespace ? namespaceName : "", hasNamespace ? "." : "", name, name),
                    0, __FILE__, __LINE__, kReportWarning);
  ScriptAsset* asset = FindScriptAssetForStandaloneClass(scriptClass);
  // The result is dropped, since the script already holds the object it constructed.
  if (asset != nullptr) HostStandaloneObject(asset, object);
}

}  // namespace orrery
