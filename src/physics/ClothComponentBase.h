// ClothComponentBase (class 183, abstract): what the two cloth behaviours
// share. Each owns one engine cloth (sdk/SimCloth.h) built from a mesh:
// the base holds the simulation parameters, welds the mesh into the
// simulation mesh, keeps the receive buffers into which the engine writes
// the simulated vertices after every step, keeps the render arrays the
// cloth renderer draws (mesh/ClothRenderSource.h), applies the external
// and random acceleration every fixed step, and puts the cloth to sleep
// while it is disabled or no renderer shows it.
//
// Parameters outside their ranges are stored clamped, with one report
// (stretching stiffness 0 is stored as 0; the engine gets its smallest
// stiffness). The receive buffers are sized once per creation, with room
// for the vertices tearing makes; without a render split the render arrays
// are the receive buffers themselves.
//
// Stored form: the behaviour's fields, bendingStiffness,
// stretchingStiffness, damping, thickness, useGravity, selfCollision (one
// byte each, then alignment), externalAcceleration, randomAcceleration.
//
// Main thread only, but for the engine's writes into the receive buffers,
// which run on a cloth scene's job for cloths outside the main scene.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Color.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"
#include "core/math/Vector4.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/BehaviourCallbackRegistry.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/transform/PoseFields.h"
#include "mesh/ClothRenderSource.h"

namespace orrery {

class MeshAsset;
class TransformComponent;
class SimCloth;
class SimScene;
struct SimClothDesc;

inline constexpr const char* kClothBendingStiffnessField = "bendingStiffness";
inline constexpr const char* kClothStretchingStiffnessField = "stretchingStiffness";
inline constexpr const char* kClothDampingField = "damping";
inline constexpr const char* kClothThicknessField = "thickness";
inline constexpr const char* kClothUseGravityField = "useGravity";
inline constexpr const char* kClothSelfCollisionField = "selfCollision";
inline constexpr const char* kClothExternalAccelerationField = "externalAcceleration";
inline constexpr const char* kClothRandomAccelerationField = "randomAcceleration";

// Where the engine writes a cloth's vertices after each of its steps.
struct ClothReceiveBuffers {
  Vector3* positions = nullptr;
  Vector3* normals = nullptr;  // null: none written
  uint32_t vertexCapacity = 0;
  uint32_t* receivedVertexCount = nullptr;
  uint16_t* indices = nullptr;
  uint32_t indexCapacity = 0;
  uint32_t* receivedIndexCount = nullptr;
  uint16_t* parents = nullptr;  // null: none written
  uint32_t* receivedParentCount = nullptr;
};

class ClothComponentBase : public BehaviourBase, public ClothRenderSource {
  ORRERY_DECLARE_OBJECT_CLASS(ClothComponentBase, BehaviourBase, 183)
  ORRERY_DECLARE_TRANSFER(ClothComponentBase)
 public:
  // The thickness a new cloth has.
  static constexpr float kDefaultThickness = 0.01f;
  // Steps a woken cloth stays awake at least (the engine's wake counter).
  static constexpr float kWakeCounter = 0.4f;

  ClothComponentBase(AllocationLabel label, ObjectCreationMode mode);
  ~ClothComponentBase() override;

  // Installs the renderer's lookup of an entity's cloth.
  static void InitClass();

  void Reset() override;
  void AfterLoad(int32_t mode) override;
  void SetEnabled(bool enabled) override;
  void AttachToManager() override;
  void DetachFromManager() override;
  void Deactivate(int32_t mode) override;
  // The fixed step (the fixed-update registry calls it).
  void TickFixed() override;

  virtual void UpdateRenderBuffers();
  virtual void Pause();
  virtual void Resume();
  virtual void CreateCloth() = 0;
  virtual void ReleaseCloth();

  // ---- Parameters (validated, stored, handed to an existing cloth) ----
  void SetBendingStiffness(float value);
  void SetStretchingStiffness(float value);
  void SetDamping(float value);
  void SetThickness(float value);
  void SetUseGravity(bool on);
  void SetSelfCollision(bool on);
  void SetExternalAcceleration(const Vector3& value) { externalAcceleration = value; }
  void SetRandomAcceleration(const Vector3& value) { randomAcceleration = value; }
  float GetBendingStiffness() const { return bendingStiffness; }
  float GetStretchingStiffness() const { return stretchingStiffness; }
  float GetDamping() const { return damping; }
  float GetThickness() const { return thickness; }
  bool GetUseGravity() const { return useGravity != 0; }
  bool GetSelfCollision() const { return selfCollision != 0; }
  // Copies of the whole simulation arrays (their length is the capacity,
  // not the live vertex count).
  std::vector<Vector3> GetVertices() const { return {simPositions_.begin(), simPositions_.end()}; }
  std::vector<Vector3> GetNormals() const { return {simNormals_.begin(), simNormals_.end()}; }

  // ---- ClothRenderSource ----
  bool HasPendingClothData() const override { return receivedVertexCount_ != 0; }
  void TakeOverClothData() override;
  uint32_t GetSimulatedVertexCount() const override { return simVertexCount_; }
  ClothRenderArrays GetClothRenderArrays() override;
  void AddPauseReason(bool add) override;

