// Feeds arbitrary bytes to the object-store reader as a file of sound clips:
// every object of the table is read every way the program reads it (see
// ObjectStoreFuzzReading.h), and each clip that comes out is then used as a
// level and scripts use it, on a running sound manager over the engine's
// silent output: its after-load step makes the engine sound from the stored
// bytes (hostile WAV, AIFF, Ogg Vorbis, MPEG audio and module bytes reach the
// engine's codecs, old stored forms are wrapped into WAV blocks), its length,
// memory and samples are asked for and written, it is played on two channels
// (a streamed clip makes a second instance), the engine mixes a few blocks,
// and the sounds are released. The Ogg page test also sees the clip's bytes.
// Emitters and zones that come out are validated and their rolloff asked.
// Every input is read a second time as a file that carries a resource file
// (SoundResourceFuzzFile.h): its streamed clips then store a region of that
// file, which the after-load checks before the clip plays it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ObjectStoreFuzzReading.h"
#include "SoundResourceFuzzFile.h"
#include "audio/SoundAsset.h"
#include "audio/SoundEmitterComponent.h"
#include "audio/SoundSystemManager.h"
#include "audio/SoundZoneComponent.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "content/ContentToolStartup.h"
#include "core/objects/ManagerTable.h"

using namespace orrery;

namespace {

constexpr size_t kMaxObjectsPerInput = 4;
// Samples read and written back per clip.
constexpr uint32_t kMaxFrames = 2048;

SoundSystemManager* gManager = nullptr;
// Kept as a path only, as the object store keeps a level's resource file.
CompanionDataFile gResource;

// The resource file in a folder of this process's own, removed at exit.
std::string gResourceFolder;
void RemoveResourceFolder() {
  std::error_code error;
  std::filesystem::remove_all(gResourceFolder, error);
}

bool WriteResourceFile() {
  char folder[] = "/tmp/sound_clip_read_XXXXXX";
  if (mkdtemp(folder) == nullptr) return false;
  gResourceFolder = folder;
  std::atexit(&RemoveResourceFolder);
  const std::string path = gResourceFolder + "/level.assets.image2";
  const std::vector<uint8_t> wave = fuzz::SoundResourceWave();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(wave.data(), 1, wave.size(), file) == wave.size();
  std::fclose(file);
  gResource.Build(LabeledString(path), true);
  return written;
}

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
  return WriteResourceFile() && gManager->GetSystem() != nullptr;
}

void UseClip(SoundAsset& clip) {
  int32_t channels = 0;
  (void)IsOggVorbisStart(clip.data.data(), clip.data.size(), &channels);
  clip.AfterLoad(0);
  (void)clip.CreationMode();
  (void)clip.GetLengthSeconds();
  (void)clip.GetMemorySize();
  const uint32_t length = clip.GetLengthSamples();
  // Room for the sound's frames: the engine's channel count, not the field.
  int32_t type = 0, format = 0, soundChannels = 0, bits = 0;
  if (clip.GetSound() != nullptr) AudioSoundGetFormat(clip.GetSound(), &type, &format, &soundChannels, &bits);
  if (soundChannels > 4096) return;
  const size_t clipChannels = static_cast<size_t>(std::max(soundChannels, 1));
  const uint32_t frames = std::min(length, kMaxFrames);
  std::vector<float> samples(static_cast<size_t>(frames + 1) * clipChannels);
  clip.GetData(samples.data(), frames, length > frames ? length - frames : 0);
  clip.SetData(samples.data(), frames, 0);
  // More than the clip holds is cut.
  clip.GetData(samples.data(), length == 0 ? 1 : std::min(length + 1, frames + 1), 0);
  const AudioChannelHandle first = clip.CreateChannel(nullptr);
  const AudioChannelHandle second = clip.CreateChannel(nullptr);
  AudioSystem* system = gManager->GetSystem();
  for (AudioChannelHandle channel : {first, second}) {
    if (channel != 0) AudioChannelSetPaused(channel, 0);
  }
  for (int block = 0; block < 3; ++block) AudioSystemUpdate(system);
  clip.ReleaseSounds();
  AudioSystemUpdate(system);
}

void UseSoundObject(ObjectBase& object) {
  if (auto* clip = dynamic_cast<SoundAsset*>(&object)) {
    UseClip(*clip);
  } else if (auto* emitter = dynamic_cast<SoundEmitterComponent*>(&object)) {
    emitter->Validate(false);
    for (float distance : {0.0f, 0.5f, 1.0f, 7.0f, 1e6f}) (void)emitter->RolloffGain(distance);
  } else if (auto* zone = dynamic_cast<SoundZoneComponent*>(&object)) {
    zone->Validate(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  ObjectStoreFile file;
  if (!fuzz::ReadStoredObjects(file, data, size, kMaxObjectsPerInput, &UseSoundObject)) return 0;
  ObjectStoreFile withResource;
  if (!fuzz::OpenFuzzedFile(withResource, data, size)) return 0;
  CompanionDataFile* companions[ObjectStoreFile::kCompanionCount] = {nullptr, nullptr, nullptr};
  companions[ArchiveReadStream::kStreamedImage] = &gResource;
  withResource.AttachCompanions(companions);
  const std::vector<ObjectTableEntry> table = withResource.ObjectTable();
  for (size_t i = 0; i < table.size() && i < kMaxObjectsPerInput; ++i)
    fuzz::ReadEveryWay(withResource, table[i], &UseSoundObject);
  return 0;
}
