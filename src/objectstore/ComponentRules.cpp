/*
 * Answers which components an entity's component needs, whether a class may occur more than once
 * on an entity, and whether a component may be added or removed. Two tables of class names are
 * resolved into maps keyed by class id, once the class registry is ready; lookups then go through
 * one shared instance. The removal check combines those built-in requirements with the ones that
 * script assets declare, which it obtains through the scene's script hooks. Nothing here changes
 * an entity.
 */
#include "objectstore/ComponentRules.h"

#include <algorithm>

#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/text/FormatString.h"
#include "objectstore/SceneQueries.h"
#include "objectstore/SceneScriptHooks.h"

namespace orrery {

namespace {

// Holds names instead of ids, because the ids are found in the class registry when Build runs.
struct RequirementRule {
  const char* requiring;
  const char* required;
};

// A component of the first class (or of a class derived from it) needs a
// component of the second class on its entity.
constexpr RequirementRule kRequirementRules[] = {
    {"RendererBase", "TransformComponent"},
    {"MeshHolderComponent", "TransformComponent"},
    {"LegacyParticleAnimationComponent", "TransformComponent"},
    {"LegacyVolumeEmitterComponent", "TransformComponent"},
    {"EmitterParticleCollider", "TransformComponent"},
    {"ParticleEffectComponent", "TransformComponent"},
    {"ParticleRenderComponent", "TransformComponent"},
    {"CameraComponent", "TransformComponent"},
    {"LightComponent", "TransformComponent"},
    {"RigidBodyComponent", "TransformComponent"},
    {"ScreenElementBase", "TransformComponent"},
    {"SoundEmitterComponent", "TransformComponent"},
    {"SoundReceiverComponent", "TransformComponent"},
    {"SoundZoneComponent", "TransformComponent"},
    {"LowPassFilterComponent", "SoundComponentBase"},
    {"EchoFilterComponent", "SoundComponentBase"},
    {"DistortionFilterComponent", "SoundComponentBase"},
    {"ReverbFilterComponent", "SoundComponentBase"},
    {"HighPassFilterComponent", "SoundComponentBase"},
    {"ChorusFilterComponent", "SoundComponentBase"},
    {"WorldTextComponent", "TransformComponent"},
    {"ColliderBase", "TransformComponent"},
    {"JointBase", "RigidBodyComponent"},
    {"ContinuousForceBehaviour", "RigidBodyComponent"},
    {"FlareLayerBehaviour", "CameraComponent"},
    {"ScreenElementLayer", "CameraComponent"},
    {"GlowSprite", "TransformComponent"},
    {"ClothComponentBase", "TransformComponent"},
    {"ClothRendererComponent", "SimulatedClothComponent"},
    {"SkinnedClothComponent", "SkinnedRendererComponent"},
};

// Classes of which one entity may carry several components.
constexpr const char* kMultipleAllowed[] = {
    "HingeJointComponent",  "FixedJointComponent",      "SwingTwistJointComponent", "SixAxisJointComponent",
    "SoundEmitterComponent", "SkyMaterialBehaviour", "ScriptBehaviourComponent", "NetworkSyncComponent",
};

constexpr int32_t kScriptBehaviourClassId = 114;

// Lets GetRequiredClasses return a reference for a class that has no requirements.
const std::vector<int32_t> kNoClasses;

const char* ClassName(int32_t classId) { return GetClassNameById(classId).CStr(); }

// Collected while the dependents of one removal are examined.
struct ScriptRequirementVisit {
  // Handed to the script hook as an untyped context. The last two pointers refer to locals of
  // CanRemoveComponent, so the visitor must run before forEachRequiredType returns.
  ComponentBase* removed;
  ComponentBase* dependent;
  EntityObject* entity;
  LabeledString* dependents;
  bool* blocked;
};

void AppendDependent(LabeledString& dependents, std::string_view text) {
  if (!dependents.Empty()) dependents += kDependentSeparator;
  dependents += text;
}

// How many components of the entity satisfy a requirement of class y.
int32_t CountSatisfying(EntityObject& entity, int32_t requiredClass) {
  // The component about to be removed is still attached and is counted too, so a caller needs a
  // count above 1 to know that another one remains.
  int32_t count = 0;
  const LabeledVector<ComponentEntry>& entries = entity.GetComponentEntries();
  for (const ComponentEntry& entry : entries)
    if (IsClassDerivedFrom(entry.classId, requiredClass)) ++count;
  return count;
}

// The counterpart of CountSatisfying for requirements that scripts state by type name; it also
// includes the component being removed.
int32_t CountScriptTypeHolders(EntityObject& entity, const char* typeName) {
  int32_t count = 0;
  for (int32_t i = 0; i < entity.GetComponentCount(); ++i)
    if (ObjectHasScriptType(entity.GetComponentAt(i), typeName)) ++count;
  return count;
}

// Called for a type that the dependent's script requires. It blocks the removal when the removed
// component is of that type and is its last holder on the entity: with two holders the count is 2
// and nothing is recorded.
void VisitScriptRequirement(void* context, const char* typeName) {
  auto* visit = static_cast<ScriptRequirementVisit*>(context);
  if (typeName == nullptr || !ObjectHasScriptType(visit->removed, typeName)) return;
  if (CountScriptTypeHolders(*visit->entity, typeName) > 1) return;
  LabeledString text = GetClassDisplayName(visit->dependent);
  // The display name of a script behaviour already ends in its suffix; the
  // dependent is named by its script with the dependency suffix instead.
  if (const SceneScriptHooks& hooks = GetSceneScriptHooks(); hooks.getScriptAsset != nullptr) {
    // Without an asset the display name from above stays as the fallback.
    if (ObjectBase* asset = hooks.getScriptAsset(visit->dependent)) text = asset->GetName();
  }
  text += kScriptDependentSuffix;
  AppendDependent(*visit->dependents, text);
  *visit->blocked = true;
}

}  // namespace

// Both maps are cleared first, so a repeated call starts afresh instead of adding to old rules.
void ComponentRules::Build() {
  requiredClasses_.clear();
  allowMultiple_.clear();
  std::vector<int32_t> derived;
  for (const RequirementRule& rule : kRequirementRules) {
    const int32_t requiring = FindClassIdByCString(rule.requiring);
    const int32_t required = FindClassIdByCString(rule.required);
    // A rule is dropped when either name is unknown to the registry; the other rules still apply.
    if (requiring < 0 || required < 0) continue;
    derived.clear();
    // The rule is spread over the derived classes here so that a lookup by a component's own class
    // id finds it without walking up the hierarchy. If nothing is collected, the rule is stored
    // for the named class itself.
    CollectDerivedClassIds(requiring, derived, false);
    if (derived.empty()) derived.push_back(requiring);
    for (int32_t classId : derived) {
      std::vector<int32_t>& list = requiredClasses_[classId];
      // Several rules can reach one class with the same requirement, which must be listed once.
      // The insertion keeps the list sorted, as lower_bound needs: adding 12 to {4, 33} gives {4,
      // 12, 33}.
      if (std::find(list.begin(), list.end(), required) == list.end()) {
        list.insert(std::lower_bound(list.begin(), list.end(), required), required);
      }
    }
  }
  // Unlike the requirements, this permission is not spread to derived classes; each one has to be
  // named in the table.
  for (const char* name : kMultipleAllowed) {
    const int32_t classId = FindClassIdByCString(name);
    if (classId >= 0) allowMultiple_[classId] = 1;
  }
  built_ = true;
}

// The list holds what the rules state for this class, not what the required classes need in turn.
// The reference is good until the next Build, which clears the map.
const std::vector<int32_t>& ComponentRules::GetRequiredClasses(int32_t classId) const {
  auto it = requiredClasses_.find(classId);
  return it != requiredClasses_.end() ? it->second : kNoClasses;
}

bool ComponentRules::AllowsMultiple(int32_t classId) const {
  auto it = allowMultiple_.find(classId);
  return it != allowMultiple_.end() && it->second != 0;
}

// While the class tables are missing, the instance stays unbuilt and the test is made again on the
// next call, so an early use does not fix an empty rule set for good.
ComponentRules& GetComponentRules() {
  static ComponentRules rules;
  // Built once the class tables exist; a use before that sees no rules.
  if (!rules.IsBuilt() && GetClassRegistry().AreTablesBuilt()) rules.Build();
  return rules;
}

const std::vector<int32_t>& GetRequiredComponentClasses(int32_t classId) {
  return GetComponentRules().GetRequiredClasses(classId);
}

bool AllowsMultiple(int32_t classId) { return GetComponentRules().AllowsMultiple(classId); }

// The entity serves just to name it in the message. The message is left untouched on success, and
// a null pointer skips the search for alternatives.
bool CheckConcreteClass(const EntityObject& entity, int32_t classId, LabeledString* message) {
  const ClassInfo* info = FindClassInfo(classId);
  if (info != nullptr && info->isAbstract == 0) return true;
  if (message != nullptr) {
    std::vector<int32_t> concrete;
    CollectDerivedClassIds(classId, concrete, true);
    LabeledString list;
    for (int32_t id : concrete) {
      if (!list.Empty()) list += kClassListSeparator;
      list += FormatString("\"%s\"", ClassName(id));
    }
    *message = FormatString(
        "The entity \"%s\" needs a component of class %s, which is abstract; add one of these first: %s",
        entity.GetName(), ClassName(classId), list.Empty() ? "(none)" : list.CStr());
  }
  return false;
}

// Looks at all the other components instead of stopping at the first dependent, so the reason
// names each one that stands in the way. A null component gives false with an empty reason.
bool CanRemoveComponent(ComponentBase* component, LabeledString* reason) {
  LabeledString scratch;
  // The scratch string takes the text when the caller wants none, so the code below can write
  // without testing the pointer.
  LabeledString& text = reason != nullptr ? *reason : scratch;
  text.Clear();
  if (component == nullptr) return false;
  EntityObject* entity = component->GetEntity();
  // Both directions are checked: the component must know its entity, and the entity must list the
  // component.
  if (entity == nullptr || entity->GetComponentIndex(component) < 0) {
    text = FormatString("The component %s is not attached to an entity", ClassName(component->GetClassId()));
    return false;
  }
  const int32_t removedClass = component->GetClassId();
  // Refused before dependents are examined, so it holds even for an entity that has nothing but
  // its transform.
  if (removedClass == kTransformClassId) {
    text = FormatString("The transform of \"%s\" cannot be removed; destroy the entity instead", entity->GetName());
    return false;
  }
  LabeledString dependents;
  bool blocked = false;
  const SceneScriptHooks& scripts = GetSceneScriptHooks();
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i) {
    ComponentBase* other = entity->GetComponentAt(i);
    if (other == nullptr || other == component) continue;
    // A requirement of y that the removed component satisfies blocks the
    // removal when no other component of the entity satisfies it too.
    for (int32_t required : GetRequiredComponentClasses(other->GetClassId())) {
      if (!IsClassDerivedFrom(removedClass, required)) continue;
      // A count of 2 means that another component still meets the requirement. A filter that needs
      // SoundComponentBase thus blocks the removal of the sole sound component, but not of one of
      // two.
      if (CountSatisfying(*entity, required) > 1) continue;
      AppendDependent(dependents, ClassName(other->GetClassId()));
      blocked = true;
      // One unmet requirement is enough; going on could list the same dependent again.
      break;
    }
    // All script behaviours share one class id, so the table cannot tell their scripts apart; what
    // a particular script requires has to come from its asset.
    if (other->GetClassId() == kScriptBehaviourClassId && scripts.forEachRequiredType != nullptr &&
        scripts.getScriptAsset != nullptr) {
      if (ObjectBase* asset = scripts.getScriptAsset(other)) {
        ScriptRequirementVisit visit{component, other, entity, &dependents, &blocked};
        scripts.forEachRequiredType(asset, &visit, &VisitScriptRequirement);
      }
    }
  }
  if (!blocked) return true;
  text = FormatString("%s cannot be removed because these components depend on it: %s",
                      GetClassDisplayName(component).CStr(), dependents.CStr());
  return false;
}

}  // namespace orrery
