// Stand-ins for classes the program does not define: the higher layers'
// classes in the core's class list where no layer's entry source gives them
// (the core on its own, as in its tests), and the classes of subsystems not
// built yet (the navigation module). Each is registered with its id, name,
// parent and abstract flag, so that stored content, the manager table and
// class tests can name it; a concrete one gets a factory that creates a bare
// object of the nearest base the core has (component, behaviour, asset or
// manager) answering the class's id.
#pragma once

#include <cstdint>

#include "core/objects/ClassRegistration.h"

namespace orrery {

template <int32_t kId, class CppBase>
class PlaceholderObject final : public CppBase {
 public:
  PlaceholderObject(AllocationLabel label, ObjectCreationMode mode) : CppBase(label, mode) {}
  int32_t GetClassId() const override { return kId; }
};

struct PlaceholderClassInfo {
  int32_t classId;
  int32_t parentId;
  const char* name;
  bool isAbstract;
  ObjectFactory factory;  // null for abstract classes
  int32_t size;
};

// One placeholder row: the factory is instantiated for the class only when
// it is concrete.
template <int32_t kId, class CppBase, bool kAbstract>
constexpr PlaceholderClassInfo MakePlaceholderInfo(int32_t parentId, const char* name) {
  if constexpr (kAbstract) {
    return PlaceholderClassInfo{kId, parentId, name, true, nullptr,
                                static_cast<int32_t>(sizeof(PlaceholderObject<kId, CppBase>))};
  } else {
    return PlaceholderClassInfo{kId, parentId, name, false, &ProduceInstance<PlaceholderObject<kId, CppBase>>,
                                static_cast<int32_t>(sizeof(PlaceholderObject<kId, CppBase>))};
  }
}

// Registers the class, its parent first when missing.
void RegisterPlaceholderClass(const PlaceholderClassInfo& info);

// Registers the class of an id when it is not registered: the object
// model's own classes and the built-in placeholders directly, any other id
// through its ClassInitTable entry. False when nothing registers it.
bool EnsureClassRegistered(int32_t classId);

}  // namespace orrery
