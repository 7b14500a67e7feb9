/*
 * Draws the trees of one terrain: near ones as meshes, far ones as billboard quads, plus shadow
 * casters outside the view. The constructor builds the billboard atlas, the billboard material and
 * a spatial tree of the instances. RenderInstances then sets the distances, walks the tree with
 * CollectForCamera, and submits whole-leaf billboards, the far list and the near meshes in that
 * order. The distances, nearInstances_, the property blocks and the scratch buffers are members
 * that each pass overwrites, so passes must not overlap. RenderShadowCasters also reads the
 * billboard distance that the last RenderInstances left behind.
 */
#include "terrain/TerrainInstanceRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/Quaternion.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "core/time/ColorSpaceSetting.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshTypes.h"
#include "render/CullingGeometry.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/TransientRenderNode.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/LightComponent.h"
#include "render/loop/RenderLoopServices.h"
#include "render/shadows/ShadowCasters.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/runtime/ShaderObject.h"
#include "terrain/TerrainDataAsset.h"
#include "terrain/TerrainNames.h"
#include "texture/RenderTargetTexture.h"

namespace orrery {

namespace {

// Meshes and the billboard material are held by id, with 0 for none. Callers test the result,
// since an id may no longer lead to an object.
template <class T>
T* ResolveId(InstanceId id) {
  return id != 0 ? ObjectCast<T>(ObjectRef(id).Resolve()) : nullptr;
}

// Null for a null component, one without an entity, or an entity without a transform. Callers then
// fall back to a +Z axis.
TransformComponent* TransformOf(const ComponentBase* component) {
  EntityObject* entity = component != nullptr ? component->GetEntity() : nullptr;
  return entity != nullptr
             ? static_cast<TransformComponent*>(entity->FindComponentOfClass(TransformComponent::kClassId))
             : nullptr;
}

double LevelTime() {
  FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr ? time->GetTimeSinceLevelLoad() : 0.0;
}

// Looks for a non-empty material list, not for usable materials: single entries may still be null,
// which DrawNearInstance checks per sub-mesh.
bool HasAnyMaterial(const TerrainInstanceSet& set) {
  for (const TerrainInstancePrototypeRuntime& record : set.prototypeRuntime)
    if (!record.meshMaterials.empty()) return true;
  return false;
}

// The material and the global property sheet take plain integer ids, while property blocks take
// PropertyNameId, hence the two helpers.
int32_t PropertyId(const char* name) { return MakePropertyNameId(name); }

PropertyNameId NameId(const char* name) { return PropertyNameId(name); }

// The caller owns the mesh through its id and releases it with DestroyMeshId. It is marked dynamic
// because its vertices or indices are rewritten as the camera moves. Null when the object cannot
// be made.
MeshAsset* MakeRuntimeMesh() {
  auto* mesh = ProduceObjectOfClass<MeshAsset>();
  if (mesh == nullptr) return nullptr;
  mesh->Reset();
  mesh->AfterLoad(kAfterLoadCreatedAtRuntime);
  mesh->SetObjectFlags(kBillboardObjectFlags);
  mesh->MarkDynamic();
  return mesh;
}

// The id is cleared even when it no longer resolves, so the slot reads as empty afterwards.
void DestroyMeshId(InstanceId& id) {
  if (MeshAsset* mesh = ResolveId<MeshAsset>(id)) DestroyObjectAndFree(mesh);
  id = 0;
}

// State 0 is what makes CollectForCamera build the mesh again the next time the leaf comes into
// billboard range. Resetting the sort region makes its quads due for sorting then too.
void FreeLeafMesh(TerrainInstanceTreeNode& node) {
  DestroyMeshId(node.billboardMesh);
  node.billboardState = 0;
  node.lastSortRegion = -1;
}

}  // namespace

namespace {

// Whether the mesh keeps the billboard channels interleaved exactly as
// BillboardVertex lays them out.
bool HoldsBillboardLayout(const MeshAsset& mesh) {
  const uint8_t* base = mesh.GetChannelPointer(kChannelPosition);
  return base != nullptr && mesh.GetChannelStride(kChannelPosition) == sizeof(BillboardVertex) &&
         mesh.GetChannelPointer(kChannelColor) == base + offsetof(BillboardVertex, color) &&
         mesh.GetChannelPointer(kChannelTexCoord0) == base + offsetof(BillboardVertex, uv0) &&
         mesh.GetChannelPointer(kChannelTexCoord1) == base + offsetof(BillboardVertex, uv1) &&
         mesh.GetChannelStride(kChannelColor) == sizeof(BillboardVertex) &&
         mesh.GetChannelStride(kChannelTexCoord0) == sizeof(BillboardVertex) &&
         mesh.GetChannelStride(kChannelTexCoord1) == sizeof(BillboardVertex);
}

// Whether the material's shader draws with programs on the current device.
// Only programs read the tree's bend and scales; a pass without them (the
// fixed-function alternative of a device without programs) takes the
// world matrix alone.
bool DrawsWithPrograms(MaterialAsset& material) {
  ShaderAsset* shader = material.GetShader();
  const ShaderObject* compiled = shader != nullptr ? shader->GetCompiled() : nullptr;
  const SubShader* active = compiled != nullptr ? compiled->GetActiveSubShader() : nullptr;
  if (active == nullptr) return true;
  for (int32_t p = 0; p < active->GetPassCount(); ++p) {
    const ShaderPass* pass = active->GetPass(p);
    if (pass == nullptr) continue;
    for (const ProgramVariantSet* stage : pass->stages) {
      if (stage != nullptr) return true;
    }
  }
  return false;
}

}  // namespace

// Resizes first, as the resize sets up the channels that the layout test and the channel pointers
// depend on. A count of 0 leaves the mesh empty.
void WriteBillboardVertices(MeshAsset& mesh, const BillboardVertex* vertices, size_t count) {
  mesh.ResizeVertexCount(static_cast<uint32_t>(count), kBillboardChannelMask);
  if (count == 0) return;
  if (HoldsBillboardLayout(mesh)) {
    std::memcpy(mesh.GetVertexBytesForWriting(), vertices, count * sizeof(BillboardVertex));
    return;
  }
  // Any other layout, channel by channel.
  uint8_t* bytes = mesh.GetVertexBytesForWriting();
  // Channel pointers refer to the readable vertex data, so each channel's offset from that start
  // is applied to the writable pointer.
  const uint8_t* start = mesh.GetVertexData().GetData();
  const auto channel = [&](int32_t c, size_t offset, size_t size) {
    uint8_t* out = bytes + (mesh.GetChannelPointer(c) - start);
    const uint32_t stride = mesh.GetChannelStride(c);
    for (size_t i = 0; i < count; ++i)
      std::memcpy(out + i * stride, reinterpret_cast<const uint8_t*>(&vertices[i]) + offset, size);
  };
  channel(kChannelPosition, offsetof(BillboardVertex, position), sizeof(float) * 3);
  channel(kChannelColor, offsetof(BillboardVertex, color), 4);
  channel(kChannelTexCoord0, offsetof(BillboardVertex, uv0), sizeof(float) * 2);
  channel(kChannelTexCoord1, offsetof(BillboardVertex, uv1), sizeof(float) * 2);
}

// Rewrites the mesh with one quad per drawable instance, in the order given, and sets its bounds
// to the union of their boxes. Records whose prototype index is negative or beyond the prototypes
// or atlas cells are left out, so the mesh may hold fewer than count quads. With indices, count
// must stay within 16384 quads, as four vertices each then end at index 65535.
void FillBillboardMesh(MeshAsset& mesh, const TerrainInstanceRecord* instances, size_t count,
                       const InstanceTreePlacement& placement, const std::vector<Rect>& cells, bool withIndices,
                       BillboardScratch& scratch) {
  static const std::vector<TerrainInstancePrototypeRuntime> kNone;
  const std::vector<TerrainInstancePrototypeRuntime>& records =
      placement.prototypes != nullptr ? *placement.prototypes : kNone;
  const bool swap = GetGraphicsCapabilities().bgraVertexColors != 0;
  // Straight into the mesh when it keeps the vertices' own layout (the
  // usual case), else through the scratch copy.
  mesh.ResizeVertexCount(static_cast<uint32_t>(count * 4), kBillboardChannelMask);
  // Taken after the resize, which settles both the layout and the storage. A null pointer selects
  // the scratch path for the whole call.
  uint8_t* direct = count > 0 && HoldsBillboardLayout(mesh) ? mesh.GetVertexBytesForWriting() : nullptr;
  if (direct == nullptr) scratch.vertices.resize(count * 4);
  MinMaxBox bounds;
  bool first = true;
  // Counts quads actually written, so skipped records leave no gap. With 5 records of which the
  // third is skipped, the fourth goes to slot 2 and the mesh ends with 16 vertices.
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    const TerrainInstanceRecord& instance = instances[i];
    const auto p = static_cast<size_t>(instance.prototypeIndex);
    if (instance.prototypeIndex < 0 || p >= records.size() || p >= cells.size()) continue;
    MinMaxBox box;
    BillboardVertex corners[4];
    FillInstanceBillboard(instance, records[p], cells[p], placement, swap, corners, box);
    if (direct != nullptr)
      std::memcpy(direct + written * sizeof(corners), corners, sizeof(corners));
    else
      std::memcpy(&scratch.vertices[written * 4], corners, sizeof(corners));
    if (first) {
      bounds = box;
      first = false;
    } else {
      bounds.Encapsulate(box);
    }
    ++written;
  }
  if (direct != nullptr) {
    // Cuts off the room reserved for skipped records, which would otherwise remain as unwritten
    // vertices.
    if (written < count) mesh.ResizeVertexCount(static_cast<uint32_t>(written * 4), kBillboardChannelMask);
  } else {
    WriteBillboardVertices(mesh, scratch.vertices.data(), written * 4);
  }
  if (withIndices) {
    scratch.indices.resize(written * 6);
    uint16_t* out = scratch.indices.data();
    for (size_t q = 0; q < written; ++q, out += 6) {
      // Two triangles per quad that share the edge between corners 1 and 2. Quad 1 starts at
      // vertex 4 and gets 4, 5, 6 and 6, 5, 7.
      const auto v = static_cast<uint16_t>(q * 4);
      out[0] = v, out[1] = static_cast<uint16_t>(v + 1), out[2] = static_cast<uint16_t>(v + 2);
      out[3] = static_cast<uint16_t>(v + 2), out[4] = static_cast<uint16_t>(v + 1), out[5] = static_cast<uint16_t>(v + 3);
    }
    mesh.SetIndices(scratch.indices.data(), static_cast<uint32_t>(scratch.indices.size()), 0, kMeshTriangles,
                    MeshAsset::kIndices16Bit | MeshAsset::kIndicesWholeMeshRange);
  }
  // When no quad was written, bounds was never assigned, so a default box is used instead.
  mesh.SetLocalBounds(first ? CenterExtentBox() : CenterExtentBoxFromMinMax(bounds));
  mesh.MarkChanged(true, withIndices);
}

