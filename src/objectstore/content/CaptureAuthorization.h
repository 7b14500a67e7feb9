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
  // The user's grant given before any request (the command line).
  void GrantUpFront(uint32_t mode) { granted_ |= mode; }
  // Forgets every grant (tests).
  void ForgetGrants() { granted_ = 0; }

  // The hidden entity of the player's permission dialog, or 0.
  int32_t GetDialogEntity() const { return dialog_; }
  void SetDialogEntity(int32_t id) { dialog_ = id; }

 private:
  uint32_t granted_ = 0;
  uint32_t requested_ = 0;
  CaptureAccessRequest* pending_ = nullptr;
  int32_t dialog_ = 0;
};

// The process-wide record.
CaptureAuthorization& GetCaptureAuthorization();

// A new request for the bits (the caller holds one reference): while
// another one is open the error is reported and a finished request comes
// back; finished at once when every bit is granted.
CaptureAccessRequest* RequestCaptureAuthorization(uint32_t bits);
// The user's answer to the open request.
void FinishAuthorizationRequest(bool accepted);
// Nothing is requested.
bool IsAuthorizationIdle();

inline constexpr const char* kAuthorizationAlreadyPendingText =
    "A capture-device access request is pending already: the new one finishes at once";

}  // namespace orrery
