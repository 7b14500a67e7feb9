// Screen-space elements: components that draw a texture or a text straight
// in the screen plane of a camera, placed by their
// entity's position read as normalised screen coordinates. Every enabled
// element on an active entity is in one process-wide registry; a camera
// whose entity has an enabled ScreenElementLayer draws all of them whose
// layer it sees after its scene, back to front by the local z of their
// transforms, and the layer answers hit tests at screen points.
//
// Additions and removals are queued and applied when a layer draws, so an
// element enabled and disabled again between two draws never shows. The
// image element lives with the textures (texture/ScreenImageElement.h), the
// text element with the fonts (gui/fonts/ScreenTextElement.h). Main thread
// only.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "core/math/Rect.h"
#include "core/math/Vector2.h"
#include "core/objects/BehaviourBase.h"

namespace orrery {

class CameraComponent;

// Hit tests accept normalised viewport coordinates from 0 up to (not
// including) 1 + this tolerance.
inline constexpr float kScreenHitTolerance = 0.0f;
// The layer whose elements are drawn but never hit.
inline constexpr int32_t kScreenNoHitLayer = 2;

class ScreenElementBase : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(ScreenElementBase, BehaviourBase, 133)
 public:
  ScreenElementBase(AllocationLabel label, ObjectCreationMode mode);

  void AttachToManager() override;
  void DetachFromManager() override;
  // Draws the element for one camera (viewport in pixels, origin at 0).
  virtual void Draw(const Rect& viewportPixels) = 0;
  virtual Rect GetScreenRect(const Rect& viewportPixels) = 0;
  bool HitTest(const Vector2& point, const Rect& viewportPixels);
  // The local z of the entity's transform: the drawing and hit order.
  float GetDrawOrder() const;
};

class ScreenElementRegistry {
 public:
  void RequestAdd(InstanceId id) { pending_.push_back({1, id}); }
  void RequestRemove(InstanceId id) { pending_.push_back({0, id}); }
  void ApplyPending();
  const std::set<InstanceId>& Elements() const { return elements_; }
  int32_t PendingCount() const { return static_cast<int32_t>(pending_.size()); }
  void Clear() {
    elements_.clear();
    pending_.clear();
  }

 private:
  struct Request {
    int32_t add;
    InstanceId id;
  };
  std::set<InstanceId> elements_;
  std::vector<Request> pending_;
};
ScreenElementRegistry& GetScreenElementRegistry();

class ScreenElementLayer : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(ScreenElementLayer, BehaviourBase, 92)
 public:
  ScreenElementLayer(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode) {}
  static void InitClass();
  static void CleanupClass();

  void DrawElements();
  // The element under the screen point (pixels of the screen), or null.
  ScreenElementBase* HitTest(const Vector2& screenPoint);

 private:
  std::vector<ScreenElementBase*> drawOrder_;
};

// The camera's step after its scene: the enabled layer on its entity, if
// any, draws the elements.
void DrawScreenElementsOfCamera(CameraComponent& camera);

}  // namespace orrery