// With no instance set or no prototype material it returns at once and drawing_ is not set, which
// turns the later render and tree calls into no-ops. Origin and size are stored before the tree is
// built because Placement() hands them to it. The atlas comes before the material because
// SetAtlasTexture binds the atlas texture to it. With no instances or prototypes yet no tree is
// built here.
TerrainInstanceRenderer::TerrainInstanceRenderer(TerrainInstanceSet* instanceSet, const Vector3& terrainOrigin,
                                                 int32_t lightmapIndex)
    : instanceSet_(instanceSet), lightmapIndex_(lightmapIndex) {
  if (instanceSet == nullptr || !HasAnyMaterial(*instanceSet)) return;
  drawing_ = true;
  if (TerrainDataAsset* owner = instanceSet->GetOwner()) terrainSize_ = owner->GetHeightfield().GetSize();
  terrainOrigin_ = terrainOrigin;
  CreateAtlas();
  ShaderNameRegistry* registry = GetShaderNameRegistry();
  ShaderAsset* shader = registry != nullptr ? registry->FindShader(kBillboardShaderName) : nullptr;
  if (shader == nullptr) {
    // Far trees are then not drawn at all: every tree within the mesh
    // distance is a mesh.
    ReportError("the tree billboard shader is missing; trees are drawn as meshes only", 0, __FILE__, __LINE__,
                kReportLog);
    shaderMissingLogged_ = true;
  } else if (MaterialAsset* material = MaterialAsset::CreateForShader(shader, kBillboardObjectFlags)) {
    billboardMaterial_ = material->GetInstanceId();
    SetAtlasTexture();
  }
  if (!instanceSet->instances.empty() && !instanceSet->prototypes.empty())
    tree_ = BuildInstanceTree(instanceSet->instances, Placement(), kInstanceLeafSize);
}

