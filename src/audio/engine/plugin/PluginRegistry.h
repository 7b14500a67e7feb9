// One per system: the plug-ins the system can instantiate, each a copy of the
// description its plug-in handed over. Codecs are kept in ascending priority
// (the order sound creation tries them); outputs and DSP units stay in
// registration order. Handles come from one counter for all kinds and are
// never handed out twice. Used only from the thread that drives the system.
#pragma once

#include <cstdint>

#include "audio/engine/plugin/PluginInstances.h"

namespace orrery {

inline constexpr uint32_t kPluginPathBytes = 256;
inline constexpr uint32_t kCodecPriorityNeverListed = 0xFFFFFFFFu;

class PluginRegistry {
 public:
  PluginRegistry();
  ~PluginRegistry();
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  // A registry in the engine pool (43 when that fails); Release frees it.
  static AudioResult Create(PluginRegistry** out);

  void SetSystem(AudioSystem* system) { system_ = system; }
  AudioSystem* GetSystem() const { return system_; }
  AudioResult SetPluginPath(const char* path);
  const char* GetPluginPath() const { return path_; }

  AudioResult RegisterCodec(const AudioCodecDescription* description, int32_t* handle, uint32_t priority);
  AudioResult RegisterDsp(const DspDescription* description, int32_t* handle);
  AudioResult RegisterOutput(const AudioOutputDescription* description, int32_t* handle);
  // The two sound-device outputs of the platform: the second only when the
  // first was registered.
  AudioResult RegisterExtraOutputs();

  AudioResult GetNumCodecs(int32_t* count) const;
  AudioResult GetNumDsps(int32_t* count) const;
  AudioResult GetNumOutputs(int32_t* count) const;
  AudioResult GetCodecHandle(int32_t index, int32_t* handle);
  AudioResult GetDspHandle(int32_t index, int32_t* handle);
  AudioResult GetOutputHandle(int32_t index, int32_t* handle);
  AudioResult FindCodec(int32_t handle, AudioCodecDescription** record);
  AudioResult FindDsp(int32_t handle, DspDescription** record);
  AudioResult FindOutput(int32_t handle, AudioOutputDescription** record);

  AudioResult Unregister(int32_t handle);

  AudioResult CreateCodecInstance(const AudioCodecDescription* record, AudioCodec** instance);
  // When *instance is not null on entry that memory is used as it is.
  AudioResult CreateDspInstance(const DspDescription* record, DspNode** instance);
  AudioResult CreateOutputInstance(const AudioOutputDescription* record, AudioOutput** instance);

  // Unregisters every codec, DSP unit and output, then frees the registry;
  // the first failure stops it.
  AudioResult Release();

 private:
  AudioListNode codecs_;
  AudioListNode dsps_;
  AudioListNode outputs_;
  AudioSystem* system_ = nullptr;
  int32_t nextHandle_ = 1;
  char path_[kPluginPathBytes] = {};
};

using AudioPluginRegistry = PluginRegistry;

// The output type tried when the caller asks for the default output.
AudioResult DefaultOutputType(int32_t* type);
inline constexpr int32_t kDefaultOutputType = 6;

// Instances made by the registry go back to the engine pool through these.
void DestroyOutputInstance(AudioOutput* output);
void DestroyCodecInstance(AudioCodec* codec);
// Runs the unit's release callback, then frees the node.
AudioResult DestroyDspInstance(DspNode* node);

// The two sound-device outputs of the platform.
const AudioOutputDescription* GetDeviceOutputDescription();
const AudioOutputDescription* GetSecondDeviceOutputDescription();

}  // namespace orrery
