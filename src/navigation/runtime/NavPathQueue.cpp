/*
 * Runs path searches over several updates on one shared query. Request copies its input into a
 * free slot and returns a handle, Update advances the slots in turn, and GetPathResult copies the
 * path out and frees the slot. The query holds the state of a single search, so queueHead_ stays
 * on a slot until its search has ended. Init must succeed before requests are taken.
 */
#include "navigation/runtime/NavPathQueue.h"

#include <cstring>

#include "navigation/runtime/NavAlloc.h"
#include "navigation/runtime/NavGeometry.h"
#include "navigation/runtime/NavigationQuery.h"

namespace orrery::nav {

namespace {

bool Finished(NavStatus status) { return StatusSucceeded(status) || StatusFailed(status); }

}  // namespace

NavPathQueue::NavPathQueue() : nextHandle_(1), maxPathSize_(0), queueHead_(0), query_(nullptr) {
  for (NavPathRequest& slot : slots_) {
    slot.handle = 0;
    slot.path = nullptr;
    slot.pathCount = 0;
    slot.status = 0;
    slot.keepAlive = 0;
  }
}

NavPathQueue::~NavPathQueue() { Purge(); }

// Outstanding handles become unknown. nextHandle_ is left alone, so handles given out before a new
// Init do not match the requests that follow it, short of a wrap.
void NavPathQueue::Purge() {
  DestroyNavigationQuery(query_);
  query_ = nullptr;
  for (NavPathRequest& slot : slots_) {
    NavFree(slot.path);
    slot.path = nullptr;
    slot.handle = 0;
    slot.status = 0;
  }
  maxPathSize_ = 0;
}

bool NavPathQueue::Init(int maxPathSize, int maxSearchNodes, const NavigationMesh* mesh) {
  Purge();
  if (maxPathSize <= 0) return false;
  query_ = CreateNavigationQuery();
  if (query_ == nullptr || StatusFailed(query_->Init(mesh, maxSearchNodes))) {
    Purge();
    return false;
  }
  for (NavPathRequest& slot : slots_) {
    slot.path = static_cast<NavPolyRef*>(NavAlloc(static_cast<size_t>(maxPathSize) * sizeof(NavPolyRef)));
    if (slot.path == nullptr) {
      Purge();
      return false;
    }
    slot.handle = 0;
    slot.status = 0;
    slot.pathCount = 0;
  }
  maxPathSize_ = maxPathSize;
  queueHead_ = 0;
  return true;
}

uint32_t NavPathQueue::Request(NavPolyRef startRef, NavPolyRef endRef, const float* startPos, const float* endPos,
                               const NavQueryFilter* filter) {
  if (query_ == nullptr || filter == nullptr || startPos == nullptr || endPos == nullptr) return 0;
  for (NavPathRequest& slot : slots_) {
    if (slot.handle != 0) continue;
    const uint32_t handle = nextHandle_;
    // The count wraps from 0xFFFFFFFF to 1, since 0 marks a free slot and a refused request.
    nextHandle_ = handle == 0xFFFFFFFFu ? 1 : handle + 1;
    slot.handle = handle;
    VecCopy(slot.startPos, startPos);
    VecCopy(slot.endPos, endPos);
    slot.startRef = startRef;
    slot.endRef = endRef;
    slot.status = 0;
    slot.pathCount = 0;
    slot.keepAlive = 0;
    slot.filter = *filter;
    return handle;
  }
  return 0;
}

NavPathRequest* NavPathQueue::FindSlot(uint32_t handle) {
  if (handle == 0) return nullptr;
  for (NavPathRequest& slot : slots_) {
    if (slot.handle == handle) return &slot;
  }
  return nullptr;
}

const NavPathRequest* NavPathQueue::FindSlot(uint32_t handle) const {
  return const_cast<NavPathQueue*>(this)->FindSlot(handle);
}

NavStatus NavPathQueue::GetRequestStatus(uint32_t handle) const {
  const NavPathRequest* slot = FindSlot(handle);
  return slot != nullptr ? slot->status : Failure;
}

// Frees the slot whatever its status, and an unfinished search yields a count of 0. The search's
// own status, with details such as a partial result, is not returned here, so GetRequestStatus has
// to be read first.
NavStatus NavPathQueue::GetPathResult(uint32_t handle, NavPolyRef* outPath, int* outCount, int maxPath) {
  NavPathRequest* slot = FindSlot(handle);
  if (slot == nullptr) return Failure;
  int n = slot->pathCount < maxPath ? slot->pathCount : maxPath;
  if (n < 0 || outPath == nullptr) n = 0;
  if (n > 0) std::memcpy(outPath, slot->path, static_cast<size_t>(n) * sizeof(NavPolyRef));
  if (outCount != nullptr) *outCount = n;
  slot->handle = 0;
  slot->status = 0;
  return Success;
}

// maxIterations is shared by the slots visited in one call: with 100, a search that ends after 30
// leaves 70 for the next.
void NavPathQueue::Update(int maxIterations) {
  if (query_ == nullptr) return;
  int iterations = maxIterations;
  for (int visit = 0; visit < kPathQueueSlots; ++visit) {
    NavPathRequest& slot = slots_[queueHead_ % kPathQueueSlots];
    if (slot.handle == 0) {
      ++queueHead_;
      continue;
    }
    if (Finished(slot.status)) {
      // A result nobody collects is dropped after a while.
      if (++slot.keepAlive > kPathQueueKeepAlive) {
        slot.handle = 0;
        slot.status = 0;
      }
      ++queueHead_;
      continue;
    }
    // The query keeps a pointer to the slot's filter, which stays in place because the slots are
    // an array inside the queue.
    if (slot.status == 0)
      slot.status = query_->InitSlicedFindPath(slot.startRef, slot.endRef, slot.startPos, slot.endPos, &slot.filter);
    if (StatusInProgress(slot.status)) {
      int done = 0;
      slot.status = query_->UpdateSlicedFindPath(iterations, &done);
      iterations -= done;
    }
    // Also reached without any iteration when start and end are the same polygon, as the search
    // then succeeds at once.
    if (StatusSucceeded(slot.status))
      slot.status = query_->FinalizeSlicedFindPath(slot.path, &slot.pathCount, maxPathSize_);
    // A search that used the budget up goes on first next update.
    if (iterations <= 0) break;
    ++queueHead_;
  }
}

}  // namespace orrery::nav