TerrainInstanceRenderer::~TerrainInstanceRenderer() { Destroy(); }

MaterialAsset* TerrainInstanceRenderer::GetBillboardMaterial() const {
  return ResolveId<MaterialAsset>(billboardMaterial_);
}

// The leaves' meshes go before the tree, because billboardNodes_ holds bare pointers to nodes that
// tree_ owns. Ids are zeroed and lists emptied, so the destructor finds nothing left to free after
// an explicit call.
void TerrainInstanceRenderer::Destroy() {
  for (TerrainInstanceTreeNode* node : billboardNodes_) FreeLeafMesh(*node);
  billboardNodes_.clear();
  for (InstanceId& id : farMeshes_) DestroyMeshId(id);
  farMeshes_.clear();
  if (MaterialAsset* material = GetBillboardMaterial()) DestroyObjectAndFree(material);
  billboardMaterial_ = 0;
  atlas_.reset();
  DestroyInstanceTree(tree_);
  tree_ = nullptr;
  nearInstances_.clear();
  drawing_ = false;
}

// Points at the set's own prototype list rather than copying it, so the result must not outlive
// the set. The list pointer is null without a set, and FillBillboardMesh then treats it as empty.
InstanceTreePlacement TerrainInstanceRenderer::Placement() const {
  InstanceTreePlacement placement;
  placement.prototypes = instanceSet_ != nullptr ? &instanceSet_->prototypeRuntime : nullptr;
  placement.origin = terrainOrigin_;
  placement.size = terrainSize_;
  return placement;
}

// Replaces any earlier atlas. The material still refers to the old texture until SetAtlasTexture
// runs, so the two are called together.
void TerrainInstanceRenderer::CreateAtlas() {
  atlas_ = std::make_unique<TerrainBillboardAtlas>();
  atlas_->Create(instanceSet_);
}

// Does nothing without a material or when the shader lacks the property. A missing atlas binds a
// null texture.
void TerrainInstanceRenderer::SetAtlasTexture() {
  MaterialAsset* material = GetBillboardMaterial();
  if (material == nullptr) return;
  const int32_t id = PropertyId(kBillboardAtlasProperty);
  if (!material->HasProperty(id)) return;
  RenderTargetTexture* texture = atlas_ != nullptr ? atlas_->GetTexture() : nullptr;
  material->SetTexture(id, texture);
}

// Builds a new tree from the set's current instances, leaving none when the set is empty;
// rendering then returns early. billboardNodes_ is emptied first because its pointers would dangle
// once the old tree is destroyed. Leaf sizes below 1 are raised to 1.
void TerrainInstanceRenderer::RebuildTree(int32_t leafSize) {
  if (!drawing_) return;
  // The leaves of the old tree go with it (their meshes too).
  billboardNodes_.clear();
  TerrainInstanceTreeNode* old = tree_;
  tree_ = nullptr;
  if (instanceSet_ != nullptr && !instanceSet_->instances.empty())
    tree_ = BuildInstanceTree(instanceSet_->instances, Placement(), std::max(leafSize, 1));
  DestroyInstanceTree(old);
}

