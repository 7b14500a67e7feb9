/*
 * Turns a mesh into the arrays of a simulated cloth, passes parameter changes on to the engine's
 * cloth, and carries simulated results back into arrays a renderer can draw. SetupMeshData welds
 * the mesh and sizes the buffers, FillClothDescriptor describes them to the engine,
 * ReceiveFromCloth writes results through the pointers of GetReceiveBuffers, and
 * UpdateRenderBuffers spreads them over the vertices that GetClothRenderArrays hands out.
 * SetupMeshData has to run first, because it points the render arrays at their storage. Comparing
 * the received vertex count with the simulation's count tells how many vertices tearing has added
 * since the last update.
 */
#include "physics/ClothComponentBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "mesh/SkinnedRendererComponent.h"
#include "physics/ClothAcceleration.h"
#include "physics/ClothMeshWeld.h"
#include "physics/MeshCollisionData.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimCloth.h"

namespace orrery {

namespace {

ClothRenderSource* FindEntityCloth(EntityObject& entity) {
  // The cast goes to the component class first, so that the conversion to the ClothRenderSource
  // base on return can adjust the pointer; null stays null through both.
  auto* cloth = static_cast<ClothComponentBase*>(entity.FindComponentOfClass(ClothComponentBase::kClassId));
  return cloth;
}

// A vertex channel of the mesh as floats, or null when the mesh lacks it
// or keeps it in another form.
const uint8_t* FloatChannel(const MeshAsset& mesh, int32_t channel, uint32_t dimension, uint32_t& stride) {
  if (!mesh.HasChannel(channel)) return nullptr;
  const VertexChannelFormat format = mesh.GetVertexData().ChannelFormat(channel);
  // The dimension is a minimum: a channel of four floats also serves a caller that reads two. The
  // stride is written only on success, so callers must test the pointer before using it.
  if (format.format != kFormatFloat32 || format.dimension < dimension) return nullptr;
  stride = mesh.GetChannelStride(channel);
  return mesh.GetChannelPointer(channel);
}

template <class T>
T ReadAt(const uint8_t* base, uint32_t stride, uint32_t index) {
  T value;
  // Copied bytewise because a vertex inside an interleaved stream need not be aligned for T; the
  // widening to size_t keeps index times stride from wrapping at 32 bits.
  std::memcpy(&value, base + size_t{index} * stride, sizeof(T));
  return value;
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(ClothComponentBase)

void ClothComponentBase::RegisterClass() { RegisterAbstractClass<ClothComponentBase>(); }

void ClothComponentBase::InitClass() {
  SetClothRenderSourceLookup(&FindEntityCloth);
  // The cloth step skins the renderers bound to a skinned cloth before the
  // cloth scenes step, and uploads their streams after.
  ClothSkinnedMeshHooks hooks;
  hooks.runSkinnedMeshPass = &RunSkinnedMeshPass;
  hooks.uploadSkinnedVertexData = &CopySkinnedVerticesToDeviceBuffers;
  SetClothSkinnedMeshHooks(hooks);
}

ClothComponentBase::ClothComponentBase(AllocationLabel label, ObjectCreationMode mode)
    : BehaviourBase(label, mode), fixedNode_(this) {
  enabled_ = 1;
}

ClothComponentBase::~ClothComponentBase() {
  // The concrete classes release their cloth first (their own release
  // undoes what they bound); this catches what is left.
  ClothComponentBase::ReleaseCloth();
  // The node is a member, so it must leave its list before its memory goes, or the list would keep
  // a dangling link.
  fixedNode_.Unlink();
}

// Writes the fields directly and not through the setters, so an existing engine cloth does not see
// these values from here; AfterLoad is what passes the fields on to one.
void ClothComponentBase::Reset() {
  BehaviourBase::Reset();
  bendingStiffness = 0.0f;
  stretchingStiffness = 1.0f;
  damping = 0.0f;
  thickness = kDefaultThickness;
  useGravity = 1;
  selfCollision = 0;
  externalAcceleration = Vector3::Zero();
  randomAcceleration = Vector3::Zero();
}

// ---------------------------------------------------------------------------
// Parameters

void ClothComponentBase::ReportClamped(const char* field, int32_t line, int kind) {
  // The kind is the index into this table, so the order of the texts must follow the values of the
  // kinds passed by StoreParameter.
  static constexpr const char* kTexts[] = {
      "Cloth \"%s\": %s must not be below 0; 0 is used",
      "Cloth \"%s\": %s must not be above 1; 1 is used",
      "Cloth \"%s\": %s must be above 0; 0 is stored",
  };
  ReportErrorString(FormatString(kTexts[kind], GetName(), field), 0, __FILE__, line, kReportError);
}

// Brings a value into range, stores it and returns what was stored, so that a setter passes the
// corrected number on to the engine. A damping of 1.5, for example, is reported, stored as 1 and
// returned as 1.
float ClothComponentBase::StoreParameter(float& stored, float value, const char* field, int lowerKind,
                                         bool atMostOne) {
  // A value that is not a number is no value: the stored one stays.
  if (std::isnan(value)) value = stored;
  // kNotAboveZero also reports an exact 0, while kBelowZero accepts it silently; both end with 0
  // stored.
  if (lowerKind == kNotAboveZero ? value <= 0.0f : value < 0.0f) {
    ReportClamped(field, __LINE__, lowerKind);
    value = 0.0f;
  } else if (atMostOne && value > 1.0f) {
    ReportClamped(field, __LINE__, kAboveOne);
    value = 1.0f;
  }
  // Infinity gets this far only for a parameter without an upper bound, such as the thickness;
  // with one it has already become 1. The previous value is kept then.
  if (lowerKind == kNotAboveZero && !std::isfinite(value)) value = stored;
  // Storing an equal value does not count as a change, so repeating a setting does not make
  // TickFixed wake a resting cloth.
  if (value != stored) parametersChanged_ = 1;
  stored = value;
  return value;
}

// Changes one bit and leaves the cloth's other flags as they are. Without a cloth nothing is lost:
// the setters keep the fields, and FillClothDescriptor derives the same bits from them.
void ClothComponentBase::SetClothFlag(uint32_t flag, bool on) {
  if (sdkCloth_ == nullptr) return;
  const uint32_t flags = sdkCloth_->GetFlags();
  sdkCloth_->SetFlags(on ? flags | flag : flags & ~flag);
}

void ClothComponentBase::SetBendingStiffness(float value) {
  value = StoreParameter(bendingStiffness, value, kClothBendingStiffnessField, kBelowZero, true);
  if (sdkCloth_ == nullptr) return;
  // Zero is expressed by clearing the flag, not by a stiffness of 0. Above zero the number goes in
  // before the flag, so bending is never switched on with an outdated stiffness.
  if (value > 0.0f) sdkCloth_->SetBendingStiffness(value);
  SetClothFlag(kSimClothBending, value > 0.0f);
}

void ClothComponentBase::SetStretchingStiffness(float value) {
  // The field and the engine can differ here: -2 is stored as 0 while the engine gets 0.001, the
  // same floor that FillClothDescriptor applies to a new cloth.
  value = StoreParameter(stretchingStiffness, value, kClothStretchingStiffnessField, kNotAboveZero, true);
  // The engine's links never go fully slack: 0 reaches it as its smallest
  // stiffness (without a second report).
  if (sdkCloth_ != nullptr) sdkCloth_->SetStretchingStiffness(std::max(value, 0.001f));
}

void ClothComponentBase::SetDamping(float value) {
  value = StoreParameter(damping, value, kClothDampingField, kBelowZero, true);
  if (sdkCloth_ == nullptr) return;
  if (value > 0.0f) sdkCloth_->SetDamping(value);
  SetClothFlag(kSimClothDamping, value > 0.0f);
}

void ClothComponentBase::SetThickness(float value) {
  // There is no upper bound. A stored 0 matters again when a cloth is created, where
  // FillClothDescriptor replaces it by kDefaultThickness.
  value = StoreParameter(thickness, value, kClothThicknessField, kNotAboveZero, false);
  // A thickness of 0 keeps the engine's previous one (it needs one above 0).
  if (sdkCloth_ != nullptr && value > 0.0f) sdkCloth_->SetThickness(value);
}

void ClothComponentBase::SetUseGravity(bool on) {
  // Compared as truth values, so a stored byte other than 0 or 1 still counts as on and causes no
  // false change.
  if (on != (useGravity != 0)) parametersChanged_ = 1;
  useGravity = on ? 1 : 0;
  SetClothFlag(kSimClothGravity, on);
}

void ClothComponentBase::SetSelfCollision(bool on) {
  if (on != (selfCollision != 0)) parametersChanged_ = 1;
  selfCollision = on ? 1 : 0;
  SetClothFlag(kSimClothSelfCollision, on);
}

// ---------------------------------------------------------------------------
// Life cycle

void ClothComponentBase::AfterLoad(int32_t mode) {
  // Loading wrote the fields without the setters, so an existing cloth still has the old numbers.
  // Sending each field through its own setter also brings loaded values into range.
  if (sdkCloth_ != nullptr) {
    const float storedThickness = thickness, storedBending = bendingStiffness, storedStretching = stretchingStiffness,
                storedDamping = damping;
    SetThickness(storedThickness);
    SetBendingStiffness(storedBending);
    SetStretchingStiffness(storedStretching);
    SetDamping(storedDamping);
    SetClothFlag(kSimClothGravity, useGravity != 0);
    SetClothFlag(kSimClothSelfCollision, selfCollision != 0);
  }
  BehaviourBase::AfterLoad(mode);
  EntityObject* entity = GetEntity();
  if (entity == nullptr || !entity->IsActiveInHierarchy()) {
    ReleaseCloth();
  } else if (sdkCloth_ != nullptr) {
    // Needed although the setters ran above: each got the value its field already held, so unless
    // one was clamped none of them noted a change, and a sleeping cloth would not wake for the
    // loaded parameters.
    parametersChanged_ = 1;
  } else {
    CreateCloth();
  }
  // The count starts afresh from the enabled state, replacing whatever reasons were counted before
  // the load. The separate Pause below is needed because a cloth just created for a disabled
  // component has not been paused by SetEnabled.
  pauseCount_ = IsEnabled() ? 0 : 1;
  if (!IsEnabled() && sdkCloth_ != nullptr) Pause();
}

void ClothComponentBase::SetEnabled(bool enabled) {
  // This early return keeps the count balanced: disabling twice must not add two reasons, since
  // enabling takes back just one.
  if (enabled == IsEnabled()) return;
  BehaviourBase::SetEnabled(enabled);
  // Being disabled is one pause reason among those of AddPauseReason. With another reason held,
  // disabling takes the count from 1 to 2 and enabling back to 1, so the cloth stays paused.
  pauseCount_ += enabled ? -1 : 1;
  if (sdkCloth_ == nullptr) return;
  if (pauseCount_ != 0) {
    Pause();
  } else {
    Resume();
  }
}

void ClothComponentBase::AttachToManager() {
  if (BehaviourCallbackRegistry* registry = GetFixedUpdateRegistry())
    registry->Add(fixedNode_, kBuiltInBehaviourOrderKey);
}

void ClothComponentBase::DetachFromManager() { BehaviourCallbackRegistry::Remove(fixedNode_); }

// Leaves the fixed update before the cloth goes; CreateCloth has to build a new one afterwards,
// which AfterLoad does for an active entity.
void ClothComponentBase::Deactivate(int32_t mode) {
  RemoveIfAdded(mode);
  ReleaseCloth();
}

// Can be called repeatedly, since the pointer is null after the first call. The arrays keep their
// storage, but with the render counts at 0 GetClothRenderArrays reports nothing to draw.
void ClothComponentBase::ReleaseCloth() {
  if (sdkCloth_ != nullptr) {
    // The listener goes first, so that no step callback can reach this component for a cloth it is
    // giving up.
    sdkCloth_->SetStepListener(nullptr, nullptr);
    SimCloth::Release(sdkCloth_);
  }
  sdkCloth_ = nullptr;
  clothScene_ = nullptr;
  simVertexCount_ = 0;
  receivedVertexCount_ = 0;
  renderVertexCount_ = 0;
  processedIndexCount_ = 0;
  receivedIndexCount_ = 0;
  renderIndexCount_ = 0;
}

// ---------------------------------------------------------------------------
// Pausing

void ClothComponentBase::Pause() {
  // A cloth that came to rest by itself is not marked as paused by the component, so a later
  // Resume leaves it asleep instead of waking it for nothing.
  if (sdkCloth_ == nullptr || sdkCloth_->IsSleeping()) return;
  pausedByComponent_ = 1;
  sdkCloth_->PutToSleep();
}

void ClothComponentBase::Resume() {
  if (pausedByComponent_ == 0) return;
  // Cleared even when the cloth has gone meanwhile, so the mark does not carry over to the next
  // one.
  pausedByComponent_ = 0;
  if (sdkCloth_ != nullptr) sdkCloth_->WakeUp();
}

// Reasons are counted, so every call with true needs one with false. Two reasons give a count of
// 2, and the cloth resumes only when the second has been taken back.
void ClothComponentBase::AddPauseReason(bool add) {
  pauseCount_ += add ? 1 : -1;
  if (sdkCloth_ == nullptr) return;
  if (pauseCount_ != 0) {
    Pause();
  } else {
    Resume();
  }
}

// ---------------------------------------------------------------------------
// Fixed step

void ClothComponentBase::TickFixed() {
  if (sdkCloth_ != nullptr) {
    // Set anew on each tick because the random part is a fresh draw; this also advances the
    // generator shared by the cloths.
    sdkCloth_->SetExternalAcceleration(ClothStepAcceleration(externalAcceleration, randomAcceleration));
    if (parametersChanged_ != 0 && pausedByComponent_ == 0) sdkCloth_->WakeUp();
  }
  // Cleared even while the component holds the cloth paused: the change is already in the engine,
  // and Resume wakes the cloth anyway.
  parametersChanged_ = 0;
}

// ---------------------------------------------------------------------------
// Mesh set-up

TransformComponent* ClothComponentBase::GetTransform() const {
  EntityObject* entity = GetEntity();
  return entity != nullptr ? static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId))
                           : nullptr;
}

MeshAsset* ClothComponentBase::ResolveMesh() { return mesh.ResolveAs<MeshAsset>(ReferenceSite{this, "mesh"}); }

// Builds the simulation and render arrays from the mesh. It returns false without touching the
// existing arrays and counts when there is no mesh, no usable geometry or no valid weld. A
// tearFactor of 1 leaves no room for torn vertices, 2 leaves room for as many again as the weld
// has, up to the engine's limit.
bool ClothComponentBase::SetupMeshData(bool transformToWorld, bool skinnedLayout, uint32_t tearFactor) {
  MeshAsset* asset = ResolveMesh();
  if (asset == nullptr) return false;
  // 1. The physics geometry (cleaned of triangles that cannot be simulated)
  // welded into the simulation mesh.
  MeshCollisionGeometry geometry;
  if (!ExtractMeshCollisionGeometry(*asset, nullptr, false, geometry)) return false;
  ClothWeld weld;
  std::string error;
  if (!WeldClothMesh(geometry.points, geometry.indices, weld, error)) {
    ReportErrorString(FormatString("Cloth \"%s\": mesh \"%s\" cannot be a cloth: %s", GetName(), asset->GetName(),
                                   error.c_str()),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return false;
  }
  // A factor of 0 would empty the buffers and make the tearFactor - 1 below wrap around.
  tearFactor = std::max<uint32_t>(tearFactor, 1);
  skinnedLayout_ = skinnedLayout;
  const uint32_t meshVertices = asset->GetVertexCount();
  const uint32_t n = static_cast<uint32_t>(weld.points.size());
  const uint32_t m = static_cast<uint32_t>(weld.indices.size());
  // Maps each mesh vertex to its simulation vertex; firstMeshVertex goes the other way, to the
  // first mesh vertex welded into it.
  weldMap_ = std::move(weld.weldMap);

  // 2-3. The render split: a welded vertex whose texture coordinates or
  // colour differ from its first vertex's splits the render mesh.
  uint32_t uvStride0 = 0, uvStride1 = 0, normalStride = 0, tangentStride = 0;
  const uint8_t* uvBase0 = FloatChannel(*asset, kChannelTexCoord0, 2, uvStride0);
  const uint8_t* uvBase1 = FloatChannel(*asset, kChannelTexCoord1, 2, uvStride1);
  const uint8_t* normalBase = FloatChannel(*asset, kChannelNormal, 3, normalStride);
  const uint8_t* tangentBase = FloatChannel(*asset, kChannelTangent, 4, tangentStride);
  std::vector<ColorRGBA32> meshColors;
  if (asset->HasChannel(kChannelColor)) {
    meshColors.resize(meshVertices);
    asset->GetColors32(meshColors.data());
  }
  bool split = false;
  if (!skinnedLayout) {
    for (uint32_t i = 0; i < meshVertices && !split; ++i) {
      // If mesh vertices 3 and 7 are both welded into simulation vertex 3, vertex 7 is compared
      // with vertex 3. Different texture coordinates mean a seam, which one shared render vertex
      // could not show. Normals are not compared, so a hard edge alone causes no split.
      const uint32_t first = weld.firstMeshVertex[weldMap_[i]];
      if (first == i) continue;
      // Eight bytes are the two floats of a coordinate. The comparison is bitwise, so 0 and -0
      // count as different.
      if (uvBase0 != nullptr && std::memcmp(uvBase0 + size_t{i} * uvStride0, uvBase0 + size_t{first} * uvStride0, 8) != 0)
        split = true;
      if (uvBase1 != nullptr && std::memcmp(uvBase1 + size_t{i} * uvStride1, uvBase1 + size_t{first} * uvStride1, 8) != 0)
        split = true;
      if (!meshColors.empty() && meshColors[i].GetWord() != meshColors[first].GetWord()) split = true;
    }
    // Without a split every mesh vertex is its simulation vertex's first:
    // the render arrays are the simulation arrays.
    if (!split) {
      // The empty map is the mark for an unsplit mesh that UpdateRenderBuffers tests. A skinned
      // layout keeps its map, which is why that test also looks at skinnedLayout_.
      weldMap_.clear();
    }
  }

  // 4. The receive buffers, with room for the vertices tearing makes.
  const uint32_t capacity = std::max(std::min<uint32_t>(n * tearFactor, kSimClothMaxVertices), receivedVertexCount_);
  // With 1000 welded vertices and a tearFactor of 3 the capacity is 3000, unless the engine's
  // limit is lower. Entries past the welded vertices stay zero until tearing fills them.
  simPositions_.assign(capacity, Vector3::Zero());
  simNormals_.assign(capacity, Vector3::Zero());
  simIndices_.assign(static_cast<size_t>(m) * tearFactor, 0);
  std::copy(weld.indices.begin(), weld.indices.end(), simIndices_.begin());
  if (tearFactor >= 2) {
    parentIndices_.assign(capacity, 0);
  } else {
    // An empty array makes GetReceiveBuffers pass null for the parents, and ReceiveFromCloth then
    // skips them.
    parentIndices_.clear();
  }
  std::copy(weld.points.begin(), weld.points.end(), simPositions_.begin());

  // 5. The render arrays.
  firstRenderVertex_.clear();
  if (!split) {
    // The pointers name the vectors, not their data, so what the simulation writes is drawn
    // without a copy, and they survive a later reassignment of the contents.
    renderPositions_ = &simPositions_;
    renderNormals_ = &simNormals_;
    renderIndices_ = &simIndices_;
    renderVertexCount_ = skinnedLayout ? n : n;
    renderIndexCount_ = m;
    splitPositions_.clear();
    splitNormals_.clear();
    splitIndices_.clear();
  } else {
    // The render mesh keeps the mesh's own vertices; its triangles are the
    // simulated ones, in the same order, over those vertices.
    splitIndices_.assign(static_cast<size_t>(m) * tearFactor, 0);
    // Corner k here and corner k of simIndices_ are the same corner of the same triangle, once as
    // mesh vertex and once as simulation vertex. UpdateRenderBuffers relies on this pairing.
    for (uint32_t k = 0; k < m; ++k) splitIndices_[k] = static_cast<uint16_t>(geometry.indices[k]);
    // The mesh's own vertices plus one for each vertex tearing may add: 100 welded vertices, 120
    // mesh vertices and a tearFactor of 2 give 220.
    const size_t renderCapacity = static_cast<size_t>(tearFactor - 1) * n + meshVertices;
    splitPositions_.assign(renderCapacity, Vector3::Zero());
    splitNormals_.assign(renderCapacity, Vector3::Zero());
    renderPositions_ = &splitPositions_;
    renderNormals_ = &splitNormals_;
    renderIndices_ = &splitIndices_;
    renderVertexCount_ = meshVertices;
    renderIndexCount_ = m;
    firstRenderVertex_ = weld.firstMeshVertex;
  }
  processedIndexCount_ = m;

  // 6. Normals.
  if (normalBase != nullptr) {
    // Several mesh vertices can write to the same simulation vertex; the last one's normal stays,
    // without averaging.
    if (!weldMap_.empty()) {
      for (uint32_t i = 0; i < meshVertices; ++i)
        simNormals_[weldMap_[i]] = ReadAt<Vector3>(normalBase, normalStride, i);
    } else {
      for (uint32_t i = 0; i < n && i < meshVertices; ++i) simNormals_[i] = ReadAt<Vector3>(normalBase, normalStride, i);
    }
  } else {
    ReportErrorString(FormatString("Cloth \"%s\": mesh \"%s\" has no normals; the cloth starts without", GetName(),
                                   asset->GetName()),
                      0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
  }

  // 7. The other channels, one entry per render vertex.
  const size_t renderLength = renderPositions_->size();
  const uint32_t copied = std::min<uint32_t>(renderVertexCount_, meshVertices);
  auto fill = [&](auto& array, const uint8_t* base, uint32_t stride) {
    using Element = typename std::remove_reference_t<decltype(array)>::value_type;
    // An empty array stands for a missing channel: GetClothRenderArrays then reports a count of 0,
    // and UpdateRenderBuffers does not copy it to torn vertices.
    if (skinnedLayout || base == nullptr) {
      array.clear();
      return;
    }
    // Sized for the full render capacity and not just the copied vertices, so that
    // UpdateRenderBuffers can write a torn vertex's attributes without growing the array.
    array.assign(renderLength, Element{});
    for (uint32_t i = 0; i < copied; ++i) array[i] = ReadAt<Element>(base, stride, i);
  };
  fill(tangents_, tangentBase, tangentStride);
  fill(uv0_, uvBase0, uvStride0);
  fill(uv1_, uvBase1, uvStride1);
  if (skinnedLayout || meshColors.empty()) {
    colors_.clear();
  } else {
    colors_.assign(renderLength, ColorRGBA32::White());
    std::copy(meshColors.begin(), meshColors.begin() + copied, colors_.begin());
  }

  // 8. Into world space.
  if (transformToWorld) {
    if (TransformComponent* transform = GetTransform()) {
      const Matrix4x4 toWorld = transform->GetLocalToWorldMatrix();
      const Quaternion rotation = transform->GetWorldRotation();
      // Positions take the whole matrix, normals just the rotation, so scale does not change their
      // length. Without a transform the cloth stays in mesh space.
      for (uint32_t i = 0; i < n; ++i) {
        simPositions_[i] = toWorld.MultiplyPoint3(simPositions_[i]);
        simNormals_[i] = RotateVectorByQuaternion(rotation, simNormals_[i]);
      }
      for (Vector4& tangent : tangents_) {
        const Vector3 turned = RotateVectorByQuaternion(rotation, Vector3(tangent.x, tangent.y, tangent.z));
        const Vector3 unit = NormalizeVector3Safe(turned, Vector3(1.0f, 0.0f, 0.0f));
        // The fourth component is no part of the direction and is carried over unturned.
        tangent = Vector4(unit.x, unit.y, unit.z, tangent.w);
      }
    }
  }

  // 9.
  simVertexCount_ = n;
  // Equal to the simulation count, so an update before the first results finds no torn vertices.
  receivedVertexCount_ = n;
  receivedIndexCount_ = m;
  receivedParentCount_ = 0;
  // Each vertex starts as its own parent, which is also what ends the walk up the parents in
  // UpdateRenderBuffers.
  for (uint32_t i = 0; i < std::min<uint32_t>(n, static_cast<uint32_t>(parentIndices_.size())); ++i)
    parentIndices_[i] = static_cast<uint16_t>(i);
  // Split meshes start with their render positions from the simulation.
  if (split) {
    // Runs after the move to world space, so the render copies start where the simulation does.
    for (uint32_t i = 0; i < meshVertices; ++i) {
      splitPositions_[i] = simPositions_[weldMap_[i]];
      splitNormals_[i] = simNormals_[weldMap_[i]];
    }
  }
  return true;
}

// The pointers lead straight into this component's vectors and counters; they hold until
// SetupMeshData assigns the arrays again. The parents have no capacity of their own, because their
// array is as long as the positions.
ClothReceiveBuffers ClothComponentBase::GetReceiveBuffers() {
  ClothReceiveBuffers buffers;
  buffers.positions = simPositions_.data();
  buffers.normals = simNormals_.empty() ? nullptr : simNormals_.data();
  buffers.vertexCapacity = static_cast<uint32_t>(simPositions_.size());
  buffers.receivedVertexCount = &receivedVertexCount_;
  buffers.indices = simIndices_.data();
  buffers.indexCapacity = static_cast<uint32_t>(simIndices_.size());
  buffers.receivedIndexCount = &receivedIndexCount_;
  buffers.parents = parentIndices_.empty() ? nullptr : parentIndices_.data();
  buffers.receivedParentCount = &receivedParentCount_;
  return buffers;
}

void ClothComponentBase::ReceiveFromCloth(SimCloth& cloth, const ClothReceiveBuffers& buffers) {
  // Each count is cut to the buffer's capacity before copying, and the count stored is the cut
  // one, so readers never go past what was written.
  const uint32_t count = std::min(cloth.GetVertexCount(), buffers.vertexCapacity);
  cloth.ReadPositions(std::span<Vector3>(buffers.positions, count));
  if (buffers.normals != nullptr) cloth.ReadNormals(std::span<Vector3>(buffers.normals, count));
  *buffers.receivedVertexCount = count;
  const std::vector<uint16_t>& indices = cloth.GetIndices();
  const uint32_t indexCount = std::min(static_cast<uint32_t>(indices.size()), buffers.indexCapacity);
  std::copy(indices.begin(), indices.begin() + indexCount, buffers.indices);
  *buffers.receivedIndexCount = indexCount;
  if (buffers.parents != nullptr) {
    const std::vector<uint16_t>& parents = cloth.GetParentIndices();
    const uint32_t parentCount = std::min(static_cast<uint32_t>(parents.size()), buffers.vertexCapacity);
    std::copy(parents.begin(), parents.begin() + parentCount, buffers.parents);
    *buffers.receivedParentCount = parentCount;
  }
}

// The mesh spans refer to this component's arrays without copying them, so SetupMeshData must have
// filled them and they must stay in place while the descriptor is read.
void ClothComponentBase::FillClothDescriptor(SimClothDesc& desc, bool tearable) {
  desc.mesh.points = std::span<const Vector3>(simPositions_.data(), simVertexCount_);
  desc.mesh.indices = std::span<const uint16_t>(simIndices_.data(), processedIndexCount_);
  desc.mesh.vertexCount = simVertexCount_;
  desc.mesh.triangleCount = processedIndexCount_ / 3;
  // What this exceeds vertexCount by is the room for torn vertices.
  desc.vertexCapacity = static_cast<uint32_t>(simPositions_.size());
  EntityObject* entity = GetEntity();
  // The mask keeps the group within 0 to 31.
  desc.collisionGroup = entity != nullptr ? static_cast<uint16_t>(entity->GetLayer() & 31) : 0;
  desc.bendingStiffness = bendingStiffness;
  desc.stretchingStiffness = std::max(stretchingStiffness, 0.001f);
  desc.damping = damping;
  desc.thickness = thickness > 0.0f ? thickness : kDefaultThickness;
  desc.userData = this;
  // Starts from the caller's flags, so bits other than the four decided here pass through
  // unchanged.
  uint32_t flags = desc.flags;
  flags = bendingStiffness > 0.0f ? flags | kSimClothBending : flags & ~kSimClothBending;
  flags = damping > 0.0f ? flags | kSimClothDamping : flags & ~kSimClothDamping;
  flags = useGravity != 0 ? flags | kSimClothGravity : flags & ~kSimClothGravity;
  flags = selfCollision != 0 ? flags | kSimClothSelfCollision : flags & ~kSimClothSelfCollision;
  desc.flags = flags;
  (void)tearable;
}

// ---------------------------------------------------------------------------
// Render arrays

void ClothComponentBase::UpdateRenderBuffers() {
  // 1. Vertices made by tearing.
  if (receivedVertexCount_ > simVertexCount_) {
    // With 100 simulation vertices known, 103 received and 120 entries in the weld map, the three
    // new vertices 100 to 102 become render vertices 120 to 122. Without a split they keep their
    // numbers.
    const uint32_t k = receivedVertexCount_ - simVertexCount_;
    const bool split = !weldMap_.empty() && !skinnedLayout_;
    const uint32_t start = split ? static_cast<uint32_t>(weldMap_.size()) : simVertexCount_;
    const size_t renderLength = renderPositions_->size();
    for (uint32_t j = 0; j < k; ++j) {
      const uint32_t simVertex = simVertexCount_ + j;
      const uint32_t target = start + j;
      if (target >= renderLength) break;
      uint32_t parent = simVertex < parentIndices_.size() ? parentIndices_[simVertex] : simVertex;
      // The render vertex whose attributes the new one copies.
      uint32_t source = parent;
      if (split) {
        // The map's length equals target at this point, so the entry lands at the new render
        // vertex's own index. The range check above must come before it to keep the two in step.
        weldMap_.push_back(static_cast<uint16_t>(simVertex));
        if (simVertex < firstRenderVertex_.size()) {
          source = firstRenderVertex_[simVertex];
        } else {
          // A parent may itself be a torn vertex with no render vertex yet. If 100 comes from 102
          // and 102 from 7, the walk ends at 7. A vertex that is its own parent stops the loop,
          // and a chain that finds no known vertex falls back to render vertex 0.
          while (parent < parentIndices_.size() && parent >= firstRenderVertex_.size() && parentIndices_[parent] != parent)
            parent = parentIndices_[parent];
          source = parent < firstRenderVertex_.size() ? firstRenderVertex_[parent] : 0;
        }
        firstRenderVertex_.resize(std::max<size_t>(firstRenderVertex_.size(), simVertex + 1), 0);
        // Recorded for the triangle pass below and for later vertices torn from this one.
        firstRenderVertex_[simVertex] = target;
      }
      if (source >= renderLength) continue;
      if (!uv0_.empty()) uv0_[target] = uv0_[source];
      if (!uv1_.empty()) uv1_[target] = uv1_[source];
      if (!colors_.empty()) colors_[target] = colors_[source];
      if (!tangents_.empty()) tangents_[target] = tangents_[source];
    }
    renderVertexCount_ = std::min<uint32_t>(renderVertexCount_ + k, static_cast<uint32_t>(renderLength));
    // Catching up here keeps the next update from adding the same vertices again.
    simVertexCount_ = receivedVertexCount_;
  }
  if (weldMap_.empty() || skinnedLayout_) {
    // 2. Without a split the render arrays are the received ones.
    if (receivedIndexCount_ > processedIndexCount_) {
      processedIndexCount_ = receivedIndexCount_;
      renderIndexCount_ = receivedIndexCount_;
    }
    return;
  }
  // 3. A split mesh: each render vertex shows its simulation vertex. A
  // triangle whose corner tearing moved to a new simulation vertex takes
  // the render vertex made for it.
  const uint32_t simCount = simVertexCount_;
  const uint32_t triangleIndices = std::min<uint32_t>(receivedIndexCount_, static_cast<uint32_t>(splitIndices_.size()));
  for (uint32_t k = 0; k < triangleIndices; ++k) {
    const uint16_t simVertex = simIndices_[k];
    const uint16_t renderVertex = splitIndices_[k];
    // A corner whose render vertex still maps to its simulation vertex keeps it, which preserves
    // the seam's own texture coordinates. If the corner at render vertex 7 moved from simulation
    // vertex 3 to 100, the map still says 3, so the corner takes the render vertex made for 100.
    if (renderVertex < weldMap_.size() && weldMap_[renderVertex] == simVertex) continue;
    if (simVertex < firstRenderVertex_.size()) splitIndices_[k] = static_cast<uint16_t>(firstRenderVertex_[simVertex]);
  }
  renderIndexCount_ = triangleIndices;
  processedIndexCount_ = receivedIndexCount_;
  const uint32_t renderCount = std::min<uint32_t>(static_cast<uint32_t>(weldMap_.size()),
                                                  static_cast<uint32_t>(splitPositions_.size()));
  for (uint32_t i = 0; i < renderCount; ++i) {
    const uint16_t simVertex = weldMap_[i];
    // An entry without a current simulation vertex keeps its last position and normal.
    if (simVertex >= simCount) continue;
    splitPositions_[i] = simPositions_[simVertex];
    splitNormals_[i] = simNormals_[simVertex];
  }
}

void ClothComponentBase::TakeOverClothData() {
  // Has to come before the reset, because it reads the received count. The 0 then marks the data
  // as used, so another update adds no vertices until new results arrive.
  UpdateRenderBuffers();
  receivedVertexCount_ = 0;
}

// Lends pointers into this component's vectors, which hold until the arrays are assigned again.
ClothRenderArrays ClothComponentBase::GetClothRenderArrays() {
  ClothRenderArrays arrays;
  arrays.positions = renderPositions_->data();
  arrays.normals = renderNormals_->data();
  arrays.positionCount = static_cast<uint32_t>(std::min(renderPositions_->size(), renderNormals_->size()));
  arrays.colors = &colors_;
  arrays.uv0 = uv0_.data();
  arrays.uv0Count = static_cast<uint32_t>(uv0_.size());
  arrays.uv1 = uv1_.data();
  arrays.uv1Count = static_cast<uint32_t>(uv1_.size());
  arrays.tangents = tangents_.data();
  arrays.tangentCount = static_cast<uint32_t>(tangents_.size());
  arrays.indices = renderIndices_->data();
  // positionCount includes the spare room for tearing, vertexCount just the vertices in use: 220
  // and 120 in a split mesh of 120 vertices with room for 100 more.
  arrays.vertexCount = std::min(renderVertexCount_, arrays.positionCount);
  arrays.indexCount = std::min(renderIndexCount_, static_cast<uint32_t>(renderIndices_->size()));
  return arrays;
}

}  // namespace orrery