  // ---- State, for the cloth renderer, bindings and tests ----
  SimCloth* GetSimCloth() const { return sdkCloth_; }
  SimScene* GetClothScene() const { return clothScene_; }
  int32_t GetPauseCount() const { return pauseCount_; }
  bool IsPausedByComponent() const { return pausedByComponent_ != 0; }
  bool GetParametersChanged() const { return parametersChanged_ != 0; }
  uint32_t GetRenderVertexCount() const { return renderVertexCount_; }
  uint32_t GetRenderIndexCount() const { return renderIndexCount_; }
  bool IsRenderSplit() const { return !weldMap_.empty() && !skinnedLayout_; }
  const std::vector<uint16_t>& GetWeldMap() const { return weldMap_; }
  uint32_t GetReceivedVertexCount() const { return receivedVertexCount_; }
  const Vector3* GetRenderPositions() const { return renderPositions_->data(); }
  const Vector3* GetRenderNormals() const { return renderNormals_->data(); }
  const std::vector<Vector3>& GetSimulationPositions() const { return simPositions_; }
  const std::vector<uint16_t>& GetSimulationIndices() const { return simIndices_; }
  const std::vector<uint16_t>& GetParentIndices() const { return parentIndices_; }
  const std::vector<Vector2>& GetUv0() const { return uv0_; }
  // The engine writes here after each step of the cloth.
  ClothReceiveBuffers GetReceiveBuffers();
  // The engine stepped the cloth: the receive buffers take its vertices.
  static void ReceiveFromCloth(SimCloth& cloth, const ClothReceiveBuffers& buffers);

  ObjectRef mesh;
  float bendingStiffness = 0.0f;
  float stretchingStiffness = 1.0f;
  float damping = 0.0f;
  float thickness = kDefaultThickness;
  uint8_t useGravity = 1;
  uint8_t selfCollision = 0;
  Vector3Field externalAcceleration = Vector3::Zero();
  Vector3Field randomAcceleration = Vector3::Zero();

 protected:
  // Welds the mesh of `mesh` into the simulation mesh and sizes every
  // array (see the header comment); false (with the reason reported) when
  // the mesh gives no usable geometry.
  bool SetupMeshData(bool transformToWorld, bool skinnedLayout, uint32_t tearFactor);
  // The engine cloth's description from the fields and the arrays.
  void FillClothDescriptor(SimClothDesc& desc, bool tearable);
  // Flags of an existing engine cloth.
  void SetClothFlag(uint32_t flag, bool on);
  // Reports a clamped parameter (one report per call): the value was below
  // 0, above 1, or not above 0.
  static constexpr int kBelowZero = 0;
  static constexpr int kAboveOne = 1;
  static constexpr int kNotAboveZero = 2;
  void ReportClamped(const char* field, int32_t line, int kind);
  // The checks every bounded parameter setter shares: a value that is not
  // a number keeps `stored`; one below the lower bound (`lowerKind`: below
  // 0, or not above 0) or, with `atMostOne`, above 1 is reported and
  // clamped; with kNotAboveZero a value still not finite keeps `stored`.
  // A change marks the parameters changed. Returns the value now stored.
  float StoreParameter(float& stored, float value, const char* field, int lowerKind, bool atMostOne);
  MeshAsset* ResolveMesh();
  TransformComponent* GetTransform() const;

  SimCloth* sdkCloth_ = nullptr;
  SimScene* clothScene_ = nullptr;
  int32_t pauseCount_ = 0;
  uint8_t pausedByComponent_ = 0;
  uint8_t parametersChanged_ = 0;
  bool skinnedLayout_ = false;
  uint32_t simVertexCount_ = 0;
  uint32_t receivedVertexCount_ = 0;
  uint32_t renderVertexCount_ = 0;
  uint32_t processedIndexCount_ = 0;
  uint32_t receivedIndexCount_ = 0;
  uint32_t renderIndexCount_ = 0;
  uint32_t receivedParentCount_ = 0;
  std::vector<Vector3> simPositions_;
  std::vector<Vector3> splitPositions_;
  std::vector<Vector3>* renderPositions_ = &simPositions_;
  std::vector<Vector3> simNormals_;
  std::vector<Vector3> splitNormals_;
  std::vector<Vector3>* renderNormals_ = &simNormals_;
  std::vector<uint16_t> simIndices_;
  std::vector<uint16_t> splitIndices_;
  std::vector<uint16_t>* renderIndices_ = &simIndices_;
  std::vector<Vector4> tangents_;
  std::vector<Vector2> uv0_;
  std::vector<Vector2> uv1_;
  std::vector<ColorRGBA32> colors_;
  std::vector<uint16_t> parentIndices_;
  std::vector<uint16_t> weldMap_;
  // Per simulation vertex, its first render vertex (split meshes).
  std::vector<uint32_t> firstRenderVertex_;

 private:
  BehaviourCallbackNode fixedNode_;
};

template <class TransferFunction>
void ClothComponentBase::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(bendingStiffness, kClothBendingStiffnessField);
  transfer.Transfer(stretchingStiffness, kClothStretchingStiffnessField);
  transfer.Transfer(damping, kClothDampingField);
  transfer.Transfer(thickness, kClothThicknessField);
  transfer.Transfer(useGravity, kClothUseGravityField);
  transfer.Transfer(selfCollision, kClothSelfCollisionField);
  transfer.Align();
  transfer.Transfer(externalAcceleration, kClothExternalAccelerationField);
  transfer.Transfer(randomAcceleration, kClothRandomAccelerationField);
}

}  // namespace orrery
