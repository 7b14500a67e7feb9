/*
 * Answers, for a particle class id, which functions register and initialise that class, and adds
 * this lookup to the class list. GetParticleClassEntry fills the entry itself for six classes and
 * hands three other ids to helper functions. InstallParticleClassEntries has to run before a
 * search of the class list can reach any of these entries.
 */
#include "particles/ParticleClassEntries.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/legacy/EmitterParticleCollider.h"
#include "particles/legacy/EmitterParticleRenderer.h"
#include "particles/legacy/EntityBounds.h"
#include "particles/legacy/LegacyParticleAnimation.h"
#include "particles/legacy/LegacyVolumeEmitter.h"
#include "particles/legacy/MeshSurfaceEmitter.h"
#include "particles/render/ParticleRenderComponent.h"

namespace orrery {

// An id without a case gives false and leaves `entry` untouched, so the caller must test the
// result before reading it.
bool GetParticleClassEntry(int32_t classId, ClassInitEntry& entry) {
  switch (classId) {
    case ParticleEffectComponent::kClassId:
      entry = ClassInitEntry{&ParticleEffectComponent::RegisterClass, &ParticleEffectComponent::InitClass, nullptr,
                             nullptr};
      return true;
    case ParticleRenderComponent::kClassId:
      entry = ClassInitEntry{&ParticleRenderComponent::RegisterClass, &ParticleRenderComponent::InitClass, nullptr,
                             nullptr};
      return true;
    case EmitterBase::kClassId:
      // Only the register slot is set here; the null slots mean there is nothing to call at those
      // stages.
      entry = ClassInitEntry{&EmitterBase::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case LegacyVolumeEmitterComponent::kClassId:
      entry = ClassInitEntry{&LegacyVolumeEmitterComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case MeshSurfaceEmitter::kClassId:
      entry = ClassInitEntry{&MeshSurfaceEmitter::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case LegacyParticleAnimationComponent::kClassId:
      entry = ClassInitEntry{&LegacyParticleAnimationComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case DatalessParticleComponent::kClassId:
      // The helper's answer is passed on as it is, so a false from it looks the same as an unknown
      // id.
      return GetDatalessParticleClassEntry(classId, entry);
    case EmitterParticleCollider::kClassId:
      return GetEmitterColliderClassEntry(classId, entry);
    case EmitterParticleRenderer::kClassId:
      return GetEmitterRendererClassEntry(classId, entry);
    default:
      return false;
  }
}

void InstallParticleClassEntries() {
  AddClassEntrySource(&GetParticleClassEntry);
  InstallMeshSurfaceEmitterHooks();
  InstallParticleRenderHooks();
}

}  // namespace orrery
