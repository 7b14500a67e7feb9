// SimulatedClothComponent (class 160): a free cloth. The mesh asset named
// by `mesh` is welded into a simulation mesh in world space and simulated
// by an engine cloth in the main physics scene, where it collides with the
// scene's shapes (by the entity's layer). On top of the base it adds
// friction, density, pressure, two-way collision response, tearing and
// attachments of vertices to colliders. The cloth renderer on the same
// entity draws it.
//
// Tearing: the engine cloth's buffers have room for twice the mesh's
// vertices when tearFactor is above 0; a link tears when it grows longer
// than (tearFactor + 1) times its rest length. Once torn, the pressure stays
// off until the cloth is made again.
//
// Stored form: the base's fields, mesh, friction, density, pressure,
// collisionResponse, attachmentTearFactor, attachmentResponse, tearFactor,
// then attachments (a count, then per record the collider reference and
// the twoWay and tearable bytes).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/objects/ObjectRef.h"
#include "physics/ClothComponentBase.h"

namespace orrery {

class ColliderBase;

inline constexpr const char* kClothMeshField = "mesh";
inline constexpr const char* kClothFrictionField = "friction";
inline constexpr const char* kClothDensityField = "density";
inline constexpr const char* kClothPressureField = "pressure";
inline constexpr const char* kClothCollisionResponseField = "collisionResponse";
inline constexpr const char* kClothAttachmentTearFactorField = "attachmentTearFactor";
inline constexpr const char* kClothAttachmentResponseField = "attachmentResponse";
inline constexpr const char* kClothTearFactorField = "tearFactor";
inline constexpr const char* kClothAttachmentsField = "attachments";

// A collider that holds the cloth's vertices on or inside it.
struct ClothAttachment {
  ObjectRef collider;
  uint8_t twoWay = 0;
  uint8_t tearable = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(collider, "collider");
    transfer.Transfer(twoWay, "twoWay");
    transfer.Transfer(tearable, "tearable");
  }
};

class SimulatedClothComponent : public ClothComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(SimulatedClothComponent, ClothComponentBase, 160)
  ORRERY_DECLARE_TRANSFER(SimulatedClothComponent)
 public:
  // The default friction and attachment tear factor.
  static constexpr float kDefaultFriction = 0.5f;

  SimulatedClothComponent(AllocationLabel label, ObjectCreationMode mode);
  ~SimulatedClothComponent() override;

  void Reset() override;
  void AfterLoad(int32_t mode) override;
  void TickFixed() override;
  void UpdateRenderBuffers() override;
  void Pause() override;
  void Resume() override;
  void CreateCloth() override;

  void SetFriction(float value);
  void SetDensity(float value);
  void SetPressure(float value);
  void SetCollisionResponse(float value);
  void SetTearFactor(float value);
  void SetAttachmentTearFactor(float value);
  void SetAttachmentResponse(float value);
  // Nothing when `meshId` is the mesh the cloth was made from; otherwise
  // stores it and makes the cloth again.
  void SetMesh(InstanceId meshId);
  InstanceId GetMeshInUse() const { return meshInUse_; }
  bool IsTorn() const { return torn_ != 0; }

  // A force spread over the vertices within `radius` of `position`; mode
  // as the rigid body's (force, impulse, velocity change, acceleration).
  // Wakes the cloth unless it is paused. Nothing without a cloth.
  void AddForceAtPosition(const Vector3& force, const Vector3& position, float radius, int32_t mode);
  // Attaches the vertices on or inside the collider's shape; nothing for a
  // null collider, one without a shape, or without a cloth.
  void AttachToCollider(ColliderBase* collider, bool tearable, bool twoWay);
  void DetachFromCollider(ColliderBase* collider);

  float friction = kDefaultFriction;
  float density = 1.0f;
  float pressure = 0.0f;
  float collisionResponse = 0.0f;
  float tearFactor = 0.0f;
  float attachmentTearFactor = kDefaultFriction;
  float attachmentResponse = kDefaultThickness;
  std::vector<ClothAttachment> attachments;

 private:
  uint8_t torn_ = 0;
  InstanceId meshInUse_ = 0;
};

template <class TransferFunction>
void SimulatedClothComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(mesh, kClothMeshField);
  transfer.Transfer(friction, kClothFrictionField);
  transfer.Transfer(density, kClothDensityField);
  transfer.Transfer(pressure, kClothPressureField);
  transfer.Transfer(collisionResponse, kClothCollisionResponseField);
  transfer.Transfer(attachmentTearFactor, kClothAttachmentTearFactorField);
  transfer.Transfer(attachmentResponse, kClothAttachmentResponseField);
  transfer.Transfer(tearFactor, kClothTearFactorField);
  transfer.Transfer(attachments, kClothAttachmentsField);
}

}  // namespace orrery
