/*
 * Builds the script object for one contact record, as seen by the side that receives it. The
 * record keeps both sides and its vectors in one fixed sense, so the maker first picks the other
 * side's body and collider and flips vectors where the receiver needs it. It then writes the
 * contact samples straight into the memory of a script array, and last creates the record object
 * that refers to that array. Classes and fields are all resolved up front, so a missing one
 * returns null before anything is allocated.
 */
#include "script/bindings/PhysicsContactObjects.h"

#include <cstring>

#include "core/time/FrameTimeManager.h"
#include "physics/PhysicsEvents.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptManager.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

namespace {

// The contact-point class of the engine's class table.
constexpr int32_t kContactSampleClassIndex = 17;
// Value-type field offsets count the object header of a boxed value.
constexpr uint32_t kBoxedValueHeader = 2 * sizeof(void*);

ScriptObject* ScriptObjectOf(ComponentBase* component) {
  return component != nullptr ? GetOrCreateScriptObject(component) : nullptr;
}

}  // namespace

ScriptObject* MakeContactRecordScriptObject(const void* recordAddress) {
  const auto* record = static_cast<const ContactEventRecord*>(recordAddress);
  ScriptManager* manager = GetScriptManager();
  if (record == nullptr || manager == nullptr) return nullptr;
  ScriptClass* recordClass = manager->GetEngineClass(kEngineContactRecordClass);
  ScriptClass* sampleClass = manager->GetEngineClass(kContactSampleClassIndex);
  if (recordClass == nullptr || sampleClass == nullptr) return nullptr;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptField* velocityField = api.ScriptApiClassGetFieldByName(recordClass, "relativeVelocity");
  ScriptField* bodyField = api.ScriptApiClassGetFieldByName(recordClass, "body");
  ScriptField* colliderField = api.ScriptApiClassGetFieldByName(recordClass, "collider");
  ScriptField* contactsField = api.ScriptApiClassGetFieldByName(recordClass, "contacts");
  ScriptField* impulseField = api.ScriptApiClassGetFieldByName(recordClass, "impulse");
  ScriptField* pointField = api.ScriptApiClassGetFieldByName(sampleClass, "point");
  ScriptField* normalField = api.ScriptApiClassGetFieldByName(sampleClass, "normal");
  ScriptField* thisField = api.ScriptApiClassGetFieldByName(sampleClass, "thisCollider");
  ScriptField* otherField = api.ScriptApiClassGetFieldByName(sampleClass, "otherCollider");
  if (velocityField == nullptr || bodyField == nullptr || colliderField == nullptr || contactsField == nullptr ||
      impulseField == nullptr ||
      pointField == nullptr || normalField == nullptr || thisField == nullptr || otherField == nullptr)
    return nullptr;

  // A side value other than 1 counts as A. With side 1 the receiver is B, so the other body and
  // collider are A's and the velocity is passed on as stored; for A it is negated.
  const bool receiverIsB = record->side == 1;
  ComponentBase* otherBody = receiverIsB ? record->rigidBodyA : record->rigidBodyB;
  ComponentBase* otherCollider = receiverIsB ? record->colliderA : record->colliderB;
  const Vector3 velocity = receiverIsB ? record->relativeVelocity : -record->relativeVelocity;
  // The record's forces act on side A (along the normals, from B towards
  // A) over one fixed step.
  const FrameTimeManager* time = GetFrameTimeManager();
  // Without a time manager the default step stands in, so the impulse can still be worked out.
  const float step = time != nullptr ? time->GetFixedDelta() : FrameTimeManager::kDefaultDelta;
  const Vector3 forceOnA = record->sumNormalForce + record->sumFrictionForce;
  // Force times step, as felt by the receiver: a summed force of (0, 50, 0) over a step of 0.02
  // gives (0, 1, 0) when A receives and (0, -1, 0) when B does.
  const Vector3 impulse = (receiverIsB ? -forceOnA : forceOnA) * step;

  ScriptDomain* domain = api.ScriptApiDomainGet();
  const uintptr_t count = record->points.size();
  // A record with no points still gets an array, of length 0, and the loop below does nothing.
  ScriptArray* contacts = api.ScriptApiArrayNew(domain, sampleClass, count);
  if (contacts == nullptr) return nullptr;
  // The distance between elements comes from the runtime's one-dimensional array class, because
  // the layout of a sample belongs to the script side and not to a native struct.
  const int32_t elementSize = api.ScriptApiArrayElementSize(api.ScriptApiArrayClassOf(sampleClass, 1));
  // Array elements lie in memory without the header that the reported offsets include. With 8-byte
  // pointers the header is 16 bytes, so a reported offset of 28 becomes 12 inside the element.
  const uint32_t pointOffset = api.ScriptApiFieldGetOffset(pointField) - kBoxedValueHeader;
  const uint32_t normalOffset = api.ScriptApiFieldGetOffset(normalField) - kBoxedValueHeader;
  const uint32_t thisOffset = api.ScriptApiFieldGetOffset(thisField) - kBoxedValueHeader;
  const uint32_t otherOffset = api.ScriptApiFieldGetOffset(otherField) - kBoxedValueHeader;
  for (uintptr_t i = 0; i < count; ++i) {
    const ContactPointRecord& point = record->points[i];
    char* element = api.ScriptApiArrayElementAddress(contacts, elementSize, i);
    // Stored normals point from B towards A. Flipping them for B gives either receiver a normal
    // that points towards itself.
    const Vector3 normal = receiverIsB ? -point.normal : point.normal;
    // Vectors hold no references, so plain byte copies are enough for these two fields.
    std::memcpy(element + pointOffset, &point.point, sizeof(Vector3));
    std::memcpy(element + normalOffset, &normal, sizeof(Vector3));
    // References inside the array go through the collector's barrier.
    api.ScriptApiGcStoreReference(element + thisOffset,
                                  ScriptObjectOf(receiverIsB ? point.colliderB : point.colliderA));
    // The colliders are taken from the point, not from the record, and swap with the receiver so
    // that thisCollider is always the receiver's own.
    api.ScriptApiGcStoreReference(element + otherOffset,
                                  ScriptObjectOf(receiverIsB ? point.colliderA : point.colliderB));
  }
  ScriptObject* object = api.ScriptApiObjectNew(domain, recordClass);
  if (object == nullptr) return nullptr;
  api.ScriptApiFieldSetValue(object, velocityField, const_cast<Vector3*>(&velocity));
  api.ScriptApiFieldSetValue(object, bodyField, ScriptObjectOf(otherBody));
  api.ScriptApiFieldSetValue(object, colliderField, ScriptObjectOf(otherCollider));
  api.ScriptApiFieldSetValue(object, contactsField, contacts);
  api.ScriptApiFieldSetValue(object, impulseField, const_cast<Vector3*>(&impulse));
  return object;
}

void InstallContactScriptObjects() { SetContactScriptObjectMaker(&MakeContactRecordScriptObject); }

}  // namespace orrery
