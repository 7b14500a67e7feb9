// Feeds arbitrary bytes to a sound clip as a download that arrives in
// pieces, on a running sound manager over the engine's silent output. The
// first byte picks whether the clip plays while the download arrives, the
// sound type (from the download's name or given), the piece size and the
// progress the download reports; the rest is the downloaded file. Each
// piece is followed by what a level does with the clip: asking whether it
// is ready, playing it on two channels, the engine's update (which reads
// the download through the clip's file callbacks and decodes it), and a
// seek. The callbacks are also called directly with positions and sizes
// taken from the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "audio/SoundAsset.h"
#include "audio/SoundDownloadFeed.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"

using namespace orrery;

namespace {

constexpr size_t kMaxInput = 1 << 16;

class FuzzDownload final : public SoundDownloadSource {
 public:
  FuzzDownload(std::string name, const uint8_t* bytes, size_t size) : name_(std::move(name)), file_(bytes, bytes + size) {}
  void AddReference() override { ++references_; }
  void DropReference() override { --references_; }
  void Lock() override { lock_.lock(); }
  void Unlock() override { lock_.unlock(); }
  const uint8_t* GetData() override { return received_.data(); }
  uint32_t GetByteCount() override { return static_cast<uint32_t>(received_.size()); }
  float GetProgress() override { return progress_; }
  std::string GetName() override { return name_; }
  void Arrive(size_t n, float progress) {
    std::lock_guard<std::mutex> hold(lock_);
    n = std::min(n, file_.size() - received_.size());
    received_.insert(received_.end(), file_.begin() + static_cast<std::ptrdiff_t>(received_.size()),
                     file_.begin() + static_cast<std::ptrdiff_t>(received_.size() + n));
    progress_ = progress;
  }
  bool Complete() const { return received_.size() == file_.size(); }
  int References() const { return references_; }

 private:
  std::string name_;
  std::vector<uint8_t> file_;
  std::vector<uint8_t> received_;
  float progress_ = 0.0f;
  int references_ = 1;
  std::mutex lock_;
};

SoundSystemManager* gManager = nullptr;

bool Start() {
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  SoundOutputChoice choice;
  choice.outputType = kOutputTypeSilent;
  choice.initFlags = kAudioInitStreamsInUpdate;
  SoundSystemManager::SetOutputChoice(choice);
  gManager = ProduceObjectOfClass<SoundSystemManager>();
  SetManagerByIndex(kManagerSlotSoundSystem, gManager);
  gManager->AfterLoad(0);
  return gManager->GetSystem() != nullptr;
}

// The callbacks called directly on a feed of the download.
void CallCallbacks(FuzzDownload& download, const uint8_t* data, size_t size, bool playWhile) {
  const std::string feed = AddDownloadFeed(&download, playWhile);
  uint32_t fileSize = 0;
  void* handle = nullptr;
  void* user = nullptr;
  if (DownloadOpen(feed.c_str(), 0, &fileSize, &handle, &user) == kAudioOk) {
    uint8_t buffer[512];
    for (size_t i = 0; i + 4 <= std::min<size_t>(size, 64); i += 4) {
      uint32_t word = 0;
      std::memcpy(&word, data + i, 4);
      uint32_t got = 0;
      if ((word & 1) != 0) {
        DownloadSeek(handle, word >> 1, user);
      } else {
        DownloadRead(handle, buffer, (word >> 1) % sizeof(buffer), &got, user);
      }
    }
    DownloadClose(handle, user);
  }
  RemoveDownloadFeed(feed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  if (!started || size < 1 || size > kMaxInput) return 0;
  const uint8_t options = data[0];
  const bool playWhile = (options & 1) != 0;
  static const char* const kNames[] = {"http://fuzz.test/a.wav", "http://fuzz.test/a.ogg", "http://fuzz.test/a.aif",
                                       "http://fuzz.test/song.it"};
  const char* name = kNames[(options >> 1) & 3];
  static const int32_t kTypes[] = {0, 0, kClipTypeRaw, kClipTypeWave};
  const int32_t type = kTypes[(options >> 3) & 3];
  const size_t piece = size_t{256} << ((options >> 5) & 7);
  FuzzDownload download(name, data + 1, size - 1);
  CallCallbacks(download, data + 1, size - 1, playWhile);

  auto* clip = ProduceObjectOfClass<SoundAsset>();
  clip->Reset();
  clip->is3D = 0;
  if (clip->InitFromStream(&download, playWhile, type)) {
    AudioSystem* system = gManager->GetSystem();
    for (int step = 0; step < 12 && !(download.Complete() && step > 2); ++step) {
      download.Arrive(piece, download.Complete() ? 1.0f : 0.5f);
      if (!clip->PollStreamReady()) continue;
      for (int c = 0; c < 2; ++c) {
        const AudioChannelHandle channel = clip->CreateChannel(nullptr);
        if (channel == 0) continue;
        AudioChannelSetPaused(channel, false);
        AudioChannelSetPosition(channel, static_cast<uint32_t>(step) * 997u, 1);
      }
      AudioSystemUpdate(system);
    }
    (void)clip->GetLengthSamples();
    (void)clip->GetMemorySize();
  }
  DestroyObjectAndFree(clip);
  AudioSystemUpdate(gManager->GetSystem());
  if (download.References() != 1) __builtin_trap();  // a reference left behind
  return 0;
}
