// The record of the user's permission to use capture devices (cameras and
// microphones): the granted bits, the bits a pending request asks for, and
// that request, an operation scripts wait on like a content load. Nothing
// is queued on the background loader: the request finishes when it is
// answered (or at once when it needs no answer).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "objectstore/content/AsyncOperation.h"

namespace orrery {

enum CaptureAccessBits : uint32_t {
  kCaptureAccessVideo = 1,
  kCaptureAccessAudio = 2,
};

// An access request: done once answered.
class CaptureAccessRequest final : public AsyncOperation {
 public:
  void Run() override {}
  // Runs its completion, then publishes done with progress 1.
  void Finish();
};

class CaptureAuthorization {
 public:
  // Every bit of the mode is granted (mode 0: true).
  bool Has(uint32_t mode) const { return (granted_ & mode) == mode; }
  uint32_t GetGranted() const { return granted_; }
  uint32_t GetRequested() const { return requested_; }
  bool IsPending() const { return pending_ != nullptr; }

  // A new request (the caller owns one reference): finished at once, with
  // `alreadyPending` set, while another one waits, and finished at once when
  // every bit is granted already; otherwise the bits are recorded and the
  // request waits for Answer (the record keeps a reference of its own).
  CaptureAccessRequest* Request(uint32_t mode, bool& alreadyPending);
  // Grants the requested bits when `grant` is true; the requested bits are
  // cleared, and a pending request finishes and is released.
  void Answer(bool grant);
  // Drops a pending request without answering it (shutdown, tests).
  void Reset();

 private:
  uint32_t granted_ = 0;
  uint32_t requested_ = 0;
  CaptureAccessRequest* pending_ = nullptr;
};

// The process-wide record.
CaptureAuthorization& GetCaptureAuthorization();

}  // namespace orrery
