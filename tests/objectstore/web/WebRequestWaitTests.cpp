// Waiting for a web request through the timer scheduler: the waiter is
// resumed once, from the frame after it was scheduled, only when the
// request is done; the entry's end releases the request and the argument;
// a target destroyed meanwhile drops the wait without resuming it.
#include <gtest/gtest.h>

#include "LoopbackHttpServer.h"
#include "core/objects/EntityObject.h"
#include "core/objects/FrameManagersForTest.h"
#include "objectstore/ObjectStoreWorldSupport.h"
#include "objectstore/web/WebNames.h"
#include "objectstore/web/WebRequest.h"
#include "objectstore/web/WebRequestWaits.h"

namespace orrery::web_request_wait_tests {
namespace {

struct WaitCounts {
  int resumed = 0;
  int released = 0;
};

void Resume(ObjectBase* target, void* argument) {
  (void)target;
  ++static_cast<WaitCounts*>(argument)->resumed;
}

void ReleaseArgument(void* argument) { ++static_cast<WaitCounts*>(argument)->released; }

class WebRequestWaitTest : public store_test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy", kWebProxyVariable}) ::unsetenv(name);
    managers_.Install();
    managers_.time->SetCaptureFrameRate(10);
    target_ = ProduceObjectOfClass<EntityObject>();
  }
  void TearDown() override {
    if (target_ != nullptr) DestroyObjectAndFree(target_);
    managers_.Remove();
    server_.Stop();
    StoreFixture::TearDown();
  }
  // Every frame moves the time on by 0.1 s.
  void NextFrame() {
    managers_.time->Update();
    managers_.timers->Fire(kTimerStageFrame);
  }

  testing::FrameManagersForTest managers_;
  web_test::LoopbackHttpServer server_;
  EntityObject* target_ = nullptr;
};

TEST_F(WebRequestWaitTest, TheWaiterIsResumedOnceWhenTheRequestIsDone) {
  server_.SetRoute("/hello", web_test::Route{200, "OK", {}, "hello"});
  WebRequest* request = WebRequest::Create(server_.Url("/hello").c_str(), nullptr, -1, {}, false, 0, 0);
  request->Retain();
  WaitCounts counts;
  ASSERT_TRUE(ScheduleWhenWebRequestDone(request, &Resume, target_, &counts, &ReleaseArgument));
  EXPECT_EQ(request->GetReferenceCount(), 2);
  // Not in the frame it was scheduled in, even when the request is done.
  request->WaitUntilDone();
  managers_.timers->Fire(kTimerStageFrame);
  EXPECT_EQ(counts.resumed, 0);
  NextFrame();
  EXPECT_EQ(counts.resumed, 1);
  EXPECT_EQ(counts.released, 1);
  EXPECT_EQ(request->GetReferenceCount(), 1);
  NextFrame();
  EXPECT_EQ(counts.resumed, 1);
  request->Release();
}

TEST_F(WebRequestWaitTest, AWaitWhoseTargetGoesIsDroppedWithoutResuming) {
  web_test::Route stall;
  stall.body = "never all of it";
  stall.cutAfter = 3;
  stall.stall = true;
  server_.SetRoute("/stall", stall);
  WebRequest* request = WebRequest::Create(server_.Url("/stall").c_str(), nullptr, -1, {}, false, 0, 0);
  request->Retain();
  WaitCounts counts;
  ASSERT_TRUE(ScheduleWhenWebRequestDone(request, &Resume, target_, &counts, &ReleaseArgument));
  NextFrame();
  NextFrame();
  EXPECT_EQ(counts.resumed, 0);
  DestroyObjectAndFree(target_);
  target_ = nullptr;
  NextFrame();
  EXPECT_EQ(counts.resumed, 0);
  EXPECT_EQ(counts.released, 1);
  EXPECT_EQ(request->GetReferenceCount(), 1);
  request->Abort();
  request->Release();
}

}  // namespace
}  // namespace orrery::web_request_wait_tests
