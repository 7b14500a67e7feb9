// A bundle made from bytes through the player's own background loader: the
// request waits for its reader on the loader thread, becomes a bundle on
// the main thread, reports progress that never goes back, and its
// completion (what a script's coroutine attaches) runs once, on the main
// thread, with the object it was given; a request of higher priority runs
// first.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "app/levels/BackgroundLoader.h"
#include "app/wiring/BundleServiceInstall.h"
#include "content/ContentBuilder.h"
#include "content/ContentBundles.h"
#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/ThreadIds.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "objectstore/content/BundleAsset.h"
#include "objectstore/content/BundleCreation.h"
#include "objectstore/content/BundleNames.h"
#include "objectstore/content/BundleServices.h"
#include "objectstore/content/BundleUnloading.h"

namespace orrery::bundle_request_tests {
namespace {

std::vector<uint8_t> Build(const char* description) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(BuildObjectStoreBytesFromText(description, ContentBuildOverrides{}, bytes, error)) << error.CStr();
  return bytes;
}

// A bundle named after `main`, holding an entity "Beacon" and filler that
// keeps the decoder busy for a while.
std::vector<uint8_t> BeaconBundle(const std::string& main, size_t fillerBytes) {
  // The filler is an asset with a long name (every contained file is an
  // object-store file).
  std::string name(fillerBytes, 'a');
  std::mt19937 random(5);
  for (char& ch : name) ch = static_cast<char>('a' + random() % 7);
  const std::string fillerDescription =
      R"({"objects": [{"localId": 1, "class": "PreloadListAsset", "fields": {"name": ")" + name + R"("}}]})";
  const std::vector<uint8_t> filler = Build(fillerDescription.c_str());
  std::vector<BundleContainedFile> files = {
      {std::string(kShortBundleMainPrefix) + main,
       Build(R"({"externalFiles": [{"path": "beacon"}], "objects": [{"localId": 1, "class": "BundleAsset",
         "fields": {"name": "Beacons", "container": [{"first": "beacon", "second": {"asset": {"file": "beacon", "localId": 2}}}]}}]})")},
      {"beacon", Build(R"({"objects": [{"localId": 2, "class": "EntityObject", "fields": {"name": "Beacon"}}]})")},
      {"filler/" + main, filler}};
  std::vector<uint8_t> archive;
  LabeledString error;
  EXPECT_TRUE(WriteContentArchive(files, BundleWriteOptions{true, 3, 2, 1}, archive, error)) << error.CStr();
  return archive;
}

struct CompletionRecord {
  int calls = 0;
  int releases = 0;
  bool onMainThread = false;
  ObjectBase* object = nullptr;
  std::vector<int>* order = nullptr;
  int tag = 0;
};

void OnComplete(ObjectBase* object, void* data) {
  auto* record = static_cast<CompletionRecord*>(data);
  ++record->calls;
  record->onMainThread = IsMainThread();
  record->object = object;
  if (record->order != nullptr) record->order->push_back(record->tag);
}
void OnRelease(void* data) { ++static_cast<CompletionRecord*>(data)->releases; }

class BundleRequestsOnTheLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    if (!IsMainThread()) SetMainThreadId(GetCurrentThreadId());
    store_ = new PlayerObjectStoreManager(0, 2);
    InstallBundleServices();
    target_ = ProduceObject(ProduceObjectRequest{EntityObject::kClassId});
  }
  void TearDown() override {
    DestroyBackgroundLoader();
    SetBundleServices(BundleServices{});
    DestroyObjectAndFree(target_);
    delete store_;
  }
  // Frames until the request is done and its completion has run: a request
  // is done once the main thread has integrated it, but the loader thread
  // hands it back for its completion a moment later, and a later frame
  // runs that.
  void PumpUntilDone(AsyncOperation* request, std::vector<float>* progress = nullptr) {
    for (int i = 0; i < 20000 && (!request->IsDone() || request->HasPendingCompletion()); ++i) {
      if (progress != nullptr) progress->push_back(request->GetProgress());
      GetBackgroundLoader().FrameUpdate();
      SleepSeconds(0.001);
    }
    GetBackgroundLoader().FrameUpdate();
  }

  PlayerObjectStoreManager* store_ = nullptr;
  ObjectBase* target_ = nullptr;
};

