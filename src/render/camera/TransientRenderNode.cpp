/*
 * Creates, draws and destroys pooled one-frame render nodes. Both constructors go through Init,
 * which links the node to its mesh through the installed services and fills the scene entry and
 * world bounds up front. Submitting hands the node to a camera's or the scene's array, and that
 * array's nodes are deleted through DestroyTransientNodes. Services should be installed before
 * nodes are made, because Init reads them once for the link, bounds and sub-mesh count.
 */
#include "render/camera/TransientRenderNode.h"

#include "core/memory/FixedBlockPool.h"
#include "render/CullingGeometry.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

constexpr AllocationLabel kLabelTransientNodes = 44;
constexpr uint32_t kNodesPerBlock = 64;

// Shared by all nodes and read at each call: a link obtained from addUser is later passed to
// whichever linkedMesh and removeUser are installed then.
TransientNodeMeshServices gMeshServices;

FixedBlockPool& NodePool() {
  // Built on the first allocation. The block size is given in bytes, so one block has room for 64
  // nodes.
  static FixedBlockPool pool("transient render nodes", sizeof(TransientRenderNode),
                             sizeof(TransientRenderNode) * kNodesPerBlock, kLabelTransientNodes);
  return pool;
}

ObjectBase* CheckedMesh(ObjectBase* object) {
  if (object == nullptr || gMeshServices.checkMesh == nullptr) return object;
  return gMeshServices.checkMesh(object);
}

// Checks the object itself because the first constructor calls this before Init has run its own
// check.
CenterExtentBox MeshBounds(ObjectBase* mesh) {
  mesh = CheckedMesh(mesh);
  if (mesh == nullptr || gMeshServices.getLocalBounds == nullptr) return CenterExtentBox();
  return gMeshServices.getLocalBounds(mesh);
}

}  // namespace

void SetTransientNodeMeshServices(const TransientNodeMeshServices& services) { gMeshServices = services; }
const TransientNodeMeshServices& GetTransientNodeMeshServices() { return gMeshServices; }

void* TransientRenderNode::operator new(size_t size) noexcept {
  return NodePool().Allocate(static_cast<uint32_t>(size));
}

void TransientRenderNode::operator delete(void* memory) { NodePool().Free(memory); }

TransientRenderNode::TransientRenderNode(const Matrix4x4& worldMatrixValue, ObjectBase* meshObject,
                                         ObjectBase* materialObject, int32_t layer, bool castShadowsFlag,
                                         bool receiveShadowsFlag, int32_t subMesh)
    : RenderNodeData(kRenderNodeTransient) {
  Init(worldMatrixValue, meshObject, MeshBounds(meshObject), materialObject, layer, castShadowsFlag,
       receiveShadowsFlag, subMesh);
}

TransientRenderNode::TransientRenderNode(const Matrix4x4& worldMatrixValue, ObjectBase* meshObject,
                                         const CenterExtentBox& bounds, ObjectBase* materialObject, int32_t layer,
                                         bool castShadowsFlag, bool receiveShadowsFlag, int32_t subMesh)
    : RenderNodeData(kRenderNodeTransient) {
  Init(worldMatrixValue, meshObject, bounds, materialObject, layer, castShadowsFlag, receiveShadowsFlag, subMesh);
}

InstanceId TransientRenderNode::GetMaterialRef(int32_t slot) const {
  return slot == 0 && material != nullptr ? material->GetInstanceId() : 0;
}

