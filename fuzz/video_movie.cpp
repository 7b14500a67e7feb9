// Opens arbitrary bytes as a stored movie through the video texture, the
// way a level's movie is loaded and played: the texture reads the Ogg pages,
// the Theora and Vorbis headers and plays the movie for a bounded number of
// frames on a clock that the target drives, with a sound clip on a silent
// output so that the sound is decoded too. The first input byte picks the
// loop mode and the clock's step; the rest is the movie.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "audio/SoundAsset.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/time/RealtimeClock.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/video/VideoTexture.h"

using namespace orrery;

namespace {

double gNow = 100.0;
double ReadNow(void*) { return gNow; }
RealtimeClock gClock{&ReadNow, nullptr, nullptr};

SoundSystemManager* gManager = nullptr;

bool Start() {
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  SetRenderDevice(new NullRenderDevice);
  SetRealtimeClock(&gClock);
  SoundOutputChoice choice;
  choice.outputType = kOutputTypeSilent;
  SoundSystemManager::SetOutputChoice(choice);
  gManager = ProduceObjectOfClass<SoundSystemManager>();
  SetManagerByIndex(kManagerSlotSoundSystem, gManager);
  gManager->AfterLoad(0);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  VideoTexture* texture = ProduceObjectOfClass<VideoTexture>();
  SoundAsset* clip = ProduceObjectOfClass<SoundAsset>();
  if (texture == nullptr || clip == nullptr) return 0;
  clip->is3D = 0;
  texture->SetName("fuzzed");
  texture->SetMovieData(data + 1, size - 1);
  texture->SetAudioClip(clip);
  texture->SetLoop((mode & 1) != 0);
  texture->AfterLoad(0);
  clip->CreateChannel(nullptr);
  texture->Play();
  const double step = 0.005 + 0.01 * ((mode >> 1) & 7);
  for (int32_t frame = 0; frame < 40 && texture->IsPlaying(); ++frame) {
    texture->UpdateFrame();
    clip->ClearPendingBytes();
    gNow += step;
  }
  texture->Stop();
  DestroyObjectAndFree(texture);
  clip->ReleaseSounds();
  DestroyObjectAndFree(clip);
  return 0;
}