TEST_F(BundleRequestsOnTheLoader, ARequestBecomesABundleOnTheMainThreadAndCompletesThere) {
  const std::vector<uint8_t> archive = BeaconBundle("first", 3 << 20);
  BundleFromMemoryRequest* request =
      BundleFromMemoryRequest::Create(archive.data(), static_cast<uint32_t>(archive.size()));
  EXPECT_FALSE(request->IsDone());
  CompletionRecord record;
  request->SetCompletion(target_, &OnComplete, &record, &OnRelease);
  std::vector<float> progress;
  PumpUntilDone(request, &progress);
  ASSERT_TRUE(request->IsDone());
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]) << i;
  EXPECT_EQ(request->GetProgress(), 1.0f);
  EXPECT_EQ(record.calls, 1);
  EXPECT_EQ(record.releases, 1);
  EXPECT_TRUE(record.onMainThread);
  EXPECT_EQ(record.object, target_);
  BundleAsset* bundle = ResolveBundleAsset(request->GetBundleId());
  ASSERT_NE(bundle, nullptr);
  EXPECT_STREQ(bundle->GetName(), "Beacons");
  ClassIdAssetFilter entities(EntityObject::kClassId);
  ObjectBase* beacon = bundle->LoadAsset("BEACON", entities);
  ASSERT_NE(beacon, nullptr);
  EXPECT_STREQ(beacon->GetName(), "Beacon");
  EXPECT_EQ(request->GetReferenceCount(), 1);  // the loader let go
  request->Release();
  UnloadBundleFiles(bundle, true);
  EXPECT_FALSE(store_->IsFileOpen("beacon"));
}

TEST_F(BundleRequestsOnTheLoader, TheRequestOfHigherPriorityRunsFirst) {
  // The loader thread is held by a first request while two more are
  // queued: the one of higher priority is integrated before the other.
  const std::vector<uint8_t> busy = BeaconBundle("busy", 1 << 20);
  const std::vector<uint8_t> low = BeaconBundle("low", 1000);
  const std::vector<uint8_t> high = BeaconBundle("high", 1000);
  std::vector<int> order;
  CompletionRecord records[3];
  BundleFromMemoryRequest* requests[3] = {
      BundleFromMemoryRequest::Create(busy.data(), static_cast<uint32_t>(busy.size())), nullptr, nullptr};
  // The loader thread takes the first and, once its reader is through,
  // waits for the main thread to integrate it; only then are the others
  // queued.
  GetBackgroundLoader().FrameUpdate();
  for (int i = 0; i < 20000 && GetBackgroundLoader().GetAwaitingIntegration() != requests[0]; ++i) SleepSeconds(0.001);
  ASSERT_EQ(GetBackgroundLoader().GetAwaitingIntegration(), requests[0]);
  requests[1] = BundleFromMemoryRequest::Create(low.data(), static_cast<uint32_t>(low.size()));
  requests[2] = BundleFromMemoryRequest::Create(high.data(), static_cast<uint32_t>(high.size()));
  requests[1]->SetPriority(1);
  requests[2]->SetPriority(5);
  for (int i = 0; i < 3; ++i) {
    records[i].order = &order;
    records[i].tag = i;
    requests[i]->SetCompletion(target_, &OnComplete, &records[i], &OnRelease);
  }
  for (BundleFromMemoryRequest* request : requests) PumpUntilDone(request);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], 0);
  EXPECT_EQ(order[1], 2);
  EXPECT_EQ(order[2], 1);
  // Three bundles, but their files share the name "beacon": the later two
  // are refused, and nothing of theirs stays open.
  EXPECT_NE(ResolveBundleAsset(requests[0]->GetBundleId()), nullptr);
  EXPECT_EQ(requests[1]->GetBundleId(), 0);
  EXPECT_EQ(requests[2]->GetBundleId(), 0);
  EXPECT_FALSE(store_->IsFileOpen("pk-high"));
  UnloadBundleFiles(ResolveBundleAsset(requests[0]->GetBundleId()), true);
  for (BundleFromMemoryRequest* request : requests) request->Release();
}

TEST_F(BundleRequestsOnTheLoader, AStoppedLoaderReleasesQueuedRequestsWithoutCallingTheirCompletion) {
  const std::vector<uint8_t> archive = BeaconBundle("stopped", 1000);
  BundleFromMemoryRequest* request =
      BundleFromMemoryRequest::Create(archive.data(), static_cast<uint32_t>(archive.size()));
  CompletionRecord record;
  request->SetCompletion(target_, &OnComplete, &record, &OnRelease);
  // Never pumped: the loader's thread has not started.
  DestroyBackgroundLoader();
  EXPECT_EQ(record.calls, 0);
  EXPECT_EQ(record.releases, 1);
  EXPECT_EQ(request->GetReferenceCount(), 1);
  request->Release();
}

}  // namespace
}  // namespace orrery::bundle_request_tests
