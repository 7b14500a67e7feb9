/*
 * Turns one touch of a character mover, held in a native record, into a new script object.
 * Installation registers the maker for the controller-hit kind of message argument, and the maker
 * then receives a record by its bare address. It finds the script class and each field by name
 * before it allocates, so a failed lookup gives null with no object made. After that it copies the
 * record into the object field by field.
 */
#include "script/bindings/MoverTouchObjects.h"

#include "physics/CharacterMoverComponent.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptManager.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

namespace {

constexpr const char* kMoverTouchClassName = "MoverTouch";

// The mover delivers its touches while immediate destruction is forbidden:
// the record's components outlive the delivery.
ScriptObject* ScriptObjectOf(ComponentBase* component) {
  return component != nullptr ? GetOrCreateScriptObject(component) : nullptr;
}

}  // namespace

ScriptObject* MakeMoverTouchScriptObject(const void* recordAddress) {
  const auto* record = static_cast<const ControllerHitRecord*>(recordAddress);
  ScriptManager* manager = GetScriptManager();
  if (record == nullptr || manager == nullptr) return nullptr;
  ScriptClass* touchClass = manager->FindEngineScriptClass(kMoverTouchClassName, true);
  if (touchClass == nullptr) return nullptr;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  // Fields are matched by these exact names, so renaming one in the script class without changing
  // it here makes the whole conversion return null.
  ScriptField* moverField = api.ScriptApiClassGetFieldByName(touchClass, "mover");
  ScriptField* colliderField = api.ScriptApiClassGetFieldByName(touchClass, "collider");
  ScriptField* pointField = api.ScriptApiClassGetFieldByName(touchClass, "point");
  ScriptField* normalField = api.ScriptApiClassGetFieldByName(touchClass, "normal");
  ScriptField* directionField = api.ScriptApiClassGetFieldByName(touchClass, "moveDirection");
  ScriptField* lengthField = api.ScriptApiClassGetFieldByName(touchClass, "moveLength");
  if (moverField == nullptr || colliderField == nullptr || pointField == nullptr || normalField == nullptr ||
      directionField == nullptr || lengthField == nullptr)
    return nullptr;
  ScriptObject* object = api.ScriptApiObjectNew(api.ScriptApiDomainGet(), touchClass);
  if (object == nullptr) return nullptr;
  // Value fields are set through an address and reference fields through the object pointer
  // itself. The record is const, so local copies supply the writable addresses.
  Vector3 point = record->point;
  Vector3 normal = record->normal;
  Vector3 direction = record->moveDirection;
  float length = record->moveLength;
  api.ScriptApiFieldSetValue(object, moverField, ScriptObjectOf(record->mover));
  api.ScriptApiFieldSetValue(object, colliderField, ScriptObjectOf(record->collider));
  api.ScriptApiFieldSetValue(object, pointField, &point);
  api.ScriptApiFieldSetValue(object, normalField, &normal);
  api.ScriptApiFieldSetValue(object, directionField, &direction);
  api.ScriptApiFieldSetValue(object, lengthField, &length);
  return object;
}

void InstallMoverTouchScriptObjects() {
  SetMessageObjectMaker(kMessageArgumentControllerHit, &MakeMoverTouchScriptObject, kMoverTouchClassName);
}

}  // namespace orrery