// Tries to insert into the existing tree and rebuilds when there is none or the insertion is
// refused. The rebuild reads the instance set, not the argument, so the record must already be in
// the set for the fallback to include it.
void TerrainInstanceRenderer::AddInstanceToTree(const TerrainInstanceRecord& instance) {
  if (!drawing_) return;
  if (tree_ != nullptr && InsertInstance(*tree_, instance, Placement(), kInstanceLeafSize)) return;
  RebuildTree(kInstanceLeafSize);
}

// Fills the leaf's mesh, reusing the one it has if its id still resolves. It is filled without
// indices: CollectForCamera gets those from SortNodeBillboards, and the -1 region marks the sort
// as due. On false the leaf is not drawn in this render.
bool TerrainInstanceRenderer::BuildLeafMesh(TerrainInstanceTreeNode& leaf) {
  MeshAsset* mesh = ResolveId<MeshAsset>(leaf.billboardMesh);
  if (mesh == nullptr) {
    mesh = MakeRuntimeMesh();
    if (mesh == nullptr) return false;
    leaf.billboardMesh = mesh->GetInstanceId();
  }
  FillBillboardMesh(*mesh, leaf.instances.data(), leaf.instances.size(), Placement(), atlas_->GetCellRects(), false,
                    scratch_);
  leaf.lastSortRegion = -1;
  ++counts_.leafMeshesBuilt;
  return true;
}

// Sorts everything in range into three outputs: whole leaves in billboardNodes_, single trees in
// nearInstances_, and single cards in far. It only appends, so the caller empties the lists first,
// and it needs a non-null tree_ and the squared distances already set. Distances here are
// horizontal.
void TerrainInstanceRenderer::CollectForCamera(const Vector3& eye, const Plane* planes,
                                               std::vector<TerrainInstanceRecord>& far) {
  const InstanceTreePlacement placement = Placement();
  std::vector<TerrainInstanceTreeNode*> pending;
  pending.push_back(tree_);
  while (!pending.empty()) {
    TerrainInstanceTreeNode* node = pending.back();
    pending.pop_back();
    const float distanceSq = HorizontalDistanceSqToBox(node->bounds, eye);
    // The negated comparison also drops a node whose distance is not a number.
    if (!(distanceSq <= billboardDistanceSq_) || !CenterExtentBoxInFrustum(node->bounds, planes)) continue;
    if (!node->IsLeaf()) {
      // The far side first: the stack pops the near side's child last.
      const bool positive = IsOnPositiveSide(node->splitPlane, eye);
      pending.push_back(positive ? node->left : node->right);
      pending.push_back(positive ? node->right : node->left);
      continue;
    }
    // A leaf whose trees cannot be split apart may hold more quads than
    // one mesh's 16-bit indices reach: its trees are resolved one by one
    // (and their far list split).
    if (distanceSq > meshFadeEndSq_ && node->instances.size() <= kFarBillboardsPerMesh) {
      node->sortRegion = HorizontalRegionOfPoint(node->bounds, eye);
      // State 0 means no mesh, 1 means used in this render, and -1 means used in the last render
      // but not reached yet in this one. A leaf at -1 still has its mesh and just returns to 1,
      // which saves a rebuild.
      if (node->billboardState == 0 && !BuildLeafMesh(*node)) continue;
      node->billboardState = 1;
      billboardNodes_.push_back(node);
      // The quad order depends on the region around the leaf that the eye is in, so indices are
      // redone when that region changes and not on each camera move.
      if (node->sortRegion != node->lastSortRegion) {
        SortNodeBillboards(*node, node->sortRegion, scratch_.indices);
        ++counts_.leafSorts;
      }
      continue;
    }
    for (const TerrainInstanceRecord& instance : node->instances) {
      MinMaxBox box;
      if (!InstanceWorldBox(instance, placement, box)) continue;
      if (!CenterExtentBoxInFrustum(CenterExtentBoxFromMinMax(box), planes)) continue;
      const Vector3 p = InstanceWorldPosition(instance, placement);
      const float dx = p.x - eye.x, dz = p.z - eye.z;
      TerrainInstanceRecord copy = instance;
      // The distance is written to a copy, so the set's own record is not touched. It stays
      // squared, as do the limits it is compared with.
      copy.sortDistance = dx * dx + dz * dz;
      // With a mesh distance of 50, a fade of 10 and billboards to 200, a tree at 45 is a mesh,
      // one at 55 is both mesh and card (3025 lies between 2500 and 3600), and one at 70 is a card
      // alone.
      if (copy.sortDistance < meshFadeEndSq_) {
        nearInstances_.push_back(copy);
        // In the fade band the card is drawn too, so that the fading mesh
        // gives way to it rather than to nothing.
        if (crossFadeLength_ > kInstanceFadeEpsilon && copy.sortDistance > meshDistanceSq_) far.push_back(copy);
      } else if (copy.sortDistance < billboardDistanceSq_) {
        far.push_back(copy);
      }
    }
  }
}

// The quads are drawn with an identity matrix, so their corners are taken as world positions.
// billboardBlock_ must hold this render's values before the call. A missing mesh or material skips
// the draw.
void TerrainInstanceRenderer::SubmitBillboardMesh(InstanceId meshId, CameraComponent& camera, int32_t layer) {
  auto* mesh = ResolveId<MeshAsset>(meshId);
  MaterialAsset* material = GetBillboardMaterial();
  if (mesh == nullptr || material == nullptr) return;
  auto* node = new TransientRenderNode(Matrix4x4::Identity(), mesh, material, layer, true, true, 0);
  if (node == nullptr) return;
  node->SetPropertyBlock(&billboardBlock_);
  SubmitRenderNode(node, &camera);
}

