/*
 * Keeps one process-wide list of flares and, for each registered camera, a fade value per flare
 * slot. Attaching a flare layer registers its entity's camera, and slots are then added, filled
 * and freed by index. When a camera with an enabled layer draws its flares, the fades of the
 * current camera first move toward shown or hidden, and the entries go with them to a drawing
 * callback. Slot i of a camera's fades belongs to entry i, so the two arrays must grow together.
 */
#include "render/screen/FlareList.h"

#include <algorithm>
#include <cmath>

#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ObjectRef.h"

#include "core/objects/RuntimePlayState.h"
#include "core/time/FrameTimeManager.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"

namespace orrery {

namespace {

// Either callback may be null: without raycastBlocks a flare in view counts as unblocked, and
// without drawEntries the fades still advance but nothing is drawn.
FlareListServices gServices;

bool InRange(const std::vector<FlareEntry>& entries, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < entries.size();
}

}  // namespace

void SetFlareListServices(const FlareListServices& services) { gServices = services; }
const FlareListServices& GetFlareListServices() { return gServices; }

FlareList& FlareList::Get() {
  static FlareList list;
  return list;
}

// Takes the first freed slot before growing the list. Its fade is zeroed for every camera so that
// the new flare does not start at the old one's brightness; the other fields keep their old values
// until SetEntry.
int32_t FlareList::AddEntry() {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].enabled != 0) continue;
    entries_[i].enabled = 1;
    for (auto& [camera, fades] : fades_) fades[i] = 0.0f;
    return static_cast<int32_t>(i);
  }
  FlareEntry entry;
  entry.enabled = 1;
  entries_.push_back(entry);
  for (auto& [camera, fades] : fades_) fades.push_back(0.0f);
  return static_cast<int32_t>(entries_.size() - 1);
}

void FlareList::SetEntry(int32_t index, InstanceId flare, const Vector3& position, bool directional, float brightness,
                         const ColorRGBA& color, int32_t layerBit, int32_t ignoreLayers) {
  if (!InRange(entries_, index)) return;
  FlareEntry& entry = entries_[static_cast<size_t>(index)];
  entry.flareId = flare;
  entry.position = position;
  entry.directional = directional ? 1 : 0;
  entry.brightness = brightness;
  entry.color = color;
  entry.layerBit = layerBit;
  entry.ignoreLayers = ignoreLayers;
}

// Only marks the slot free: erasing it would shift the indices other holders keep. AddEntry may
// hand the index out again, so it must not be used after this.
void FlareList::FreeEntry(int32_t index) {
  if (InRange(entries_, index)) entries_[static_cast<size_t>(index)].enabled = 0;
}

void FlareList::AddCamera(CameraComponent* camera) { fades_[camera].assign(entries_.size(), 0.0f); }

void FlareList::RemoveCamera(CameraComponent* camera) { fades_.erase(camera); }

// Returns -1, outside the 0 to 1 range of fades, for an unregistered camera or a bad index.
float FlareList::GetFade(CameraComponent* camera, int32_t index) const {
  auto found = fades_.find(camera);
  if (found == fades_.end() || !InRange(entries_, index)) return -1.0f;
  return found->second[static_cast<size_t>(index)];
}

// Drops the cameras as well, so no fades are kept for one until AddCamera runs again.
void FlareList::Clear() {
  entries_.clear();
  fades_.clear();
}

