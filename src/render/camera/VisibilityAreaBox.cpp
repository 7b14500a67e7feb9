/*
 * Keeps the renderer scene's open bit for an area in step with a component. Linking, loading and
 * setting the state each push the effective state, while deactivation forces the area open. An
 * area index of -1 means unlinked, and then the scene is not touched.
 */
#include "render/camera/VisibilityAreaBox.h"

#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ObjectRef.h"
#include "render/RendererScene.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(VisibilityAreaBox)

void VisibilityAreaBox::RegisterClass() { RegisterConcreteClass<VisibilityAreaBox>(); }

VisibilityAreaBox::VisibilityAreaBox(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}

void VisibilityAreaBox::Reset() {
  Super::Reset();
  center_ = Vector3(0.0f, 0.0f, 0.0f);
  size_ = Vector3(1.0f, 1.0f, 1.0f);
  open_ = 1;
}

void VisibilityAreaBox::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  CheckAttachment();
  if (areaIndex_ != -1) GetRendererScene().SetAreaOpen(areaIndex_, GetEffectiveOpen());
}

bool VisibilityAreaBox::GetEffectiveOpen() const {
  EntityObject* entity = GetEntity();
  // Being inactive overrides a stored closed state, so such a box cannot keep its area shut.
  if (entity == nullptr || !entity->IsActiveInHierarchy()) return true;
  return open_ != 0;
}

void VisibilityAreaBox::SetOpen(bool open) {
  // Stored even without a link, so that a later LinkToArea applies it.
  open_ = open ? 1 : 0;
  if (areaIndex_ == -1) return;
  GetRendererScene().SetAreaOpen(areaIndex_, GetEffectiveOpen());
}

void VisibilityAreaBox::LinkToArea(int32_t areaIndex) {
  areaIndex_ = areaIndex;
  if (areaIndex_ != -1) GetRendererScene().SetAreaOpen(areaIndex_, GetEffectiveOpen());
}

void VisibilityAreaBox::Deactivate(int32_t mode) {
  Super::Deactivate(mode);
  ReopenArea();
}

void VisibilityAreaBox::ReopenArea() {
  // Writes true directly, since GetEffectiveOpen could still report closed; open_ and the link
  // stay as they were.
  if (areaIndex_ != -1) GetRendererScene().SetAreaOpen(areaIndex_, true);
}

void LinkVisibilityAreaBoxes(const InstanceId* areaObjects, int32_t count) {
  RendererScene& scene = GetRendererScene();
  // The count is set before the loop because each link writes a bit by area index. A null array
  // passes -1 and links nothing.
  scene.SetAreaCount(areaObjects != nullptr ? count : -1);
  if (areaObjects == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    ObjectRef reference(areaObjects[i]);
    if (auto* box = reference.ResolveAs<VisibilityAreaBox>()) box->LinkToArea(i);
  }
}

}  // namespace orrery