// Keeps the first used meshes for refilling and destroys the rest. The minimum stops the list from
// growing when more are needed than exist; RenderInstances appends those itself.
void TerrainInstanceRenderer::FreeUnusedFarMeshes(size_t used) {
  for (size_t i = used; i < farMeshes_.size(); ++i) DestroyMeshId(farMeshes_[i]);
  farMeshes_.resize(std::min(used, farMeshes_.size()));
}

// Draws the instances for one camera and restarts the counts. Leaf and far meshes persist between
// calls, so a call reuses what the last one built and frees what it no longer needs.
void TerrainInstanceRenderer::RenderInstances(const InstanceRenderRequest& request) {
  counts_ = InstanceRenderCounts();
  if (!drawing_ || tree_ == nullptr || instanceSet_ == nullptr || request.camera == nullptr) return;
  CameraComponent& camera = *request.camera;
  // 1. The atlas follows the availability of render targets.
  const bool wantAtlas = RenderTargetsAvailable() && AreRenderTexturesEnabled();
  if (atlas_ == nullptr || wantAtlas != atlas_->IsUsable()) {
    CreateAtlas();
    SetAtlasTexture();
  }
  const bool billboards = atlas_->IsUsable() && GetBillboardMaterial() != nullptr;
  // 2. Distances.
  float meshDistance = request.meshDistance, billboardDistance = request.billboardDistance;
  float fadeLength = request.crossFadeLength;
  // Equal distances and no fade make the mesh, fade-end and billboard limits the same.
  // CollectForCamera can then put nothing in billboardNodes_ or far, so the atlas cells are never
  // asked for.
  if (!billboards) {
    billboardDistance = meshDistance;
    fadeLength = 0.0f;
  }
  const float l = std::min(meshDistance, billboardDistance);
  const float h = billboardDistance;
  // The fade band may not reach past the billboard distance. With meshes to 50 and billboards to
  // 55, a requested fade of 10 becomes 5.
  const float fade = std::clamp(fadeLength, 0.0f, std::max(h - l, 0.0f));
  crossFadeLength_ = fade;
  meshDistance_ = l;
  meshDistanceSq_ = l * l;
  billboardDistanceSq_ = h * h;
  meshFadeEndSq_ = (l + fade) * (l + fade);
  // 3. The camera.
  TransformComponent* cameraTransform = TransformOf(&camera);
  const Vector3 eye = camera.GetPosition();
  const Vector3 forward = cameraTransform != nullptr
                              ? RotateVectorByQuaternion(cameraTransform->GetWorldRotation(), Vector3(0, 0, 1))
                              : Vector3(0, 0, 1);
  Plane planes[6];
  ExtractFrustumPlanes(camera.GetWorldToClipMatrix(), planes);
  // 4. Last render's leaves, not used so far.
  std::vector<TerrainInstanceTreeNode*> previous;
  // The swap leaves billboardNodes_ empty for the traversal while previous keeps the old leaves,
  // so that step 6 can find those the traversal did not reach.
  previous.swap(billboardNodes_);
  for (TerrainInstanceTreeNode* node : previous)
    if (node->billboardState == 1) node->billboardState = -1;
  nearInstances_.clear();
  std::vector<TerrainInstanceRecord> far;
  // 5. Traversal.
  CollectForCamera(eye, planes, far);
  // 6. Leaves no longer in billboard range lose their meshes.
  for (TerrainInstanceTreeNode* node : previous) {
    // Leaves reached again were set back to 1 by the traversal; those still at -1 are out of view,
    // out of range or now resolved tree by tree.
    if (node->billboardState != -1) continue;
    FreeLeafMesh(*node);
    ++counts_.leafMeshesFreed;
  }
  // 7. The farthest surplus of meshes become billboards.
  const auto descending = [](const TerrainInstanceRecord& a, const TerrainInstanceRecord& b) {
    return a.sortDistance > b.sortDistance;
  };
  // Farthest first, so the surplus sits at the front. With 5 near trees and a limit of 3, the
  // first two are taken off and the nearest three stay meshes.
  std::sort(nearInstances_.begin(), nearInstances_.end(), descending);
  const size_t maxMeshes = static_cast<size_t>(std::max(request.maxMeshInstances, 0));
  if (nearInstances_.size() > maxMeshes) {
    const size_t surplus = nearInstances_.size() - maxMeshes;
    // Without billboards the surplus is not drawn.
    // (Those in the fade band are on the far list already.)
    if (billboards)
      for (size_t i = 0; i < surplus; ++i)
        if (!(crossFadeLength_ > kInstanceFadeEpsilon && nearInstances_[i].sortDistance > meshDistanceSq_))
          far.push_back(nearInstances_[i]);
    nearInstances_.erase(nearInstances_.begin(), nearInstances_.begin() + surplus);
  }
  // Sorted after the surplus has joined, so that moved trees and ordinary cards share one
  // far-to-near order.
  std::sort(far.begin(), far.end(), descending);
  // 8. The first four lights.
  if (MaterialPropertySheet* global = GetGlobalPropertySheet()) {
    const int32_t lights = std::min(request.lightCount, kTreeLightCount);
    // All the slots are written even with fewer lights: an empty one gets a zero colour, so a
    // light from an earlier render does not linger. Its direction is left as it was, as zero
    // colour makes it irrelevant.
    for (int32_t i = 0; i < kTreeLightCount; ++i) {
      float direction[4] = {0, 0, 0, 0}, color[4] = {0, 0, 0, 0};
      const LightComponent* light = i < lights && request.lights != nullptr ? request.lights[i] : nullptr;
      if (light != nullptr) {
        TransformComponent* t = TransformOf(light);
        const Vector3 axis = t != nullptr ? RotateVectorByQuaternion(t->GetWorldRotation(), Vector3(0, 0, 1))
                                          : Vector3(0, 0, 1);
        // The light's forward axis is negated so the vector points towards the light: one shining
        // straight down, (0, -1, 0), gives (0, 1, 0).
        direction[0] = -axis.x, direction[1] = -axis.y, direction[2] = -axis.z;
        const ColorRGBA& c = light->GetColor();
        const float intensity = light->GetIntensity();
        color[0] = c.r * intensity, color[1] = c.g * intensity, color[2] = c.b * intensity,
        color[3] = c.a * intensity;
        global->SetVector(PropertyId(kTreeLightDirectionProperties[i]), direction);
      }
      global->SetVector(PropertyId(kTreeLightColorProperties[i]), color);
    }
  }
  // 9. The level's ambient light, as the render paths apply it; the atlas.
  if (RenderDevice* device = GetRenderDevice()) {
    const ColorRGBA ambient = LevelAmbientColor(GetColorSpaceSetting() == 1);
    const float value[4] = {ambient.r, ambient.g, ambient.b, ambient.a};
    device->SetAmbientLight(value);
  }
  float viewFade = 0.0f, tilt = 1.0f;
  if (billboards) {
    // Must come before the view values and the camera matrix are read, as both describe the atlas
    // for this camera.
    atlas_->UpdateForCamera(camera);
    atlas_->GetViewValues(viewFade, tilt);
    // 10. The billboards' values.
    const Matrix4x4& m = atlas_->GetAtlasCameraToWorld();
    // The three axes come from the atlas camera, not the rendering camera, so the cards match the
    // view their images were made for. The spare fourth components carry tilt and viewFade.
    const float right[4] = {m.m[0], m.m[1], m.m[2], 0.0f};
    const float up[4] = {m.m[4], m.m[5], m.m[6], tilt};
    const float ahead[4] = {m.m[8], m.m[9], m.m[10], 0.0f};
    const float position[4] = {eye.x, eye.y, eye.z, viewFade};
    const float range[4] = {billboardDistanceSq_, 0.0f, 0.0f, 0.0f};
    billboardBlock_.Clear();
    billboardBlock_.AddVector(NameId(kBillboardRightProperty), right);
    billboardBlock_.AddVector(NameId(kBillboardUpProperty), up);
    billboardBlock_.AddVector(NameId(kBillboardForwardProperty), ahead);
    billboardBlock_.AddVector(NameId(kBillboardCameraProperty), position);
    billboardBlock_.AddVector(NameId(kBillboardRangeProperty), range);
    // 11. Whole leaves.
    for (TerrainInstanceTreeNode* node : billboardNodes_) {
      SubmitBillboardMesh(node->billboardMesh, camera, request.layer);
      ++counts_.leafBillboardNodes;
    }
    // 12. The far list, far to near, in meshes of at most
    // kFarBillboardsPerMesh quads (16-bit indices).
    const size_t meshes = (far.size() + kFarBillboardsPerMesh - 1) / kFarBillboardsPerMesh;
    FreeUnusedFarMeshes(meshes);
    for (size_t k = 0; k < meshes; ++k) {
      if (k >= farMeshes_.size()) {
        MeshAsset* mesh = MakeRuntimeMesh();
        // Without a new mesh the remaining, nearer batches are left out of this render.
        if (mesh == nullptr) break;
        farMeshes_.push_back(mesh->GetInstanceId());
      }
      auto* mesh = ResolveId<MeshAsset>(farMeshes_[k]);
      if (mesh == nullptr) continue;
      const size_t begin = k * kFarBillboardsPerMesh;
      const size_t count = std::min(kFarBillboardsPerMesh, far.size() - begin);
      FillBillboardMesh(*mesh, far.data() + begin, count, Placement(), atlas_->GetCellRects(), true, scratch_);
      SubmitBillboardMesh(farMeshes_[k], camera, request.layer);
      ++counts_.farBillboardNodes;
    }
    counts_.farBillboards = static_cast<int32_t>(far.size());
  } else {
    tilt = 1.0f;
    FreeUnusedFarMeshes(0);
  }
  // 13. Near meshes.
  for (const TerrainInstanceRecord& instance : nearInstances_)
    DrawNearInstance(instance, camera, request.layer, forward, billboards ? tilt : 1.0f, false);
  counts_.meshInstances = static_cast<int32_t>(nearInstances_.size());
}

