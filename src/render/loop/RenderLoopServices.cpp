// The render loop's services (see RenderLoopServices.h): the entries the
// subsystems above install, the materials version that cached draw data is
// checked against, and the level's ambient colour as the paths draw it.
#include "render/loop/RenderLoopServices.h"

#include <atomic>

#include "render/device/ColorSpaceConversion.h"

namespace orrery {

namespace {

RenderLoopServices gServices;

}  // namespace

namespace render_loop_detail {
std::atomic<uint32_t> materialsVersion{1};
}  // namespace render_loop_detail

void NoteMaterialsChanged() { render_loop_detail::materialsVersion.fetch_add(1, std::memory_order_relaxed); }

void SetRenderLoopServices(const RenderLoopServices& services) {
  gServices = services;
  // Other services may resolve differently.
  NoteMaterialsChanged();
}
const RenderLoopServices& GetRenderLoopServices() { return gServices; }

ColorRGBA LevelAmbientColor(bool linear) {
  ColorRGBA ambient = gServices.ambientColor != nullptr ? gServices.ambientColor() : kDefaultAmbientColor;
  if (linear) {
    ambient.r = GammaToLinearChannel(ambient.r);
    ambient.g = GammaToLinearChannel(ambient.g);
    ambient.b = GammaToLinearChannel(ambient.b);
  }
  return ambient;
}

}  // namespace orrery
