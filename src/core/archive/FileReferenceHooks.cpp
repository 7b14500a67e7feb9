/*
 * Passes reference translation on to functions installed from above, kept in process-wide atomics
 * that start with defaults mapping nothing. A thread-local file number decides which of two
 * resolve hooks a read goes through. The release stores pair with the acquire loads, so a thread
 * that sees an installed function also sees what was written before it was installed.
 */
#include "core/archive/FileReferenceHooks.h"

#include <atomic>

namespace orrery {

namespace {

InstanceId ResolveNothing(int32_t, int32_t) { return 0; }
FileReference ReferenceNothing(InstanceId) { return FileReference{}; }

// Installed once at start-up by the manager, read by loader and main thread.
std::atomic<ResolveFileReferenceFunction> gResolveHook{&ResolveNothing};
std::atomic<GetFileReferenceFunction> gGetHook{&ReferenceNothing};

int32_t CurrentNothing() { return -1; }
InstanceId ResolveNothingIn(int32_t, int32_t, int32_t) { return 0; }
std::atomic<CurrentReadFileFunction> gCurrentHook{&CurrentNothing};
std::atomic<ResolveFileReferenceInFunction> gResolveInHook{&ResolveNothingIn};

// The file whose references this thread resolves instead of the one being
// read (-1: none).
thread_local int32_t tContextFile = -1;

}  // namespace

void SetFileReferenceContextHooks(CurrentReadFileFunction current, ResolveFileReferenceInFunction resolveIn) {
  gCurrentHook.store(current != nullptr ? current : &CurrentNothing, std::memory_order_release);
  gResolveInHook.store(resolveIn != nullptr ? resolveIn : &ResolveNothingIn, std::memory_order_release);
}

// Asks the hook alone; an active ScopedFileReferenceContext on this thread does not change the
// answer.
int32_t CaptureFileReferenceContext() { return gCurrentHook.load(std::memory_order_acquire)(); }

// Scopes nest: with 5 opened inside 3, the end of the inner one brings 3 back. They must end on
// the thread they began on, in reverse order.
ScopedFileReferenceContext::ScopedFileReferenceContext(int32_t readFile) : previous_(tContextFile) {
  tContextFile = readFile;
}

ScopedFileReferenceContext::~ScopedFileReferenceContext() { tContextFile = previous_; }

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
  // File 0 counts as a context, since -1 stands for none. The context file goes in first, ahead of
  // the reference's own file index.
  if (tContextFile >= 0) return gResolveInHook.load(std::memory_order_acquire)(tContextFile, fileIndex, localId);
  return gResolveHook.load(std::memory_order_acquire)(fileIndex, localId);
}

FileReference TranslateInstanceIdForWrite(InstanceId instanceId) {
  if (instanceId == 0) return FileReference{};
  return gGetHook.load(std::memory_order_acquire)(instanceId);
}

}  // namespace orrery
