/*
 * Creates, drives and destroys the terrain render objects that script handles own, and calls into
 * script before a camera culls. A release destroys its object at once or puts it in a
 * mutex-guarded queue; creation calls, level-of-detail updates and later immediate releases empty
 * that queue when the thread and pass allow it. Most script numbers pass through the Defined
 * functions on their way to a renderer, while the level-of-detail update hands its own on raw. The
 * light list has no lock, so calls that fill or read it must not overlap.
 */
#include "bindings/TerrainRenderersHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/objects/ObjectLookups.h"
#include "core/objects/ObjectRef.h"
#include "core/threads/ThreadIds.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/lighting/LightComponent.h"
#include "render/screen/CameraCullResults.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptManager.h"
#include "script/ScriptMethodCall.h"
#include "script/ScriptObjectBinding.h"
#include "shader/assets/MaterialAsset.h"
#include "terrain/TerrainDataAsset.h"
#include "terrain/TerrainNames.h"

namespace orrery {

namespace {

// Tells DestroyNow which type to cast the untyped pointer back to; a new kind needs its own case
// there, or its objects would leave the queue undeleted.
enum class QueuedKind { kLodTree, kDetail, kInstances };

// Owns its object by convention only: there is no destructor, so an entry dropped without
// DestroyNow leaks.
struct QueuedRelease {
  QueuedKind kind;
  void* object;
};

// Guards gQueued, and is held only to push, swap or count, not while objects are destroyed.
std::mutex gQueuedMutex;
std::vector<QueuedRelease> gQueued;
std::vector<const LightComponent*> gLastLights;
int32_t gCullingHookDepth = 0;

// The cast has to match the type that was released, because deleting through a void pointer would
// run no destructor.
void DestroyNow(const QueuedRelease& release) {
  switch (release.kind) {
    case QueuedKind::kLodTree: delete static_cast<TerrainLodTree*>(release.object); break;
    case QueuedKind::kDetail: delete static_cast<TerrainDetailRenderer*>(release.object); break;
    case QueuedKind::kInstances: delete static_cast<ScriptInstanceRenderer*>(release.object); break;
  }
}

// Outside a camera pass on the main thread nothing else names the object.
bool CanDestroyNow() { return IsMainThread() && GetRenderNestingDepth() == 0; }

// Takes ownership, so the caller must not use or release the pointer again; null is ignored.
void Release(QueuedKind kind, void* object) {
  if (object == nullptr) return;
  const QueuedRelease release{kind, object};
  if (CanDestroyNow()) {
    // Entries already waiting are destroyed before this newer one.
    ReleaseQueuedTerrainRenderObjects();
    DestroyNow(release);
    return;
  }
  // Links are main-thread state: the finaliser's thread leaves them, and
  // the tree stays alive (and linked) until the main thread destroys it.
  if (kind == QueuedKind::kLodTree && IsMainThread()) static_cast<TerrainLodTree*>(object)->Unlink();
  std::lock_guard<std::mutex> lock(gQueuedMutex);
  gQueued.push_back(release);
}

}  // namespace

ScriptInstanceRenderer::ScriptInstanceRenderer(TerrainDataAsset& terrain, const Vector3& origin,
                                               int32_t lightmapIndex)
    : terrainData(terrain.GetInstanceId()), renderer(&terrain.GetInstanceSet(), origin, lightmapIndex) {}

// Looks the terrain up by id on each call, so use the result at once and do not keep it: the
// renderer holds a bare pointer to the terrain's instance set.
TerrainInstanceRenderer* ScriptInstanceRenderer::Usable() {
  return ObjectCast<TerrainDataAsset>(FindLoadedObject(terrainData)) != nullptr ? &renderer : nullptr;
}

// NaN is tested first because std::clamp would hand it back unchanged. Finite values pass as they
// are, negative ones included.
float DefinedNumber(float value) {
  if (std::isnan(value)) return 0.0f;
  return std::clamp(value, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
}

// The negated test also catches NaN, for which every comparison is false. So -5 and NaN give 0,
// 250 stays 250, and infinity gives 1.0e7.
float DefinedDistance(float value) {
  if (!(value > 0.0f)) return 0.0f;
  return std::min(value, kMaxScriptTerrainDistance);
}

// Not a clamp to the nearest layer: 31 stays, but 32 becomes 0 just as -1 does.
int32_t DefinedLayer(int32_t layer) { return layer >= 0 && layer < 32 ? layer : 0; }

// Works per component, and infinity becomes 0 here, unlike in DefinedNumber: (infinity, 5, NaN)
// gives (0, 5, 0).
Vector3 DefinedPosition(const Vector3& position) {
  const auto defined = [](float v) { return std::isfinite(v) ? v : 0.0f; };
  return Vector3(defined(position.x), defined(position.y), defined(position.z));
}

// --- Level-of-detail tree ---

TerrainLodTree* NewTerrainLodTreeForScript(TerrainDataAsset& terrain, const Vector3& position, int32_t lightmapIndex) {
  ReleaseQueuedTerrainRenderObjects();
  // The tree gets the terrain's id, not a pointer. The lightmap index goes on unchanged, so its
  // range must be checked before this call.
  return new TerrainLodTree(terrain.GetInstanceId(), DefinedPosition(position), lightmapIndex);
}

void ReleaseTerrainLodTree(TerrainLodTree* tree) { Release(QueuedKind::kLodTree, tree); }

void UpdateTerrainLodForScript(TerrainLodTree& tree, CameraComponent& camera, int32_t finestLevel, float pixelError,
                               float baseMapDistance) {
  ReleaseQueuedTerrainRenderObjects();
  // The tree itself gives NaN and out-of-range values their meaning (a
  // pixel error that is no positive number: the finest level everywhere;
  // a base-map distance that is none: the base map everywhere).
  tree.UpdateLod(camera, finestLevel, pixelError, baseMapDistance);
}

void RenderTerrainLodForScript(TerrainLodTree& tree, CameraComponent* camera, int32_t layer, bool castShadows,
                               MaterialAsset* templateMaterial) {
  tree.Render(camera, DefinedLayer(layer), castShadows, templateMaterial);
}

void SetTerrainLodNeighboursForScript(TerrainLodTree& tree, TerrainLodTree* left, TerrainLodTree* top,
                                      TerrainLodTree* right, TerrainLodTree* bottom) {
  tree.SetNeighbours(left, top, right, bottom);
}

bool TerrainLodLinksTo(const TerrainLodTree& tree, const TerrainLodTree* other) {
  for (int32_t side = 0; side < 4; ++side) {
    const TerrainLodTree* link = tree.GetNeighbour(side);
    if (link != nullptr && (other == nullptr || link == other)) return true;
  }
  return false;
}

// Counts sides, not distinct trees: one neighbour linked on two sides counts twice.
int32_t CountTerrainLodLinks(const TerrainLodTree& tree) {
  int32_t count = 0;
  for (int32_t side = 0; side < 4; ++side) count += tree.GetNeighbour(side) != nullptr ? 1 : 0;
  return count;
}

// --- Detail renderer ---

TerrainDetailRenderer* NewTerrainDetailRendererForScript(TerrainDataAsset& terrain, const Vector3& position,
                                                         int32_t lightmapIndex) {
  ReleaseQueuedTerrainRenderObjects();
  return new TerrainDetailRenderer(terrain.GetInstanceId(), DefinedPosition(position), lightmapIndex);
}

void ReleaseTerrainDetailRenderer(TerrainDetailRenderer* renderer) { Release(QueuedKind::kDetail, renderer); }

void RenderTerrainDetailForScript(TerrainDetailRenderer& renderer, CameraComponent& camera, float detailDistance,
                                  int32_t layer, float density) {
  // The density is only made finite; negative or very large values still reach the renderer.
  renderer.Render(camera, DefinedDistance(detailDistance), DefinedLayer(layer), DefinedNumber(density));
}

// --- Instance renderer ---

ScriptInstanceRenderer* NewTerrainInstanceRendererForScript(TerrainDataAsset& terrain, const Vector3& origin,
                                                            int32_t lightmapIndex) {
  ReleaseQueuedTerrainRenderObjects();
  return new ScriptInstanceRenderer(terrain, DefinedPosition(origin), lightmapIndex);
}

void ReleaseTerrainInstanceRenderer(ScriptInstanceRenderer* renderer) { Release(QueuedKind::kInstances, renderer); }

void RebuildTerrainInstanceTreeForScript(ScriptInstanceRenderer& renderer) {
  if (TerrainInstanceRenderer* usable = renderer.Usable()) usable->RebuildTree(kInstanceLeafSize);
}

void RenderTerrainInstancesForScript(ScriptInstanceRenderer& renderer, CameraComponent* camera,
                                     const std::vector<ObjectBase*>& lights, float meshDistance,
                                     float billboardDistance, float crossFadeLength, int32_t maxMeshInstances,
                                     int32_t layer) {
  // Filled before the early return below, so LastTerrainTreeLights reports this call's lights even
  // when nothing is drawn.
  gLastLights.clear();
  const size_t used = std::min(lights.size(), static_cast<size_t>(kMaxScriptTreeLights));
  // An element that is no light keeps its slot as null, so later lights keep their index.
  for (size_t i = 0; i < used; ++i) gLastLights.push_back(ObjectCast<LightComponent>(lights[i]));
  TerrainInstanceRenderer* usable = renderer.Usable();
  if (usable == nullptr || camera == nullptr) return;
  InstanceRenderRequest request;
  request.camera = camera;
  // Borrows the vector's storage, so gLastLights must not change until RenderInstances returns.
  request.lights = gLastLights.data();
  request.lightCount = static_cast<int32_t>(gLastLights.size());
  request.meshDistance = DefinedDistance(meshDistance);
  request.billboardDistance = DefinedDistance(billboardDistance);
  request.crossFadeLength = DefinedDistance(crossFadeLength);
  request.maxMeshInstances = std::max(maxMeshInstances, 0);
  request.layer = DefinedLayer(layer);
  usable->RenderInstances(request);
}

void RenderTerrainShadowCastersForScript(ScriptInstanceRenderer& renderer, LightComponent* light,
                                         CameraComponent* camera, float shadowDistance, int32_t maxCount,
                                         int32_t layer) {
  TerrainInstanceRenderer* usable = renderer.Usable();
  // Light and camera are dereferenced below, so both need this null test.
  if (usable == nullptr || light == nullptr || camera == nullptr) return;
  usable->RenderShadowCasters(*light, *camera, DefinedDistance(shadowDistance), std::max(maxCount, 0),
                              DefinedLayer(layer));
}

int32_t TerrainInstanceDrawCount(ScriptInstanceRenderer& renderer) {
  const InstanceRenderCounts& counts = renderer.renderer.GetCounts();
  return counts.meshNodes + counts.leafBillboardNodes + counts.farBillboardNodes;
}

const std::vector<const LightComponent*>& LastTerrainTreeLights() { return gLastLights; }

// --- Releases and the camera hook ---

void ReleaseQueuedTerrainRenderObjects() {
  if (!CanDestroyNow()) return;
  std::vector<QueuedRelease> queued;
  {
    // Swapping the list out lets destruction run without the lock; a destructor that queued
    // another release would otherwise block on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(gQueuedMutex);
    if (gQueued.empty()) return;
    queued.swap(gQueued);
  }
  for (const QueuedRelease& release : queued) DestroyNow(release);
}

size_t QueuedTerrainRenderObjectReleases() {
  std::lock_guard<std::mutex> lock(gQueuedMutex);
  return gQueued.size();
}

void RunScriptCullingHook(CameraComponent& camera, uint32_t layerMask) {
  // A camera culled inside the call (a billboard atlas drawing its
  // prototypes) draws no terrain: that would start the same work again
  // inside itself.
  if (gCullingHookDepth > 0 || !IsMainThread()) return;
  ScriptManager* manager = GetScriptManager();
  const ScriptMethodRecord* method = manager != nullptr ? manager->GetEngineMethod(kEngineCameraBeforeCullMethod) : nullptr;
  if (method == nullptr) return;
  ScriptObject* cameraObject = GetOrCreateScriptObject(&camera);
  if (cameraObject == nullptr) return;
  // Raised only after the last early return, so each increment meets its decrement below.
  ++gCullingHookDepth;
  ScriptMethodCall call(method);
  call.AddObjectArgument(cameraObject);
  // The cast keeps all 32 bits: a mask of 0xFFFFFFFF reaches the script as -1.
  call.AddIntArgument(static_cast<int32_t>(layerMask));
  call.Invoke();
  --gCullingHookDepth;
}

void InstallScriptCullingHook() {
  // Reads the whole set and changes one entry, so the other services survive the write back.
  CameraServices services = GetCameraServices();
  services.scriptCullingHook = &RunScriptCullingHook;
  SetCameraServices(services);
}

}  // namespace orrery
