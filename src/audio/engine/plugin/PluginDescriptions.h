// The records that describe a plug-in to the engine: outputs (sound devices
// and writers), codecs (file-format decoders) and DSP units (effects). A
// plug-in fills one of these and hands it over; the registry keeps its own
// copy with its bookkeeping words (list link, handle, priority) overlaid.
// The fields follow the engine's field order; callbacks are real function
// pointers and the registry words are full-width, so the records are larger
// than the 32-bit layout they come from.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

inline constexpr uint32_t kAudioPluginVersion = 0x10100;

struct AudioOutput;
struct AudioOutputState;
struct AudioCodec;
struct AudioWaveFormat;
struct DspNode;
class AudioSystem;

// ---- outputs ----
struct AudioOutputDescription {
  const char* name = nullptr;
  uint32_t version = kAudioPluginVersion;
  int32_t polling = 0;  // the engine runs the mixer thread itself
  AudioResult (*getDriverCount)(AudioOutputState* state, int32_t* count) = nullptr;
  AudioResult (*getDriverName)(AudioOutputState* state, int32_t index, char* name, int32_t length) = nullptr;
  AudioResult (*getDriverCapsOld)(AudioOutputState* state, int32_t index, uint32_t* caps) = nullptr;
  AudioResult (*initOld)(AudioOutputState* state, int32_t driver, uint32_t flags, int32_t* rate, int32_t channels,
                         int32_t* format, int32_t blockLength, int32_t blockCount, void* driverData) = nullptr;
  AudioResult (*closeOld)(AudioOutputState* state) = nullptr;
  AudioResult (*update)(AudioOutputState* state) = nullptr;
  AudioResult (*getHandle)(AudioOutputState* state, void** handle) = nullptr;
  // The play position in samples (polled outputs).
  AudioResult (*getPosition)(AudioOutputState* state, uint32_t* position) = nullptr;
  // The one or two regions of the output's buffer that hold length bytes from
  // offset (polled outputs).
  AudioResult (*lock)(AudioOutputState* state, uint32_t offset, uint32_t length, void** first, void** second,
                      uint32_t* firstBytes, uint32_t* secondBytes) = nullptr;
  AudioResult (*unlock)(AudioOutputState* state, void* first, void* second, uint32_t firstBytes,
                        uint32_t secondBytes) = nullptr;
  AudioListNode registryLink;  // owned by the registry
  uint32_t registryCount = 0;  // owned by the registry
  int32_t typeId = 0;
  uint32_t instanceSize = 0;  // the plug-in's own fields, kept after the engine's instance
  int32_t engineMixerThread = 0;  // non-zero: the engine runs a mixer thread for the output
  int32_t handle = 0;  // assigned at registration
  int32_t (*channelLimit)(AudioOutputState* state, uint32_t mode, int32_t format) = nullptr;
  void* reserved84[2] = {};
  AudioResult (*getDriverCaps)(AudioOutputState* state, int32_t index, uint32_t* caps, int32_t* rate,
                               int32_t* speakerMode) = nullptr;
  AudioResult (*getDriverInfo)(AudioOutputState* state, int32_t index, uint32_t* caps, int32_t* rate,
                               int32_t* speakerMode, int32_t* hardwareChannels) = nullptr;
  AudioResult (*init)(AudioOutputState* state, int32_t driver, uint32_t flags, int32_t* rate, int32_t channels,
                      int32_t* format, int32_t* speakerMode, int32_t blockLength, int32_t blockCount, uintptr_t zero1,
                      uintptr_t zero2, void* driverData) = nullptr;
  AudioResult (*start)(AudioOutputState* state) = nullptr;
  AudioResult (*stop)(AudioOutputState* state) = nullptr;
  void* reserved112 = nullptr;
  AudioResult (*createSample)(AudioOutputState* state, uint32_t mode, void* sampleDescription, void** sound) = nullptr;
  void* reserved120 = nullptr;
  AudioResult (*recordDriverCount)(AudioOutputState* state, int32_t* count) = nullptr;
  AudioResult (*recordDriverInfo)(AudioOutputState* state, int32_t index, char* name, int32_t length,
                                  int32_t* id) = nullptr;
  void* reserved132 = nullptr;
  AudioResult (*recordDriverCaps)(AudioOutputState* state, int32_t index, uint32_t* caps, int32_t* minimumRate,
                                  int32_t* maximumRate) = nullptr;
  // Opens the record driver's device for a recording: sets its device
  // format, rate and capture ring length (frames) before returning.
  AudioResult (*recordStart)(AudioOutputState* state, void* recording, void* sound, int32_t loop) = nullptr;
  // Closes what recordStart opened.
  AudioResult (*recordStop)(AudioOutputState* state, void* recording) = nullptr;
  // The frame of the capture ring the device writes next.
  AudioResult (*recordPosition)(AudioOutputState* state, void* recording, uint32_t* position) = nullptr;
  // The one or two regions of the capture ring that hold length bytes from
  // offset (taken modulo the ring's size).
  AudioResult (*recordLock)(AudioOutputState* state, void* recording, uint32_t offset, uint32_t length,
                            void** first, void** second, uint32_t* firstBytes, uint32_t* secondBytes) = nullptr;
  AudioResult (*recordUnlock)(AudioOutputState* state, void* recording, void* first, void* second,
                              uint32_t firstBytes, uint32_t secondBytes) = nullptr;
  AudioResult (*setReverbProperties)(AudioOutputState* state, const void* properties) = nullptr;
  void* reserved164 = nullptr;
};

