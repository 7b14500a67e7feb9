/*
 * Limits how many presented frames may be outstanding on the graphics device. Each present puts a
 * new event query at the back of a queue; the oldest are polled and released from the front until
 * the queue is short enough.
 */
#include "gfx/d3d/d3d9/D3D9FrameThrottle.h"

#include "core/log/Log.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/D3D9ErrorText.h"

namespace orrery {

void D3D9FrameThrottle::AfterPresent(D3D9FrameQueries& queries, int32_t maxQueuedFrames) {
  if (maxQueuedFrames < 0) return;
  if (const uintptr_t query = queries.CreateEventQuery()) {
    const d3d9::Result issued = queries.Issue(query);
    if (d3d9::Succeeded(issued)) {
      queue_.push_back(query);
    } else {
      LogPrintf("Direct3D 9: a frame query could not be issued: %s\n", D3D9ErrorText(issued));
      queries.Release(query);
    }
  }
  // With a limit of 0 this waits even for the frame just presented. Any poll result but S_FALSE,
  // an error included, ends the wait.
  while (queue_.size() > static_cast<size_t>(maxQueuedFrames)) {
    const uintptr_t oldest = queue_.front();
    queue_.pop_front();
    const int64_t start = queries.NowMilliseconds();
    while (queries.Poll(oldest) == d3d9::kFalse) {
      if (queries.NowMilliseconds() - start >= d3d9::kFrameQueryWaitLimitMilliseconds) {
        LogPrintf("Direct3D 9: a presented frame did not finish within %d ms; no longer waiting for it\n",
                  d3d9::kFrameQueryWaitLimitMilliseconds);
        break;
      }
      queries.SleepOneMillisecond();
    }
    queries.Release(oldest);
  }
}

void D3D9FrameThrottle::ReleaseAll(D3D9FrameQueries& queries) {
  for (uintptr_t query : queue_) queries.Release(query);
  queue_.clear();
}

}  // namespace orrery
