#include "core/archive/FileReferenceHooks.h"

#include <atomic>

namespace orrery {

namespace {

InstanceId ResolveNothing(int32_t, int32_t) { return 0; }
FileReference ReferenceNothing(InstanceId) { return FileReference{}; }

// Installed once at start-up by the manager, read by loader and main thread.
std::atomic<ResolveFileReferenceFunction> gResolveHook{&ResolveNothing};
std::atomic<GetFileReferenceFunction> gGetHook{&ReferenceNothing};

}  // namespace

void SetFileReferenceHooks(ResolveFileReferenceFunction resolve, GetFileReferenceFunction get) {
  gResolveHook.store(resolve != nullptr ? resolve : &ResolveNothing, std::memory_order_release);
  gGetHook.store(get != nullptr ? get : &ReferenceNothing, std::memory_order_release);
}

void GetFileReferenceHooks(ResolveFileReferenceFunction& resolve, GetFileReferenceFunction& get) {
  resolve = gResolveHook.load(std::memory_order_acquire);
  get = gGetHook.load(std::memory_order_acquire);
}

InstanceId TranslateFileReferenceForRead(int32_t fileIndex, int32_t localId) {
  if (localId == 0) return 0;
  return gResolveHook.load(std::memory_order_acquire)(fileIndex, localId);
}

FileReference TranslateInstanceIdForWrite(InstanceId instanceId) {
  if (instanceId == 0) return FileReference{};
  return gGetHook.load(std::memory_order_acquire)(instanceId);
}

}  // namespace orrery
