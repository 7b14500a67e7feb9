// SoundAsset (class 83): an audio clip. Its stored bytes (WAV, AIFF, Ogg
// Vorbis, MPEG audio, tracker modules) become one engine sound through the
// sound manager, decompressed or compressed in memory, or streamed; the
// emitters get paused channels of it (a streamed clip gives each playback a
// sound instance of its own). Scripts read and write its samples as floats.
// A clip may also be fed from outside: by a download (SoundDownloadFeed.h),
// a movie's audio, a recording device, or a script that generates its
// samples (ScriptSampleCalls).
//
// Stored form (version 4): the asset's name, sampleFormat, soundType (int32),
// is3D, reserveLoadedSound (bytes), alignment, loadType (int32), the audio
// bytes (a 32-bit count and the bytes), alignment; a streamed clip read
// from a file with a resource file stores instead its region there (byte
// count and offset) and no bytes. Version 3 stored a
// decompress-on-load byte instead of loadType; versions 1 and 2 an old format
// index, the frequency and raw PCM, which is wrapped into an in-memory WAV.
//
// Main thread, except the movie queue (movie decoder and the engine's stream
// thread, under its lock) and the script sample calls (engine threads).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/SoundNames.h"
#include "audio/engine/AudioEngineApi.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ArchiveReadStream.h"
#include "core/archive/CompanionDataFile.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectTransfer.h"
#include "core/threads/PlatformMutex.h"

namespace orrery {

class SoundDownloadSource;
class SoundEmitterComponent;
class SoundSystemManager;

// What plays its sound through a clip's movie feed (a video texture's
// decoder): it hears the channel the clip was started on.
class MovieSoundSource {
 public:
  virtual void SetAudioChannel(AudioChannelHandle channel) = 0;

 protected:
  ~MovieSoundSource() = default;
};

// The engine's sound types the clip knows by name.
inline constexpr int32_t kClipTypeUnknown = 0;
inline constexpr int32_t kClipTypeModule = 10;
inline constexpr int32_t kClipTypeImpulse = 12;
inline constexpr int32_t kClipTypeMpeg = 13;
inline constexpr int32_t kClipTypeVorbis = 14;
inline constexpr int32_t kClipTypeRaw = 16;
inline constexpr int32_t kClipTypeScreamTracker = 17;
inline constexpr int32_t kClipTypeWave = 20;
inline constexpr int32_t kClipTypeExtended = 21;

inline constexpr int32_t kLoadDecompressed = 0;
inline constexpr int32_t kLoadCompressed = 1;
inline constexpr int32_t kLoadStreamed = 2;

// The one report text of a stored value the level cannot use: the class,
// the object's name, its file, the field and what is wrong.
std::string DescribeStoredFault(const ObjectBase& object, const char* field, const char* detail);

// A RIFF/WAVE block of dataSize bytes of PCM behind its 44-byte header; the
// offset-4 field holds the whole block's size (as the stored form always did).
std::vector<uint8_t> PcmWaveHeader(int32_t bitsPerSample, int32_t frequency, uint32_t dataSize, int32_t channels);
// The first page of an Ogg Vorbis stream: its channel count.
bool IsOggVorbisStart(const uint8_t* bytes, size_t length, int32_t* channels);
// The sound type a lower-cased file extension names (0: none).
int32_t AudioTypeFromName(std::string_view extension);
bool IsStreamableType(std::string_view extension);

class SoundAsset;

// Script-generated clips: the layer that knows scripts installs the calls
// (this library holds the clip's script methods as opaque pointers).
struct ScriptSampleCalls {
  // Fills count floats from the clip's script reader, on whatever thread
  // the engine reads on; false (samples untouched) when the script raised
  // or no call could be made.
  bool (*read)(SoundAsset* clip, float* samples, uint32_t count) = nullptr;
  // Tells the clip's script the position the engine moved to.
  void (*setPosition)(SoundAsset* clip, uint32_t position) = nullptr;
  // Finds the clip's two script methods (main thread).
  void (*prepare)(SoundAsset* clip) = nullptr;
  // Gives back what the calls keep (the engine's shutdown).
  void (*release)() = nullptr;
};
void SetScriptSampleCalls(const ScriptSampleCalls& calls);
const ScriptSampleCalls& GetScriptSampleCalls();

class SoundAsset : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(SoundAsset, NamedAssetBase, 83)
  ORRERY_DECLARE_TRANSFER(SoundAsset)
 public:
  static constexpr int32_t kStoredVersion = 4;
  static constexpr size_t kPendingLimit = 65536;
  // Full-scale factors of the integer sample conversions. Doubles: as a
  // float the 32-bit factor rounds up to 2^31, which no int32_t holds.
  static constexpr double kScale8 = 127.0;
  static constexpr double kScale16 = 32767.0;
  static constexpr double kScale24 = 8388607.0;
  static constexpr double kScale32 = 2147483647.0;

