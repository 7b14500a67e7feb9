// An ICMP echo (ping) for scripts and the session, run on a worker thread.
// The caller and the worker share only the job, whose fields are read and
// written under its lock and whose life ends with the last Release.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/threads/PlatformMutex.h"
#include "core/threads/PlatformThread.h"

namespace orrery::net {

class EchoJob {
 public:
  // result -1, done 0, one reference (the creator's).
  explicit EchoJob(const std::string& host);
  EchoJob(const EchoJob&) = delete;
  EchoJob& operator=(const EchoJob&) = delete;

  void AddRef();
  // The last release frees the job.
  void Release();
  int32_t RefCount() const;

  int32_t GetResult() const;
  void SetResult(int32_t milliseconds);
  bool IsDone() const;
  void SetDone(bool done);
  std::string GetHost() const;

 private:
  ~EchoJob() = default;

  mutable PlatformMutex lock_;
  int32_t result_ = -1;  // round trip in ms; -1 until a reply arrives
  bool done_ = false;
  std::string host_;
  int32_t refCount_ = 1;
};

// The release of a script's reference to a job, from whichever thread the
// script runtime makes it on. On the main thread (or before one is named)
// it is made at once; from another thread (the runtime's finaliser, which
// runs when a collection found the script object unreachable) it is handed
// to the main thread, which makes it at its next ReleaseHandedOverEchoJobs
// (the session's frame update). A job made on the main thread is then only
// ever touched by the main thread and the echo worker, which the job's own
// lock and the worker's start order; the finaliser thread touches nothing
// but the hand-over list.
void ReleaseEchoJobOnMainThread(EchoJob* job);
// Makes the releases handed over so far (main thread only).
void ReleaseHandedOverEchoJobs();
// How many releases wait for the main thread.
size_t HandedOverEchoJobReleases();

// True for the dotted text of an address an echo may go to: one host, not
// 0.0.0.0/8, not a multicast (224/4) or reserved or broadcast (240/4)
// address. Names are not taken (they would be read as no address at all).
bool IsEchoTarget(const std::string& host, uint32_t& address);

// The worker's body: runs one echo of the job and always ends by releasing
// its reference (which the caller took for it). A target that is not an echo
// target is refused with one report; a platform without ICMP is logged and
// tried again on the next run.
int32_t EchoWorker(EchoJob* job);

// The worker thread: Start takes a reference for the worker.
class EchoWorkerThread {
 public:
  EchoWorkerThread();
  ~EchoWorkerThread();
  // False while the last run is still going.
  bool Start(EchoJob* job);
  bool IsRunning() const;
  void Wait();

 private:
  static void* Entry(void* job);
  PlatformThread thread_;
};

}  // namespace orrery::net
