#include "objectstore/SceneComponents.h"

#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ObjectStoreHooks.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"

namespace orrery {

ComponentBase* AddComponentByClass(EntityObject& entity, int32_t classId, const char* scriptSource,
                                   LabeledString* errorText) {
  (void)scriptSource;
  ObjectBase* object = nullptr;
  if (IsClassDerivedFrom(classId, kComponentClassId)) object = ProduceObject(ProduceObjectRequest{classId, 0});
  if (object == nullptr) {
    if (errorText != nullptr)
      *errorText = FormatString("A component of class \"%s\" (%d) cannot be created",
                                GetClassNameById(classId).CStr(), classId);
    return nullptr;
  }
  auto* component = static_cast<ComponentBase*>(object);
  component->Reset();
  entity.AttachComponent(component);
  component->Reset();
  component->AfterReset();
  component->AfterLoad(kAfterLoadCreatedAtRuntime);
  return component;
}

void InstallSceneComponentHooks() {
  SetAddComponentByClassHook([](EntityObject& entity, int32_t classId, const char* scriptSource,
                                LabeledString* errorText) {
    return AddComponentByClass(entity, classId, scriptSource, errorText);
  });
}

}  // namespace orrery
