/*
 * Turns a clip into engine sounds, whether its samples come from stored bytes, a region of a file,
 * a download, script callbacks or a movie. Load releases the old sounds, lets CreateSound pick the
 * source and then reads the format back from the engine. CreateChannel starts playback paused; a
 * streamed clip needs a separate sound for each overlapping playback, kept in streamInstances. The
 * pending byte queue, guarded by its lock, feeds the movie callback on the engine's stream thread.
 * SetData and GetData convert between floats and locked sample memory.
 */
#include "audio/SoundAsset.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "audio/SoundDownloadFeed.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/sound/SoundCreation.h"
#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ObjectStoreHooks.h"
#include "core/objects/ClassRegistry.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(SoundAsset)

namespace {

// Writes the low byte first whatever the machine's byte order, as RIFF fields require: 44100
// (0xAC44) becomes 44 AC.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Old stored format indexes: sample format and sound type. Index 5 was Ogg
// Vorbis; the others raw 16-bit PCM (1 and 2 mono).
constexpr int32_t kOldFormats[] = {2, 2, 2, 2, 2, 2};
constexpr int32_t kOldTypes[] = {kClipTypeRaw, kClipTypeRaw, kClipTypeRaw, kClipTypeRaw, kClipTypeRaw, kClipTypeVorbis};
constexpr int32_t kOldVorbisIndex = 5;

// A float sample as a signed integer of the given full scale: NaN is
// silence, values outside [-1, 1] are clipped before the conversion. The
// product is formed in double, where every width's full scale is exact and
// stays inside the integer's range (in float, 1.0 x (2^31 - 1) rounds to
// 2^31 and the conversion is undefined).
template <class T>
T ToInteger(float value, double scale) {
  if (!(value == value)) return 0;
  const double clipped = std::clamp(static_cast<double>(value), -1.0, 1.0);
  return static_cast<T>(clipped * scale);
}

// Formats 1 to 4 are integers of 8, 16, 24 and 32 bits; format 5 is float and is copied without
// clipping. An unknown format writes nothing. The copies go through memcpy because the target is a
// plain byte pointer with no promised alignment.
void WriteSamples(int32_t format, uint8_t* out, uint32_t count, const float* in) {
  for (uint32_t i = 0; i < count; ++i) {
    switch (format) {
      case 1: {
        const int8_t v = ToInteger<int8_t>(in[i], SoundAsset::kScale8);
        std::memcpy(out + i, &v, 1);
        break;
      }
      case 2: {
        const int16_t v = ToInteger<int16_t>(in[i], SoundAsset::kScale16);
        std::memcpy(out + i * 2, &v, 2);
        break;
      }
      case 3: {
        // Packed little-endian, as the reader below takes it apart.
        const uint32_t v = static_cast<uint32_t>(ToInteger<int32_t>(in[i], SoundAsset::kScale24));
        out[i * 3] = static_cast<uint8_t>(v);
        out[i * 3 + 1] = static_cast<uint8_t>(v >> 8);
        out[i * 3 + 2] = static_cast<uint8_t>(v >> 16);
        break;
      }
      case 4: {
        const int32_t v = ToInteger<int32_t>(in[i], SoundAsset::kScale32);
        std::memcpy(out + i * 4, &v, 4);
        break;
      }
      case 5:
        std::memcpy(out + i * 4, in + i, 4);
        break;
      default:
        return;
    }
  }
}

// Divides by a power of two, so the lowest integer gives exactly -1 and the highest 16-bit one,
// 32767, about 0.99997. False means an unknown format, which is noticed only when count is above
// zero.
bool ReadSamples(int32_t format, const uint8_t* in, uint32_t count, float* out) {
  for (uint32_t i = 0; i < count; ++i) {
    switch (format) {
      case 1: {
        int8_t v;
        std::memcpy(&v, in + i, 1);
        out[i] = static_cast<float>(v) / 128.0f;
        break;
      }
      case 2: {
        int16_t v;
        std::memcpy(&v, in + i * 2, 2);
        out[i] = static_cast<float>(v) / 32768.0f;
        break;
      }
      case 3: {
        const uint8_t* p = in + i * 3;
        // The three bytes go into the top of the word, so that the shift back down carries the
        // sign along: FF FF FF becomes 0xFFFFFF00, which is -256, and then -1.
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                               static_cast<uint32_t>(p[2]) << 24) >>
                          8;
        out[i] = static_cast<float>(v) / 8388608.0f;
        break;
      }
      case 4: {
        int32_t v;
        std::memcpy(&v, in + i * 4, 4);
        // A float cannot hold 2147483647 exactly and rounds it up to 2^31, so the highest value
        // reads as exactly 1.0 here.
        out[i] = static_cast<float>(v) / 2147483648.0f;
        break;
      }
      case 5:
        std::memcpy(out + i, in + i * 4, 4);
        break;
      default:
        return false;
    }
  }
  return true;
}

// Zero stands for an unknown format. SetData and GetData test for it before they divide by the
// sample size.
int32_t BytesOfFormat(int32_t format) {
  switch (format) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4:
    case 5: return 4;
    default: return 0;
  }
}

}  // namespace

// The file is looked up only for an object with an id and when the store's hook is installed;
// otherwise the text says "none". A message longer than the buffer is cut, not overrun.
std::string DescribeStoredFault(const ObjectBase& object, const char* field, const char* detail) {
  LabeledString path;
  const ObjectStoreHooks* hooks = GetObjectStoreHooks();
  if (hooks != nullptr && hooks->describeObjectFile != nullptr && object.GetInstanceId() != 0)
    hooks->describeObjectFile(object.GetInstanceId(), &path);
  char text[768];
  std::snprintf(text, sizeof(text), kStoredSoundFaultFormat, GetClassNameById(object.GetClassId()).CStr(), object.GetName(),
                path.Empty() ? "none" : path.CStr(), field, detail);
  return text;
}

