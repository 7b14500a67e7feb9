// SkyMaterialBehaviour (class 45): gives the camera on its entity a sky
// material of its own, drawn in place of the level's while the behaviour is
// enabled and holds a material. Stored form (every archive kind): the
// behaviour part, then the material reference.
//
// FindCameraSkyMaterial picks the sky a camera draws (the first enabled sky
// behaviour with a material on the camera's entity, else the level's sky
// material) and DrawSkyBox draws it as a box around the camera (SkyBox.h).
#pragma once

#include <cstdint>

#include "core/objects/BehaviourBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery {

inline constexpr const char* kSkyMaterialFieldName = "material";

struct ClassInitEntry;

class SkyMaterialBehaviour : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(SkyMaterialBehaviour, BehaviourBase, 45)
  ORRERY_DECLARE_TRANSFER(SkyMaterialBehaviour)
 public:
  SkyMaterialBehaviour(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode) {}

  // The material (class MaterialAsset) or null; a reference to anything
  // else counts as none.
  ObjectBase* GetMaterial() const;
  // Stores the material's reference; null, or an object that is not a
  // material, clears it.
  void SetMaterial(ObjectBase* material);
  InstanceId GetMaterialRef() const { return material_.instanceId; }

 private:
  ObjectRef material_;
};

template <class TransferFunction>
void SkyMaterialBehaviour::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(material_, kSkyMaterialFieldName, 0x800);
}

// The sky material of the camera on `entity`: the first enabled sky
// behaviour (or subclass) there that holds a material, else the level
// render environment's sky material; null when neither has one.
class EntityObject;
ObjectBase* FindCameraSkyMaterial(EntityObject* entity);

bool GetSkyMaterialBehaviourClassEntry(ClassInitEntry& entry);

}  // namespace orrery
