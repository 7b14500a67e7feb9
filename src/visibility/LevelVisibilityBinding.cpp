/*
 * Ties a level's baked visibility data to the renderer scene and answers culling queries from it.
 * RequestRebind drops the current binding and asks the scene for a rebuild; Rebuild maps baked
 * objects to scene entries, constructs the query and records the gates. RunQuery writes the
 * visible indices and leaves its result block on a stack, where IsBoxVisible reads the newest one
 * until EndQuery releases it. Queries may therefore nest, but must end in reverse order.
 */
#include "visibility/LevelVisibilityBinding.h"

#include <algorithm>

#include "core/objects/ObjectLookups.h"
#include "render/CullingGeometry.h"
#include "render/RendererBase.h"
#include "visibility/LevelVisibilityManager.h"
#include "visibility/query/QueryView.h"
#include "visibility/query/VisibilityQuery.h"

namespace orrery {

namespace {

// The renderer a reference names, when it is loaded (nothing is loaded to
// find out) and of a renderer class.
RendererBase* LoadedRenderer(const ObjectRef& reference) {
  ObjectBase* object = FindLoadedObject(reference.instanceId);
  if (object == nullptr || !IsObjectOfClass(object, RendererBase::kClassId)) return nullptr;
  return static_cast<RendererBase*>(object);
}

}  // namespace

LevelVisibilityBinding::LevelVisibilityBinding() = default;
LevelVisibilityBinding::~LevelVisibilityBinding() = default;

void LevelVisibilityBinding::Unbind() {
  // Taken before the fields are cleared, so that unbinding twice does not clear the scene's baked
  // part a second time.
  const bool wasBound = manager_ != nullptr || objectCount_ != 0;
  manager_ = nullptr;
  data_ = nullptr;
  objectCount_ = 0;
  // The query was constructed inside queryBlock_, so the pointer must not outlive the block
  // released next.
  query_ = nullptr;
  queryBlock_.reset();
  gateObjects_.clear();
  gateBits_.clear();
  queryFlags_ = 1;
  // The scene sees no baked objects from here on, so the clearing removes
  // the placeholders rather than keeping them as slots.
  if (wasBound) GetRendererScene().ClearBakedPart();
}

// Unbinds at once rather than waiting for the rebuild, so no query runs on the old data in
// between.
void LevelVisibilityBinding::RequestRebind() {
  Unbind();
  RendererScene& scene = GetRendererScene();
  if (scene.GetBakedVisibilityProvider() != this) scene.SetBakedVisibilityProvider(this);
  scene.RequestBakedRebuild();
}

// Only the bound manager matters. The null test is needed because manager_ is null while nothing
// is bound and would match a null argument.
void LevelVisibilityBinding::ForgetManager(const LevelVisibilityManager* manager) {
  if (manager_ != manager || manager == nullptr) return;
  Unbind();
  GetRendererScene().RequestBakedRebuild();
}

// Starts from the unbound state and fills the members only after the scene has accepted the slots.
// Every early return thus leaves query_ null, and RunQuery then reports nothing visible.
void LevelVisibilityBinding::Rebuild() {
  Unbind();
  const LevelVisibilityManager* manager = GetLevelVisibilityManager();
  if (manager == nullptr || manager->GetData() == nullptr) return;
  const BakedVisibilityData* data = manager->GetData();
  RendererScene& scene = GetRendererScene();
  const int32_t objects = std::max(::orrery::GetObjectCount(data), 0);
  const auto& renderers = manager->GetRendererRefs();
  const auto rendererCount = static_cast<uint32_t>(renderers.size());
  // Each baked object keeps its position in this list; -1 marks one without a usable scene entry.
  std::vector<int32_t> sceneIndex(static_cast<size_t>(objects), -1);
  int32_t unboundObjects = 0;
  for (int32_t i = 0; i < objects; ++i) {
    const int32_t k = GetObjectUserIndex(data, i);
    RendererBase* renderer =
        k >= 0 && static_cast<uint32_t>(k) < rendererCount ? LoadedRenderer(renderers[static_cast<size_t>(k)]) : nullptr;
    if (renderer == nullptr) {
      ++unboundObjects;
      continue;
    }
    const int32_t f = renderer->GetSceneIndex();
    // The index is accepted only if the entry there points back to this renderer's own node;
    // otherwise it could name another renderer's entry.
    if (f >= 0 && f < scene.GetEntryCount() && scene.GetEntry(f).node == &renderer->GetNode()) sceneIndex[i] = f;
  }
  if (!scene.BindBakedSlots(sceneIndex.data(), objects)) return;
  manager_ = manager;
  data_ = data;
  objectCount_ = objects;
  queryFlags_ = manager->GetQueryFlags();
  queryBlock_ = std::make_unique<uint8_t[]>(visquery::kVisibilityQueryBytes);
  query_ = visquery::ConstructVisibilityQuery(queryBlock_.get(), data);
  // Gate g is named by user index (renderer count + j): reference j of the
  // gate list. A user index below the renderer count names no gate (the
  // unsigned difference is then above every list).
  const int32_t gates = GetGateCount(data);
  const auto& gateRefs = manager->GetGateRefs();
  int32_t unboundGates = 0;
  if (gates > 0) {
    gateObjects_.assign(static_cast<size_t>(gates), 0);
    // One bit per gate, rounded up to whole words: 33 gates take two words. All bits start set,
    // which means open.
    gateBits_.assign((static_cast<size_t>(gates) + 31) / 32, ~0u);
    for (int32_t g = 0; g < gates; ++g) {
      // With 10 renderers, user index 12 gives reference 2, while user index 4 wraps to 4294967290
      // and fails the test below. Such a gate keeps its place with object id 0.
      const uint32_t j = static_cast<uint32_t>(GetGateUserIndex(data, g)) - rendererCount;
      if (j < gateRefs.size()) {
        gateObjects_[static_cast<size_t>(g)] = gateRefs[j].instanceId;
      } else {
        ++unboundGates;
      }
    }
  }
  // The manager reported the references that name nothing when it loaded.
  (void)unboundObjects;
  (void)unboundGates;
}

// The pointer leads into gateObjects_ and holds only until the next unbind or rebuild.
int32_t LevelVisibilityBinding::GetAreaObjects(const InstanceId** areaObjects) const {
  if (gateObjects_.empty()) {
    *areaObjects = nullptr;
    return 0;
  }
  *areaObjects = gateObjects_.data();
  return static_cast<int32_t>(gateObjects_.size());
}

// The visible array must have room for objectCount_ indices, the capacity given to the query's
// list.
int32_t LevelVisibilityBinding::RunQuery(const CullingParameters& params, int32_t* visible) {
  lastKept_ = 0;
  if (query_ == nullptr || objectCount_ == 0) return 0;
  // Blocks are allocated only when nesting goes deeper than before, and are reused afterwards.
  // Each is a separate allocation, so growing the vector does not move results still in use.
  if (activeResults_ == results_.size()) results_.push_back(std::make_unique<uint8_t[]>(visquery::kQueryResultBlockBytes));
  uint8_t* result = results_[activeResults_++].get();
  visquery::InitQueryResult(result);

  visquery::QueryCamera camera;
  visquery::InitQueryCamera(&camera);
  // The clamp keeps the loop below within both params.planes and the extra array.
  const int32_t planeCount = std::clamp(params.planeCount, 0, kMaxCullingPlanes);
  if (planeCount > visquery::kFrustumPlanes) {
    float extra[kMaxCullingPlanes][4];
    for (int32_t i = visquery::kFrustumPlanes; i < planeCount; ++i) {
      const Plane& p = params.planes[i];
      float* e = extra[i - visquery::kFrustumPlanes];
      e[0] = p.nx;
      e[1] = p.ny;
      e[2] = p.nz;
      e[3] = p.d;
    }
    visquery::SetQueryCameraPlanes(&camera, extra, planeCount - visquery::kFrustumPlanes);
  }
  const float position[3] = {params.cameraPosition.x, params.cameraPosition.y, params.cameraPosition.z};
  visquery::SetQueryCameraMatrix(&camera, params.worldToClip.m, position);

  RendererScene& scene = GetRendererScene();
  // Gate states are read from the scene afresh for each query. Gate 40, for example, is bit 8 of
  // word 1.
  for (size_t g = 0; g < gateObjects_.size(); ++g) {
    const uint32_t bit = 1u << (g % 32);
    if (scene.IsAreaOpen(static_cast<int32_t>(g)))
      gateBits_[g / 32] |= bit;
    else
      gateBits_[g / 32] &= ~bit;
  }
  visquery::SetQueryGateBits(query_, gateBits_.empty() ? nullptr : gateBits_.data());
  visquery::AttachQueryResult(query_, result);
  visquery::VisibleIndexList list{visible, objectCount_, 0};
  visquery::RunVisibilityQuery(query_, static_cast<uint32_t>(queryFlags_), &list, camera);
  // Detached so that the query does not keep pointing at a block that a later query may reuse. The
  // block itself stays on the stack for IsBoxVisible.
  visquery::AttachQueryResult(query_, nullptr);
  int32_t count = std::clamp(list.count, 0, objectCount_);
  if (!visquery::HasObjectBounds(query_)) {
    // Without stored bounds the scene's own bounds decide.
    int32_t kept = 0;
    for (int32_t c = 0; c < count; ++c) {
      const int32_t i = visible[c];
      // Compacts in place: kept never passes c, so no unread index is overwritten.
      if (i >= 0 && i < scene.GetEntryCount() && CenterExtentBoxIntersectsPlanes(scene.GetBounds(i), params.planes, planeCount))
        visible[kept++] = i;
    }
    count = kept;
  }
  lastKept_ = count;
  return count;
}

// With no active result there is nothing to test against, so every box counts as visible.
bool LevelVisibilityBinding::IsBoxVisible(const Vector3& min, const Vector3& max) {
  if (activeResults_ == 0) return true;
  const float lo[3] = {min.x, min.y, min.z};
  const float hi[3] = {max.x, max.y, max.z};
  return visquery::IsBoxVisible(results_[activeResults_ - 1].get(), lo, hi) != 0;
}

void LevelVisibilityBinding::EndQuery() {
  // The block stays allocated for the next query. The test keeps the depth from going below zero
  // when RunQuery returned early without taking a block.
  if (activeResults_ > 0) --activeResults_;
}

LevelVisibilityBinding& GetLevelVisibilityBinding() {
  // Never deleted, so the provider pointer given to the scene stays valid until the process ends.
  static LevelVisibilityBinding* binding = new LevelVisibilityBinding;
  return *binding;
}

}  // namespace orrery
