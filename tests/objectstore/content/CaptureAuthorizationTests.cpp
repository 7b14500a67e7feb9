// The capture-device access record: requests that need no answer finish at
// once, a second request while one waits finishes at once and says so, and
// the answer grants (or not) the requested bits and finishes the request.
#include <gtest/gtest.h>

#include "objectstore/content/CaptureAuthorization.h"

namespace orrery::capture_authorization_tests {
namespace {

TEST(CaptureAuthorization, ARequestWaitsForTheAnswerThatGrantsItsBits) {
  CaptureAuthorization record;
  bool alreadyPending = true;
  CaptureAccessRequest* request = record.Request(kCaptureAccessVideo | kCaptureAccessAudio, alreadyPending);
  EXPECT_FALSE(alreadyPending);
  EXPECT_FALSE(request->IsDone());
  EXPECT_EQ(record.GetRequested(), 3u);
  EXPECT_FALSE(record.Has(kCaptureAccessVideo));

  record.Answer(true);
  EXPECT_TRUE(request->IsDone());
  EXPECT_FLOAT_EQ(request->GetProgress(), 1.0f);
  EXPECT_EQ(request->GetReferenceCount(), 1);  // the record let go of its own
  EXPECT_TRUE(record.Has(kCaptureAccessVideo | kCaptureAccessAudio));
  EXPECT_EQ(record.GetRequested(), 0u);
  request->Release();

  // Everything asked for is granted: done at once, nothing recorded.
  CaptureAccessRequest* again = record.Request(kCaptureAccessAudio, alreadyPending);
  EXPECT_TRUE(again->IsDone());
  EXPECT_FALSE(record.IsPending());
  again->Release();
}

TEST(CaptureAuthorization, ARefusalGrantsNothingAndASecondRequestWhileOneWaitsFinishesAtOnce) {
  CaptureAuthorization record;
  bool alreadyPending = false;
  CaptureAccessRequest* first = record.Request(kCaptureAccessVideo, alreadyPending);
  CaptureAccessRequest* second = record.Request(kCaptureAccessAudio, alreadyPending);
  EXPECT_TRUE(alreadyPending);
  EXPECT_TRUE(second->IsDone());
  EXPECT_EQ(record.GetRequested(), static_cast<uint32_t>(kCaptureAccessVideo));

  record.Answer(false);
  EXPECT_TRUE(first->IsDone());
  EXPECT_FALSE(record.Has(kCaptureAccessVideo));
  // An answer with nothing pending changes nothing.
  record.Answer(true);
  EXPECT_FALSE(record.Has(kCaptureAccessVideo));
  first->Release();
  second->Release();
}

}  // namespace
}  // namespace orrery::capture_authorization_tests
