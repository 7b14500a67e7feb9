/*
 * Keeps a locked table of named downloads and serves their bytes through open, close, read and
 * seek callbacks. A feed is added under a generated name, the open callback finds it by that name
 * and makes a record, and reads and seeks then work on that record alone. Removing a feed
 * therefore stops new opens but leaves open files working, since the table and each record hold
 * separate references.
 */
#include "audio/SoundDownloadFeed.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "audio/SoundNames.h"
#include "core/threads/PlatformMutex.h"
#include "objectstore/web/WebRequest.h"

namespace orrery {

namespace {

// The table owns one reference to source, taken in AddDownloadFeed and dropped in
// RemoveDownloadFeed.
struct DownloadFeed {
  SoundDownloadSource* source = nullptr;
  bool playWhileDownloading = false;
};

// Guards both the table and the name counter below.
PlatformMutex gFeedsLock;
std::map<std::string, DownloadFeed> gFeeds;
uint64_t gNextFeed = 1;

class WebRequestSoundSource final : public SoundDownloadSource {
 public:
  explicit WebRequestSoundSource(WebRequestBase* request) : request_(request) { request_->Retain(); }
  void AddReference() override { references_.fetch_add(1, std::memory_order_relaxed); }
  void DropReference() override {
    // The count starts at 1 for the creator, so the drop that finds 1 is the last and deletes the
    // object; the private destructor keeps others from doing so.
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  void Lock() override { request_->Lock(); }
  void Unlock() override { request_->Unlock(); }
  const uint8_t* GetData() override { return request_->GetDataNoWait(); }
  // A negative size would become a huge unsigned count, so it is raised to 0 first.
  uint32_t GetByteCount() override { return static_cast<uint32_t>(std::max(request_->GetSizeNoWait(), 0)); }
  float GetProgress() override { return request_->GetProgress(); }
  std::string GetName() override { return request_->GetUrl().CStr(); }

 private:
  ~WebRequestSoundSource() { request_->Release(); }
  WebRequestBase* request_;
  std::atomic<int32_t> references_{1};
};

}  // namespace

SoundDownloadSource* MakeWebRequestSoundSource(WebRequestBase* request) {
  return request != nullptr ? new WebRequestSoundSource(request) : nullptr;
}

std::string AddDownloadFeed(SoundDownloadSource* source, bool playWhileDownloading) {
  if (source == nullptr) return {};
  // The feed's own reference comes on top of the caller's, which the caller still has to drop.
  source->AddReference();
  PlatformMutexLock lock(gFeedsLock);
  // The counter only goes up, so the name of a removed feed does not come to mean a later
  // download.
  const std::string name = kDownloadFeedPrefix + std::to_string(gNextFeed++);
  gFeeds[name] = DownloadFeed{source, playWhileDownloading};
  return name;
}

void RemoveDownloadFeed(const std::string& name) {
  SoundDownloadSource* source = nullptr;
  {
    PlatformMutexLock lock(gFeedsLock);
    auto found = gFeeds.find(name);
    if (found == gFeeds.end()) return;
    source = found->second.source;
    gFeeds.erase(found);
  }
  // Dropped after the table lock is released, because the last reference runs the source's
  // destructor.
  source->DropReference();
}

AudioResult DownloadOpen(const char* name, int32_t wide, uint32_t* fileSize, void** handle, void** userData) {
  (void)wide;
  if (name == nullptr || fileSize == nullptr || handle == nullptr || userData == nullptr) return kAudioInvalidArgument;
  DownloadFeed feed;
  {
    PlatformMutexLock lock(gFeedsLock);
    auto found = gFeeds.find(name);
    if (found == gFeeds.end()) return kAudioInvalidArgument;
    feed = found->second;
    // Taken while the table is still locked; otherwise a removal on another thread could free the
    // source before it is used below. On success this reference passes to the record, and
    // DownloadClose drops it.
    feed.source->AddReference();
  }
  SoundDownloadSource* source = feed.source;
  source->Lock();
  const uint32_t received = source->GetByteCount();
  const float progress = std::min(source->GetProgress(), 1.0f);
  // Nothing yet, or no progress to estimate the size from: not ready.
  if (received == 0 || !(progress > 0.0f)) {
    source->Unlock();
    source->DropReference();
    return kAudioNotReady;
  }
  // With 3000 bytes received at progress 0.25 the estimate is 12000 bytes.
  const double estimate = static_cast<double>(received) / static_cast<double>(progress);
  auto* record = new DownloadFileRecord();
  record->source = source;
  record->fileSize = estimate >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(estimate);
  record->playWhileDownloading = feed.playWhileDownloading;
  source->Unlock();
  *fileSize = record->fileSize;
  *handle = record;
  *userData = record;
  return kAudioOk;
}

AudioResult DownloadClose(void* handle, void* userData) {
  (void)userData;
  if (handle == nullptr) return kAudioInvalidArgument;
  auto* record = static_cast<DownloadFileRecord*>(handle);
  record->source->DropReference();
  delete record;
  return kAudioOk;
}

AudioResult DownloadRead(void* handle, void* buffer, uint32_t sizeBytes, uint32_t* bytesRead, void* userData) {
  (void)userData;
  if (bytesRead != nullptr) *bytesRead = 0;
  if (handle == nullptr || (buffer == nullptr && sizeBytes != 0)) return kAudioInvalidArgument;
  auto* record = static_cast<DownloadFileRecord*>(handle);
  SoundDownloadSource* source = record->source;
  source->Lock();
  const uint32_t received = source->GetByteCount();
  // A seek may go up to the estimated size, past what has arrived. Without this test the unsigned
  // subtraction below would wrap round.
  if (received < record->position) {
    source->Unlock();
    return kAudioNotReady;
  }
  // With 1000 bytes received, position 900 and 400 asked for, n is 100; the position moves to 1000
  // and the short read is reported as end of file.
  const uint32_t n = std::min(received - record->position, sizeBytes);
  if (n != 0) std::memcpy(buffer, source->GetData() + record->position, n);
  record->position += n;
  source->Unlock();
  if (bytesRead != nullptr) *bytesRead = n;
  return n < sizeBytes ? kAudioEndOfFile : kAudioOk;
}

AudioResult DownloadSeek(void* handle, uint32_t position, void* userData) {
  (void)userData;
  if (handle == nullptr) return kAudioInvalidArgument;
  auto* record = static_cast<DownloadFileRecord*>(handle);
  // A clip playing while its download arrives never moves (a seek to where
  // it is already moves nothing); none goes beyond the estimated size.
  if (position > record->fileSize) return kAudioCannotSeek;
  if (record->playWhileDownloading && position != record->position) {
    record->source->Lock();
    const bool complete = record->source->GetProgress() >= 1.0f;
    record->source->Unlock();
    if (!complete) return kAudioCannotSeek;
  }
  record->position = position;
  return kAudioOk;
}

}  // namespace orrery
