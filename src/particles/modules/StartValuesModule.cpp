#include "particles/modules/StartValuesModule.h"

#include <atomic>

namespace orrery {

namespace {

std::atomic<uint32_t> gSeedCounter{0};

}  // namespace

uint32_t NextGlobalParticleSeed() { return gSeedCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

void StartValuesModule::Seed(uint32_t effectSeed) {
  random.Seed(effectSeed != 0 ? effectSeed : NextGlobalParticleSeed());
}

}  // namespace orrery
