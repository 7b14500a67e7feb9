// The routes a Direct3D device's picture tests draw by: the device itself,
// or behind the command queue without and with its render thread (a Win32
// thread in these programs). One fixture's worth of making and destroying,
// shared by the Direct3D 9 and Direct3D 11 scene tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery::test {

enum class DeviceRoute { kDirect, kQueued, kRenderThread };
inline constexpr DeviceRoute kDeviceRoutes[] = {DeviceRoute::kDirect, DeviceRoute::kQueued, DeviceRoute::kRenderThread};

inline std::string RouteName(DeviceRoute route) {
  return route == DeviceRoute::kDirect ? "Direct" : route == DeviceRoute::kQueued ? "Queued" : "RenderThread";
}

// The device of a kind (its creator registered) on a route: `front` is
// what draws go to, the real device comes back (null when the route could
// not be made). Destroy the front with DestroyRoutedDevice.
inline RenderDevice* CreateRoutedDevice(RendererKind kind, DeviceRoute route, RenderDevice** front) {
  *front = nullptr;
  if (route == DeviceRoute::kDirect) {
    *front = CreateRenderDevice(kind, false);
    return *front;
  }
  RegisterQueuedRenderDevice();
  *front = CreateQueuedRenderDevice(kind, route == DeviceRoute::kRenderThread ? kCreateRenderThread : 0);
  SetQueuedRenderDeviceCreator(nullptr);
  auto* queued = dynamic_cast<QueuedRenderDevice*>(*front);
  if (queued == nullptr || queued->IsThreaded() != (route == DeviceRoute::kRenderThread)) return nullptr;
  return queued->GetRealDevice();
}

// Runs fn(real device) where the real device lives (on the render thread
// when there is one) and waits for it.
template <typename F>
void RunWhereTheDeviceLives(RenderDevice* front, RenderDevice* real, F&& fn) {
  if (auto* queued = dynamic_cast<QueuedRenderDevice*>(front)) {
    queued->RunOnRenderThread(fn);
    return;
  }
  fn(real);
}

inline void DestroyRoutedDevice(RenderDevice*& front) {
  if (front != nullptr) front->Destroy(true);
  front = nullptr;
  SetRenderThreadingMode(0);
}

// Every case on every route, direct first.
template <typename Case>
struct Routed {
  Case item;
  DeviceRoute route;
};
template <typename Case>
std::vector<Routed<Case>> OnEveryRoute(const std::vector<Case>& cases) {
  std::vector<Routed<Case>> out;
  for (DeviceRoute route : kDeviceRoutes)
    for (const Case& item : cases) out.push_back({item, route});
  return out;
}

}  // namespace orrery::test
