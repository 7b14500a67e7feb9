// The bounding box of an entity from its renderer or, failing that, from
// the mesh of its mesh holder; and the component of the older particle
// family that carries no data of its own (class 17).
//
// A renderer counts when its entity is active in the hierarchy and the
// renderer is shown (an emitter renderer without particles is not).
//
// Main thread only.
#pragma once

#include "core/math/Bounds.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery {

struct ClassInitEntry;
class EntityObject;

// The entity's bounds in its own local frame; the default box (all zeros)
// and false without a counting renderer or a mesh.
bool GetEntityLocalBounds(EntityObject* entity, CenterExtentBox& box);
// The entity's bounds in world space, by the same rules.
bool ComputeEntityWorldBox(EntityObject* entity, CenterExtentBox& box);
// Zeros, then ComputeEntityWorldBox (its flag dropped): a renderer's bounds
// for scripts.
void GetEntityWorldBoxOrZero(CenterExtentBox& box, EntityObject* entity);
// The physics subsystem's entity-bounds hook over GetEntityLocalBounds; a
// box of no size counts as none.
bool EntityLocalBoundsForPhysics(EntityObject* entity, Vector3& center, Vector3& extents);

class DatalessParticleComponent final : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(DatalessParticleComponent, ComponentBase, 17)
  ORRERY_DECLARE_TRANSFER(DatalessParticleComponent)
 public:
  DatalessParticleComponent(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  ~DatalessParticleComponent() override = default;
};

bool GetDatalessParticleClassEntry(int32_t classId, ClassInitEntry& entry);

template <class TransferFunction>
void DatalessParticleComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
}

}  // namespace orrery
