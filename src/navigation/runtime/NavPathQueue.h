// Long path searches spread over frames: the crowd files a request, the
// queue runs sliced searches on its own query within an iteration budget per
// update, and the crowd polls the request and collects the finished path.
#pragma once

#include <cstdint>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavNodePool.h"
#include "navigation/runtime/NavStatus.h"
#include "navigation/runtime/NavigationQuery.h"

namespace orrery::nav {

class NavigationMesh;

struct NavPathRequest {
  uint32_t handle;  // 0: the slot is free
  float startPos[3];
  float endPos[3];
  NavPolyRef startRef;
  NavPolyRef endRef;
  NavPolyRef* path;
  int32_t pathCount;
  NavStatus status;  // 0: not started
  int32_t keepAlive;
  // A copy of the caller's filter: the crowd's filter table moves when it
  // grows, and a search must not follow it.
  NavQueryFilter filter;
};

class NavPathQueue {
 public:
  NavPathQueue();
  ~NavPathQueue();
  NavPathQueue(const NavPathQueue&) = delete;
  NavPathQueue& operator=(const NavPathQueue&) = delete;

  bool Init(int maxPathSize, int maxSearchNodes, const NavigationMesh* mesh);
  void Purge();
  // 0 when every slot is busy.
  uint32_t Request(NavPolyRef startRef, NavPolyRef endRef, const float* startPos, const float* endPos,
                   const NavQueryFilter* filter);
  NavStatus GetRequestStatus(uint32_t handle) const;
  NavStatus GetPathResult(uint32_t handle, NavPolyRef* outPath, int* outCount, int maxPath);
  void Update(int maxIterations);

  // The handle the next request gets (0 counts as 1): lets tests and
  // diagnostics see the wrap without four billion requests.
  void SetNextHandle(uint32_t handle) { nextHandle_ = handle == 0 ? 1 : handle; }
  const NavigationQuery* GetQuery() const { return query_; }

 private:
  NavPathRequest* FindSlot(uint32_t handle);
  const NavPathRequest* FindSlot(uint32_t handle) const;

  NavPathRequest slots_[kPathQueueSlots];
  uint32_t nextHandle_;
  int32_t maxPathSize_;
  uint32_t queueHead_;
  NavigationQuery* query_;
};

}  // namespace orrery::nav
