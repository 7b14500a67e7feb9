// The render thread's side of recordings (QueuedRecording.cpp makes them):
// replaying a recording pushes a reader over its bytes, and its end pops it.
#include "gfx/gl/queue/RenderCommandWorker.h"

#include "core/log/Log.h"
#include "gfx/gl/queue/RecordedCommandBuffer.h"
#include "gfx/gl/queue/RenderCommandRecords.h"

namespace orrery {

namespace {

// Replays recorded command buffers through a stack of readers. Pushing a recording makes its bytes
// the current source of commands, and the end command inside it pops back to the reader below.
// Level 0 is the base, so recordings sit at levels 1 and up. A level may hold a reference that
// keeps its buffer alive until the pop.
constexpr const char* kRecordingTooDeep = "Recorded command buffers are replayed inside each other too deeply";
constexpr const char* kUnexpectedRecordingEnd = "The end of a recorded command buffer came outside any replay";

}  // namespace

// Takes the whole stack because its commands change which reader is current. in_ is bound before
// any push, so it stays the outer reader.
void RenderCommandWorker::PerformRecording(uint32_t id, CommandReaderStack& stack) {
  CommandReader& in_ = stack.Current();
  switch (id) {
    case kCmdPlayRecording: {
      const PlayRecordingRecord r = in_.Get<PlayRecordingRecord>();
      if (r.valueBytes != 0) {
        // This replay's values go into the recorded bytes right before they
        // are read; each pending replay carries its own.
        const uint8_t* values = in_.Bytes(r.valueBytes);
        // The values are read from the stream even when the buffer is null, so the next command is
        // still found in the right place.
        if (values != nullptr && r.buffer != nullptr) r.buffer->StoreReplayValues(values, r.valueBytes);
        in_.Release();
      }
      PushRecording(stack, r.buffer, r.takesReference != 0);
      break;
    }
    case kCmdEndOfRecording: PopRecording(stack); break;
    default: break;
  }
}

// Plays a recording on the calling thread with a stack of its own. The reference added here passes
// to the stack, and the end command drops it. The loop stops when that pop brings the depth back
// to 0 or when ExecuteCommand returns false.
void RenderCommandWorker::PlayOnThisThread(RecordedCommandBuffer* buffer) {
  if (buffer == nullptr) return;
  CommandReaderStack stack;
  buffer->AddReference();
  PushRecording(stack, buffer, true);
  while (stack.depth > 0 && ExecuteCommand(stack)) {
  }
}

void RenderCommandWorker::PushRecording(CommandReaderStack& stack, RecordedCommandBuffer* buffer,
                                        bool holdsReference) {
  if (buffer == nullptr) return;
  if (stack.depth >= CommandReaderStack::kDepth) {
    ReportError(kRecordingTooDeep, stack.depth, __FILE__, __LINE__, kReportError);
    // No level was pushed, so no pop will drop this reference; it has to go here.
    if (holdsReference) buffer->Release();
    return;
  }
  // The depth is raised first, so slot 0 is not overwritten by a recording.
  ++stack.depth;
  stack.views[stack.depth].InitView(buffer->Bytes(), buffer->Size());
  stack.readers[stack.depth].SetBuffer(&stack.views[stack.depth], true);
  stack.held[stack.depth] = holdsReference ? buffer : nullptr;
}

void RenderCommandWorker::PopRecording(CommandReaderStack& stack) {
  if (stack.depth <= 0) {
    ReportError(kUnexpectedRecordingEnd, 0, __FILE__, __LINE__, kReportError);
    return;
  }
  // The slot and the view are cleared before the release, which may be the last one and take the
  // bytes with it.
  RecordedCommandBuffer* held = stack.held[stack.depth];
  stack.held[stack.depth] = nullptr;
  stack.views[stack.depth].InitView(nullptr, 0);
  --stack.depth;
  if (held != nullptr) held->Release();
}

}  // namespace orrery
