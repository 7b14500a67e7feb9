// The renderer scene bound to the loaded level's baked visibility data: the
// provider the scene asks for each culling pass (RendererScene.h). At the
// first camera after a level visibility manager has loaded, the scene's
// front entries become the data's objects in the data's order (placeholder
// entries for objects whose renderers are not in the scene), a query object
// is built over the data, and the data's gates are linked to the visibility
// area boxes the manager names. Each pass that allows it runs the query
// (with the gates' open bits), takes its list as the static candidates and
// keeps the result for the box tests of moving entries, transient nodes and
// culling listeners. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/CoreTypes.h"
#include "render/RendererScene.h"

namespace orrery {

class LevelVisibilityManager;
struct BakedVisibilityData;
namespace visquery {
struct VisibilityQuery;
}

class LevelVisibilityBinding final : public BakedVisibilityProvider {
 public:
  LevelVisibilityBinding();
  ~LevelVisibilityBinding() override;

  int32_t GetObjectCount() const override { return objectCount_; }
  int32_t RunQuery(const CullingParameters& params, int32_t* visible) override;
  bool IsBoxVisible(const Vector3& min, const Vector3& max) override;
  void EndQuery() override;
  void Rebuild() override;
  int32_t GetAreaObjects(const InstanceId** areaObjects) const override;

  // The scene drops what it bound now and binds again at the next camera.
  void RequestRebind();
  // Called by a manager going away: when the scene uses its data, the
  // scene is unbound at once (and rebinds at the next camera to whatever
  // manager the level then has).
  void ForgetManager(const LevelVisibilityManager* manager);

  const LevelVisibilityManager* GetBoundManager() const { return manager_; }
  // Test aid: how many of the last pass's baked objects the query kept
  // and how many moving boxes passed its result.
  int32_t GetLastKeptCount() const { return lastKept_; }

 private:
  void Unbind();

  const LevelVisibilityManager* manager_ = nullptr;
  const BakedVisibilityData* data_ = nullptr;
  int32_t objectCount_ = 0;
  int32_t queryFlags_ = 1;
  std::unique_ptr<uint8_t[]> queryBlock_;
  visquery::VisibilityQuery* query_ = nullptr;
  std::vector<InstanceId> gateObjects_;
  std::vector<uint32_t> gateBits_;
  // One result block per pass under way (a pass may run inside another).
  std::vector<std::unique_ptr<uint8_t[]>> results_;
  size_t activeResults_ = 0;
  int32_t lastKept_ = 0;
};

// The process's binding (installed into the scene by RequestRebind).
LevelVisibilityBinding& GetLevelVisibilityBinding();

}  // namespace orrery
