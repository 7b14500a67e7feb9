// The process-wide list of lens-flare entries that flare sources (screen
// flares and lights) write, and each flare camera's fade per entry: an
// entry visible to a camera (inside its viewport, before its far plane for
// a point source, not blocked by a ray through the physics world) fades in
// over 1 / kFlareFadeInRate seconds of play time, and out again, more
// slowly, once it is not. An entry's index stays valid while it is used;
// freed entries are reused by the next AddEntry.
//
// What the list asks of other subsystems goes through FlareListServices:
// the physics ray (physics installs it; empty = nothing blocks), the
// drawing of the flare assets' elements (the texture subsystem installs
// it; empty = nothing drawn) and the level's fog (the shell; empty = no
// fog). Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/CoreTypes.h"
#include "core/math/Color.h"
#include "core/math/Vector3.h"
#include "core/objects/BehaviourBase.h"

namespace orrery {

class CameraComponent;
class ObjectBase;

struct FlareEntry {
  ColorRGBA color;
  Vector3 position;  // world position, or the direction a directional source faces
  InstanceId flareId = 0;
  int32_t layerBit = -1;
  int32_t ignoreLayers = -1;
  float brightness = 0.0f;
  uint8_t directional = 0;
  uint8_t enabled = 0;
};

struct FlareListServices {
  // True when a ray from `origin` along the unit `direction` hits
  // something on the layers of `layerMask` within `length`.
  bool (*raycastBlocks)(const Vector3& origin, const Vector3& direction, float length, uint32_t layerMask) = nullptr;
  // Draws the entries of non-zero fade for the camera. Empty: nothing is
  // drawn.
  void (*drawEntries)(CameraComponent& camera, const FlareEntry* entries, const float* fades, int32_t count) = nullptr;
  // How much of something at the view distance the level's fog hides, 0
  // to 1. Empty: 0.
  float (*fogAmountAt)(float distance) = nullptr;
};
const FlareListServices& GetFlareListServices();
void SetFlareListServices(const FlareListServices& services);

// Fade rates per second: in, and the fraction of it going out; the length
// of the occlusion ray of a directional source.
inline constexpr float kFlareFadeInRate = 10.0f;
inline constexpr float kFlareFadeOutFraction = 0.5f;
inline constexpr float kFlareDirectionalRayLength = 1000.0f;

class FlareList {
 public:
  static FlareList& Get();

  int32_t AddEntry();
  // flare: the flare asset's instance id (0 = none).
  void SetEntry(int32_t index, InstanceId flare, const Vector3& position, bool directional, float brightness,
                const ColorRGBA& color, int32_t layerBit, int32_t ignoreLayers);
  void FreeEntry(int32_t index);
  void AddCamera(CameraComponent* camera);
  void RemoveCamera(CameraComponent* camera);
  // The fades of the registry's current camera, one step of play time on.
  void UpdateFades();
  // The current camera's flares: fades updated, then the visible entries
  // drawn.
  void Draw();

  int32_t GetEntryCount() const { return static_cast<int32_t>(entries_.size()); }
  const FlareEntry& GetEntry(int32_t index) const { return entries_[static_cast<size_t>(index)]; }
  // The camera's fade of the entry; -1 when the camera has no fades.
  float GetFade(CameraComponent* camera, int32_t index) const;
  // Empties the list and every camera's fades.
  void Clear();

 private:
  std::vector<FlareEntry> entries_;
  std::map<CameraComponent*, std::vector<float>> fades_;
};

// FlareLayerBehaviour (class 124): on a camera's entity, makes the camera
// draw the flares (its fades live while the behaviour is enabled).
class FlareLayerBehaviour : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(FlareLayerBehaviour, BehaviourBase, 124)
 public:
  FlareLayerBehaviour(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode) {}
  void AttachToManager() override;
  void DetachFromManager() override;
};

// The camera's overlay step: an enabled flare layer on its entity draws
// the flares.
void DrawFlaresOfCamera(CameraComponent& camera);

}  // namespace orrery
