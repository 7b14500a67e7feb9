// A native plug-in module as content would ship one: the device-event and
// render-event functions the player looks for, a plain C function that
// scripts call through the runtime's native interop, and query functions
// through which the tests read what it was told. Every copy of the file that
// is loaded keeps its own records.
//
// Render event kScrambleEvent changes OpenGL state behind the player's back
// (colour writes off, a depth test that passes nothing), as a plug-in that
// draws with its own state would; the player must set its own state again
// for the next draw.
#include <GL/gl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace {

struct DeviceEvent {
  void* handle;
  int32_t kind;
  int32_t event;
};
struct RenderEvent {
  int32_t id;
  uint32_t thread;
};

constexpr int32_t kScrambleEvent = 77;

std::mutex gLock;
std::vector<DeviceEvent> gDeviceEvents;
std::vector<RenderEvent> gRenderEvents;

uint32_t CurrentThread() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

}  // namespace

#define EXPORTED extern "C" __attribute__((visibility("default")))

EXPORTED void OrreryPluginDeviceEvent(void* handle, int32_t kind, int32_t event) {
  std::lock_guard<std::mutex> guard(gLock);
  gDeviceEvents.push_back(DeviceEvent{handle, kind, event});
}

EXPORTED void OrreryPluginRenderEvent(int32_t id) {
  if (id == kScrambleEvent) {
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_NEVER);
  }
  std::lock_guard<std::mutex> guard(gLock);
  gRenderEvents.push_back(RenderEvent{id, CurrentThread()});
}

// The plain function scripts call.
EXPORTED int32_t TestPluginCombine(int32_t a, int32_t b) { return a * 1000 + b; }

EXPORTED int32_t TestPluginDeviceEventCount() {
  std::lock_guard<std::mutex> guard(gLock);
  return static_cast<int32_t>(gDeviceEvents.size());
}

EXPORTED int32_t TestPluginDeviceEventAt(int32_t index, void** handle, int32_t* kind, int32_t* event) {
  std::lock_guard<std::mutex> guard(gLock);
  if (index < 0 || static_cast<size_t>(index) >= gDeviceEvents.size()) return 0;
  *handle = gDeviceEvents[static_cast<size_t>(index)].handle;
  *kind = gDeviceEvents[static_cast<size_t>(index)].kind;
  *event = gDeviceEvents[static_cast<size_t>(index)].event;
  return 1;
}

EXPORTED int32_t TestPluginRenderEventCount() {
  std::lock_guard<std::mutex> guard(gLock);
  return static_cast<int32_t>(gRenderEvents.size());
}

EXPORTED int32_t TestPluginRenderEventAt(int32_t index, int32_t* id, uint32_t* thread) {
  std::lock_guard<std::mutex> guard(gLock);
  if (index < 0 || static_cast<size_t>(index) >= gRenderEvents.size()) return 0;
  *id = gRenderEvents[static_cast<size_t>(index)].id;
  *thread = gRenderEvents[static_cast<size_t>(index)].thread;
  return 1;
}
