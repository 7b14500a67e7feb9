/*
 * Feeds the current wind to an entity's mesh renderer just before that renderer is drawn. Class
 * set-up registers a message handler, the handler casts the receiver and calls UpdateRendererWind,
 * and that samples the wind sources at the renderer's bounds and rewrites its property overrides.
 * Nothing is kept between draws except the property's id.
 */
#include "terrain/WindReceiverComponent.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "mesh/MeshRendererComponent.h"
#include "render/screen/CameraCullResults.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/PropertyValueBlock.h"
#include "terrain/TerrainNames.h"
#include "terrain/WindSourceBehaviour.h"

namespace orrery {

namespace {

int32_t OnWillDraw(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<WindReceiverComponent*>(receiver)->UpdateRendererWind();
  return 1;
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(WindReceiverComponent)

void WindReceiverComponent::RegisterClass() { RegisterConcreteClass<WindReceiverComponent>(); }

void WindReceiverComponent::InitClass() {
  RegisterMessageHandler(kClassId, kRendererWillDrawMessage, &OnWillDraw, kMessageArgumentNone);
}

bool WindReceiverComponent::GetClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != kClassId) return false;
  entry = ClassInitEntry{&WindReceiverComponent::RegisterClass, &WindReceiverComponent::InitClass, nullptr, nullptr};
  return true;
}

void WindReceiverComponent::UpdateRendererWind() {
  EntityObject* entity = GetEntity();
  if (entity == nullptr) return;
  // The cast relies on the exact-class lookup: a component of a derived class is not found, and
  // the call then ends without touching any overrides.
  auto* renderer = static_cast<MeshRendererComponent*>(entity->FindComponentExactClass(MeshRendererComponent::kClassId));
  if (renderer == nullptr) return;
  const Vector4 wind = SampleWind(renderer->GetNode().GetWorldBounds());
  PropertyValueBlock* block = renderer->GetOrCreatePropertyOverrides();
  if (block == nullptr) return;
  // Emptied on every draw, so values that other code put in this block are gone afterwards.
  block->Clear();
  // Built once, on the first call that gets this far; later draws reuse the id.
  static KeptPropertyId windId(kWindPropertyName);
  const float value[4] = {wind.x, wind.y, wind.z, wind.w};
  block->AddVector(PropertyNameId::FromIndex(windId.Get()), value);
}

}  // namespace orrery