// Submits one render node per sub-mesh with a material, for the near pass or the shadow pass. The
// instance must carry its squared horizontal distance in sortDistance, which the fade uses in the
// near pass. The shadow pass ignores the fade and zeroes the view values, so it needs neither
// meshDistance_ nor crossFadeLength_. A bad prototype index or a missing mesh draws nothing.
void TerrainInstanceRenderer::DrawNearInstance(const TerrainInstanceRecord& instance, CameraComponent& camera,
                                               int32_t layer, const Vector3& forward, float tilt, bool shadowPass) {
  const std::vector<TerrainInstancePrototypeRuntime>& records = instanceSet_->prototypeRuntime;
  if (instance.prototypeIndex < 0 || static_cast<size_t>(instance.prototypeIndex) >= records.size()) return;
  const TerrainInstancePrototypeRuntime& record = records[static_cast<size_t>(instance.prototypeIndex)];
  auto* mesh = ResolveId<MeshAsset>(record.mesh);
  if (mesh == nullptr) return;
  const InstanceTreePlacement placement = Placement();
  // 1. Fade.
  const float f = shadowPass ? 1.0f : InstanceMeshFade(instance.sortDistance, meshDistance_, crossFadeLength_);
  // False only inside the fade band. With a mesh distance of 50 and a fade of 10, a tree at 55 has
  // t = 0.5 and f = 0.5, while any tree up to 50 has f = 1.
  const bool opaque = f >= 1.0f;
  const float g = shadowPass ? 1.0f : InstanceFadeValue(f);
  // 2. Bend, from the instance's world box.
  MinMaxBox box;
  if (!InstanceWorldBox(instance, placement, box)) return;
  // Multiplying the sway by f lets the bend die out as the mesh fades towards its card.
  const InstanceBend bend = ComputeInstanceBend(CenterExtentBoxFromMinMax(box), record.swayFactor * f, LevelTime());
  // 3. Placed at the world position, no rotation, unit scale.
  const Vector3 position = InstanceWorldPosition(instance, placement);
  Matrix4x4 world;
  world.SetTranslate(position);
  // 4. The instance colour.
  const ColorRGBA tint = InstanceColor(instance);
  const float k = kInstanceHalf;
  const float scale[4] = {instance.scaleXZ, instance.scaleY, instance.scaleXZ, 1.0f};
  const float view[4] = {shadowPass ? 0.0f : forward.x, shadowPass ? 0.0f : forward.y, shadowPass ? 0.0f : forward.z,
                         shadowPass ? 0.0f : record.billboardRadius * instance.scaleXZ * k * tilt};
  const float wind[4] = {bend.wind.x, bend.wind.y, bend.wind.z, bend.wind.w};
  CenterExtentBox bounds(record.boundsCenter, Vector3(record.boundsExtent.x * instance.scaleXZ,
                                                      record.boundsExtent.y * instance.scaleY,
                                                      record.boundsExtent.z * instance.scaleXZ));
  // Moves the centre up by the added half height, so that the box grows from its base. With centre
  // and extent both 4 in y and a scale of 1.5, the extent becomes 6 and the centre 6, and the
  // bottom stays at 0.
  bounds.center.y += record.boundsExtent.y * (instance.scaleY - 1.0f);
  // Without programs the draw gets the bend and the scales in its world
  // matrix instead (turned by the bend about the tree's foot, after the
  // scales), and the prototype's own bounds, which that matrix scales.
  Matrix4x4 bentWorld;
  {
    Matrix4x4 scaling;
    scaling.SetScale(Vector3(instance.scaleXZ, instance.scaleY, instance.scaleXZ));
    Matrix4x4 bent;
    MultiplyMatrix4x4(bend.rotation, scaling, bent);
    MultiplyMatrix4x4(world, bent, bentWorld);
  }
  const CenterExtentBox ownBounds(record.boundsCenter, record.boundsExtent);
  static const PropertyNameId bendId = NameId(kTreeBendProperty);
  static const PropertyNameId colorId = NameId(kTreeColorProperty);
  static const PropertyNameId floatId = NameId(kTreeMaterialFloatProperty);
  static const PropertyNameId scaleId = NameId(kTreeScaleProperty);
  static const PropertyNameId viewId = NameId(kTreeViewProperty);
  static const PropertyNameId fadeId = NameId(kTreeFadeProperty);
  static const PropertyNameId windId = NameId(kWindPropertyName);
  // 5. One draw a sub-mesh that has a material.
  const size_t draws = std::min<size_t>(record.meshMaterials.size(), mesh->GetSubMeshCount());
  for (size_t i = 0; i < draws; ++i) {
    MaterialAsset* material = record.GetMeshMaterial(i);
    if (material == nullptr) continue;
    propertyBlock_.Clear();
    propertyBlock_.AddMatrix(bendId, bend.rotation.m);
    if (!shadowPass) {
      // Colours and factors may be shorter than the material list; a missing colour counts as
      // white and a missing factor as 1.
      const ColorRGBA& c = i < record.materialColors.size() ? record.materialColors[i] : ColorRGBA(1, 1, 1, 1);
      const float color[4] = {c.r * tint.r, c.g * tint.g, c.b * tint.b, c.a * tint.a};
      propertyBlock_.AddVector(colorId, color);
    }
    const float factor = i < record.materialFactors.size() ? record.materialFactors[i] : 1.0f;
    // A zero factor would divide by zero, so k is used as it is.
    propertyBlock_.AddFloat(floatId, shadowPass ? kTreeShadowMaterialFloat : (factor != 0.0f ? k / factor : k));
    propertyBlock_.AddVector(scaleId, scale);
    propertyBlock_.AddVector(viewId, view);
    propertyBlock_.AddFloat(fadeId, g);
    propertyBlock_.AddVector(windId, wind);
    // Decided per material, since the sub-meshes of one tree may use different shaders. The matrix
    // and the bounds must be chosen together, or the scale would be applied twice or not at all.
    const bool programs = DrawsWithPrograms(*material);
    auto* node = new TransientRenderNode(programs ? world : bentWorld, mesh, programs ? bounds : ownBounds, material,
                                         layer, opaque, opaque, static_cast<int32_t>(i));
    if (node == nullptr) return;
    node->SetPropertyBlock(&propertyBlock_);
    node->SetLightmapIndex(lightmapIndex_ != -1 ? kTreeLightmapIndex : -1);
    SubmitRenderNode(node, &camera);
    if (shadowPass)
      ++counts_.shadowCasters;
    else
      ++counts_.meshNodes;
  }
}

