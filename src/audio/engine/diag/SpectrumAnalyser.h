// The spectrum analyser that all systems share. Its tables and analysis come
// with the spectrum work; until then it is an empty record of the size the
// engine reserves for it.
#pragma once

#include <cstdint>

namespace orrery {

struct SpectrumAnalyser {
  uint32_t tableSize = 0;
};

}  // namespace orrery