  SoundAsset(AllocationLabel label, ObjectCreationMode mode);
  ~SoundAsset() override;

  void Reset() override;
  void AfterLoad(int32_t mode) override;

  bool Load();
  void ReleaseSounds();
  // The stored fields and bytes, then Load.
  bool SetRawData(const uint8_t* bytes, size_t size, bool threeD, bool reserve, int32_t load, bool external,
                  int32_t type, int32_t format);

  // The engine's mode bits of the sound (2D or 3D form by is3D).
  uint32_t CreationMode() const;
  bool IsStreamed() const { return (CreationMode() & 0x80u) != 0; }

  // A paused channel of this clip, or 0.
  AudioChannelHandle CreateChannel(SoundEmitterComponent* emitter);
  // True unless a download feeds the clip and its sound cannot be made yet
  // (then it tries again).
  bool PollStreamReady();

  uint32_t GetLengthSamples() const;
  float GetLengthSeconds() const;
  int32_t GetChannelCount() const { return channelCount; }
  int32_t GetFrequency() const { return frequency; }
  uint32_t GetMemorySize() const;
  AudioSound* GetSound() const { return sound; }
  size_t GetStreamInstanceCount() const { return streamInstances.size(); }

  // Script samples: interleaved floats, counts in frames.
  void SetData(const float* values, uint32_t sampleCount, uint32_t offsetSamples);
  void GetData(float* values, uint32_t sampleCount, uint32_t offsetSamples);

  // The movie feed.
  bool AppendPendingBytes(const uint8_t* bytes, size_t count);
  void ClearPendingBytes();
  bool TakePendingBytes(uint8_t* buffer, size_t count);
  size_t GetPendingByteCount();
  // Makes the clip an endless stream of 16-bit PCM at that rate and channel
  // count, read from the pending bytes (silence while too few are queued);
  // the movie hears every channel the clip is started on. False (the clip
  // without a sound) without a running sound manager or for a format the
  // engine refuses.
  bool AttachMovie(MovieSoundSource* movie, int32_t rate, int32_t channels);
  // Makes the clip the run-time clip of a sound a device records into (the
  // clip owns it from here).
  void AttachRecordedSound(AudioSound* recorded);
  // Forgets the movie when it is the attached one; its stream stays.
  void DetachMovie(const MovieSoundSource* movie);
  MovieSoundSource* GetMovie() const { return movie_; }

  // Makes the clip play a download (the clip keeps a reference): the type
  // from the download name's extension unless given; unknown types and
  // MPEG audio are refused with a report (false). Without
  // playWhileDownloading the sound is made once the download is complete.
  bool InitFromStream(SoundDownloadSource* download, bool playWhileDownloading, int32_t type);
  SoundDownloadSource* GetDownload() const { return download_; }

  // A clip whose float samples the clip's script generates: sampleCount
  // frames of channels, as a stream (read while it plays) or read whole
  // now. False (reported, no sound) for no samples, channels outside 1 to
  // the engine's maximum, a rate of 0 or below, or a sound too long.
  bool CreateUserClip(std::string_view name, int32_t sampleCount, int32_t channels, int32_t frequencyValue, bool threeD,
                      bool stream);
  static constexpr int32_t kMaxUserChannels = 32;

  // Replaces data by the PCM wrapped into an in-memory WAV.
  void WrapPcmAsWave(int32_t frequencyValue, uint32_t dataSize, int32_t channels, const uint8_t* bytes);

  int32_t frequency = 0;
  int32_t soundType = 0;
  int32_t sampleFormat = 0;
  int32_t channelCount = 0;
  uint8_t is3D = 1;
  uint8_t reserveLoadedSound = 0;
  int32_t bitsPerSample = 0;
  std::vector<uint8_t> data;
  int32_t loadType = kLoadDecompressed;
  int32_t resourceOffset = 0;
  int32_t resourceSize = 0;
  std::string resourcePath;
  uint8_t externalSource = 0;
  int32_t loadState = 3;
  uint8_t playWhileDownloading = 0;
  uint8_t userPcm = 0;
  int32_t userSampleCount = 0;
  uint8_t userStream = 1;
  // The clip's script methods, found by ScriptSampleCalls::prepare.
  void* scriptReadMethod = nullptr;
  void* scriptPositionMethod = nullptr;

