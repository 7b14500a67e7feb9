// A render node that draws one sub-mesh of a mesh with one material for
// exactly one frame, without any renderer component: submitted to one camera
// (drawn only by it) or to the renderer scene (drawn by every camera of the
// frame). Culling treats it like any other node through its own scene
// entry. Nodes come from a pool and go back to it when deleted.
//
// The mesh belongs to the mesh subsystem above the render pipeline: the
// node reaches it only through TransientNodeMeshServices, and the mesh
// clears the node's mesh pointer (OnMeshDestroyed) when it is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Matrix4x4.h"
#include "core/memory/GrowableArray.h"
#include "render/RenderNodeData.h"
#include "render/RendererScene.h"

namespace orrery {

class CameraComponent;
class ObjectBase;
class PropertyValueBlock;
class TransientRenderNode;

// What a node asks of its mesh. Empty entries: any object is taken as the
// mesh, zero bounds, one sub-mesh, no user list, nothing drawn. The user
// link the mesh hands out answers the mesh until the mesh is destroyed,
// null after.
struct TransientNodeMeshServices {
  // The object when it is a mesh, else null.
  ObjectBase* (*checkMesh)(ObjectBase* object) = nullptr;
  CenterExtentBox (*getLocalBounds)(ObjectBase* mesh) = nullptr;
  int32_t (*getSubMeshCount)(ObjectBase* mesh) = nullptr;
  void* (*addUser)(ObjectBase* mesh) = nullptr;
  void (*removeUser)(void* link) = nullptr;
  ObjectBase* (*linkedMesh)(void* link) = nullptr;
  void (*drawSubset)(const PassChannelSet* channels, ObjectBase* mesh, int32_t subMesh) = nullptr;
};
void SetTransientNodeMeshServices(const TransientNodeMeshServices& services);
const TransientNodeMeshServices& GetTransientNodeMeshServices();

class TransientRenderNode final : public RenderNodeData {
 public:
  // Local bounds from the mesh (a zero box without one).
  TransientRenderNode(const Matrix4x4& worldMatrix, ObjectBase* mesh, ObjectBase* material, int32_t layer,
                      bool castShadows, bool receiveShadows, int32_t subMesh);
  TransientRenderNode(const Matrix4x4& worldMatrix, ObjectBase* mesh, const CenterExtentBox& localBounds,
                      ObjectBase* material, int32_t layer, bool castShadows, bool receiveShadows, int32_t subMesh);
  // Frees the property block and leaves the mesh's user list.
  ~TransientRenderNode() override;

  // From the node pool; null (reported by the pool) when it cannot grow,
  // and the new-expression then gives null without constructing.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory);

  void Render(int32_t subsetIndex, const PassChannelSet* channels) override;
  int32_t GetLayer() const override { return nodeLayer; }
  int32_t GetMaterialCount() const override { return 1; }
  // The one slot names the node's own material (the queues and the shadow
  // casters resolve slots by id; without it they saw the default material).
  InstanceId GetMaterialRef(int32_t slot) const override;
  uint32_t GetLayerMask() const { return 1u << nodeLayer; }
  ObjectBase* GetMaterial(int32_t index) const {
    (void)index;
    return material;
  }
  void OnMeshDestroyed() { mesh = nullptr; }
  // The mesh, null once it was destroyed.
  ObjectBase* GetMesh() const;

  // Takes a copy of a per-object property block (through the shader
  // services); null clears it.
  void SetPropertyBlock(const PropertyValueBlock* block);

  TransientRenderNode* owner = this;
  SceneEntry sceneEntry;
  uint8_t drawFlag = 0;
  ObjectBase* material = nullptr;
  ObjectBase* mesh = nullptr;
  void* meshLink = nullptr;
  int32_t nodeLayer = 0;
  int32_t submeshIndex = 0;

 private:
  void Init(const Matrix4x4& worldMatrix, ObjectBase* meshObject, const CenterExtentBox& bounds,
            ObjectBase* materialObject, int32_t layer, bool castShadowsFlag, bool receiveShadowsFlag,
            int32_t subMesh);
};

// Appends the node to the camera's transient nodes, or to the scene's when
// camera is null; the array's capacity doubles (at least 1) when full.
void SubmitRenderNode(TransientRenderNode* node, CameraComponent* camera);
// Appends to an array with the same growth rule (false when storage could
// not be had; the node is then destroyed).
bool AppendTransientNode(GrowableArray<TransientRenderNode*>& nodes, TransientRenderNode* node);
// Destroys the nodes from `first` to the end; the length becomes first.
void DestroyTransientNodes(GrowableArray<TransientRenderNode*>& nodes, uint32_t first);

}  // namespace orrery
