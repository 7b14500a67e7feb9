// The present throttle: one event query per presented frame, and a wait
// while more frames are outstanding than maxQueuedFrames allows. The queries
// themselves are behind an interface (Direct3D's IDirect3DQuery9 in the
// device, a script in tests).
#pragma once

#include <cstdint>
#include <cstddef>
#include <deque>

#include "gfx/d3d/d3d9/D3D9Values.h"

namespace orrery {

class D3D9FrameQueries {
 public:
  virtual ~D3D9FrameQueries() = default;
  // CreateQuery(D3DQUERYTYPE_EVENT): a query handle, or 0 when none was made.
  virtual uintptr_t CreateEventQuery() = 0;
  // Issue(D3DISSUE_END).
  virtual d3d9::Result Issue(uintptr_t query) = 0;
  // GetData(null, 0, D3DGETDATA_FLUSH): S_OK when done, S_FALSE while not.
  virtual d3d9::Result Poll(uintptr_t query) = 0;
  virtual void Release(uintptr_t query) = 0;
  // Sleep(1) between polls; the time in milliseconds, for the wait's limit.
  virtual void SleepOneMillisecond() = 0;
  virtual int64_t NowMilliseconds() = 0;
};

class D3D9FrameThrottle {
 public:
  // After a present: with maxQueuedFrames below 0 nothing; else one query
  // (a failed creation or issue only skips this frame's), then waits for the
  // oldest while more than maxQueuedFrames are outstanding. A query that
  // does not complete within the time limit is given up with one log line.
  void AfterPresent(D3D9FrameQueries& queries, int32_t maxQueuedFrames);
  // Releases every outstanding query (before a reset and at destruction).
  void ReleaseAll(D3D9FrameQueries& queries);
  size_t Outstanding() const { return queue_.size(); }

 private:
  std::deque<uintptr_t> queue_;
};

}  // namespace orrery
