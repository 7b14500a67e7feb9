/*
 * Turns a native touch record into the object a script method receives. The install function hands
 * the maker to the message delivery, which passes it the address of a record; the maker then finds
 * the script class, resolves its fields through a cache shared by all touches, creates the object
 * and copies the record into it. A missing record, manager, class, field or object ends in null
 * before any field is written.
 */
#include "bindings/MoverTouchObjects.h"

#include "physics/CharacterMoverComponent.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptManager.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptRuntimeApi.h"
#include "bindings/MessageObjectFields.h"

namespace orrery {

namespace {

constexpr const char* kMoverTouchClassName = "MoverTouch";

// Each value is the index of its name in the list below, so both must keep the same order:
// kDirection is 4, and entry 4 is "moveDirection".
enum TouchField : size_t { kMover, kCollider, kPoint, kNormal, kDirection, kLength };
MessageObjectFields<6> gTouchFields({"mover", "collider", "point", "normal", "moveDirection", "moveLength"});

}  // namespace

// The mover delivers its touches while immediate destruction is forbidden:
// the record's components outlive the delivery.
ScriptObject* MakeMoverTouchScriptObject(const void* recordAddress) {
  const auto* record = static_cast<const ControllerHitRecord*>(recordAddress);
  ScriptManager* manager = GetScriptManager();
  if (record == nullptr || manager == nullptr) return nullptr;
  ScriptClass* touchClass = manager->FindEngineScriptClass(kMoverTouchClassName, true);
  if (touchClass == nullptr || !gTouchFields.Resolve(touchClass)) return nullptr;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptObject* object = api.ScriptApiObjectNew(api.ScriptApiDomainGet(), touchClass);
  if (object == nullptr) return nullptr;
  // Value fields are set from the address of a local copy, whereas the two object references are
  // passed as the pointer itself.
  Vector3 point = record->point;
  Vector3 normal = record->normal;
  Vector3 direction = record->moveDirection;
  float length = record->moveLength;
  api.ScriptApiFieldSetValue(object, gTouchFields[kMover], GetOrCreateScriptObject(record->mover));
  api.ScriptApiFieldSetValue(object, gTouchFields[kCollider], GetOrCreateScriptObject(record->collider));
  api.ScriptApiFieldSetValue(object, gTouchFields[kPoint], &point);
  api.ScriptApiFieldSetValue(object, gTouchFields[kNormal], &normal);
  api.ScriptApiFieldSetValue(object, gTouchFields[kDirection], &direction);
  api.ScriptApiFieldSetValue(object, gTouchFields[kLength], &length);
  return object;
}

void InstallMoverTouchScriptObjects() {
  SetMessageObjectMaker(kMessageArgumentControllerHit, &MakeMoverTouchScriptObject, kMoverTouchClassName);
}

}  // namespace orrery
