/*
 * Allows one open permission request at a time: Request returns either a finished operation or one
 * that stays pending with its bits, and Answer grants those bits and finishes it. The free
 * functions work on one static record.
 */
#include "objectstore/content/CaptureAuthorization.h"

#include "core/log/Log.h"

namespace orrery {

void CaptureAccessRequest::Finish() {
  Complete();
  SetProgress(1.0f);
  PublishDone();
}

CaptureAccessRequest* CaptureAuthorization::Request(uint32_t mode, bool& alreadyPending) {
  alreadyPending = pending_ != nullptr;
  auto* request = new CaptureAccessRequest;
  // Mode 0 asks for nothing and counts as granted. A request finished here leaves the recorded
  // bits and the pending request unchanged.
  if (alreadyPending || Has(mode)) {
    request->Finish();
    return request;
  }
  requested_ = mode;
  request->Retain();
  pending_ = request;
  return request;
}

void CaptureAuthorization::Answer(bool grant) {
  if (grant) granted_ |= requested_;
  requested_ = 0;
  CaptureAccessRequest* request = pending_;
  // Cleared before Finish, so code run by the completion can already make a new request.
  pending_ = nullptr;
  if (request == nullptr) return;
  request->Finish();
  request->Release();
}

void CaptureAuthorization::Reset() {
  requested_ = 0;
  if (pending_ != nullptr) pending_->Release();
  pending_ = nullptr;
}

CaptureAuthorization& GetCaptureAuthorization() {
  static CaptureAuthorization record;
  return record;
}

CaptureAccessRequest* RequestCaptureAuthorization(uint32_t bits) {
  bool alreadyPending = false;
  CaptureAccessRequest* request = GetCaptureAuthorization().Request(bits, alreadyPending);
  if (alreadyPending) ReportError(kAuthorizationAlreadyPendingText, 0, __FILE__, __LINE__, kReportError);
  return request;
}

void FinishAuthorizationRequest(bool accepted) { GetCaptureAuthorization().Answer(accepted); }

bool IsAuthorizationIdle() { return GetCaptureAuthorization().GetRequested() == 0; }

}  // namespace orrery