void TransientRenderNode::Init(const Matrix4x4& worldMatrixValue, ObjectBase* meshObject,
                               const CenterExtentBox& bounds, ObjectBase* materialObject, int32_t layer,
                               bool castShadowsFlag, bool receiveShadowsFlag, int32_t subMesh) {
  mesh = CheckedMesh(meshObject);
  material = materialObject;
  // Keeps the shift in GetLayerMask within 32 bits: layer 31 stays 31, while 32 or -1 becomes 0.
  nodeLayer = layer >= 0 && layer < 32 ? layer : 0;
  castShadows = castShadowsFlag ? 1 : 0;
  receiveShadows = receiveShadowsFlag ? 1 : 0;
  if (mesh != nullptr) {
    if (gMeshServices.addUser != nullptr) meshLink = gMeshServices.addUser(mesh);
    const int32_t count = gMeshServices.getSubMeshCount != nullptr ? gMeshServices.getSubMeshCount(mesh) : 1;
    // An index outside the mesh falls back to the first sub-mesh: with 3 sub-meshes, 2 stays 2,
    // but 3 and -1 become 0.
    submeshIndex = subMesh >= 0 && subMesh < count ? subMesh : 0;
  } else {
    submeshIndex = subMesh;
  }
  worldMatrix = worldMatrixValue;
  float scale = 1.0f;
  const int kind = ClassifyMatrixScale(worldMatrix, scale, kVectorTolerance);
  transformType = kind;
  // A uniform scale of 2 gives 0.5; a scale of 0 gives 1, which avoids the division by zero.
  inverseScale = scale != 0.0f ? 1.0f / scale : 1.0f;
  localBounds = bounds;
  TransformCenterExtentBox(localBounds, worldMatrix, worldBounds);
  owner = this;
  // The entry points back at this object, so a node must stay at its address while a scene entry
  // refers to it.
  sceneEntry.node = this;
  sceneEntry.layer = nodeLayer;
  sceneEntry.bakedIndex = -1;
  sceneEntry.lodGroup = 0;
  sceneEntry.lodMask = 0;
  sceneEntry.noWillRender = 1;
  drawFlag = 1;
  // The world matrix and world bounds were both computed above, so nothing is left to refresh.
  transformDirty = 0;
  boundsDirty = 0;
}

TransientRenderNode::~TransientRenderNode() {
  // Destroys the node's own copy of the block. Mesh and material are not owned and are left alone.
  SetPropertyBlock(nullptr);
  if (meshLink != nullptr && gMeshServices.removeUser != nullptr) gMeshServices.removeUser(meshLink);
  meshLink = nullptr;
  mesh = nullptr;
}

ObjectBase* TransientRenderNode::GetMesh() const {
  // The link's answer wins even when it is null, so a destroyed mesh is not drawn; the plain
  // pointer serves nodes that have no link.
  if (meshLink != nullptr && gMeshServices.linkedMesh != nullptr) return gMeshServices.linkedMesh(meshLink);
  return mesh;
}

void TransientRenderNode::SetPropertyBlock(const PropertyValueBlock* block) {
  const RendererShaderServices& services = GetRendererShaderServices();
  // The old copy is destroyed before the new one is made, so `block` must not be the copy this
  // node already holds.
  if (propertyOverrides != nullptr && services.destroyPropertyBlock != nullptr) {
    services.destroyPropertyBlock(propertyOverrides);
  }
  propertyOverrides = nullptr;
  if (block != nullptr && services.copyPropertyBlock != nullptr) propertyOverrides = services.copyPropertyBlock(*block);
}

void TransientRenderNode::Render(int32_t subsetIndex, const PassChannelSet* channels) {
  (void)subsetIndex;  // a node has one material
  ObjectBase* drawn = GetMesh();
  if (drawn == nullptr) return;
  if (propertyOverrides != nullptr) {
    // The overrides must reach the device before drawSubset issues the draw that uses them.
    if (RenderDevice* device = GetRenderDevice()) device->SetPropertyOverrides(propertyOverrides);
  }
  if (gMeshServices.drawSubset != nullptr) gMeshServices.drawSubset(channels, drawn, submeshIndex);
}

// Takes ownership of the node in every case: after false the caller must not touch the pointer. A
// null node is what a failed pool allocation yields.
bool AppendTransientNode(GrowableArray<TransientRenderNode*>& nodes, TransientRenderNode* node) {
  if (node == nullptr) return false;
  if (!nodes.PushBack(node)) {
    delete node;
    return false;
  }
  return true;
}

void SubmitRenderNode(TransientRenderNode* node, CameraComponent* camera) {
  AppendTransientNode(camera != nullptr ? camera->GetTransientNodes() : GetRendererScene().GetTransientNodes(), node);
}

// With 5 nodes and first = 2, nodes 2, 3 and 4 are deleted and the length becomes 2.
void DestroyTransientNodes(GrowableArray<TransientRenderNode*>& nodes, uint32_t first) {
  for (uint32_t i = first; i < nodes.Size(); ++i) {
    delete nodes[i];
    nodes[i] = nullptr;
  }
  // The test keeps a `first` beyond the end from growing the array.
  if (first < nodes.Size()) nodes.Resize(first);
}

}  // namespace orrery
