/*
 * Publishes a flare's settings and placement as one entry in the shared flare list. Attaching
 * takes an entry and detaching frees it; in between, each setter, transform message or qualifying
 * load rewrites the entry whole through UpdateEntry. The index is -1 while detached, and the
 * callers test it so that settings can change without touching the list.
 */
#include "render/screen/ScreenFlare.h"

#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/transform/TransformComponent.h"
#include "render/screen/FlareList.h"

namespace orrery {

namespace {

int32_t HandleFlareTransformChanged(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<ScreenFlare*>(receiver)->OnTransformChanged();
  return 1;
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(ScreenFlare)

void ScreenFlare::RegisterClass() { RegisterConcreteClass<ScreenFlare>(); }

void ScreenFlare::InitClass() {
  RegisterMessageHandler(kClassId, kTransformChangedMessage, &HandleFlareTransformChanged, kMessageArgumentInt);
}

void ScreenFlare::Reset() {
  Super::Reset();
  color_ = ColorRGBA(1, 1, 1, 0);
  brightness_ = 1.0f;
  ignoreLayers_ = LayerMask(kScreenFlareDefaultIgnoredLayers);
  directional_ = 0;
}

void ScreenFlare::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  if ((mode & 1) == 0 && flareIndex_ != -1) UpdateEntry();
}

void ScreenFlare::AttachToManager() {
  flareIndex_ = FlareList::Get().AddEntry();
  UpdateEntry();
}

void ScreenFlare::DetachFromManager() {
  FlareList::Get().FreeEntry(flareIndex_);
  // The freed index may go to another flare, so keeping it would let a later setter overwrite that
  // flare's entry.
  flareIndex_ = -1;
}

void ScreenFlare::SetBrightness(float brightness) {
  brightness_ = brightness;
  if (flareIndex_ != -1) UpdateEntry();
}

void ScreenFlare::SetColor(const ColorRGBA& color) {
  color_ = color;
  if (flareIndex_ != -1) UpdateEntry();
}

void ScreenFlare::SetFlare(ObjectBase* flare) {
  // An object of another class is stored as reference 0, so a wrong asset clears the flare instead
  // of keeping the old one.
  flareRef_ = ObjectRef(IsObjectOfClass(flare, kFlareAssetClassId) ? flare->GetInstanceId() : 0);
  if (flareIndex_ != -1) UpdateEntry();
}

void ScreenFlare::OnTransformChanged() {
  if (flareIndex_ != -1) UpdateEntry();
}

void ScreenFlare::UpdateEntry() {
  EntityObject* entity = GetEntity();
  auto* transform = entity != nullptr
                        ? static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId))
                        : nullptr;
  Vector3 position;
  if (transform != nullptr) {
    // One field serves both kinds: a directional flare stores its local z axis turned into world
    // space, so moving the entity without rotating it leaves the value unchanged.
    position = directional_ != 0 ? transform->TransformDirection(Vector3(0, 0, 1)) : transform->GetWorldPosition();
  }
  // A stored reference to another class counts as no flare.
  ObjectBase* flare = flareRef_.Resolve();
  const InstanceId flareId = IsObjectOfClass(flare, kFlareAssetClassId) ? flare->GetInstanceId() : 0;
  const int32_t layerBit = static_cast<int32_t>(1u << ((entity != nullptr ? entity->GetLayer() : 0) & 31));
  FlareList::Get().SetEntry(flareIndex_, flareId, position, directional_ != 0, brightness_, color_, layerBit,
                            static_cast<int32_t>(ignoreLayers_.bits));
}

}  // namespace orrery
