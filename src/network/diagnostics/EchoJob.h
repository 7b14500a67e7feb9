// An ICMP echo (ping) for scripts and the session, run on a worker thread.
// The caller and the worker share only the job, whose fields are read and
// written under its lock and whose life ends with the last Release.
#pragma once

#include <atomic>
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
