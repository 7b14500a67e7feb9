/*
 * Keeps the set of enabled screen elements and lets a camera's layer draw them or find the one
 * under a point. Attaching and detaching only queue requests by instance id; DrawElements applies
 * the queue, resolves the ids, sorts by local z and draws what the camera's layer filter admits.
 * HitTest walks the same set but does not apply the queue, so it sees the elements as of the last
 * draw. Both work on the registry shared by all layers.
 */
#include "render/screen/ScreenElements.h"

#include <algorithm>

#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ObjectRef.h"
#include "core/transform/TransformComponent.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/camera/CameraServices.h"

namespace orrery {

void ScreenElementBase::RegisterClass() { RegisterAbstractClass<ScreenElementBase>(); }

ScreenElementBase::ScreenElementBase(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode) {}

void ScreenElementBase::AttachToManager() { GetScreenElementRegistry().RequestAdd(GetInstanceId()); }

void ScreenElementBase::DetachFromManager() { GetScreenElementRegistry().RequestRemove(GetInstanceId()); }

bool ScreenElementBase::HitTest(const Vector2& point, const Rect& viewportPixels) {
  return GetScreenRect(viewportPixels).Contains(point.x, point.y);
}

float ScreenElementBase::GetDrawOrder() const {
  EntityObject* entity = GetEntity();
  auto* transform =
      entity != nullptr ? static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId))
                        : nullptr;
  return transform != nullptr ? transform->GetLocalPosition().z : 0.0f;
}

// Requests are replayed in the order they came, so the last one for an id decides: add then remove
// leaves it out, remove then add keeps it. A repeated add or a remove of an absent id changes
// nothing.
void ScreenElementRegistry::ApplyPending() {
  for (const Request& request : pending_) {
    if (request.add != 0) {
      elements_.insert(request.id);
    } else {
      elements_.erase(request.id);
    }
  }
  pending_.clear();
}

ScreenElementRegistry& GetScreenElementRegistry() {
  static ScreenElementRegistry registry;
  return registry;
}

void ScreenElementLayer::RegisterClass() { RegisterConcreteClass<ScreenElementLayer>(); }
void ScreenElementLayer::InitClass() { GetScreenElementRegistry().Clear(); }
void ScreenElementLayer::CleanupClass() { GetScreenElementRegistry().Clear(); }

namespace {

CameraComponent* CameraOf(const ComponentBase& component) {
  EntityObject* entity = component.GetEntity();
  return entity != nullptr ? ObjectCast<CameraComponent>(entity->FindComponentOfClass(CameraComponent::kClassId))
                           : nullptr;
}

bool OnLayers(const ScreenElementBase& element, uint32_t mask) {
  EntityObject* entity = element.GetEntity();
  const int32_t layer = entity != nullptr ? entity->GetLayer() : 0;
  // The range check comes before the shift, which is undefined for a negative count or one of 32
  // and more. Layer 3 tests bit 8 of the mask.
  return layer >= 0 && layer < 32 && (mask & (1u << layer)) != 0;
}

}  // namespace

void ScreenElementLayer::DrawElements() {
  ScreenElementRegistry& registry = GetScreenElementRegistry();
  // This runs before the early returns, so the queue is emptied even when there is nothing to draw
  // or no camera.
  registry.ApplyPending();
  if (registry.Elements().empty()) return;
  CameraComponent* camera = CameraOf(*this);
  if (camera == nullptr) return;
  // The layer's own list, kept between frames: a steady frame takes
  // nothing from the heap.
  std::vector<ScreenElementBase*>& elements = drawOrder_;
  elements.clear();
  for (InstanceId id : registry.Elements()) {
    ObjectRef reference(id);
    if (auto* element = reference.ResolveAs<ScreenElementBase>()) elements.push_back(element);
  }
  // Ascending z puts the largest last and so on top, matching the choice in HitTest. The sort is
  // not stable: elements of equal z have no promised order.
  std::sort(elements.begin(), elements.end(), [](const ScreenElementBase* a, const ScreenElementBase* b) {
    return a->GetDrawOrder() < b->GetDrawOrder();
  });
  const uint32_t mask = camera->GetLayerFilter().bits;
  const Rect viewport = camera->GetPixelViewportRect(true);
  for (ScreenElementBase* element : elements) {
    if (OnLayers(*element, mask)) element->Draw(viewport);
  }
  // Drops the raw pointers, which could dangle by the next frame, while the vector keeps its
  // capacity.
  elements.clear();
}

ScreenElementBase* ScreenElementLayer::HitTest(const Vector2& screenPoint) {
  CameraComponent* camera = CameraOf(*this);
  if (camera == nullptr) return nullptr;
  const Vector3 v = camera->ScreenToViewport(Vector3(screenPoint.x, screenPoint.y, camera->GetNearClip()));
  const float limit = 1.0f + kScreenHitTolerance;
  // Written as a negated range test so that NaN coordinates are rejected too. With a tolerance of
  // 0, x = 1.0 already misses.
  if (!(v.x >= 0.0f && v.x < limit && v.y >= 0.0f && v.y < limit)) return nullptr;
  const Rect viewport = camera->GetPixelViewportRect(true);
  const Rect screen = GetRegistryScreenRect();
  const Vector2 point(v.x * screen.width, v.y * screen.height);
  // Clears bit 4, the one of layer 2, so its elements drop out here while DrawElements still
  // admits them.
  const uint32_t mask = camera->GetLayerFilter().bits & ~(1u << kScreenNoHitLayer);
  ScreenElementBase* best = nullptr;
  float bestOrder = 0.0f;
  for (InstanceId id : GetScreenElementRegistry().Elements()) {
    ObjectRef reference(id);
    auto* element = reference.ResolveAs<ScreenElementBase>();
    if (element == nullptr || !OnLayers(*element, mask) || !element->HitTest(point, viewport)) continue;
    const float order = element->GetDrawOrder();
    // The null test lets a first element with negative z win over the initial 0. The strict
    // comparison keeps the earlier one on a tie, which is the lower id in the set's order.
    if (best == nullptr || order > bestOrder) {
      best = element;
      bestOrder = order;
    }
  }
  return best;
}

void DrawScreenElementsOfCamera(CameraComponent& camera) {
  EntityObject* entity = camera.GetEntity();
  if (entity == nullptr) return;
  auto* layer = ObjectCast<ScreenElementLayer>(entity->FindComponentOfClass(ScreenElementLayer::kClassId));
  if (layer != nullptr && layer->IsEnabled()) layer->DrawElements();
}

}  // namespace orrery