// Submits trees that lie outside the camera's view but may cast shadows into it. It reuses
// nearInstances_ and meshDistanceSq_ with its own contents, which the next RenderInstances sets
// again. billboardDistanceSq_ is not set here and keeps the value from the last RenderInstances.
void TerrainInstanceRenderer::RenderShadowCasters(const LightComponent& light, CameraComponent& camera,
                                                  float shadowDistance, int32_t maxCount, int32_t layer) {
  counts_.shadowCasters = 0;
  if (!drawing_ || tree_ == nullptr || instanceSet_ == nullptr) return;
  // 1.
  meshDistanceSq_ = shadowDistance * shadowDistance;
  const Vector3 eye = camera.GetPosition();
  // 2. The light's caster volume and the camera's view.
  const Matrix4x4& worldToClip = camera.GetWorldToClipMatrix();
  Matrix4x4 clipToWorld;
  // A view matrix that cannot be inverted gives no caster volume, so nothing is submitted.
  if (!InvertMatrix4x4Full(worldToClip, clipToWorld)) return;
  Plane shadowPlanes[6];
  float base = 0.0f;
  camera.CalculateCullingPlanes(worldToClip, shadowDistance, shadowPlanes, base, true);
  const float far = camera.GetFarClip();
  // The shadow range as a fraction of the far clip: 50 of 200 gives 0.25. A far clip of 0 or less
  // gives 1 instead of a division by zero.
  const float farScale = far > 0.0f ? shadowDistance / far : 1.0f;
  CasterCullVolume volume;
  BuildLightCasterVolume(shadowPlanes, clipToWorld, eye, 1.0f, farScale, light, volume);
  Plane view[6];
  ExtractFrustumPlanes(worldToClip, view);
  // 3.
  nearInstances_.clear();
  const InstanceTreePlacement placement = Placement();
  std::vector<TerrainInstanceTreeNode*> pending;
  pending.push_back(tree_);
  while (!pending.empty()) {
    TerrainInstanceTreeNode* node = pending.back();
    pending.pop_back();
    // Two limits apply to a node: its horizontal distance against the shadow distance here, and
    // its full 3D distance against the billboard distance below.
    if (HorizontalDistanceSqToBox(node->bounds, eye) > meshDistanceSq_) continue;
    const Vector3 low = node->bounds.GetMin(), high = node->bounds.center + node->bounds.extent;
    // Clamping the eye to the box gives the box's closest point, which is the eye itself when it
    // is inside, so the distance is then 0.
    const Vector3 nearest(std::clamp(eye.x, low.x, high.x), std::clamp(eye.y, low.y, high.y),
                          std::clamp(eye.z, low.z, high.z));
    if (SqrMagnitude(nearest - eye) > billboardDistanceSq_) continue;
    if (!node->IsLeaf()) {
      const bool positive = IsOnPositiveSide(node->splitPlane, eye);
      pending.push_back(positive ? node->left : node->right);
      pending.push_back(positive ? node->right : node->left);
      continue;
    }
    for (const TerrainInstanceRecord& instance : node->instances) {
      MinMaxBox box;
      if (!InstanceWorldBox(instance, placement, box)) continue;
      const Vector3 p = InstanceWorldPosition(instance, placement);
      const float dx = p.x - eye.x, dz = p.z - eye.z;
      TerrainInstanceRecord copy = instance;
      copy.sortDistance = dx * dx + dz * dz;
      if (!(copy.sortDistance < billboardDistanceSq_)) continue;
      const CenterExtentBox worldBox = CenterExtentBoxFromMinMax(box);
      if (!CenterExtentBoxIntersectsPlanes(worldBox, volume.planes, volume.count)) continue;
      // Trees in view are gathered by RenderInstances; taking them here as well would submit them
      // a second time.
      if (CenterExtentBoxInFrustum(worldBox, view)) continue;
      nearInstances_.push_back(copy);
    }
  }
  // 4. The farthest surplus goes.
  const size_t kept = static_cast<size_t>(std::max(maxCount, 0));
  // Sorting is needed only to find the farthest trees, so a list within the limit keeps its
  // traversal order. With 10 casters and a limit of 4, the first 6 are erased. A negative maxCount
  // counts as 0 and leaves none.
  if (nearInstances_.size() > kept) {
    std::sort(nearInstances_.begin(), nearInstances_.end(),
              [](const TerrainInstanceRecord& a, const TerrainInstanceRecord& b) {
                return a.sortDistance > b.sortDistance;
              });
    nearInstances_.erase(nearInstances_.begin(), nearInstances_.begin() + (nearInstances_.size() - kept));
  }
  // 5.
  for (const TerrainInstanceRecord& instance : nearInstances_)
    DrawNearInstance(instance, camera, layer, Vector3(0, 0, 0), 0.0f, true);
}

}  // namespace orrery
