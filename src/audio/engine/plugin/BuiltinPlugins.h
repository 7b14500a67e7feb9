// The plug-ins the engine brings with it, as the descriptions the system
// registers at start: the engine's own outputs, the platform's device
// outputs (stand-ins until the shell installs them), and the codecs and DSP
// units, whose callbacks come from their own code (codec/, tracker/, dsp/)
// and whose identity (type, name, priority, time units, streaming by
// default, parameter count) comes from the tables here.
#pragma once

#include <cstdint>

#include "audio/engine/plugin/PluginDescriptions.h"

namespace orrery {

// Output type ids of the engine's own outputs.
inline constexpr int32_t kOutputTypeClockedSilent = 2;
inline constexpr int32_t kOutputTypeSecondDevice = 3;
inline constexpr int32_t kOutputTypeSilent = 4;
inline constexpr int32_t kOutputTypeWavWriter = 5;
inline constexpr int32_t kOutputTypeDevice = 6;

// The platform's two sound-device outputs (types 6 and 3), installed by the
// shell at start-up; the registry registers them when plug-ins load. Null
// puts back the engine's stand-ins, which report one driver and open
// nothing. The descriptions must outlive every system that loads them.
void SetPlatformOutputDescriptions(const AudioOutputDescription* device, const AudioOutputDescription* second);

const AudioOutputDescription* GetSilentOutputDescription();
const AudioOutputDescription* GetClockedSilentOutputDescription();
const AudioOutputDescription* GetWavWriterOutputDescription();

struct BuiltinCodecRow {
  int32_t typeId;
  uint32_t timeUnits;
  int32_t streamByDefault;
  uint32_t priority;
  const char* name;
};
inline constexpr int32_t kBuiltinCodecCount = 10;
// In registration order; the last row (user-created sounds) is registered
// after the DSP units.
const BuiltinCodecRow* GetBuiltinCodecRows();
// The description of row i (0-based), or null past the table.
const AudioCodecDescription* GetBuiltinCodecDescription(int32_t row);
inline constexpr uint32_t kMpegCodecPriority = 2400;

inline constexpr int32_t kBuiltinDspCount = 10;
// The ten built-in DSP units in registration order, or null past the table.
const DspDescription* GetBuiltinDspDescription(int32_t index);

}  // namespace orrery
