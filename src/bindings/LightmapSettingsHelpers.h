// Native halves of the lightmap-setting entries: the loaded level's
// lightmap sets (as pairs of pictures), its lightmaps mode, stored setting
// and light probes, and the values of a probe set.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Vector3.h"
#include "bindings/frame/BindingFrame.h"

namespace orrery {

class ImageTexture;
class ObjectBase;
class ProbeSet;
class RendererBase;

// A lightmap set as scripts hold it: its first and second picture (either
// may be null).
struct LightmapSetRecord {
  ScriptObject* far;
  ScriptObject* near;
};

int32_t LightmapSetCountForScript();
// The set's picture in slot 0 or 1; a set outside the level's is reported
// and gives null.
ImageTexture* LightmapSetTextureForScript(int32_t set, int32_t slot);
// Every set replaced by the given ones (the third texture of each none);
// reported when no level is loaded.
void ReplaceLightmapSetsForScript(ScriptArrayView<LightmapSetRecord> sets);
int32_t LightmapsModeForScript();
void SetLightmapsModeForScript(int32_t mode);
int32_t LightmapStoredSettingForScript();
ProbeSet* LevelLightProbesForScript();
void SetLevelLightProbesForScript(ProbeSet* probes);

std::vector<Vector3> ProbePositionsForScript(const ProbeSet& probes);
std::vector<float> ProbeCoefficientsForScript(const ProbeSet& probes);
// Raises the argument exception when the length is not count x 27.
void SetProbeCoefficientsForScript(ProbeSet& probes, ScriptArrayView<float> values);
// Raises the argument exception unless the array holds 27 floats.
void InterpolateProbesForScript(ProbeSet& probes, const Vector3& position, RendererBase* renderer,
                                ScriptArraySpan<float> coefficients);

}  // namespace orrery
