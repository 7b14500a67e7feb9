#include "audio/engine/plugin/BuiltinPlugins.h"

#include <atomic>
#include <cstring>

#include "audio/engine/codec/AiffCodec.h"
#include "audio/engine/codec/MpegCodec.h"
#include "audio/engine/codec/RawCodecs.h"
#include "audio/engine/codec/RiffWaveCodec.h"
#include "audio/engine/codec/VorbisCodec.h"
#include "audio/engine/dsp/BuiltinDspUnits.h"
#include "audio/engine/plugin/PluginRegistry.h"
#include "audio/engine/tracker/TrackerPlayer.h"

namespace orrery {
namespace {

AudioResult OneDriver(AudioOutputState*, int32_t* count) {
  if (count == nullptr) return kAudioInvalidArgument;
  *count = 1;
  return kAudioOk;
}

AudioOutputDescription MakeOutput(const char* name, int32_t type, int32_t polling) {
  AudioOutputDescription d;
  d.name = name;
  d.typeId = type;
  d.polling = polling;
  d.getDriverCount = OneDriver;
  return d;
}

// Columns are type, time units, streaming by default, priority and name. Priorities rise down the
// table, which holds only while kMpegCodecPriority (2400) stays between 1500 and 2500.
const BuiltinCodecRow kCodecRows[kBuiltinCodecCount] = {
    {20, 10, 0, 600, "tagged stream"},
    {14, 2, 0, 800, "ogg vorbis"},
    {2, 2, 0, 1000, "aiff"},
    {12, 0x702, 1, 1200, "tracker module a"},
    {17, 0x702, 1, 1300, "tracker module b"},
    {21, 0x702, 1, 1400, "tracker module c"},
    {10, 0x702, 1, 1500, "tracker module d"},
    {13, 10, 0, kMpegCodecPriority, "mpeg audio"},
    {16, 10, 0, 2500, "raw data"},
    {19, 2, 0, 2600, "user-created"},
};

struct DspRow {
  int32_t type;
  int32_t parameterCount;
  const char* name;
};
// The name and parameter count are used only when GetBuiltinDspUnit returns null for the type;
// otherwise the type is just the lookup key.
const DspRow kDspRows[kBuiltinDspCount] = {
    {3, 2, "low-pass 24 dB"}, {4, 2, "two-pole low-pass"}, {18, 1, "one-pole low-pass"},
    {5, 2, "high-pass"},      {6, 5, "echo"},              {19, 17, "channel delay"},
    {8, 1, "distortion"},     {12, 8, "chorus"},           {15, 5, "two-channel echo"},
    {17, 14, "reverb"},
};
// The platform's sound-device outputs, once the shell has installed them.
std::atomic<const AudioOutputDescription*> gPlatformDevice{nullptr};
std::atomic<const AudioOutputDescription*> gPlatformSecond{nullptr};

// The ranges a row gets when its unit is not built (every row's unit is):
// all zero.
const DspParameterDescriptor gUnbuiltParameters[17] = {};

}  // namespace

// Only the pointers are kept. Each release store pairs with the acquire load in its getter, so a
// thread that sees a pointer also sees the record as filled in before the store.
void SetPlatformOutputDescriptions(const AudioOutputDescription* device, const AudioOutputDescription* second) {
  gPlatformDevice.store(device, std::memory_order_release);
  gPlatformSecond.store(second, std::memory_order_release);
}

const AudioOutputDescription* GetDeviceOutputDescription() {
  if (const AudioOutputDescription* installed = gPlatformDevice.load(std::memory_order_acquire)) return installed;
  static const AudioOutputDescription d = MakeOutput("sound device", kOutputTypeDevice, 0);
  return &d;
}
const AudioOutputDescription* GetSecondDeviceOutputDescription() {
  if (const AudioOutputDescription* installed = gPlatformSecond.load(std::memory_order_acquire)) return installed;
  static const AudioOutputDescription d = MakeOutput("sound device (second)", kOutputTypeSecondDevice, 0);
  return &d;
}
const BuiltinCodecRow* GetBuiltinCodecRows() { return kCodecRows; }

namespace {
const AudioCodecDescription* BuiltCodecDescription(int32_t type) {
  switch (type) {
    case kSoundTypeRiffWave: return GetRiffWaveCodecDescription();
    case kSoundTypeAiff: return GetAiffCodecDescription();
    case kSoundTypeOggVorbis: return GetVorbisCodecDescription();
    case kSoundTypeMpeg: return GetMpegCodecDescription();
    case kSoundTypeRaw: return GetRawCodecDescription();
    case kSoundTypeUser: return GetUserCodecDescription();
    case kSoundTypeMod: return GetModCodecDescription();
    case kSoundTypeS3m: return GetS3mCodecDescription();
    case kSoundTypeXm: return GetXmCodecDescription();
    case kSoundTypeIt: return GetItCodecDescription();
    // The caller then keeps a default record with null callbacks under the row's identity.
    default: return nullptr;
  }
}
}  // namespace

const AudioCodecDescription* GetBuiltinCodecDescription(int32_t row) {
  struct Table {
    AudioCodecDescription descriptions[kBuiltinCodecCount];
  };
  // Built once, thread-safe, on first use.
  static const Table table = [] {
    Table t;
    AudioCodecDescription* descriptions = t.descriptions;
    for (int32_t i = 0; i < kBuiltinCodecCount; ++i) {
      // Codecs that are built bring their own callbacks and instance size.
      if (const AudioCodecDescription* built = BuiltCodecDescription(kCodecRows[i].typeId)) descriptions[i] = *built;
      // These follow the copy, which would otherwise overwrite them, so the row wins over the
      // codec's own values. The row's priority is not carried over; it is read through
      // GetBuiltinCodecRows.
      descriptions[i].name = kCodecRows[i].name;
      descriptions[i].typeId = kCodecRows[i].typeId;
      descriptions[i].timeUnits = kCodecRows[i].timeUnits;
      descriptions[i].streamByDefault = kCodecRows[i].streamByDefault;
    }
    return t;
  }();
  if (row < 0 || row >= kBuiltinCodecCount) return nullptr;
  return &table.descriptions[row];
}

const DspDescription* GetBuiltinDspDescription(int32_t index) {
  struct Table {
    DspDescription descriptions[kBuiltinDspCount];
  };
  static const Table table = [] {
    Table t;
    DspDescription* descriptions = t.descriptions;
    for (int32_t i = 0; i < kBuiltinDspCount; ++i) {
      // Units that are built bring their own callbacks, parameters and size.
      if (const DspDescription* built = GetBuiltinDspUnit(kDspRows[i].type)) {
        // Unlike a codec, a built unit keeps its own name, type and parameter count.
        descriptions[i] = *built;
        continue;
      }
      // Copies at most 31 characters; the zero-initialised last byte keeps the name terminated.
      std::strncpy(descriptions[i].name, kDspRows[i].name, kDspNameBytes - 1);
      descriptions[i].builtinType = kDspRows[i].type;
      descriptions[i].parameterCount = kDspRows[i].parameterCount;
      // The shared array's 17 entries match the largest count in the rows, so no index below
      // parameterCount runs past it.
      descriptions[i].parameters = gUnbuiltParameters;
    }
    return t;
  }();
  // Valid indexes are 0 to 9; -1 and 10 give null.
  if (index < 0 || index >= kBuiltinDspCount) return nullptr;
  return &table.descriptions[index];
}

}  // namespace orrery
