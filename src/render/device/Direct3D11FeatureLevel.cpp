/*
 * Shares one atomic number between threads; it reads 0 until the setter stores another value.
 */
#include "render/device/Direct3D11FeatureLevel.h"

#include <atomic>

namespace orrery {

namespace {
std::atomic<int32_t> gFeatureLevel{0};
}  // namespace

int32_t GetDirect3D11FeatureLevel() { return gFeatureLevel.load(std::memory_order_acquire); }
void SetDirect3D11FeatureLevel(int32_t level) { gFeatureLevel.store(level, std::memory_order_release); }

}  // namespace orrery