// Returns the 44 header bytes followed by dataSize zero bytes, which the caller fills with the
// samples.
std::vector<uint8_t> PcmWaveHeader(int32_t bits, int32_t frequencyValue, uint32_t dataSize, int32_t channels) {
  std::vector<uint8_t> block(static_cast<size_t>(dataSize) + 44, 0);
  uint8_t* p = block.data();
  std::memcpy(p, "RIFF", 4);
  Put32(p + 4, dataSize + 44);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  Put32(p + 16, 16);
  // Tag 1 means uncompressed PCM; the 16 before it is the length of the format fields that follow.
  Put16(p + 20, 1);
  Put16(p + 22, static_cast<uint32_t>(channels));
  Put32(p + 24, static_cast<uint32_t>(frequencyValue));
  // Bytes per second, then bytes per frame: 16-bit stereo at 44100 gives 176400 and 4.
  Put32(p + 28, static_cast<uint32_t>(frequencyValue * channels * bits / 8));
  Put16(p + 32, static_cast<uint32_t>(channels * bits / 8));
  Put16(p + 34, static_cast<uint32_t>(bits));
  std::memcpy(p + 36, "data", 4);
  Put32(p + 40, dataSize);
  return block;
}

// Checks the first Ogg page and the Vorbis identification packet in it. The page header takes 27
// bytes and a single segment entry one more, so the packet starts at byte 28 and its channel count
// sits at byte 39, hence the minimum of 40 bytes. The channel count is 0 whenever the answer is
// false.
bool IsOggVorbisStart(const uint8_t* bytes, size_t length, int32_t* channels) {
  if (channels != nullptr) *channels = 0;
  if (bytes == nullptr || length < 40) return false;
  if (std::memcmp(bytes, "OggS", 4) != 0 || bytes[4] != 0) return false;
  const uint8_t headerType = bytes[5];
  // Bit 2 marks the first page of a stream and must be set; bits 1 and 4 mark a continued packet
  // and the last page and must be clear. So a type of 2 passes and 6 does not.
  if ((headerType & 0x2) == 0 || (headerType & 0x5) != 0) return false;
  if (bytes[28] != 1 || std::memcmp(bytes + 29, "vorbis", 6) != 0) return false;
  if (channels != nullptr) *channels = bytes[39];
  return true;
}

// The match is exact: the extension comes without its dot and in the case of the constants, which
// is why InitFromStream lowers it first.
int32_t AudioTypeFromName(std::string_view extension) {
  if (extension.size() == 3) {
    if (extension == kExtensionVorbis) return kClipTypeVorbis;
    if (extension == kExtensionMpeg) return kClipTypeMpeg;
    if (extension == kExtensionMpeg2) return kClipTypeMpeg;
    if (extension == kExtensionWave) return kClipTypeWave;
  }
  if (extension == kExtensionModule) return kClipTypeModule;
  if (extension == kExtensionExtended) return kClipTypeExtended;
  if (extension == kExtensionScreamTracker) return kClipTypeScreamTracker;
  if (extension == kExtensionImpulse) return kClipTypeImpulse;
  return kClipTypeUnknown;
}

// MPEG is a known type but not a streamable one, in line with InitFromStream, which refuses it.
bool IsStreamableType(std::string_view extension) {
  const int32_t type = AudioTypeFromName(extension);
  return type != kClipTypeUnknown && type != kClipTypeMpeg;
}

void SoundAsset::RegisterClass() { RegisterConcreteClass<SoundAsset>(); }

