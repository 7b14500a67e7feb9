// Native half of the scripts' terrain render objects: the level-of-detail
// tree (TerrainLodTree), the detail renderer and the instance renderer,
// each owned by a script handle object, and the cameras' culling hook that
// lets the script-side terrain draw for every camera.
//
// A render object goes away on the main thread outside every camera pass:
// the one-frame render nodes a camera holds name its meshes and materials
// until the camera has drawn. Released on the runtime's finaliser thread or
// during a camera pass, it waits in a queue that the main thread empties at
// its next terrain render call made outside a pass and once a frame
// (ReleaseQueuedTerrainRenderObjects). A level-of-detail tree released
// during a pass loses its links to its neighbours at once, so no neighbour
// reads it while it waits.
//
// Every float a script passes to a render call is made a defined number
// first (NaN as 0, distances clamped to [0, kMaxScriptTerrainDistance]),
// layers outside 0..31 are 0, counts below 0 are 0; lightmap indices are
// refused outside -1..255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/CoreTypes.h"
#include "core/math/Vector3.h"
#include "terrain/TerrainDetailRenderer.h"
#include "terrain/TerrainInstanceRenderer.h"
#include "terrain/TerrainLodTree.h"

namespace orrery {

class CameraComponent;
class LightComponent;
class MaterialAsset;
class ObjectBase;
class TerrainDataAsset;

// The largest distance a render call uses: every terrain of a level is
// nearer, and its square stays a finite float.
inline constexpr float kMaxScriptTerrainDistance = 1.0e7f;
// The most lights a tree render hands the renderer; further elements of
// the script's array are not looked at.
inline constexpr int32_t kMaxScriptTreeLights = 16;

// The instance renderer with the terrain it draws: the renderer holds the
// terrain's instance set, so every call first checks that the terrain is
// still there (a terrain destroyed under it leaves it drawing nothing).
struct ScriptInstanceRenderer {
  ScriptInstanceRenderer(TerrainDataAsset& terrain, const Vector3& origin, int32_t lightmapIndex);
  InstanceId terrainData = 0;
  TerrainInstanceRenderer renderer;
  // The renderer when its terrain is still loaded, else null.
  TerrainInstanceRenderer* Usable();
};

// A finite number: NaN as 0, infinities as the largest finite floats.
float DefinedNumber(float value);
// A distance in [0, kMaxScriptTerrainDistance] (NaN as 0).
float DefinedDistance(float value);
// A layer 0..31 (others as 0).
int32_t DefinedLayer(int32_t layer);
Vector3 DefinedPosition(const Vector3& position);

// --- Level-of-detail tree ---
TerrainLodTree* NewTerrainLodTreeForScript(TerrainDataAsset& terrain, const Vector3& position, int32_t lightmapIndex);
void ReleaseTerrainLodTree(TerrainLodTree* tree);
void UpdateTerrainLodForScript(TerrainLodTree& tree, CameraComponent& camera, int32_t finestLevel, float pixelError,
                               float baseMapDistance);
void RenderTerrainLodForScript(TerrainLodTree& tree, CameraComponent* camera, int32_t layer, bool castShadows,
                               MaterialAsset* templateMaterial);
void SetTerrainLodNeighboursForScript(TerrainLodTree& tree, TerrainLodTree* left, TerrainLodTree* top,
                                      TerrainLodTree* right, TerrainLodTree* bottom);
// Whether the tree links to `other` on any side (a null other: to anything),
// and how many sides link to a neighbour.
bool TerrainLodLinksTo(const TerrainLodTree& tree, const TerrainLodTree* other);
int32_t CountTerrainLodLinks(const TerrainLodTree& tree);

// --- Detail renderer ---
TerrainDetailRenderer* NewTerrainDetailRendererForScript(TerrainDataAsset& terrain, const Vector3& position,
                                                         int32_t lightmapIndex);
void ReleaseTerrainDetailRenderer(TerrainDetailRenderer* renderer);
void RenderTerrainDetailForScript(TerrainDetailRenderer& renderer, CameraComponent& camera, float detailDistance,
                                  int32_t layer, float density);

// --- Instance renderer ---
ScriptInstanceRenderer* NewTerrainInstanceRendererForScript(TerrainDataAsset& terrain, const Vector3& origin,
                                                            int32_t lightmapIndex);
void ReleaseTerrainInstanceRenderer(ScriptInstanceRenderer* renderer);
void RebuildTerrainInstanceTreeForScript(ScriptInstanceRenderer& renderer);
// The first kMaxScriptTreeLights elements; those that are no light (null,
// destroyed or another object) are null entries.
void RenderTerrainInstancesForScript(ScriptInstanceRenderer& renderer, CameraComponent* camera,
                                     const std::vector<ObjectBase*>& lights, float meshDistance,
                                     float billboardDistance, float crossFadeLength, int32_t maxMeshInstances,
                                     int32_t layer);
void RenderTerrainShadowCastersForScript(ScriptInstanceRenderer& renderer, LightComponent* light,
                                         CameraComponent* camera, float shadowDistance, int32_t maxCount,
                                         int32_t layer);
// Draws counted by the last render (meshes and billboard meshes).
int32_t TerrainInstanceDrawCount(ScriptInstanceRenderer& renderer);
// The lights the last render was given (for tests): null entries too.
const std::vector<const LightComponent*>& LastTerrainTreeLights();

// --- Releases and the camera hook ---
// Destroys what waits for the main thread; nothing off the main thread or
// inside a camera pass.
void ReleaseQueuedTerrainRenderObjects();
size_t QueuedTerrainRenderObjectReleases();
// Installs the cameras' culling hook: before a camera culls, the engine
// library's CameraComponent.BeforeCull(camera, layerMask) runs (once per
// camera; not again for a camera culled inside that call).
void InstallScriptCullingHook();
void RunScriptCullingHook(CameraComponent& camera, uint32_t layerMask);

}  // namespace orrery