// ---- codecs ----
struct AudioCodecDescription {
  const char* name = nullptr;
  uint32_t version = kAudioPluginVersion;
  int32_t streamByDefault = 0;
  uint32_t timeUnits = 0;
  AudioResult (*open)(AudioCodec* state, uint32_t mode, void* extendedInfo) = nullptr;
  AudioResult (*close)(AudioCodec* state) = nullptr;
  AudioResult (*read)(AudioCodec* state, void* buffer, uint32_t bytes, uint32_t* bytesRead) = nullptr;
  AudioResult (*getLength)(AudioCodec* state, uint32_t* length, uint32_t unit) = nullptr;
  AudioResult (*setPosition)(AudioCodec* state, int32_t subSound, uint32_t position, uint32_t unit) = nullptr;
  AudioResult (*getPosition)(AudioCodec* state, uint32_t* position, uint32_t unit) = nullptr;
  AudioResult (*soundCreated)(AudioCodec* state, int32_t subSound, void* sound) = nullptr;
  AudioResult (*getWaveFormat)(AudioCodec* state, int32_t subSound, AudioWaveFormat* out) = nullptr;
  AudioListNode registryLink;  // owned by the registry
  uint32_t registryCleared = 0;
  uint32_t priority = 0;  // owned by the registry
  int32_t typeId = 0;
  uint32_t instanceSize = 0;
  uint32_t reserved72 = 0;
  int32_t handle = 0;  // assigned at registration
  uint32_t reserved80 = 0;
  // Run with the instance when its decode buffer is reset (optional).
  AudioResult (*reset)(AudioCodec* state) = nullptr;
  // 0 when the stored bytes are already the sound's PCM samples, else 44.
  AudioResult (*isDirectPcm)(AudioCodec* state) = nullptr;
  // Control callbacks of codecs that play tracker modules.
  AudioResult (*controlInt)(AudioCodec* state, int32_t value) = nullptr;
  AudioResult (*controlIntFloat)(AudioCodec* state, int32_t value, float amount) = nullptr;
  AudioResult (*controlTwoInts)(AudioCodec* state, int32_t first, int32_t second) = nullptr;
  AudioResult (*valueHook)(AudioCodec* state, uint32_t value) = nullptr;
  void* reserved108 = nullptr;
  AudioResult (*getMemoryUsed)(AudioCodec* state, void* tracker) = nullptr;
  AudioResult (*controlFloat)(AudioCodec* state, float value) = nullptr;
  AudioResult (*controlOut)(AudioCodec* state, int32_t* value) = nullptr;
};