void FlareList::UpdateFades() {
  CameraComponent* camera = GetCurrentCamera();
  auto found = fades_.find(camera);
  if (camera == nullptr || found == fades_.end()) return;
  std::vector<float>& fades = found->second;
  // Outside play the step ignores frame time and uses a whole unit of dt.
  float dt = 1.0f;
  if (IsRuntimePlaying()) {
    if (FrameTimeManager* time = GetFrameTimeManager()) dt = time->GetFrame().delta;
  }
  const float stepUp = dt * kFlareFadeInRate;
  const float stepDown = stepUp * kFlareFadeOutFraction;
  const Vector3 eye = camera->GetPosition();
  for (size_t i = 0; i < entries_.size() && i < fades.size(); ++i) {
    const FlareEntry& entry = entries_[i];
    // With layerBit 4, ignoreLayers 4 gives 0 and the entry is skipped, its fade left as it was;
    // ignoreLayers 1 gives 4 and it is updated.
    if (entry.enabled == 0 || (entry.layerBit & ~entry.ignoreLayers) == 0) continue;
    const bool directional = entry.directional != 0;
    const Vector3 v = camera->WorldToViewport(directional ? eye + entry.position : entry.position);
    float target = 1.0f;
    // The negated range test also hides a flare whose viewport position is NaN.
    if ((!directional && v.z >= camera->GetFarClip()) || !(v.x > 0.0f && v.x < 1.0f && v.y > 0.0f && v.y < 1.0f)) {
      target = 0.0f;
    }
    if (target == 1.0f && gServices.raycastBlocks != nullptr) {
      Vector3 direction;
      float length = kFlareDirectionalRayLength;
      if (directional) {
        direction = entry.position * -1.0f;
        const float n = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
        if (n > 0.0f) direction = direction * (1.0f / n);
      } else {
        const Vector3 toward = entry.position - eye;
        // The ray ends at the flare, so geometry behind it is not tested. A flare exactly at the
        // eye gets a fixed direction, avoiding a division by zero.
        length = std::sqrt(toward.x * toward.x + toward.y * toward.y + toward.z * toward.z);
        direction = length > 0.0f ? toward * (1.0f / length) : Vector3(0, 0, 1);
      }
      if (gServices.raycastBlocks(eye, direction, length, ~static_cast<uint32_t>(entry.ignoreLayers))) target = 0.0f;
    }
    float& fade = fades[i];
    if (fade < target) {
      // Clamped to the target: 0.95 with a step of 0.1 ends at 1, not 1.05.
      fade = std::fmin(1.0f, fade + stepUp);
    } else if (fade > target) {
      fade = std::fmax(0.0f, fade - stepDown);
    }
  }
}

// Every call advances the fades, so drawing a camera twice in a frame fades twice as fast. Freed
// slots are passed along too, with enabled at 0.
void FlareList::Draw() {
  UpdateFades();
  CameraComponent* camera = GetCurrentCamera();
  auto found = fades_.find(camera);
  if (camera == nullptr || found == fades_.end() || gServices.drawEntries == nullptr) return;
  gServices.drawEntries(*camera, entries_.data(), found->second.data(),
                        static_cast<int32_t>(std::min(entries_.size(), found->second.size())));
}

void FlareLayerBehaviour::RegisterClass() { RegisterConcreteClass<FlareLayerBehaviour>(); }

namespace {

CameraComponent* CameraOfBehaviour(const ComponentBase& component) {
  EntityObject* entity = component.GetEntity();
  return entity != nullptr ? ObjectCast<CameraComponent>(entity->FindComponentOfClass(CameraComponent::kClassId))
                           : nullptr;
}

}  // namespace

void FlareLayerBehaviour::AttachToManager() {
  if (CameraComponent* camera = CameraOfBehaviour(*this)) FlareList::Get().AddCamera(camera);
}

void FlareLayerBehaviour::DetachFromManager() {
  if (CameraComponent* camera = CameraOfBehaviour(*this)) FlareList::Get().RemoveCamera(camera);
}

// Draw works on the current camera, so the camera given here must be the current one.
void DrawFlaresOfCamera(CameraComponent& camera) {
  EntityObject* entity = camera.GetEntity();
  if (entity == nullptr) return;
  auto* layer = ObjectCast<FlareLayerBehaviour>(entity->FindComponentOfClass(FlareLayerBehaviour::kClassId));
  if (layer != nullptr && layer->IsEnabled()) FlareList::Get().Draw();
}

}  // namespace orrery
