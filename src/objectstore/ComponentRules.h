// Which components may live together on one entity: a component of a class
// that requires another class brings a component of that class along, some
// classes may appear only once per entity, and a component that others
// depend on (or the transform) cannot be removed.
//
// The rules are built from class names on first use and never change
// afterwards. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/text/LabeledString.h"

namespace orrery {

class ComponentBase;
class EntityObject;

class ComponentRules {
 public:
  // Builds the tables from the class registry (classes found by name; a
  // rule naming a class that is not registered is left out).
  void Build();
  bool IsBuilt() const { return built_; }

  // Sorted, distinct; empty when the class (and its bases) require nothing.
  const std::vector<int32_t>& GetRequiredClasses(int32_t classId) const;
  bool AllowsMultiple(int32_t classId) const;

 private:
  bool built_ = false;
  // Class id -> the classes it (and every class derived from it) requires.
  std::map<int32_t, std::vector<int32_t>> requiredClasses_;
  std::map<int32_t, uint8_t> allowMultiple_;
};

// The process-wide rules, built on first use.
ComponentRules& GetComponentRules();

// Both build the rules first.
const std::vector<int32_t>& GetRequiredComponentClasses(int32_t classId);
bool AllowsMultiple(int32_t classId);

// True for a concrete class. For an abstract one false, and the message
// names the entity and lists the concrete classes derived from it.
bool CheckConcreteClass(const EntityObject& entity, int32_t classId, LabeledString* message);

// False (with the reason) for a component without owner or not listed by
// it, for the transform, and for a component that other components of the
// entity require while it is the only one of its class.
bool CanRemoveComponent(ComponentBase* component, LabeledString* reason);

// The texts of the rules' messages.
inline constexpr const char* kClassListSeparator = " or ";     // between class names (4 characters)
inline constexpr const char* kDependentSeparator = ", ";       // between dependents (2 characters)
inline constexpr const char* kScriptDependentSuffix = " (script)";  // 9 characters

}  // namespace orrery
