/*
 * Turns a native contact record into the object a script's contact method receives, told from the
 * receiver's side. One flag, whether the receiver is side B, decides every swap and sign: the
 * other body and collider, the velocity, the normals, the collider order in each point and the
 * impulse. Classes and field handles are resolved first, then the point array is made and filled
 * in place, and last the record object is made and its fields set. A class, field, array or object
 * that can't be had ends the work with null.
 */
#include "bindings/PhysicsContactObjects.h"

#include <cstring>

#include "core/time/FrameTimeManager.h"
#include "physics/PhysicsEvents.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptManager.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptRuntimeApi.h"
#include "bindings/MessageObjectFields.h"

namespace orrery {

namespace {

// The contact-point class of the engine's class table.
constexpr int32_t kContactSampleClassIndex = 17;
// Value-type field offsets count the object header of a boxed value.
constexpr uint32_t kBoxedValueHeader = 2 * sizeof(void*);

// The enumerators index gRecordFields, so they must keep the order of the names given to it. The
// velocity and the impulse are both Vector3, so swapping those two on one side only would mix them
// up without a type error.
enum RecordField : size_t { kVelocity, kBody, kCollider, kContacts, kImpulse };
MessageObjectFields<5> gRecordFields({"relativeVelocity", "body", "collider", "contacts", "impulse"});
enum SampleField : size_t { kPoint, kNormal, kThisCollider, kOtherCollider };
MessageObjectFields<4> gSampleFields({"point", "normal", "thisCollider", "otherCollider"});

}  // namespace

ScriptObject* MakeContactRecordScriptObject(const void* recordAddress) {
  const auto* record = static_cast<const ContactEventRecord*>(recordAddress);
  ScriptManager* manager = GetScriptManager();
  if (record == nullptr || manager == nullptr) return nullptr;
  ScriptClass* recordClass = manager->GetEngineClass(kEngineContactRecordClass);
  ScriptClass* sampleClass = manager->GetEngineClass(kContactSampleClassIndex);
  if (recordClass == nullptr || sampleClass == nullptr) return nullptr;
  if (!gRecordFields.Resolve(recordClass) || !gSampleFields.Resolve(sampleClass)) return nullptr;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();

  // A side value other than 1 is taken as side A.
  const bool receiverIsB = record->side == 1;
  ComponentBase* otherBody = receiverIsB ? record->rigidBodyA : record->rigidBodyB;
  ComponentBase* otherCollider = receiverIsB ? record->colliderA : record->colliderB;
  // The stored velocity is already what side B is told; side A gets its negative. With (3, 0, 0)
  // stored, B sees (3, 0, 0) and A sees (-3, 0, 0).
  const Vector3 velocity = receiverIsB ? record->relativeVelocity : -record->relativeVelocity;
  // The record's forces act on side A (along the normals, from B towards
  // A) over one fixed step.
  const FrameTimeManager* time = GetFrameTimeManager();
  const float step = time != nullptr ? time->GetFixedDelta() : FrameTimeManager::kDefaultDelta;
  const Vector3 forceOnA = record->sumNormalForce + record->sumFrictionForce;
  // A summed force of (0, 500, 0) over a step of 0.02 gives side A (0, 10, 0) and side B (0, -10,
  // 0).
  const Vector3 impulse = (receiverIsB ? -forceOnA : forceOnA) * step;

  ScriptDomain* domain = api.ScriptApiDomainGet();
  const uintptr_t count = record->points.size();
  // A record without points gives an array of length 0, not a null contacts field.
  ScriptArray* contacts = api.ScriptApiArrayNew(domain, sampleClass, count);
  if (contacts == nullptr) return nullptr;
  const int32_t elementSize = api.ScriptApiArrayElementSize(api.ScriptApiArrayClassOf(sampleClass, 1));
  // Array elements lie unboxed, without the header the reported offset counts, so it is taken off.
  // With 8-byte pointers the header is 16 bytes, and a field reported at 28 starts at byte 12 of
  // the element.
  const uint32_t pointOffset = api.ScriptApiFieldGetOffset(gSampleFields[kPoint]) - kBoxedValueHeader;
  const uint32_t normalOffset = api.ScriptApiFieldGetOffset(gSampleFields[kNormal]) - kBoxedValueHeader;
  const uint32_t thisOffset = api.ScriptApiFieldGetOffset(gSampleFields[kThisCollider]) - kBoxedValueHeader;
  const uint32_t otherOffset = api.ScriptApiFieldGetOffset(gSampleFields[kOtherCollider]) - kBoxedValueHeader;
  for (uintptr_t i = 0; i < count; ++i) {
    const ContactPointRecord& point = record->points[i];
    char* element = api.ScriptApiArrayElementAddress(contacts, elementSize, i);
    const Vector3 normal = receiverIsB ? -point.normal : point.normal;
    std::memcpy(element + pointOffset, &point.point, sizeof(Vector3));
    std::memcpy(element + normalOffset, &normal, sizeof(Vector3));
    // References inside the array go through the collector's barrier.
    api.ScriptApiGcStoreReference(element + thisOffset,
                                  GetOrCreateScriptObject(receiverIsB ? point.colliderB : point.colliderA));
    api.ScriptApiGcStoreReference(element + otherOffset,
                                  GetOrCreateScriptObject(receiverIsB ? point.colliderA : point.colliderB));
  }
  ScriptObject* object = api.ScriptApiObjectNew(domain, recordClass);
  if (object == nullptr) return nullptr;
  // The setter takes a value type by its address and a reference as the object pointer itself,
  // hence the & on the velocity and the impulse alone.
  api.ScriptApiFieldSetValue(object, gRecordFields[kVelocity], const_cast<Vector3*>(&velocity));
  api.ScriptApiFieldSetValue(object, gRecordFields[kBody], GetOrCreateScriptObject(otherBody));
  api.ScriptApiFieldSetValue(object, gRecordFields[kCollider], GetOrCreateScriptObject(otherCollider));
  api.ScriptApiFieldSetValue(object, gRecordFields[kContacts], contacts);
  api.ScriptApiFieldSetValue(object, gRecordFields[kImpulse], const_cast<Vector3*>(&impulse));
  return object;
}

void InstallContactScriptObjects() { SetContactScriptObjectMaker(&MakeContactRecordScriptObject); }

}  // namespace orrery