SoundAsset::SoundAsset(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {}

// The sounds go first: one made from a download is opened on its feed and has this clip as user
// data, so it must close while both still exist.
SoundAsset::~SoundAsset() {
  ReleaseSounds();
  DropDownload();
}

// Clears what it drops, so calling it again, or without a download, does nothing.
void SoundAsset::DropDownload() {
  if (!downloadFeed_.empty()) RemoveDownloadFeed(downloadFeed_);
  downloadFeed_.clear();
  if (download_ != nullptr) download_->DropReference();
  download_ = nullptr;
}

// A type of 0 means that the name decides. The refusals come before anything is released, so a
// refused download leaves the clip as it was. True means only that the download was taken: the
// sound may not exist yet, and PollStreamReady keeps trying for it.
bool SoundAsset::InitFromStream(SoundDownloadSource* download, bool playWhile, int32_t type) {
  if (download == nullptr) return false;
  const std::string name = download->GetName();
  // The text after the last '.', unless a '/' follows it.
  std::string extension;
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos) extension = name.substr(dot + 1);
  // "Music/Intro.OGG" gives "ogg", while "Music/v1.2/intro" gives no extension because a '/'
  // follows its last dot.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type == 0) type = AudioTypeFromName(extension);
  char text[512];
  if (type == 0) {
    std::snprintf(text, sizeof(text), kDownloadUnknownTypeFormat, name.c_str());
    ReportError(text, 0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return false;
  }
  if (type == kClipTypeMpeg) {
    std::snprintf(text, sizeof(text), kDownloadMpegFormat, extension.c_str());
    ReportError(text, 0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return false;
  }
  ReleaseSounds();
  DropDownload();
  // The clip holds its own reference until DropDownload gives it back.
  download->AddReference();
  download_ = download;
  playWhileDownloading = playWhile ? 1 : 0;
  downloadFeed_ = AddDownloadFeed(download, playWhile);
  externalSource = 1;
  soundType = type;
  {
    PlatformMutexLock lock(pendingLock);
    // AppendPendingBytes keeps the queue below this limit, so after this reserve no append has to
    // reallocate.
    pendingBytes.reserve(kPendingLimit);
  }
  // Set before Load, which puts it to 0 once a sound exists. PollStreamReady takes 0 as ready and
  // tries Load again on any other value.
  loadState = 3;
  Load();
  return true;
}

// Meant to be called repeatedly: each call tries the whole Load again until a sound can be made. A
// clip without a download is ready at once.
bool SoundAsset::PollStreamReady() {
  if (download_ == nullptr || loadState == 0) return true;
  if (!Load()) {
    loadState = 3;
    return false;
  }
  return true;
}

// Unless the clip plays while it downloads, no sound is made before the progress reaches 1. The
// null returned until then is the normal waiting state, not an error.
AudioSound* SoundAsset::CreateDownloadSound(SoundSystemManager& manager) {
  if (playWhileDownloading == 0) {
    download_->Lock();
    const bool complete = download_->GetProgress() >= 1.0f;
    download_->Unlock();
    if (!complete) return nullptr;
  }
  // 0x10 and 0x8 are the 3D and 2D bits that RefreshFormat and CreateChannel use as well. A clip
  // that plays while it arrives takes 0x80, one opened after completion 0x100.
  uint32_t mode = 0x4000042u | (is3D != 0 ? 0x10u : 0x8u) | (playWhileDownloading != 0 ? 0x80u : 0x100u);
  mode |= soundType == kClipTypeMpeg ? 0x8000u : 0x2000000u;
  if (soundType == kClipTypeRaw) mode |= 0x1000u;
  AudioExtendedInfo info;
  info.channels = channelCount;
  info.defaultFrequency = frequency;
  info.format = sampleFormat;
  info.decodeBufferSize = 16384;
  info.suggestedSoundType = soundType;
  info.userData = this;
  info.fileOpen = &DownloadOpen;
  info.fileClose = &DownloadClose;
  info.fileRead = &DownloadRead;
  info.fileSeek = &DownloadSeek;
  AudioSound* created = manager.CreateSoundWithInfo(downloadFeed_.c_str(), mode, &info);
  if (created != nullptr) AudioSoundSetMode(created, 1);
  return created;
}

// Puts the settings back to their defaults but leaves the sound, the data bytes and the download
// alone, so CreateUserClip has to release the sounds itself.
void SoundAsset::Reset() {
  NamedAssetBase::Reset();
  userPcm = 0;
  userSampleCount = 0;
  userStream = 1;
  frequency = 0;
  soundType = 0;
  sampleFormat = 0;
  channelCount = 0;
  is3D = 1;
  reserveLoadedSound = 0;
  bitsPerSample = 0;
  loadType = kLoadDecompressed;
  resourceOffset = 0;
  resourceSize = 0;
  resourcePath.clear();
}

void SoundAsset::AfterLoad(int32_t mode) {
  NamedAssetBase::AfterLoad(mode);
  // A clip made at run time gets its sound from whoever made it.
  if ((mode & kAfterLoadCreatedAtRuntime) != 0) return;
  // Checked ahead of Load so that a region outside its file gets a message of its own, not just
  // the engine's last error.
  if (!resourcePath.empty() && !ResourceRegionFits()) {
    ReportError(DescribeStoredFault(*this, kClipResourceRegionField, kClipRegionOutsideText).c_str(), 0, __FILE__,
                __LINE__, kReportError, GetInstanceId());
    return;
  }
  if ((!data.empty() || !resourcePath.empty()) && !Load()) {
    SoundSystemManager* manager = GetSoundSystemManager();
    // Without a running audio system no clip can get a sound, so the failure says nothing about
    // this clip's data and is not reported.
    if (manager == nullptr || manager->GetSystem() == nullptr) return;
    ReportError(DescribeStoredFault(*this, kClipDataField, manager->GetLastErrorText().c_str()).c_str(), 0, __FILE__,
                __LINE__, kReportError, GetInstanceId());
  }
}

// Translates a clip stored with a format index into today's fields. An index outside the table is
// taken as raw 16-bit stereo. Raw samples end up wrapped as a WAVE file, so that CreateSound can
// treat them like any other stored file.
void SoundAsset::ReadOlderForm(int32_t version, std::vector<uint8_t>& bytes, uint8_t decompress, int32_t oldIndex,
                               int32_t oldFrequency, bool swapped) {
  (void)version;
  const bool known = oldIndex >= 0 && oldIndex < static_cast<int32_t>(std::size(kOldFormats));
  sampleFormat = known ? kOldFormats[oldIndex] : 2;
  soundType = known ? kOldTypes[oldIndex] : kClipTypeRaw;
  frequency = oldFrequency;
  loadType = decompress != 0 ? kLoadDecompressed : kLoadCompressed;
  // Only raw 16-bit samples depend on byte order; Vorbis data is a byte stream and must stay as it
  // is. An odd last byte is left in place: five bytes give two swapped pairs.
  if (swapped && soundType != kClipTypeVorbis && sampleFormat == 2) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  }
  channelCount = (oldIndex == 1 || oldIndex == 2) ? 1 : 2;
  if (oldIndex == kOldVorbisIndex) {
    // Vorbis data names its own channel count; if the start is not recognised, the 2 set above
    // stays.
    int32_t channels = 0;
    if (IsOggVorbisStart(bytes.data(), bytes.size(), &channels)) channelCount = channels;
  }
  // The older form is given no 3D flag here, so mono clips become 3D and the others 2D.
  is3D = channelCount == 1 ? 1 : 0;
  if (oldIndex != kOldVorbisIndex) {
    WrapPcmAsWave(frequency, static_cast<uint32_t>(bytes.size()), channelCount, bytes.data());
  } else {
    data = std::move(bytes);
  }
}

// Expects 16-bit samples. The fields are set along with the data so that they describe the wrapped
// file, not the raw input. The bytes pointer is not read when dataSize is 0.
void SoundAsset::WrapPcmAsWave(int32_t frequencyValue, uint32_t dataSize, int32_t channels, const uint8_t* bytes) {
  std::vector<uint8_t> block = PcmWaveHeader(16, frequencyValue, dataSize, channels);
  if (dataSize != 0) std::memcpy(block.data() + 44, bytes, dataSize);
  uint32_t whole = 0;
  std::memcpy(&whole, block.data() + 4, 4);
  block.resize(std::min<size_t>(whole, block.size()));
  data = std::move(block);
  channelCount = channels;
  frequency = frequencyValue;
  sampleFormat = 2;
  soundType = kClipTypeWave;
}

// The starting pair serves resource files and external clips; script clips and bytes held in data
// replace it. In each pair the two values differ only in the 2D bit 0x8 and the 3D bit 0x10. The
// pairs for bytes held in data all carry 0x800, and CreateSound then passes the address of the
// bytes where a path would go.
uint32_t SoundAsset::CreationMode() const {
  uint32_t mode2d = 0x40080ca;
  uint32_t mode3d = 0x40080d2;
  if (externalSource == 0 && userPcm != 0) {
    mode2d = userStream != 0 ? 0x40084ca : 0x400844a;
    mode3d = userStream != 0 ? 0x40084d2 : 0x4008452;
  } else if (externalSource == 0 && resourcePath.empty()) {
    if (loadType == kLoadCompressed) {
      // Compressed clips of these types get 0x200; any other type gets 0x80 in its place, the bit
      // that streamed script clips and downloads played on arrival also use.
      static constexpr int32_t kCompressedTypes[] = {2, 9, 10, 12, 13, 17, 20, 21, 22};
      if (std::find(std::begin(kCompressedTypes), std::end(kCompressedTypes), soundType) !=
          std::end(kCompressedTypes)) {
        mode2d = 0x4008a4a;
        mode3d = 0x4008a52;
      } else {
        mode2d = 0x40088ca;
        mode3d = 0x40088d2;
      }
    } else {
      mode2d = 0x400884a;
      mode3d = 0x4008852;
    }
  }
  uint32_t mode = is3D != 0 ? mode3d : mode2d;
  if (soundType == 10 || soundType == 12 || soundType == 13 || soundType == 17 || soundType == 21) mode |= 0x4000;
  return mode;
}

// A word too large for the signed fields becomes -1, which ResourceRegionFits refuses: an offset
// of 3000000000 is stored as -1, not wrapped to some other number. The held bytes are dropped
// because the region now supplies the samples.
void SoundAsset::TakeResourceRegion(const CompanionDataReference& region) {
  const auto field = [](uint32_t word) { return word > INT32_MAX ? -1 : static_cast<int32_t>(word); };
  data.clear();
  resourceOffset = field(region.offset);
  resourceSize = field(region.size);
  resourcePath = std::string(region.path.View());
}

// The sum is formed in 64 bits, so two large fields cannot wrap into a small one. A region may end
// exactly at the end of the file: offset 100 and size 50 fit a file of 150 bytes. A missing file
// gives false through the error code, without an exception.
bool SoundAsset::ResourceRegionFits() const {
  if (resourceOffset < 0 || resourceSize <= 0) return false;
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(resourcePath, error);
  return !error && static_cast<uintmax_t>(resourceOffset) + static_cast<uintmax_t>(resourceSize) <= size;
}

// Tries the sources in a fixed order: script samples, download, file region, held bytes. The
// clip's own fields are not changed here; the caller stores the new sound and has to see to its
// release. Null covers a clip with no source as well as an engine refusal.
AudioSound* SoundAsset::CreateSound() {
  SoundSystemManager* manager = GetSoundSystemManager();
  if (manager == nullptr) return nullptr;
  if (userPcm != 0) return CreateUserSound(*manager);
  if (download_ != nullptr) return CreateDownloadSound(*manager);
  if (resourcePath.empty() && data.empty()) return nullptr;
  if (!resourcePath.empty() && !ResourceRegionFits()) return nullptr;
  const uint32_t mode = CreationMode();
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(data.size());
  info.channels = channelCount;
  info.defaultFrequency = frequency;
  info.format = sampleFormat;
  info.suggestedSoundType = soundType;
  info.userData = this;
  const char* name = reinterpret_cast<const char*>(data.data());
  if (!resourcePath.empty()) {
    // The length and offset limit the engine to this clip's part of the file, which may hold other
    // data around it.
    info.length = static_cast<uint32_t>(resourceSize);
    info.fileOffset = static_cast<uint32_t>(resourceOffset);
    name = resourcePath.c_str();
  }
  // Paths are handed over as UTF-8: the engine's file layer opens them as
  // such, so no wide-name conversion is needed.
  AudioSound* created = manager->CreateSoundWithInfo(name, mode, &info);
  if (created != nullptr) AudioSoundSetMode(created, 1);
  return created;
}

namespace {

ScriptSampleCalls& SampleCalls() {
  static ScriptSampleCalls calls;
  return calls;
}

// The engine asks a script clip for samples (on its stream thread, or on
// the main thread when it reads a whole sample at creation).
AudioResult ReadScriptPcm(void* userValue, void* buffer, uint32_t bytes) {
  // The buffer holds floats because CreateUserSound asks for format 5: 4096 bytes are 1024
  // samples, counted over all channels.
  auto* clip = static_cast<SoundAsset*>(userValue);
  const ScriptSampleCalls& calls = SampleCalls();
  if (clip == nullptr || buffer == nullptr || calls.read == nullptr) return kAudioOk;
  // An exception leaves the engine's buffer as it was.
  calls.read(clip, static_cast<float*>(buffer), bytes / 4);
  return kAudioOk;
}

AudioResult SetScriptPcmPosition(AudioSound* sound, int32_t subSound, uint32_t position, uint32_t unit) {
  (void)subSound;
  (void)unit;
  // The clip comes from the sound's user data, set when the sound was made. The position is handed
  // on as it came, without regard to its unit.
  void* userValue = nullptr;
  const ScriptSampleCalls& calls = SampleCalls();
  if (calls.setPosition == nullptr || AudioSoundGetUserData(sound, &userValue) != kAudioOk || userValue == nullptr)
    return kAudioOk;
  calls.setPosition(static_cast<SoundAsset*>(userValue), position);
  return kAudioOk;
}

}  // namespace

void SetScriptSampleCalls(const ScriptSampleCalls& calls) { SampleCalls() = calls; }
const ScriptSampleCalls& GetScriptSampleCalls() { return SampleCalls(); }

AudioSound* SoundAsset::CreateUserSound(SoundSystemManager& manager) {
  // Negative counts become 0 and the product is formed in 64 bits, so an oversized clip is
  // refused, not wrapped to a short one. One second of stereo at 44100 needs 2 x 44100 x 4 =
  // 352800 bytes.
  const uint64_t length = static_cast<uint64_t>(std::max(channelCount, 0)) * static_cast<uint64_t>(std::max(userSampleCount, 0)) * 4u;
  if (length == 0 || length > UINT32_MAX) return nullptr;
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(length);
  info.channels = channelCount;
  info.defaultFrequency = frequency;
  info.format = 5;
  info.pcmRead = &ReadScriptPcm;
  info.pcmSetPosition = &SetScriptPcmPosition;
  info.userData = this;
  AudioSound* created = manager.CreateSoundWithInfo(GetName(), CreationMode(), &info);
  if (created != nullptr) AudioSoundSetMode(created, 1);
  return created;
}

// Reset and the release come before the shape check, so a refused shape leaves an emptied clip,
// not the previous one.
bool SoundAsset::CreateUserClip(std::string_view name, int32_t sampleCount, int32_t channels, int32_t frequencyValue,
                                bool threeD, bool stream) {
  Reset();
  ReleaseSounds();
  const uint64_t bytes = static_cast<uint64_t>(std::max(channels, 0)) * static_cast<uint64_t>(std::max(sampleCount, 0)) * 4u;
  if (sampleCount <= 0 || channels < 1 || channels > kMaxUserChannels || frequencyValue <= 0 || bytes > UINT32_MAX) {
    char text[256];
    std::snprintf(text, sizeof(text), kClipUserShapeFormat, kMaxUserChannels, sampleCount, channels, frequencyValue);
    ReportError(text, 0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return false;
  }
  userSampleCount = sampleCount;
  userStream = stream ? 1 : 0;
  frequency = frequencyValue;
  userPcm = 1;
  channelCount = channels;
  is3D = threeD ? 1 : 0;
  sampleFormat = 5;
  bitsPerSample = 32;
  SetName(name);
  // Must come before CreateSound: the engine may already ask for samples while it creates the
  // sound.
  if (SampleCalls().prepare != nullptr) SampleCalls().prepare(this);
  sound = CreateSound();
  // The clip still counts as made without a sound: its shape is set, and a later Load can try
  // again.
  if (sound == nullptr) return true;
  loadState = 0;
  if (IsStreamed()) streamInstances.push_back(StreamInstance{sound, 0});
  return true;
}

// The old sounds are gone before the new one is tried, so a failure leaves the clip with none. A
// streamed sound joins the instances with channel 0, free for the first playback, unless it is
// reserved or belongs to a download that plays while it arrives.
bool SoundAsset::Load() {
  ReleaseSounds();
  sound = CreateSound();
  if (sound == nullptr) return false;
  loadState = 0;
  if (IsStreamed() && reserveLoadedSound == 0 && playWhileDownloading == 0)
    streamInstances.push_back(StreamInstance{sound, 0});
  RefreshFormat();
  return true;
}

// Takes over the sound: ReleaseSounds will release it later. Null is accepted and leaves the clip
// without a sound.
void SoundAsset::AttachRecordedSound(AudioSound* recorded) {
  ReleaseSounds();
  // A script may read the recording's clip like a generated one.
  if (GetScriptSampleCalls().prepare != nullptr) GetScriptSampleCalls().prepare(this);
  sound = recorded;
  if (sound == nullptr) return;
  loadState = 0;
  RefreshFormat();
  AudioSoundSetUserData(sound, this);
}

// Channels, bits, rate and the 3D flag follow the engine, while a type or sample format already
// set is kept and filled in only when it is 0.
void SoundAsset::RefreshFormat() {
  int32_t type = 0;
  int32_t format = 0;
  AudioSoundGetFormat(sound, &type, &format, &channelCount, &bitsPerSample);
  if (soundType == 0) soundType = type;
  if (sampleFormat == 0) sampleFormat = format;
  float defaultFrequency = 0.0f;
  if (AudioSoundGetDefaults(sound, &defaultFrequency, nullptr, nullptr, nullptr) == kAudioOk)
    frequency = static_cast<int32_t>(defaultFrequency);
  uint32_t mode = 0;
  if (AudioSoundGetMode(sound, &mode) == kAudioOk) is3D = (mode & 0x10u) != 0 ? 1 : 0;
}

// Channels stop before the sounds they play are released. With instances present, the loaded sound
// is normally one of them, so the loop notes whether it met it; releasing it again afterwards
// would free it twice.
void SoundAsset::ReleaseSounds() {
  if (streamInstances.empty()) {
    if (sound != nullptr) AudioSoundRelease(sound);
  } else {
    bool loadedAmongThem = false;
    for (StreamInstance& instance : streamInstances) {
      if (instance.channel != 0) AudioChannelStop(instance.channel);
      if (instance.sound != nullptr) AudioSoundRelease(instance.sound);
      loadedAmongThem |= instance.sound == sound;
    }
    streamInstances.clear();
    // The loaded sound of a clip that reserves it is no instance: it goes
    // too (left, it would keep its file and memory for good).
    if (!loadedAmongThem && sound != nullptr) AudioSoundRelease(sound);
  }
  sound = nullptr;
}

// Copies the bytes, so the caller keeps its own. The fields are set before Load because
// CreationMode and CreateSound read them.
bool SoundAsset::SetRawData(const uint8_t* bytes, size_t size, bool threeD, bool reserve, int32_t load, bool external,
                            int32_t type, int32_t format) {
  is3D = threeD ? 1 : 0;
  reserveLoadedSound = reserve ? 1 : 0;
  loadType = load;
  externalSource = external ? 1 : 0;
  soundType = type;
  sampleFormat = format;
  data.assign(bytes, bytes + size);
  return Load();
}

// The channel comes back paused, and 0 means that none could be started. A clip that is not
// streamed plays all its channels from one sound, while a streamed one needs a sound for each
// playback.
AudioChannelHandle SoundAsset::CreateChannel(SoundEmitterComponent* emitter) {
  (void)emitter;
  SoundSystemManager* manager = GetSoundSystemManager();
  if (manager == nullptr || sound == nullptr) return 0;
  AudioChannelHandle channel = 0;
  if (!IsStreamed()) {
    channel = manager->PlaySoundPaused(sound);
  } else if (download_ != nullptr && playWhileDownloading != 0) {
    // A download that plays while it arrives has one playback: a fresh
    // sound reads it from its start.
    AudioSoundRelease(sound);
    // Stored at once, even when null, so the clip never keeps the pointer it has just released.
    sound = CreateSound();
    if (sound == nullptr) return 0;
    channel = manager->PlaySoundPaused(sound);
  } else {
    for (StreamInstance& instance : streamInstances) {
      bool busy = false;
      bool paused = false;
      // Paused counts as in use, since a channel handed out here is paused until its caller starts
      // it. When either query fails, the old handle is taken as finished and the instance is used
      // again.
      if (instance.channel != 0 && AudioChannelIsBusy(instance.channel, &busy) == kAudioOk &&
          AudioChannelGetPaused(instance.channel, &paused) == kAudioOk && (busy || paused))
        continue;
      instance.channel = manager->PlaySoundPaused(instance.sound);
      if (instance.channel != 0) {
        channel = instance.channel;
        break;
      }
    }
    // All instances are playing, so another sound is opened and kept for later playbacks: three
    // overlapping ones leave three instances. It is listed even if no channel started, so that
    // ReleaseSounds finds it.
    if (channel == 0) {
      AudioSound* extra = CreateSound();
      if (extra == nullptr) return 0;
      channel = manager->PlaySoundPaused(extra);
      streamInstances.push_back(StreamInstance{extra, channel});
    }
  }
  if (channel != 0) AudioChannelSetMode(channel, is3D != 0 ? 0x10u : 0x8u);
  if (channel != 0 && movie_ != nullptr) movie_->SetAudioChannel(channel);
  return channel;
}

// Counts frames, one sample for each channel, not single values. No sound and a failed query both
// give 0.
uint32_t SoundAsset::GetLengthSamples() const {
  uint32_t length = 0;
  if (sound == nullptr || AudioSoundGetLength(sound, &length, 2) != kAudioOk) return 0;
  return length;
}

float SoundAsset::GetLengthSeconds() const {
  // From the frames where the rate is known: whole milliseconds would cut
  // up to a millisecond off every clip.
  if (frequency > 0 && sound != nullptr) {
    // 1000 frames at 44100 give about 0.02268 seconds, where whole milliseconds would give 0.022.
    const uint32_t frames = GetLengthSamples();
    if (frames > 0) return static_cast<float>(static_cast<double>(frames) / static_cast<double>(frequency));
  }
  // Fallback when the rate or the frame count is unknown: unit 1 asks for milliseconds.
  uint32_t length = 0;
  if (sound == nullptr || AudioSoundGetLength(sound, &length, 1) != kAudioOk) return 0.0f;
  return static_cast<float>(length) / 1000.0f;
}

// The answer depends on the load type: decompressed clips report the engine's figure alone,
// compressed Vorbis adds the held bytes, and streamed clips report the system's stream buffer
// size. Capacity is used, not size, because it is what the vector really occupies.
uint32_t SoundAsset::GetMemorySize() const {
  uint32_t used = 0;
  if (sound != nullptr) AudioSoundGetMemoryUsed(sound, 0xffffffffu, 0, &used, 0);
  const uint32_t capacity = static_cast<uint32_t>(data.capacity());
  switch (loadType) {
    case kLoadCompressed:
      if (soundType == 9 || soundType == 22) return capacity;
      if (soundType == kClipTypeVorbis) return used + capacity;
      return used;
    case kLoadDecompressed:
      return used;
    case kLoadStreamed: {
      SoundSystemManager* manager = GetSoundSystemManager();
      uint32_t size = 0;
      uint32_t unit = 0;
      if (manager != nullptr && manager->GetSystem() != nullptr)
        AudioSystemGetStreamBufferSize(manager->GetSystem(), &size, &unit);
      return size;
    }
    default:
      return 0;
  }
}

// Converts frames to bytes and locks that range: in 16-bit stereo a frame is 4 bytes, so offset
// 1000 and count 500 lock 2000 bytes from byte 4000. After true the caller must unlock with the
// same pointers and lengths; after false nothing is locked.
bool SoundAsset::LockSamples(uint32_t offsetSamples, uint32_t sampleCount, LockedSamples& locked) {
  // The sound's own format and channels (the engine's, whatever the stored
  // fields say): they size the lock and the conversion.
  int32_t type = 0;
  int32_t bits = 0;
  int32_t channels = 0;
  if (AudioSoundGetFormat(sound, &type, &locked.format, &channels, &bits) != kAudioOk || channels <= 0) return false;
  locked.sampleBytes = static_cast<uint32_t>(BytesOfFormat(locked.format));
  locked.channels = static_cast<uint32_t>(channels);
  // Formed in 64 bits so that a range beyond 32 bits is refused below, not wrapped to a wrong
  // place.
  const uint64_t frame = static_cast<uint64_t>(locked.sampleBytes) * locked.channels;
  const uint64_t offsetBytes = frame * offsetSamples;
  const uint64_t lengthBytes = frame * sampleCount;
  if (offsetBytes > UINT32_MAX || lengthBytes > UINT32_MAX) return false;
  locked.asked = static_cast<uint32_t>(lengthBytes);
  const AudioResult result = AudioSoundLock(sound, static_cast<uint32_t>(offsetBytes), locked.asked, &locked.first,
                                            &locked.second, &locked.firstLength, &locked.secondLength);
  if (result != kAudioOk) {
    ReportAudioResult(kClipLockContext, result);
    return false;
  }
  return true;
}

// The counts are frames, so values must hold sampleCount times the channel count. Streamed clips
// are refused with an error.
void SoundAsset::SetData(const float* values, uint32_t sampleCount, uint32_t offsetSamples) {
  if (sound == nullptr) return;
  char text[512];
  if (IsStreamed()) {
    std::snprintf(text, sizeof(text), kClipStreamedDataFormat, GetName(), "written");
    ReportError(text, 0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  const uint32_t length = GetLengthSamples();
  if (sampleCount > length) {
    std::snprintf(text, sizeof(text), kClipTooManySamplesFormat, GetName(), sampleCount - length);
    ReportError(text, 0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
    sampleCount = length;
  }
  if (offsetSamples > length) return;
  // Writing stops at the clip's end: with 1000 frames, offset 900 and count 300, only 100 are
  // written. The warning above is given only for a count longer than the whole clip.
  sampleCount = std::min(sampleCount, length - offsetSamples);
  LockedSamples locked;
  if (!LockSamples(offsetSamples, sampleCount, locked)) return;
  if (locked.sampleBytes != 0) {
    // Never more values than the caller gave.
    const uint64_t given = static_cast<uint64_t>(sampleCount) * locked.channels;
    const uint32_t firstCount = static_cast<uint32_t>(std::min<uint64_t>(locked.firstLength / locked.sampleBytes, given));
    WriteSamples(locked.format, static_cast<uint8_t*>(locked.first), firstCount, values);
    // The engine may return the range in two pieces, and the second goes on where the first
    // stopped: of 200 values, 120 in the first piece leave 80, read from values + 120.
    if (locked.second != nullptr) {
      const uint32_t secondCount =
          static_cast<uint32_t>(std::min<uint64_t>(locked.secondLength / locked.sampleBytes, given - firstCount));
      WriteSamples(locked.format, static_cast<uint8_t*>(locked.second), secondCount, values + firstCount);
    }
  }
  // Runs for an unknown format too, since the lock was taken before the format was tested.
  AudioSoundUnlock(sound, locked.first, locked.second, locked.firstLength, locked.secondLength);
}

// The counterpart of SetData, with the same limits. Where the clip is shorter than the request,
// the rest of values is left untouched, so the caller should not rely on what is in it.
void SoundAsset::GetData(float* values, uint32_t sampleCount, uint32_t offsetSamples) {
  if (sound == nullptr) return;
  char text[512];
  if (IsStreamed()) {
    std::snprintf(text, sizeof(text), kClipStreamedDataFormat, GetName(), "read");
    ReportError(text, 0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  const uint32_t length = GetLengthSamples();
  if (sampleCount > length) {
    std::snprintf(text, sizeof(text), kClipLengthFormat, GetName(), length);
    ReportError(text, 0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
    sampleCount = length;
  }
  if (offsetSamples > length) return;
  sampleCount = std::min(sampleCount, length - offsetSamples);
  LockedSamples locked;
  if (!LockSamples(offsetSamples, sampleCount, locked)) return;
  // When the two pieces hold more than was asked for, nothing is converted and only the warning is
  // given.
  if (locked.second != nullptr && locked.firstLength + static_cast<uint64_t>(locked.secondLength) > locked.asked) {
    std::snprintf(text, sizeof(text), kClipTooManySamplesFormat, GetName(),
                  static_cast<uint32_t>(locked.firstLength + static_cast<uint64_t>(locked.secondLength) - locked.asked));
    ReportError(text, 0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
  } else if (locked.sampleBytes == 0) {
    ReportError(kClipBadFormatText, 0, __FILE__, __LINE__, kReportError, GetInstanceId());
  } else {
    // Never more values than the caller has room for.
    const uint64_t room = static_cast<uint64_t>(sampleCount) * locked.channels;
    const uint32_t firstCount = static_cast<uint32_t>(std::min<uint64_t>(locked.firstLength / locked.sampleBytes, room));
    bool ok = ReadSamples(locked.format, static_cast<const uint8_t*>(locked.first), firstCount, values);
    if (ok && locked.second != nullptr) {
      const uint32_t secondCount =
          static_cast<uint32_t>(std::min<uint64_t>(locked.secondLength / locked.sampleBytes, room - firstCount));
      ok = ReadSamples(locked.format, static_cast<const uint8_t*>(locked.second), secondCount, values + firstCount);
    }
    if (!ok) ReportError(kClipBadFormatText, 0, __FILE__, __LINE__, kReportError, GetInstanceId());
  }
  // Every path after a successful lock ends here, including those that reported an error.
  AudioSoundUnlock(sound, locked.first, locked.second, locked.firstLength, locked.secondLength);
}

// Takes all the bytes or none; false means that they are still the caller's to offer again. The
// total must stay below the limit, so a block that would fill it exactly is refused.
bool SoundAsset::AppendPendingBytes(const uint8_t* bytes, size_t count) {
  PlatformMutexLock lock(pendingLock);
  if (pendingBytes.size() + count >= kPendingLimit) return false;
  pendingBytes.insert(pendingBytes.end(), bytes, bytes + count);
  return true;
}

void SoundAsset::ClearPendingBytes() {
  PlatformMutexLock lock(pendingLock);
  pendingBytes.clear();
}

// The count may be out of date once the lock is released, so a reader still has to check what
// TakePendingBytes returns.
size_t SoundAsset::GetPendingByteCount() {
  PlatformMutexLock lock(pendingLock);
  return pendingBytes.size();
}

namespace {

// The engine's stream thread asks for PCM: what is queued, then silence.
AudioResult ReadMoviePcm(void* userValue, void* buffer, uint32_t bytes) {
  auto* clip = static_cast<SoundAsset*>(userValue);
  auto* out = static_cast<uint8_t*>(buffer);
  if (clip == nullptr || out == nullptr) return kAudioOk;
  const size_t queued = clip->GetPendingByteCount();
  // Whole sample frames only, so that the channels never swap.
  const size_t frameBytes = static_cast<size_t>(std::max(clip->channelCount, 1)) * 2;
  // With stereo frames of 4 bytes, 1003 queued and 4096 asked for, 1000 bytes are taken, 3096 are
  // zeroed and 3 stay queued for the next call.
  size_t take = std::min<size_t>(queued, bytes) / frameBytes * frameBytes;
  // The queue may have been cleared since it was counted; the whole buffer is then silence.
  if (take > 0 && !clip->TakePendingBytes(out, take)) take = 0;
  std::memset(out + take, 0, bytes - take);
  return kAudioOk;
}

// The bytes of one buffer the movie hands over.
constexpr uint32_t kMovieRefillBytes = 16384;
// The stream's length in seconds: it loops, so this only bounds positions.
constexpr uint32_t kMovieStreamSeconds = 4;

}  // namespace

// Replaces whatever the clip played with a looping stream fed from the pending queue. The movie is
// remembered before the checks, so it stays attached even after false, until DetachMovie is
// called.
bool SoundAsset::AttachMovie(MovieSoundSource* movie, int32_t rate, int32_t channels) {
  movie_ = movie;
  ReleaseSounds();
  ClearPendingBytes();
  SoundSystemManager* manager = GetSoundSystemManager();
  // These limits also keep the length below within 32 bits: 192000 x 8 x 2 x 4 is 12288000 bytes.
  if (manager == nullptr || manager->GetSystem() == nullptr || rate < 1 || rate > 192000 || channels < 1 ||
      channels > 8)
    return false;
  frequency = rate;
  channelCount = channels;
  bitsPerSample = 16;
  sampleFormat = 2;
  soundType = kClipTypeRaw;
  loadType = kLoadStreamed;
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(rate) * static_cast<uint32_t>(channels) * 2u * kMovieStreamSeconds;
  info.channels = channels;
  info.defaultFrequency = rate;
  info.format = 2;
  // The stream refills in pieces of one movie buffer, which the pending
  // queue always holds several of (its 400 ms default would ask more than
  // the queue may hold and play silence between).
  info.decodeBufferSize = kMovieRefillBytes / (static_cast<uint32_t>(channels) * 2u);
  info.pcmRead = &ReadMoviePcm;
  info.userData = this;
  // Built here because CreationMode has no case for movies; 0x400 is the bit it also sets for
  // script clips, whose samples come from a callback too.
  const uint32_t mode = (is3D != 0 ? 0x40080d2u : 0x40080cau) | 0x400u;
  sound = manager->CreateSoundWithInfo(nullptr, mode, &info);
  if (sound == nullptr) return false;
  loadState = 0;
  return true;
}

// The comparison keeps a movie that detaches late from unhooking the one that replaced it.
void SoundAsset::DetachMovie(const MovieSoundSource* movie) {
  if (movie_ == movie) movie_ = nullptr;
}

// Gives the oldest bytes first and exactly count of them, or none: a short queue is left whole.
// Copy and removal share one lock, so an append cannot come between them.
bool SoundAsset::TakePendingBytes(uint8_t* buffer, size_t count) {
  PlatformMutexLock lock(pendingLock);
  if (pendingBytes.size() < count) return false;
  std::memcpy(buffer, pendingBytes.data(), count);
  pendingBytes.erase(pendingBytes.begin(), pendingBytes.begin() + static_cast<std::ptrdiff_t>(count));
  return true;
}

}  // namespace orrery
