// The engine's own effect units by type code, for the registry to register
// at start (null for a code no unit of ours carries).
#pragma once

#include <cstdint>

#include "audio/engine/plugin/PluginDescriptions.h"

namespace orrery {

const DspDescription* GetBuiltinDspUnit(int32_t type);

}  // namespace orrery