// ---- DSP units ----
struct DspParameterDescriptor {
  float minimum = 0.0f;
  float maximum = 0.0f;
  float defaultValue = 0.0f;
  char name[16] = {};
  char label[16] = {};
  const char* description = nullptr;
};

inline constexpr uint32_t kDspNameBytes = 32;


// What a caller hands to AudioSystemCreateDsp: the leading part of a full
// description (name to user data).
struct AudioDspPublicDescription {
  char name[kDspNameBytes] = {};
  uint32_t version = kAudioPluginVersion;
  int32_t channels = 0;
  AudioResult (*create)(DspNode* state) = nullptr;
  AudioResult (*release)(DspNode* state) = nullptr;
  AudioResult (*reset)(DspNode* state) = nullptr;
  AudioResult (*read)(DspNode* state, float* in, float* out, uint32_t length, int32_t inChannels,
                      int32_t outChannels) = nullptr;
  AudioResult (*setPosition)(DspNode* state, uint32_t position) = nullptr;
  int32_t parameterCount = 0;
  const DspParameterDescriptor* parameters = nullptr;
  AudioResult (*setParameter)(DspNode* state, int32_t index, float value) = nullptr;
  AudioResult (*getParameter)(DspNode* state, int32_t index, float* value, char* valueText) = nullptr;
  AudioResult (*auxiliaryCallback)(DspNode* state, void* handle, bool on) = nullptr;
  int32_t infoValue1 = 0;
  int32_t infoValue2 = 0;
  void* userData = nullptr;
};

// Kinds of node a DSP description asks for.
enum DspNodeClass : int32_t {
  kDspNodeEffect = 0,
  kDspNodeCodecHostA = 1,
  kDspNodeCodecHostB = 2,
  kDspNodeUnsupportedA = 3,
  kDspNodeUnsupportedB = 4,
  kDspNodeCodecHostC = 5,
  kDspNodeHead = 6,
  kDspNodeInternal = 7,
  kDspNodeGenerator = 8,
};

struct DspDescription {
  char name[kDspNameBytes] = {};
  uint32_t version = kAudioPluginVersion;
  int32_t channels = 0;
  AudioResult (*create)(DspNode* state) = nullptr;
  AudioResult (*release)(DspNode* state) = nullptr;
  AudioResult (*reset)(DspNode* state) = nullptr;
  AudioResult (*read)(DspNode* state, float* in, float* out, uint32_t length, int32_t inChannels,
                      int32_t outChannels) = nullptr;
  AudioResult (*setPosition)(DspNode* state, uint32_t position) = nullptr;
  int32_t parameterCount = 0;
  const DspParameterDescriptor* parameters = nullptr;
  AudioResult (*setParameter)(DspNode* state, int32_t index, float value) = nullptr;
  AudioResult (*getParameter)(DspNode* state, int32_t index, float* value, char* valueText) = nullptr;
  AudioResult (*auxiliaryCallback)(DspNode* state, void* handle, bool on) = nullptr;
  int32_t infoValue1 = 0;
  int32_t infoValue2 = 0;
  void* userData = nullptr;
  AudioListNode registryLink;  // owned by the registry
  uint32_t registryCount = 0;  // owned by the registry
  int32_t sampleFormat = 0;
  int32_t builtinType = 0;
  uint32_t instanceSize = 0;
  int32_t nodeClass = kDspNodeEffect;
  uint32_t blockLength = 0;
  int32_t handle = 0;  // assigned at registration
  void* owner = nullptr;
  AudioResult (*getMemoryUsed)(DspNode* state, void* tracker) = nullptr;
  AudioResult (*applyDeferred)(DspNode* state) = nullptr;
};

// A full description whose leading part is taken from a caller's public one.
void DspDescriptionFromPublic(const AudioDspPublicDescription& from, DspDescription* to);

}  // namespace orrery
