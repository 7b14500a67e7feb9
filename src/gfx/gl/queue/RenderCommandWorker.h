// The render-thread half of the queued device: it owns the real device,
// runs the render thread (when threaded) that holds the graphics context,
// reads the command ring and performs each command on the real device, and
// keeps the semaphores and counters the client waits on.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/threads/PlatformMutex.h"
#include "core/threads/PlatformSemaphore.h"
#include "core/threads/PlatformThread.h"
#include "core/threads/RingBuffer.h"
#include "gfx/gl/queue/RenderCommandStream.h"
#include "render/device/DeviceFrameStats.h"

namespace orrery {

class RenderDevice;
class RecordedCommandBuffer;

// The readers of one executing thread: the ring (or nothing) at depth 0,
// and a read-only view over each recording being replayed above it.
struct CommandReaderStack {
  static constexpr int32_t kDepth = 4;
  CommandReader readers[kDepth + 1];
  RingBuffer views[kDepth + 1];
  RecordedCommandBuffer* held[kDepth + 1] = {};
  int32_t depth = 0;
  CommandReader& Current() { return readers[depth]; }
};

class RenderCommandWorker {
 public:
  static constexpr int32_t kNestedReaderCount = 4;
  static constexpr const char* kThreadName = "Orrery render commands";

  explicit RenderCommandWorker(RingBuffer* commandRing);
  // Ends the thread (the client has sent the quit command), then destroys
  // the real device on the calling thread.
  ~RenderCommandWorker();
  RenderCommandWorker(const RenderCommandWorker&) = delete;
  RenderCommandWorker& operator=(const RenderCommandWorker&) = delete;

  // Takes the real device; with threaded, the calling thread gives the
  // graphics context away and the render thread starts and claims it.
  bool Start(RenderDevice* real, bool threaded);

  // Reads and performs one command of the render thread's current reader;
  // false when the reader has nothing more.
  bool ExecuteCommand() { return ExecuteCommand(ringStack_); }
  // Replays a recording on the calling thread (no render thread, or this
  // thread holds the claim); returns after its end.
  void PlayOnThisThread(RecordedCommandBuffer* buffer);

  void WaitDone() { doneSemaphore_.Wait(); }
  void WaitPresentSlot() { presentSemaphore_.Wait(); }
  // How many frames the client may still begin before it waits for the
  // render thread's present.
  int32_t PresentSlotsFree() { return presentSemaphore_.GetCount(); }
  // Polls until the render thread has executed the fence.
  void WaitForFence(int32_t fence);
  int32_t GetExecutedFence() const { return executedFence_.load(std::memory_order_acquire); }
  int32_t GetLastPresentedFrame() const { return lastPresentedFrame_.load(std::memory_order_acquire); }
  uint32_t GetLastCommand() const { return lastCommand_; }
  int32_t GetUnknownCommandCount() const { return unknownCommands_.load(std::memory_order_acquire); }
  void CopyFrameStats(DeviceFrameStats& out);
  RenderDevice* GetRealDevice() const { return real_; }
  bool IsThreaded() const { return threaded_; }

 private:
  static void* ThreadMain(void* worker);
  bool ExecuteCommand(CommandReaderStack& stack);
  // Hands the command to the area that performs it. Each area's commands are
  // performed in the Worker file of the area's name, beside the Queued file
  // that writes them (WorkerState.cpp and QueuedState.cpp ...).
  void Perform(uint32_t id, CommandReaderStack& stack);
  void PerformState(uint32_t id, CommandReader& in);
  void PerformTargetsAndTextures(uint32_t id, CommandReader& in);
  void PerformDraws(uint32_t id, CommandReader& in);
  void PerformVertexBuffers(uint32_t id, CommandReader& in);
  void PerformCompute(uint32_t id, CommandReader& in);
  void PerformPrograms(uint32_t id, CommandReader& in);
  void PerformRecording(uint32_t id, CommandReaderStack& stack);
  void PerformFrames(uint32_t id, CommandReader& in);
  // Starts replaying a recording above the stack's current reader.
  void PushRecording(CommandReaderStack& stack, RecordedCommandBuffer* buffer, bool holdsReference);
  void PopRecording(CommandReaderStack& stack);
  // Grows the staging array for a chunked block; false when it cannot.
  bool GrowStaging(uint32_t bytes);

  CommandReaderStack ringStack_;
  RingBuffer* commandRing_ = nullptr;
  RenderDevice* real_ = nullptr;
  bool threaded_ = false;
  PlatformThread* thread_ = nullptr;
  PlatformSemaphore doneSemaphore_;
  PlatformSemaphore presentSemaphore_;
  std::atomic<int32_t> executedFence_{0};
  std::atomic<int32_t> lastPresentedFrame_{0};
  std::atomic<int32_t> unknownCommands_{0};
  bool quit_ = false;
  uint32_t lastCommand_ = 0;
  // Chunked blocks land here; reused between commands.
  uint8_t* staging_ = nullptr;
  uint32_t stagingSize_ = 0;
  PlatformMutex statsLock_;
  DeviceFrameStats statsSnapshot_;
};

}  // namespace orrery