 private:
  struct StreamInstance {
    AudioSound* sound = nullptr;
    AudioChannelHandle channel = 0;
  };
  struct LockedSamples {
    int32_t format = 0;
    uint32_t sampleBytes = 0;
    uint32_t channels = 0;
    uint32_t asked = 0;
    void* first = nullptr;
    void* second = nullptr;
    uint32_t firstLength = 0;
    uint32_t secondLength = 0;
  };
  // Locks the frames of the sound in its own format; false (a refused lock
  // reported) when nothing is locked.
  bool LockSamples(uint32_t offsetSamples, uint32_t sampleCount, LockedSamples& locked);
  // A stream region that lies inside its resource file.
  bool ResourceRegionFits() const;
  // The region a reader gave; words beyond the int32 fields become -1, which
  // the after-load refuses with its report.
  void TakeResourceRegion(const CompanionDataReference& region);
  AudioSound* CreateSound();
  AudioSound* CreateUserSound(SoundSystemManager& manager);
  AudioSound* CreateDownloadSound(SoundSystemManager& manager);
  void DropDownload();
  void RefreshFormat();
  void ReadOlderForm(int32_t version, std::vector<uint8_t>& bytes, uint8_t decompress, int32_t oldIndex,
                     int32_t oldFrequency, bool swapped);
  template <class TransferFunction>
  void TransferOlder(TransferFunction& transfer);

  AudioSound* sound = nullptr;
  std::vector<StreamInstance> streamInstances;
  std::vector<uint8_t> pendingBytes;
  PlatformMutex pendingLock;
  MovieSoundSource* movie_ = nullptr;
  SoundDownloadSource* download_ = nullptr;
  std::string downloadFeed_;
};

template <class TransferFunction>
void SoundAsset::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  if constexpr (requires { transfer.StoredVersionAtMost(3); }) {
    if (transfer.StoredVersionAtMost(3)) {
      TransferOlder(transfer);
      return;
    }
  }
  transfer.Transfer(sampleFormat, kClipSampleFormatField);
  transfer.Transfer(soundType, kClipSoundTypeField);
  transfer.Transfer(is3D, kClipThreeDField);
  transfer.Transfer(reserveLoadedSound, kClipReserveField);
  transfer.Align();
  transfer.Transfer(loadType, kClipLoadTypeField);
  // A streamed clip of a file that has a resource file stores where its
  // audio lies there instead of the bytes (the writer always writes bytes;
  // the content tool places them). Only the binary reader of the file's own
  // byte order carries the file's images.
  if constexpr (requires(CompanionDataReference& region) { transfer.ReadImageRegion(0, region); }) {
    if (loadType == kLoadStreamed && transfer.Stream().CarriesImage(ArchiveReadStream::kStreamedImage)) {
      CompanionDataReference region;
      transfer.ReadImageRegion(ArchiveReadStream::kStreamedImage, region);
      TakeResourceRegion(region);
      return;
    }
  }
  transfer.Transfer(data, kClipDataField);
  transfer.Align();
}

template <class TransferFunction>
void SoundAsset::TransferOlder(TransferFunction& transfer) {
  if (transfer.StoredVersionAtMost(2)) {
    int32_t oldIndex = 0;
    int32_t oldFrequency = 0;
    std::vector<uint8_t> bytes;
    uint8_t decompress = 0;
    transfer.Transfer(oldIndex, kClipOldFormatField);
    transfer.Transfer(oldFrequency, transfer.StoredVersionAtMost(1) ? kClipOldRateField : kClipOldFrequencyField);
    transfer.Transfer(bytes, kClipDataField);
    transfer.Align();
    transfer.Transfer(decompress, kClipDecompressField);
    ReadOlderForm(2, bytes, decompress, oldIndex, oldFrequency, (transfer.GetFlags() & kArchiveSwapped) != 0);
    return;
  }
  uint8_t decompress = 0;
  transfer.Transfer(sampleFormat, kClipSampleFormatField);
  transfer.Transfer(soundType, kClipSoundTypeField);
  transfer.Transfer(is3D, kClipThreeDField);
  transfer.Align();
  transfer.Transfer(data, kClipDataField);
  transfer.Align();
  transfer.Transfer(decompress, kClipDecompressField);
  loadType = decompress != 0 ? kLoadDecompressed : kLoadCompressed;
}

}  // namespace orrery
